// An image played through the private PulseAudio daemon: what the sink "out" heard (recorded from
// its monitor with parec) is the track asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/cdaudio/CdImages.h"

using namespace std::chrono_literals;

namespace {

// parec writing what the sink "out" plays into a file, for as long as the object lives.
class MonitorRecording {
  public:
    explicit MonitorRecording(const std::string& path) {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            execlp("parec", "parec", "-d", "out.monitor", "--raw", "--format=s16le", "--rate=44100",
                   "--channels=2", "--latency-msec=20", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Waits until `seconds` more of sound have reached the recording, so that what was played last
    // has passed the sink's monitor (which records in real time) before the recording ends.
    void hearsOnFor(const std::string& path, double seconds) const {
        const auto size = [&] {
            std::error_code ec;
            const auto n = std::filesystem::file_size(path, ec);
            return ec ? std::uintmax_t(0) : n;
        };
        const std::uintmax_t until = size() + std::uintmax_t(seconds * 44100 * 4);
        EXPECT_TRUE(testsupport::waitFor([&] { return size() >= until; }, 10000)) << "the monitor stopped";
    }
    ~MonitorRecording() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int status;
        waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
};

TEST(CdAudioPulse, theSinkHearsTheTrackPlayed) {
    if (!testsupport::pulseAvailable())
        GTEST_FAIL() << "needs the private sound server: run through scripts/test.sh (PULSE_SERVER unset or "
                        "not answering)";
    testsupport::TempDir dir;
    std::string bin = dir.file("a.bin");
    cdtest::appendTone(dir, bin, 1.0, 440);
    cdtest::appendTone(dir, bin, 1.5, 1320);
    cdtest::writeText(
        dir.file("a.cue"),
        "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n");
    setenv("TALUVO_CDROM", dir.file("a.cue").c_str(), 1);

    std::string recorded = dir.file("monitor.raw");
    {
        MonitorRecording recording(recorded);
        // The server counts the monitor's stream a moment before sound flows into the file.
        recording.hearsOnFor(recorded, 0.2);
        mci::Engine engine(mci::AudioBackend::make("pulse"));
        std::mutex mutex;
        std::condition_variable cv;
        int note = 0;
        engine.setNotifyHandler([&](const mci::Notification& n) {
            std::lock_guard lock(mutex);
            note = n.code;
            cv.notify_all();
        });
        for (const char* command :
             {"open cdaudio alias CDAID shareable", "set CDAID time format tmsf", "seek CDAID to 2"})
            ASSERT_TRUE(engine.sendString(command).ok()) << command;
        mci::Reply r = engine.sendString("play CDAID notify");
        ASSERT_TRUE(r.ok()) << r.description;
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return note != 0; }));
        EXPECT_EQ(note, mci::NotifySuccessful);
        lock.unlock();
        recording.hearsOnFor(recorded, 0.5);
    }

    std::ifstream in(recorded, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // The loud part of the recording: where it starts and ends, and its pitch.
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2)
        if (std::abs(samples[i]) > 3000) {
            first = std::min(first, i / 2);
            last = i / 2;
        }
    ASSERT_LT(first, last) << "nothing was heard (" << samples.size() / 2 << " frames recorded)";
    double seconds = double(last - first) / cdtest::Rate;
    EXPECT_NEAR(seconds, 1.5, 0.15);
    double from = double(first) / cdtest::Rate + 0.1, to = double(last) / cdtest::Rate - 0.1;
    EXPECT_NEAR(cdtest::frequencyAt(samples, from, to), 1320, 30);
}

} // namespace
