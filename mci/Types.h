// Basic vocabulary of the media-device layer. No Qt, no other part of the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mci {

using DeviceId = std::uint32_t;

// Words of the command language compare without regard to case (ASCII).
bool sameWord(std::string_view a, std::string_view b);
std::string lowerCase(std::string_view word);

enum class DeviceType { WaveAudio, Sequencer, AviVideo, Dat, CdAudio };

// "waveaudio", "sequencer", "avivideo", "dat", "cdaudio"
const char* deviceTypeName(DeviceType type);
// Case-insensitive; false when the word names no device type.
bool parseDeviceType(std::string_view word, DeviceType& out);

// Time formats a device may accept. Positions in Tmsf and Msf are packed like the classic
// interface packs them (see TimeFormat.h); the others are plain counts.
enum class TimeFormat { Milliseconds, Samples, Bytes, Frames, Tmsf, Msf };

// "milliseconds", "samples", "bytes", "frames", "tmsf", "msf"
const char* timeFormatName(TimeFormat format);
// Accepts the names above and "ms"; case-insensitive.
bool parseTimeFormat(std::string_view word, TimeFormat& out);

enum class Mode { NotReady, Stopped, Playing, Recording, Seeking, Paused, Open };

// "not ready", "stopped", "playing", "recording", "seeking", "paused", "open"
const char* modeName(Mode mode);

// Notification codes delivered when a command given with "notify" ends.
enum NotifyCode : int {
    NotifySuccessful = 1,
    NotifySuperseded = 2,
    NotifyAborted = 4,
    NotifyFailure = 8,
};

} // namespace mci
