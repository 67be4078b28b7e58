// The PulseAudio backend against the private test server (scripts/services.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "mci/audio/Audio.h"
#include "tests/audio/PrivateServer.h"
#include "tests/support/TestSupport.h"

using namespace mci;
using Clock = std::chrono::steady_clock;
using audiotest::ScopedEnv;

namespace {

class Pulse : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_FAIL rather than a skip, so a run without the sound server shows up as failures
        // instead of passing with nothing tested.
        if (!testsupport::pulseAvailable())
            GTEST_FAIL()
                << "needs the private sound server: run through scripts/test.sh (PULSE_SERVER unset or "
                   "not answering)";
    }
};

} // namespace

TEST_F(Pulse, playsAndCountsWhatWasHeard) {
    auto backend = AudioBackend::make("pulse");
    std::unique_ptr<AudioSink> sink;
    Error e = backend->openSink({44100, 2, SampleFormat::S16}, sink);
    ASSERT_FALSE(e) << describe(e);
    // 44100 / 10 * 3 * 2 = 26460 samples, which is 13230 interleaved stereo frames, 0.3 s at 44100
    // Hz.
    std::vector<std::int16_t> tone(44100 / 10 * 3 * 2); // 0.3 s
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(8000 * std::sin(double(i / 2) * 0.06));
    auto start = Clock::now();
    // write counts in frames, not samples, so it is given and must return tone.size() / 2 = 13230.
    ASSERT_EQ(sink->write(tone.data(), long(tone.size() / 2)), long(tone.size() / 2));
    ASSERT_TRUE(sink->drain()) << sink->lastError();
    // drain waited for the sound to be played: it cannot return until at least 0.2 s of the 0.3 s
    // after the write began.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.2);
    EXPECT_EQ(sink->playedFrames(), std::int64_t(tone.size() / 2));
    sink->flush();
    // flush sets the played count back to zero, so the next check counts only what follows it.
    EXPECT_EQ(sink->playedFrames(), 0);
    // 4410 frames, 0.1 s, counted from zero after the flush.
    ASSERT_EQ(sink->write(tone.data(), 4410), 4410);
    ASSERT_TRUE(sink->drain());
    EXPECT_EQ(sink->playedFrames(), 4410);
}

TEST_F(Pulse, interruptEndsAWriteIntoAPausedStream) {
    auto backend = AudioBackend::make("pulse");
    std::unique_ptr<AudioSink> sink;
    ASSERT_FALSE(backend->openSink({48000, 1, SampleFormat::F32}, sink));
    std::vector<float> silence(48000);
    // Paused before the write, so once the server's buffer is full the one-second write cannot
    // finish by itself.
    sink->setPaused(true);
    auto writer = std::async(std::launch::async, [&] { return sink->write(silence.data(), 48000); });
    // After 200 ms the write must still be blocked.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // interrupt is called from this thread while the write blocks on another.
    sink->interrupt();
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // The interrupted write returns fewer frames than were asked for.
    EXPECT_LT(writer.get(), 48000);
}

TEST_F(Pulse, sourceDeliversFrames) {
    auto backend = AudioBackend::make("pulse");
    std::unique_ptr<AudioSource> source;
    Error e = backend->openSource({44100, 2, SampleFormat::S16}, source);
    ASSERT_FALSE(e) << describe(e);
    std::vector<std::int16_t> buf(4410 * 2);
    // read returns 4410 frames, 0.1 s of stereo at 44100 Hz.
    EXPECT_EQ(source->read(buf.data(), 4410), 4410);
}

TEST(PulseMissing, openFailsFastWithAClearError) {
    testsupport::TempDir dir;
    // The socket path lies in an empty temporary folder, so no server can answer there.
    ScopedEnv env("PULSE_SERVER", "unix:" + dir.file("no-such-socket"));
    auto backend = AudioBackend::make("pulse");
    auto start = Clock::now();
    std::unique_ptr<AudioSink> sink;
    std::unique_ptr<AudioSource> source;
    Error out = backend->openSink({}, sink);
    Error in = backend->openSource({}, source);
    // Both failed opens together must take under 8 s.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 8.0);
    EXPECT_EQ(out.code, ErrWaveOutputsUnsuitable);
    EXPECT_EQ(in.code, ErrWaveInputsUnsuitable);
    // The error detail names the socket that could not be reached.
    EXPECT_NE(out.detail.find("no-such-socket"), std::string::npos) << out.detail;
    EXPECT_FALSE(sink);
}

TEST(PulseGone, writeFailsWithAReasonWhenTheServerDies) {
    // A server of this test's own, so killing it touches no other test.
    audiotest::PrivateServer server;
    ASSERT_TRUE(server.up()) << "pulseaudio did not start";
    ScopedEnv env("PULSE_SERVER", server.address());
    auto backend = AudioBackend::make("pulse");
    std::unique_ptr<AudioSink> sink;
    std::unique_ptr<AudioSource> source;
    ASSERT_FALSE(backend->openSink({8000, 1, SampleFormat::S16}, sink));
    ASSERT_FALSE(backend->openSource({8000, 1, SampleFormat::S16}, source));
    std::vector<std::int16_t> silence(8000 * 10);
    auto writer = std::async(std::launch::async, [&] { return sink->write(silence.data(), 8000 * 10); });
    auto reader = std::async(std::launch::async, [&] { return source->read(silence.data(), 8000 * 10); });
    // 300 ms for both calls to be under way on a live stream before the server goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.kill();
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Both calls end with -1 once the server is gone, and each side keeps a reason in lastError.
    EXPECT_EQ(writer.get(), -1);
    EXPECT_EQ(reader.get(), -1);
    EXPECT_FALSE(sink->lastError().empty());
    EXPECT_FALSE(source->lastError().empty());
    EXPECT_FALSE(sink->drain());
}
