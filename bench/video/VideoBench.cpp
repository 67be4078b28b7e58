// Figures for the avivideo device, without a window:
//   video_bench play FILE   plays FILE to its end in real time through the audio backend chosen by
//                           TALUVO_AUDIO, presenting every frame to an output that copies it at
//                           640x480 the way the program's video pane does; prints CPU seconds.
//   video_bench step FILE   times step and back (one frame each) from command to frame presented;
//                           prints the median, 90th percentile and maximum in milliseconds.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mci/VideoOutput.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Copies each frame into a fresh buffer, as the video pane copies it into a new image.
class CopyOutput : public mci::VideoOutput {
  public:
    void present(const mci::VideoFrame& frame) override {
        std::vector<std::uint8_t> copy(std::size_t(frame.width) * frame.height * 4);
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(copy.data() + std::size_t(y) * frame.width * 4,
                        frame.pixels + std::size_t(y) * frame.stride, std::size_t(frame.width) * 4);
        std::lock_guard lock(mutex_);
        image_.swap(copy);
        presented_ = Clock::now();
        ++count_;
    }
    void targetSize(int& w, int& h) const override {
        w = 640;
        h = 480;
    }
    Clock::time_point presented() const {
        std::lock_guard lock(mutex_);
        return presented_;
    }
    long count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> image_;
    Clock::time_point presented_;
    long count_ = 0;
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::int64_t status(mci::Device& d, mci::StatusItem item) {
    mci::StatusValue v;
    d.status(item, std::nullopt, v);
    return v.value;
}

int play(mci::Device& device, CopyOutput& output) {
    std::mutex m;
    std::condition_variable cv;
    int code = 0;
    device.setFinishHandler([&](std::uint64_t, int c, const std::string&) {
        std::lock_guard lock(m);
        code = c;
        cv.notify_all();
    });
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    if (mci::Error e = device.play({})) {
        std::fprintf(stderr, "play: %s\n", mci::describe(e).c_str());
        return 1;
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return code != 0; });
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    std::printf("taluvo  cpu %.2f s  wall %.2f s  frames presented %ld of %lld  notify %d\n", cpu, wall,
                output.count(), (long long)status(device, mci::StatusItem::Length), code);
    return code == mci::NotifySuccessful ? 0 : 1;
}

int steps(mci::Device& device, CopyOutput& output) {
    const std::int64_t length = status(device, mci::StatusItem::Length);
    std::vector<double> back, forward;
    auto timed = [&](std::int64_t by, std::vector<double>& into) {
        const auto t0 = Clock::now();
        device.step(by);
        into.push_back(std::chrono::duration<double, std::milli>(output.presented() - t0).count());
    };
    // Walk back across several keyframe intervals from different starting points, then forward.
    for (std::int64_t start : {length / 2 + 137, length - 1, length / 3 + 11}) {
        device.seek({mci::SeekTo::Position, std::min(start, length - 1)});
        for (int i = 0; i < 300; ++i)
            timed(-1, back);
        for (int i = 0; i < 300; ++i)
            timed(1, forward);
    }
    auto report = [](const char* name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-5s median %.2f ms  p90 %.2f ms  max %.2f ms  (%zu steps)\n", name, v[v.size() / 2],
                    v[v.size() * 9 / 10], v.back(), v.size());
    };
    report("back", back);
    report("step", forward);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "play") && std::strcmp(argv[1], "step"))) {
        std::fprintf(stderr, "usage: video_bench play|step FILE\n");
        return 2;
    }
    std::unique_ptr<mci::AudioBackend> backend;
    if (mci::Error e = mci::AudioBackend::fromEnvironment(backend)) {
        std::fprintf(stderr, "%s\n", mci::describe(e).c_str());
        return 1;
    }
    auto device = mci::makeAviVideoDevice(mci::DeviceContext{backend.get()});
    CopyOutput output;
    if (mci::Error e = device->open({argv[2]})) {
        std::fprintf(stderr, "%s: %s\n", argv[2], mci::describe(e).c_str());
        return 1;
    }
    device->setVideoOutput(&output);
    const int rc = std::strcmp(argv[1], "play") == 0 ? play(*device, output) : steps(*device, output);
    device->close();
    return rc;
}
