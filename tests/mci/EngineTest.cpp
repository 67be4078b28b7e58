// The engine over scripted devices: naming, notifications, wait, positions in time formats, replies.
#include <filesystem>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "mci/Engine.h"
#include "mci/TimeFormat.h"
#include "mci/audio/Audio.h"
#include "tests/mci/ScriptedDevice.h"

using namespace mci;
using mcitest::Script;

namespace {

// One notification as the fixture records it; the defaulted == lets whole vectors of notes be
// compared in EXPECT_EQ, so a missing, extra or reordered notification fails the test.
struct Note {
    std::string alias;
    int code;
    std::uintptr_t target;
    bool operator==(const Note&) const = default;
};

// Lets gtest print a Note as alias, code and target in failure messages instead of its raw bytes.
void PrintTo(const Note& n, std::ostream* os) {
    *os << "{" << n.alias << " " << n.code << " @" << n.target << "}";
}

class EngineTest : public testing::Test {
  protected:
    // Every device the engine creates from here on comes from the script, and every notification
    // is appended under the mutex, since several tests drive the engine from more than one thread.
    EngineTest() {
        engine.setDeviceFactory(script.factory());
        engine.setNotifyHandler([this](const Notification& n) {
            std::lock_guard lock(notesMutex);
            notes.push_back({n.alias, n.code, n.target});
        });
    }

    // A target of 0 names no receiver: in the notification scenario a plain play with target 0
    // ends quietly, while the same play with target 11 still gets its failure.
    Reply send(const std::string& text, std::uintptr_t target = 0) { return engine.sendString(text, target); }
    // Fails the test without stopping it and still hands back the reply text, so a test can chain
    // on the answer of a command it expects to succeed.
    std::string ok(const std::string& text, std::uintptr_t target = 0) {
        Reply r = send(text, target);
        EXPECT_TRUE(r.ok()) << text << ": " << r.description;
        return r.text;
    }
    // Swaps the list out, so each call returns only the notifications since the previous call; the
    // step scenarios depend on this to see what one command caused.
    std::vector<Note> takeNotes() {
        std::lock_guard lock(notesMutex);
        return std::exchange(notes, {});
    }

    Script script; // outlives the engine's devices
    std::mutex notesMutex;
    std::vector<Note> notes; // outlives the engine, which reports the devices it closes at its end
    // Declared last, so it is destroyed first, while the script, the mutex and the notes its
    // handler writes to still exist.
    Engine engine{AudioBackend::make("null")};
};

// Rows of commands; every command but the last must succeed, the last gives `code`.
struct NamingCase {
    std::vector<const char*> commands;
    int code;
};

// The fixture's engine and script, fed with rows of commands from the table below.
class EngineNaming : public EngineTest, public testing::WithParamInterface<NamingCase> {};

// The loop bound i + 1 < size runs every command but the last, and none for a one-command row; the
// final check holds the rule that a success has no description and an error always has one.
TEST_P(EngineNaming, lastCommandGivesCode) {
    const auto& commands = GetParam().commands;
    for (std::size_t i = 0; i + 1 < commands.size(); ++i)
        ok(commands[i]);
    Reply r = send(commands.back());
    EXPECT_EQ(r.code, GetParam().code) << commands.back() << ": " << r.description;
    EXPECT_EQ(r.ok(), r.description.empty());
}

// Type names, element names and aliases are compared without case: a second "open A.WAV" clashes
// with "a.wav", and alias "X" with "x"; a device type without shareable can be open only once, and
// an alias may not be "all".
const NamingCase namingCases[] = {
    {{"open cdaudio", "open cdaudio"}, ErrDeviceOpen},
    {{"open cdaudio shareable", "open CDAudio shareable"}, Ok},
    {{"open cdaudio", "open cdaudio shareable"}, ErrDeviceOpen},
    {{"open cdaudio alias one", "open cdaudio alias two"}, Ok},
    {{"open a.wav", "open A.WAV"}, ErrDuplicateAlias},
    {{"open a.wav alias x", "open b.mid alias X"}, ErrDuplicateAlias},
    {{"open a.wav alias cdaudio", "open cdaudio"}, ErrDeviceOpen},
    {{"open a.wav", "status A.wav mode"}, Ok},
    {{"open a.wav alias x", "pause a.wav"}, ErrInvalidDeviceId},
    {{"open a.wav alias x", "close x", "status x mode"}, ErrInvalidDeviceId},
    {{"open a.wav alias x", "close x", "open b.wav alias x"}, Ok},
    {{"open a.xyz"}, ErrExtensionNotFound},
    {{"open /music/no_extension"}, ErrInvalidDeviceName},
    {{"open /music.d/wav"}, ErrInvalidDeviceName},
    {{"open !"}, ErrInvalidDeviceName},
    {{"open new type waveaudio alias r shareable"}, ErrUnsupportedFunction},
    {{"open a.xyz type waveaudio"}, Ok},
    {{"open new type waveaudio"}, ErrNewRequiresAlias},
    {{"open new alias r"}, ErrDeviceTypeRequired},
    {{"open new type cdaudio alias r"}, ErrUnsupportedFunction},
    {{"open /rec/take.wav new"}, Ok},
    {{"open a.wav alias all"}, ErrCannotUseAll},
    {{"open cdaudio type waveaudio"}, ErrFlagsNotCompatible},
    {{"play ghost"}, ErrInvalidDeviceId},
    {{"play all"}, ErrCannotUseAll},
    {{"close ghost"}, ErrInvalidDeviceId},
    {{"close all"}, Ok},
};

INSTANTIATE_TEST_SUITE_P(Commands, EngineNaming, testing::ValuesIn(namingCases));

struct ExtensionCase {
    const char* open;
    const char* type;
};

class EngineTypes : public EngineTest, public testing::WithParamInterface<ExtensionCase> {};

// The word after type wins over the extension, as "x.wav type sequencer" shows, and the answer is
// the device type's name in lower case whatever the case of the input.
TEST_P(EngineTypes, typeComesFromTypeWordOrExtension) {
    ok(std::string(GetParam().open) + " alias d");
    EXPECT_EQ(ok("capability d device type"), GetParam().type);
}

// Extensions are matched without case (X.AU, .MKV), several container extensions all lead to
// avivideo, and a bare device name such as CDAudio opens that type with no file.
const ExtensionCase extensionCases[] = {
    {"open x.wav", "waveaudio"},
    {"open \"/a b/X.AU\"", "waveaudio"},
    {"open x.mid", "sequencer"},
    {"open x.rmi", "sequencer"},
    {"open x.avi", "avivideo"},
    {"open x.dat", "dat"},
    {"open x.mp4", "avivideo"},
    {"open x.MKV", "avivideo"},
    {"open x.webm", "avivideo"},
    {"open x.mov", "avivideo"},
    {"open x.wav type sequencer", "sequencer"},
    {"open CDAudio", "cdaudio"},
    {"open new type waveaudio", "waveaudio"},
};

INSTANTIATE_TEST_SUITE_P(Opens, EngineTypes, testing::ValuesIn(extensionCases));

// The script records each open as its element followed by its flags; a cdaudio open has no
// element, hence the two spaces in "open  shareable".
TEST_F(EngineTest, openHandsTheDriverItsElementAndFlags) {
    ok("open \"/m/my take.wav\" alias a");
    ok("open cdaudio alias c shareable");
    ok("open /rec/target.wav new type waveaudio alias r");
    EXPECT_EQ(script.takeCalls(), (std::vector<std::string>{"open /m/my take.wav", "open  shareable",
                                                            "open /rec/target.wav new"}));
}

// Relative elements are made absolute against the working directory and normalised (".." and "."
// removed), a quoted path keeps its space, and a device opened without a file answers info file
// with an error.
TEST_F(EngineTest, infoFileAnswersTheFullPathOfTheElement) {
    const std::filesystem::path here = std::filesystem::current_path();
    ok("open \"/m/my take.wav\" alias a");
    ok("open take.wav alias b");
    ok("open ../up/./song.mid alias c");
    ok("open cdaudio alias d");
    EXPECT_EQ(ok("info a file"), "/m/my take.wav");
    EXPECT_EQ(ok("info b file"), (here / "take.wav").string());
    EXPECT_EQ(ok("info c file"), (here.parent_path() / "up/song.mid").string());
    EXPECT_EQ(send("info d file").code, ErrUnsupportedFunction);
}

TEST_F(EngineTest, missingDriverAndFailedOpenLeaveNothingOpen) {
    // A factory that returns no device makes the open fail with ErrCannotLoadDriver, and the alias
    // is not kept, so status on it finds no such device.
    engine.setDeviceFactory([](DeviceType, const DeviceContext&) { return std::unique_ptr<Device>(); });
    EXPECT_EQ(send("open cdaudio alias c").code, ErrCannotLoadDriver);
    EXPECT_EQ(send("status c mode").code, ErrInvalidDeviceId);

    engine.setDeviceFactory(script.factory());
    // The driver's own code and text come back through the engine unchanged, and the failed device
    // is destroyed at once, as liveCount shows.
    script.failures["open"] = Error(ErrFileNotFound, "/m/gone.wav: No such file or directory");
    Reply r = send("open /m/gone.wav alias a");
    EXPECT_EQ(r.code, ErrFileNotFound);
    EXPECT_NE(r.description.find("/m/gone.wav: No such file"), std::string::npos) << r.description;
    EXPECT_EQ(script.liveCount(), 0u);
    script.failures.clear();
    ok("open /m/there.wav alias a"); // the alias was not taken by the failed open
}

// close all ends every device of this engine; the second engine lives in an optional so that reset
// can destroy it at a chosen point in the test.
TEST_F(EngineTest, closeAllAndDestructorCloseEveryDevice) {
    ok("open a.wav");
    ok("open b.mid alias b");
    ok("open cdaudio");
    ok("close all");
    EXPECT_EQ(script.liveCount(), 0u);
    EXPECT_EQ(send("status b mode").code, ErrInvalidDeviceId);

    std::optional<Engine> other;
    other.emplace(AudioBackend::make("null"));
    other->setDeviceFactory(script.factory());
    std::vector<int> codes;
    other->setNotifyHandler([&](const Notification& n) { codes.push_back(n.code); });
    ASSERT_TRUE(other->sendString("open a.wav").ok());
    ASSERT_TRUE(other->sendString("open b.wav").ok());
    ASSERT_TRUE(other->sendString("play b.wav notify").ok());
    // Drops the calls made by the opens and the play, so the check after reset sees only what
    // destruction did: one close per device, and an abort only for the play that asked for notify.
    script.takeCalls();
    EXPECT_EQ(script.liveCount(), 2u);
    other.reset();
    EXPECT_EQ(codes, std::vector<int>{NotifyAborted});
    EXPECT_EQ(script.liveCount(), 0u);
    EXPECT_EQ(script.takeCalls(), (std::vector<std::string>{"close", "close"}));
}

// One step of a notification scenario: a command (or "finish CODE": the device reports the end of
// its play) and the notifications expected right after it.
struct Step {
    // A command with its notification target, the notes it must produce, and the reply code it
    // must give (Ok unless stated).
    std::string command;
    std::uintptr_t target;
    std::vector<Note> expected;
    int code = Ok;
};

TEST_F(EngineTest, notificationsComeWithTheRightCodesInOrder) {
    const Step steps[] = {
        {"open a.wav alias a notify", 1, {{"a", NotifySuccessful, 1}}},
        {"play a notify", 2, {}},
        {"play a notify", 3, {{"a", NotifySuperseded, 2}}},
        {"finish 1", 0, {{"a", NotifySuccessful, 3}}},
        {"finish 1", 0, {}}, // nothing pending any more
        {"play a notify", 4, {}},
        {"stop a notify", 5, {{"a", NotifyAborted, 4}, {"a", NotifySuccessful, 5}}},
        {"play a notify", 6, {}},
        {"seek a to start", 0, {{"a", NotifySuperseded, 6}}},
        // A wave play's notification stays pending through pause and resume.
        {"play a notify", 7, {}},
        {"pause a", 0, {}},
        {"resume a", 0, {}},
        {"finish 1", 0, {{"a", NotifySuccessful, 7}}},
        // A pause or resume with notify replaces it.
        {"play a notify", 8, {}},
        {"pause a notify", 9, {{"a", NotifySuperseded, 8}, {"a", NotifySuccessful, 9}}},
        {"resume a notify", 10, {{"a", NotifySuccessful, 10}}},
        // A failure still reaches whoever started the play.
        {"finish 8", 0, {{"a", NotifyFailure, 8}}},
        {"play a", 0, {}},
        {"finish 1", 0, {}}, // a play without notify ends quietly
        {"play a", 11, {}},
        {"finish 8", 0, {{"a", NotifyFailure, 11}}}, // ... but not a failure, when it named a receiver
        {"record a notify", 12, {}},
        {"status a position", 0, {}}, // polling does not disturb it
        {"status a mode notify", 13, {{"a", NotifySuccessful, 13}}},
        {"capability a can play notify", 14, {{"a", NotifySuccessful, 14}}},
        {"stop a", 0, {{"a", NotifyAborted, 12}}},
        {"play a notify", 15, {}},
        {"status a frame rate notify", 16, {}, ErrUnsupportedFunction}, // a failed command changes nothing
        {"play a from 1:2 notify", 17, {}, ErrBadInteger},
        {"step a by 2", 0, {{"a", NotifySuperseded, 15}}},
        // Other devices end a play's notification at a pause.
        {"open b.mid alias b", 0, {}},
        {"play b notify", 18, {}},
        {"pause b", 0, {{"b", NotifyAborted, 18}}},
        {"resume b", 0, {}},
        {"play a notify", 19, {}},
        {"close a notify", 20, {{"a", NotifyAborted, 19}, {"a", NotifySuccessful, 20}}},
    };
    // Notes are taken right after each step, so every expected notification must already have
    // reached the handler when the command or the finish call returns.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        if (s.command.starts_with("finish ")) {
            // The number after "finish " (seven characters) is passed to the script as the code
            // the device reports for the end of its play.
            script.finish(0, std::stoi(s.command.substr(7)));
        } else {
            EXPECT_EQ(send(s.command, s.target).code, s.code);
        }
        EXPECT_EQ(takeNotes(), s.expected);
    }
}

// Resume answers at once whatever the device does: it never waits for the end of the play.
TEST_F(EngineTest, resumeAnswersAtOnceAndStartsNothingWhenNothingIsPaused) {
    ok("open a.wav alias a");
    // Nothing is paused, so resume is refused rather than starting a play; the next check confirms
    // the mode stays stopped.
    EXPECT_EQ(send("resume a wait").code, ErrNonapplicableFunction);
    EXPECT_EQ(ok("status a mode"), "stopped");
    ok("play a notify");
    EXPECT_TRUE(send("resume a wait").ok()); // playing: nothing to do
    ok("pause a");
    EXPECT_TRUE(send("resume a wait").ok()); // returns although the play goes on
    EXPECT_EQ(ok("status a mode"), "playing");
}

// A report that comes from a play after a newer play has started belongs to nobody: it must not end
// the newer play's notification or its wait.
TEST_F(EngineTest, aLateReportOfAnOlderPlayIsDropped) {
    ok("open a.wav alias a");
    ok("play a notify", 1);
    ok("play a from 0 notify", 2);
    EXPECT_EQ(takeNotes(), (std::vector<Note>{{"a", NotifySuperseded, 1}}));
    // A report tagged as coming from the first play arrives after the second play replaced it; it
    // must produce no note at all.
    script.finish(0, NotifySuccessful, 1); // the first play's worker, late
    EXPECT_TRUE(takeNotes().empty());
    // Without that tag the report belongs to the play now under way, whose receiver is target 2.
    script.finish(0, NotifySuccessful);
    EXPECT_EQ(takeNotes(), (std::vector<Note>{{"a", NotifySuccessful, 2}}));
}

// A play that the device refuses leaves the play under way as it was: its notification and the
// report of its end still belong to it, also when it ends while the refused play is tried.
TEST_F(EngineTest, aRefusedPlayLeavesThePlayUnderWayItsNotification) {
    ok("open a.wav alias a");
    ok("play a notify", 1);
    script.failures["play"] = Error(ErrOutOfRange, "refused");
    // The refused play sends no note of its own; the only note is the old play's end, which still
    // goes to target 1.
    script.finishDuring["play"] = NotifySuccessful; // the old play ends while the new one is refused
    EXPECT_EQ(send("play a from 99 notify", 2).code, ErrOutOfRange);
    EXPECT_EQ(takeNotes(), (std::vector<Note>{{"a", NotifySuccessful, 1}}));
    script.finishDuring.clear();
    script.failures.clear();
    ok("play a notify", 3);
    // Once the script accepts plays again, a new play supersedes the one under way in the ordinary
    // way.
    EXPECT_EQ(send("play a to 5 notify", 4).code, Ok);
    EXPECT_EQ(takeNotes(), (std::vector<Note>{{"a", NotifySuperseded, 3}}));
}

TEST_F(EngineTest, playWaitReturnsWhenThePlayEnds) {
    ok("open a.wav alias a");
    // "close a" must stay last: after it the alias is gone and a further round could not play.
    for (const char* ender : {"finish", "stop a", "close a"}) {
        SCOPED_TRACE(ender);
        std::atomic<bool> returned{false};
        std::thread player([&] {
            EXPECT_TRUE(send("play a wait notify", 7).ok());
            returned = true;
        });
        // The play has started once the device saw it; the wait must still be blocking then.
        for (int i = 0; i < 5000 && !script.called("play - -"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(script.called("play - -"));
        // Gives a wait that returns too early 20 ms to show itself before the play is ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(returned);
        if (std::string(ender) == "finish")
            script.finish(0, NotifySuccessful);
        else
            ok(ender);
        player.join();
        EXPECT_TRUE(returned);
        std::vector<Note> got = takeNotes();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(),
                  (Note{"a", std::string(ender) == "finish" ? NotifySuccessful : NotifyAborted, 7}));
        // Clears this round's calls, otherwise the next round would find the old "play - -" at
        // once and not wait for its own play.
        script.takeCalls();
    }
}

TEST_F(EngineTest, endReportedInsidePlayIsNotLost) {
    // The scripted device reports the end of its play within the play call itself; the wait must
    // notice an end that came before it began waiting.
    script.endAtOnce = true;
    ok("open a.wav alias a");
    EXPECT_TRUE(send("play a wait notify", 5).ok()); // must not hang
    EXPECT_EQ(takeNotes(), (std::vector<Note>{{"a", NotifySuccessful, 5}}));
    EXPECT_TRUE(send("record a notify", 6).ok());
    EXPECT_EQ(takeNotes(), (std::vector<Note>{{"a", NotifySuccessful, 6}}));
}

TEST_F(EngineTest, failedPlayWithWaitReturnsAtOnce) {
    ok("open a.wav alias a");
    // The failure is given as a bare code; the play never started, so the wait returns at once and
    // no notification is sent.
    script.failures["play"] = ErrWaveOutputsUnsuitable;
    EXPECT_EQ(send("play a wait notify", 3).code, ErrWaveOutputsUnsuitable);
    EXPECT_TRUE(takeNotes().empty());
}

// Positions in command strings are read in the device's current time format.
struct PositionCase {
    const char* format; // "" keeps the device's own
    const char* command;
    std::string call; // what the device got, or "" when the command must fail
};

class EnginePositions : public EngineTest, public testing::WithParamInterface<PositionCase> {};

TEST_P(EnginePositions, areReadInTheCurrentFormat) {
    ok("open cdaudio alias c");
    // An empty format skips the set, so the command is read in the format the device starts in.
    if (*GetParam().format) ok(std::string("set c time format ") + GetParam().format);
    script.takeCalls();
    Reply r = send(GetParam().command);
    if (GetParam().call.empty()) {
        EXPECT_EQ(r.code, ErrBadInteger) << r.description;
        // A position that cannot be read is refused before anything reaches the device.
        EXPECT_TRUE(script.takeCalls().empty());
    } else {
        EXPECT_TRUE(r.ok()) << r.description;
        EXPECT_EQ(script.takeCalls(), std::vector<std::string>{GetParam().call});
    }
}

// In tmsf and msf, missing trailing fields count as zero ("0:30" is 0 min 30 s 0 frames), and a
// single number such as "to 3" passes through as it is; negative, overflowing or too many fields
// are refused.
const PositionCase positionCases[] = {
    {"", "play c from 1500", "play 1500 -"},
    {"ms", "play c from 0 to 250", "play 0 250"},
    {"samples", "seek c to 44100", "seek 44100"},
    {"tmsf", "play c from 02:01:00:00 to 3", "play " + std::to_string(packTmsf(2, 1, 0, 0)) + " 3"},
    {"tmsf", "seek c to 7", "seek 7"},
    {"msf", "seek c to 1:2:3", "seek " + std::to_string(packMsf(1, 2, 3))},
    {"msf", "record c from 0:30 to 1", "record " + std::to_string(packMsf(0, 30, 0)) + " 1"},
    {"", "play c from 1:00", ""},
    {"ms", "play c to 99999999999999999999999", ""},
    {"tmsf", "seek c to 256", ""},
    {"tmsf", "play c from 1:2:3:4:5", ""},
    {"msf", "play c from -5", ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, EnginePositions, testing::ValuesIn(positionCases));

TEST_F(EngineTest, commandDataPositionsNeedNoText) {
    ok("open a.wav alias a");
    script.takeCalls();
    // Positions set as numbers in a Command skip parsing: from 2000 reaches the device as "play
    // 2000 -", and a negative seek position is refused with ErrOutOfRange without any call.
    Command c;
    c.verb = Verb::Play;
    c.device = "a";
    c.from = 2000;
    EXPECT_TRUE(engine.execute(c).ok());
    c = Command{};
    c.verb = Verb::Seek;
    c.device = "a";
    c.seekTo = SeekTo::Position;
    c.seekPosition = 40;
    EXPECT_TRUE(engine.execute(c).ok());
    c.seekPosition = -1;
    EXPECT_EQ(engine.execute(c).code, ErrOutOfRange);
    EXPECT_EQ(script.takeCalls(), (std::vector<std::string>{"play 2000 -", "seek 40"}));
}

TEST_F(EngineTest, namesWithNulAreRefused) {
    Command c;
    c.verb = Verb::Open;
    // The length argument keeps the bytes after the NUL; a name cut at it would otherwise look
    // like a plain a.wav.
    c.device = std::string("a.wav\0.avi", 10);
    EXPECT_EQ(engine.execute(c).code, ErrFilenameRequired);
    EXPECT_EQ(script.liveCount(), 0u);
    ok("open a.wav alias a");
    c = Command{};
    c.verb = Verb::Save;
    c.device = "a";
    c.file = std::string("b.wav\0x", 7);
    EXPECT_EQ(engine.execute(c).code, ErrFilenameRequired);
    EXPECT_FALSE(script.called("save b.wav"));
}

TEST_F(EngineTest, refusedTimeFormatKeepsTheOldOne) {
    ok("open a.wav alias a");
    ok("set a time format msf");
    // After the refusal the device keeps msf, so a position packed with packMsf comes back as
    // "01:02:03".
    EXPECT_EQ(send("set a time format bytes").code, ErrBadTimeFormat);
    EXPECT_EQ(ok("status a time format"), "msf");
    script.position = packMsf(1, 2, 3);
    EXPECT_EQ(ok("status a position"), "01:02:03");
}

TEST_F(EngineTest, startsInTheDevicesOwnFormat) {
    // With no set command the device's own format applies, both to the reply and to reading "seek
    // c to 5".
    script.initialFormat = TimeFormat::Tmsf;
    ok("open cdaudio alias c");
    script.position = packTmsf(4, 1, 2, 3);
    EXPECT_EQ(ok("status c time format"), "tmsf");
    EXPECT_EQ(ok("status c position"), "04:01:02:03");
    ok("seek c to 5");
    EXPECT_TRUE(script.called("seek 5"));
}

struct StatusCase {
    const char* format;
    const char* command;
    const char* reply;
};

class EngineReplies : public EngineTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(EngineReplies, areFormatted) {
    // Capabilities must be set before the open to show in the replies.
    script.capabilities.canEject = false;
    script.capabilities.hasVideo = true;
    ok("open cdaudio alias CDAID");
    ok(std::string("set CDAID time format ") + GetParam().format);
    // The scripted position is packed in the format the row sets, so each row gets a value its
    // format can print.
    script.position = std::string(GetParam().format) == "tmsf"  ? packTmsf(2, 3, 4, 5)
                      : std::string(GetParam().format) == "msf" ? packMsf(1, 2, 3)
                                                                : 1234;
    script.length = 98765;
    EXPECT_EQ(ok(GetParam().command), GetParam().reply);
}

// Every reply is text: booleans as true or false, times padded to two digits per field, and
// commands that answer nothing, such as set and stop, give an empty string.
const StatusCase statusCases[] = {
    {"ms", "status CDAID position", "1234"},
    {"ms", "status CDAID length", "98765"},
    {"tmsf", "status CDAID position", "02:03:04:05"},
    {"msf", "status CDAID position", "01:02:03"},
    {"tmsf", "status CDAID length track 2", "03:05:74"},
    {"tmsf", "status CDAID number of tracks", "12"},
    {"tmsf", "status CDAID current track", "3"},
    {"tmsf", "status CDAID time format", "tmsf"},
    {"milliseconds", "status CDAID time format", "milliseconds"},
    {"ms", "status CDAID mode", "stopped"},
    {"ms", "status CDAID media present", "true"},
    {"ms", "status CDAID samplespersec", "44100"},
    {"ms", "capability CDAID can eject", "false"},
    {"ms", "capability CDAID has video", "true"},
    {"ms", "capability CDAID can play", "true"},
    {"ms", "capability CDAID device type", "cdaudio"},
    {"ms", "set CDAID door open", ""},
    {"ms", "stop CDAID", ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, EngineReplies, testing::ValuesIn(statusCases));

TEST_F(EngineTest, modeFollowsTheTransport) {
    ok("open a.wav alias a");
    ok("play a");
    EXPECT_EQ(ok("status a mode"), "playing");
    ok("pause a");
    EXPECT_EQ(ok("status a mode"), "paused");
}

TEST_F(EngineTest, setPassesEachItemToTheDevice) {
    ok("open a.wav alias a");
    script.takeCalls();
    // One set command with several items makes one device call per item, in order; a dash stands
    // for a wave item that was not given.
    ok("set a samplespersec 8000 channels 1");
    ok("set a audio all off");
    ok("set a time format samples door closed");
    EXPECT_EQ(script.takeCalls(), (std::vector<std::string>{"set wave 8000 1 -", "set audio off",
                                                            "set time format samples", "set door closed"}));
    // Failures are looked up by the call's first words; the reply's description is the driver's
    // error put through describe.
    script.failures["set door"] = Error(ErrHardware, "the tray is stuck");
    Reply r = send("set a door open");
    EXPECT_EQ(r.code, ErrHardware);
    EXPECT_EQ(r.description, describe(Error(ErrHardware, "the tray is stuck")));
}

TEST_F(EngineTest, unsupportedCommandsAnswerWithAnError) {
    // Overrides only what a device must provide; every command the test sends beyond these gets
    // ErrUnsupportedFunction.
    struct Bare : Device {
        DeviceType type() const override { return DeviceType::Dat; }
        Capabilities capabilities() const override { return {}; }
        Error open(const OpenParams&) override { return {}; }
        void close() override {}
        Error status(StatusItem, std::optional<int>, StatusValue&) override { return ErrUnsupportedFunction; }
    };
    engine.setDeviceFactory([](DeviceType, const DeviceContext&) { return std::make_unique<Bare>(); });
    ok("open x.dat alias d");
    for (const char* c :
         {"play d", "pause d", "resume d", "stop d", "seek d to end", "step d", "record d", "save d f.wav",
          "set d door open", "set d audio all on", "set d channels 1", "status d position"})
        EXPECT_EQ(send(c).code, ErrUnsupportedFunction) << c;
    // A format the device refuses leaves milliseconds, the format this bare device answers with.
    EXPECT_EQ(send("set d time format frames").code, ErrBadTimeFormat);
    EXPECT_EQ(ok("status d time format"), "milliseconds");
    ok("close d");
}

// Status polls from one thread while another starts, ends and stops plays must neither deadlock nor
// lose a notification.
TEST_F(EngineTest, pollingWhileWorkersReportStaysConsistent) {
    ok("open a.wav alias a");
    std::atomic<bool> done{false};
    // Polls status as fast as it can on its own thread while the main thread starts, ends and
    // stops plays, to bring out any deadlock between status queries and play reports.
    std::thread poller([&] {
        while (!done)
            EXPECT_TRUE(send("status a position").ok());
    });
    constexpr int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        ok("play a notify");
        // Odd rounds end by a device report and must give NotifySuccessful; even rounds are
        // stopped and must give NotifyAborted, one note per round in order.
        if (i % 2)
            script.finish(0, NotifySuccessful);
        else
            ok("stop a");
    }
    done = true;
    poller.join();
    std::vector<Note> got = takeNotes();
    ASSERT_EQ(got.size(), std::size_t(rounds));
    for (int i = 0; i < rounds; ++i)
        EXPECT_EQ(got[i].code, i % 2 ? NotifySuccessful : NotifyAborted);
}

} // namespace
