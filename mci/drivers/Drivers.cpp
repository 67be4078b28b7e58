#include "mci/drivers/Drivers.h"

#include <array>

namespace mci {

namespace {

constexpr const char* waveExtensions[] = {"wav", "au"};
constexpr const char* sequencerExtensions[] = {"mid", "rmi"};
constexpr const char* videoExtensions[] = {"avi", "mp4", "m4v", "mkv", "mov", "webm", "mpg", "mpeg",
                                           "wmv", "flv", "ogv", "3gp", "ts",  "asf", "vob"};
constexpr const char* datExtensions[] = {"dat"};

const std::array<DriverEntry, 5> table{{
    {DeviceType::WaveAudio, "waveaudio", waveExtensions, "Taluvo wave audio", &makeWaveAudioDevice},
    {DeviceType::Sequencer, "sequencer", sequencerExtensions, "Taluvo MIDI sequencer", &makeSequencerDevice},
    {DeviceType::AviVideo, "avivideo", videoExtensions, "Taluvo video", &makeAviVideoDevice},
    {DeviceType::Dat, "dat", datExtensions, "Taluvo digital audio tape", &makeDatDevice},
    {DeviceType::CdAudio, "cdaudio", {}, "Taluvo CD audio", &makeCdAudioDevice},
}};

} // namespace

std::span<const DriverEntry> driverTable() {
    return table;
}

const DriverEntry& driverOf(DeviceType type) {
    return table[static_cast<std::size_t>(type)];
}

const DriverEntry* driverForFile(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return nullptr;
    const std::string_view ext = base.substr(dot + 1);
    for (const DriverEntry& d : table)
        for (const char* known : d.extensions)
            if (sameWord(ext, known)) return &d;
    return nullptr;
}

std::unique_ptr<Device> makeDevice(DeviceType type, const DeviceContext& context) {
    const DriverEntry& d = driverOf(type);
    return d.make ? d.make(context) : nullptr;
}

} // namespace mci
