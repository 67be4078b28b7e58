// An installed copy of the program on a desktop (Xvfb, the private sound server, a private session
// bus from dbus-run-session): a file named on the command line opens, the desktop's media controller
// (playerctl) drives the window, and a second start hands its file over.
#include <filesystem>

#include "tests/desktop/InstalledCopy.h"
#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

std::string Playerctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"playerctl", "-p", "taluvo"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = testsupport::run(argv).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The player's Position property in microseconds, read from the bus (playerctl reports a stopped
// player's position as 0 whatever it is); -1 when unreadable.
long long Position() {
    const std::string out =
        testsupport::run({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.taluvo",
                          "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                          "string:org.mpris.MediaPlayer2.Player", "string:Position"})
            .out;
    const auto at = out.find("int64 ");
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + 6));
}

bool PlayerSays(const std::vector<std::string>& args, const std::string& expected, int ms = 5000) {
    return WaitFor([&] { return Playerctl(args) == expected; }, ms);
}

double Peak(const std::string& path) {
    const auto r = testsupport::run({"sox", path, "-n", "stat"});
    const auto at = r.err.find("Maximum amplitude:");
    return at == std::string::npos ? -1 : std::stod(r.err.substr(at + 18));
}

std::string Geometry(const std::string& window) {
    const std::string text = Xdo({"getwindowgeometry", window});
    const auto at = text.find("Geometry: ");
    return at == std::string::npos ? text : text.substr(at + 10, text.find('\n', at) - at - 10);
}

class DesktopE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!NeedServers(true)) GTEST_SKIP();
        fs::permissions(dir.path(), fs::perms::owner_all);
        fs::create_directory(dir.file("runtime"));
        fs::permissions(dir.file("runtime"), fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir.file("runtime").c_str(), 1);
        registry = dir.file("machine/registry.sqlite");
        setenv("TALUVO_REGISTRY", registry.c_str(), 1);
        unsetenv("TALUVO_AUDIO");
        unsetenv("QT_QPA_PLATFORM");
        installed::Install(dir.file("root"), "/usr");
        taluvo = dir.file("root/usr/bin/taluvo");
    }

    std::string waitForWindow(Child& app) {
        std::vector<std::string> windows;
        WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app.pid())).empty() || !app.running(); },
                15000);
        return windows.empty() ? std::string() : windows.front();
    }

    testsupport::TempDir dir;
    std::string registry;
    std::string taluvo;
};

TEST_F(DesktopE2e, aFileFromTheCommandLineIsDrivenByTheDesktopsMediaControls) {
    const std::string tone = dir.file("tone.wav");
    testsupport::makeTone(tone, 2.0, 440);
    const std::string clip = dir.file("clip.avi");
    testsupport::runOk({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mjpeg", clip});

    Child app({taluvo, tone});
    const std::string window = waitForWindow(app);
    ASSERT_FALSE(window.empty()) << "no window; exit code " << app.exitCode();
    EXPECT_EQ(Geometry(window), "539x135");

    // The window holds the file, and says so on the bus.
    ASSERT_TRUE(PlayerSays({"metadata", "--format", "{{xesam:title}} {{mpris:length}}"}, "tone 2000000"))
        << Playerctl({"metadata"});
    EXPECT_EQ(Playerctl({"metadata", "xesam:url"}), "file://" + tone);
    EXPECT_EQ(Playerctl({"status"}), "Stopped");

    // Play is heard on the output.
    const std::string heard = dir.file("heard.wav");
    {
        Child listen({"parec", "-d", "out.monitor", "--file-format=wav", heard});
        ASSERT_TRUE(WaitFor(
            [] {
                return !testsupport::run({"pactl", "list", "short", "source-outputs"}).out.empty();
            },
            10000))
            << "the listener did not connect";
        Playerctl({"play"});
        EXPECT_TRUE(PlayerSays({"status"}, "Playing"));
        // Most of the 2 s tone has been heard.
        EXPECT_TRUE(WaitFor([] { return Position() >= 1500000; }, 10000)) << Position();
        listen.stop();
    }
    EXPECT_GT(Peak(heard), 0.1) << "nothing was heard on the output";

    Playerctl({"pause"});
    EXPECT_TRUE(PlayerSays({"status"}, "Paused"));
    Playerctl({"stop"}); // the window's Stop is off while paused: nothing happens
    EXPECT_EQ(Playerctl({"status"}), "Paused");
    Playerctl({"play-pause"});
    EXPECT_TRUE(PlayerSays({"status"}, "Playing"));
    Playerctl({"stop"});
    EXPECT_TRUE(PlayerSays({"status"}, "Stopped"));
    Playerctl({"next"}); // to the end, as the Next button
    EXPECT_TRUE(WaitFor([] { return Position() == 2000000; }, 3000)) << Position();
    Playerctl({"previous"}); // back to the start, as the Prev button
    EXPECT_TRUE(WaitFor([] { return Position() == 0; }, 3000)) << Position();
    EXPECT_EQ(Playerctl({"loop"}), "Track");

    // A second start hands its file to this window, which opens it as video.
    const auto started = Clock::now();
    Child second({taluvo, clip});
    ASSERT_TRUE(WaitFor([&] { return !second.running(); }, 5000)) << "the second start did not end";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 2.5);
    EXPECT_TRUE(PlayerSays({"metadata", "xesam:title"}, "clip"));
    EXPECT_TRUE(WaitFor([&] { return Geometry(window) != "539x135"; }, 3000)) << Geometry(window);
    EXPECT_EQ(VisibleWindows("Taluvo", app.pid()).size(), 1u);
    EXPECT_TRUE(app.running());

    // The installed copy started without registering anything: the manifest beside it says the
    // control is installed with the program.
    EXPECT_FALSE(fs::exists(registry)) << "start-up ran the registration guard";
}

TEST_F(DesktopE2e, withoutASessionBusTheProgramRunsAsBefore) {
    const std::string clip = dir.file("clip.avi");
    testsupport::runOk({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mjpeg", clip});
    Child app({"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("no-bus"), taluvo, clip});
    const std::string window = waitForWindow(app);
    ASSERT_FALSE(window.empty()) << "no window; exit code " << app.exitCode();
    // The file opened (video mode makes the window taller), and no player is on the test's bus.
    EXPECT_TRUE(WaitFor([&] { return Geometry(window) != "539x135"; }, 3000)) << Geometry(window);
    EXPECT_EQ(testsupport::run({"playerctl", "-l"}).out.find("taluvo"), std::string::npos);
    EXPECT_TRUE(app.running());
}

} // namespace
