/*
 * Maps libsndfile format words to bit depths, WAV encodings and the sample format used to carry
 * them in memory, and opens sound files for reading. openForReading opens a regular file, hands
 * its descriptor to libsndfile, then rejects unsupported types and implausible channel counts or
 * rates; it writes the caller's file and layout only on success. readFrames then pulls frames
 * through the carrier that carrierFor picked for the layout's format.
 */
#include "mci/drivers/waveaudio/WaveFile.h"

#include <algorithm>

#include "mci/File.h"

namespace mci::wave {

// Any encoding not listed below, including PCM_16 and compressed ones such as Vorbis or Opus,
// reports 16.
int bitsPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 8;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        return 16;
    }
}

// Any other width falls back to 16-bit PCM; for example, 12 gives PCM_16.
int wavFormatForBits(int bits) {
    switch (bits) {
    case 8:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case 24:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case 32:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    default:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    }
}

// Encodings of 16 bits or fewer fit in shorts; 24-bit, 32-bit, float, double and compressed
// encodings go through float.
SampleFormat carrierFor(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return SampleFormat::S16;
    default:
        return SampleFormat::F32;
    }
}

bool isCompressed(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
}

// For example, stereo PCM_24 gives 2 * 3 = 6 bytes, and stereo double gives 16; max keeps it at
// least one byte per channel.
int blockAlign(const Layout& layout) {
    return layout.channels * std::max(1, bitsPerSample(layout.format) / 8);
}

Error openForReading(const std::string& path, SoundFile& file, Layout& layout) {
    UniqueFd fd;
    if (Error e = openRegularFile(path, fd)) return e;
    SF_INFO info{};
    // SF_TRUE gives libsndfile the job of closing the descriptor; on failure fd still owns it and
    // closes it.
    SNDFILE* raw = sf_open_fd(fd.get(), SFM_READ, &info, SF_TRUE);
    if (!raw) return {ErrInvalidFile, path + ": " + sf_strerror(nullptr)};
    fd.release(); // the sound file closes it
    // Wrapped before the checks, so every early return below closes the sound file.
    SoundFile opened(raw);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 &&
        major != SF_FORMAT_AU && !isCompressed(info.format))
        return {ErrInvalidFile, path + ": not a wave, AU, FLAC, Ogg, Opus or MP3 file"};
    if (info.channels < 1 || info.channels > 32 || info.samplerate < 1 || info.samplerate > MaxSampleRate)
        return {ErrInvalidFile, path + ": the sound has " + std::to_string(info.channels) + " channels at " +
                                    std::to_string(info.samplerate) + " Hz"};
    layout.format = info.format;
    layout.rate = info.samplerate;
    layout.channels = info.channels;
    layout.frames = info.frames;
    file = std::move(opened);
    return Ok;
}

long readFrames(SNDFILE* file, SampleFormat carrier, void* frames, long count) {
    // count is in frames, so the buffer must hold count * channels values of the carrier type.
    return long(carrier == SampleFormat::S16 ? sf_readf_short(file, static_cast<short*>(frames), count)
                                             : sf_readf_float(file, static_cast<float*>(frames), count));
}

} // namespace mci::wave
