// The scale between mixer levels and PulseAudio volumes: pure arithmetic, built into both the
// program and the mixer module.
#include <pulse/volume.h>

#include <algorithm>

#include "platform/Mixer.h"

namespace platform {

std::uint32_t MixerLevelToPulseVolume(std::uint32_t level) {
    const std::uint64_t l = std::min<std::uint32_t>(level, 65535);
    // 65535 is odd, so the quotient never ends in an exact half.
    return std::uint32_t((l * PA_VOLUME_NORM + 65535 / 2) / 65535);
}

std::uint32_t PulseVolumeToMixerLevel(std::uint32_t volume) {
    if (volume >= PA_VOLUME_NORM) return 65535;
    // Halves round down: the one volume that ends in a half (32768) comes from level 32767.
    return std::uint32_t((std::uint64_t(volume) * 65535 + PA_VOLUME_NORM / 2 - 1) / PA_VOLUME_NORM);
}

} // namespace platform
