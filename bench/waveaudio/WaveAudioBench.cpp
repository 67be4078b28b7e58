// Figures of the waveaudio driver. Each mode prints one line of "name value unit" pairs.
//   play-vs-paplay FILE     CPU seconds to play FILE in real time through the sound server, beside
//                           paplay playing the same file (run first, as the floor)
//   status-load FILE        CPU share of one core spent on 100 "status position" queries a second
//                           while FILE plays
//   record-memory SECONDS   resident memory before and after recording SECONDS of 48 kHz stereo
//                           (null backend, fast switch: the source delivers faster than real time)
//   latency FILE N          median time from play() to the first frames handed to the sink, N plays
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"

using namespace mci;
using Clock = std::chrono::steady_clock;

namespace {

// Benchmarks the wave audio device: main picks a mode from the arguments, and each mode opens a
// device on an audio backend, plays or records, then prints one line of figures. Finish turns the
// device's finish handler into a blocking wait, so every mode starts an operation and then calls
// wait before it reads its figures. CPU time comes from getrusage or the thread clock, and memory
// from /proc/self/status. The latency mode wraps the backend in Timing, whose sink stamps the time
// of its first write.
double cpuSeconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
// Counts every thread of the process, so the device's own threads are included.
double selfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}
// Counts only the calling thread, so in status-load the poller's cost is kept apart from the
// playback threads.
double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
// Returns the number after the first line that starts with field, or -1 if there is none; atol
// skips the spaces and stops at " kB", so "VmRSS:   10240 kB" gives 10240.
long residentKb(const char* field = "VmRSS:") {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// A code of 0 means "not finished yet", so wait only wakes for a nonzero code; exchange sets it
// back to 0, so the next wait blocks until the next finish.
struct Finish {
    std::mutex m;
    std::condition_variable cv;
    int code = 0;
    void attach(Device& d) {
        // The handler can run on a device thread, so code is written under the mutex that wait
        // sleeps on.
        d.setFinishHandler([this](std::uint64_t, int c, const std::string&) {
            std::lock_guard l(m);
            code = c;
            cv.notify_all();
        });
    }
    int wait() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return code != 0; });
        return std::exchange(code, 0);
    }
};

// The finish handler is attached before open. Any open error ends the whole process with status 1.
std::unique_ptr<Device> openFile(AudioBackend& backend, const std::string& file, Finish& finish) {
    auto d = makeWaveAudioDevice({&backend});
    finish.attach(*d);
    OpenParams p;
    p.element = file;
    if (Error e = d->open(p)) {
        std::fprintf(stderr, "open: %s\n", describe(e).c_str());
        std::exit(1);
    }
    return d;
}

int playVsPaplay(const std::string& file) {
    auto start = Clock::now();
    // paplay runs first and gives the floor; the child exits with 127 if exec fails, and wait4
    // collects the child's CPU time.
    pid_t pid = fork();
    if (pid == 0) {
        execlp("paplay", "paplay", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage child{};
    wait4(pid, &status, 0, &child);
    double paplayWall = std::chrono::duration<double>(Clock::now() - start).count();
    double paplayCpu = cpuSeconds(child);

    // The ratio divides by at least 1e-6, so a paplay that used no measurable CPU (for example,
    // one that failed to start) gives no division by zero.
    auto backend = AudioBackend::make("pulse");
    Finish finish;
    auto d = openFile(*backend, file, finish);
    double before = selfCpu();
    start = Clock::now();
    if (Error e = d->play({})) {
        std::fprintf(stderr, "play: %s\n", describe(e).c_str());
        return 1;
    }
    int code = finish.wait();
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = selfCpu() - before;
    d->close();
    std::printf(
        "paplay_cpu %.3f s paplay_wall %.2f s taluvo_cpu %.3f s taluvo_wall %.2f s ratio %.2f notify %d\n",
        paplayCpu, paplayWall, cpu, wall, cpu / std::max(paplayCpu, 1e-6), code);
    return 0;
}

int statusLoad(const std::string& file) {
    auto backend = AudioBackend::make("pulse");
    Finish finish;
    auto d = openFile(*backend, file, finish);
    std::atomic<bool> done{false};
    double used = 0, wall = 0;
    long queries = 0;
    if (d->play({})) return 1;
    // next advances by a fixed 10 ms and is not taken from the time after the query, so the rate
    // stays near 100 a second however long each query takes.
    std::thread poller([&] {
        auto start = Clock::now();
        double cpu0 = threadCpu();
        auto next = start;
        while (!done) {
            StatusValue v;
            d->status(StatusItem::Position, std::nullopt, v);
            ++queries;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        used = threadCpu() - cpu0;
        wall = std::chrono::duration<double>(Clock::now() - start).count();
    });
    finish.wait();
    // The poller sees done at its next wake, at most about 10 ms later, so wall overshoots the
    // playback only slightly.
    done = true;
    poller.join();
    std::printf("queries %ld per_second %.1f cpu %.4f s wall %.2f s share_of_core %.3f %%\n", queries,
                double(queries) / wall, used, wall, 100.0 * used / wall);
    return 0;
}

int recordMemory(double seconds) {
    auto backend = AudioBackend::make("null:fast");
    auto d = makeWaveAudioDevice({backend.get()});
    Finish finish;
    finish.attach(*d);
    // The directory name includes the pid, so runs that overlap do not share a take.
    auto dir = std::filesystem::temp_directory_path() / ("taluvo-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    OpenParams p;
    p.element = (dir / "take.wav").string();
    p.newMedia = true;
    d->open(p);
    d->setWaveFormat(48000, 2, 16);
    d->setTimeFormat(TimeFormat::Milliseconds);
    // One short take first, so the figures compare a running recorder with a longer-running one.
    d->record({std::nullopt, 1000, true});
    finish.wait();
    // This is taken after the short take, so growth measures only the longer recording.
    long before = residentKb();
    auto start = Clock::now();
    // The time format is milliseconds, so 2.5 seconds becomes a length of 2500.
    d->record({std::nullopt, std::int64_t(seconds * 1000), true});
    int code = finish.wait();
    long after = residentKb();
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    StatusValue length;
    d->status(StatusItem::Length, std::nullopt, length);
    d->close();
    std::filesystem::remove_all(dir);
    std::printf(
        "recorded %.1f s in %.2f s rss_before %ld kB rss_after %ld kB growth %ld kB peak %ld kB notify %d\n",
        double(length.value) / 1000, wall, before, after, after - before, residentKb("VmHWM:"), code);
    return 0;
}

// Wraps a backend and notes when the first frames of a play reach its sink.
class Timing : public AudioBackend {
  public:
    explicit Timing(std::unique_ptr<AudioBackend> inner) : inner_(std::move(inner)) {}
    const char* name() const override { return inner_->name(); }
    Error openSink(const AudioFormat& format, std::unique_ptr<AudioSink>& out) override {
        std::unique_ptr<AudioSink> sink;
        if (Error e = inner_->openSink(format, sink)) return e;
        out = std::make_unique<Sink>(std::move(sink), *this);
        return Ok;
    }
    Error openSource(const AudioFormat& format, std::unique_ptr<AudioSource>& out) override {
        return inner_->openSource(format, out);
    }
    // The sink writes from the device's thread while latency polls from the main thread. A default
    // time_point means no write yet.
    std::atomic<Clock::time_point> firstWrite{};

  private:
    class Sink : public AudioSink {
      public:
        Sink(std::unique_ptr<AudioSink> inner, Timing& owner) : inner_(std::move(inner)), owner_(owner) {}
        const AudioFormat& format() const override { return inner_->format(); }
        // The time is stamped once for each Sink object, before the frames are forwarded, so the
        // inner sink's cost is not counted.
        long write(const void* f, long n) override {
            if (!noted_) {
                owner_.firstWrite = Clock::now();
                noted_ = true;
            }
            return inner_->write(f, n);
        }
        std::int64_t playedFrames() const override { return inner_->playedFrames(); }
        bool setPaused(bool p) override { return inner_->setPaused(p); }
        bool flush() override { return inner_->flush(); }
        bool drain() override { return inner_->drain(); }
        void interrupt() override { inner_->interrupt(); }
        std::string lastError() const override { return inner_->lastError(); }

      private:
        std::unique_ptr<AudioSink> inner_;
        Timing& owner_;
        bool noted_ = false;
    };
    std::unique_ptr<AudioBackend> inner_;
};

int latency(const std::string& file, int plays) {
    Timing backend(AudioBackend::make("pulse"));
    Finish finish;
    auto d = openFile(backend, file, finish);
    std::vector<double> ms;
    for (int i = 0; i < plays; ++i) {
        // firstWrite is cleared before each play so that the wait below only ends on this play's
        // write.
        backend.firstWrite = Clock::time_point{};
        auto start = Clock::now();
        if (Error e = d->play({0, 200})) {
            std::fprintf(stderr, "play: %s\n", describe(e).c_str());
            return 1;
        }
        // Polling every 100 µs limits the resolution to about 0.1 ms on top of the true delay.
        while (backend.firstWrite.load() == Clock::time_point{})
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ms.push_back(std::chrono::duration<double, std::milli>(backend.firstWrite.load() - start).count());
        finish.wait();
    }
    std::sort(ms.begin(), ms.end());
    // The median is at index size/2: for 5 plays that is index 2, and for an even count it is the
    // upper of the two middle values.
    std::printf("plays %d median %.2f ms min %.2f ms max %.2f ms\n", plays, ms[ms.size() / 2], ms.front(),
                ms.back());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A mode runs only when the argument count matches it exactly; anything else prints the usage
    // line and returns 2.
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "play-vs-paplay" && argc == 3) return playVsPaplay(argv[2]);
    if (mode == "status-load" && argc == 3) return statusLoad(argv[2]);
    if (mode == "record-memory" && argc == 3) return recordMemory(std::atof(argv[2]));
    if (mode == "latency" && argc == 4) return latency(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: waveaudio_bench play-vs-paplay FILE | status-load FILE | record-memory SECONDS | "
                 "latency FILE N\n");
    return 2;
}
