// The dat device: raw DAT audio and any file FFmpeg recognises, checked sample by sample through
// the file backend (which writes exactly what would be heard).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mci/drivers/Drivers.h"
#include "tests/support/TestSupport.h"
#include "tests/video/VideoTestSupport.h"

using namespace mci;
using namespace videotest;
using testsupport::TempDir;

namespace {

// Decoded audio as interleaved floats; frames() divides the sample count by the channel count and
// gives 0 for an empty Sound rather than dividing by zero.
struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    long frames() const { return channels ? long(samples.size()) / channels : 0; }
};

// Reads every frame through libsndfile as floats. A failed open records a test failure and returns
// an empty Sound with rate and channels 0, so a later expectSameFrames stops on its first
// ASSERT_EQ instead of touching missing samples.
Sound readSound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_TRUE(f) << path << ": " << sf_strerror(nullptr);
    Sound s;
    if (!f) return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.samples.resize(std::size_t(info.frames) * info.channels);
    sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

// Decodes the file as little-endian signed 16-bit stereo at 48000 Hz, the layout rawDat asks sox
// for. Each sample is scaled by 1/32768, which puts it on the same float scale as readSound. A
// trailing odd byte is dropped by the i + 1 < size test.
Sound readRawDat(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Sound s{48000, 2, {}};
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Low byte first: the bytes 0x01, 0x02 give 0x0201, which is 513, read as 513 / 32768.
        const std::int16_t v = std::int16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
        s.samples.push_back(v / 32768.0f);
    }
    return s;
}

// Frames of `heard` equal frames [from, from + heard) of `source`.
void expectSameFrames(const Sound& heard, const Sound& source, long from) {
    ASSERT_EQ(heard.channels, source.channels);
    ASSERT_EQ(heard.rate, source.rate);
    // The heard file must hold exactly the frames from `from` to the end of the source. For
    // example, a 0.5 s source of 24000 frames played from frame 12000 must give 12000 frames.
    ASSERT_EQ(heard.frames(), source.frames() - from);
    long mismatches = 0;
    // Samples are interleaved, so the source offset is the frame times the channel count.
    // Mismatches are counted rather than asserted one by one, so a wrong play gives one message
    // and not thousands.
    for (std::size_t i = 0; i < heard.samples.size(); ++i)
        if (std::fabs(heard.samples[i] - source.samples[std::size_t(from) * source.channels + i]) > 1e-6f)
            ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

// Members are initialised in declaration order. dir must exist before heard names a file in it,
// and backend must exist before device is made with backend.get().
class Dat : public ::testing::Test {
  protected:
    TempDir dir;
    std::string heard = dir.file("heard.wav");
    std::unique_ptr<AudioBackend> backend = AudioBackend::make("file:" + heard);
    std::unique_ptr<Device> device = makeDatDevice(DeviceContext{backend.get()});
    Finishes finishes;

    // The finish catcher is attached before the open, so no notification can come before it is
    // listening. A failing ASSERT returns only from this helper, and the calling test goes on.
    void open(const std::string& path) {
        ASSERT_TRUE(device);
        finishes.attach(*device);
        const Error e = device->open({path});
        ASSERT_FALSE(e) << describe(e);
    }
    std::int64_t position() { return statusValue(*device, StatusItem::Position); }
    // Plays and waits for the end; then the heard file is complete.
    void playToEnd(PlayParams params) {
        ASSERT_FALSE(device->play(params));
        EXPECT_EQ(finishes.wait(10), NotifySuccessful);
        // The device is closed after the wait even when no finish code came in 10 s, so readSound
        // then sees whatever was written.
        device->close();
    }
    std::string rawDat(const std::string& name, double seconds, const std::string& synth) {
        const std::string path = dir.file(name);
        testsupport::runOk({"sox", "-n", "-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "2",
                            path, "synth", std::to_string(seconds), synth, "sine", "660"});
        return path;
    }
};

// This test checks that raw, headerless data plays as DAT audio sample by sample.
TEST_F(Dat, headerlessDataPlaysAsRawDatAudioSampleExact) {
    struct Case {
        std::string synth;
        std::optional<std::int64_t> from;
    };
    // There are two cases: a sine played from the start, and white noise played from 250 ms. At
    // 48000 Hz, 250 ms is 12000 frames, the `from` given to expectSameFrames. With noise, any
    // shifted or repeated frame shows up as a mismatch.
    for (const Case& c : std::vector<Case>{{"sine", std::nullopt}, {"whitenoise", 250}}) {
        SCOPED_TRACE(c.synth);
        const std::string path = rawDat(c.synth + ".dat", 0.5, c.synth);
        // Each case gets a new backend and device, so each play writes heard.wav afresh and
        // nothing carries over from the case before.
        backend = AudioBackend::make("file:" + heard);
        device = makeDatDevice(DeviceContext{backend.get()});
        open(path);
        // Length is in the default millisecond format: 0.5 s gives 500.
        EXPECT_EQ(statusValue(*device, StatusItem::Length), 500);
        EXPECT_EQ(statusValue(*device, StatusItem::SamplesPerSec), 48000);
        EXPECT_EQ(statusValue(*device, StatusItem::Channels), 2);
        playToEnd({c.from, std::nullopt});
        expectSameFrames(readSound(heard), readRawDat(path), c.from ? 12000 : 0);
    }
}

// sox writes WAV, FLAC and AU files that are all named .dat. The device must open them by their
// content and report their own rate, and each must play exactly as libsndfile decodes it.
TEST_F(Dat, recognisedFilesPlayTheirOwnAudio) {
    struct Case {
        std::string type;
        int rate;
        int channels;
    };
    for (const Case& c : std::vector<Case>{{"wav", 44100, 1}, {"flac", 22050, 2}, {"au", 8000, 1}}) {
        SCOPED_TRACE(c.type);
        const std::string path = dir.file(c.type + "-renamed.dat");
        testsupport::runOk({"sox", "-n", "-t", c.type, "-r", std::to_string(c.rate), "-c",
                            std::to_string(c.channels), "-b", "16", path, "synth", "0.4", "sine", "523"});
        backend = AudioBackend::make("file:" + heard);
        device = makeDatDevice(DeviceContext{backend.get()});
        open(path);
        // 0.4 s gives 400 ms, whatever the sample rate.
        EXPECT_EQ(statusValue(*device, StatusItem::Length), 400);
        EXPECT_EQ(statusValue(*device, StatusItem::SamplesPerSec), c.rate);
        playToEnd({});
        expectSameFrames(readSound(heard), readSound(path), 0);
    }
}

TEST_F(Dat, pauseAndResumeLoseAndRepeatNothing) {
    const std::string path = rawDat("pause.dat", 0.8, "sine");
    open(path);
    ASSERT_FALSE(device->play({}));
    // Waiting until more than 50 ms have played makes sure the pause falls in the middle of the
    // play and not before it.
    ASSERT_TRUE(testsupport::waitFor([&] { return position() > 50; }, 10000));
    ASSERT_FALSE(device->pause());
    EXPECT_EQ(statusText(*device, StatusItem::Mode), "paused");
    const std::int64_t at = position();
    EXPECT_GT(at, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Through 200 ms of pause the position must not move.
    EXPECT_EQ(position(), at);
    ASSERT_FALSE(device->resume());
    EXPECT_EQ(finishes.wait(10), NotifySuccessful);
    // After the resume the play must reach the full 800 ms. The heard file must equal the whole
    // source, with no gap or repeated frame at the pause.
    EXPECT_EQ(position(), 800);
    device->close();
    expectSameFrames(readSound(heard), readRawDat(path), 0);
}

TEST_F(Dat, seekPrevNextAndStatus) {
    open(rawDat("seek.dat", 1.0, "sine"));
    EXPECT_EQ(statusText(*device, StatusItem::TimeFormat), "milliseconds");
    EXPECT_EQ(statusText(*device, StatusItem::Mode), "stopped");
    ASSERT_FALSE(device->seek({SeekTo::End, 0}));
    EXPECT_EQ(position(), 1000);
    ASSERT_FALSE(device->seek({SeekTo::Position, 420}));
    EXPECT_EQ(position(), 420);
    ASSERT_FALSE(device->seek({SeekTo::Start, 0}));
    EXPECT_EQ(position(), 0);
    // 1001 is one past the 1000 ms length. A play from 2000 is likewise out of range, and the
    // device accepts no frames time format.
    EXPECT_EQ(device->seek({SeekTo::Position, 1001}).code, ErrOutOfRange);
    EXPECT_EQ(device->play({2000, std::nullopt}).code, ErrOutOfRange);
    EXPECT_EQ(device->setTimeFormat(TimeFormat::Frames).code, ErrBadTimeFormat);

    // A seek while playing stops the play without a notification; playing at the end ends at once.
    ASSERT_FALSE(device->play({}));
    // 150 ms lets the play get under way before the seek stops it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_FALSE(device->seek({SeekTo::End, 0}));
    EXPECT_EQ(statusText(*device, StatusItem::Mode), "stopped");
    EXPECT_EQ(position(), 1000);
    // A count of 0 shows that the interrupted play sent no notification. The next play starts at
    // the end, so it must finish successfully within 5 s.
    EXPECT_EQ(finishes.count(), 0);
    ASSERT_FALSE(device->play({}));
    EXPECT_EQ(finishes.wait(5), NotifySuccessful);
}

// The file is shrunk to zero bytes 300 ms into a 3 s play, so the reads still ahead fail. The play
// must end with a failure notification and leave the device stopped.
TEST_F(Dat, aFileThatVanishesDuringPlayEndsInFailure) {
    const std::string path = rawDat("vanish.dat", 3.0, "sine");
    open(path);
    ASSERT_FALSE(device->play({}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::resize_file(path, 0);
    EXPECT_EQ(finishes.wait(5), NotifyFailure);
    EXPECT_EQ(statusText(*device, StatusItem::Mode), "stopped");
}

// There are four cases: a missing file, a directory, a one-frame PNG image made by ffmpeg with no
// audio stream, and an empty name. Each needs its own error code.
TEST_F(Dat, badFilesGiveAClearError) {
    const std::string image = dir.file("picture.dat");
    testsupport::runOk({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=s=32x32", "-frames:v", "1", "-f",
                        "image2", "-c:v", "png", image});
    struct Case {
        std::string path;
        int code;
    };
    for (const Case& c : std::vector<Case>{{dir.file("missing.dat"), ErrFileNotFound},
                                           {dir.path().string(), ErrInvalidFile},
                                           {image, ErrInvalidFile},
                                           {"", ErrFilenameRequired}}) {
        SCOPED_TRACE(c.path);
        // Each case uses a new device, and close is called even after a failed open.
        auto dev = makeDatDevice(DeviceContext{backend.get()});
        EXPECT_EQ(dev->open({c.path}).code, c.code);
        dev->close();
    }
}

} // namespace
