/*
 * Runs a private pulseaudio daemon as a child process, configured by a script written into the
 * server's own temporary folder, and points PULSE_SERVER at its socket while the object lives.
 * kill and restart reuse the same folder and script, so the address never changes.
 */
#include "tests/support/SoundServer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace testsupport {

ScopedPulseServer::ScopedPulseServer(const std::string& server) {
    // Remembers whether PULSE_SERVER was set at all, so the destructor can unset it rather than
    // leave it empty.
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    setenv("PULSE_SERVER", server.c_str(), 1);
}

ScopedPulseServer::~ScopedPulseServer() {
    if (saved_)
        setenv("PULSE_SERVER", saved_->c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

SoundServer::SoundServer() {
    const std::string run = dir_.file("run");
    // The socket the script names lives in this folder, so the folder must exist before the daemon
    // reads the script.
    mkdir(run.c_str(), 0700);
    const std::string socket = run + "/native";
    address_ = "unix:" + socket;
    // The daemon loads only this script (see start); anonymous access lets pactl and the program
    // connect without a cookie.
    std::ofstream(dir_.file("test.pa"))
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
        << "load-module module-null-sink sink_name=out\n"
        << "load-module module-null-source source_name=mic channels=2\n"
        << "set-default-sink out\nset-default-source mic\n";
    server_.emplace(address_);
    ok_ = start();
}

SoundServer::~SoundServer() {
    // Restores PULSE_SERVER before the daemon goes, then reaps it with a blocking waitpid.
    server_.reset();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool SoundServer::start() {
    // The child gets only these variables plus PATH, so its runtime, state and home all lie inside
    // the test's folder.
    std::vector<std::string> env{"PULSE_RUNTIME_PATH=" + dir_.file("run"),
                                 "PULSE_STATE_PATH=" + dir_.file("state"), "HOME=" + dir_.path().string()};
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
    // Ready once pactl gets an answer at the address within 5 s; a failed spawn returns false at
    // once.
    return pid_ > 0 && waitFor([this] { return run({"pactl", "-s", address_, "info"}).exitCode == 0; }, 5000);
}

void SoundServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Reset so a second kill, or the destructor, does nothing.
    pid_ = -1;
}

bool SoundServer::restart() {
    kill();
    ok_ = start();
    return ok_;
}

} // namespace testsupport
