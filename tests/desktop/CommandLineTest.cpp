// The command line: taluvo [FILE], --help, --version, and the errors for anything else. The parser
// directly, and the real program for what it prints and its exit codes.
#include <gtest/gtest.h>

#include "app/startup/CommandLine.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/QtPrinters.h"

namespace {

using Action = CommandLine::Action;

// One expected parse. The error field holds only a fragment that must appear in the message, so an
// empty fragment accepts any message, including none.
struct Case {
    const char* name;
    QStringList arguments;
    Action action;
    QString file;
    QString error; // part of it
};

class ParseCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCommandLineTest, givesTheActionTheFileOrTheError) {
    const Case& c = GetParam();
    const CommandLine line = ParseCommandLine(c.arguments);
    // The actions are compared as ints so that a failure prints readable numbers.
    EXPECT_EQ(int(line.action), int(c.action));
    EXPECT_EQ(line.file, c.file);
    EXPECT_TRUE(line.error.contains(c.error)) << line.error.toStdString();
}

// The rows cover ordering and edge cases. The first of --help and --version wins. "--" ends
// options, so a later "--help" is the file. A lone "-" is a file. Qt's own -platform is refused
// like any other unknown option. The last lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCommandLineTest,
    ::testing::Values(
        Case{"nothing", {}, Action::Run, "", ""}, Case{"aFile", {"take.wav"}, Action::Run, "take.wav", ""},
        Case{"aFileUri", {"file:///a.wav"}, Action::Run, "file:///a.wav", ""},
        Case{"help", {"--help"}, Action::Help, "", ""}, Case{"shortHelp", {"-h"}, Action::Help, "", ""},
        Case{"version", {"--version"}, Action::Version, "", ""},
        Case{"helpBeforeVersionWins", {"--help", "--version"}, Action::Help, "", ""},
        Case{"unknownLongOption", {"--play"}, Action::UsageError, "", "unknown option '--play'"},
        Case{"unknownShortOption", {"-x"}, Action::UsageError, "", "unknown option '-x'"},
        Case{"qtOptionIsNotOurs",
             {"-platform", "offscreen"},
             Action::UsageError,
             "",
             "unknown option '-platform'"},
        Case{"twoFiles", {"a.wav", "b.wav"}, Action::UsageError, "", "one FILE at most, 2 given"},
        Case{"dashDashEndsOptions", {"--", "--help"}, Action::Run, "--help", ""},
        Case{"loneDashIsAFile", {"-"}, Action::Run, "-", ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// This is the program built in this tree, not one found on PATH.
std::string Taluvo() {
    return testsupport::binDir() + "/taluvo";
}

TEST(CommandLine, helpPrintsTheUsageAndExitsZeroWithoutADisplay) {
    // Emptying DISPLAY and WAYLAND_DISPLAY shows that --help needs no display. rfind(..., 0) == 0
    // checks that the usage line opens standard output.
    const auto r = testsupport::run({"env", "DISPLAY=", "WAYLAND_DISPLAY=", Taluvo(), "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: taluvo [FILE]\n", 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(CommandLine, versionPrintsTheBuildsVersionAndExitsZero) {
    const auto r = testsupport::run({"env", "DISPLAY=", Taluvo(), "--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("taluvo ") + TALUVO_PROJECT_VERSION + "\n");
}

// A usage error must exit with 2 and print nothing on standard output. Standard error must start
// with the program-prefixed message, followed by the usage line.
TEST(CommandLine, usageErrorsAreOneLineAndTheUsageOnStandardErrorWithExitCodeTwo) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frobnicate"}, "taluvo: unknown option '--frobnicate'"},
        {{"a.wav", "b.wav"}, "taluvo: one FILE at most, 2 given"},
    };
    for (const auto& [args, first] : cases) {
        std::vector<std::string> argv{Taluvo()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = testsupport::run(argv);
        SCOPED_TRACE(first);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        const auto lines = e2e::Lines(r.err);
        ASSERT_GT(lines.size(), 1u);
        EXPECT_EQ(lines[0], first);
        EXPECT_EQ(lines[1], "Usage: taluvo [FILE]");
    }
}

TEST(CommandLine, aFileThatIsNotOfThisComputerIsRefusedBeforeAnythingStarts) {
    // Neither a remote URL nor a file URI with another host is accepted. Each must fail with exit
    // code 2 and exactly one line naming the file.
    for (const char* file : {"http://example.org/a.wav", "file://elsewhere.example/a.wav"}) {
        const auto r = testsupport::run({"env", "DISPLAY=", Taluvo(), file});
        SCOPED_TRACE(file);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(e2e::Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("taluvo: cannot open ") + file + ": ", 0), 0u) << r.err;
    }
}

} // namespace
