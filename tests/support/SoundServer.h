// A PulseAudio daemon of the test's own (apart from the shared one that scripts/services.sh starts),
// with a null sink "out" (the default) and a null stereo source "mic" (the default). While it lives,
// PULSE_SERVER points at it, for the program and for pactl alike. A test may kill it, as a crash
// would, and start it again at the same address, as when the desktop restarts its sound server.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "tests/support/TestSupport.h"

namespace testsupport {

// Points PULSE_SERVER at another (or no) server for one scope.
class ScopedPulseServer {
  public:
    explicit ScopedPulseServer(const std::string& server);
    ~ScopedPulseServer();
    ScopedPulseServer(const ScopedPulseServer&) = delete;
    ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

  private:
    std::optional<std::string> saved_;
};

class SoundServer {
  public:
    SoundServer(); // starts it; ok() tells whether it answers
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }
    // Takes the server away at once (SIGKILL).
    void kill();
    // Starts it again at the same address with fresh volumes; true once it answers.
    bool restart();

  private:
    bool start();

    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
    std::optional<ScopedPulseServer> server_;
    bool ok_ = false;
};

inline constexpr const char* kNoSoundServer =
    "could not start a private pulseaudio daemon (is pulseaudio installed?)";

} // namespace testsupport
