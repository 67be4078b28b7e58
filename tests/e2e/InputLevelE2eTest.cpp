// The real program under Xvfb over a sound server of the test's own: "Show input level" chosen from
// the window menu with the keyboard draws the input's clip mark over the microphone box of an open
// wave file, and the next start, with the user's settings, draws it again without being asked.
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/RecorderWindow.h"
#include "tests/support/SoundServer.h"

using namespace e2e;

namespace {

// Red and green pixels of the microphone box (the window's bottom-right 23 x 73 pixels), from a
// picture of the window alone.
struct BoxPixels {
    int red = 0, green = 0;
};
BoxPixels MicrophoneBox(const std::string& window, const std::string& shot) {
    BoxPixels box;
    if (testsupport::run({"import", "-window", window, shot}).exitCode != 0) return box;
    const std::string size = testsupport::run({"identify", "-format", "%w %h", shot}).out;
    int w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%d %d", &w, &h) != 2 || w < 23 || h < 73) return box;
    const std::string crop = "23x73+" + std::to_string(w - 23) + "+" + std::to_string(h - 73);
    const std::string pixels = testsupport::run({"convert", shot, "-crop", crop, "txt:-"}).out;
    static const std::regex rgb(R"(\((\d+),(\d+),(\d+)\))");
    for (const std::string& line : Lines(pixels)) {
        std::smatch m;
        if (!std::regex_search(line, m, rgb)) continue;
        const int r = std::stoi(m[1]), g = std::stoi(m[2]), b = std::stoi(m[3]);
        if (r > 200 && g < 60 && b < 60) ++box.red;
        if (g > 140 && r < 60 && b < 60) ++box.green;
    }
    return box;
}

} // namespace

TEST(InputLevelE2e, theEntryChosenFromTheMenuShowsTheClipMarkAndIsKeptForTheNextStart) {
    if (!NeedServers(false)) return;
    testsupport::SoundServer server; // PULSE_SERVER points at it, for the program too
    ASSERT_TRUE(server.ok()) << testsupport::kNoSoundServer;
    testsupport::TempDir dir;
    UseUserFolders(dir, true, true);
    // The input is the monitor of a sink the test plays into.
    testsupport::runOk({"pactl", "load-module", "module-null-sink", "sink_name=feed"});
    testsupport::runOk({"pactl", "set-default-source", "feed.monitor"});
    Child silence({"pacat", "--latency-msec=20", "-d", "feed", "--raw", "/dev/zero"});
    const std::string square = dir.file("square.wav");
    testsupport::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", square, "synth", "60", "square",
                        "200", "vol", "2"});
    const std::string song = dir.file("song.wav");
    testsupport::makeTone(song, 5.0);
    const std::string shot = dir.file("shot.png");
    const std::string settings = dir.file("config/taluvo/taluvo.conf");

    Child loud({"paplay", "-d", "feed", square});
    {
        Child app({Taluvo(), song});
        std::vector<std::string> windows;
        ASSERT_TRUE(WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app.pid())).empty(); }, 15000));
        const std::string id = windows[0];
        // Window menu from the background; from the end upwards: About..., Play loop, Trim... (enabled:
        // a wave file is open), Show input level.
        ASSERT_TRUE(OpenWindowMenu(id, app.pid())) << "the window menu did not open";
        // Off, as at every start until the user turns it on: by the time the window has opened its
        // menu, with a loud input, the box still has its picture.
        BoxPixels box = MicrophoneBox(id, shot);
        EXPECT_EQ(box.red, 0);
        EXPECT_EQ(box.green, 0);
        Xdo({"key", "Up", "Up", "Up", "Up", "Return"});
        ASSERT_TRUE(WaitFor([&] { return MicrophoneBox(id, shot).red > 0; }, 8000))
            << "no clip mark over the microphone box";
        EXPECT_GT(MicrophoneBox(id, shot).green, 40) << "no bar under the mark";
        std::ifstream file(settings);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("ShowInputLevel=true"), std::string::npos) << text;
        EXPECT_TRUE(app.running());
    }

    // The next start shows the level at once.
    Child app({Taluvo(), song});
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app.pid())).empty(); }, 15000));
    EXPECT_TRUE(WaitFor([&] { return MicrophoneBox(windows[0], shot).red > 0; }, 8000))
        << "the entry was not kept";
    EXPECT_TRUE(app.running());
}
