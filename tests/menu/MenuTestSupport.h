// Helpers of the mixer tests: a sound server of the test's own, pactl as the independent witness of
// its volumes, and pointing the mixer at another (or no) server for one test.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Mixer.h"
#include "tests/support/TestSupport.h"

namespace menutest {

inline const char* kind(std::uint32_t component) {
    return component == platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? "sink" : "source";
}
inline std::string device(std::uint32_t component) {
    return component == platform::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? "@DEFAULT_SINK@"
                                                                       : "@DEFAULT_SOURCE@";
}

// Sets the raw PulseAudio volume of the default sink or source.
inline void pactlSet(std::uint32_t component, std::uint32_t volume) {
    testsupport::runOk({"pactl", std::string("set-") + kind(component) + "-volume", device(component),
                        std::to_string(volume)});
}

// Raw volumes of every channel, as pactl reports them.
inline std::vector<std::uint32_t> pactlGet(std::uint32_t component) {
    const std::string out =
        testsupport::runOk({"pactl", std::string("get-") + kind(component) + "-volume", device(component)});
    std::vector<std::uint32_t> volumes;
    static const std::regex channel(R"(:\s*(\d+)\s*/)");
    for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it)
        volumes.push_back(std::uint32_t(std::stoul((*it)[1])));
    return volumes;
}

// Polls `done` for up to five seconds (changes made elsewhere arrive through the subscription).
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Points the mixer at another server while it lives.
class ServerOverride {
  public:
    explicit ServerOverride(const std::string& server) {
        if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
        setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~ServerOverride() {
        if (saved_)
            setenv("PULSE_SERVER", saved_->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    ServerOverride(const ServerOverride&) = delete;
    ServerOverride& operator=(const ServerOverride&) = delete;

  private:
    std::optional<std::string> saved_;
};

// A sound server of the test's own (a null sink "out", the default, and a null source "mic", the
// default), so that volumes set by other tests running at the same time cannot disturb it. While it
// lives, PULSE_SERVER points at it, for the mixer and for pactl alike. ok() tells whether it came up.
class PrivateSoundServer {
  public:
    PrivateSoundServer() {
        const std::string run = dir_.file("run");
        mkdir(run.c_str(), 0700);
        const std::string socket = run + "/native";
        {
            std::ofstream config(dir_.file("test.pa"));
            config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
                   << "load-module module-null-sink sink_name=out\n"
                   << "load-module module-null-source source_name=mic\n"
                   << "set-default-sink out\nset-default-source mic\n";
        }
        std::vector<std::string> env{"PULSE_RUNTIME_PATH=" + run, "PULSE_STATE_PATH=" + dir_.file("state"),
                                     "HOME=" + dir_.path().string()};
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        std::vector<std::string> argv{"pulseaudio",
                                      "-n",
                                      "-F",
                                      dir_.file("test.pa"),
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disallow-exit",
                                      "--log-target=file:" + dir_.file("pulse.log")};
        std::vector<char*> envp, args;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        server_.emplace("unix:" + socket);
        ok_ = pid_ > 0 && eventually([] { return testsupport::run({"pactl", "info"}).exitCode == 0; });
    }
    ~PrivateSoundServer() {
        server_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool ok() const { return ok_; }
    // Takes the server away at once, as a crash would.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    testsupport::TempDir dir_;
    pid_t pid_ = -1;
    std::optional<ServerOverride> server_;
    bool ok_ = false;
};

inline constexpr const char* kNoPrivateServer =
    "could not start a private pulseaudio daemon (is pulseaudio installed?)";

} // namespace menutest
