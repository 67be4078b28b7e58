// The MIDI reader: lengths and event times from the tempo map, and clear errors for broken files.
#include <gtest/gtest.h>

#include "mci/drivers/sequencer/MidiFile.h"
#include "tests/sequencer/SeqTestSupport.h"

using mci::midi::MidiFile;
using namespace seqtest;

namespace {

// Format 0 at 480 ticks per quarter: 960 ticks at 500000 us (1 s), a tempo change, then 960 ticks at
// 250000 us (0.5 s). Notes after the first use running status.
Bytes format0WithTempoChange() {
    Track t;
    t.tempo(0, 500000).ev(0, {0xC0, 19}).ev(0, {0x90, 60, 100}).ev(480, {62, 100}).ev(480, {60, 0});
    t.tempo(0, 250000).ev(0, {62, 0}).ev(480, {0x90, 64, 90}).ev(480, {0x80, 64, 0}).end();
    return smf(0, 480, {t});
}

// Format 1 at 96 ticks: the tempo map in track 1 (600000 us for 96 ticks, then 300000 us), the notes
// in track 2 at ticks 0, 144 (750 ms) and 288 (1200 ms).
Bytes format1TempoTrack() {
    Track map, notes;
    map.tempo(0, 600000).tempo(96, 300000).end();
    notes.ev(0, {0x90, 60, 100}).ev(144, {0x80, 60, 0}).ev(0, {0x91, 67, 80}).ev(144, {67, 0}).end();
    return smf(1, 96, {map, notes});
}

// A tempo change in the last track still times the events of the first.
Bytes format1TempoInLaterTrack() {
    Track a, b;
    a.ev(0, {0x90, 60, 100}).ev(200, {0x80, 60, 0}).end();
    b.tempo(100, 1000000).end();
    return smf(1, 100, {a, b}); // 100 ticks at 0.5 s/quarter, 100 at 1 s: 1500 ms
}

struct LengthCase {
    const char* name;
    Bytes bytes;
    std::int64_t lengthMs;
    int events;                   // channel and sysex events read
    std::int64_t lastEventMicros; // time of the last of them
};

class MidiLength : public testing::TestWithParam<LengthCase> {};

TEST_P(MidiLength, lengthAndEventTimesFollowTheTempoMap) {
    const LengthCase& c = GetParam();
    MidiFile f;
    mci::Error e = MidiFile::parse(c.bytes, f);
    ASSERT_FALSE(e) << mci::describe(e);
    EXPECT_EQ(f.lengthMs(), c.lengthMs);
    ASSERT_EQ(int(f.events().size()), c.events);
    EXPECT_EQ(f.events().back().micros, c.lastEventMicros);
}

Bytes smpte() {
    Track t;
    t.tempo(0, 100000).ev(0, {0x90, 60, 100}).ev(1000, {0x80, 60, 0}).end(1500);
    return smf(0, std::uint16_t((0x100 - 25) << 8 | 40), {t}); // 25 fps x 40 = 1000 ticks per second
}

Bytes defaultTempoWithSysex() {
    Track t;
    t.ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}).ev(0, {0xB0, 7, 100}).ev(250, {0xB0, 7, 90}).end();
    return smf(0, 100, {t}); // no tempo: 120 bpm, 250 ticks at 5 ms
}

INSTANTIATE_TEST_SUITE_P(
    Files, MidiLength,
    testing::Values(LengthCase{"format0", format0WithTempoChange(), 1500, 7, 1'500'000},
                    LengthCase{"format1", format1TempoTrack(), 1200, 4, 1'200'000},
                    LengthCase{"tempoInLaterTrack", format1TempoInLaterTrack(), 1500, 2, 1'500'000},
                    LengthCase{"rmid", rmid(format0WithTempoChange()), 1500, 7, 1'500'000},
                    LengthCase{"smpteIgnoresTempo", smpte(), 2500, 2, 1'000'000},
                    LengthCase{"defaultTempoAndSysex", defaultTempoWithSysex(), 1250, 3, 1'250'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiFile, eventsOfAllTracksAreMergedInTimeOrder) {
    MidiFile f;
    ASSERT_FALSE(MidiFile::parse(format1TempoTrack(), f));
    std::vector<std::pair<std::int64_t, int>> got;
    for (const auto& ev : f.events())
        got.emplace_back(ev.micros, ev.status);
    std::vector<std::pair<std::int64_t, int>> want{
        {0, 0x90}, {750000, 0x80}, {750000, 0x91}, {1200000, 0x91}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(f.trackCount(), 2);
}

struct BadCase {
    const char* name;
    Bytes bytes;
    const char* says; // part of the error's detail
};

class MidiBad : public testing::TestWithParam<BadCase> {};

TEST_P(MidiBad, isRejectedWithAClearError) {
    const BadCase& c = GetParam();
    MidiFile f;
    mci::Error e = MidiFile::parse(c.bytes, f);
    EXPECT_EQ(e.code, mci::ErrInvalidFile);
    EXPECT_NE(e.detail.find(c.says), std::string::npos) << e.detail;
}

Bytes cut(Bytes b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

Bytes withTrack(std::initializer_list<std::uint8_t> events) {
    Track t;
    t.raw(events);
    return smf(0, 96, {t});
}

// Events each the longest possible delta (2^28 - 1 ticks) after the one before.
Bytes longestDeltas(int count) {
    Track t;
    t.ev(0, {0xB0, 7, 1});
    for (int i = 0; i < count; ++i)
        t.ev(0x0FFFFFFF, {7, 1});
    return smf(0, 96, {t});
}

Bytes riffWithoutData() {
    Bytes b{'R', 'I', 'F', 'F', 12, 0, 0, 0, 'R', 'M', 'I', 'D', 'I', 'N', 'F', 'O', 0, 0, 0, 0};
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MidiBad,
    testing::Values(
        BadCase{"empty", {}, "not a MIDI file"},
        BadCase{"text", {'h', 'e', 'l', 'l', 'o'}, "not a MIDI file"},
        BadCase{"truncatedTrack", cut(format0WithTempoChange(), 5), "cut short"},
        BadCase{"headerOnly", cut(smf(1, 96, {Track{}, Track{}}), 16), "holds only 0"},
        BadCase{"missingTrack", smf(1, 96, {Track{}.end()}, 3), "declares 3 tracks"},
        BadCase{"runningStatusFirst", withTrack({0x00, 60, 100}), "data byte"},
        BadCase{"dataByteAbove127", withTrack({0x00, 0x90, 60, 0x90}), "above 127"},
        BadCase{"unknownStatus", withTrack({0x00, 0xF4}), "unknown event"},
        BadCase{"longDelta", withTrack({0x81, 0x81, 0x81, 0x81, 0x01}), "longer than 4 bytes"},
        BadCase{"metaPastEnd", withTrack({0x00, 0xFF, 0x01, 0x7F, 'a'}), "cut short"},
        BadCase{"sysexPastEnd", withTrack({0x00, 0xF0, 0x10, 0x7E}), "cut short"},
        BadCase{"tempoZero", withTrack({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "tempo of 0"},
        BadCase{"tempoWrongLength", withTrack({0x00, 0xFF, 0x51, 0x02, 1, 0}), "tempo event"},
        // 2^28 ticks at one tick per quarter of 16.7 s: years of playing time.
        BadCase{"absurdLength", smf(0, 1, {Track{}.tempo(0, 0xFFFFFF).end(0x0FFFFFFF)}), "24 hours"},
        BadCase{"ticksOverflow", longestDeltas(17), "far apart"},
        BadCase{"format2", smf(2, 96, {Track{}.end()}), "format 2"},
        BadCase{"divisionZero", smf(0, 0, {Track{}.end()}), "division of 0"},
        BadCase{"badSmpte", smf(0, std::uint16_t((0x100 - 23) << 8 | 4), {Track{}.end()}), "SMPTE"},
        BadCase{"riffWithoutData", riffWithoutData(), "\"data\" chunk"},
        BadCase{"riffNotMidi", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "RMID"},
        BadCase{"format0SeveralTracks", smf(0, 96, {Track{}.end(), Track{}.end()}), "format 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiFile, loadNamesTheFileInItsErrors) {
    MidiFile f;
    mci::Error e = MidiFile::load("/nonexistent/tune.mid", f);
    EXPECT_EQ(e.code, mci::ErrFileNotFound);
    EXPECT_NE(e.detail.find("/nonexistent/tune.mid"), std::string::npos);
}

} // namespace
