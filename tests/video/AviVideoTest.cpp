// The avivideo device against real videos made by ffmpeg: exact frame counts, exact frames after
// seek, step and back, play by the audio or the wall clock, and damaged files.
#include <gtest/gtest.h>

#include <chrono>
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

// Test videos built by makeNumberedVideo with the options shown; the comments beside the fields
// give each one's length, keyframes and audio.
struct Fixtures {
    TempDir dir;
    std::string mjpeg = dir.file("mjpeg.avi");              // 4 s, PCM audio
    std::string mpeg4 = dir.file("mpeg4.avi");              // 4 s, keyframe every 25, no audio
    std::string bframes = dir.file("bframes.avi");          // 4 s, mpeg4 with B-frames, PCM audio
    std::string matroska = dir.file("video.mkv");           // no frame count in the container
    std::string shortClip = dir.file("short.avi");          // 1.2 s, for real-time plays
    std::string shortSilent = dir.file("short-silent.avi"); // 1.2 s, no audio
    Fixtures() {
        makeNumberedVideo(mjpeg, {});
        makeNumberedVideo(mpeg4, {.codec = "mpeg4", .gop = 25, .audio = false});
        makeNumberedVideo(bframes, {.codec = "mpeg4", .gop = 30, .bframes = 2});
        makeNumberedVideo(matroska, {.codec = "mpeg4", .gop = 20, .container = "mkv"});
        makeNumberedVideo(shortClip, {.seconds = 1.2});
        makeNumberedVideo(shortSilent, {.seconds = 1.2, .audio = false});
    }
};

// A function-local static: the videos are made on first use and shared by every test in the
// process, so their folder lives until exit.
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// Each test starts with a device on the null audio backend; backend is declared first, so it
// outlives device when the fixture is destroyed.
class AviVideo : public ::testing::Test {
  protected:
    std::unique_ptr<AudioBackend> backend = AudioBackend::make("null");
    std::unique_ptr<Device> device = makeAviVideoDevice(DeviceContext{backend.get()});
    CaptureOutput output;
    Finishes finishes;

    // Attaches the finish counter before open and the capture window after it; each step must
    // succeed for the test to go on.
    void open(const std::string& path) {
        ASSERT_TRUE(device);
        finishes.attach(*device);
        const Error e = device->open({path});
        ASSERT_FALSE(e) << describe(e);
        ASSERT_FALSE(device->setVideoOutput(&output));
    }
    std::int64_t position() { return statusValue(*device, StatusItem::Position); }
    void TearDown() override {
        if (device) device->close();
    }
};

// The four files differ in codec, keyframe spacing, B-frames and container; the matroska one
// carries no frame count, yet its length must still match probeFrameCount's count. Each open
// starts in frames, at position 0, at 25 frames a second.
TEST_F(AviVideo, lengthInFramesEqualsTheDecodedFrameCount) {
    for (const std::string& path :
         {fixtures().mjpeg, fixtures().mpeg4, fixtures().bframes, fixtures().matroska}) {
        SCOPED_TRACE(path);
        auto dev = makeAviVideoDevice(DeviceContext{backend.get()});
        ASSERT_FALSE(dev->open({path}));
        EXPECT_EQ(statusValue(*dev, StatusItem::Length), probeFrameCount(path));
        EXPECT_EQ(statusText(*dev, StatusItem::TimeFormat), "frames");
        EXPECT_EQ(statusValue(*dev, StatusItem::Position), 0);
        EXPECT_EQ(statusValue(*dev, StatusItem::FrameRate), 25);
        dev->close();
    }
}

TEST_F(AviVideo, openShowsTheFirstFrameScaledWithItsAspectKept) {
    // A 100 by 100 window: the picture is scaled to the full width and 75 high rather than
    // stretched to the square, starting on frame 0, and the pixel's top byte must be fully set.
    CaptureOutput small(100, 100);
    ASSERT_FALSE(device->open({fixtures().mjpeg}));
    ASSERT_FALSE(device->setVideoOutput(&small));
    EXPECT_EQ(small.shownNumber(), 0);
    int w = 0, h = 0;
    small.lastSize(w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 75);
    EXPECT_EQ(small.pixel(10, 10) >> 24, 0xffu) << "opaque pixels";
}

// Each row: the operations in order and the frame expected on screen after each.
struct Move {
    // Start and End ignore arg; expect is the frame wanted both on screen and as the position.
    enum { Seek, Step, Start, End } kind;
    std::int64_t arg;
    std::int64_t expect;
};

TEST_F(AviVideo, seekStepAndBackShowExactlyTheFrameReached) {
    // The rows cross a keyframe (24 to 25, the mpeg4 file's spacing of 25), step back over several
    // frames, and test the ends: a step past 99, the last of 100 frames, stays at 99, a step back
    // from 0 stays at 0, and a step of 60 from 5 lands on 65.
    const std::vector<Move> moves = {
        {Move::Seek, 37, 37}, {Move::Step, 1, 38},  {Move::Step, -1, 37}, {Move::Step, -1, 36},
        {Move::Step, -5, 31}, {Move::Step, 3, 34},  {Move::Seek, 24, 24}, {Move::Step, 1, 25},
        {Move::Step, -1, 24}, {Move::Seek, 99, 99}, {Move::Step, 1, 99},  {Move::Step, -30, 69},
        {Move::Start, 0, 0},  {Move::Step, -1, 0},  {Move::End, 0, 99},   {Move::Seek, 5, 5},
        {Move::Step, 60, 65}, {Move::Seek, 90, 90}, {Move::Seek, 12, 12},
    };
    for (const std::string& path :
         {fixtures().mjpeg, fixtures().mpeg4, fixtures().bframes, fixtures().matroska}) {
        SCOPED_TRACE(path);
        auto dev = makeAviVideoDevice(DeviceContext{backend.get()});
        CaptureOutput out;
        ASSERT_FALSE(dev->open({path}));
        ASSERT_FALSE(dev->setVideoOutput(&out));
        // Targets and expectations are capped at the last frame, so the same table holds for a
        // file with fewer than 100 frames.
        const std::int64_t last = statusValue(*dev, StatusItem::Length) - 1;
        for (const Move& m : moves) {
            const std::int64_t expect = std::min(m.expect, last);
            Error e;
            switch (m.kind) {
            case Move::Seek:
                e = dev->seek({SeekTo::Position, std::min(m.arg, last)});
                break;
            case Move::Step:
                e = dev->step(m.arg);
                break;
            case Move::Start:
                e = dev->seek({SeekTo::Start, 0});
                break;
            case Move::End:
                e = dev->seek({SeekTo::End, 0});
                break;
            }
            // Every move must succeed, even one past an end, where the device stays at the edge
            // rather than returning an error.
            ASSERT_FALSE(e) << describe(e);
            EXPECT_EQ(statusValue(*dev, StatusItem::Position), expect);
            // Position and both of the capture window's readings of the frame must agree.
            EXPECT_EQ(out.shownNumber(), expect);
            EXPECT_EQ(out.taggedNumber(), expect);
        }
        dev->close();
    }
}

TEST_F(AviVideo, millisecondsTimeFormat) {
    // 4 s at 25 frames a second: each frame spans 40 ms, so 1000 ms is frame 25 and 1039 ms still
    // frame 25, since frame 26 starts at 1040. Tmsf is refused for this device, and 4100 lies past
    // the 4000 ms length.
    open(fixtures().mjpeg);
    ASSERT_FALSE(device->setTimeFormat(TimeFormat::Milliseconds));
    EXPECT_EQ(statusValue(*device, StatusItem::Length), 4000);
    ASSERT_FALSE(device->seek({SeekTo::Position, 1000}));
    EXPECT_EQ(output.shownNumber(), 25);
    EXPECT_EQ(position(), 1000);
    ASSERT_FALSE(device->seek({SeekTo::Position, 1039}));
    EXPECT_EQ(output.shownNumber(), 25);
    EXPECT_EQ(device->setTimeFormat(TimeFormat::Tmsf).code, ErrBadTimeFormat);
    EXPECT_EQ(device->seek({SeekTo::Position, 4100}).code, ErrOutOfRange);
}

TEST_F(AviVideo, playsInRealTimeToTheEndByTheAudioOrTheWallClock) {
    // One clip is timed by its audio, the silent one by the wall clock; both have 30 frames, 0 to
    // 29.
    for (const std::string& path : {fixtures().shortClip, fixtures().shortSilent}) {
        SCOPED_TRACE(path);
        auto dev = makeAviVideoDevice(DeviceContext{backend.get()});
        CaptureOutput out;
        Finishes done;
        done.attach(*dev);
        ASSERT_FALSE(dev->open({path}));
        ASSERT_FALSE(dev->setVideoOutput(&out));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_FALSE(dev->play({}));
        EXPECT_EQ(statusText(*dev, StatusItem::Mode), "playing");
        std::int64_t mid = 0;
        // A position above 3 but below 29 shows a play in progress, not a jump to the end; over
        // 1.1 s in all shows it does not run faster than the 1.2 s of video.
        EXPECT_TRUE(testsupport::waitFor([&] { return (mid = statusValue(*dev, StatusItem::Position)) > 3; }, 10000));
        EXPECT_LT(mid, 29);
        EXPECT_EQ(done.wait(10), NotifySuccessful);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GT(took, 1.1) << "plays in real time, not faster";
        EXPECT_EQ(statusValue(*dev, StatusItem::Position), 29);
        EXPECT_EQ(out.shownNumber(), 29);
        EXPECT_EQ(statusText(*dev, StatusItem::Mode), "stopped");
        dev->close();
    }
}

TEST_F(AviVideo, playFromToStopsOnTheLastFrameAsked) {
    // Replaces both members, so this test's device uses the null:fast backend.
    backend = AudioBackend::make("null:fast");
    device = makeAviVideoDevice(DeviceContext{backend.get()});
    open(fixtures().bframes);
    // Plays frames 10 to 20; stepping after the end shows 21, and two back shows 19. A from past
    // its to, and a to past the last frame, are both out of range.
    ASSERT_FALSE(device->play({10, 20}));
    EXPECT_EQ(finishes.wait(10), NotifySuccessful);
    EXPECT_EQ(position(), 20);
    EXPECT_EQ(output.shownNumber(), 20);
    // The frame after the play's end comes next on a step, and back returns.
    ASSERT_FALSE(device->step(1));
    EXPECT_EQ(output.shownNumber(), 21);
    ASSERT_FALSE(device->step(-2));
    EXPECT_EQ(output.shownNumber(), 19);
    EXPECT_EQ(device->play({30, 20}).code, ErrOutOfRange);
    EXPECT_EQ(device->play({std::nullopt, 500}).code, ErrOutOfRange);
}

TEST_F(AviVideo, pauseHoldsTheFrameAndResumeCarriesOn) {
    open(fixtures().shortClip);
    ASSERT_FALSE(device->play({}));
    // After 400 ms of play, pause must freeze both position and picture for the next 300 ms and
    // give no finish notification.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_FALSE(device->pause());
    EXPECT_EQ(statusText(*device, StatusItem::Mode), "paused");
    const std::int64_t at = position();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(position(), at);
    EXPECT_EQ(output.shownNumber(), at);
    EXPECT_EQ(finishes.count(), 0);
    // A step while paused shows the next frame; play continues from there.
    ASSERT_FALSE(device->step(1));
    EXPECT_EQ(output.shownNumber(), at + 1);
    ASSERT_FALSE(device->play({}));
    EXPECT_EQ(finishes.wait(10), NotifySuccessful);
    EXPECT_EQ(output.shownNumber(), 29);
}

TEST_F(AviVideo, stopKeepsTheFrameAndPlayStartsFromIt) {
    // Stop keeps the frame reached and play restarts from it; only the play that ran to the end
    // notifies, so one finish is counted.
    open(fixtures().shortClip);
    ASSERT_FALSE(device->play({}));
    ASSERT_TRUE(testsupport::waitFor([&] { return position() > 0; }, 10000));
    ASSERT_FALSE(device->stop());
    EXPECT_EQ(statusText(*device, StatusItem::Mode), "stopped");
    const std::int64_t at = position();
    EXPECT_GT(at, 0);
    EXPECT_EQ(output.shownNumber(), at);
    ASSERT_FALSE(device->play({}));
    EXPECT_EQ(finishes.wait(10), NotifySuccessful);
    EXPECT_EQ(finishes.count(), 1) << "stop gives no notification";
}

TEST_F(AviVideo, playsWithoutAWindowOrAudio) {
    // Opened with no window and with audio turned off, the play must still run to frame 29 and
    // notify.
    ASSERT_FALSE(device->open({fixtures().shortClip}));
    finishes.attach(*device);
    ASSERT_FALSE(device->setAudio(false));
    ASSERT_FALSE(device->play({}));
    EXPECT_EQ(finishes.wait(10), NotifySuccessful);
    EXPECT_EQ(position(), 29);
    // A window given afterwards gets the frame on screen at once.
    ASSERT_FALSE(device->setVideoOutput(&output));
    EXPECT_EQ(output.shownNumber(), 29);
    ASSERT_FALSE(device->setVideoOutput(nullptr));
    // After the window is removed, a seek to the start must leave its last picture, frame 29,
    // untouched.
    ASSERT_FALSE(device->seek({SeekTo::Start, 0}));
    EXPECT_EQ(output.shownNumber(), 29) << "a removed window is not drawn into";
}

TEST_F(AviVideo, anAudioOutputThatCannotOpenFailsPlayClearly) {
    // An audio backend that refuses to open: play fails with ErrWaveOutputsUnsuitable and leaves
    // the device stopped, while steps still work and a silent play from frame 20 reaches 29.
    backend = AudioBackend::make("null:fail");
    device = makeAviVideoDevice(DeviceContext{backend.get()});
    open(fixtures().shortClip);
    const Error e = device->play({});
    EXPECT_EQ(e.code, ErrWaveOutputsUnsuitable) << describe(e);
    EXPECT_EQ(statusText(*device, StatusItem::Mode), "stopped");
    // The video itself still works, and plays silent once its audio is off.
    ASSERT_FALSE(device->step(2));
    EXPECT_EQ(output.shownNumber(), 2);
    ASSERT_FALSE(device->setAudio(false));
    ASSERT_FALSE(device->play({20, std::nullopt}));
    EXPECT_EQ(finishes.wait(10), NotifySuccessful);
    EXPECT_EQ(output.shownNumber(), 29);
}

TEST_F(AviVideo, theAudioIsHeardInFull) {
    TempDir dir;
    const std::string heard = dir.file("heard.wav");
    // The file backend writes what it plays to heard.wav; the whole 1.2 s must be there, within 2
    // ms.
    backend = AudioBackend::make("file:" + heard);
    device = makeAviVideoDevice(DeviceContext{backend.get()});
    open(fixtures().shortClip);
    ASSERT_FALSE(device->play({}));
    EXPECT_EQ(finishes.wait(10), NotifySuccessful);
    device->close();
    EXPECT_NEAR(testsupport::soundSeconds(heard), 1.2, 0.002);
}

TEST_F(AviVideo, badFilesGiveAClearErrorAtOpen) {
    TempDir dir;
    const std::string empty = dir.file("empty.avi");
    std::ofstream(empty).close();
    const std::string text = dir.file("text.avi");
    std::ofstream(text) << "this is not a video\n";
    const std::string headerOnly = dir.file("header.avi");
    // The first 4000 bytes of a good video: headers without the frames they describe.
    std::filesystem::copy_file(fixtures().mjpeg, headerOnly);
    std::filesystem::resize_file(headerOnly, 4000);
    const std::string noFrames = dir.file("noframes.avi");
    // A container with zero video frames, made by ffmpeg.
    testsupport::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=160x120:r=25",
                        "-frames:v", "0", "-c:v", "mjpeg", noFrames});
    const std::string audioOnly = dir.file("audio.wav");
    testsupport::makeTone(audioOnly, 0.2);

    struct Case {
        std::string path;
        int code;
    };
    // Only the missing file gives ErrFileNotFound; every other bad input is ErrInvalidFile, and
    // each error carries a detail text.
    for (const Case& c : std::vector<Case>{{dir.file("missing.avi"), ErrFileNotFound},
                                           {empty, ErrInvalidFile},
                                           {text, ErrInvalidFile},
                                           {headerOnly, ErrInvalidFile},
                                           {noFrames, ErrInvalidFile},
                                           {audioOnly, ErrInvalidFile}}) {
        SCOPED_TRACE(c.path);
        auto dev = makeAviVideoDevice(DeviceContext{backend.get()});
        const Error e = dev->open({c.path});
        EXPECT_EQ(e.code, c.code) << describe(e);
        EXPECT_FALSE(e.detail.empty());
        dev->close();
    }
}

TEST_F(AviVideo, damagedFilesPlayToAnEndWithoutHanging) {
    TempDir dir;
    backend = AudioBackend::make("null:fast");
    const std::string truncated = dir.file("truncated.avi");
    std::filesystem::copy_file(fixtures().mpeg4, truncated);
    // Cut to 60 % of its size, losing the later frames.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) * 6 / 10);
    const std::string corrupt = dir.file("corrupt.avi");
    std::filesystem::copy_file(fixtures().bframes, corrupt);
    {
        std::fstream f(corrupt, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = std::filesystem::file_size(corrupt);
        std::uint32_t x = 12345;
        // Overwrites 40 bytes every 3001 bytes from offset 6000 (6000, 9001, 12002, ...) with a
        // pseudo-random sequence from a fixed seed, so each run damages the file the same way.
        for (std::uintmax_t at = 6000; at < size; at += 3001) {
            f.seekp(std::streamoff(at));
            for (int i = 0; i < 40; ++i) {
                x = x * 1103515245u + 12345u;
                f.put(char(x >> 24));
            }
        }
    }
    for (const std::string& path : {truncated, corrupt}) {
        SCOPED_TRACE(path);
        auto dev = makeAviVideoDevice(DeviceContext{backend.get()});
        Finishes done;
        done.attach(*dev);
        const Error e = dev->open({path});
        // A damaged file may be refused, but only as ErrInvalidFile.
        if (e) {
            EXPECT_EQ(e.code, ErrInvalidFile) << describe(e);
            continue;
        }
        if (path == truncated) {
            // For the cut file the length must still match probeFrameCount's count.
            EXPECT_EQ(statusValue(*dev, StatusItem::Length), probeFrameCount(path));
        }
        const std::int64_t length = statusValue(*dev, StatusItem::Length);
        // Seeks to the last, the first and the middle frame, then a step back of 3, must all
        // succeed before a play to the end.
        for (std::int64_t n : {length - 1, std::int64_t(0), length / 2})
            ASSERT_FALSE(dev->seek({SeekTo::Position, n}));
        ASSERT_FALSE(dev->step(-3));
        ASSERT_FALSE(dev->play({0, std::nullopt}));
        const int code = done.wait(20);
        // The play may end either way, but it must end within the wait.
        EXPECT_TRUE(code == NotifySuccessful || code == NotifyFailure) << code;
        dev->close();
    }
}

} // namespace
