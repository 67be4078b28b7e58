// The sequencer device against the real FluidSynth and sound font, rendering into a capturing sink
// that plays out in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/sequencer/MidiFile.h"
#include "mci/drivers/sequencer/MidiRenderer.h"
#include "tests/sequencer/SeqTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace seqtest;
using namespace std::chrono_literals;

namespace {

// An organ note (it does not decay) held from 0 to 2 s, then silence up to the end at 3 s. The
// program change comes first, so playing from the middle must replay it.
Bytes heldNote() {
    // At 480 ticks per quarter and 500000 µs per quarter a tick lasts about 1.04 ms. The note-off
    // 1920 ticks in falls at 2 s, and the end 960 ticks later at 3 s.
    Track t;
    t.tempo(0, 500000).ev(0, {0xC0, 19}).ev(0, {0xB0, 7, 110}).ev(0, {0x90, 60, 100});
    t.ev(1920, {0x80, 60, 0}).end(960);
    return smf(0, 480, {t});
}

// 1200 ms in two tracks, with a tempo change (see MidiFileTest).
Bytes twoTracks() {
    // 96 ticks at 600000 µs per quarter take 600 ms, and every later tick lasts 3125 µs. So tick
    // 144 falls at 750 ms and tick 288 at 1200 ms.
    Track map, notes;
    map.tempo(0, 600000).tempo(96, 300000).end();
    notes.ev(0, {0x90, 72, 100}).ev(144, {0x80, 72, 0}).ev(0, {0x91, 67, 80}).ev(144, {67, 0}).end();
    return smf(1, 96, {map, notes});
}

class Sequencer : public testing::Test {
  protected:
    // TALUVO_SOUNDFONT is cleared, so only the soundFont member picks a font, and an empty member
    // means the system's font.
    void SetUp() override { unsetenv("TALUVO_SOUNDFONT"); }

    std::unique_ptr<mci::Device> openFile(const std::string& name, const Bytes& bytes,
                                          mci::Error* error = nullptr) {
        std::string path = dir.file(name);
        writeFile(path, bytes);
        return openPath(path, error);
    }

    // The device is built on the capture backend. makeDevice supplies a wave audio device whenever
    // the sequencer asks for one, which is how the .au test is played. When `error` is given, the
    // open's result is handed back; otherwise a failed open fails the test. The device is returned
    // either way.
    std::unique_ptr<mci::Device> openPath(const std::string& path, mci::Error* error = nullptr) {
        mci::DeviceContext context{&backend};
        context.soundFont = soundFont;
        context.makeDevice = [](mci::DeviceType, const mci::DeviceContext& c) {
            return mci::makeWaveAudioDevice(c);
        };
        auto device = mci::makeSequencerDevice(context);
        device->setFinishHandler(finish.handler());
        mci::OpenParams params;
        params.element = path;
        mci::Error e = device->open(params);
        if (error) *error = e;
        if (!error) {
            EXPECT_FALSE(e) << mci::describe(e);
        }
        return device;
    }

    // A failed status call fails the test and returns whatever value v holds.
    static std::int64_t status(mci::Device& d, mci::StatusItem item) {
        mci::StatusValue v;
        EXPECT_FALSE(d.status(item, std::nullopt, v));
        return v.value;
    }
    static std::string mode(mci::Device& d) {
        mci::StatusValue v;
        EXPECT_FALSE(d.status(mci::StatusItem::Mode, std::nullopt, v));
        return v.text;
    }
    static mci::Error seekTo(mci::Device& d, std::int64_t ms) { return d.seek({mci::SeekTo::Position, ms}); }
    // With no `from`, play starts at the current position.
    static mci::Error playTo(mci::Device& d, std::optional<std::int64_t> to) {
        return d.play({std::nullopt, to});
    }

    testsupport::TempDir dir;
    CaptureBackend backend;
    Finish finish;
    std::string soundFont; // empty: the system's
};

class SeekInto : public Sequencer, public testing::WithParamInterface<const char*> {};

TEST_P(SeekInto, aHeldNoteSoundsAndSilenceStaysSilent) {
    std::string name = GetParam();
    auto d = openFile(name, name.ends_with(".rmi") ? rmid(heldNote()) : heldNote());
    ASSERT_EQ(status(*d, mci::StatusItem::Length), 3000);

    // Playing from 1000 ms means the program change, volume and note-on at tick 0 must be applied
    // first, or the held note would not sound.
    ASSERT_FALSE(seekTo(*d, 1000));
    EXPECT_EQ(status(*d, mci::StatusItem::Position), 1000);
    ASSERT_FALSE(playTo(*d, 1400));
    ASSERT_EQ(finish.wait(), mci::NotifySuccessful);
    EXPECT_EQ(status(*d, mci::StatusItem::Position), 1400);
    double held = backend.capture->rms(0.05, 0.4);
    EXPECT_GT(held, 0.03) << "a held note at a normal listening level";

    ASSERT_FALSE(seekTo(*d, 2300));
    // A new Finish, because the first already holds a code and wait returns only the first code.
    Finish second;
    d->setFinishHandler(second.handler());
    ASSERT_FALSE(playTo(*d, 2700));
    ASSERT_EQ(second.wait(), mci::NotifySuccessful);
    // 2300 to 2700 ms lies after the note-off at 2 s, so the level must stay below 1% of the held
    // level.
    EXPECT_LT(backend.capture->rms(0.0, 0.4), held / 100) << "nothing sounds after the note's end";
}

// Character 5 is 'm' in "held.mid" and 'r' in "held.rmi".
INSTANTIATE_TEST_SUITE_P(Files, SeekInto, testing::Values("held.mid", "held.rmi"),
                         [](const auto& info) { return info.param[5] == 'm' ? "mid" : "rmi"; });

// The player reads in the blocks the sink asks for; the sound must not depend on them: every block
// size gives, sample for sample, what one render of the whole piece gives.
class SinkPeriod : public Sequencer, public testing::WithParamInterface<long> {};

TEST_P(SinkPeriod, theSamplesAreTheSameWhateverBlocksTheSinkAsksFor) {
    const Bytes bytes = twoTracks();
    mci::midi::MidiFile file;
    ASSERT_FALSE(mci::midi::MidiFile::parse(bytes, file));
    std::unique_ptr<mci::midi::MidiRenderer> renderer;
    ASSERT_FALSE(mci::midi::MidiRenderer::create(file, mci::midi::DefaultSoundFont, renderer));
    // The reference is the whole 1200 ms rendered in one call, two floats per frame. The device's
    // output, written in blocks of the chosen period, must match it value for value.
    const long frames = long(mci::midi::microsToSample(file.lengthMicros()));
    std::vector<float> whole(std::size_t(frames) * 2);
    renderer->start(0);
    renderer->render(whole.data(), frames);

    backend.period = GetParam();
    auto d = openFile("two.mid", bytes);
    ASSERT_FALSE(d->play({}));
    ASSERT_EQ(finish.wait(), mci::NotifySuccessful);
    EXPECT_GT(backend.capture->rms(0, 1.2), 0.01);
    std::lock_guard lock(backend.capture->mutex);
    ASSERT_EQ(backend.capture->floats.size(), whole.size());
    std::size_t firstDifference = 0;
    while (firstDifference < whole.size() &&
           backend.capture->floats[firstDifference] == whole[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, whole.size()) << "the first sample that differs (of " << whole.size() << ")";
}

// At 44100 Hz these periods are about 1.5 ms, about 23 ms, 100 ms and 400 ms.
INSTANTIATE_TEST_SUITE_P(Periods, SinkPeriod, testing::Values(64L, 1000L, 4410L, 17640L));

TEST_F(Sequencer, positionAdvancesToTheEndWhichIsNotified) {
    auto d = openFile("two.mid", twoTracks());
    EXPECT_EQ(status(*d, mci::StatusItem::Length), 1200);
    ASSERT_FALSE(d->play({}));
    std::int64_t p = 0;
    // The position is read while the piece plays, so it must be above 0 and still below the 1200
    // ms length.
    EXPECT_TRUE(testsupport::waitFor([&] { return (p = status(*d, mci::StatusItem::Position)) > 0; }, 10000));
    EXPECT_LT(p, 1200);
    EXPECT_EQ(mode(*d), "playing");
    ASSERT_EQ(finish.wait(), mci::NotifySuccessful);
    EXPECT_EQ(status(*d, mci::StatusItem::Position), 1200);
    EXPECT_EQ(mode(*d), "stopped");
    // Reaching the end notifies exactly once.
    EXPECT_EQ(finish.count(), 1);
    // What was written is the whole sequence, and it is not silent.
    EXPECT_NEAR(double(backend.capture->floats.size()) / 2 / 44100, 1.2, 0.01);
    EXPECT_GT(backend.capture->rms(0, 1.2), 0.01);
}

TEST_F(Sequencer, pauseHoldsThePositionAndResumeGoesOnToTheEnd) {
    auto d = openFile("two.mid", twoTracks());
    ASSERT_FALSE(d->play({}));
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(d->pause());
    EXPECT_EQ(mode(*d), "paused");
    // The position must stay the same through 300 ms of pause, and a pause notifies nothing.
    std::int64_t p = status(*d, mci::StatusItem::Position);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(status(*d, mci::StatusItem::Position), p);
    EXPECT_EQ(finish.count(), 0);
    ASSERT_FALSE(d->play({})); // play while paused goes on from where it was
    EXPECT_EQ(mode(*d), "playing");
    ASSERT_EQ(finish.wait(), mci::NotifySuccessful);
    EXPECT_EQ(status(*d, mci::StatusItem::Position), 1200);
}

TEST_F(Sequencer, stopKeepsThePositionAndSeekToTheEndPlaysNothing) {
    auto d = openFile("held.mid", heldNote());
    ASSERT_FALSE(d->play({}));
    ASSERT_TRUE(testsupport::waitFor([&] { return status(*d, mci::StatusItem::Position) > 0; }, 10000));
    ASSERT_FALSE(d->stop());
    std::int64_t p = status(*d, mci::StatusItem::Position);
    EXPECT_GT(p, 0);
    EXPECT_LT(p, 3000);
    EXPECT_EQ(mode(*d), "stopped");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status(*d, mci::StatusItem::Position), p);
    EXPECT_EQ(finish.count(), 0) << "a stopped play is not notified";

    // Seeking to the end gives the 3000 ms length, and playing from there still notifies success.
    ASSERT_FALSE(d->seek({mci::SeekTo::End, 0}));
    EXPECT_EQ(status(*d, mci::StatusItem::Position), 3000);
    ASSERT_FALSE(d->play({}));
    EXPECT_EQ(finish.wait(), mci::NotifySuccessful);
    ASSERT_FALSE(d->seek({mci::SeekTo::Start, 0}));
    EXPECT_EQ(status(*d, mci::StatusItem::Position), 0);
}

TEST_F(Sequencer, refusesWhatItCannotDo) {
    auto d = openFile("held.mid", heldNote());
    // Milliseconds is the only time format accepted.
    EXPECT_FALSE(d->setTimeFormat(mci::TimeFormat::Milliseconds));
    for (auto format : {mci::TimeFormat::Frames, mci::TimeFormat::Samples, mci::TimeFormat::Tmsf})
        EXPECT_EQ(d->setTimeFormat(format).code, mci::ErrBadTimeFormat);
    // 3001 is one past the 3000 ms length. A `from` of 3500 or a `from` after `to` is refused just
    // as a seek past the end is.
    EXPECT_EQ(seekTo(*d, 3001).code, mci::ErrOutOfRange);
    EXPECT_EQ(d->play({3500, std::nullopt}).code, mci::ErrOutOfRange);
    EXPECT_EQ(d->play({2000, 1000}).code, mci::ErrOutOfRange);
    EXPECT_EQ(d->record({}).code, mci::ErrUnsupportedFunction);
    mci::StatusValue v;
    // Length asked with 2 as its argument is refused as out of range.
    EXPECT_EQ(d->status(mci::StatusItem::Length, 2, v).code, mci::ErrOutOfRange);
    EXPECT_FALSE(d->status(mci::StatusItem::TimeFormat, std::nullopt, v));
    EXPECT_EQ(v.text, "milliseconds");
    EXPECT_EQ(finish.count(), 0);
}

TEST_F(Sequencer, aFailingSinkEndsThePlayWithAFailureNotice) {
    auto d = openFile("held.mid", heldNote());
    // At 44100 Hz, 4410 frames is 0.1 s into the 3 s piece, so the failure comes well before the
    // end.
    backend.capture->failAfterFrames = 4410;
    ASSERT_FALSE(d->play({}));
    EXPECT_EQ(finish.wait(), mci::NotifyFailure);
    EXPECT_EQ(mode(*d), "stopped");
    EXPECT_LT(status(*d, mci::StatusItem::Position), 3000);
}

struct FontCase {
    const char* name;
    bool makeTextFile; // a file that exists but is no sound font
};

class SoundFont : public Sequencer, public testing::WithParamInterface<FontCase> {};

// Both a missing font and a file that is not a font fail the open with ErrSeqNoMidiPresent, and
// the description must contain the font's path.
TEST_P(SoundFont, thatCannotBeUsedFailsTheOpenNamingThePath) {
    std::string font = dir.file("fonts/gm.sf2");
    if (GetParam().makeTextFile) {
        std::filesystem::create_directories(dir.file("fonts"));
        writeFile(font, {'n', 'o', 't', ' ', 's', 'f', '2'});
    }
    soundFont = font;
    mci::Error e;
    auto d = openFile("held.mid", heldNote(), &e);
    EXPECT_EQ(e.code, mci::ErrSeqNoMidiPresent);
    EXPECT_NE(mci::describe(e).find(font), std::string::npos) << mci::describe(e);
}

INSTANTIATE_TEST_SUITE_P(Fonts, SoundFont,
                         testing::Values(FontCase{"missing", false}, FontCase{"notASoundFont", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequencer, aCorruptFileFailsTheOpenNamingTheFile) {
    Bytes bytes = heldNote();
    // The last four bytes (the final delta and the end-of-track event) are cut, while the MTrk
    // length still counts them, so the track runs past the end of the file.
    bytes.resize(bytes.size() - 4);
    mci::Error e;
    openFile("cut.mid", bytes, &e);
    EXPECT_EQ(e.code, mci::ErrInvalidFile);
    EXPECT_NE(mci::describe(e).find(dir.file("cut.mid")), std::string::npos) << mci::describe(e);
    openPath(dir.file("absent.mid"), &e);
    EXPECT_EQ(e.code, mci::ErrFileNotFound);
}

TEST_F(Sequencer, anAuFilePlaysAsSampledAudio) {
    std::string path = dir.file("tone.au");
    // A 0.5 s, 440 Hz stereo 16-bit tone. It opens as a sequencer device but is played through the
    // wave device from makeDevice.
    testsupport::makeTone(path, 0.5, 440, 44100, 2, 16);
    mci::Error e;
    auto d = openPath(path, &e);
    ASSERT_FALSE(e) << mci::describe(e);
    EXPECT_EQ(d->type(), mci::DeviceType::Sequencer);
    EXPECT_NEAR(double(status(*d, mci::StatusItem::Length)), 500, 2);
    ASSERT_FALSE(d->play({}));
    ASSERT_EQ(finish.wait(), mci::NotifySuccessful);
    std::lock_guard lock(backend.capture->mutex);
    // At least 99% of the tone's 44100 values must arrive, in either sample format.
    EXPECT_GE(backend.capture->floats.size() + backend.capture->shorts.size(),
              std::size_t(44100 * 0.5 * 2 * 0.99));
}

// The samples a file backend wrote (32-bit float WAV: the data chunk follows a 'data' tag).
std::vector<float> heardSamples(const std::string& path) {
    // Takes the first "data" in the file and skips the tag and its 4-byte size. The rest is read
    // as floats, and a trailing partial float is dropped.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("data");
    if (at == std::string::npos) return {};
    std::vector<float> samples((bytes.size() - at - 8) / sizeof(float));
    std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * sizeof(float));
    return samples;
}

// The synthesizer is read a second ahead of what is heard (on a real-time output that writes what is
// heard to a file). A pause holds what was read ahead and loses none of it, also once everything up
// to the end has been read; a stop drops it, so nothing of the old place sounds after a seek.
TEST(SequencerAhead, pauseKeepsWhatWasReadAheadAndStopDropsIt) {
    testsupport::TempDir dir;
    writeFile(dir.file("held.mid"), heldNote());
    const std::string heard = dir.file("heard.wav");
    // The file backend writes what is heard to a WAV, which heardSamples reads back.
    auto backend = mci::AudioBackend::make("file:" + heard);
    mci::DeviceContext context{backend.get()};
    Finish finish, second;
    auto openWith = [&](Finish& f) {
        auto device = mci::makeSequencerDevice(context);
        device->setFinishHandler(f.handler());
        mci::OpenParams params;
        params.element = dir.file("held.mid");
        EXPECT_FALSE(device->open(params));
        return device;
    };
    auto d = openWith(finish);
    auto position = [&] {
        mci::StatusValue v;
        EXPECT_FALSE(d->status(mci::StatusItem::Position, std::nullopt, v));
        return v.value;
    };

    // Paused a third of a second in, and again after 1.1 s (by then all up to the end at 1.5 s has
    // been read), each time held and played on: what is heard is the straight render of 0 to 1.5 s,
    // sample for sample.
    ASSERT_FALSE(d->play({0, 1500}));
    // Waits until the position is past 300 ms and then past 1100 ms, holds a pause each time, and
    // resumes toward 1500.
    for (std::int64_t at : {300, 1100}) {
        ASSERT_TRUE(testsupport::waitFor([&] { return position() > at; }, 10000));
        ASSERT_FALSE(d->pause());
        std::this_thread::sleep_for(200ms); // a pause held for a while: the behaviour under test
        ASSERT_FALSE(d->play({std::nullopt, 1500}));
    }
    ASSERT_EQ(finish.wait(), mci::NotifySuccessful);
    d->close();
    std::vector<float> played = heardSamples(heard);

    mci::midi::MidiFile file;
    ASSERT_FALSE(mci::midi::MidiFile::parse(heldNote(), file));
    std::unique_ptr<mci::midi::MidiRenderer> renderer;
    ASSERT_FALSE(mci::midi::MidiRenderer::create(file, mci::midi::DefaultSoundFont, renderer));
    std::vector<float> straight(std::size_t(mci::midi::msToSample(1500)) * 2);
    renderer->start(0);
    renderer->render(straight.data(), long(straight.size() / 2));
    ASSERT_EQ(played.size(), straight.size());
    std::size_t firstDifference = 0;
    float largest = 0;
    for (std::size_t i = 0; i < played.size(); ++i) {
        // `largest` stays 0 until the first mismatch, so firstDifference keeps that first index.
        if (played[i] != straight[i] && !largest) firstDifference = i;
        largest = std::max(largest, std::abs(played[i] - straight[i]));
    }
    EXPECT_EQ(largest, 0.0f) << "the pause lost or repeated some of what was read ahead; first at "
                             << firstDifference / 2 << " of " << played.size() / 2;

    // Stopped a third of a second in (the note is sounding), then 2.3 to 2.7 s, after the note's end.
    d = openWith(second);
    ASSERT_FALSE(d->play({0, 3000}));
    ASSERT_TRUE(testsupport::waitFor([&] { return position() > 300; }, 10000));
    ASSERT_FALSE(d->stop());
    const std::int64_t stoppedAt = position();
    ASSERT_FALSE(d->play({2300, 2700}));
    ASSERT_EQ(second.wait(), mci::NotifySuccessful);
    d->close();
    played = heardSamples(heard);
    // The second play, 2300 to 2700 ms, adds 400 ms of samples.
    const std::size_t tail = std::size_t(mci::midi::msToSample(400)) * 2;
    // Only the samples up to the stop and the 0.4 s tail may be heard, within 1764 values (20 ms
    // of stereo at 44100 Hz). Read-ahead beyond the stop must be dropped.
    ASSERT_NEAR(double(played.size()), double(std::size_t(mci::midi::msToSample(stoppedAt)) * 2 + tail),
                2.0 * 44100 * 2 / 100)
        << "heard: up to the stop, then 0.4 s";
    float loudest = 0;
    for (std::size_t i = played.size() - tail; i < played.size(); ++i)
        loudest = std::max(loudest, std::abs(played[i]));
    EXPECT_LT(loudest, 1e-3f) << "the note read ahead before the stop still sounded after the seek";
}

// The command strings the recorder window and the shell send, through the Engine, on the null
// sound output (real time, no server).
TEST(SequencerCommands, driveTheDeviceAsTheWindowDoes) {
    testsupport::TempDir dir;
    writeFile(dir.file("two.mid"), twoTracks());
    writeFile(dir.file("two.rmi"), rmid(twoTracks()));
    Bytes broken = twoTracks();
    // 30 bytes keep the 14-byte header and only part of the first track.
    broken.resize(30);
    writeFile(dir.file("broken.mid"), broken);
    mci::Engine engine(mci::AudioBackend::make("null"));
    struct Row {
        std::string command;
        int code;
        std::string reply; // the reply text, or a part of the failure's description
    };
    const std::string mid = dir.file("two.mid"), rmi = dir.file("two.rmi"), bad = dir.file("broken.mid");
    // "play ... wait" returns only at the end, so the position after it is already 1200. The .rmi
    // opens without "type sequencer" and reads the same length.
    const Row rows[] = {
        {"open \"" + mid + "\" type sequencer alias s", 0, ""},
        {"status s length", 0, "1200"},
        {"status s time format", 0, "milliseconds"},
        {"set s time format frames", mci::ErrBadTimeFormat, ""},
        {"play s from 900 wait", 0, ""},
        {"status s position", 0, "1200"},
        {"status s mode", 0, "stopped"},
        {"seek s to 300", 0, ""},
        {"status s position", 0, "300"},
        {"seek s to end", 0, ""},
        {"status s position", 0, "1200"},
        {"seek s to 1201", mci::ErrOutOfRange, ""},
        {"open \"" + rmi + "\" alias r", 0, ""},
        {"status r length", 0, "1200"},
        {"open \"" + bad + "\" type sequencer alias b", mci::ErrInvalidFile, bad},
        {"close all", 0, ""},
    };
    for (const Row& row : rows) {
        mci::Reply reply = engine.sendString(row.command);
        EXPECT_EQ(reply.code, row.code) << row.command << ": " << reply.description;
        // A failed row passes when its reply is part of the description; an empty reply matches
        // any description.
        if (row.code == 0)
            EXPECT_EQ(reply.text, row.reply) << row.command;
        else
            EXPECT_NE(reply.description.find(row.reply), std::string::npos)
                << row.command << ": " << reply.description;
    }
}

// Through the real sound server: what the sequencer plays is heard on the default sink's monitor.
TEST(SequencerPulse, theNoteIsHeardOnTheSoundServer) {
    ASSERT_TRUE(testsupport::pulseAvailable())
        << "needs a sound server: run under scripts/services.sh (PULSE_SERVER)";
    testsupport::TempDir dir;
    writeFile(dir.file("held.mid"), heldNote());
    const std::string heard = dir.file("heard.raw");
    // parec records the monitor of the "out" sink as raw 16-bit stereo at 44100 Hz, and timeout
    // stops it after 3 s.
    std::thread listen([&] {
        testsupport::run({"timeout", "3", "parec", "-d", "out.monitor", "--raw", "--format=s16le",
                          "--rate=44100", "--channels=2", "--latency-msec=20", heard});
    });
    // The recorder is listening before the sound starts: sound flows into its file.
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(heard, error);
            // 44100 × 4 / 5 bytes is 0.2 s of 4-byte frames, so the recorder is already writing.
            return !error && size >= 44100 * 4 / 5;
        },
        10000));
    mci::Engine engine(mci::AudioBackend::make("pulse"));
    mci::Reply open = engine.sendString("open \"" + dir.file("held.mid") + "\" type sequencer alias s");
    ASSERT_TRUE(open.ok()) << open.description;
    // 500 to 1800 ms lies inside the held note.
    mci::Reply play = engine.sendString("play s from 500 to 1800 wait");
    EXPECT_TRUE(play.ok()) << play.description;
    engine.closeAll();
    // The recorder ends on its own timeout, so join waits out the 3 s.
    listen.join();

    std::ifstream raw(heard, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(raw)), {});
    // 44100 × 4 bytes is one second of 16-bit stereo.
    ASSERT_GT(bytes.size(), 44100u * 4) << "the monitor recorded less than a second";
    double peak = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Little-endian 16-bit samples, as --format=s16le asks.
        std::int16_t v = std::int16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
        peak = std::max(peak, std::abs(double(v)) / 32768);
    }
    // 0.05 of full scale.
    EXPECT_GT(peak, 0.05) << "the organ note was not heard";
}

} // namespace
