// The display check at start-up against real servers: the test's X server (Xvfb, DISPLAY) and a
// headless Wayland compositor of the test's own, in every combination a desktop gives.
#include <gtest/gtest.h>

#include <map>

#include "app/startup/DisplayCheck.h"
#include "tests/support/Compositor.h"

namespace {

constexpr char kDeadX[] = ":99987";

struct Row {
    const char* name;
    bool x;              // DISPLAY names the live X server (else a dead one, or none)
    bool xSet;           // DISPLAY is set at all
    bool wayland;        // WAYLAND_DISPLAY names the live compositor (else a socket nobody listens on)
    bool waylandSet;     // WAYLAND_DISPLAY is set at all
    bool waylandSession; // XDG_SESSION_TYPE=wayland
    bool usable;
    const char* chosen;
    const char* order;
};

class DisplayCheckTest : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(DisplayCheckTest, followsQtsPlatformOrderAndRefusesOnlyWhenNoneCanStart) {
    const Row& r = GetParam();
    const char* liveX = std::getenv("DISPLAY");
    ASSERT_TRUE(liveX && *liveX) << "DISPLAY is not set: run under scripts/services.sh (Xvfb)";
    testsupport::Compositor compositor;
    ASSERT_TRUE(compositor.ready()) << compositor.log();

    std::map<std::string, QByteArray> env{
        {"XDG_RUNTIME_DIR", QByteArray::fromStdString(compositor.runtimeDir())}};
    if (r.xSet) env["DISPLAY"] = r.x ? QByteArray(liveX) : QByteArray(kDeadX);
    if (r.waylandSet)
        env["WAYLAND_DISPLAY"] = QByteArray::fromStdString(r.wayland ? compositor.socket() : "gone");
    if (r.waylandSession) env["XDG_SESSION_TYPE"] = "wayland";
    const DisplayCheckResult result = CheckDisplay([&env](const char* name) -> std::optional<QByteArray> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    });
    EXPECT_EQ(result.order.join(';').toStdString(), r.order);
    EXPECT_EQ(result.usable, r.usable) << result.why.toStdString();
    EXPECT_EQ(result.chosen.toStdString(), r.chosen);
    if (!r.usable) {
        // The error names every platform tried and why it could not start.
        const std::string why = result.why.toStdString();
        if (r.waylandSet || r.waylandSession) {
            EXPECT_NE(why.find("wayland (no compositor answers at " + compositor.runtimeDir() + "/"),
                      std::string::npos)
                << why;
        }
        EXPECT_NE(
            why.find(r.xSet ? "xcb (the X server :99987 cannot be reached)" : "xcb (DISPLAY is not set)"),
            std::string::npos)
            << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DisplayCheckTest,
    ::testing::Values(
        Row{"X11only", true, true, false, false, false, true, "xcb", "xcb"},
        Row{"WaylandOnly", false, false, true, true, false, true, "wayland", "wayland;xcb"},
        Row{"Both", true, true, true, true, true, true, "wayland", "wayland;xcb"},
        Row{"WaylandWithDeadXServer", false, true, true, true, true, true, "wayland", "wayland;xcb"},
        Row{"XWithDeadWaylandSocket", true, true, false, true, false, true, "xcb", "wayland;xcb"},
        Row{"Neither", false, true, false, true, true, false, "", "wayland;xcb"},
        Row{"NothingSet", false, false, false, false, false, false, "", "xcb"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayCheck, AnExplicitPlatformListIsTriedInItsOrder) {
    const auto only = [](std::map<std::string, QByteArray> env) {
        return CheckDisplay([env](const char* name) -> std::optional<QByteArray> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<QByteArray>(it->second);
        });
    };
    // Platforms without a server are left to Qt; a list falls through to the next that can start.
    EXPECT_TRUE(only({{"QT_QPA_PLATFORM", "offscreen"}}).usable);
    const DisplayCheckResult list = only({{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", kDeadX}});
    EXPECT_TRUE(list.usable);
    EXPECT_EQ(list.chosen, "offscreen");
    const DisplayCheckResult none =
        only({{"QT_QPA_PLATFORM", "wayland"}, {"XDG_RUNTIME_DIR", "/nonexistent"}});
    EXPECT_FALSE(none.usable);
    EXPECT_EQ(none.why, "tried wayland (no compositor answers at /nonexistent/wayland-0)");
}

TEST(DisplayCheck, WithoutConnectingAnXServerIsTakenAtItsNameAndOnlyAMissingOneRefuses) {
    const auto check = [](std::map<std::string, QByteArray> env, bool connect) {
        return CheckDisplay(
            [env](const char* name) -> std::optional<QByteArray> {
                const auto it = env.find(name);
                return it == env.end() ? std::nullopt : std::optional<QByteArray>(it->second);
            },
            connect);
    };
    // Before Qt starts: a dead server is left for Qt to find; no DISPLAY at all refuses at once.
    EXPECT_TRUE(check({{"DISPLAY", kDeadX}}, false).usable);
    EXPECT_FALSE(check({{"DISPLAY", kDeadX}}, true).usable);
    const DisplayCheckResult none = check({}, false);
    EXPECT_FALSE(none.usable);
    EXPECT_EQ(none.why, "tried xcb (DISPLAY is not set)");
}
