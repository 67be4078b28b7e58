// The cdaudio device driven by its command strings through the Engine, on CUE/BIN images made by
// sox at test time. What was heard comes from the file sound backend (real time, exact samples).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/cdaudio/CdImages.h"

using namespace std::chrono_literals;
using cdtest::appendTone;
using cdtest::frequencyAt;
using cdtest::writeText;

namespace {

class CdAudio : public testing::Test {
  protected:
    testsupport::TempDir dir;
    // The file backend writes everything played into this file, which the tests read back to check
    // what was heard.
    std::string heardPath = dir.file("heard.wav");
    std::unique_ptr<mci::Engine> engine;
    std::mutex mutex;
    std::condition_variable noted;
    std::vector<int> notes;

    void TearDown() override {
        // The engine is destroyed before the variable is removed, and the variable is removed so
        // no later test inherits this image.
        engine.reset();
        unsetenv("TALUVO_CDROM");
    }

    // An engine on the file backend with TALUVO_CDROM naming `source`.
    void useDisc(const std::string& source) {
        // Set before the engine is made, since the layer reads the setting when it starts.
        setenv("TALUVO_CDROM", source.c_str(), 1);
        engine = std::make_unique<mci::Engine>(mci::AudioBackend::make("file:" + heardPath));
        // Notification codes are queued under the mutex in arrival order and the waiter in
        // nextNote is woken.
        engine->setNotifyHandler([this](const mci::Notification& n) {
            std::lock_guard lock(mutex);
            notes.push_back(n.code);
            noted.notify_all();
        });
    }

    void openTmsf(const std::string& source) {
        useDisc(source);
        ok("open cdaudio alias CDAID shareable");
        ok("set CDAID time format tmsf");
    }

    // ok expects success and returns the reply text; send returns the whole Reply unchecked, for
    // tests that expect an error code.
    std::string ok(const std::string& command) {
        mci::Reply r = engine->sendString(command);
        EXPECT_TRUE(r.ok()) << command << ": " << r.description;
        return r.text;
    }
    mci::Reply send(const std::string& command) { return engine->sendString(command); }

    // The next notification, or 0 when none came in time.
    int nextNote(std::chrono::milliseconds limit = 8000ms) {
        std::unique_lock lock(mutex);
        // Returns the oldest queued code first, so notifications are checked in the order they
        // came.
        if (!noted.wait_for(lock, limit, [&] { return !notes.empty(); })) return 0;
        int code = notes.front();
        notes.erase(notes.begin());
        return code;
    }

    // disc.cue over "my audio.bin": 2 s at 440 Hz, 0.4 s at 880 Hz, 1 s at 1320 Hz.
    std::string threeTracks() {
        std::string bin = dir.file("my audio.bin");
        appendTone(dir, bin, 2.0, 440);
        appendTone(dir, bin, 0.4, 880);
        appendTone(dir, bin, 1.0, 1320);
        std::string cue = dir.file("disc.cue");
        // Tracks start at 2 s (150 sectors) and 2 s 30 frames (2.4 s), so their lengths are 2 s,
        // 30 frames and 75 frames, 3.4 s in all.
        writeText(cue, "REM made by a test\nFILE \"my audio.bin\" BINARY\n"
                       "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n"
                       "  TRACK 03 AUDIO\n    INDEX 01 00:02:30\n");
        return cue;
    }
};

TEST_F(CdAudio, freshDiscStandsAtItsStartAndAnswersInEveryFormat) {
    openTmsf(threeTracks());
    struct Query {
        const char* command;
        const char* reply;
    } queries[] = {
        {"status CDAID number of tracks", "3"},      {"status CDAID current track", "1"},
        {"status CDAID position", "01:00:00:00"},    {"status CDAID length track 1", "00:02:00"},
        {"status CDAID length track 2", "00:00:30"}, {"status CDAID length track 3", "00:01:00"},
        {"status CDAID length", "00:03:30"},         {"status CDAID mode", "stopped"},
        {"status CDAID media present", "true"},      {"status CDAID ready", "true"},
        {"status CDAID start", "01:00:00:00"},       {"capability CDAID can eject", "true"},
        {"set CDAID time format msf", ""},           {"status CDAID position", "00:02:00"},
        {"status CDAID length track 2", "00:00:30"}, {"set CDAID time format ms", ""},
        {"status CDAID position", "2000"},           {"status CDAID length track 3", "1000"},
    };
    for (const Query& q : queries)
        EXPECT_EQ(ok(q.command), q.reply) << q.command;
    // frames is not a time format this device takes.
    EXPECT_EQ(send("set CDAID time format frames").code, mci::ErrBadTimeFormat);
}

TEST_F(CdAudio, anImageNamedInTheOpenWinsOverTheEnvironment) {
    std::string cue = threeTracks();
    useDisc(dir.file("elsewhere.cue"));
    // elsewhere.cue does not exist, so the open can only succeed through the path given in the
    // command.
    ok("open \"" + cue + "\" type cdaudio alias disc");
    EXPECT_EQ(ok("status disc number of tracks"), "3");
    EXPECT_EQ(ok("status disc position"), "00:02:00"); // msf until told otherwise
    EXPECT_EQ(ok("status disc time format"), "msf");
}

TEST_F(CdAudio, seeksToTracksAndRefusesPlacesOffTheDisc) {
    openTmsf(threeTracks());
    struct Seek {
        const char* command;
        int code;
        const char* position; // tmsf after the command
    } seeks[] = {
        {"seek CDAID to 2", 0, "02:00:00:00"},
        {"seek CDAID to 3:0:0:30", 0, "03:00:00:30"},
        {"seek CDAID to start", 0, "01:00:00:00"},
        {"seek CDAID to 3", 0, "03:00:00:00"},
        {"seek CDAID to end", 0, "03:00:01:00"},
        {"seek CDAID to 4", mci::ErrOutOfRange, "03:00:01:00"},
        {"seek CDAID to 0", mci::ErrOutOfRange, ""},
        {"seek CDAID to 1:0:60:0", mci::ErrOutOfRange, ""},
        {"seek CDAID to 1:0:0:75", mci::ErrOutOfRange, ""},
        {"seek CDAID to 3:0:2:0", mci::ErrOutOfRange, ""},
        {"seek CDAID to 255:255:255:255", mci::ErrOutOfRange, ""},
        {"status CDAID length track 4", mci::ErrOutOfRange, ""},
        {"status CDAID length track 0", mci::ErrOutOfRange, "03:00:01:00"},
    };
    for (const Seek& s : seeks) {
        EXPECT_EQ(send(s.command).code, s.code) << s.command;
        if (*s.position) {
            EXPECT_EQ(ok("status CDAID position"), s.position) << s.command;
        }
    }
    ok("seek CDAID to 2");
    EXPECT_EQ(ok("status CDAID current track"), "2");
    ok("set CDAID time format msf");
    // 00:01:74 is one frame before the disc's first address, 00:02:00.
    EXPECT_EQ(send("seek CDAID to 00:01:74").code, mci::ErrOutOfRange); // before the first track
    // 00:04:30 minus the 2 s offset is 2.4 s into the image, exactly where track 3 starts.
    ok("seek CDAID to 00:04:30");
    EXPECT_EQ(ok("status CDAID current track"), "3");
}

TEST_F(CdAudio, playsAcrossTracksToTheEndOfTheDiscAndNotifies) {
    openTmsf(threeTracks());
    ok("seek CDAID to 2");
    ok("play CDAID notify");
    EXPECT_EQ(ok("status CDAID mode"), "playing");
    // The current track follows what is heard: 2, then 3, never back.
    std::vector<int> seen;
    auto until = std::chrono::steady_clock::now() + 8s;
    // Polls every 10 ms and records each change of current track, so any step back would show in
    // seen.
    while (std::chrono::steady_clock::now() < until && ok("status CDAID mode") == "playing") {
        int track = std::atoi(ok("status CDAID current track").c_str());
        if (seen.empty() || seen.back() != track) seen.push_back(track);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_EQ(nextNote(), mci::NotifySuccessful);
    EXPECT_EQ(ok("status CDAID position"), "03:00:01:00");
    EXPECT_EQ(ok("status CDAID mode"), "stopped");

    auto heard = cdtest::readSamples(heardPath);
    // Track 2 (0.4 s) plus track 3 (1.0 s) is 1.4 s of sound.
    EXPECT_NEAR(heard.size() / 2.0 / cdtest::Rate, 1.4, 0.02);
    // Each window stays 20 ms clear of a start, end or track boundary, so no edge is counted into
    // the pitch.
    EXPECT_NEAR(frequencyAt(heard, 0.02, 0.38), 880, 20);
    EXPECT_NEAR(frequencyAt(heard, 0.42, 1.38), 1320, 20);
}

TEST_F(CdAudio, pauseStopAndSeekKeepTheHeardPosition) {
    openTmsf(threeTracks());
    ok("play CDAID notify");
    // Positions are zero-padded fields of fixed width, so string order matches time order;
    // 01:00:00:10 is 10 frames into track 1.
    ASSERT_TRUE(testsupport::waitFor([&] { return ok("status CDAID position") > "01:00:00:10"; }, 10000));
    ok("pause CDAID");
    // Pausing a play that was started with notify ends that notify as aborted.
    EXPECT_EQ(nextNote(), mci::NotifyAborted);
    EXPECT_EQ(ok("status CDAID mode"), "paused");
    std::string paused = ok("status CDAID position");
    EXPECT_GT(paused, "01:00:00:10");
    EXPECT_LT(paused, "01:00:01:50");
    std::this_thread::sleep_for(100ms);
    // While paused the position must not move.
    EXPECT_EQ(ok("status CDAID position"), paused);

    ok("play CDAID"); // resumes where it paused
    EXPECT_EQ(ok("status CDAID mode"), "playing");
    std::this_thread::sleep_for(200ms);
    ok("stop CDAID");
    std::string stopped = ok("status CDAID position");
    EXPECT_GT(stopped, paused);
    EXPECT_EQ(ok("status CDAID mode"), "stopped");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ok("status CDAID position"), stopped);

    ok("play CDAID notify");
    ok("seek CDAID to 3"); // a seek stops the play
    // The play ended by the seek is reported as superseded.
    EXPECT_EQ(nextNote(), mci::NotifySuperseded);
    EXPECT_EQ(ok("status CDAID mode"), "stopped");
    EXPECT_EQ(ok("status CDAID position"), "03:00:00:00");

    // With nothing paused, resume is refused at once even with wait.
    EXPECT_EQ(send("resume CDAID wait").code, mci::ErrNonapplicableFunction); // nothing to resume, no hang

    // What was heard is the start of track 1 up to the stop, nothing repeated at the pause (a few
    // sectors more came from the play the seek cut off).
    engine.reset();
    auto heard = cdtest::readSamples(heardPath);
    // Seconds and frames of "tt:mm:ss:ff"; e.g. "01:00:01:20" gives 1 * 75 + 20 = 95 sectors.
    int stoppedSectors = std::stoi(stopped.substr(6, 2)) * 75 + std::stoi(stopped.substr(9, 2));
    // Samples / 2 channels / 588 frames per sector (44100 / 75).
    double heardSectors = heard.size() / 2.0 / cdtest::FramesPerSector;
    EXPECT_GE(heardSectors, stoppedSectors - 1);
    EXPECT_LE(heardSectors, stoppedSectors + 10);
    // Everything heard is track 1's 440 Hz tone.
    EXPECT_NEAR(frequencyAt(heard, 0.0, stoppedSectors / 75.0), 440, 10);
}

TEST_F(CdAudio, doorOpenTakesTheDiscAwayAndClosingBringsItBack) {
    openTmsf(threeTracks());
    ok("seek CDAID to 2");
    ok("play CDAID notify");
    ok("set CDAID door open");
    // Opening the door ends a play started with notify as aborted.
    EXPECT_EQ(nextNote(), mci::NotifyAborted);
    EXPECT_EQ(ok("status CDAID mode"), "open");
    EXPECT_EQ(ok("status CDAID media present"), "false");
    for (const char* command :
         {"status CDAID position", "status CDAID number of tracks", "status CDAID current track",
          "status CDAID length track 1", "play CDAID", "seek CDAID to 2"})
        EXPECT_EQ(send(command).code, mci::ErrDeviceNotReady) << command;
    // Repeating the door command is accepted without error, as is the second close at 519.
    ok("set CDAID door open"); // again: nothing changes
    ok("set CDAID door closed");
    EXPECT_EQ(ok("status CDAID media present"), "true");
    EXPECT_EQ(ok("status CDAID mode"), "stopped");
    // The disc comes back at its start, not at the place it was playing when taken away.
    EXPECT_EQ(ok("status CDAID position"), "01:00:00:00");
    EXPECT_EQ(ok("status CDAID number of tracks"), "3");
    ok("set CDAID door closed");
    ok("close CDAID");
}

TEST_F(CdAudio, followsFileLinesPregapsAndSoundFiles) {
    // a.bin: track 1 (2 s at 440 Hz), then track 2's INDEX 00 pregap (1 s of silence) and its audio
    // (1 s at 880 Hz). "c.wav", a mono WAVE file: track 3 (1 s at 1320 Hz) after a 0.4 s PREGAP.
    std::string bin = dir.file("a.bin");
    appendTone(dir, bin, 2.0, 440);
    appendTone(dir, bin, 1.0, 0);
    appendTone(dir, bin, 1.0, 880);
    // The sheet names the file C.WAV while the file is c.wav, so the open has to find it whatever
    // the case.
    testsupport::makeTone(dir.file("c.wav"), 1.0, 1320, 44100, 1);
    std::string cue = dir.file("album.cue");
    writeText(cue,
              "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:02:00\n"
              "INDEX 01 00:03:00\nFILE \"C.WAV\" WAVE\nTRACK 03 AUDIO\nPREGAP 00:00:30\nINDEX 01 00:00:00\n");
    openTmsf(cue);
    // Track 1 runs up to track 2's INDEX 01, so it includes the 1 s INDEX 00 pregap: 2 s + 1 s.
    EXPECT_EQ(ok("status CDAID length track 1"), "00:03:00");
    // 1 s of track 2 plus track 3's 0.4 s PREGAP (30 frames), which the sheet adds as silence and
    // no file holds.
    EXPECT_EQ(ok("status CDAID length track 2"), "00:01:30");
    EXPECT_EQ(ok("status CDAID length track 3"), "00:01:00");
    ok("seek CDAID to 2");
    ok("set CDAID time format msf");
    // Track 2's INDEX 01 is 3 s into the image, plus the 2 s msf offset.
    EXPECT_EQ(ok("status CDAID position"), "00:05:00");
    ok("play CDAID notify");
    EXPECT_EQ(nextNote(), mci::NotifySuccessful);
    auto heard = cdtest::readSamples(heardPath);
    // 1 s of track 2, 0.4 s of pregap, 1 s of track 3.
    EXPECT_NEAR(heard.size() / 2.0 / cdtest::Rate, 2.4, 0.02);
    EXPECT_NEAR(frequencyAt(heard, 0.02, 0.98), 880, 20);
    // frequencyAt returns exactly 0 when no sample in the window is loud.
    EXPECT_EQ(frequencyAt(heard, 1.02, 1.38), 0);
    EXPECT_NEAR(frequencyAt(heard, 1.42, 2.38), 1320, 20);
}

TEST_F(CdAudio, dataTracksAreListedButSkipped) {
    std::string bin = dir.file("mixed.bin");
    appendTone(dir, bin, 1.0, 440);
    // 75 sectors of 2352 bytes of pseudorandom bytes.
    cdtest::appendBytes(bin, 75 * 2352, 7); // a second of data sectors: noise if it were played
    appendTone(dir, bin, 1.0, 880);
    std::string cue = dir.file("mixed.cue");
    writeText(cue, "FILE mixed.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\n"
                   "INDEX 01 00:01:00\nTRACK 03 AUDIO\nINDEX 01 00:02:00\n");
    openTmsf(cue);
    EXPECT_EQ(ok("status CDAID number of tracks"), "3");
    EXPECT_EQ(ok("status CDAID length track 2"), "00:01:00");
    ok("play CDAID notify");
    EXPECT_EQ(nextNote(), mci::NotifySuccessful);
    auto heard = cdtest::readSamples(heardPath);
    // Only the two audio seconds are heard, so the data track was skipped without any of its bytes
    // played.
    EXPECT_NEAR(heard.size() / 2.0 / cdtest::Rate, 2.0, 0.02);
    EXPECT_NEAR(frequencyAt(heard, 0.02, 0.98), 440, 20);
    EXPECT_NEAR(frequencyAt(heard, 1.02, 1.98), 880, 20);
}

TEST_F(CdAudio, ninetyNineTracks) {
    std::string bin = dir.file("many.bin");
    std::string cue = "FILE many.bin BINARY\n";
    // 0.2 s is 15 sectors at 75 per second.
    appendTone(dir, bin, 0.2, 440); // 15 sectors a track, the same tone repeated
    std::string one;
    {
        std::ifstream in(bin, std::ios::binary);
        one.assign(std::istreambuf_iterator<char>(in), {});
    }
    // 98 more copies of the tone, so all 99 tracks have the same 15 sectors.
    std::ofstream(bin, std::ios::binary | std::ios::app) << [&] {
        std::string rest;
        for (int i = 1; i < 99; ++i)
            rest += one;
        return rest;
    }();
    for (int t = 1; t <= 99; ++t) {
        int sectors = (t - 1) * 15;
        char line[64];
        // Minutes are sectors / 4500 (75 * 60); e.g. track 99 starts at 98 * 15 = 1470 sectors,
        // "00:19:45".
        std::snprintf(line, sizeof line, "TRACK %02d AUDIO\nINDEX 01 %02d:%02d:%02d\n", t, sectors / 4500,
                      sectors / 75 % 60, sectors % 75);
        cue += line;
    }
    writeText(dir.file("many.cue"), cue);
    openTmsf(dir.file("many.cue"));
    EXPECT_EQ(ok("status CDAID number of tracks"), "99");
    EXPECT_EQ(ok("status CDAID length track 99"), "00:00:15");
    ok("seek CDAID to 99");
    EXPECT_EQ(ok("status CDAID position"), "99:00:00:00");
    EXPECT_EQ(ok("status CDAID current track"), "99");
    EXPECT_EQ(send("status CDAID length track 100").code, mci::ErrOutOfRange);
    // 99 * 15 = 1485 sectors, which is 19 s and 60 frames.
    EXPECT_EQ(ok("status CDAID length"), "00:19:60");
}

TEST_F(CdAudio, playFromAndToInTmsf) {
    openTmsf(threeTracks());
    // From 1 s into track 1 up to the start of track 2 is 1 s of sound, and play stops where the
    // to position is.
    ok("play CDAID from 1:0:1:0 to 2 notify");
    EXPECT_EQ(nextNote(), mci::NotifySuccessful);
    EXPECT_EQ(ok("status CDAID position"), "02:00:00:00");
    auto heard = cdtest::readSamples(heardPath);
    EXPECT_NEAR(heard.size() / 2.0 / cdtest::Rate, 1.0, 0.02);
    // A from position after the to position is refused.
    EXPECT_EQ(send("play CDAID from 3 to 2").code, mci::ErrOutOfRange);
}

struct BadImage {
    const char* name;
    const char* cue;   // empty: TALUVO_CDROM names a file that does not exist
    double binSeconds; // "a.bin", 0 for none
    int code;
    const char* detail; // part of the description
};

// Reuses the CdAudio fixture's folder and helpers with a BadImage for each case.
class CdAudioBadImage : public CdAudio, public testing::WithParamInterface<BadImage> {};

TEST_P(CdAudioBadImage, openFailsWithAClearDescription) {
    const BadImage& b = GetParam();
    if (b.binSeconds > 0) appendTone(dir, dir.file("a.bin"), b.binSeconds, 440);
    std::string cue = dir.file("bad.cue");
    // An empty sheet writes no file, so the open meets a path that does not exist.
    if (*b.cue) writeText(cue, b.cue);
    useDisc(cue);
    mci::Reply r = send("open cdaudio alias CDAID shareable");
    EXPECT_EQ(r.code, b.code) << r.description;
    EXPECT_NE(r.description.find(b.detail), std::string::npos) << r.description;
    // A failed open leaves no alias behind.
    EXPECT_EQ(send("status CDAID mode").code, mci::ErrInvalidDeviceId); // nothing stays open
}

INSTANTIATE_TEST_SUITE_P(
    Cue, CdAudioBadImage,
    testing::Values(
        BadImage{"missingCue", "", 0, mci::ErrFileNotFound, "bad.cue"},
        BadImage{"missingBin", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 0,
                 mci::ErrFileNotFound, "gone.bin"},
        BadImage{"shortBin",
                 "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
                 2.0, mci::ErrInvalidFile, "shorter than the CUE sheet says"},
        BadImage{"malformed", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 0:0\n", 1.0, mci::ErrInvalidFile,
                 "line 3: time \"0:0\" is not mm:ss:ff"},
        BadImage{"noTracks", "REM nothing here\n", 0, mci::ErrInvalidFile, "no TRACK"},
        BadImage{"wrongSoundFile", "FILE a.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 1.0,
                 mci::ErrInvalidFile, "a.bin"}),
    [](const testing::TestParamInfo<BadImage>& info) { return info.param.name; });

TEST_F(CdAudio, soundFileOfAnotherRateIsRefused) {
    // A 48000 Hz stereo file: the description has to name the 44100 Hz that is needed.
    testsupport::makeTone(dir.file("t.wav"), 0.5, 440, 48000, 2);
    writeText(dir.file("t.cue"), "FILE t.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    useDisc(dir.file("t.cue"));
    mci::Reply r = send("open cdaudio alias CDAID shareable");
    EXPECT_EQ(r.code, mci::ErrInvalidFile);
    EXPECT_NE(r.description.find("44100 Hz"), std::string::npos) << r.description;
}

TEST_F(CdAudio, dataOnlyDiscOpensButDoesNotPlay) {
    // 75 sectors of 2048 bytes, matching MODE1/2048.
    cdtest::appendBytes(dir.file("data.bin"), 75 * 2048, 3);
    writeText(dir.file("data.cue"), "FILE data.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    openTmsf(dir.file("data.cue"));
    EXPECT_EQ(ok("status CDAID number of tracks"), "1");
    mci::Reply r = send("play CDAID notify");
    EXPECT_EQ(r.code, mci::ErrNonapplicableFunction);
    EXPECT_NE(r.description.find("no audio tracks"), std::string::npos) << r.description;
    EXPECT_EQ(ok("status CDAID mode"), "stopped");
}

TEST_F(CdAudio, withoutImageOrDriveOpenSaysSo) {
    // No TALUVO_CDROM: the default drive, and this machine has none.
    engine = std::make_unique<mci::Engine>(mci::AudioBackend::make("null"));
    unsetenv("TALUVO_CDROM");
    mci::Reply r = send("open cdaudio alias CDAID shareable");
    EXPECT_EQ(r.code, mci::ErrDeviceNotReady);
    EXPECT_NE(r.description.find("no CD drive"), std::string::npos) << r.description;
    // A folder is neither an image nor a drive. The layer reads the setting when it starts.
    setenv("TALUVO_CDROM", dir.path().c_str(), 1);
    engine = std::make_unique<mci::Engine>(mci::AudioBackend::make("null"));
    r = send("open cdaudio alias CDAID shareable");
    EXPECT_EQ(r.code, mci::ErrInvalidFile);
    EXPECT_NE(r.description.find(dir.path().string()), std::string::npos) << r.description;
}

TEST_F(CdAudio, playWithoutSoundOutputFailsClearlyAndKeepsTheDisc) {
    std::string cue = threeTracks();
    setenv("TALUVO_CDROM", cue.c_str(), 1);
    // With the backend given as null:fail, opening sound output fails, so play fails.
    engine = std::make_unique<mci::Engine>(mci::AudioBackend::make("null:fail"));
    ok("open cdaudio alias CDAID shareable");
    ok("set CDAID time format tmsf");
    ok("seek CDAID to 2");
    EXPECT_EQ(send("play CDAID notify wait").code, mci::ErrWaveOutputsUnsuitable);
    EXPECT_EQ(ok("status CDAID mode"), "stopped");
    // The failed play leaves the mode and the position seek gave untouched.
    EXPECT_EQ(ok("status CDAID position"), "02:00:00:00");
}

TEST_F(CdAudio, imageCutShortWhilePlayingEndsWithFailure) {
    std::string cue = threeTracks();
    openTmsf(cue);
    ok("play CDAID notify");
    std::this_thread::sleep_for(200ms);
    // The image is emptied 200 ms into the play, while track 1 is still sounding.
    std::filesystem::resize_file(dir.file("my audio.bin"), 0);
    EXPECT_EQ(nextNote(), mci::NotifyFailure);
    EXPECT_EQ(ok("status CDAID mode"), "stopped");
    std::string at = ok("status CDAID position");
    // The position stays where the sound stopped, inside track 1's first second.
    EXPECT_LT(at, "01:00:01:00");
    EXPECT_EQ(ok("status CDAID current track"), "1");
}

} // namespace
