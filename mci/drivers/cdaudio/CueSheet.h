// Our reader of CUE sheets, in two steps that touch no file: parseCueSheet reads the text,
// layoutCueSheet places the tracks on the disc once the sizes of the files it names are known.
// CueDisc (CueDisc.cpp) opens the files in between. Both steps take any input without crashing
// and explain what is wrong ("line 7: INDEX 01 before INDEX 00 ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mci/drivers/cdaudio/Disc.h"

namespace mci::cdaudio {

enum class CueFileType {
    Binary,   // raw sectors, 16-bit little-endian audio
    Motorola, // raw sectors, 16-bit big-endian audio
    Audio,    // a sound file (WAVE, AIFF, FLAC, MP3) decoded by libsndfile; audio tracks only
};

struct CueFile {
    std::string name; // as written; backslashes become slashes
    CueFileType type = CueFileType::Binary;
    int line = 0;
};

// An INDEX line: a place in a file, in sectors from the file's start.
struct CueMark {
    int file = -1; // index into CueSheet::files; -1 while not given
    std::int64_t sector = 0;
};

// INDEX 00 may lie in an earlier file than INDEX 01 (a pregap kept at the end of the previous file).
struct CueTrack {
    int number = 0;
    bool audio = true;
    int sectorSize = SectorBytes; // bytes of one sector in a binary file
    std::optional<CueMark> index0;
    CueMark index1;
    std::int64_t pregap = 0;  // silence before the track that is not in any file
    std::int64_t postgap = 0; // silence after the track that is not in any file
    int line = 0;
};

struct CueSheet {
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks; // in the order written, numbers consecutive
};

// False with `error` set when the text is not a CUE sheet we can play.
bool parseCueSheet(std::string_view text, CueSheet& out, std::string& error);

// A stretch of the disc: silence, or sectors of one file.
struct DiscPiece {
    std::int64_t lsn = 0;
    std::int64_t count = 0;
    int file = -1;           // -1: silence
    std::int64_t offset = 0; // where the first sector starts in the file: bytes, or frames of a sound file
    int unitsPerSector = 0;  // bytes (binary) or frames (sound file) of one sector
    bool audio = true;       // data sectors read as silence
};

struct DiscLayout {
    std::vector<TrackInfo> tracks;
    std::vector<DiscPiece> pieces; // ordered, without holes, from LSN 0 to the end of the disc
};

// `fileUnits[i]`: the size of file i in bytes (binary) or frames (sound file). Fails when a file is
// shorter than the sheet says, a track would be empty, or the disc would be longer than a CD.
bool layoutCueSheet(const CueSheet& sheet, const std::vector<std::int64_t>& fileUnits, DiscLayout& out,
                    std::string& error);

// "MM:SS:FF" of a sector count, for messages.
std::string sectorsText(std::int64_t sectors);

} // namespace mci::cdaudio
