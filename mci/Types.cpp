/*
 * Compares and lowers command words without regard to ASCII case, and maps device types, time
 * formats and modes to their names and back. Time format and mode names come from the arrays
 * below, indexed by enum value; device type names come from the driver table.
 */
#include "mci/Types.h"

#include "mci/drivers/Drivers.h"

#include <array>
#include <cctype>

namespace mci {

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Casting to unsigned char keeps bytes above 127 in the range tolower accepts.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string lowerCase(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

// The order must match TimeFormat's enumerators, because timeFormatName and parseTimeFormat
// convert between index and enum value by a cast.
constexpr std::array<const char*, 6> timeFormatNames{"milliseconds", "samples", "bytes", "frames", "tmsf", "msf"};
// Likewise for Mode: index n names the enumerator whose value is n.
constexpr std::array<const char*, 7> modeNames{"not ready", "stopped", "playing", "recording",
                                               "seeking",   "paused",  "open"};

} // namespace

const char* deviceTypeName(DeviceType type) { return driverOf(type).name; }

bool parseDeviceType(std::string_view word, DeviceType& out) {
    // The first entry whose name matches without regard to case wins.
    for (const DriverEntry& d : driverTable()) {
        if (sameWord(word, d.name)) {
            out = d.type;
            return true;
        }
    }
    return false;
}

const char* timeFormatName(TimeFormat format) { return timeFormatNames[static_cast<int>(format)]; }

bool parseTimeFormat(std::string_view word, TimeFormat& out) {
    // "ms" is an extra spelling of milliseconds that has no place in the table.
    if (sameWord(word, "ms")) {
        out = TimeFormat::Milliseconds;
        return true;
    }
    for (std::size_t i = 0; i < timeFormatNames.size(); ++i) {
        if (sameWord(word, timeFormatNames[i])) {
            out = static_cast<TimeFormat>(i);
            return true;
        }
    }
    return false;
}

const char* modeName(Mode mode) { return modeNames[static_cast<int>(mode)]; }

} // namespace mci
