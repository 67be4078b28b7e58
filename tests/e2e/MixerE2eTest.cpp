// The real program under Xvfb over a sound server of the test's own: the user's boosted output and
// unbalanced microphone survive the start and the pointer moving over the window; only the user's
// own click in a slider's track changes a level, and then the microphone keeps its balance.
#include <filesystem>
#include <regex>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/RecorderWindow.h"
#include "tests/support/SoundServer.h"

using namespace e2e;

namespace {

// Raw volumes of every channel of the default sink or source, as pactl reports them.
std::vector<long> Volumes(const std::string& kind) {
    const std::string out = testsupport::run({"pactl", "get-" + kind + "-volume",
                                              kind == "sink" ? "@DEFAULT_SINK@" : "@DEFAULT_SOURCE@"})
                                .out;
    std::vector<long> volumes;
    static const std::regex channel(R"(:\s*(\d+)\s*/)");
    for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it)
        volumes.push_back(std::stol((*it)[1]));
    return volumes;
}

} // namespace

TEST(MixerE2e, theUsersLevelsSurviveTheStartAndOnlyTheUsersOwnClickChangesThem) {
    if (!NeedServers(false)) return;
    testsupport::SoundServer server; // PULSE_SERVER points at it, for the program too
    ASSERT_TRUE(server.ok()) << testsupport::kNoSoundServer;
    testsupport::TempDir dir;
    UseUserFolders(dir);
    testsupport::runOk({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "150%"});
    testsupport::runOk({"pactl", "set-source-volume", "@DEFAULT_SOURCE@", "40%", "80%"});
    const auto output = Volumes("sink");
    const auto input = Volumes("source");
    ASSERT_EQ(output.size(), 2u);
    ASSERT_EQ(input.size(), 2u);
    ASSERT_GT(output[0], 65536);

    Child app({Taluvo()});
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app.pid())).empty(); }, 15000));
    const std::string id = windows[0];
    // The pointer wanders over the window's own surface; the window repaints.
    for (const auto& [x, y] : {std::pair{6, 6}, {120, 30}, {300, 8}, {440, 20}, {6, 6}})
        Xdo({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    // The window takes its events in order: once it has opened its menu for the click that followed
    // the moves, it has handled every move.
    ASSERT_TRUE(OpenWindowMenu(id, app.pid())) << "the window menu did not open";
    Xdo({"key", "Escape"});
    ASSERT_TRUE(WaitFor([&] { return !MenuShown(id, app.pid()); }, 5000)) << "the window menu stayed open";
    EXPECT_EQ(Volumes("sink"), output);
    EXPECT_EQ(Volumes("source"), input);

    // A click near the bottom of each track (wave audio: volume slider at x 457..474, microphone
    // slider at x 498..515, both from y 52 to the bottom edge) moves its thumb down a page.
    for (int x : {466, 507}) {
        Xdo({"mousemove", "--window", id, std::to_string(x), "124"});
        Xdo({"click", "1"});
    }
    Xdo({"mousemove", "--window", id, "6", "6"});
    ASSERT_TRUE(WaitFor([&] { return Volumes("sink") != output && Volumes("source") != input; }, 3000))
        << "the clicks changed nothing";
    const auto outputAfter = Volumes("sink");
    const auto inputAfter = Volumes("source");
    ASSERT_EQ(outputAfter.size(), 2u);
    EXPECT_EQ(outputAfter[0], outputAfter[1]);
    EXPECT_LE(outputAfter[0], 65536); // the boost is given up only by the user's own move
    ASSERT_EQ(inputAfter.size(), 2u);
    EXPECT_LT(inputAfter[1], input[1]);
    EXPECT_NEAR(double(inputAfter[0]) / double(inputAfter[1]), double(input[0]) / double(input[1]), 0.002);
    EXPECT_TRUE(app.running());
}
