// The real program under Xvfb: its window, and a second start that hands over to the first.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;

TEST(StartupE2e, oneWindowOfTheRightSizeAndASecondStartEndsAtOnce) {
    if (!NeedServers(true)) return;
    testsupport::TempDir dir;
    // The instance socket lives in the runtime folder: one of our own keeps other instances out.
    UseUserFolders(dir);
    Child first({Taluvo()});
    ASSERT_GT(first.pid(), 0);
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor(
        [&] { return !(windows = VisibleWindows("Taluvo", first.pid())).empty() || !first.running(); },
        15000))
        << "no window named Taluvo appeared";
    ASSERT_TRUE(first.running()) << "the program ended with code " << first.exitCode();
    ASSERT_EQ(windows.size(), 1u);
    const std::string id = windows[0];
    EXPECT_EQ(Xdo({"getwindowname", id}), "Taluvo\n");
    EXPECT_NE(Xdo({"getwindowgeometry", id}).find("Geometry: 539x135"), std::string::npos)
        << Xdo({"getwindowgeometry", id});
    // The idle window has loaded no driver, none of the media libraries the drivers use, and not the
    // sound output's module (the mixer's own module, in the same folder, opens with the window).
    {
        std::ifstream in("/proc/" + std::to_string(first.pid()) + "/maps");
        const std::string maps((std::istreambuf_iterator<char>(in)), {});
        for (const char* library :
             {"libavcodec", "libavformat", "libfluidsynth", "libcdio", "/drivers/taluvo-waveaudio",
              "/drivers/taluvo-sequencer", "/drivers/taluvo-avivideo", "/drivers/taluvo-dat",
              "/drivers/taluvo-cdaudio", "/drivers/taluvo-pulse"})
            EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded by the idle window";
    }

    // Without a window manager minimising does nothing; the second start must still hand over.
    Xdo({"windowminimize", id});
    Child second({Taluvo()});
    ASSERT_TRUE(WaitFor([&] { return !second.running(); }, 15000)) << "the second start did not end";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(VisibleWindows("Taluvo", first.pid()).size(), 1u);

    const std::string shot = dir.file("screen.png");
    testsupport::runOk({"import", "-window", "root", shot});
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

namespace {

// True when the window has loaded the driver of `type`: it opened a file of that type (the idle
// window loads none).
bool LoadedDriver(pid_t pid, const std::string& type) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    const std::string maps((std::istreambuf_iterator<char>(in)), {});
    return maps.find("/drivers/taluvo-" + type) != std::string::npos;
}

// Starts `count` copies of the program with `file` at the same moment and waits until all but one have
// ended; returns the one left running (null, after a failure, when that is not so).
std::unique_ptr<Child> StartAtOnce(int count, const std::string& file) {
    std::vector<std::unique_ptr<Child>> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back(std::make_unique<Child>(std::vector<std::string>{Taluvo(), file}));
    const auto left = [&] {
        int running = 0;
        for (auto& c : starts)
            running += c->running() ? 1 : 0;
        return running;
    };
    EXPECT_TRUE(WaitFor([&] { return left() <= 1; }, 30000)) << left() << " programs still run";
    std::unique_ptr<Child> window;
    for (auto& c : starts) {
        if (c->running())
            window = std::move(c);
        else
            EXPECT_EQ(c->exitCode(), 0) << "a start that handed its file over";
    }
    EXPECT_TRUE(window) << "no window is left";
    return window;
}

} // namespace

// Starts at the same moment find each other: one window, which holds the file, however they interleave.
// After the window is killed the next start takes over its socket and listens, so the start after that
// hands over to it.
TEST(StartupE2e, startsAtTheSameMomentEndWithOneWindowHoldingTheFile) {
    if (!NeedServers(true)) return;
    testsupport::TempDir dir;
    UseUserFolders(dir);
    const std::string tone = dir.file("tone.wav");
    testsupport::makeTone(tone, 2.0);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::unique_ptr<Child> window = StartAtOnce(4, tone);
        ASSERT_TRUE(window);
        const pid_t pid = window->pid();
        EXPECT_TRUE(WaitFor([&] { return VisibleWindows("Taluvo", pid).size() == 1; }, 15000));
        EXPECT_TRUE(WaitFor([&] { return LoadedDriver(pid, "waveaudio"); }, 15000))
            << "the window did not open the file";
        if (round < 4) continue;
        // Killed: the socket stays behind, and the next start must take it over.
        kill(pid, SIGKILL);
        EXPECT_TRUE(WaitFor([&] { return !window->running(); }, 5000));
        std::unique_ptr<Child> next = StartAtOnce(1, tone);
        ASSERT_TRUE(next);
        EXPECT_TRUE(WaitFor([&] { return LoadedDriver(next->pid(), "waveaudio"); }, 15000));
        // A file of another device type, so that its driver tells it was opened.
        const std::string other = dir.file("other.dat");
        testsupport::runOk({"sox", "-n", "-t", "raw", "-r", "48000", "-b", "16", "-c", "2", "-e",
                            "signed-integer", other, "synth", "1", "sine", "440"});
        Child later({Taluvo(), other});
        ASSERT_TRUE(WaitFor([&] { return !later.running(); }, 15000)) << "the later start did not hand over";
        EXPECT_EQ(later.exitCode(), 0);
        EXPECT_TRUE(WaitFor([&] { return LoadedDriver(next->pid(), "dat"); }, 15000))
            << "the new window did not take the later start's file";
    }
}

TEST(StartupE2e, noUsableDisplayIsAOneLineErrorAndExitCodeOne) {
    const std::vector<std::vector<std::string>> environments = {
        {"DISPLAY=:99987", "QT_QPA_PLATFORM=xcb"}, // no X server there
        {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
        {"QT_QPA_PLATFORM=nosuchplatform"}, // Qt itself gives up: no abort either
    };
    for (const auto& env : environments) {
        std::vector<std::string> argv{"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(Taluvo());
        const auto r = testsupport::run(argv);
        SCOPED_TRACE(env.front());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("taluvo: cannot open the display"), std::string::npos) << r.err;
    }
}

TEST(StartupE2e, aMissingMixerModuleLeavesTheWindowUpAndSaysWhy) {
    if (!NeedServers(true)) return;
    testsupport::TempDir dir;
    UseUserFolders(dir);
    // A copy of the program whose module folder has everything but the mixer's module.
    namespace fs = std::filesystem;
    const fs::path bin = testsupport::binDir(), copy = dir.path() / "bin";
    fs::create_directories(copy / "drivers");
    for (const char* file : {"taluvo", "taluvo.exe.manifest", "libmci32.so", "libtaluvo-mci.so"})
        fs::copy_file(bin / file, copy / file);
    for (const auto& module : fs::directory_iterator(bin / "drivers"))
        if (module.path().filename() != "taluvo-mixer.so")
            fs::copy_file(module.path(), copy / "drivers" / module.path().filename());
    const std::string errors = dir.file("errors.txt");
    Child program({"sh", "-c", "exec \"$0\" 2>\"$1\"", (copy / "taluvo").string(), errors});
    ASSERT_GT(program.pid(), 0);
    auto said = [&] {
        std::ifstream in(errors);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    ASSERT_TRUE(WaitFor(
        [&] { return said().find("taluvo-mixer.so") != std::string::npos || !program.running(); }, 15000))
        << "nothing said about the mixer's module: " << said();
    EXPECT_TRUE(program.running()) << "the program ended with code " << program.exitCode();
    EXPECT_NE(said().find("the mixer module"), std::string::npos) << said();
    EXPECT_NE(said().find("No such file"), std::string::npos) << said();
    EXPECT_TRUE(WaitFor([&] { return !VisibleWindows("Taluvo").empty(); }, 15000))
        << "no window named Taluvo";
}
