/*
 * Writes a take's wave data to disk as it is recorded, using positioned writes. create() empties a
 * file and writes a header with no sound; open() reads an existing take's header and resumes at a
 * frame within it. write() converts S16 or float samples into the take's integer encoding and
 * hands the bytes to writeEncoded(). writeEncoded() switches the header to RF64 when needed,
 * writes whole frames and advances position_ and dataBytes_; keepCurrent() then rewrites the
 * header or flushes on its timers. The first disk failure is kept in error_ and blocks later
 * writes; finish(), also run by the destructor, seals the file once.
 */
#include "mci/drivers/waveaudio/TakeWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace mci::wave {

namespace {

std::int32_t toInt32(float value) {
    const double scaled = std::nearbyint(double(value) * 2147483647.0);
    return std::int32_t(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// Keeps the top bytes of the 32-bit value, lowest first (little-endian), so each width takes the
// most significant part; for 8 bits, -2147483648 >> 24 is -128, and adding 128 gives 0.
void putSample(unsigned char* out, int bits, std::int32_t v32) {
    switch (bits) {
    case 8:
        out[0] = static_cast<unsigned char>((v32 >> 24) + 128); // 8-bit wave data is unsigned
        break;
    case 16:
        out[0] = static_cast<unsigned char>(v32 >> 16);
        out[1] = static_cast<unsigned char>(v32 >> 24);
        break;
    case 24:
        out[0] = static_cast<unsigned char>(v32 >> 8);
        out[1] = static_cast<unsigned char>(v32 >> 16);
        out[2] = static_cast<unsigned char>(v32 >> 24);
        break;
    default:
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char>(v32 >> (8 * i));
        break;
    }
}

} // namespace

Error TakeWriter::create(const std::string& path, const TakeFormat& format, const TakeOptions& options,
                         std::unique_ptr<TakeWriter>& out) {
    // O_NOFOLLOW makes opening fail if `path` is a symbolic link.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return {ErrFileWrite, path + ": " + std::strerror(errno)};
    // Zero data bytes and a plain RIFF header; the sizes are filled in later by writeHeader().
    const std::string header = takeHeader(format, 0, false);
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), header.data(), header.size(), 0) != ssize_t(header.size()))
        return {ErrFileWrite, path + ": " + diskFailureText(errno)};
    std::unique_ptr<TakeWriter> w(new TakeWriter());
    w->path_ = path;
    w->fd_ = std::move(fd);
    w->format_ = format;
    w->options_ = options;
    w->nextHeader_ = Clock::now() + options.headerEvery;
    w->nextSync_ = Clock::now() + options.syncEvery;
    out = std::move(w);
    return Ok;
}

Error TakeWriter::open(const std::string& path, std::int64_t frame, const TakeOptions& options,
                       std::unique_ptr<TakeWriter>& out) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return {ErrFileWrite, path + ": " + std::strerror(errno)};
    TakeInfo info;
    if (Error e = readTakeHeader(fd.get(), info)) return {e.code, path + ": " + e.detail};
    // Data is always written at TakeHeaderBytes, so a take whose data starts elsewhere would be
    // overwritten in the wrong place.
    if (info.dataOffset != TakeHeaderBytes) return {ErrFileWrite, path + ": not a take of this program"};
    std::unique_ptr<TakeWriter> w(new TakeWriter());
    w->path_ = path;
    w->fd_ = std::move(fd);
    w->format_ = info.format;
    w->options_ = options;
    w->rf64_ = info.rf64;
    w->dataBytes_ = info.frames * info.format.blockAlign();
    // Clamped to the take's length so writing never leaves a gap: frame 10000 of a 4000-frame take
    // with blockAlign 4 starts at byte 16000.
    w->position_ = std::min(frame, info.frames) * info.format.blockAlign();
    w->nextHeader_ = Clock::now() + options.headerEvery;
    w->nextSync_ = Clock::now() + options.syncEvery;
    out = std::move(w);
    return Ok;
}

TakeWriter::~TakeWriter() {
    finish();
}

Error TakeWriter::fail(int err) {
    error_ = Error(ErrFileWrite, diskFailureText(err));
    return error_;
}

bool TakeWriter::writeHeader() {
    const std::string header = takeHeader(format_, dataBytes_, rf64_);
    return ::pwrite(fd_.get(), header.data(), header.size(), 0) == ssize_t(header.size());
}

long TakeWriter::write(const void* frames, long count, SampleFormat carrier) {
    if (count <= 0 || error_) return 0;
    const int channels = format_.channels;
    const int bytes = format_.bits / 8;
    // encoded_ is reused between calls, so steady recording does not allocate again.
    encoded_.resize(std::size_t(count) * std::size_t(format_.blockAlign()));
    const std::size_t samples = std::size_t(count) * std::size_t(channels);
    unsigned char* out = encoded_.data();
    if (carrier == SampleFormat::S16) {
        const auto* in = static_cast<const std::int16_t*>(frames);
        if (format_.bits == 16) {
            std::memcpy(out, in, samples * 2); // the machine is little-endian, as wave data is
        } else {
            for (std::size_t i = 0; i < samples; ++i, out += bytes)
                putSample(out, format_.bits, std::int32_t(in[i]) * 65536);
        }
    } else {
        const auto* in = static_cast<const float*>(frames);
        for (std::size_t i = 0; i < samples; ++i, out += bytes)
            putSample(out, format_.bits, toInt32(in[i]));
    }
    return writeEncoded(encoded_.data(), count);
}

long TakeWriter::writeEncoded(const void* frames, long count) {
    if (count <= 0 || error_) return 0;
    const int align = format_.blockAlign();
    const std::int64_t bytes = std::int64_t(count) * align;
    // Overwriting inside the take does not grow the file, hence the max of the current size and
    // the end of this write.
    if (!rf64_ && TakeHeaderBytes + std::max(dataBytes_, position_ + bytes) > options_.rf64From) {
        // The sizes no longer fit a RIFF header: the reserved chunk becomes ds64, and the take goes on.
        rf64_ = true;
        if (!writeHeader()) {
            fail(errno);
            return 0;
        }
    }
    const auto* in = static_cast<const char*>(frames);
    std::int64_t done = 0;
    while (done < bytes) {
        // Short writes are continued from where they stopped; a write of zero bytes is reported as
        // ENOSPC.
        const ssize_t n = ::pwrite(fd_.get(), in + done, std::size_t(bytes - done),
                                   off_t(TakeHeaderBytes + position_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            break;
        }
        done += n;
    }
    // Only whole frames count: with align 6 and 1000 bytes written, 166 frames are kept and the 4
    // extra bytes are cut by finish().
    const long whole = long(done / align);
    position_ += std::int64_t(whole) * align;
    dataBytes_ = std::max(dataBytes_, position_);
    keepCurrent(whole);
    return whole;
}

void TakeWriter::keepCurrent(std::int64_t newFrames) {
    framesSinceHeader_ += newFrames;
    framesSinceSync_ += newFrames;
    const auto now = Clock::now();
    const auto sound = [&](std::int64_t frames) {
        // Recorded duration in whole milliseconds, so a source faster than real time triggers
        // these steps sooner.
        return std::chrono::milliseconds(frames * 1000 / format_.rate);
    };
    if (now >= nextHeader_ || sound(framesSinceHeader_) >= options_.headerEvery) {
        writeHeader();
        nextHeader_ = now + options_.headerEvery;
        framesSinceHeader_ = 0;
    }
    if (options_.syncEvery.count() > 0 &&
        (now >= nextSync_ || sound(framesSinceSync_) >= options_.syncEvery)) {
        // The sizes are rewritten before the flush so that flushed data and header agree.
        if (framesSinceHeader_ > 0) {
            writeHeader();
            framesSinceHeader_ = 0;
        }
        ::fdatasync(fd_.get());
        nextSync_ = Clock::now() + options_.syncEvery;
        framesSinceSync_ = 0;
    }
}

Error TakeWriter::finish() {
    // A second call, such as the destructor's after an explicit finish(), only repeats the kept
    // error.
    if (finished_) return error_;
    finished_ = true;
    if (!fd_) return error_;
    // A failed write may have left part of a frame beyond the last whole one.
    struct stat st {};
    // A failure here, at the header or at fsync is recorded only if no error came earlier, so
    // error() keeps the first cause.
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > TakeHeaderBytes + dataBytes_ &&
        ::ftruncate(fd_.get(), off_t(TakeHeaderBytes + dataBytes_)) != 0 && !error_)
        fail(errno);
    if (!writeHeader() && !error_) fail(errno);
    if (::fsync(fd_.get()) != 0 && !error_) fail(errno);
    fd_.reset();
    return error_;
}

} // namespace mci::wave
