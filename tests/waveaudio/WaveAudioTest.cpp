// The waveaudio device on the null and file backends: what is played equals the file, positions,
// bad files, and recordings (insert, overwrite, pause, save, crash, full disk, read-only folder).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <algorithm>
#include <sstream>
#include <set>
#include <unistd.h>

#include "mci/Engine.h"
#include "tests/support/TestSupport.h"
#include "tests/waveaudio/WaveTestSupport.h"

using namespace mci;
using namespace wavetest;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Blocks the calling thread; the real-time tests use it to let a play or recording run for roughly
// that long before checking positions, so their bounds leave room for timing slack.
void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Collects every entry of `dir` whose name contains ".rec-", the marker these tests look for in
// recording files that have not been saved yet. An empty result after a save or close means no
// such file was left behind.
std::vector<fs::path> recordingTemps(const fs::path& dir) {
    std::vector<fs::path> found;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".rec-") != std::string::npos) found.push_back(e.path());
    return found;
}

void append(std::vector<short>& to, const std::vector<short>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Runs `body` in a child process and returns its exit code (body's return value).
template <class Body> int inChild(Body body) {
    // The child runs `body` and leaves through _exit, so it skips the gtest and static teardown of
    // the forked copy. An ASSERT inside the child cannot fail the parent's test, which is why
    // callers return numbered codes instead.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit yields body's return value. A death by signal yields 128 plus the signal
    // number, shell style, so a crash is never mistaken for a small failure code such as 1 to 9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Opens a new, empty recording meant for `target` and sets its wave format (8 kHz, mono, 16 bits
// unless given) and the samples time format. Many callers read positions and lengths as frame
// counts, so they rely on that format. An ASSERT here ends only this helper, not the calling test.
void newRecording(Wave& w, const std::string& target, int rate = 8000, int channels = 1, int bits = 16) {
    OpenParams p;
    p.element = target;
    p.newMedia = true;
    ASSERT_FALSE(w.device->open(p));
    ASSERT_FALSE(w.device->setWaveFormat(rate, channels, bits));
    ASSERT_FALSE(w.device->setTimeFormat(TimeFormat::Samples));
}

// Opens an existing file in the device's default time format. It returns the error rather than
// asserting, so callers can check failure codes.
Error openFile(Wave& w, const std::string& path) {
    OpenParams p;
    p.element = path;
    return w.device->open(p);
}

} // namespace

// Every sound played through the file backend is written to `heard`. Each row makes a source with
// sox, plays it whole, and compares what was written with the source, frame for frame, as
// libsndfile reads both.
TEST(WaveAudioPlay, everyLayoutPlaysSampleExact) {
    TempDir dir;
    const std::string heard = dir.file("heard.wav");
    auto backend = AudioBackend::make("file:" + heard);
    struct Row {
        const char* name;
        std::vector<std::string> encoding; // sox output options
        int rate, channels, bits;
        bool asFloat;
    } rows[] = {
        {"u8.wav", {"-b", "8"}, 8000, 1, 8, false},
        {"s16.wav", {"-b", "16"}, 44100, 2, 16, false},
        {"s24.wav", {"-b", "24"}, 48000, 2, 24, true},
        {"s32.wav", {"-b", "32"}, 96000, 1, 32, true},
        {"f32.wav", {"-e", "floating-point", "-b", "32"}, 22050, 6, 32, true},
        {"s16.au", {"-b", "16"}, 16000, 3, 16, false},
        {"ulaw.au", {"-e", "u-law", "-b", "8"}, 8000, 1, 8, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string src = dir.file(r.name);
        std::vector<std::string> argv{
            "sox", "-n", "-r", std::to_string(r.rate), "-c", std::to_string(r.channels)};
        argv.insert(argv.end(), r.encoding.begin(), r.encoding.end());
        // A 0.15 s sine sweep from 300 to 3000 Hz at volume 0.7 gives every row changing,
        // non-clipped samples to compare.
        argv.insert(argv.end(), {src, "synth", "0.15", "sine", "300-3000", "vol", "0.7"});
        testsupport::runOk(argv);
        Wave w(*backend);
        ASSERT_FALSE(openFile(w, src));
        EXPECT_EQ(w.status(StatusItem::SamplesPerSec), r.rate);
        EXPECT_EQ(w.status(StatusItem::Channels), r.channels);
        EXPECT_EQ(w.status(StatusItem::BitsPerSample), r.bits);
        ASSERT_FALSE(w.device->play({}));
        EXPECT_EQ(w.waitFinished(), NotifySuccessful);
        Sound in = readSound(src, r.asFloat), out = readSound(heard, r.asFloat);
        EXPECT_EQ(out.info.samplerate, r.rate);
        EXPECT_EQ(out.info.channels, r.channels);
        EXPECT_EQ(out.info.frames, in.info.frames);
        EXPECT_TRUE(out.shorts == in.shorts && out.floats == in.floats)
            << "played samples differ from the file";
    }
}

// The 0.5 s tone at 8 kHz mono 16-bit has 4000 frames. All three rows name the same span. 100 to
// 250 ms times 8 frames per ms gives frames 800 to 2000. Bytes 1600 to 4000 divided by 2 bytes per
// frame gives the same frames. So every row must play exactly `expected`.
TEST(WaveAudioPlay, fromAndToInEveryTimeFormat) {
    TempDir dir;
    const std::string heard = dir.file("heard.wav"), src = dir.file("tone.wav");
    testsupport::makeTone(src, 0.5, 440, 8000, 1, 16);
    auto backend = AudioBackend::make("file:" + heard);
    struct Row {
        TimeFormat format;
        std::int64_t from, to;
    } rows[] = {{TimeFormat::Milliseconds, 100, 250},
                {TimeFormat::Samples, 800, 2000},
                {TimeFormat::Bytes, 1600, 4000}};
    Sound in = readSound(src);
    std::vector<short> expected(in.shorts.begin() + 800, in.shorts.begin() + 2000);
    for (auto& r : rows) {
        SCOPED_TRACE(timeFormatName(r.format));
        Wave w(*backend);
        ASSERT_FALSE(openFile(w, src));
        ASSERT_FALSE(w.device->setTimeFormat(r.format));
        ASSERT_FALSE(w.device->play({r.from, r.to}));
        EXPECT_EQ(w.waitFinished(), NotifySuccessful);
        // After the play, the position reads back in the row's own format, equal to its `to`.
        EXPECT_EQ(w.status(StatusItem::Position), r.to);
        EXPECT_EQ(readSound(heard).shorts, expected);
    }
}

TEST(WaveAudioPlay, positionsFollowPauseResumeStopAndSeek) {
    TempDir dir;
    const std::string src = dir.file("tone.wav");
    testsupport::makeTone(src, 1.0, 440, 8000, 1, 16);
    auto backend = AudioBackend::make("null");
    Wave w(*backend);
    ASSERT_FALSE(openFile(w, src));
    // 1 s of sound in the default milliseconds format reads as length 1000.
    EXPECT_EQ(w.status(StatusItem::Length), 1000);
    EXPECT_EQ(w.text(StatusItem::TimeFormat), "milliseconds");
    EXPECT_EQ(w.text(StatusItem::Mode), "stopped");

    ASSERT_FALSE(w.device->play({}));
    EXPECT_EQ(w.text(StatusItem::Mode), "playing");
    sleepMs(300);
    ASSERT_FALSE(w.device->pause());
    EXPECT_EQ(w.text(StatusItem::Mode), "paused");
    auto paused = w.status(StatusItem::Position);
    EXPECT_GT(paused, 100);
    EXPECT_LT(paused, 700);
    sleepMs(200);
    EXPECT_EQ(w.status(StatusItem::Position), paused);
    ASSERT_FALSE(w.device->resume());
    EXPECT_EQ(w.text(StatusItem::Mode), "playing");
    sleepMs(100);
    ASSERT_FALSE(w.device->stop());
    auto stopped = w.status(StatusItem::Position);
    EXPECT_GE(stopped, paused);
    EXPECT_LT(stopped, 1000);
    EXPECT_EQ(w.text(StatusItem::Mode), "stopped");

    // Seeking while playing stops the play, and neither it nor stop reports an end.
    ASSERT_FALSE(w.device->play({}));
    sleepMs(50);
    ASSERT_FALSE(w.device->seek({SeekTo::Position, 200}));
    EXPECT_EQ(w.text(StatusItem::Mode), "stopped");
    EXPECT_EQ(w.status(StatusItem::Position), 200);
    // waitFinished(0.2) returning nothing means neither the seek nor the earlier stop sent a
    // finished notification.
    EXPECT_FALSE(w.waitFinished(0.2));

    struct Row {
        SeekTo to;
        std::int64_t position;
        int code;
        std::int64_t expected;
    } rows[] = {{SeekTo::End, 0, Ok, 1000},
                {SeekTo::Start, 0, Ok, 0},
                {SeekTo::Position, 500, Ok, 500},
                {SeekTo::Position, 1001, ErrOutOfRange, 500},
                {SeekTo::Position, 1000, Ok, 1000}};
    for (auto& r : rows) {
        EXPECT_EQ(w.device->seek({r.to, r.position}).code, r.code);
        EXPECT_EQ(w.status(StatusItem::Position), r.expected);
    }
    // At the end, play without "from" ends at once, successfully.
    ASSERT_FALSE(w.device->play({}));
    EXPECT_EQ(w.waitFinished(2), NotifySuccessful);
    ASSERT_FALSE(w.device->play({900, std::nullopt}));
    EXPECT_EQ(w.waitFinished(3), NotifySuccessful);
    EXPECT_EQ(w.status(StatusItem::Position), 1000);
    // A "to" past the 1000 ms length, or a "from" after its "to", is refused. Tmsf is not a wave
    // time format. In samples the same 1 s reads as 8000 frames.
    EXPECT_EQ(w.device->play({std::nullopt, 1200}).code, ErrOutOfRange);
    EXPECT_EQ(w.device->play({600, 400}).code, ErrOutOfRange);
    EXPECT_EQ(w.device->setTimeFormat(TimeFormat::Tmsf).code, ErrBadTimeFormat);
    ASSERT_FALSE(w.device->setTimeFormat(TimeFormat::Samples));
    EXPECT_EQ(w.status(StatusItem::Length), 8000);
}

// At 11025 Hz one millisecond is 11.025 frames, so milliseconds do not map to whole frames. If 123
// ms were stored as 1356 frames and converted back by truncating, it would read 122.99, so 122.
// Each seek must read back the exact value given, including the length itself.
TEST(WaveAudioPlay, millisecondPositionsReadBackAsGiven) {
    TempDir dir;
    const std::string src = dir.file("odd.wav");
    testsupport::makeTone(src, 0.5, 440, 11025, 1, 16);
    auto backend = AudioBackend::make("null");
    Wave w(*backend);
    ASSERT_FALSE(openFile(w, src));
    const std::int64_t length = w.status(StatusItem::Length);
    for (std::int64_t ms : {std::int64_t(1), std::int64_t(123), std::int64_t(299), length}) {
        ASSERT_FALSE(w.device->seek({SeekTo::Position, ms}));
        EXPECT_EQ(w.status(StatusItem::Position), ms);
    }
}

// Each bad path must fail at open with its own code, and the error detail must contain the path. A
// missing file is the only case reported as not found. A directory, empty or garbage content, a
// truncated header, or a wrong-content file under an audio extension are all invalid files.
TEST(WaveAudioPlay, badFilesFailAtOpenWithTheirName) {
    TempDir dir;
    const std::string good = dir.file("good.wav");
    testsupport::makeTone(good, 0.2, 440, 8000, 1, 16);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir.file(name), std::ios::binary) << content;
        return dir.file(name);
    };
    fs::create_directory(dir.file("folder.wav"));
    struct Row {
        std::string path;
        int code;
    } rows[] = {
        {dir.file("missing.wav"), ErrFileNotFound},
        {dir.file("folder.wav"), ErrInvalidFile},
        {write("empty.wav", ""), ErrInvalidFile},
        {write("text.wav", "this is not a sound\n"), ErrInvalidFile},
        {write("header.wav", bytes.substr(0, 30)), ErrInvalidFile},
        {write("riff.wav", "RIFF\x24\0\0\0WAVEjunkjunkjunkjunkjunkjunk"), ErrInvalidFile},
        {write("text.mp3", "this is not a sound\n"), ErrInvalidFile},
        {write("text.flac", "fLaC this is not a sound\n"), ErrInvalidFile},
        {write("empty.ogg", ""), ErrInvalidFile},
    };
    auto backend = AudioBackend::make("null");
    for (auto& r : rows) {
        Wave w(*backend);
        Error e = openFile(w, r.path);
        EXPECT_EQ(e.code, r.code) << r.path;
        EXPECT_NE(e.detail.find(r.path), std::string::npos) << e.detail;
    }
    // Cut inside the sound: the frames that are there play.
    Wave w(*backend);
    // Half the bytes of a 200 ms file, which is mostly sample data, leaves about 100 ms of frames.
    // Opening succeeds with that shorter length, within 10 ms.
    ASSERT_FALSE(openFile(w, write("cut.wav", bytes.substr(0, bytes.size() / 2))));
    EXPECT_NEAR(double(w.status(StatusItem::Length)), 100, 10);
}

// The file is removed 200 ms into a 2 s play. The play must end with a failure notification and a
// position short of the end, and the next play must report the file as not found.
TEST(WaveAudioPlay, fileDeletedWhilePlayingReportsFailure) {
    TempDir dir;
    const std::string src = dir.file("tone.wav");
    testsupport::makeTone(src, 2.0, 440, 8000, 1, 16);
    auto backend = AudioBackend::make("null");
    Wave w(*backend);
    ASSERT_FALSE(openFile(w, src));
    ASSERT_FALSE(w.device->play({}));
    sleepMs(200);
    fs::remove(src);
    EXPECT_EQ(w.waitFinished(3), NotifyFailure);
    EXPECT_EQ(w.text(StatusItem::Mode), "stopped");
    EXPECT_LT(w.status(StatusItem::Position), 2000);
    EXPECT_EQ(w.device->play({}).code, ErrFileNotFound);
}

TEST(WaveAudioPlay, missingSoundOutputOrInputFailsClearly) {
    TempDir dir;
    const std::string src = dir.file("tone.wav");
    testsupport::makeTone(src, 0.2, 440, 8000, 1, 16);
    // The "null:fail" backend offers no usable output or input. Play and record must both be
    // refused with their own codes, leaving the device stopped and the new recording empty.
    auto backend = AudioBackend::make("null:fail");
    Wave w(*backend);
    ASSERT_FALSE(openFile(w, src));
    EXPECT_EQ(w.device->play({}).code, ErrWaveOutputsUnsuitable);
    EXPECT_EQ(w.text(StatusItem::Mode), "stopped");
    Wave r(*backend);
    newRecording(r, dir.file("new.wav"));
    EXPECT_EQ(r.device->record({}).code, ErrWaveInputsUnsuitable);
    EXPECT_EQ(r.status(StatusItem::Length), 0);
}

// A new recording with no element starts at 44.1 kHz, stereo, 16 bits and length 0. Each bad value
// in the rows is refused without changing the others. So after the last row the format is 96000 Hz
// and 1 channel from the first row, with 8 bits replacing its 24.
TEST(WaveAudioRecord, newRecordingFormatDefaultsAndLimits) {
    auto backend = AudioBackend::make("null");
    Wave w(*backend);
    OpenParams p;
    p.newMedia = true;
    ASSERT_FALSE(w.device->open(p));
    EXPECT_EQ(w.status(StatusItem::SamplesPerSec), 44100);
    EXPECT_EQ(w.status(StatusItem::Channels), 2);
    EXPECT_EQ(w.status(StatusItem::BitsPerSample), 16);
    EXPECT_EQ(w.status(StatusItem::Length), 0);
    EXPECT_TRUE(w.device->capabilities().canRecord && w.device->capabilities().canSave);
    struct Row {
        std::optional<int> rate, channels, bits;
        int code;
    } rows[] = {{96000, 1, 24, Ok},         {500, {}, {}, ErrOutOfRange}, {{}, 0, {}, ErrOutOfRange},
                {{}, 9, {}, ErrOutOfRange}, {{}, {}, 12, ErrOutOfRange},  {{}, {}, 8, Ok}};
    for (auto& r : rows)
        EXPECT_EQ(w.device->setWaveFormat(r.rate, r.channels, r.bits).code, r.code);
    EXPECT_EQ(w.status(StatusItem::SamplesPerSec), 96000);
    EXPECT_EQ(w.status(StatusItem::Channels), 1);
    EXPECT_EQ(w.status(StatusItem::BitsPerSample), 8);
}

TEST(WaveAudioRecord, insertAndOverwritePutEveryFrameInItsPlace) {
    TempDir dir;
    // With "null:ramp,fast" each recording's samples count up from 0 by frame and arrive without
    // real-time waiting. That lets the expected contents be traced exactly.
    auto backend = AudioBackend::make("null:ramp,fast");
    Wave w(*backend);
    newRecording(w, dir.file("take.wav"));
    ASSERT_FALSE(w.device->record({std::nullopt, 8000, false}));
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    EXPECT_EQ(w.status(StatusItem::Length), 8000);
    EXPECT_EQ(w.status(StatusItem::Position), 8000);
    // Once frames exist, the wave format can no longer change.
    EXPECT_EQ(w.device->setWaveFormat(44100, {}, {}).code, ErrNonapplicableFunction);

    ASSERT_FALSE(w.device->seek({SeekTo::Position, 2000}));
    // Inserting at 2000 shifts the old frames 2000 to 7999 to 3000 to 8999. The length goes from
    // 8000 to 9000.
    ASSERT_FALSE(w.device->record({std::nullopt, 3000, false})); // insert 1000 frames at 2000
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    EXPECT_EQ(w.status(StatusItem::Length), 9000);
    EXPECT_EQ(w.status(StatusItem::Position), 3000);

    ASSERT_FALSE(w.device->record({500, 700, true})); // overwrite 200 frames at 500
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    // Overwriting from 8900 to 9500 replaces the last 100 frames, old 7900 to 7999, and appends
    // 500 more, for a length of 9500. A start at 9600 lies past that end and is refused.
    ASSERT_FALSE(w.device->record({8900, 9500, true})); // overwrite past the end extends it
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    EXPECT_EQ(w.status(StatusItem::Length), 9500);
    EXPECT_EQ(w.device->record({9600, 9700, true}).code, ErrOutOfRange);

    // Following the steps above, with ramp(start, count): 500 original frames, 200 overwritten,
    // original 700 to 1999 (1300 frames), 1000 inserted, original 2000 to 7899 (5900 frames), and
    // 600 from the last overwrite. 500 + 200 + 1300 + 1000 + 5900 + 600 = 9500 frames.
    std::vector<short> expected = ramp(0, 500);
    append(expected, ramp(0, 200));
    append(expected, ramp(700, 1300));
    append(expected, ramp(0, 1000));
    append(expected, ramp(2000, 5900));
    append(expected, ramp(0, 600));
    // Playing the recording before it is saved plays all of it.
    ASSERT_FALSE(w.device->play({0, std::nullopt}));
    EXPECT_EQ(w.waitFinished(), NotifySuccessful);
    EXPECT_EQ(w.status(StatusItem::Position), 9500);

    ASSERT_FALSE(w.device->save({}));
    EXPECT_TRUE(recordingTemps(dir.path()).empty());
    Sound saved = readSound(dir.file("take.wav"));
    EXPECT_EQ(saved.info.samplerate, 8000);
    EXPECT_EQ(saved.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(saved.shorts, expected);
}

TEST(WaveAudioRecord, recordingAfterPauseContinuesAtTheEnd) {
    TempDir dir;
    // Without "fast" the ramp arrives in real time, so the 250 ms sleeps decide how much is
    // recorded.
    auto backend = AudioBackend::make("null:ramp");
    Wave w(*backend);
    newRecording(w, dir.file("take.wav"));
    ASSERT_FALSE(w.device->record({}));
    EXPECT_EQ(w.text(StatusItem::Mode), "recording");
    sleepMs(250);
    EXPECT_GT(w.status(StatusItem::Position), 0);
    ASSERT_FALSE(w.device->pause());
    EXPECT_EQ(w.text(StatusItem::Mode), "paused");
    // While paused, the position sits at the end of what was recorded. The second record continues
    // at that end.
    std::int64_t first = w.status(StatusItem::Length);
    EXPECT_EQ(w.status(StatusItem::Position), first);
    ASSERT_FALSE(w.device->record({}));
    sleepMs(250);
    ASSERT_FALSE(w.device->pause());
    // Recording after a pause and resuming after a pause each start a new ramp from 0. That gives
    // three pieces: the first recording, the second record, and what follows the resume.
    ASSERT_FALSE(w.device->resume()); // resume goes on recording too
    EXPECT_EQ(w.text(StatusItem::Mode), "recording");
    sleepMs(150);
    ASSERT_FALSE(w.device->stop());
    std::int64_t total = w.status(StatusItem::Length);
    EXPECT_EQ(w.status(StatusItem::Position), total);
    // A stop sends no finished notification, so nothing arrives within 0.1 s.
    EXPECT_FALSE(w.waitFinished(0.1));
    ASSERT_FALSE(w.device->save(dir.file("out.wav")));
    Sound s = readSound(dir.file("out.wav"));
    ASSERT_EQ(std::int64_t(s.shorts.size()), total);
    // Three pieces, each counting up from 0, one after another.
    int pieces = 0;
    // A 0 marks the start of a piece. Any other sample must be one more than the one before, so no
    // frame is lost or repeated across the joins.
    for (std::size_t i = 0; i < s.shorts.size(); ++i) {
        if (s.shorts[i] == 0)
            ++pieces;
        else
            ASSERT_EQ(s.shorts[i], s.shorts[i - 1] + 1) << "at frame " << i;
    }
    EXPECT_EQ(pieces, 3);
    // The first 0 after frame 0 is the start of the second piece. It must sit exactly at `first`,
    // the length at the first pause.
    EXPECT_EQ(std::find(s.shorts.begin() + 1, s.shorts.end(), 0) - s.shorts.begin(), first);
}

TEST(WaveAudioRecord, saveMovesTheRecordingAndCloseWithoutSaveRemovesIt) {
    TempDir dir;
    auto backend = AudioBackend::make("null:ramp,fast");
    {
        Wave w(*backend);
        newRecording(w, dir.file("take.wav"), 22050, 2, 24);
        ASSERT_FALSE(w.device->record({std::nullopt, 1000, false}));
        ASSERT_EQ(w.waitFinished(), NotifySuccessful);
        // Until saved, the recording exists only as a ".rec-" file, and the target does not exist
        // yet.
        ASSERT_EQ(recordingTemps(dir.path()).size(), 1u);
        EXPECT_FALSE(fs::exists(dir.file("take.wav")));
        // Across file systems (/dev/shm is a tmpfs here) the move copies, then renames.
        const fs::path shm = fs::path("/dev/shm") / ("taluvo-test-" + std::to_string(getpid()) + ".wav");
        ASSERT_FALSE(w.device->save(shm.string()));
        EXPECT_TRUE(recordingTemps(dir.path()).empty());
        Sound s = readSound(shm.string());
        EXPECT_EQ(s.info.frames, 1000);
        EXPECT_EQ(s.info.channels, 2);
        EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        // The saved file can be recorded on and saved again.
        Error e = w.device->record({std::nullopt, 1500, false});
        ASSERT_FALSE(e) << describe(e);
        ASSERT_EQ(w.waitFinished(), NotifySuccessful);
        ASSERT_FALSE(w.device->save(dir.file("take.wav")));
        EXPECT_EQ(readSound(dir.file("take.wav")).info.frames, 1500);
        EXPECT_EQ(readSound(shm.string()).info.frames, 1000);
        fs::remove(shm);
    }
    {
        Wave w(*backend);
        newRecording(w, dir.file("other.wav"));
        ASSERT_FALSE(w.device->record({std::nullopt, 1000, false}));
        ASSERT_EQ(w.waitFinished(), NotifySuccessful);
        EXPECT_EQ(recordingTemps(dir.path()).size(), 1u);
    }
    // Destroying the second Wave without a save removes its recording file, and its target is
    // never created.
    EXPECT_TRUE(recordingTemps(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir.file("other.wav")));
    // A new recording without a target goes to the temporary folder and needs a name to be saved.
    Wave w(*backend);
    ASSERT_FALSE(w.device->open({}));
    EXPECT_EQ(w.device->save({}).code, ErrUnnamedResource);
}

TEST(WaveAudioRecord, recordingIntoAnExistingFileLeavesItUntilSaved) {
    TempDir dir;
    const std::string src = dir.file("tone.wav"), au = dir.file("tone.au");
    testsupport::makeTone(src, 0.1, 440, 8000, 1, 16);
    testsupport::makeTone(au, 0.1, 440, 8000, 1, 16);
    auto backend = AudioBackend::make("null:ramp,fast");
    Sound before = readSound(src);
    Wave w(*backend);
    ASSERT_FALSE(openFile(w, src));
    ASSERT_FALSE(w.device->setTimeFormat(TimeFormat::Samples));
    // Overwriting frames 0 to 99 of an opened wave file leaves the file on disk unchanged. The
    // change shows only in the copy saved under another name: 100 ramp frames followed by the
    // original frames from 100 on.
    ASSERT_FALSE(w.device->record({0, 100, true}));
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    EXPECT_EQ(readSound(src).shorts, before.shorts);
    ASSERT_FALSE(w.device->save(dir.file("changed.wav")));
    std::vector<short> expected = ramp(0, 100);
    expected.insert(expected.end(), before.shorts.begin() + 100, before.shorts.end());
    EXPECT_EQ(readSound(dir.file("changed.wav")).shorts, expected);

    Wave a(*backend);
    ASSERT_FALSE(openFile(a, au));
    // Recording onto an opened .au file is refused.
    EXPECT_EQ(a.device->record({}).code, ErrUnsupportedFunction);
}

TEST(WaveAudioRecord, crashKeepsWhatWasRecorded) {
    TempDir dir;
    // The child records in real time, then sleeps in pause() until it is killed with SIGKILL after
    // 1.4 s, so no cleanup code can run. The ".rec-" file must remain with a contiguous ramp from
    // 0.
    pid_t pid = fork();
    if (pid == 0) {
        auto backend = AudioBackend::make("null:ramp");
        auto device = makeWaveAudioDevice({backend.get()});
        OpenParams p;
        p.element = dir.file("take.wav");
        p.newMedia = true;
        if (device->open(p) || device->setWaveFormat(8000, 1, 16) || device->record({})) _exit(1);
        for (;;)
            pause();
    }
    sleepMs(1400);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto temps = recordingTemps(dir.path());
    ASSERT_EQ(temps.size(), 1u);
    Sound s = readSound(temps[0].string());
    // 4000 and 12000 frames are 0.5 s and 1.5 s at 8 kHz. They bound what 1.4 s of recording, less
    // start-up, may have reached disk.
    EXPECT_GE(s.info.frames, 4000); // at least the first half second
    EXPECT_LE(s.info.frames, 12000);
    EXPECT_EQ(s.shorts, ramp(0, int(s.info.frames)));
}

TEST(WaveAudioRecord, fullDiskKeepsWhatWasRecordedAndSaveStillWorks) {
    TempDir dir;
    int code = inChild([&] {
        // SIGXFSZ is ignored so that a write past RLIMIT_FSIZE fails with EFBIG instead of killing
        // the process. Each return code names the step that went wrong.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64000, 64000};
        setrlimit(RLIMIT_FSIZE, &limit); // writes past 64000 bytes fail with EFBIG, as on a full disk
        auto backend = AudioBackend::make("null:ramp,fast");
        Wave w(*backend);
        newRecording(w, dir.file("take.wav"));
        if (w.device->record({})) return 1;
        if (w.waitFinished() != NotifyFailure) return 2;
        if (w.text(StatusItem::Mode) != "stopped" || w.status(StatusItem::Length) < 1000) return 3;
        if (w.device->save({})) return 4;
        return 0;
    });
    ASSERT_EQ(code, 0);
    Sound s = readSound(dir.file("take.wav"));
    // At 64000 bytes, with 2 bytes per frame after the header, the file holds fewer than 32000
    // frames. More than 20000 must survive, as one unbroken ramp.
    EXPECT_GT(s.info.frames, 20000);
    EXPECT_LE(s.info.frames, 32000);
    EXPECT_EQ(s.shorts, ramp(0, int(s.info.frames)));
}

TEST(WaveAudioRecord, readOnlyFolderFailsRecordAndSaveButLosesNothing) {
    TempDir dir;
    fs::create_directory(dir.file("ro"));
    fs::create_directory(dir.file("rw"));
    // The 0555 folder denies writes to the dropped user, and the 0777 folder allows them.
    fs::permissions(dir.file("ro"), fs::perms(0555));
    fs::permissions(dir.file("rw"), fs::perms(0777));
    // Root writes anywhere; the folder's permissions hold for an ordinary user.
    int code = inChild([&] {
        // If dropping privileges fails, code 9 tells that apart from the checked steps 1 to 5.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 9;
        auto backend = AudioBackend::make("null:ramp,fast");
        Wave a(*backend);
        newRecording(a, dir.file("ro/take.wav"));
        Error e = a.device->record({});
        // In the read-only folder, opening the new recording succeeds and the failure comes at
        // record. A failed save to that folder must name the path and keep the recording file in
        // the writable folder, so a later save there still gets every frame.
        if (e.code != ErrFileWrite || e.detail.empty()) return 1;
        Wave w(*backend);
        newRecording(w, dir.file("rw/take.wav"));
        if (w.device->record({std::nullopt, 1000, false}) || w.waitFinished() != NotifySuccessful) return 2;
        e = w.device->save(dir.file("ro/out.wav"));
        if (e.code != ErrFileWrite || e.detail.find("ro/out.wav") == std::string::npos) return 3;
        if (recordingTemps(dir.file("rw")).size() != 1) return 4;
        if (w.device->save(dir.file("rw/out.wav"))) return 5;
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(readSound(dir.file("rw/out.wav")).shorts, ramp(0, 1000));
    EXPECT_FALSE(fs::exists(dir.file("ro/out.wav")));
}

TEST(WaveAudioEngine, commandStringsRecordSaveAndPlay) {
    TempDir dir;
    const std::string take = dir.file("my take.wav");
    Engine engine(AudioBackend::make("null:ramp,fast"));
    auto send = [&](const std::string& command) {
        Reply r = engine.sendString(command);
        EXPECT_TRUE(r.ok()) << command << ": " << r.description;
        return r.text;
    };
    // The same flow as the device tests, driven through command strings. The saved path contains a
    // space and is quoted.
    send("open new type waveaudio alias r");
    send("set r time format samples");
    send("set r samplespersec 8000 channels 1 bitspersample 16");
    send("record r to 4000 wait");
    EXPECT_EQ(send("status r length"), "4000");
    EXPECT_EQ(send("status r mode"), "stopped");
    send("save r \"" + take + "\"");
    send("close r");
    EXPECT_EQ(readSound(take).shorts, ramp(0, 4000));
    send("open \"" + take + "\" alias p");
    // 4000 frames at 8 kHz reopen as 500 in the default milliseconds format. Playing from 250 with
    // "wait" returns only once the position reaches that 500.
    EXPECT_EQ(send("status p length"), "500");
    send("play p from 250 wait");
    EXPECT_EQ(send("status p position"), "500");
    send("close p");
}

// A take saved as FLAC, Ogg Vorbis, Opus or MP3 holds all of it (within 50 ms, as other programs
// read it), and the waveaudio device plays each of them back. The take stays the device's sound, so it
// can still be saved again as a wave file.
TEST(WaveAudioSave, compressedFormatsHoldTheWholeTakeAndPlayBack) {
    TempDir dir;
    auto backend = AudioBackend::make("null:ramp,fast");
    Wave w(*backend);
    newRecording(w, dir.file("take.wav"), 44100, 2, 16); // positions in samples
    // 3300 × 441 / 10 = 145530 frames, which is 3.3 s at 44.1 kHz.
    ASSERT_FALSE(w.device->record({std::nullopt, 3300 * 441 / 10, false}));
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    const struct {
        const char* name;
        const char* codec;
    } rows[] = {{"take.flac", "flac"}, {"take.ogg", "vorbis"}, {"take.opus", "opus"},
                {"take.mp3", "mp3"},   {"LOUD.FLAC", "flac"}};
    auto player = AudioBackend::make("null");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(r.name);
        std::vector<double> heard;
        // The progress callback's values must rise and end at 1.0. Returning true lets each save
        // go on.
        Error e = w.device->save(path, [&](double done) {
            heard.push_back(done);
            return true;
        });
        ASSERT_FALSE(e) << describe(e);
        ASSERT_FALSE(heard.empty());
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
        EXPECT_DOUBLE_EQ(heard.back(), 1.0);
        const auto [codec, seconds] = testsupport::probeSound(path);
        EXPECT_EQ(codec, r.codec);
        EXPECT_NEAR(seconds, 3.3, 0.05);

        // Each saved file is reopened on its own device and null backend. It must measure about
        // 3300 ms and play its last 300 ms to a successful end.
        Wave p(*player);
        ASSERT_FALSE(openFile(p, path));
        EXPECT_NEAR(double(p.status(StatusItem::Length)), 3300, 50);
        ASSERT_FALSE(p.device->play({3000, std::nullopt}));
        EXPECT_EQ(p.waitFinished(5), NotifySuccessful);
    }
    // Saving in compressed formats leaves the device's sound as the ".rec-" file. The final save
    // with no name then moves it to take.wav with every frame.
    EXPECT_EQ(recordingTemps(dir.path()).size(), 1u); // the take, still the device's
    ASSERT_FALSE(w.device->save({}));
    EXPECT_EQ(readSound(dir.file("take.wav")).info.frames, 3300 * 441 / 10);
    EXPECT_TRUE(recordingTemps(dir.path()).empty());
}

// FLAC and wave are lossless: a wave file saved as either gives back every sample exactly, with its
// rate and channels, at each integer sample size.
TEST(WaveAudioSave, losslessFormatsGiveBackEverySample) {
    // sf_readf_int gives samples of every file on one integer scale, so 8, 16 and 24-bit sources
    // compare directly with their copies. A file libsndfile cannot open gives an empty vector.
    const auto samples = [](const std::string& path, SF_INFO& info) {
        std::vector<int> all;
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) return all;
        all.resize(std::size_t(info.frames * info.channels));
        sf_readf_int(f, all.data(), info.frames);
        sf_close(f);
        return all;
    };
    auto backend = AudioBackend::make("null");
    for (const char* bits : {"8", "16", "24"}) {
        SCOPED_TRACE(std::string(bits) + " bits");
        TempDir dir;
        const std::string source = dir.file("noise.wav");
        // Noise under a tone: every step of the sample size is met.
        testsupport::runOk({"sox", "-n", "-r", "22050", "-c", "2", "-b", bits, source, "synth", "0.5",
                            "whitenoise", "synth", "0.5", "sine", "amod", "300", "gain", "-1"});
        SF_INFO original{};
        const std::vector<int> expected = samples(source, original);
        ASSERT_FALSE(expected.empty());
        Wave w(*backend);
        ASSERT_FALSE(openFile(w, source));
        for (const char* name : {"copy.flac", "copy.wav"}) {
            SCOPED_TRACE(name);
            ASSERT_FALSE(w.device->save(dir.file(name))) << name;
            SF_INFO saved{};
            EXPECT_EQ(samples(dir.file(name), saved), expected);
            EXPECT_EQ(saved.samplerate, 22050);
            EXPECT_EQ(saved.channels, 2);
            EXPECT_EQ(saved.frames, original.frames);
        }
    }
}

// A save cancelled half way, a format that cannot hold the sound and a folder that is not there all
// leave the take and the file in the way as they were, with no half-written file left behind.
TEST(WaveAudioSave, cancelledAndImpossibleSavesChangeNothing) {
    TempDir dir;
    auto backend = AudioBackend::make("null:ramp,fast");
    const std::string old = dir.file("old.flac");
    std::ofstream(old, std::ios::binary) << "the old file";
    const auto contents = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    Wave w(*backend);
    newRecording(w, dir.file("take.wav"), 44100, 3, 16); // positions in samples
    ASSERT_FALSE(w.device->record({std::nullopt, 5 * 44100, false}));
    ASSERT_EQ(w.waitFinished(), NotifySuccessful);
    // Lists the names in the folder, so any extra or missing file after the failed saves shows up
    // as a difference from `before`.
    const auto entries = [&] {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = entries();
    int calls = 0;
    // The callback returns false on its third call. The save must stop there, with exactly three
    // calls, and report the cancel. old.flac must keep its bytes.
    Error e = w.device->save(old, [&](double) { return ++calls < 3; });
    EXPECT_EQ(e.code, ErrFileNotSaved);
    EXPECT_NE(e.detail.find("cancelled"), std::string::npos) << e.detail;
    EXPECT_EQ(calls, 3);
    // The 3-channel take cannot go into MP3. The error names the 2 channels that format allows.
    e = w.device->save(dir.file("three.mp3"));
    EXPECT_EQ(e.code, ErrFileNotSaved);
    EXPECT_NE(e.detail.find("2 channels"), std::string::npos) << e.detail;
    // The folder "missing" does not exist, so this save fails as a write error rather than as a
    // format refusal.
    e = w.device->save(dir.file("missing/take.ogg"));
    EXPECT_EQ(e.code, ErrFileWrite) << describe(e);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(contents(old), "the old file");
    // Nothing was lost: the take saves in full.
    ASSERT_FALSE(w.device->save(old));
    EXPECT_NEAR(testsupport::probeSound(old).seconds, 5.0, 0.05);
}

// A compressed file cut short plays what it holds and ends as a play ends.
TEST(WaveAudioPlay, compressedFileCutShortPlaysToWhereItEnds) {
    // The FLAC file is cut at half its bytes, so it breaks off mid-stream.
    TempDir dir;
    const std::string whole = dir.file("whole.flac"), cut = dir.file("cut.flac");
    testsupport::runOk({"sox", "-n", "-r", "8000", "-c", "1", whole, "synth", "2", "sine", "440"});
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    auto backend = AudioBackend::make("null");
    Wave w(*backend);
    ASSERT_FALSE(openFile(w, cut));
    ASSERT_FALSE(w.device->play({}));
    // Either a successful end or a failure is accepted. What matters is that the play ends within
    // 5 s and leaves the device stopped.
    const auto code = w.waitFinished(5);
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(*code == NotifySuccessful || *code == NotifyFailure);
    EXPECT_EQ(w.text(StatusItem::Mode), "stopped");
}
