// One interface for the two kinds of disc the cdaudio device plays: a real drive (libcdio with
// paranoia, DriveDisc) and a CUE sheet image read by our own reader (CueDisc).
//
// Addresses are sector numbers from the start of the program area (LSN; 75 sectors a second, one
// sector holds 588 stereo frames of 16-bit audio at 44100 Hz). The first track may start after 0.
//
// Threads: after opening, tracks() never changes and may be read from any thread; readAudio() is
// called from one thread at a time (the device's worker); eject() only while nobody reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mci/Errors.h"

namespace mci::cdaudio {

constexpr int SectorBytes = 2352;
constexpr int FramesPerSector = SectorBytes / 4;
// The address of the program area's first sector in disc time (two seconds of lead-in).
constexpr std::int64_t LeadInSectors = 150;
// The highest address a disc can hold: 99:59:74.
constexpr std::int64_t MaxAddress = (99 * 60 + 59) * 75 + 74;

struct TrackInfo {
    int number = 0;          // 1..99, consecutive across the disc
    std::int64_t start = 0;  // LSN of INDEX 01
    std::int64_t length = 0; // sectors up to the next track's start (or the end of the disc); > 0
    bool audio = true;       // false: a data track, never played
};

class Disc {
  public:
    virtual ~Disc() = default;
    // Non-empty, ordered by number; the last track ends at endOfDisc().
    virtual const std::vector<TrackInfo>& tracks() const = 0;
    std::int64_t endOfDisc() const { return tracks().back().start + tracks().back().length; }
    // Reads `count` sectors from `lsn` as interleaved stereo S16 in native byte order into `out`
    // (count * FramesPerSector * 2 samples). Sectors of data tracks and gaps read as silence.
    virtual Error readAudio(std::int64_t lsn, int count, std::int16_t* out) = 0;
    // Opens the tray of a drive; an image has no tray and just succeeds. The disc is unusable after.
    virtual Error eject() = 0;
};

// Opens what `source` names: an existing regular file is read as a CUE sheet, anything else is
// taken as a drive's device path. An empty source means the system's default CD drive.
// Fails with a clear Error: no drive, no disc, a missing or malformed image.
Error openDisc(const std::string& source, std::unique_ptr<Disc>& out);

// Closes the tray of the drive `source`; succeeds at once for an image.
Error closeTray(const std::string& source);

Error openDriveDisc(const std::string& device, std::unique_ptr<Disc>& out);
Error closeDriveTray(const std::string& device);
Error openCueDisc(const std::string& cuePath, std::unique_ptr<Disc>& out);

} // namespace mci::cdaudio
