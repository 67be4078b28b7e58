// Internal to the mixer: the PulseAudio side of the mixer (Mixer.cpp) is a module of its own,
// MixerModuleFile in the program's module folder, so that the program starts without loading the
// PulseAudio client libraries. The mixer functions of Mixer.h (MixerLoader.cpp) load it at the first
// mixerOpen and hand every call on to it; they keep the contracts written in Mixer.h.
#pragma once

#include "platform/Mixer.h"

namespace platform {

constexpr const char* MixerModuleFile = "taluvo-mixer.so";
constexpr const char* MixerEntryPointName = "taluvo_mixer"; // returns const MixerModule*
constexpr int MixerModuleVersion = 1;

// The module's implementations of the functions of Mixer.h, by the same names.
struct MixerModule {
    int version;
    decltype(&mixerOpen) open;
    decltype(&mixerGetLineInfo) getLineInfo;
    decltype(&mixerGetLineControls) getLineControls;
    decltype(&mixerGetControlDetails) getControlDetails;
    decltype(&mixerSetControlDetails) setControlDetails;
    decltype(&mixerClose) close;
    decltype(&mixerGetInputs) getInputs;
    decltype(&mixerSetMicrophoneInput) setMicrophoneInput;
};

} // namespace platform
