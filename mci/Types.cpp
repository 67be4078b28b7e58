#include "mci/Types.h"

#include <array>
#include <cctype>

namespace mci {

namespace {

bool equalsNoCase(std::string_view a, const char* b) {
    std::string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(bv[i])))
            return false;
    return true;
}

constexpr std::array<const char*, 5> deviceTypeNames{"waveaudio", "sequencer", "avivideo", "dat", "cdaudio"};
constexpr std::array<const char*, 6> timeFormatNames{"milliseconds", "samples", "bytes", "frames", "tmsf", "msf"};
constexpr std::array<const char*, 7> modeNames{"not ready", "stopped", "playing", "recording",
                                               "seeking",   "paused",  "open"};

} // namespace

const char* deviceTypeName(DeviceType type) { return deviceTypeNames[static_cast<int>(type)]; }

bool parseDeviceType(std::string_view word, DeviceType& out) {
    for (std::size_t i = 0; i < deviceTypeNames.size(); ++i) {
        if (equalsNoCase(word, deviceTypeNames[i])) {
            out = static_cast<DeviceType>(i);
            return true;
        }
    }
    return false;
}

const char* timeFormatName(TimeFormat format) { return timeFormatNames[static_cast<int>(format)]; }

bool parseTimeFormat(std::string_view word, TimeFormat& out) {
    if (equalsNoCase(word, "ms")) {
        out = TimeFormat::Milliseconds;
        return true;
    }
    for (std::size_t i = 0; i < timeFormatNames.size(); ++i) {
        if (equalsNoCase(word, timeFormatNames[i])) {
            out = static_cast<TimeFormat>(i);
            return true;
        }
    }
    return false;
}

const char* modeName(Mode mode) { return modeNames[static_cast<int>(mode)]; }

} // namespace mci
