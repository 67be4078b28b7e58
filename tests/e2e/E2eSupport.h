// Driving the real program under an X server: start it, find its window, click and type with xdotool.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;

using testsupport::Child;

inline bool WaitFor(const std::function<bool()>& done, int ms) {
    return testsupport::waitFor(done, ms);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// Mapped windows whose name is exactly `name`, of the process `pid` (any process when 0), so that
// windows of other programs on the same display do not count.
inline std::vector<std::string> VisibleWindows(const std::string& name, pid_t pid = 0) {
    std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
    if (pid > 0) argv.insert(argv.end(), {"--all", "--pid", std::to_string(pid)});
    argv.insert(argv.end(), {"--name", "^" + name + "$"});
    return Lines(testsupport::run(argv).out);
}

inline std::string Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv).out;
}

// Fails the test with a clear message when the X server (and optionally the sound server) is missing.
inline bool NeedServers(bool sound) {
    if (!std::getenv("DISPLAY")) {
        ADD_FAILURE() << "DISPLAY is not set: run under scripts/services.sh (Xvfb)";
        return false;
    }
    // A key whose press reached the server but whose release did not (xdotool gives up when the
    // window it typed into closes on the press) stays down and answers the next program's boxes.
    testsupport::run({"xdotool", "keyup", "Return", "Escape", "Up"});
    if (sound && !testsupport::pulseAvailable()) {
        ADD_FAILURE() << "PULSE_SERVER is not set or not answering: run under scripts/services.sh";
        return false;
    }
    return true;
}

// Makes `dir` private to the user and the program's runtime folder, as a desktop session's is (the
// single-instance socket lives there); with `ownState` and `ownSettings` also its state folder (the
// journal of takes) and its settings folder, inside `dir`.
inline void UseUserFolders(const testsupport::TempDir& dir, bool ownState = false, bool ownSettings = false) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    if (ownState) setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
    if (ownSettings) setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
}

inline std::string Taluvo() {
    return testsupport::binDir() + "/taluvo";
}

} // namespace e2e
