// The taluvo-mci shell as a user runs it: its output lines, error lines and exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

using testsupport::run;

namespace {

// Each test launches this binary as its own process, so the shell's streams and exit status are
// seen exactly as a user would see them.
std::string shell() {
    return testsupport::binDir() + "/taluvo-mci";
}

// "--help" must succeed with status 0 and print the usage line somewhere in standard output.
TEST(Shell, helpPrintsUsage) {
    auto r = run({shell(), "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Usage: taluvo-mci [COMMAND ...]"), std::string::npos);
}

// Each entry of args becomes one separate argument, and each argument is one whole command line.
// When args is empty, the shell reads its commands from stdinText instead. err must match the
// whole of standard error.
struct ErrorCase {
    std::vector<std::string> args;
    std::string stdinText;
    std::string err; // the whole standard error
};

class ShellErrors : public testing::TestWithParam<ErrorCase> {};

// The shell path goes first, then the row's commands. A failing run must exit with 1, print
// nothing to standard output, and produce exactly the expected error lines. Commands that succeed
// without a reply add nothing to either stream.
TEST_P(ShellErrors, printOneLinePerFailureAndExitOne) {
    std::vector<std::string> argv{shell()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    auto r = run(argv, GetParam().stdinText);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

// Each error line reads: program name, the command as given, the message, where in the command it
// failed, and the numeric code in parentheses. The last row has no arguments, so its commands come
// from standard input.
const ErrorCase errorCases[] = {
    {{"bogus a"}, "", "taluvo-mci: bogus a: The command is not known: at 'bogus' (261)\n"},
    {{"close all", "status nope mode", "close all"},
     "",
     "taluvo-mci: status nope mode: No device is open under that name or alias: 'nope' (257)\n"},
    {{"open \"x.wav alias a"},
     "",
     "taluvo-mci: open \"x.wav alias a: A double quote in the command string is not closed: at '\"x.wav "
     "alias a' (294)\n"},
    {{"open clip.xyz"},
     "",
     "taluvo-mci: open clip.xyz: No device type is known for this file name's extension: 'clip.xyz' (281)\n"},
    // Standard input: blank lines and carriage returns are skipped; each failure is its own line.
    {{},
     "\n  \nplay\r\nclose all\nseek a to\n",
     "taluvo-mci: play: The command names no device: after 'play' (292)\n"
     "taluvo-mci: seek a to: The command needs a parameter that is missing: after 'to' (273)\n"},
};

INSTANTIATE_TEST_SUITE_P(Runs, ShellErrors, testing::ValuesIn(errorCases));

// A plain "close all" prints nothing. Adding "notify" makes it print one notification line, so a
// successful run can still have output.
TEST(Shell, succeedsWithoutOutputForCommandsWithoutReply) {
    auto r = run({shell(), "close all", "close all notify"}, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "notify all successful\n");
    EXPECT_EQ(r.err, "");
}

// A real wave file through the real waveaudio driver on the null audio backend (keeps real time).
TEST(Shell, playsARealWaveFile) {
    // The file name contains a space, which is why the open command wraps the path in double
    // quotes.
    testsupport::TempDir dir;
    std::string wav = dir.file("my take.wav");
    // The tone lasts 0.3 s at 22050 samples per second, so with the time format set to ms, "status
    // a length" gives 300 and samplespersec gives 22050.
    testsupport::makeTone(wav, 0.3, 440, 22050, 1, 16);
    // TALUVO_AUDIO picks the sound backend. It is set only around the run so the child process
    // inherits it, then unset so it cannot leak into later tests.
    setenv("TALUVO_AUDIO", "null", 1);
    auto r =
        run({shell(), "open \"" + wav + "\" alias a", "set a time format ms", "status a length",
             "status a samplespersec", "play a notify", "play a wait notify", "status a mode", "close a"});
    unsetenv("TALUVO_AUDIO");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The first "play a notify" is cut off by the second play, so it reports superseded. The
    // waiting play finishes and reports successful, leaving the device stopped.
    EXPECT_EQ(r.out, "300\n22050\nnotify a superseded\nnotify a successful\nstopped\n");

    // Pending notifications are reported when the shell closes the devices at its end.
    setenv("TALUVO_AUDIO", "null", 1);
    // Without "wait" the play is still running when the commands run out. Closing the device at
    // exit cancels it, and its pending notify reports aborted.
    r = run({shell(), "open \"" + wav + "\" alias a", "play a notify"});
    unsetenv("TALUVO_AUDIO");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "notify a aborted\n");
}

// Scripts written for the command language expect its standard answers. Each row is one run of the
// shell: its commands ({wav} is a 0.3 s wave file, {pad} a 0.6 s one whose "play ... wait" lets time
// pass), the standard output, and the codes of the failures in order.
struct StandardCase {
    const char* name;
    std::vector<std::string> commands;
    std::string out;
    std::vector<int> errors;
};

// Every occurrence of each key is replaced; the search restarts from the front after each
// replacement. Paths are substituted into both the commands and the expected output.
std::string substitute(std::string text, const std::string& wav, const std::string& pad) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{wav}", wav}, {"{pad}", pad}})
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

// Collects one code per error line: the number after the last '(' on that line, read by atoi up to
// the ')'. For example, "...'nope' (257)\n" gives 257. The open > line check rejects a '(' found
// on an earlier line. A line with no '(' adds nothing, and a final line without '\n' still counts.
std::vector<int> errorCodes(const std::string& err) {
    std::vector<int> codes;
    std::size_t line = 0;
    while (line < err.size()) {
        std::size_t end = err.find('\n', line);
        if (end == std::string::npos) end = err.size();
        const std::size_t open = err.rfind('(', end);
        if (open != std::string::npos && open > line) codes.push_back(std::atoi(err.c_str() + open + 1));
        line = end + 1;
    }
    return codes;
}

class StandardAnswers : public testing::TestWithParam<StandardCase> {};

// Only the failure codes are compared, not the messages, so wording can change freely. The full
// standard error is printed when the codes differ.
TEST_P(StandardAnswers, matchTheCommandLanguage) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("tempfile.wav"), pad = dir.file("pad.wav");
    testsupport::makeTone(wav, 0.3, 440, 22050, 1, 16);
    testsupport::makeTone(pad, 0.6, 440, 22050, 1, 16);
    std::vector<std::string> argv{shell()};
    for (const std::string& c : GetParam().commands)
        argv.push_back(substitute(c, wav, pad));
    setenv("TALUVO_AUDIO", "null", 1);
    auto r = run(argv);
    unsetenv("TALUVO_AUDIO");
    EXPECT_EQ(r.out, substitute(GetParam().out, wav, pad));
    EXPECT_EQ(errorCodes(r.err), GetParam().errors) << r.err;
}

// Commands after a failure still run, as the codes show. For example, "playNeverGoesBackwards"
// fails "play m to 100" with 282 and the position stays at 250. In "sysinfo", 5 device types are
// counted before anything is open, and opening {wav} makes the waveaudio and all open counts 1.
const StandardCase standardCases[] = {
    // Where the layer used to differ.
    {"resumeOfAStoppedDevice", {"open {wav} alias m", "resume m wait", "status m mode"}, "stopped\n", {302}},
    {"notifyLastsThroughPauseAndResume",
     {"open {wav} alias m", "play m notify", "pause m wait", "resume m wait", "play {pad} wait"},
     "notify m successful\n",
     {}},
    {"pauseWithNotifySupersedesThePlays",
     {"open {wav} alias m", "play m notify", "pause m notify"},
     "notify m superseded\nnotify m successful\n",
     {}},
    {"playNeverGoesBackwards",
     {"open {wav} alias m", "seek m to 250", "play m to 100", "status m position"},
     "250\n",
     {282}},
    {"aNewRecordingCannotBeShared", {"open new type waveaudio alias r shareable"}, "", {274}},
    {"aNameThatIsNoDevice", {"open ! alias no"}, "", {263}},
    {"sysinfo",
     {"sysinfo all quantity", "sysinfo waveaudio quantity open", "open {wav} alias m",
      "sysinfo waveaudio quantity open", "sysinfo waveaudio name 1 open", "sysinfo waveaudio name 1",
      "sysinfo all quantity open"},
     "5\n0\n1\nm\nwaveaudio\n1\n",
     {}},
    {"playOpensAFileByItself",
     {"play {wav}", "sysinfo waveaudio quantity open", "sysinfo waveaudio name 1 open", "play {pad} wait",
      "sysinfo waveaudio quantity open"},
     "1\n{wav}\n0\n",
     {}},
    {"playWaitOpensAndClosesAFile", {"play {wav} wait", "sysinfo all quantity open"}, "0\n", {}},
    {"noNotifyWithAutoOpen", {"play {wav} notify", "sysinfo all quantity open"}, "0\n", {300}},
    {"info", {"open {wav} alias m", "info m file", "info m product"}, "{wav}\nTaluvo wave audio\n", {}},
    {"formatTag",
     {"open new type waveaudio alias x", "set x format tag pcm", "set x format tag 2", "status x bitspersample"},
     "16\n",
     {282}},
    {"immediateCommandsNotifyAtOnce",
     {"open {wav} alias m", "status m length notify", "capability m can play notify", "info m product notify",
      "sysinfo waveaudio quantity notify"},
     "notify m successful\n300\nnotify m successful\ntrue\nnotify m successful\nTaluvo wave audio\n"
     "notify waveaudio successful\n1\n",
     {}},
    // Where it already agreed.
    {"agreeingAnswers",
     {"open {wav} alias m", "status m mode", "status m time format", "capability m can record",
      "capability m can play", "capability m has video", "capability m device type", "play m from 250 to 0",
      "play m from 0 to 0 wait", "status m mode", "seek m", "seek m to start to 0"},
     "stopped\nmilliseconds\ntrue\ntrue\nfalse\nwaveaudio\nstopped\n",
     {282, 273, 284}},
};

// Each test is named after its row's name, so the names must be unique and valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Scripts, StandardAnswers, testing::ValuesIn(standardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The open fails because of the unknown backend, yet the next command still prints 5 and the exit
// status is 1. The error must quote the bad value and list the backends that do exist.
TEST(Shell, anUnknownSoundBackendIsNamedWithTheOnesThereAre) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("a.wav");
    testsupport::makeTone(wav, 0.1);
    setenv("TALUVO_AUDIO", "bogus", 1);
    auto r = run({shell(), "open \"" + wav + "\" alias a", "sysinfo all quantity"});
    unsetenv("TALUVO_AUDIO");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "5\n");
    EXPECT_NE(r.err.find("'bogus'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pulse, null"), std::string::npos) << r.err;
}

} // namespace
