// The audio mixer: the operations the level sliders need, over PulseAudio. The speakers line is the
// default sink, the microphone line the default source; each has one volume control, 0 to 65535.
// Values are kept current through the server's change subscription, so reading one costs no round
// trip. All calls from one thread (the user-interface thread).
#pragma once

#include <cstdint>

namespace platform {

using MixerHandle = std::uintptr_t; // 0: none

constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

// The control record the program keeps for each line (the fields it reads).
struct MixerControl {
    std::uint32_t cbStruct = 0;
    std::uint32_t dwControlID = 0;
    std::uint32_t dwControlType = 0;
    std::uint32_t fdwControl = 0;
    std::uint32_t cMultipleItems = 0;
    char szShortName[16] = {};
    char szName[64] = {};
    std::int32_t lMinimum = 0;
    std::int32_t lMaximum = 0;
    std::uint32_t dwReserved[11] = {};
};

} // namespace platform
