/*
 * Saves a sound file as wave, FLAC, Ogg Vorbis, Opus or MP3 through libsndfile. saveTypeFor picks
 * the type from the extension. exportSound opens the source, checks the channel count and format,
 * and writes into a temporary take file. FLAC at its own rate is copied as integers; everything
 * else goes as floats, through libsamplerate when the encoder needs another rate. saveTake then
 * puts the temporary file in place of the target, and any failure removes the temporary file
 * instead. `progress` gets the fraction done, and a false answer cancels.
 */
#include "mci/drivers/waveaudio/SoundExport.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "mci/File.h"
#include "mci/Take.h"
#include "mci/drivers/waveaudio/WaveFile.h"

namespace mci::wave {

namespace {

// Frames per read and per write in each copy loop.
constexpr long ChunkFrames = 16384;

struct ResamplerCloser {
    void operator()(SRC_STATE* state) const { src_delete(state); }
};
using Resampler = std::unique_ptr<SRC_STATE, ResamplerCloser>;

// Type names used only in error messages.
const char* typeName(SaveType type) {
    switch (type) {
    case SaveType::Flac:
        return "FLAC";
    case SaveType::Vorbis:
        return "Ogg Vorbis";
    case SaveType::Opus:
        return "Opus";
    case SaveType::Mp3:
        return "MP3";
    default:
        return "wave";
    }
}

// The rate the file is written at: the sound's own when the format takes it, else the next one up
// that it takes (its highest past the top).
int rateFor(SaveType type, int rate) {
    // These lists give the rates each encoder is written at: 44100 becomes 48000 for Opus, and
    // 96000 becomes 48000, the top, for MP3.
    static const int opus[] = {8000, 12000, 16000, 24000, 48000};
    static const int mp3[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    std::span<const int> rates;
    if (type == SaveType::Opus)
        rates = opus;
    else if (type == SaveType::Mp3)
        rates = mp3;
    else
        return rate;
    for (int r : rates)
        if (r >= rate) return r;
    return rates.back();
}

int formatFor(SaveType type, int bits) {
    switch (type) {
    case SaveType::Flac:
        // Up to 8 bits gives 8-bit FLAC, up to 16 gives 16-bit, and anything deeper (32-bit float
        // included) gives 24-bit.
        return SF_FORMAT_FLAC | (bits <= 8    ? SF_FORMAT_PCM_S8
                                 : bits <= 16 ? SF_FORMAT_PCM_16
                                              : SF_FORMAT_PCM_24);
    case SaveType::Vorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SaveType::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SaveType::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    default:
        // Wave, and any other type, is written as 16-bit PCM.
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    }
}

Error cancelled() {
    return {ErrFileNotSaved, "the save was cancelled"};
}

// True when the file system that holds `path` has no room left (the encoders do not always say why
// a write failed).
bool noRoomFor(const std::string& path, int err) {
    if (err == ENOSPC || err == EDQUOT) return true;
    struct statvfs st {};
    // When errno does not name a space error, a file system with no blocks free to unprivileged
    // users also counts as full; a failed statvfs counts as not full.
    return ::statvfs(path.c_str(), &st) == 0 && st.f_bavail == 0;
}

} // namespace

SaveType saveTypeFor(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts only after the last slash, so "a.b/file" has no extension and saves as wave.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return SaveType::Wave;
    std::string ext = path.substr(dot + 1);
    // Extensions are compared in lower case, so ".FLAC" and ".flac" match.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "flac") return SaveType::Flac;
    if (ext == "ogg" || ext == "oga") return SaveType::Vorbis;
    if (ext == "opus") return SaveType::Opus;
    if (ext == "mp3") return SaveType::Mp3;
    return SaveType::Wave;
}

Error exportSound(const std::string& from, const std::string& to, SaveType type,
                  const SaveProgress& progress) {
    SoundFile in;
    Layout layout;
    if (Error e = openForReading(from, in, layout)) return e;
    const int channels = layout.channels;
    if (type == SaveType::Mp3 && channels > 2)
        return {ErrFileNotSaved, "MP3 holds at most 2 channels; this sound has " + std::to_string(channels)};
    if (type == SaveType::Opus && channels > 8)
        return {ErrFileNotSaved, "Opus holds at most 8 channels; this sound has " + std::to_string(channels)};
    // Progress is reported at 0 before any file exists, so cancelling here leaves nothing behind.
    if (progress && !progress(0.0)) return cancelled();

    SF_INFO info{};
    info.samplerate = rateFor(type, layout.rate);
    info.channels = channels;
    info.format = formatFor(type, bitsPerSample(layout.format));
    // Impossible combinations are rejected before a temporary file is made.
    if (!sf_format_check(&info))
        return {ErrFileNotSaved, std::string(typeName(type)) + " cannot hold " + std::to_string(channels) +
                                     " channels at " + std::to_string(info.samplerate) + " Hz"};

    std::string temp;
    if (Error e = makeTakeFile(to, temp)) return e;
    Error result;
    {
        // O_NOFOLLOW refuses to open the temporary path if it is a symbolic link.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            const int err = errno;
            std::remove(temp.c_str());
            return {ErrFileWrite, temp + ": " + std::strerror(err)};
        }
        // errno is cleared so its value after a failed open belongs to this call.
        errno = 0;
        SoundFile out(sf_open_fd(fd.get(), SFM_WRITE, &info, SF_TRUE));
        if (!out) {
            const int err = errno;
            Error e = noRoomFor(temp, err)
                          ? Error(ErrFileWrite, to + ": the disk is full")
                          : Error(ErrFileNotSaved, std::string("cannot write ") + typeName(type) + ": " +
                                                       sf_strerror(nullptr));
            std::remove(temp.c_str());
            return e;
        }
        // With SF_TRUE, sf_close closes the descriptor, so UniqueFd lets go of it to avoid a
        // second close.
        fd.release(); // the sound file closes it
        if (type == SaveType::Vorbis || type == SaveType::Opus) {
            // Vorbis at its middle quality (about 160 kbit/s of stereo music); Opus at about 130 kbit/s,
            // which it reaches at a quarter of libsndfile's scale. Both transparent for speech and most
            // music.
            double quality = type == SaveType::Vorbis ? 0.5 : 0.25;
            sf_command(out.get(), SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
        }

        Resampler resampler;
        // Saving 44100 Hz as Opus gives 48000 / 44100, about 1.088 output frames per input frame.
        const double ratio = double(info.samplerate) / double(layout.rate);
        if (info.samplerate != layout.rate) {
            int err = 0;
            resampler.reset(src_new(SRC_SINC_FASTEST, channels, &err));
            // A failed resampler only sets result, and each loop below tests result before doing
            // any work.
            if (!resampler)
                result = {ErrFileNotSaved, std::string("cannot convert the rate: ") + src_strerror(err)};
        }
        // FLAC is lossless: its samples go across as integers, which libsndfile carries exactly between
        // integer encodings (its float path scales reading and writing differently, one step off).
        if (type == SaveType::Flac && !resampler) {
            std::vector<int> whole(std::size_t(ChunkFrames) * std::size_t(channels));
            std::int64_t copied = 0;
            for (bool last = false; !result && !last;) {
                const long got = long(sf_readf_int(in.get(), whole.data(), ChunkFrames));
                if (got < 0) {
                    result = {ErrFileRead, from + ": " + sf_strerror(in.get())};
                    break;
                }
                // A short read marks the end; a file that is an exact multiple of ChunkFrames ends
                // on an extra read of 0 frames.
                last = got < ChunkFrames;
                copied += got;
                if (got > 0 && sf_writef_int(out.get(), whole.data(), got) != got)
                    result = {ErrFileWrite, to + ": " + sf_strerror(out.get())};
                // The fraction is capped at 1.0, and it is 1.0 when the source frame count is
                // unknown (0).
                if (!result && progress &&
                    !progress(layout.frames > 0 ? std::min(1.0, double(copied) / double(layout.frames))
                                                : 1.0))
                    result = cancelled();
            }
        }
        std::vector<float> buffer(std::size_t(ChunkFrames) * std::size_t(channels));
        std::vector<float> converted(
            resampler ? std::size_t(double(ChunkFrames) * ratio + 64) * std::size_t(channels) : 0);
        const auto write = [&](const float* frames, long count) {
            if (count > 0 && sf_writef_float(out.get(), frames, count) != count)
                result = {ErrFileWrite, to + ": " + sf_strerror(out.get())};
        };
        std::int64_t done = 0;
        // FLAC copied above skips the float loop altogether.
        bool ended = type == SaveType::Flac && !resampler; // copied whole above
        while (!result && !ended) {
            const long got = long(sf_readf_float(in.get(), buffer.data(), ChunkFrames));
            if (got < 0) {
                result = {ErrFileRead, from + ": " + sf_strerror(in.get())};
                break;
            }
            ended = got < ChunkFrames;
            done += got;
            if (!resampler) {
                write(buffer.data(), got);
            } else {
                // Everything handed in is converted before the next read; the last call drains the filter.
                long offered = 0;
                // Repeats until the whole chunk is consumed; on the last chunk it also keeps going
                // until the filter gives no more output.
                for (;;) {
                    SRC_DATA data{};
                    data.data_in = buffer.data() + std::size_t(offered) * std::size_t(channels);
                    data.input_frames = got - offered;
                    data.data_out = converted.data();
                    // Output capacity is given in frames, not samples.
                    data.output_frames = long(converted.size()) / channels;
                    data.end_of_input = ended ? 1 : 0;
                    data.src_ratio = ratio;
                    if (int err = src_process(resampler.get(), &data)) {
                        result = {ErrFileNotSaved,
                                  std::string("cannot convert the rate: ") + src_strerror(err)};
                        break;
                    }
                    write(converted.data(), data.output_frames_gen);
                    offered += data.input_frames_used;
                    // Stops once the input is used up; on the final chunk, only once a call yields
                    // no frames.
                    if (result || (offered >= got && (!ended || data.output_frames_gen == 0))) break;
                }
            }
            if (!result && progress &&
                !progress(layout.frames > 0 ? std::min(1.0, double(done) / double(layout.frames)) : 1.0))
                result = cancelled();
        }
        if (!result) {
            // The flush is followed by sf_error to catch any write error left pending.
            sf_write_sync(out.get());
            const int err = sf_error(out.get());
            if (err) result = {ErrFileWrite, to + ": " + sf_error_number(err)};
        }
        // Closing writes the last pages (Ogg) or frames (MP3): a close that fails leaves no good file.
        if (sf_close(out.release()) != 0 && !result)
            result = {ErrFileWrite, to + ": the file could not be completed"};
        // errno as left by the close decides whether a write error is reported as a full disk.
        if (result.code == ErrFileWrite && noRoomFor(temp, errno))
            result = {ErrFileWrite, to + ": the disk is full"};
    }
    // Only a good temporary file is moved into place; if that move fails, the temporary file is
    // removed too.
    if (!result) result = saveTake(temp, to);
    if (result) std::remove(temp.c_str());
    return result;
}

} // namespace mci::wave
