// Shared test helpers. Fixtures are made at test time by real tools (sox, ffmpeg), never committed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// The folder of the program's binaries (taluvo, taluvo-mci, libmci32.so): TALUVO_BIN_DIR.
std::string binDir();

// Polls `done` every few milliseconds until it holds or `ms` have passed; returns `done()`. For
// tests without an event loop (window tests pump Qt's events while they wait instead).
bool waitFor(const std::function<bool()>& done, int ms);

// True when a private sound server is reachable (PULSE_SERVER set and pactl answers).
bool pulseAvailable();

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
