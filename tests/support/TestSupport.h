// Shared test helpers. Fixtures are made at test time by real tools (sox, ffmpeg), never committed.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string out; // standard output
    std::string err; // standard error
};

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

// Runs argv[0] with the arguments (no shell), waits, and captures both output streams.
CommandResult run(const std::vector<std::string>& argv, const std::string& stdinText = {});

// Runs and fails the current test (ADD_FAILURE) when the exit code is not 0. Returns stdout.
std::string runOk(const std::vector<std::string>& argv);

// A sine tone made by sox: `seconds` long, at `freq` Hz, with the given rate, channels and bits
// (8, 16, 24, 32; 0 with float=true for 32-bit float).
void makeTone(const std::string& path, double seconds, double freq = 440, int rate = 44100, int channels = 2,
              int bits = 16, bool floatSamples = false);

// Length in seconds of a sound file, as sox reads it (soxi -D).
double soundSeconds(const std::string& path);

// The first stream's codec ("flac", "vorbis", "opus", "mp3", ...) and the length in seconds of a sound
// file, as ffprobe reads them; seconds is -1 when it cannot.
struct ProbedSound {
    std::string codec;
    double seconds = -1;
};
ProbedSound probeSound(const std::string& path);

// The folder of the program's binaries (taluvo, taluvo-mci, libmci32.so): TALUVO_BIN_DIR.
std::string binDir();

// The one wait of the tests: checks `done` until it holds or `ms` have passed, and returns `done()`.
// Between checks it runs `between` (tests with an event loop let it run there, QtWait.h), or sleeps a
// few milliseconds. Give a deadline that a busy two-core machine meets with room to spare: a wait that
// succeeds ends as soon as its condition holds, so a long deadline costs nothing.
bool waitFor(const std::function<bool()>& done, int ms, const std::function<void()>& between = {});

// True when a private sound server is reachable (PULSE_SERVER set and pactl answers).
bool pulseAvailable();

// How many streams of `kind` ("sink-inputs": playing, "source-outputs": recording) the sound server
// has connected: a player or recorder started as a child is ready once its stream is counted.
int soundStreams(const std::string& kind);

// A small file system of a test's own (a tmpfs of `kib` KiB in a fresh folder), where a disk
// really fills up; unmounted at the end. mounted() is false where mounting is not allowed.
class SmallDisk {
  public:
    explicit SmallDisk(int kib);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    // True when no more data fits.
    bool full() const;
    const std::filesystem::path& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

} // namespace testsupport
