// The CUE reader on its own: sheets as text, file sizes as numbers.
#include <gtest/gtest.h>

#include "mci/drivers/cdaudio/CueSheet.h"

using namespace mci::cdaudio;

namespace {

// Sectors per second of CD time, so every expected start and length below is a whole number of
// seconds times this. The refused frame count of 75 in badFrames shows that frames run 0 to 74.
constexpr std::int64_t Sec = 75; // sectors in a second

// Uses EXPECT rather than ASSERT because a fatal assertion cannot return a value. On failure it
// still returns the layout as it stands, so callers assert the track count before indexing into
// it. `sizes` gives one file size for each FILE, in sheet order.
DiscLayout layoutOf(const std::string& text, const std::vector<std::int64_t>& sizes) {
    CueSheet sheet;
    DiscLayout layout;
    std::string error;
    EXPECT_TRUE(parseCueSheet(text, sheet, error)) << error;
    EXPECT_TRUE(layoutCueSheet(sheet, sizes, layout, error)) << error;
    return layout;
}

// One sheet the parser must refuse. `name` becomes the test's suffix through the naming lambda
// below, so it must stay a valid identifier.
struct Bad {
    const char* name;
    std::string text;
    const char* message; // part of the error
};

class MalformedSheet : public testing::TestWithParam<Bad> {};

TEST_P(MalformedSheet, isRefusedWithTheReason) {
    CueSheet sheet;
    std::string error;
    EXPECT_FALSE(parseCueSheet(GetParam().text, sheet, error));
    // Matches by substring, so the full message may carry more around the expected part, such as a
    // line number or the quoted word.
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

const std::string audio1 = "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";

// Seconds of 60 and frames of 75 are refused, while absurdPregap in the layout suite shows that
// minutes above 99 still parse. binaryData is seven bytes given with an explicit length because it
// holds NUL bytes, and huge is 2 << 20 = 2097152 blanks.
INSTANTIATE_TEST_SUITE_P(
    Cue, MalformedSheet,
    testing::Values(
        Bad{"empty", "", "no TRACK"}, Bad{"onlyRemarks", "REM just a remark\r\n", "no TRACK"},
        Bad{"trackBeforeFile", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: TRACK before any FILE"},
        Bad{"unclosedQuote", "FILE \"a.bin BINARY\n", "line 1: a double quote"},
        Bad{"unknownFileType", "FILE a.bin ZIP\n", "unknown file type \"ZIP\""},
        Bad{"unknownCommand", audio1 + "FROBNICATE 3\n", "line 4: unknown command"},
        Bad{"unknownMode", "FILE a.bin BINARY\nTRACK 01 MODE9/17\n", "unknown track mode"},
        Bad{"track0", "FILE a.bin BINARY\nTRACK 00 AUDIO\n", "not 1 to 99"},
        Bad{"track100", "FILE a.bin BINARY\nTRACK 100 AUDIO\n", "not 1 to 99"},
        Bad{"gapInNumbers", audio1 + "TRACK 03 AUDIO\nINDEX 01 00:01:00\n", "does not follow track 1"},
        Bad{"noIndex01", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", "no INDEX 01"},
        Bad{"noIndexBeforeNextTrack", "FILE a.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n",
            "line 2: track 1 has no INDEX 01"},
        Bad{"badSeconds", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", "not mm:ss:ff"},
        Bad{"badFrames", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n", "not mm:ss:ff"},
        Bad{"signedTime", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 -1:00:00\n", "not mm:ss:ff"},
        Bad{"timeBackwards",
            "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
            "back in time"},
        Bad{"index00AfterIndex01", audio1 + "INDEX 00 00:00:00\n", "INDEX 00 must come first"},
        Bad{"pregapAfterIndex", audio1 + "PREGAP 00:02:00\n", "PREGAP after INDEX 01"},
        Bad{"indexOutsideTrack", "FILE a.bin BINARY\nINDEX 01 00:00:00\n", "INDEX outside a TRACK"},
        Bad{"fileWithoutIndex", audio1 + "FILE b.bin BINARY\n", "holds no INDEX"},
        Bad{"fileWithOnlyLaterIndex", audio1 + "FILE b.bin BINARY\nINDEX 02 00:00:00\n",
            "holds no INDEX 00 or 01"},
        Bad{"dataInSoundFile", "FILE a.wav WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
            "data track cannot lie in a sound file"},
        Bad{"binaryData",
            std::string("\x7f"
                        "ELF\0\0\x01",
                        7),
            "binary data"},
        Bad{"huge", std::string(2 << 20, ' '), "too large"}),
    [](const testing::TestParamInfo<Bad>& info) { return info.param.name; });

// The sheet has leading bytes before REM, CRLF line ends, lower-case commands, indentation, and
// PERFORMER and TITLE lines, and all of it is accepted. The backslash inside the quoted name comes
// out as a slash.
TEST(CueSheet, readsQuotedNamesCommentsAndAnyLetterCase) {
    CueSheet sheet;
    std::string error;
    ASSERT_TRUE(
        parseCueSheet("\xEF\xBB\xBFREM GENRE Rock\r\nPERFORMER \"Somebody\"\r\n"
                      "file \"My Disc\\Side A.bin\" binary\r\n  track 01 audio\r\n    TITLE \"One\"\r\n"
                      "    index 01 00:00:00\r\n",
                      sheet, error))
        << error;
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_EQ(sheet.files[0].name, "My Disc/Side A.bin");
    ASSERT_EQ(sheet.tracks.size(), 1u);
    EXPECT_TRUE(sheet.tracks[0].audio);
}

TEST(CueSheet, pregapInTheFileCountsToTheTrackBefore) {
    // Track 2 has 1 s of INDEX 00 pregap in the file, track 3 a 2 s PREGAP of generated silence and
    // a 1 s POSTGAP.
    DiscLayout d = layoutOf("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:11:00\n"
                            "TRACK 03 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:20:00\nPOSTGAP 00:01:00\n",
                            {30 * Sec * SectorBytes});
    // Track 2's INDEX 00 at 10 s lies in the file before its INDEX 01 at 11 s, so track 1 runs
    // from 0 to 11 s. Track 2 holds file seconds 11 to 20 plus the 2 s of silence made for track
    // 3's PREGAP. Track 3 therefore starts on the disc at 11 + 11 = 22 s.
    ASSERT_EQ(d.tracks.size(), 3u);
    EXPECT_EQ(d.tracks[0].start, 0);
    EXPECT_EQ(d.tracks[0].length, 11 * Sec);
    EXPECT_EQ(d.tracks[1].start, 11 * Sec);
    EXPECT_EQ(d.tracks[1].length, 11 * Sec); // 9 s of its own, then track 3's 2 s of generated pregap
    EXPECT_EQ(d.tracks[2].start, 22 * Sec);
    EXPECT_EQ(d.tracks[2].length, 11 * Sec); // 10 s to the file's end, then the 1 s postgap
    // Track 3's sectors come from 20 s into the file.
    for (const DiscPiece& p : d.pieces)
        if (p.lsn == 22 * Sec) {
            EXPECT_EQ(p.file, 0);
            EXPECT_EQ(p.offset, 20 * Sec * SectorBytes);
        }
}

TEST(CueSheet, pregapAtTheEndOfThePreviousFile) {
    // Rippers that keep gaps with the track before write INDEX 00 under the old FILE.
    DiscLayout d = layoutOf("FILE one.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                            "INDEX 00 00:04:00\nFILE two.wav WAVE\nINDEX 01 00:00:00\n",
                            {5 * Sec * 588, 3 * Sec * 588});
    // INDEX 00 under the first FILE sits at 4 s of a 5 s file. That last second is track 2's
    // pregap, yet it stays with track 1, which keeps all 5 s. Track 2 starts where the first file
    // ends and holds the second file's 3 s.
    ASSERT_EQ(d.tracks.size(), 2u);
    EXPECT_EQ(d.tracks[0].length, 5 * Sec);
    EXPECT_EQ(d.tracks[1].start, 5 * Sec);
    EXPECT_EQ(d.tracks[1].length, 3 * Sec);
}

TEST(CueSheet, mixedSectorSizesInOneFile) {
    // 10 s of 2048-byte data sectors, then audio sectors of 2352 bytes.
    DiscLayout d = layoutOf("FILE d.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nINDEX 01 00:10:00\n",
                            {10 * Sec * 2048 + 4 * Sec * SectorBytes});
    // Track 2's INDEX 01 at 10 s is 750 sectors in. Those sectors are 2048 bytes each, so its
    // bytes begin at 750 * 2048, and the remaining 4 s are read at SectorBytes per sector.
    ASSERT_EQ(d.tracks.size(), 2u);
    EXPECT_FALSE(d.tracks[0].audio);
    EXPECT_TRUE(d.tracks[1].audio);
    EXPECT_EQ(d.tracks[1].length, 4 * Sec);
    EXPECT_EQ(d.pieces.back().offset, 10 * Sec * 2048);
}

TEST(CueSheet, partialLastSectorStillCounts) {
    // Ten full sectors plus 100 bytes round up to 11 sectors rather than dropping the tail.
    DiscLayout d = layoutOf(audio1, {SectorBytes * 10 + 100});
    EXPECT_EQ(d.tracks[0].length, 11);
}

// A sheet that parses but cannot be laid out against the given file sizes.
struct BadLayout {
    const char* name;
    std::string text;
    std::vector<std::int64_t> sizes;
    const char* message;
};

class ImpossibleLayout : public testing::TestWithParam<BadLayout> {};

TEST_P(ImpossibleLayout, isRefusedWithTheReason) {
    CueSheet sheet;
    DiscLayout layout;
    std::string error;
    ASSERT_TRUE(parseCueSheet(GetParam().text, sheet, error)) << error;
    // The sheet must parse first, so each case gets as far as the layout step and fails there.
    EXPECT_FALSE(layoutCueSheet(sheet, GetParam().sizes, layout, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The cases are: a zero-byte file; track 2 at 5 s in a 3 s file; two tracks both at 0 s, which
// leaves track 1 no sectors; 101 minutes of sectors; a size of INT64_MAX, which the same length
// check must refuse; and a 999-minute pregap that parses but pushes the disc past a CD's length.
INSTANTIATE_TEST_SUITE_P(
    Cue, ImpossibleLayout,
    testing::Values(
        BadLayout{"emptyFile", audio1, {0}, "shorter than the CUE sheet says"},
        BadLayout{"trackPastTheEnd",
                  audio1 + "TRACK 02 AUDIO\nINDEX 01 00:05:00\n",
                  {3 * Sec * SectorBytes},
                  "\"a.bin\" is shorter than the CUE sheet says"},
        BadLayout{"emptyTrack",
                  audio1 + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                  {3 * Sec * SectorBytes},
                  "track 1 is empty"},
        BadLayout{"longerThanACd", audio1, {std::int64_t(101) * 60 * Sec * SectorBytes}, "longer than a CD"},
        BadLayout{"absurdSize", audio1, {INT64_MAX}, "longer than a CD"},
        BadLayout{"absurdPregap",
                  audio1 + "TRACK 02 AUDIO\nPREGAP 999:59:74\nINDEX 01 00:01:00\n",
                  {3 * Sec * SectorBytes},
                  "longer than a CD"}),
    [](const testing::TestParamInfo<BadLayout>& info) { return info.param.name; });

} // namespace
