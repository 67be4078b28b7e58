// The taluvo-mci shell as a user runs it: its output lines, error lines and exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

using testsupport::run;

namespace {

std::string shell() {
    return testsupport::binDir() + "/taluvo-mci";
}

TEST(Shell, helpPrintsUsage) {
    auto r = run({shell(), "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Usage: taluvo-mci [COMMAND ...]"), std::string::npos);
}

struct ErrorCase {
    std::vector<std::string> args;
    std::string stdinText;
    std::string err; // the whole standard error
};

class ShellErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ShellErrors, printOneLinePerFailureAndExitOne) {
    std::vector<std::string> argv{shell()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    auto r = run(argv, GetParam().stdinText);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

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

TEST(Shell, succeedsWithoutOutputForCommandsWithoutReply) {
    auto r = run({shell(), "close all", "close all notify"}, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "notify all successful\n");
    EXPECT_EQ(r.err, "");
}

// A real wave file through the real waveaudio driver on the null audio backend (keeps real time).
TEST(Shell, playsARealWaveFile) {
    testsupport::TempDir dir;
    std::string wav = dir.file("my take.wav");
    testsupport::makeTone(wav, 0.3, 440, 22050, 1, 16);
    setenv("TALUVO_AUDIO", "null", 1);
    auto r =
        run({shell(), "open \"" + wav + "\" alias a", "set a time format ms", "status a length",
             "status a samplespersec", "play a notify", "play a wait notify", "status a mode", "close a"});
    unsetenv("TALUVO_AUDIO");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "300\n22050\nnotify a superseded\nnotify a successful\nstopped\n");

    // Pending notifications are reported when the shell closes the devices at its end.
    setenv("TALUVO_AUDIO", "null", 1);
    r = run({shell(), "open \"" + wav + "\" alias a", "play a notify"});
    unsetenv("TALUVO_AUDIO");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "notify a aborted\n");
}

} // namespace
