// The real program under Xvfb as a person without a mouse meets it: read over the accessibility bus
// as a screen reader reads it (a private session bus with at-spi2-core's bus and registry), and
// driven with the keyboard alone: Tab to the transport bar, Space plays (heard on the output), and a
// take recorded, stopped and saved with keys only. It plays into and records from the shared test
// sound server (scripts/services.sh): "out" is heard at its monitor, "micfeed" feeds the input.
#include <filesystem>

#include "tests/e2e/ScreenReader.h"

using namespace e2e;
namespace fs = std::filesystem;

using AccessE2e = ScreenReaderE2e;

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
    ASSERT_TRUE(statusTimeReaches("RECORD", 2, 15000)) << "the recording did not reach two seconds";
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
