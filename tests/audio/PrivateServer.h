// A sound server of the test's own (apart from the shared one of scripts/services.sh), which the
// test may kill to see how the program takes a server that goes away.
#pragma once

#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "tests/support/TestSupport.h"

namespace audiotest {

class PrivateServer {
  public:
    PrivateServer() {
        const std::string run = dir_.file("run");
        mkdir(run.c_str(), 0700);
        std::ofstream(dir_.file("server.pa"))
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << run << "/native\n"
            << "load-module module-null-sink sink_name=out\n"
            << "load-module module-null-sink sink_name=in\n"
            << "set-default-sink out\nset-default-source in.monitor\n";
        address_ = "unix:" + run + "/native";
        testsupport::run({"env", "PULSE_RUNTIME_PATH=" + run, "PULSE_STATE_PATH=" + dir_.file("state"),
                          "pulseaudio", "-D", "-n", "-F", dir_.file("server.pa"), "--exit-idle-time=-1",
                          "--disallow-exit", "--log-target=file:" + dir_.file("pulse.log")});
        for (int i = 0; i < 50 && !up(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~PrivateServer() { kill(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const std::string& address() const { return address_; }
    bool up() const { return testsupport::run({"pactl", "-s", address_, "info"}).exitCode == 0; }
    void kill() { signal(SIGKILL); }
    // SIGSTOP makes the server stop answering while its connections stay open; SIGCONT goes on.
    void signal(int sig) {
        std::ifstream in(dir_.file("run") + "/pid");
        int pid = 0;
        if (in >> pid && pid > 0) ::kill(pid, sig);
    }

  private:
    testsupport::TempDir dir_;
    std::string address_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

} // namespace audiotest
