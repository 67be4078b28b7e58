// The real program under Xvfb as a person without a mouse meets it: read over the accessibility bus
// as a screen reader reads it (a private session bus with at-spi2-core's bus and registry), and
// driven with the keyboard alone: Tab to the transport bar, Space plays (heard on the output), and a
// take recorded, stopped and saved with keys only. It plays into and records from the shared test
// sound server (scripts/services.sh): "out" is heard at its monitor, "micfeed" feeds the input.
#include <filesystem>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/RecorderWindow.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

struct Element {
    std::string role, name, value, focus;
};

// The program's accessible elements, read by tests/e2e/atspi_tree.py with Debian's python3.
std::vector<Element> ReadTree(pid_t pid) {
    const auto r = testsupport::run({"/usr/bin/python3", TALUVO_ATSPI_READER, std::to_string(pid)});
    std::vector<Element> out;
    for (const std::string& line : Lines(r.out)) {
        Element e;
        std::vector<std::string*> fields{&e.role, &e.name, &e.value, &e.focus};
        size_t at = 0;
        for (std::string* f : fields) {
            const size_t tab = line.find('\t', at);
            *f = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        out.push_back(e);
    }
    return out;
}

const Element* Find(const std::vector<Element>& tree, const std::string& role,
                    const std::string& namePrefix) {
    for (const Element& e : tree)
        if (e.role == role && e.name.rfind(namePrefix, 0) == 0) return &e;
    return nullptr;
}

std::string Focused(pid_t pid) {
    for (const Element& e : ReadTree(pid))
        if (e.focus == "focused") return e.role + ":" + e.name;
    return {};
}

class AccessE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!NeedServers(true)) GTEST_SKIP();
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
        UseUserFolders(dir, true, true);
        // The accessibility bus and its registry, started by hand: activation does not work on a
        // private session bus.
        bus = std::make_unique<Child>(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        ASSERT_TRUE(WaitFor(
            [] {
                return testsupport::run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                         "/org/a11y/bus", "org.a11y.Bus.GetAddress"})
                           .exitCode == 0;
            },
            10000));
        registry = std::make_unique<Child>(std::vector<std::string>{"/usr/libexec/at-spi2-registryd"});
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    }

    // Starts the program with `args` and waits for its window and its accessible tree.
    void start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{Taluvo()};
        argv.insert(argv.end(), args.begin(), args.end());
        app = std::make_unique<Child>(argv);
        std::vector<std::string> windows;
        ASSERT_TRUE(
            WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app->pid())).empty(); }, 15000));
        window = windows[0];
        ASSERT_TRUE(WaitFor([&] { return Find(ReadTree(app->pid()), "status bar", "") != nullptr; }, 15000))
            << "the window's elements never reached the accessibility bus";
        Xdo({"windowactivate", "--sync", window});
        Xdo({"windowfocus", "--sync", window});
    }

    bool statusReads(const std::string& prefix, int ms = 8000) {
        return WaitFor([&] { return Find(ReadTree(app->pid()), "status bar", prefix) != nullptr; }, ms);
    }

    // Presses Tab until the element `roleAndName` has the focus (at most 12 times).
    bool tabTo(const std::string& roleAndName) {
        for (int i = 0; i < 12; ++i) {
            if (Focused(app->pid()) == roleAndName) return true;
            Xdo({"key", "--window", window, "Tab"});
            WaitFor([&] { return !Focused(app->pid()).empty(); }, 1000);
        }
        return Focused(app->pid()) == roleAndName;
    }

    testsupport::TempDir dir;
    std::unique_ptr<Child> bus, registry, app;
    std::string window;
};

} // namespace

TEST_F(AccessE2e, aScreenReaderFindsNamedControlsAndHearsTheStatusChangeWhenSpacePlays) {
    const std::string song = dir.file("song.wav");
    testsupport::makeTone(song, 6.0);
    testsupport::runOk({"pactl", "set-sink-volume", "out", "100%"});
    start({song});
    const auto tree = ReadTree(app->pid());
    std::string all;
    for (const Element& e : tree)
        all += e.role + ":" + e.name + "=" + e.value + "\n";
    EXPECT_TRUE(Find(tree, "combo box", "Device Type")) << all;
    const Element* volume = Find(tree, "slider", "Volume");
    ASSERT_TRUE(volume) << all;
    EXPECT_TRUE(Find(tree, "slider", "Microphone")) << all;
    // At 100 % output the Volume slider reads near its maximum.
    double now = 0, max = 0;
    ASSERT_EQ(std::sscanf(volume->value.c_str(), "%lf/%lf", &now, &max), 2) << volume->value;
    EXPECT_GT(max, 0);
    EXPECT_GT(now, 0.95 * max) << volume->value;
    for (const char* name : {"Prev", "Next", "Play", "Pause", "Back", "Step", "Stop", "Record", "Eject"})
        EXPECT_TRUE(Find(tree, "push button", name)) << name << "\n" << all;
    ASSERT_TRUE(statusReads("OPEN")) << all;

    // Tab reaches the transport bar (on Play), then Space plays: the status bar says so, and the
    // output carries the sound.
    ASSERT_TRUE(tabTo("push button:Play")) << "focus: " << Focused(app->pid());
    const std::string heard = dir.file("heard.wav");
    Child listen({"parec", "-d", "out.monitor", "--file-format=wav", heard});
    Xdo({"key", "--window", window, "space"});
    EXPECT_TRUE(statusReads("PLAY")) << "the status bar did not change to PLAY";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(heard) && fs::file_size(heard) > 44100 * 4; }, 10000));
    listen.stop();
    EXPECT_GT(Peak(heard), 0.1) << "nothing was heard on the output";
    // Tab goes on from the bar to the Volume slider.
    Xdo({"key", "--window", window, "Tab"});
    EXPECT_TRUE(WaitFor([&] { return Focused(app->pid()) == "slider:Volume"; }, 3000)) << Focused(app->pid());
}

TEST_F(AccessE2e, aTakeIsRecordedStoppedAndSavedWithKeysOnly) {
    const std::string feed = dir.file("feed.wav");
    testsupport::makeTone(feed, 30.0);
    start({});
    ASSERT_TRUE(statusReads(""));
    const std::string take = dir.file("keyboard take.wav");
    Xdo({"key", "--window", window, "ctrl+r"});
    ASSERT_TRUE(AnswerDialog(app->pid(), take)) << "the record dialog did not take the path";
    Child mic({"paplay", "-d", "micfeed", feed});
    ASSERT_TRUE(statusReads("RECORD")) << "no RECORD after Ctrl+R";
    ASSERT_TRUE(WaitFor(
        [&] { return Find(ReadTree(app->pid()), "status bar", "RECORD, Time: 0:02") != nullptr; }, 15000));
    Xdo({"key", "--window", window, "Escape"});
    ASSERT_TRUE(statusReads("STOP")) << "Escape did not stop the recording";
    // Bare Xvfb has no window manager to give the window back its activation after the dialog; the
    // window-wide keys need it, so the test hands the window the focus as a manager would.
    Xdo({"windowfocus", "--sync", window});
    Xdo({"key", "--window", window, "ctrl+s"});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(take) && testsupport::soundSeconds(take) > 1.5; }, 10000))
        << "no saved take at the chosen path";
    EXPECT_GT(Peak(take), 0.05) << "the take is silent";
}
