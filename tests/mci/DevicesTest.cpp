// Every real driver through the engine, for what no command may do to any of them: hang on a resume,
// on a file that is not a file, or on a sound server that stops answering; and a play's end report
// that reaches the wrong play.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/audio/PrivateServer.h"
#include "tests/cdaudio/CdImages.h"
#include "tests/sequencer/SeqTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/video/VideoTestSupport.h"

using namespace mci;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One file of each device type, 1.5 s long, made once for the whole program.
struct Media {
    testsupport::TempDir dir;
    std::string wav, avi, mid, dat, cue;
    Media() {
        wav = dir.file("tone.wav");
        testsupport::makeTone(wav, 1.5);
        avi = dir.file("clip.avi");
        videotest::ClipOptions clip;
        clip.seconds = 1.5;
        videotest::makeNumberedVideo(avi, clip);
        mid = dir.file("note.mid");
        seqtest::Track t;
        t.tempo(0, 500000).ev(0, {0xC0, 0}).ev(0, {0x90, 60, 100}).ev(1440, {0x80, 60, 0}).end();
        seqtest::writeFile(mid, seqtest::smf(0, 480, {t}));
        dat = dir.file("tape.dat"); // headerless: raw 16-bit stereo at 48 kHz
        testsupport::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                            "-t", "raw", dat, "synth", "1.5", "sine", "440"});
        const std::string bin = dir.file("disc.bin");
        cdtest::appendTone(dir, bin, 1.5, 440);
        cue = dir.file("disc.cue");
        cdtest::writeText(cue, "FILE disc.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    }
};

const Media& media() {
    static const Media m;
    return m;
}

struct TypeCase {
    const char* type;
    std::string Media::*file;
};

const TypeCase typeCases[] = {
    {"waveaudio", &Media::wav}, {"avivideo", &Media::avi}, {"sequencer", &Media::mid},
    {"dat", &Media::dat},       {"cdaudio", &Media::cue},
};

std::string caseName(const testing::TestParamInfo<TypeCase>& info) {
    return info.param.type;
}

// Runs a command on another thread and gives up waiting for it after `limit`: a command that hangs
// fails the test instead of hanging it.
struct Timed {
    Reply reply;
    bool answered = false;
    std::chrono::milliseconds took{};
};

Timed runWithin(Engine& engine, const std::string& command, std::chrono::milliseconds limit) {
    auto started = Clock::now();
    auto future = std::async(std::launch::async, [&engine, command] { return engine.sendString(command); });
    Timed t;
    if (future.wait_for(limit) == std::future_status::ready) {
        t.answered = true;
        t.reply = future.get();
    } else {
        std::thread([f = std::move(future)]() mutable { f.wait(); }).detach(); // left to the process's end
    }
    t.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return t;
}

class EveryType : public testing::TestWithParam<TypeCase> {
  protected:
    Engine engine{AudioBackend::make("null")};
    std::string file() const { return media().*(GetParam().file); }
    std::string openCommand(const std::string& element) const {
        return "open \"" + element + "\" type " + GetParam().type + " alias a";
    }
};

TEST_P(EveryType, resumeWaitAnswersWithinASecondWhateverTheState) {
    ASSERT_TRUE(engine.sendString(openCommand(file())).ok());
    Timed stopped = runWithin(engine, "resume a wait", 1s);
    ASSERT_TRUE(stopped.answered) << "resume of a stopped device hangs";
    EXPECT_EQ(stopped.reply.code, ErrNonapplicableFunction) << stopped.reply.description;
    EXPECT_EQ(engine.sendString("status a mode").text, "stopped"); // it started nothing

    ASSERT_TRUE(engine.sendString("play a").ok());
    Timed playing = runWithin(engine, "resume a wait", 1s);
    ASSERT_TRUE(playing.answered) << "resume of a playing device hangs";
    EXPECT_TRUE(playing.reply.ok()) << playing.reply.description;

    ASSERT_TRUE(engine.sendString("pause a").ok());
    EXPECT_EQ(engine.sendString("status a mode").text, "paused");
    Timed paused = runWithin(engine, "resume a wait", 1s);
    ASSERT_TRUE(paused.answered) << "resume of a paused device waits for the end of the play";
    EXPECT_TRUE(paused.reply.ok()) << paused.reply.description;
    EXPECT_EQ(engine.sendString("status a mode").text, "playing");
    EXPECT_TRUE(engine.sendString("close a").ok());
}

TEST_P(EveryType, aFileThatIsNotAFileFailsAtOnceWithAClearError) {
    testsupport::TempDir dir;
    const std::string fifo = dir.file("song.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& element : {fifo, std::string("/dev/zero"), dir.path().string()}) {
        SCOPED_TRACE(element);
        Timed t = runWithin(engine, openCommand(element), 1s);
        ASSERT_TRUE(t.answered) << "opening " << element << " hangs";
        EXPECT_FALSE(t.reply.ok());
        EXPECT_THAT(t.reply.code, testing::AnyOf(ErrInvalidFile, ErrFileNotFound)) << t.reply.description;
        EXPECT_THAT(t.reply.description, testing::HasSubstr(element));
        EXPECT_EQ(engine.sendString("sysinfo all quantity open").text, "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, EveryType, testing::ValuesIn(typeCases), caseName);

// Notifications as a script of the shell would see them.
class Notes {
  public:
    explicit Notes(Engine& engine) {
        engine.setNotifyHandler([this](const Notification& n) {
            std::lock_guard lock(mutex_);
            codes_[n.target].push_back(n.code);
        });
    }
    std::map<std::uintptr_t, std::vector<int>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(codes_, {});
    }

  private:
    std::mutex mutex_;
    std::map<std::uintptr_t, std::vector<int>> codes_;
};

// Each new play replaces the one under way while its worker may be just ending it: every play gets
// exactly one notification, the replaced ones "superseded", and only the last play's end is reported
// as its end.
TEST(PlayRestarts, everyPlayGetsItsOwnOutcomeAndTheLastPlaysToTheEnd) {
    Engine engine{AudioBackend::make("null")};
    Notes notes(engine);
    ASSERT_TRUE(engine.sendString("open \"" + media().wav + "\" alias a").ok());
    constexpr std::uintptr_t rounds = 200;
    for (std::uintptr_t target = 1; target <= rounds; ++target)
        ASSERT_TRUE(engine.sendString("play a from 0 notify", target).ok());
    const auto started = Clock::now();
    ASSERT_TRUE(engine.sendString("play a from 0 wait notify", rounds + 1).ok());
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 1450ms) << "the wait ended before the play did";
    EXPECT_LT(took, 3000ms);
    auto got = notes.take();
    ASSERT_EQ(got.size(), rounds + 1);
    for (std::uintptr_t target = 1; target <= rounds; ++target)
        EXPECT_EQ(got[target], std::vector<int>{NotifySuperseded}) << "play " << target;
    EXPECT_EQ(got[rounds + 1], std::vector<int>{NotifySuccessful});
    EXPECT_EQ(engine.sendString("status a mode").text, "stopped");
}

// The same with a file so short that many plays end by themselves just as the next one starts.
TEST(PlayRestarts, playsEndingAsTheNextStartsAreReportedOnce) {
    testsupport::TempDir dir;
    const std::string blip = dir.file("blip.wav");
    testsupport::makeTone(blip, 0.02);
    Engine engine{AudioBackend::make("null")};
    Notes notes(engine);
    ASSERT_TRUE(engine.sendString("open \"" + blip + "\" alias a").ok());
    constexpr std::uintptr_t rounds = 200;
    for (std::uintptr_t target = 1; target <= rounds; ++target) {
        ASSERT_TRUE(engine.sendString("play a from 0 notify", target).ok());
        std::this_thread::sleep_for(std::chrono::microseconds(target % 7 * 3000));
    }
    ASSERT_TRUE(engine.sendString("play a from 0 wait notify", rounds + 1).ok());
    auto got = notes.take();
    ASSERT_EQ(got.size(), rounds + 1);
    for (std::uintptr_t target = 1; target <= rounds; ++target) {
        ASSERT_EQ(got[target].size(), 1u) << "play " << target;
        EXPECT_THAT(got[target][0], testing::AnyOf(NotifySuperseded, NotifySuccessful)) << "play " << target;
    }
    EXPECT_EQ(got[rounds + 1], std::vector<int>{NotifySuccessful});
    EXPECT_EQ(engine.sendString("status a position").text, "20");
}

// A sound server that stops answering (stopped, or suspended with its machine): status still answers
// at once, the command that waits on the server fails within its time limit, and once the server
// goes on the device plays again.
TEST(StalledServer, statusAnswersAndCommandsGiveUpUntilTheServerGoesOn) {
    audiotest::PrivateServer server;
    ASSERT_TRUE(server.up());
    audiotest::ScopedEnv env("PULSE_SERVER", server.address());
    testsupport::TempDir dir;
    const std::string song = dir.file("long.wav");
    testsupport::makeTone(song, 20);
    Engine engine{AudioBackend::make("pulse")};
    Notes notes(engine);
    ASSERT_TRUE(engine.sendString("open \"" + song + "\" alias a").ok());
    ASSERT_TRUE(engine.sendString("play a notify", 7).ok());
    const auto deadline = Clock::now() + 5s;
    while (std::stoll(engine.sendString("status a position").text) < 200 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);

    std::atomic<bool> polling{true};
    std::atomic<long long> slowest{0};
    std::thread poller([&] {
        while (polling) {
            const auto t0 = Clock::now();
            EXPECT_TRUE(engine.sendString("status a position").ok());
            EXPECT_TRUE(engine.sendString("status a mode").ok());
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
            slowest = std::max<long long>(slowest, us);
            std::this_thread::sleep_for(10ms);
        }
    });
    server.signal(SIGSTOP);
    Timed pause = runWithin(engine, "pause a", 5s);
    server.signal(SIGCONT);
    polling = false;
    poller.join();

    ASSERT_TRUE(pause.answered) << "pause hangs on a stopped server";
    EXPECT_EQ(pause.reply.code, ErrHardware);
    EXPECT_THAT(pause.reply.description, testing::HasSubstr("stopped answering"));
    EXPECT_LE(pause.took, 3500ms);
    EXPECT_LT(slowest, 50'000) << "a status query waited " << slowest << " us";
    // The play broke with the server: its notification says so.
    std::vector<int> ended;
    for (int i = 0; i < 100 && ended.empty(); ++i) {
        ended = notes.take()[7];
        if (ended.empty()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(ended, std::vector<int>{NotifyFailure});

    ASSERT_TRUE(engine.sendString("stop a").ok());
    Reply again = engine.sendString("play a from 0");
    ASSERT_TRUE(again.ok()) << again.description;
    // The 20 s tone plays on: its position passes 200 ms while it is still playing.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return std::stoll(engine.sendString("status a position").text) > 200; }, 15000));
    EXPECT_EQ(engine.sendString("status a mode").text, "playing");
}

} // namespace
