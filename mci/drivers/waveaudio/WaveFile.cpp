#include "mci/drivers/waveaudio/WaveFile.h"

#include "mci/File.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mci::wave {

namespace {

std::string reason(int err) {
    return std::strerror(err);
}

// The process's umask without changing it (reading it with umask() would race with other threads).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtol(line.c_str() + 6, nullptr, 8));
    return 022;
}


bool copyBytes(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

Error copyThroughTemp(const std::string& from, const std::string& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return {ErrFileWrite, from + ": " + reason(errno)};
    std::string temp;
    if (Error e = makeTempFile(to, temp)) return e;
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    int err = 0;
    if (out.get() < 0 || !copyBytes(in.get(), out.get()) || ::fsync(out.get()) != 0)
        err = errno ? errno : EIO;
    if (::close(out.release()) != 0 && !err) err = errno;
    if (!err && std::rename(temp.c_str(), to.c_str()) != 0) err = errno;
    if (err) {
        std::remove(temp.c_str());
        return {ErrFileWrite, to + ": " + reason(err)};
    }
    return Ok;
}

} // namespace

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

int blockAlign(const Layout& layout) {
    return layout.channels * std::max(1, bitsPerSample(layout.format) / 8);
}

Error openForReading(const std::string& path, SoundFile& file, Layout& layout) {
    UniqueFd fd;
    if (Error e = openRegularFile(path, fd)) return e;
    SF_INFO info{};
    SNDFILE* raw = sf_open_fd(fd.get(), SFM_READ, &info, SF_TRUE);
    if (!raw) return {ErrInvalidFile, path + ": " + sf_strerror(nullptr)};
    fd.release(); // the sound file closes it
    SoundFile opened(raw);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 &&
        major != SF_FORMAT_AU)
        return {ErrInvalidFile, path + ": not a wave or AU file"};
    if (info.channels < 1 || info.channels > 32 || info.samplerate < 1)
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
    return long(carrier == SampleFormat::S16 ? sf_readf_short(file, static_cast<short*>(frames), count)
                                             : sf_readf_float(file, static_cast<float*>(frames), count));
}

long writeFrames(SNDFILE* file, SampleFormat carrier, const void* frames, long count) {
    return long(carrier == SampleFormat::S16
                    ? sf_writef_short(file, static_cast<const short*>(frames), count)
                    : sf_writef_float(file, static_cast<const float*>(frames), count));
}

bool copyFrames(SNDFILE* in, SNDFILE* out, std::int64_t frames, int format) {
    SF_INFO info{};
    sf_command(in, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    const int channels = std::max(1, info.channels);
    const sf_count_t block = 8192;
    const bool integer =
        (format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT && (format & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE;
    std::vector<int> ints(integer ? std::size_t(block * channels) : 0);
    std::vector<float> floats(integer ? 0 : std::size_t(block * channels));
    while (frames > 0) {
        sf_count_t n = std::min<sf_count_t>(block, frames);
        sf_count_t got = integer ? sf_readf_int(in, ints.data(), n) : sf_readf_float(in, floats.data(), n);
        if (got != n) return false;
        sf_count_t put =
            integer ? sf_writef_int(out, ints.data(), n) : sf_writef_float(out, floats.data(), n);
        if (put != n) return false;
        frames -= n;
    }
    return true;
}

Error makeTempFile(const std::string& beside, std::string& path) {
    std::string pattern;
    if (beside.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/taluvo-recording-XXXXXX.wav";
    } else {
        pattern = beside + ".rec-XXXXXX.wav";
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkstemps(name.data(), 4));
    if (fd.get() < 0) {
        std::string folder = beside.empty() ? pattern : std::filesystem::path(beside).parent_path().string();
        if (folder.empty()) folder = ".";
        return {ErrFileWrite, folder + ": " + reason(errno)};
    }
    ::fchmod(fd.get(), 0666 & ~currentUmask());
    path = name.data();
    return Ok;
}

Error createSound(const std::string& path, const Layout& layout, SoundFile& file) {
    SF_INFO info{};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    info.format = layout.format;
    SNDFILE* raw = sf_open(path.c_str(), SFM_RDWR, &info);
    if (!raw) return {ErrFileWrite, path + ": " + sf_strerror(nullptr)};
    file.reset(raw);
    return Ok;
}

void syncFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

Error moveFile(const std::string& from, const std::string& to) {
    syncFile(from);
    if (std::rename(from.c_str(), to.c_str()) == 0) return Ok;
    if (errno != EXDEV) return {ErrFileWrite, to + ": " + reason(errno)};
    if (Error e = copyThroughTemp(from, to)) return e;
    std::remove(from.c_str());
    return Ok;
}

Error copyFile(const std::string& from, const std::string& to) {
    return copyThroughTemp(from, to);
}

} // namespace mci::wave
