// Figures of trimming (bench/trim/run.sh runs them):
//   trim_bench DIR [MINUTES] [RUNS]
// On a take of MINUTES (default 60) of 44.1 kHz 16-bit stereo made in DIR, from a warm page cache,
// each measured in a child process of its own (rusage from wait4, in microseconds; wall time around
// it), RUNS times (default 3), side by side with its yardstick:
//   summary    the waveform summary (min/max per 256 frames) of the whole take, one core, beside
//              `sox TAKE -n stat` over the same file (one pass over it)
//   cut end    1 s cut off the end of the take (a truncation)
//   cut start  1 s cut off the start (the rest copied into a new take, flushed, renamed over it),
//              beside `cp TAKE COPY`, and `cp` followed by `sync COPY` (cp's copy flushed as the
//              cut's is)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mci/Peaks.h"
#include "mci/Take.h"

using namespace mci;
using Clock = std::chrono::steady_clock;

namespace {

long long micros(const timeval& t) {
    return (long long)t.tv_sec * 1000000 + t.tv_usec;
}

struct Run {
    long long user = 0, system = 0, wall = 0;
    bool ok = true;
    long long cpu() const { return user + system; }
};

// Runs `work` in a child process (its exit code: 0 for success) and measures it.
Run measure(const std::function<int()>& work) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(work());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    r.user = micros(usage.ru_utime);
    r.system = micros(usage.ru_stime);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Runs a program (no shell) with its output thrown away, measured.
Run program(const std::vector<std::string>& argv) {
    return measure([&] {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        return 127;
    });
}

Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

void print(const char* what, const std::vector<Run>& runs) {
    const Run m = median(runs);
    bool ok = true;
    for (const Run& r : runs)
        ok = ok && r.ok;
    std::printf("  %-34s wall %9lld us  user %9lld us  sys %9lld us  cpu %9lld us%s\n", what, m.wall, m.user,
                m.system, m.cpu(), ok ? "" : "  (A RUN FAILED)");
}

// A take of `frames` stereo frames: a tone that swells and fades, so no two buckets are alike.
bool makeTake(const std::string& path, std::int64_t frames) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const std::string header = takeHeader({44100, 2, 16}, frames * 4, false);
    std::fwrite(header.data(), 1, header.size(), out);
    std::vector<short> block(44100 * 2);
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min<std::int64_t>(44100, frames - done);
        for (std::int64_t i = 0; i < n; ++i) {
            const double t = double(done + i) / 44100.0;
            const short v = short(20000.0 * std::sin(t * 0.05) * std::sin(2 * M_PI * 440 * t));
            block[std::size_t(2 * i)] = v;
            block[std::size_t(2 * i + 1)] = short(-v / 2);
        }
        std::fwrite(block.data(), 4, std::size_t(n), out);
        done += n;
    }
    return std::fclose(out) == 0;
}

// Reads the whole file once, so the runs that follow start from a warm page cache.
void warm(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return;
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), in) > 0) {
    }
    std::fclose(in);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: trim_bench DIR [MINUTES] [RUNS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double minutes = argc > 2 ? std::atof(argv[2]) : 60;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string take = dir + "/bench.wav.rec-BENCH0.wav", copy = dir + "/copy.wav";
    const auto frames = std::int64_t(minutes * 60 * 44100);
    std::printf("a take of %.0f minutes of 44.1 kHz 16-bit stereo (%.0f MB), %d runs each, medians:\n", minutes,
                double(frames) * 4 / 1e6, runs);
    if (!makeTake(take, frames)) {
        std::fprintf(stderr, "cannot make %s\n", take.c_str());
        return 1;
    }

    std::vector<Run> summary, sox;
    std::size_t buckets = 0;
    for (int i = 0; i < runs; ++i) {
        warm(take);
        summary.push_back(measure([&] {
            PeakSummary peaks(44100);
            std::atomic<bool> stop{false};
            if (summarizeWave(take, frames, peaks, stop) || peaks.frames() != frames) return 1;
            buckets = peaks.buckets();
            return 0;
        }));
        warm(take);
        sox.push_back(program({"sox", take, "-n", "stat"}));
    }
    buckets = std::size_t((frames + PeakSummary::FramesPerBucket - 1) / PeakSummary::FramesPerBucket);
    std::printf("waveform summary (%zu buckets, %.1f MB in memory):\n", buckets,
                double(buckets * sizeof(Peak)) / 1e6);
    print("summary", summary);
    print("sox TAKE -n stat", sox);

    std::vector<Run> end;
    std::int64_t left = frames;
    for (int i = 0; i < runs; ++i, left -= 44100)
        end.push_back(measure([&] { return cutTake(take, left - 44100, left) ? 1 : 0; }));
    std::printf("1 s cut off the end:\n");
    print("cut end", end);

    std::vector<Run> start, cp, cpSync;
    for (int i = 0; i < runs; ++i) {
        warm(take);
        start.push_back(measure([&] { return cutTake(take, 0, 44100) ? 1 : 0; }));
        warm(take);
        cp.push_back(program({"cp", take, copy}));
        std::remove(copy.c_str());
        warm(take);
        const auto begun = Clock::now();
        Run both = program({"cp", take, copy});
        const Run flush = program({"sync", copy});
        both.user += flush.user;
        both.system += flush.system;
        both.ok = both.ok && flush.ok;
        both.wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count();
        cpSync.push_back(both);
        std::remove(copy.c_str());
    }
    std::printf("1 s cut off the start:\n");
    print("cut start", start);
    print("cp TAKE COPY", cp);
    print("cp TAKE COPY; sync COPY", cpSync);
    std::printf("  cut start / cp: %.2f   cut start / (cp; sync): %.2f\n",
                double(median(start).wall) / double(median(cp).wall),
                double(median(start).wall) / double(median(cpSync).wall));
    std::remove(take.c_str());
    return 0;
}
