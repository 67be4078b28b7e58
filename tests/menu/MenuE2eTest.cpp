// The real program under Xvfb: a right click on the window's background opens the window menu,
// whose last entry opens the About box; Escape closes it and the program runs on.
#include <filesystem>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/RecorderWindow.h"

using namespace e2e;

TEST(MenuE2e, RightClickOnTheBackgroundOpensTheWindowMenuAndItsAboutBox) {
    if (!NeedServers(true)) return;
    testsupport::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    Child taluvo({Taluvo()});
    ASSERT_GT(taluvo.pid(), 0);
    std::vector<std::string> windows;
    ASSERT_TRUE(
        WaitFor([&] { return !(windows = VisibleWindows("Taluvo", taluvo.pid())).empty() || !taluvo.running(); },
                15000))
        << "no window named Taluvo appeared";
    ASSERT_TRUE(taluvo.running()) << "the program ended with code " << taluvo.exitCode();
    const std::string id = windows[0];

    // The top-left corner above the device list is the window's own background.
    ASSERT_TRUE(OpenWindowMenu(id, taluvo.pid())) << "the window menu did not open";
    Xdo({"key", "Up", "Return"}); // Up from no selection picks the last entry: "About..."
    ASSERT_TRUE(WaitFor([] { return !VisibleWindows("About\\.\\.\\.").empty(); }, 8000))
        << "the About box did not open";

    Xdo({"key", "Escape"});
    EXPECT_TRUE(WaitFor([] { return VisibleWindows("About\\.\\.\\.").empty(); }, 10000))
        << "Escape did not close the About box";
    EXPECT_TRUE(taluvo.running());
    EXPECT_EQ(VisibleWindows("Taluvo", taluvo.pid()).size(), 1u);
}
