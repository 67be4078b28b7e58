// A command of the device layer as data. Command strings are parsed into this (Parser.h); the
// multimedia control builds it directly. Running it is the Engine's work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mci/Types.h"

namespace mci {

// Hears how far a save or a cut has come (0 to 1), on the thread that runs it; answering false
// cancels it.
using SaveProgress = std::function<bool(double done)>;

enum class Verb {
    Open,
    Close,
    Play,
    Pause,
    Resume,
    Stop,
    Seek,
    Step,
    Record,
    Save,
    Delete,
    Status,
    Set,
    Capability,
    Info,
    Sysinfo
};

enum class StatusItem {
    Length,         // whole length, or of track `track` when `track` is set ("length track n")
    Position,       // current position (in TMSF the track is part of it)
    Start,          // position of the start of the media
    Mode,           // "playing", "stopped", ...
    NumberOfTracks,
    CurrentTrack,
    MediaPresent,   // "true"/"false"
    Ready,          // "true"/"false"
    TimeFormat,     // "milliseconds", "frames", ...
    SamplesPerSec,  // wave format of a waveaudio device
    Channels,
    BitsPerSample,
    FrameRate,      // frames per second of a video, rounded down
    Level,          // waveaudio: the peak over the last 50 ms, 0 to 32767 (input, or what plays)
};

enum class CapabilityItem { CanPlay, CanRecord, CanSave, CanEject, HasVideo, HasAudio, DeviceType, UsesFiles };

enum class InfoItem { Product, File };

enum class SeekTo { None, Start, End, Position };

struct Command {
    Verb verb = Verb::Status;
    // What the command addresses: an alias, a device type word, a file name, or "all" (close and
    // sysinfo).
    std::string device;
    bool wait = false;
    bool notify = false;

    // open
    std::string type;    // "type X": device type word, or empty to choose by the file's extension
    std::string alias;   // "alias A"
    bool shareable = false;
    bool newMedia = false; // "new": a new, empty recording (waveaudio)

    // play, record, delete: positions in the device's current time format. A command string leaves the
    // numbers unset and keeps the written text instead (fromText, toText, and seekText below), because
    // only the device's current time format tells how to read "02:01:00:00"; the Engine reads them.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::string fromText;
    std::string toText;

    // seek
    SeekTo seekTo = SeekTo::None;
    std::int64_t seekPosition = 0;
    std::string seekText; // SeekTo::Position from a command string

    // step: by `stepBy` frames; `reverse` steps backwards
    std::int64_t stepBy = 1;
    bool reverse = false;

    // record
    bool insert = false;    // insert at the position (default)
    bool overwrite = false; // overwrite from the position

    // save
    std::string file;
    SaveProgress progress; // save, delete: given by program callers only (a command string has none)

    // status
    StatusItem statusItem = StatusItem::Mode;
    std::optional<int> track; // "length track n", "position track n"

    // set
    std::optional<TimeFormat> timeFormat;
    std::optional<bool> doorOpen;        // "door open" / "door closed"
    std::optional<bool> audioOn;         // "audio all on|off"
    std::optional<int> samplesPerSec;    // recording format of a waveaudio device
    std::optional<int> channels;
    std::optional<int> bitsPerSample;
    std::optional<std::string> formatTag; // "format tag X" of a recording, lower case

    // info
    InfoItem infoItem = InfoItem::Product;

    // sysinfo: "quantity", "name n" or "installname", with "open" to count the open devices only
    bool sysinfoQuantity = false;
    std::optional<int> sysinfoName;
    bool sysinfoInstallName = false;
    bool sysinfoOpen = false;

    // capability
    CapabilityItem capabilityItem = CapabilityItem::CanPlay;
};

} // namespace mci
