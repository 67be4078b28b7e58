// Internal to the waveaudio driver: reading sound files through libsndfile. Recordings are written
// as takes (TakeWriter.h, mci/Take.h).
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
// FLAC, Ogg (Vorbis, Opus) or MP3 rather than plain samples.
bool isCompressed(int format);
// Bytes per frame in the file (the "bytes" time format counts these).
int blockAlign(const Layout& layout);

// Opens a file for reading. ErrFileNotFound when it is missing, ErrFileRead when it cannot be read,
// ErrInvalidFile when it is not a sound this driver plays (wave, AU, FLAC, Ogg Vorbis, Opus, MP3); each with the path in the detail.
Error openForReading(const std::string& path, SoundFile& file, Layout& layout);

// Frames through the carrier format; the count read, fewer at the end or on failure.
long readFrames(SNDFILE* file, SampleFormat carrier, void* frames, long count);

} // namespace mci::wave
