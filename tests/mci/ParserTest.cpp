// Command strings into Command data: what each string means, and where bad strings fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mci/Parser.h"

using namespace mci;

namespace {

// Each entry pairs a command string with checks run on the Command it parses into.
struct Good {
    const char* text;
    std::function<void(const Command&)> check;
};

class ParseGood : public testing::TestWithParam<Good> {};

// ASSERT stops on a parse error, so the checks never run on a half-filled Command. describe(e)
// shows the reason.
TEST_P(ParseGood, fillsTheFields) {
    Command c;
    Error e = parseCommand(GetParam().text, c);
    ASSERT_EQ(e.code, Ok) << GetParam().text << ": " << describe(e);
    GetParam().check(c);
}

// Keywords match in any case and across spaces and tabs, but names, aliases and quoted text keep
// their case and spaces.
const Good goodStrings[] = {
    {"open cdaudio alias CDAID shareable",
     [](const Command& c) {
         EXPECT_EQ(c.verb, Verb::Open);
         EXPECT_EQ(c.device, "cdaudio");
         EXPECT_EQ(c.alias, "CDAID");
         EXPECT_TRUE(c.shareable);
         // Flags the string does not name stay false.
         EXPECT_FALSE(c.wait || c.notify || c.newMedia);
     }},
    {"  OPEN   \"my take.wav\"\ttype WaveAudio ALIAS a  ",
     [](const Command& c) {
         EXPECT_EQ(c.device, "my take.wav");
         // The type value is folded to lower case ("WaveAudio" gives "waveaudio"), while the alias
         // "a" and the device name keep theirs.
         EXPECT_EQ(c.type, "waveaudio");
         EXPECT_EQ(c.alias, "a");
     }},
    {"open new type waveaudio alias rec",
     [](const Command& c) {
         // A bare "new" in the device place sets newMedia and leaves the device empty.
         EXPECT_TRUE(c.newMedia);
         EXPECT_EQ(c.device, "");
         EXPECT_EQ(c.alias, "rec");
     }},
    {"open /tmp/target.wav new type waveaudio alias rec",
     [](const Command& c) {
         // "new" after a path keeps the path as the device.
         EXPECT_TRUE(c.newMedia);
         EXPECT_EQ(c.device, "/tmp/target.wav");
     }},
    // A quoted "new" is a file of that name.
    {"open \"new\" type waveaudio",
     [](const Command& c) {
         // Quoting takes away a word's keyword meaning.
         EXPECT_FALSE(c.newMedia);
         EXPECT_EQ(c.device, "new");
     }},
    {"close all wait",
     [](const Command& c) {
         EXPECT_EQ(c.verb, Verb::Close);
         // "all" is kept as an ordinary device name; the parser gives it no special field.
         EXPECT_EQ(c.device, "all");
         EXPECT_TRUE(c.wait);
     }},
    {"play CDAID notify",
     [](const Command& c) {
         EXPECT_EQ(c.verb, Verb::Play);
         EXPECT_TRUE(c.notify);
         // notify alone does not imply wait.
         EXPECT_FALSE(c.wait);
     }},
    {"play a from 02:01:00:00 to 3 wait notify",
     [](const Command& c) {
         // Positions stay as written in fromText and toText, and the numeric from is left empty by
         // the parser.
         EXPECT_EQ(c.fromText, "02:01:00:00");
         EXPECT_EQ(c.toText, "3");
         EXPECT_FALSE(c.from.has_value());
         EXPECT_TRUE(c.wait && c.notify);
     }},
    {"pause a", [](const Command& c) { EXPECT_EQ(c.verb, Verb::Pause); }},
    {"resume a", [](const Command& c) { EXPECT_EQ(c.verb, Verb::Resume); }},
    {"stop a", [](const Command& c) { EXPECT_EQ(c.verb, Verb::Stop); }},
    {"seek CDAID to 7",
     [](const Command& c) {
         // A number after "to" gives Position plus its text, while "start" and "end" choose their
         // own values.
         EXPECT_EQ(c.seekTo, SeekTo::Position);
         EXPECT_EQ(c.seekText, "7");
     }},
    {"seek CDAID to start", [](const Command& c) { EXPECT_EQ(c.seekTo, SeekTo::Start); }},
    {"seek a TO END", [](const Command& c) { EXPECT_EQ(c.seekTo, SeekTo::End); }},
    {"step a by 5 reverse",
     [](const Command& c) {
         // "by 5" is taken as an integer, and reverse is a separate flag.
         EXPECT_EQ(c.stepBy, 5);
         EXPECT_TRUE(c.reverse);
     }},
    {"step a",
     [](const Command& c) {
         // Without "by", the step is 1.
         EXPECT_EQ(c.stepBy, 1);
         EXPECT_FALSE(c.reverse);
     }},
    {"record a overwrite from 0 to 500",
     [](const Command& c) {
         // overwrite and insert are separate flags; one does not set the other.
         EXPECT_TRUE(c.overwrite);
         EXPECT_FALSE(c.insert);
         EXPECT_EQ(c.fromText, "0");
         EXPECT_EQ(c.toText, "500");
     }},
    {"record a insert", [](const Command& c) { EXPECT_TRUE(c.insert); }},
    {"save a \"/tmp/out file.wav\" wait",
     [](const Command& c) {
         // A quoted file name keeps its spaces.
         EXPECT_EQ(c.file, "/tmp/out file.wav");
         EXPECT_TRUE(c.wait);
     }},
    {"delete a from 00:01 to 2000 notify",
     [](const Command& c) {
         EXPECT_EQ(c.verb, Verb::Delete);
         EXPECT_EQ(c.fromText, "00:01");
         EXPECT_EQ(c.toText, "2000");
         EXPECT_TRUE(c.notify);
     }},
    {"DELETE a",
     [](const Command& c) { EXPECT_FALSE(c.from || c.to || !c.fromText.empty() || !c.toText.empty()); }},
    {"save a wait",
     [](const Command& c) {
         // An unquoted "wait" after the alias is read as the flag, not as a file.
         EXPECT_EQ(c.file, "");
         EXPECT_TRUE(c.wait);
     }},
    {"save a \"wait\"",
     [](const Command& c) {
         // A quoted "wait" is the file name, and the flag stays unset.
         EXPECT_EQ(c.file, "wait");
         EXPECT_FALSE(c.wait);
     }},
    {"status CDAID number of tracks",
     [](const Command& c) { EXPECT_EQ(c.statusItem, StatusItem::NumberOfTracks); }},
    {"status CDAID current track",
     [](const Command& c) { EXPECT_EQ(c.statusItem, StatusItem::CurrentTrack); }},
    {"status CDAID position",
     [](const Command& c) {
         EXPECT_EQ(c.statusItem, StatusItem::Position);
         // Without "track", the track stays empty.
         EXPECT_FALSE(c.track);
     }},
    {"status CDAID length track 12",
     [](const Command& c) {
         EXPECT_EQ(c.statusItem, StatusItem::Length);
         // "track 12" fills the track as the integer 12.
         EXPECT_EQ(c.track, 12);
     }},
    {"status a position track 2", [](const Command& c) { EXPECT_EQ(c.track, 2); }},
    {"status a media present", [](const Command& c) { EXPECT_EQ(c.statusItem, StatusItem::MediaPresent); }},
    {"status a time format", [](const Command& c) { EXPECT_EQ(c.statusItem, StatusItem::TimeFormat); }},
    {"status a frame rate", [](const Command& c) { EXPECT_EQ(c.statusItem, StatusItem::FrameRate); }},
    {"status a samplespersec", [](const Command& c) { EXPECT_EQ(c.statusItem, StatusItem::SamplesPerSec); }},
    {"set CDAID time format tmsf", [](const Command& c) { EXPECT_EQ(c.timeFormat, TimeFormat::Tmsf); }},
    {"set a time format ms", [](const Command& c) { EXPECT_EQ(c.timeFormat, TimeFormat::Milliseconds); }},
    {"set a time format milliseconds door open",
     [](const Command& c) {
         EXPECT_EQ(c.timeFormat, TimeFormat::Milliseconds);
         // One set command can carry several settings.
         EXPECT_EQ(c.doorOpen, true);
     }},
    {"set CDAID door closed", [](const Command& c) { EXPECT_EQ(c.doorOpen, false); }},
    {"set a audio all off", [](const Command& c) { EXPECT_EQ(c.audioOn, false); }},
    {"set a samplespersec 8000 channels 1 bitspersample +8",
     [](const Command& c) {
         // A leading plus sign is accepted: "+8" gives 8.
         EXPECT_EQ(c.samplesPerSec, 8000);
         EXPECT_EQ(c.channels, 1);
         EXPECT_EQ(c.bitsPerSample, 8);
     }},
    {"capability a can record",
     [](const Command& c) { EXPECT_EQ(c.capabilityItem, CapabilityItem::CanRecord); }},
    {"capability a device type",
     [](const Command& c) { EXPECT_EQ(c.capabilityItem, CapabilityItem::DeviceType); }},
    {"capability a uses files",
     [](const Command& c) { EXPECT_EQ(c.capabilityItem, CapabilityItem::UsesFiles); }},
    {"status \"\"\"a\" mode", [](const Command& c) { EXPECT_EQ(c.device, "a"); }},
};

INSTANTIATE_TEST_SUITE_P(Strings, ParseGood, testing::ValuesIn(goodStrings));

// Each entry gives a bad string, the error code expected and a piece of the error's detail.
struct Bad {
    const char* text;
    int code;
    const char* detail; // a part of the error's detail, or "" for no check
};

class ParseBad : public testing::TestWithParam<Bad> {};

TEST_P(ParseBad, failsWithCodeAndPlace) {
    Command c;
    Error e = parseCommand(GetParam().text, c);
    EXPECT_EQ(e.code, GetParam().code) << GetParam().text << ": " << describe(e);
    // An empty detail is found at offset 0, which is how "" skips the check.
    EXPECT_NE(e.detail.find(GetParam().detail), std::string::npos) << GetParam().text << ": " << e.detail;
}

// Details read "at '<token>'" for a bad token and "after '<token>'" when a value is missing. For
// example, "play a from" fails after 'from'. A quoted verb or keyword loses its meaning, and an
// empty quoted value counts as missing or bad according to the field.
const Bad badStrings[] = {
    {"", ErrMissingCommandString, ""},
    {"   \t ", ErrMissingCommandString, ""},
    {"frobnicate a", ErrUnrecognizedCommand, "at 'frobnicate'"},
    {"\"play\" a", ErrUnrecognizedCommand, ""},
    {"play", ErrMissingDeviceName, "after 'play'"},
    {"play \"\"", ErrMissingDeviceName, ""},
    {"open \"my take.wav alias a", ErrNoClosingQuote, "at '\"my take.wav alias a'"},
    {"play a frum 10", ErrUnrecognizedKeyword, "at 'frum'"},
    {"play a from", ErrMissingParameter, "after 'from'"},
    {"play a from \"\"", ErrBadInteger, ""},
    {"pause a now", ErrUnrecognizedKeyword, "at 'now'"},
    {"play a from 1 from 2", ErrDuplicateFlags, "at 'from'"},
    {"play a wait wait", ErrDuplicateFlags, "at 'wait'"},
    {"record a insert overwrite", ErrFlagsNotCompatible, "at 'overwrite'"},
    {"delete a to 5 to 6", ErrDuplicateFlags, "at 'to'"},
    {"delete a insert", ErrUnrecognizedKeyword, "at 'insert'"},
    {"seek a", ErrMissingParameter, ""},
    {"seek a to", ErrMissingParameter, "after 'to'"},
    {"seek a to start to end", ErrFlagsNotCompatible, ""},
    {"step a by", ErrNoInteger, "after 'by'"},
    {"step a by five", ErrBadInteger, "at 'five'"},
    {"step a by 12x", ErrBadInteger, "at '12x'"},
    {"step a by -3", ErrOutOfRange, "at '-3'"},
    {"step a by 99999999999999999999999999", ErrBadInteger, ""},
    {"set a samplespersec 99999999999", ErrOutOfRange, ""},
    {"set a channels -1", ErrOutOfRange, ""},
    {"status a", ErrMissingParameter, ""},
    {"status a volume", ErrUnrecognizedKeyword, "at 'volume'"},
    {"status a number of", ErrMissingParameter, "after 'of'"},
    {"status a number of frogs", ErrUnrecognizedKeyword, "at 'frogs'"},
    {"status a length position", ErrFlagsNotCompatible, "at 'position'"},
    {"status a length track", ErrNoInteger, "after 'track'"},
    {"status a length track 0", ErrOutOfRange, ""},
    {"status a mode track 2", ErrFlagsNotCompatible, ""},
    {"set a", ErrMissingParameter, ""},
    {"set a time format furlongs", ErrBadTimeFormat, "at 'furlongs'"},
    {"set a door ajar", ErrUnrecognizedKeyword, "at 'ajar'"},
    {"set a door open door closed", ErrFlagsNotCompatible, ""},
    {"capability a", ErrMissingParameter, ""},
    {"capability a can fly", ErrUnrecognizedKeyword, "at 'fly'"},
    {"open a.wav type gramophone", ErrInvalidDeviceName, "at 'gramophone'"},
    {"open a.wav alias", ErrMissingStringArgument, "after 'alias'"},
    {"open a.wav alias \"\"", ErrMissingStringArgument, ""},
    {"open a.wav \"alias\" b", ErrUnrecognizedKeyword, "at 'alias'"},
};

INSTANTIATE_TEST_SUITE_P(Strings, ParseBad, testing::ValuesIn(badStrings));

TEST(Parser, nulCharacterIsRefusedRatherThanCuttingANameShort) {
    Command c;
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL in the string. Counting from 0, "open" is 0–3, the space
    // 4, the quote 5, and "a.wav" 6–10, so the NUL is at offset 11, which the detail must name.
    Error e = parseCommand("open \"a.wav\0.avi\" alias x"s, c);
    EXPECT_EQ(e.code, ErrExtraCharacters);
    EXPECT_NE(e.detail.find("offset 11"), std::string::npos) << e.detail;
}

TEST(Parser, longTokensAreCutInDetails) {
    Command c;
    // A 10000-character unknown keyword must be cut in the detail, keeping it under 100
    // characters.
    std::string text = "play a " + std::string(10000, 'x');
    Error e = parseCommand(text, c);
    EXPECT_EQ(e.code, ErrUnrecognizedKeyword);
    EXPECT_LT(e.detail.size(), 100u);
}

} // namespace
