// Internal to mci/audio: the makers of the three backends that AudioBackend::make() chooses from.
#pragma once

#include <memory>
#include <string>

#include "mci/audio/Audio.h"

namespace mci {

// The PulseAudio server named by PULSE_SERVER (or the user's default server). Connecting gives up
// after a few seconds instead of waiting for a server that does not answer.
//
// The backend itself lives in a module of its own, PulseModule in the module folder
// (platform/ProgramFolders.h), so that a program which never opens a stream does not load the
// PulseAudio client libraries: the backend this returns loads it at the first stream opened. A module that
// cannot be loaded fails that open (ErrWaveOutputsUnsuitable / ErrWaveInputsUnsuitable naming the file and
// the reason).
std::unique_ptr<AudioBackend> makePulseBackend();

constexpr const char* PulseModule = "taluvo-pulse.so";
// What the module's entry point, PulseEntryPointName, returns.
constexpr int PulseInterfaceVersion = 1;
struct PulseBackendModule {
    int interfaceVersion;
    std::unique_ptr<AudioBackend> (*make)();
};
using PulseEntryPoint = const PulseBackendModule* (*)();
constexpr const char* PulseEntryPointName = "taluvo_pulse_backend";

// An ideal device without a server. `options` is a comma-separated list (empty for the defaults):
//   fail   every open fails (ErrWaveOutputsUnsuitable / ErrWaveInputsUnsuitable), to test error paths
//   fast   no pacing: sinks take and "play" everything at once, sources deliver at once
//   ramp   sources deliver a counting signal instead of silence: frame n of a stream holds n modulo
//          32768 in every channel (S16), or that value / 32768 (F32), so tests can tell where every
//          recorded frame came from
std::unique_ptr<AudioBackend> makeNullBackend(const std::string& options);

// Like null (real time), but every sink writes exactly what is heard into `path` as a WAV file:
// 16-bit PCM for S16 streams, 32-bit float for F32. Each new sink truncates the file, so it holds
// the last stream opened; it is complete (header included) after drain() and when the sink is
// destroyed. Sources deliver silence.
std::unique_ptr<AudioBackend> makeFileBackend(const std::string& path);

} // namespace mci
