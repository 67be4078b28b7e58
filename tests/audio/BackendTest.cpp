// The null and file backends: pacing, played counts, pause, interrupt, and the file's exact content.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "mci/audio/Audio.h"
#include "tests/support/TestSupport.h"

using namespace mci;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Samples step by 7 and wrap through the whole 16-bit range: index 0 gives -32768, index 1 gives
// -32761.
std::vector<std::int16_t> ramp(long frames, int channels) {
    std::vector<std::int16_t> v(std::size_t(frames * channels));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::int16_t(i * 7 % 65536 - 32768);
    return v;
}

std::unique_ptr<AudioSink> openSink(AudioBackend& backend, AudioFormat format) {
    std::unique_ptr<AudioSink> sink;
    Error e = backend.openSink(format, sink);
    // EXPECT rather than ASSERT records the failure and still returns, with whatever the backend
    // left in the pointer.
    EXPECT_FALSE(e) << describe(e);
    return sink;
}

} // namespace

TEST(AudioBackends, chosenByNameAndAnUnknownNameListsTheChoices) {
    struct Row {
        const char* choice;
        const char* name; // null: no such backend
    } rows[] = {{"null", "null"},   {"null:fast,ramp", "null"}, {"file:/tmp/x.wav", "file"},
                {"pulse", "pulse"}, {"nonsense", nullptr},      {"file:", nullptr}, {"Pulse", nullptr}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.choice);
        std::unique_ptr<AudioBackend> backend;
        const Error e = AudioBackend::choose(r.choice, backend);
        if (r.name) {
            EXPECT_FALSE(e);
            ASSERT_TRUE(backend);
            EXPECT_STREQ(backend->name(), r.name);
        } else {
            EXPECT_EQ(e.code, ErrDeviceNotInstalled);
            EXPECT_FALSE(backend);
            // The error names the rejected choice and lists every valid form.
            EXPECT_THAT(describe(e), testing::AllOf(testing::HasSubstr(r.choice), testing::HasSubstr("pulse"),
                                                    testing::HasSubstr("null"), testing::HasSubstr("file:PATH")));
        }
    }
}

TEST(AudioBackends, nullSinkKeepsRealTimeAndCountsWhatWasHeard) {
    auto backend = AudioBackend::make("null");
    auto sink = openSink(*backend, {8000, 1, SampleFormat::S16});
    auto data = ramp(2400, 1); // 0.3 s
    auto start = Clock::now();
    // 2400 frames at 8000 Hz are 0.3 s, so write returns after about 0.25 s; the 0.2 s bound
    // leaves a margin.
    EXPECT_EQ(sink->write(data.data(), 2400), 2400);
    // Only the 50 ms buffer may be ahead of the clock.
    EXPECT_GE(secondsSince(start), 0.2);
    EXPECT_LT(sink->playedFrames(), 2400);
    EXPECT_TRUE(sink->drain());
    // Draining waits out the buffered 50 ms, which brings the total to at least 0.3 s; 0.29 allows
    // for timer rounding.
    EXPECT_GE(secondsSince(start), 0.29);
    EXPECT_EQ(sink->playedFrames(), 2400);
    sink->flush();
    // Flushing drops queued audio and restarts the played count at zero.
    EXPECT_EQ(sink->playedFrames(), 0);
}

TEST(AudioBackends, pauseStopsTheClockAndInterruptEndsABlockedWrite) {
    auto backend = AudioBackend::make("null");
    auto sink = openSink(*backend, {8000, 2, SampleFormat::S16});
    auto data = ramp(8000, 2);
    // 800 stereo frames, 0.1 s, are queued before pausing, so the count is held at a value that is
    // not zero.
    sink->write(data.data(), 800);
    sink->setPaused(true);
    auto held = sink->playedFrames();
    // 8000 frames take a whole second of unpaused clock, so while paused this write must block.
    auto writer = std::async(std::launch::async, [&] { return sink->write(data.data(), 8000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(sink->playedFrames(), held);
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    sink->interrupt();
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // An interrupted write returns early with the frames it had queued.
    EXPECT_LT(writer.get(), 8000);
    // An interrupted sink plays on normally.
    sink->setPaused(false);
    EXPECT_EQ(sink->write(data.data(), 400), 400);
    EXPECT_TRUE(sink->drain());
}

TEST(AudioBackends, failSwitchMakesEveryOpenFail) {
    auto backend = AudioBackend::make("null:fail");
    std::unique_ptr<AudioSink> sink;
    std::unique_ptr<AudioSource> source;
    // Empty formats are enough, because with this switch each open fails whatever it is asked.
    EXPECT_EQ(backend->openSink({}, sink).code, ErrWaveOutputsUnsuitable);
    EXPECT_EQ(backend->openSource({}, source).code, ErrWaveInputsUnsuitable);
    EXPECT_FALSE(sink);
    EXPECT_FALSE(source);
}

TEST(AudioBackends, nullSourceCapturesInRealTimeAndStopsOnInterrupt) {
    auto backend = AudioBackend::make("null:ramp");
    std::unique_ptr<AudioSource> source;
    ASSERT_FALSE(backend->openSource({8000, 2, SampleFormat::S16}, source));
    std::vector<std::int16_t> buf(8000 * 2);
    auto start = Clock::now();
    EXPECT_EQ(source->read(buf.data(), 1600), 1600);
    // 1600 frames at 8000 Hz take 0.2 s; 0.19 allows for timer rounding.
    EXPECT_GE(secondsSince(start), 0.19);
    EXPECT_EQ(buf[0], 0);
    // Index 2 * 1599 + 1 is the second channel of frame 1599.
    EXPECT_EQ(buf[2 * 1599 + 1], 1599); // frame n holds n in every channel
    auto reader = std::async(std::launch::async, [&] { return source->read(buf.data(), 8000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source->interrupt();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    long got = reader.get();
    EXPECT_GE(got, 0);
    EXPECT_LT(got, 8000);
    if (got > 0) {
        // The second read begins at frame 1600, so its first sample holds 1600 if any frame
        // arrived.
        EXPECT_EQ(buf[0], 1600); // the ramp goes on where it was
    }
}

TEST(AudioBackends, fastSwitchDoesNotWait) {
    auto backend = AudioBackend::make("null:fast");
    auto sink = openSink(*backend, {48000, 2, SampleFormat::F32});
    std::vector<float> data(48000 * 2 * 10);
    auto start = Clock::now();
    // 480000 frames at 48000 Hz are 10 s of audio; the 5 s bound shows that no pacing took place.
    EXPECT_EQ(sink->write(data.data(), 480000), 480000);
    EXPECT_EQ(sink->playedFrames(), 480000);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(AudioBackends, fileSinkWritesExactlyWhatIsHeard) {
    testsupport::TempDir dir;
    const std::string out = dir.file("heard.wav");
    auto backend = AudioBackend::make("file:" + out);
    struct Row {
        SampleFormat sample;
        int channels;
    } rows[] = {{SampleFormat::S16, 2}, {SampleFormat::F32, 3}};
    for (auto& r : rows) {
        const long frames = 2000;
        std::vector<float> floats(std::size_t(frames * r.channels));
        for (std::size_t i = 0; i < floats.size(); ++i)
            floats[i] = float(int(i % 200) - 100) / 128.0f;
        auto shorts = ramp(frames, r.channels);
        {
            auto sink = openSink(*backend, {8000, r.channels, r.sample});
            const void* data =
                r.sample == SampleFormat::S16 ? static_cast<const void*>(shorts.data()) : floats.data();
            ASSERT_EQ(sink->write(data, frames), frames);
            // The sink's scope ends before the file is read, so the file is closed and complete.
            ASSERT_TRUE(sink->drain());
        }
        SF_INFO info{};
        SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_TRUE(f);
        EXPECT_EQ(info.frames, frames);
        EXPECT_EQ(info.channels, r.channels);
        if (r.sample == SampleFormat::S16) {
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
            std::vector<std::int16_t> back(shorts.size());
            sf_readf_short(f, back.data(), frames);
            EXPECT_EQ(back, shorts);
        } else {
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
            std::vector<float> back(floats.size());
            sf_readf_float(f, back.data(), frames);
            EXPECT_EQ(back, floats);
        }
        sf_close(f);
    }
}

TEST(AudioBackends, fileSinkDropsWhatWasFlushedBeforeItWasHeard) {
    testsupport::TempDir dir;
    const std::string out = dir.file("heard.wav");
    auto backend = AudioBackend::make("file:" + out);
    auto data = ramp(8000, 1);
    {
        auto sink = openSink(*backend, {8000, 1, SampleFormat::S16});
        // 2000 frames are 250 ms; write returns while about 400 frames (50 ms) are still queued.
        sink->write(data.data(), 2000); // the last 50 ms are still queued when it returns
        std::int64_t heard = sink->playedFrames();
        sink->flush();
        EXPECT_EQ(sink->playedFrames(), 0);
        SF_INFO info{};
        // Closing the sink finishes the file before it is read.
        sink.reset();
        SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_TRUE(f);
        EXPECT_GE(info.frames, heard);
        // The flushed frames that were never heard must be missing from the file.
        EXPECT_LT(info.frames, 2000);
        sf_close(f);
    }
}
