// Driving the real program under an X server: start it, find its window, click and type with xdotool.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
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

// A program started in the background; ended (SIGTERM, then SIGKILL) when the object goes.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    // True while running; stores the exit code once it ended.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            return false;
        }
        return true;
    }
    int exitCode() const { return exitCode_; }
    void stop() {
        if (!running()) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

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

inline std::string Taluvo() {
    return testsupport::binDir() + "/taluvo";
}

} // namespace e2e
