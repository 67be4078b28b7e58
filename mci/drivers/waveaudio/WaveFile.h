// Internal to the waveaudio driver: sound files through libsndfile, and the file moves that keep a
// recording safe (temporary files beside the target, atomic renames).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mci/Errors.h"
#include "mci/audio/Audio.h"

namespace mci::wave {

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// The layout of a sound: libsndfile's format word (major type | encoding), rate, channels, frames.
struct Layout {
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    int rate = 44100;
    int channels = 2;
    std::int64_t frames = 0;
};

// Bits per sample as the wave format reports them (8 for mu-law and A-law, 32 for float).
int bitsPerSample(int format);
// The WAV encoding for a recording of 8, 16, 24 or 32 bits (8-bit WAV is unsigned by definition).
int wavFormatForBits(int bits);
// The sample format that carries this encoding without loss: S16 up to 16 bits, else F32.
SampleFormat carrierFor(int format);
// Bytes per frame in the file (the "bytes" time format counts these).
int blockAlign(const Layout& layout);

// Opens a file for reading. ErrFileNotFound when it is missing, ErrFileRead when it cannot be read,
// ErrInvalidFile when it is not a sound this driver plays; each with the path in the detail.
Error openForReading(const std::string& path, SoundFile& file, Layout& layout);

// Frames through the carrier format; the count read or written, fewer at the end or on failure.
long readFrames(SNDFILE* file, SampleFormat carrier, void* frames, long count);
long writeFrames(SNDFILE* file, SampleFormat carrier, const void* frames, long count);

// Copies `frames` frames from the read position of `in` to the write position of `out`, losslessly
// for integer encodings. False on a short read or write.
bool copyFrames(SNDFILE* in, SNDFILE* out, std::int64_t frames, int format);

// A new, empty file named after `beside` (its folder; "<name>.rec-XXXXXX.wav"), or in the system's
// temporary folder when `beside` is empty. Its mode follows the umask like any new file.
// ErrFileWrite with the reason when the folder does not take it.
Error makeTempFile(const std::string& beside, std::string& path);

// Makes `path` an empty sound file of the layout (frames ignored). ErrFileWrite on failure.
Error createSound(const std::string& path, const Layout& layout, SoundFile& file);

// Flushes a finished file to the disk before it is renamed into place.
void syncFile(const std::string& path);

// Moves `from` onto `to` atomically: a rename, or across file systems a copy to a temporary file
// beside `to` and a rename. `from` is removed only after `to` is complete. ErrFileWrite on failure,
// and then `from` is untouched.
Error moveFile(const std::string& from, const std::string& to);
// Like moveFile, but keeps `from`.
Error copyFile(const std::string& from, const std::string& to);

} // namespace mci::wave
