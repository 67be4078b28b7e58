// Internal to the waveaudio driver: saving a sound in a compressed format (FLAC, Ogg Vorbis, Opus,
// MP3) through libsndfile, in place of its target in one step as saveTake() does.
#pragma once

#include <string>

#include "mci/Device.h"
#include "mci/Errors.h"

namespace mci::wave {

enum class SaveType { Wave, Flac, Vorbis, Opus, Mp3 };

// The type a file name asks for by its extension (any case); Wave for every other name.
SaveType saveTypeFor(const std::string& path);

// Encodes the sound in `from` (any file openForReading() reads) into a new file beside `to`, then puts
// it in place of `to` (saveTake: a link is followed, an old file keeps its mode, everything flushed).
// Opus takes only 8, 12, 16, 24 and 48 kHz and MP3 at most 48 kHz: other rates are converted to the
// nearest one above (48 kHz past the top). `progress`, when given, hears the share done (0 to 1) now
// and then; when it answers false, the save stops: `to` and `from` stay as they were and the result
// is ErrFileNotSaved ("the save was cancelled"). Failures: ErrFileNotSaved with the reason (a format
// that cannot hold the sound, such as MP3 with more than 2 channels), ErrFileWrite (the disk).
Error exportSound(const std::string& from, const std::string& to, SaveType type, const SaveProgress& progress);

} // namespace mci::wave
