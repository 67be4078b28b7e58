// The waveaudio device against the private sound server: playing, and recording what is played
// into the microphone feed (sink "micfeed", whose monitor is the default source "mic").
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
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
    auto backend = AudioBackend::make("pulse");
    Wave w(*backend);
    OpenParams p;
    p.element = take;
    p.newMedia = true;
    ASSERT_FALSE(w.device->open(p));
    // The recording begins once the feed is heard on the input.
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status(StatusItem::Level) > 1000; }, 10000));
    Error e = w.device->record({});
    ASSERT_FALSE(e) << describe(e);
    ASSERT_TRUE(testsupport::waitFor([&] { return w.status(StatusItem::Length) >= 1200; }, 10000));
    ASSERT_FALSE(w.device->stop());
    const auto length = w.status(StatusItem::Length);
    ASSERT_FALSE(w.device->save({}));
    // The file holds what the take's length said, to the millisecond's rounding.
    EXPECT_NEAR(testsupport::soundSeconds(take) * 1000, double(length), 2.0);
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
    // One cause, in words: the server is not there (nothing about the format).
    EXPECT_EQ(describe(e).rfind("The sound output cannot be used: cannot reach unix:", 0), 0u) << describe(e);
    EXPECT_EQ(describe(e).find("format"), std::string::npos) << describe(e);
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
    testsupport::waitFor([&] { return recorder.status(StatusItem::Length) > 200; }, 10000);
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
        testsupport::waitFor([&] { return recorder.status(StatusItem::Length) > 8000; }, 10000);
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

namespace {

// The level a device settles on: asked every 50 ms for `ms`, the last answer after the first half
// (the meter opens the input on the first question and the feed needs a moment to arrive).
std::int64_t settledLevel(Wave& w, int ms = 1200) {
    std::int64_t level = -1;
    for (int t = 0; t < ms; t += 50) {
        level = w.status(StatusItem::Level);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return level;
}

// A sound made by sox from `synth` arguments ("sine 440 vol 0.5", "square 200").
void makeSynth(const std::string& path, double seconds, const std::vector<std::string>& synth) {
    std::vector<std::string> argv{"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                  std::to_string(seconds)};
    argv.insert(argv.end(), synth.begin(), synth.end());
    testsupport::runOk(argv);
}

} // namespace

// The level reads the input's peak while the device waits to record and while it records: a tone at
// -6 dBFS reads about half of full scale, silence next to nothing, a full-scale square wave the top.
TEST_F(WavePulse, levelReadsTheInputWhileIdleAndRecording) {
    const struct {
        const char* name;
        std::vector<std::string> synth; // empty: nothing fed (the feed's silence)
        std::int64_t low, high;
    } cases[] = {
        {"-6 dBFS sine", {"sine", "440", "vol", "0.5"}, 16000, 16800},
        {"silence", {}, 0, 49},
        {"full-scale square", {"square", "200", "gain", "-n"}, 32700, 32767},
    };
    auto backend = AudioBackend::make("pulse");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string feed = dir.file("feed.wav");
        std::optional<Background> feeding;
        if (!c.synth.empty()) {
            makeSynth(feed, 30, c.synth);
            feeding.emplace(std::vector<std::string>{"paplay", "-d", "micfeed", feed});
        }
        Wave w(*backend);
        OpenParams p;
        p.element = dir.file("take.wav");
        p.newMedia = true;
        ASSERT_FALSE(w.device->open(p));
        const std::int64_t idle = settledLevel(w);
        EXPECT_GE(idle, c.low);
        EXPECT_LE(idle, c.high);
        ASSERT_FALSE(w.device->record({}));
        const std::int64_t recording = settledLevel(w, 800);
        EXPECT_GE(recording, c.low);
        EXPECT_LE(recording, c.high);
        ASSERT_FALSE(w.device->stop());
    }
}

// While playing, the level is that of the sound being heard: a second of tone, then a second of
// silence, read at the position the sink reports, not at the read-ahead.
TEST_F(WavePulse, levelOfAPlayFollowsWhatIsHeard) {
    TempDir dir;
    const std::string tone = dir.file("tone.wav"), quiet = dir.file("quiet.wav"), both = dir.file("both.wav");
    makeSynth(tone, 1.0, {"sine", "440", "vol", "0.5"});
    makeSynth(quiet, 1.0, {"sine", "440", "vol", "0"});
    testsupport::runOk({"sox", tone, quiet, both});
    auto backend = AudioBackend::make("pulse");
    Wave w(*backend);
    OpenParams p;
    p.element = both;
    ASSERT_FALSE(w.device->open(p));
    ASSERT_FALSE(w.device->play({}));
    int loudSeen = 0, quietSeen = 0;
    for (int i = 0; i < 60 && w.text(StatusItem::Mode) == "playing"; ++i) {
        const std::int64_t position = w.status(StatusItem::Position);
        const std::int64_t level = w.status(StatusItem::Level);
        if (position > 200 && position < 800) {
            EXPECT_GE(level, 16000) << "at " << position;
            EXPECT_LE(level, 16800) << "at " << position;
            ++loudSeen;
        } else if (position > 1200 && position < 1800) {
            EXPECT_LT(level, 50) << "at " << position;
            ++quietSeen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(loudSeen, 3);
    EXPECT_GT(quietSeen, 3);
    EXPECT_EQ(w.waitFinished(5), NotifySuccessful);
}

// The input chosen for recording is the one recorded from; an input that has gone gives way to the
// default one without a failure.
TEST_F(WavePulse, recordsFromTheChosenInput) {
    TempDir dir;
    const std::string low = dir.file("low.wav"), high = dir.file("high.wav");
    testsupport::makeTone(low, 30, 500, 44100, 2, 16);
    testsupport::makeTone(high, 30, 1000, 44100, 2, 16);
    const std::string module = testsupport::runOk(
        {"pactl", "load-module", "module-null-sink", "sink_name=second",
         "sink_properties=device.description=second"});
    struct Unload {
        std::string id;
        ~Unload() { testsupport::run({"pactl", "unload-module", id}); }
    } unload{module.substr(0, module.find_first_of("\r\n"))};
    // A low latency keeps the new null sink's monitor delivering in small blocks, as the feed's does.
    Background intoDefault({"paplay", "--latency-msec=20", "-d", "micfeed", high});
    Background intoSecond({"paplay", "--latency-msec=20", "-d", "second", low});
    ASSERT_TRUE(testsupport::waitFor([] { return testsupport::soundStreams("sink-inputs") >= 2; }, 10000));

    auto backend = AudioBackend::make("pulse");
    const struct {
        const char* input;
        double frequency;
    } cases[] = {{"second.monitor", 500}, {"no-such-input", 1000}, {"", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        backend->setInput(c.input);
        const std::string take = dir.file(std::string("take-") + (*c.input ? c.input : "default") + ".wav");
        Wave w(*backend);
        OpenParams p;
        p.element = take;
        p.newMedia = true;
        ASSERT_FALSE(w.device->open(p));
        // The level meter listens to the same input; a new null sink's monitor starts late, so the
        // recording begins once the input is heard.
        EXPECT_TRUE(testsupport::waitFor([&] { return w.status(StatusItem::Level) > 1000; }, 5000));
        Error e = w.device->record({});
        ASSERT_FALSE(e) << describe(e);
        ASSERT_TRUE(testsupport::waitFor([&] { return w.status(StatusItem::Length) >= 1000; }, 10000));
        ASSERT_FALSE(w.device->stop());
        ASSERT_FALSE(w.device->save({}));
        auto r = testsupport::run({"sox", take, "-n", "remix", "1", "stat"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NEAR(statValue(r.err, "Rough\\s+frequency"), c.frequency, c.frequency * 0.06) << r.err;
    }
}
