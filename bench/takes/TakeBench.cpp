// Figures of takes (bench/takes/run.sh runs them):
//   takes_bench flush-cost MINUTES DIR   CPU and wall time of recording MINUTES of 44.1 kHz 16-bit
//                                        stereo from the fast null source into a take in DIR, the
//                                        way the waveaudio device writes it, flushed every 2 s and
//                                        never flushed, side by side (rusage of a child per run, us)
//   takes_bench kill-loss KILLS DIR      sound lost when a recording process is killed (kill -9) at
//                                        random moments: worst and median, as the header says before
//                                        the take is mended and after
//   takes_bench past-4gib DIR            one recording through the device past 4 GiB from the fast
//                                        null source: RF64, its length, and frames read back there
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mci/Command.h"
#include "mci/Engine.h"
#include "mci/Take.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/waveaudio/TakeWriter.h"

using namespace mci;
using Clock = std::chrono::steady_clock;

namespace {

long long micros(const timeval& t) {
    return (long long)t.tv_sec * 1000000 + t.tv_usec;
}

struct Run {
    long long user = 0, system = 0, wall = 0;
};

// Records `minutes` of sound into a take in `dir` in a child process, the loop the waveaudio
// device runs: a block of 50 ms from the source, written to the take.
Run recordInChild(double minutes, const std::string& dir, bool flush) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const AudioFormat format{44100, 2, SampleFormat::S16};
        std::unique_ptr<AudioBackend> backend = AudioBackend::make("null:fast");
        std::unique_ptr<AudioSource> source;
        if (backend->openSource(format, source)) _exit(1);
        std::string path;
        if (makeTakeFile(dir + "/bench.wav", path)) _exit(2);
        wave::TakeOptions options;
        if (!flush) options.syncEvery = std::chrono::milliseconds(0);
        std::unique_ptr<wave::TakeWriter> writer;
        if (wave::TakeWriter::create(path, {44100, 2, 16}, options, writer)) _exit(3);
        const long block = format.rate / 20;
        std::vector<short> buffer(std::size_t(block) * 2);
        const long long total = (long long)(minutes * 60 * format.rate);
        for (long long done = 0; done < total; done += block) {
            const long got = source->read(buffer.data(), block);
            if (got <= 0 || writer->write(buffer.data(), got, format.sample) != got) _exit(4);
        }
        if (writer->finish()) _exit(5);
        std::remove(path.c_str());
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    r.user = micros(usage.ru_utime);
    r.system = micros(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "a run failed (%d)\n", status);
    return r;
}

int flushCost(double minutes, const std::string& dir) {
    std::printf("%.0f min of 44.1 kHz 16-bit stereo (%.0f MB) from the fast null source into %s\n", minutes,
                minutes * 60 * 44100 * 4 / 1e6, dir.c_str());
    std::printf("%-26s %12s %12s %12s %12s\n", "run", "user us", "system us", "cpu us", "wall us");
    std::vector<Run> with, without;
    for (int round = 0; round < 3; ++round) {
        for (bool flush : {true, false}) {
            const Run r = recordInChild(minutes, dir, flush);
            (flush ? with : without).push_back(r);
            std::printf("%-26s %12lld %12lld %12lld %12lld\n", flush ? "flushed every 2 s" : "never flushed", r.user,
                        r.system, r.user + r.system, r.wall);
        }
    }
    const auto median = [](std::vector<Run> runs, auto field) {
        std::vector<long long> v;
        for (const Run& r : runs)
            v.push_back(field(r));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto cpu = [](const Run& r) { return r.user + r.system; };
    const auto wall = [](const Run& r) { return r.wall; };
    std::printf("median: flushed cpu %lld us wall %lld us; never flushed cpu %lld us wall %lld us\n",
                median(with, cpu), median(with, wall), median(without, cpu), median(without, wall));
    return 0;
}

// One recording process killed after `seconds`: the sound it should hold and what its take holds,
// by its header as left and once mended.
struct Loss {
    double headerMs = 0, repairedMs = 0;
};

bool killOne(const std::string& dir, double seconds, Loss& loss) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const std::string target = dir + "/killed.wav";
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        Engine engine(AudioBackend::make("null"));
        Command open;
        open.verb = Verb::Open;
        open.device = target;
        open.type = "waveaudio";
        open.alias = "r";
        open.newMedia = true;
        if (!engine.execute(open).ok() || !engine.sendString("record r").ok()) _exit(1);
        const char go = 1;
        if (write(ready[1], &go, 1) != 1) _exit(2);
        for (;;)
            pause();
    }
    close(ready[1]);
    char go = 0;
    const bool started = read(ready[0], &go, 1) == 1;
    const auto from = Clock::now();
    close(ready[0]);
    if (!started) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    kill(pid, SIGKILL);
    const double recorded = std::chrono::duration<double>(Clock::now() - from).count();
    waitpid(pid, nullptr, 0);
    std::string take;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("killed.wav.rec-", 0) == 0) take = e.path().string();
    if (take.empty()) return false;
    SF_INFO info{};
    SNDFILE* f = sf_open(take.c_str(), SFM_READ, &info);
    const double headerSeconds = f ? double(info.frames) / 44100 : 0;
    if (f) sf_close(f);
    TakeInfo repaired;
    if (repairTake(take, repaired)) return false;
    std::remove(take.c_str());
    loss.headerMs = (recorded - headerSeconds) * 1000;
    loss.repairedMs = (recorded - repaired.seconds()) * 1000;
    return true;
}

int killLoss(int kills, const std::string& dir) {
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(1.0, 4.0);
    std::vector<double> header, repaired;
    std::printf("%-6s %10s %14s %14s\n", "kill", "after s", "header ms", "mended ms");
    for (int k = 0; k < kills; ++k) {
        const double at = moment(random);
        Loss loss;
        if (!killOne(dir, at, loss)) {
            std::fprintf(stderr, "kill %d failed\n", k + 1);
            return 1;
        }
        header.push_back(loss.headerMs);
        repaired.push_back(loss.repairedMs);
        std::printf("%-6d %10.3f %14.1f %14.1f\n", k + 1, at, loss.headerMs, loss.repairedMs);
    }
    std::sort(header.begin(), header.end());
    std::sort(repaired.begin(), repaired.end());
    std::printf("sound lost by kill -9 over %d kills: as the header says worst %.1f ms median %.1f ms; "
                "mended worst %.1f ms median %.1f ms\n",
                kills, header.back(), header[header.size() / 2], repaired.back(), repaired[repaired.size() / 2]);
    return 0;
}

int past4GiB(const std::string& dir) {
    // 16-bit stereo at 44.1 kHz: 4 GiB is about 6 h 46 min; a minute more.
    const long long frames = (1LL << 32) / 4 + 60LL * 44100;
    const std::string target = dir + "/long.wav";
    Engine engine(AudioBackend::make("null:fast,ramp"));
    Command open;
    open.verb = Verb::Open;
    open.device = target;
    open.type = "waveaudio";
    open.alias = "r";
    open.newMedia = true;
    if (!engine.execute(open).ok()) return 1;
    engine.sendString("set r time format samples");
    const auto start = Clock::now();
    Reply r = engine.sendString("record r to " + std::to_string(frames) + " wait");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!r.ok()) {
        std::fprintf(stderr, "record: %s\n", r.description.c_str());
        return 1;
    }
    const std::string length = engine.sendString("status r length").text;
    r = engine.sendString("save r");
    if (!r.ok()) {
        std::fprintf(stderr, "save: %s\n", r.description.c_str());
        return 1;
    }
    engine.sendString("close r");
    TakeInfo info;
    if (inspectTake(target, info)) return 1;
    SF_INFO sf{};
    SNDFILE* f = sf_open(target.c_str(), SFM_READ, &sf);
    if (!f) return 1;
    // Frames past 4 GiB read back as the counting signal had them (frame n holds n mod 32768).
    const sf_count_t at = frames - 1000;
    short pair[2] = {};
    sf_seek(f, at, SEEK_SET);
    sf_readf_short(f, pair, 1);
    sf_close(f);
    std::printf("recorded %lld frames (%.2f GiB) in %.1f s: status length %s, file %s, %lld bytes, "
                "libsndfile reads %lld frames; frame %lld holds %d (expected %lld)\n",
                frames, double(frames) * 4 / (1LL << 30), seconds, length.c_str(), info.rf64 ? "RF64" : "RIFF",
                (long long)info.fileBytes, (long long)sf.frames, (long long)at, pair[0], (long long)(at % 32768));
    std::remove(target.c_str());
    const bool right = info.rf64 && sf.frames == frames && length == std::to_string(frames) && pair[0] == at % 32768;
    return right ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "flush-cost" && argc == 4) return flushCost(std::atof(argv[2]), argv[3]);
    if (what == "kill-loss" && argc == 4) return killLoss(std::atoi(argv[2]), argv[3]);
    if (what == "past-4gib" && argc == 3) return past4GiB(argv[2]);
    std::fprintf(stderr, "usage: %s flush-cost MINUTES DIR | kill-loss KILLS DIR | past-4gib DIR\n", argv[0]);
    return 2;
}
