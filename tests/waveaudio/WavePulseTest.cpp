// The waveaudio device against the private sound server: playing, and recording what is played
// into the microphone feed (sink "micfeed", whose monitor is the default source "mic").
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/audio/PrivateServer.h"
#include "tests/support/TestSupport.h"
#include "tests/waveaudio/WaveTestSupport.h"

using namespace mci;
using namespace wavetest;
using testsupport::TempDir;

namespace {

class WavePulse : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::pulseAvailable())
            GTEST_FAIL()
                << "needs the private sound server: run through scripts/test.sh (PULSE_SERVER unset or "
                   "not answering)";
    }
};

// A program running beside the test, killed at the end of the scope.
class Background {
  public:
    explicit Background(std::vector<std::string> argv) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Background() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_;
};

double statValue(const std::string& stat, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(stat, m, std::regex(name + ":\\s*(-?[0-9.]+)"))) return -1;
    return std::atof(m[1].str().c_str());
}

} // namespace

TEST_F(WavePulse, playsToTheEnd) {
    TempDir dir;
    const std::string src = dir.file("tone.wav");
    testsupport::makeTone(src, 0.4, 440, 44100, 2, 16);
    auto backend = AudioBackend::make("pulse");
    Wave w(*backend);
    OpenParams p;
    p.element = src;
    ASSERT_FALSE(w.device->open(p));
    ASSERT_FALSE(w.device->play({}));
    EXPECT_EQ(w.waitFinished(10), NotifySuccessful);
    EXPECT_EQ(w.status(StatusItem::Position), 400);
}

TEST_F(WavePulse, recordsWhatTheMicrophoneHears) {
    TempDir dir;
    const std::string tone = dir.file("tone.wav"), take = dir.file("take.wav");
    testsupport::makeTone(tone, 4.0, 1000, 44100, 2, 16);
    Background feed({"paplay", "-d", "micfeed", tone});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto backend = AudioBackend::make("pulse");
    Wave w(*backend);
    OpenParams p;
    p.element = take;
    p.newMedia = true;
    ASSERT_FALSE(w.device->open(p));
    Error e = w.device->record({});
    ASSERT_FALSE(e) << describe(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_FALSE(w.device->stop());
    EXPECT_NEAR(double(w.status(StatusItem::Length)), 1200, 400);
    ASSERT_FALSE(w.device->save({}));
    auto r = testsupport::run({"sox", take, "-n", "remix", "1", "stat"}); // stat's frequency is per channel
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(statValue(r.err, "RMS\\s+amplitude"), 0.1) << r.err;
    EXPECT_NEAR(statValue(r.err, "Rough\\s+frequency"), 1000, 60) << r.err;
}

TEST(WavePulseMissing, playAndRecordFailFastWithoutAServer) {
    TempDir dir;
    const std::string src = dir.file("tone.wav");
    testsupport::makeTone(src, 0.2, 440, 8000, 1, 16);
    audiotest::ScopedEnv env("PULSE_SERVER", "unix:" + dir.file("gone"));
    auto backend = AudioBackend::make("pulse");
    Wave w(*backend);
    OpenParams p;
    p.element = src;
    ASSERT_FALSE(w.device->open(p));
    Error e = w.device->play({});
    EXPECT_EQ(e.code, ErrWaveOutputsUnsuitable);
    EXPECT_NE(e.detail.find("gone"), std::string::npos) << e.detail;
    Wave r(*backend);
    p.element = dir.file("new.wav");
    p.newMedia = true;
    ASSERT_FALSE(r.device->open(p));
    EXPECT_EQ(r.device->record({}).code, ErrWaveInputsUnsuitable);
}

TEST(WavePulseGone, playAndRecordReportFailureWhenTheServerDies) {
    TempDir dir;
    const std::string src = dir.file("tone.wav"), take = dir.file("take.wav");
    testsupport::makeTone(src, 5.0, 440, 8000, 1, 16);
    audiotest::PrivateServer server;
    ASSERT_TRUE(server.up()) << "pulseaudio did not start";
    audiotest::ScopedEnv env("PULSE_SERVER", server.address());
    auto backend = AudioBackend::make("pulse");
    Wave player(*backend), recorder(*backend);
    OpenParams p;
    p.element = src;
    ASSERT_FALSE(player.device->open(p));
    p.element = take;
    p.newMedia = true;
    ASSERT_FALSE(recorder.device->open(p));
    ASSERT_FALSE(player.device->play({}));
    ASSERT_FALSE(recorder.device->record({}));
    // A new server's null sinks start late; wait until some sound has arrived.
    for (int i = 0; i < 100 && recorder.status(StatusItem::Length) <= 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.kill();
    EXPECT_EQ(player.waitFinished(5), NotifyFailure);
    EXPECT_EQ(recorder.waitFinished(5), NotifyFailure);
    EXPECT_EQ(player.text(StatusItem::Mode), "stopped");
    EXPECT_EQ(recorder.text(StatusItem::Mode), "stopped");
    // What was recorded before is kept and can be saved.
    EXPECT_GT(recorder.status(StatusItem::Length), 200);
    ASSERT_FALSE(recorder.device->save({}));
    EXPECT_GT(testsupport::soundSeconds(take), 0.2);
}

// A sound server that dies, or stops answering while its connection stays open, ends a recording at
// once (a stalled one after the 3 s the backend waits): the failure says what broke, and the take
// keeps every frame that came before it.
TEST(WavePulseGone, recordingEndsWithEveryFrameKeptWhenTheServerDiesOrStalls) {
    const struct {
        const char* name;
        int signal;
        double within; // seconds from the fault to the report
    } cases[] = {{"killed", SIGKILL, 1.0}, {"stalled", SIGSTOP, 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string take = dir.file("take.wav");
        audiotest::PrivateServer server;
        ASSERT_TRUE(server.up()) << "pulseaudio did not start";
        audiotest::ScopedEnv env("PULSE_SERVER", server.address());
        auto backend = AudioBackend::make("pulse");
        std::string why;
        Wave recorder(*backend);
        recorder.device->setFinishHandler([&](std::uint64_t, int code, const std::string& description) {
            std::lock_guard lock(recorder.mutex);
            why = description;
            recorder.codes.push_back(code);
            recorder.changed.notify_all();
        });
        OpenParams p;
        p.element = take;
        p.newMedia = true;
        ASSERT_FALSE(recorder.device->open(p));
        ASSERT_FALSE(recorder.device->setTimeFormat(TimeFormat::Samples));
        ASSERT_FALSE(recorder.device->record({}));
        for (int i = 0; i < 100 && recorder.status(StatusItem::Length) <= 8000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto fault = std::chrono::steady_clock::now();
        server.signal(c.signal);
        EXPECT_EQ(recorder.waitFinished(c.within + 2), NotifyFailure);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - fault).count(), c.within);
        EXPECT_NE(why.find("sound server"), std::string::npos) << why;
        const std::int64_t length = recorder.status(StatusItem::Length);
        EXPECT_GT(length, 8000);
        ASSERT_FALSE(recorder.device->save({}));
        EXPECT_EQ(readSound(take).info.frames, length);
        if (c.signal == SIGSTOP) server.signal(SIGCONT);
    }
}
