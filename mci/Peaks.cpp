/*
 * Builds a min/max waveform summary of audio: one Peak per FramesPerBucket frames, with every
 * channel folded in. add takes decoded 16-bit or float frames, and addEncoded takes the
 * little-endian integer bytes of a wave file's data. Both continue from frames_ and push new
 * buckets at the end, which relies on frames arriving in order. summarizeWave drives addEncoded
 * from a file read in large chunks and stops at the wanted frame count or when stop is set. Every
 * method here that touches the buckets, frames_ or the error holds mutex_.
 */
#include "mci/Peaks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "mci/File.h"

namespace mci {

Error PeakSummary::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void PeakSummary::setError(const Error& error) {
    std::lock_guard lock(mutex_);
    error_ = error;
}

// Under mutex_.
void PeakSummary::addSample(int value, std::int64_t frame) {
    // Float input beyond ±1.0 scales past 16 bits and is clamped. For example, 1.5 becomes 49151,
    // which is stored as 32767.
    const auto v = std::int16_t(std::clamp(value, -32768, 32767));
    const std::size_t bucket = std::size_t(frame / FramesPerBucket);
    // Frames arrive in order from frames_, so an index past the end is exactly one past the last
    // bucket. This sample starts it as both low and high.
    if (bucket >= buckets_.size()) {
        buckets_.push_back({v, v});
        return;
    }
    Peak& p = buckets_[bucket];
    p.low = std::min(p.low, v);
    p.high = std::max(p.high, v);
}

void PeakSummary::add(const void* frames, long count, int channels, SampleFormat format) {
    if (count <= 0 || channels <= 0) return;
    std::lock_guard lock(mutex_);
    std::int64_t frame = frames_;
    if (format == SampleFormat::S16) {
        const auto* s = static_cast<const std::int16_t*>(frames);
        for (long i = 0; i < count; ++i, ++frame)
            for (int c = 0; c < channels; ++c)
                addSample(*s++, frame);
    } else {
        const auto* f = static_cast<const float*>(frames);
        for (long i = 0; i < count; ++i, ++frame)
            for (int c = 0; c < channels; ++c)
                addSample(int(std::lrint(double(*f++) * 32767.0)), frame);
    }
    frames_ = frame;
}

namespace {

// The top 16 bits of a sample as a wave file stores it.
inline int decode(const unsigned char* p, int bytes) {
    // Example: 8-bit data is unsigned, so 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    // 24-bit data drops its lowest byte, and 4 bytes or any other size reads bytes 2 and 3.
    switch (bytes) {
    case 1:
        return (int(p[0]) - 128) << 8;
    case 2:
        return std::int16_t(p[0] | p[1] << 8);
    case 3:
        return std::int16_t(p[1] | p[2] << 8);
    default:
        return std::int16_t(p[2] | p[3] << 8);
    }
}

// The lowest and highest of `count` samples.
Peak peakOf(const unsigned char* data, long count, int bytes) {
    // The starting values are reversed so that the first sample sets both ends.
    int low = 32767, high = -32768;
    if (bytes == 2) {
        // The common case, in a loop the compiler can vectorise.
        const auto* s = reinterpret_cast<const std::int16_t*>(data);
        std::int16_t lo = 32767, hi = -32768;
        for (long i = 0; i < count; ++i) {
            std::int16_t v;
            // memcpy is used because data need not be aligned for a 16-bit load.
            std::memcpy(&v, s + i, 2);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return {lo, hi};
    }
    for (long i = 0; i < count; ++i, data += bytes) {
        const int v = decode(data, bytes);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return {std::int16_t(low), std::int16_t(high)};
}

} // namespace

void PeakSummary::addEncoded(const unsigned char* data, long count, int channels, int bits) {
    if (count <= 0 || channels <= 0) return;
    // Example: 8, 16, 24 and 32 bits become 1, 2, 3 and 4 bytes per sample.
    const int bytes = bits / 8;
    std::lock_guard lock(mutex_);
    std::int64_t frame = frames_;
    const std::int64_t end = frame + count;
    // A bucket at a time: the frames up to the next bucket's start.
    while (frame < end) {
        // Example: with 256-frame buckets, a call at frame 300 for 1000 frames works on 300–512,
        // then 512–768, then 768–1024, then 1024–1300.
        const std::int64_t stop = std::min(end, (frame / FramesPerBucket + 1) * FramesPerBucket);
        const long n = long(stop - frame);
        const Peak p = peakOf(data, n * channels, bytes);
        data += std::size_t(n * channels * bytes);
        const std::size_t bucket = std::size_t(frame / FramesPerBucket);
        // A call that starts mid-bucket merges into the existing last bucket. Later chunks start
        // new ones.
        if (bucket >= buckets_.size()) {
            buckets_.push_back(p);
        } else {
            buckets_[bucket].low = std::min(buckets_[bucket].low, p.low);
            buckets_[bucket].high = std::max(buckets_[bucket].high, p.high);
        }
        frame = stop;
    }
    frames_ = frame;
}

// Covers frames [first, end). end is rounded up to whole buckets, so the result can include nearby
// frames. With 256-frame buckets, 300–600 reads buckets 1 and 2. The result is an empty Peak when
// no bucket lies in range.
Peak PeakSummary::range(std::int64_t first, std::int64_t end) const {
    std::lock_guard lock(mutex_);
    if (first < 0) first = 0;
    if (end <= first) return {};
    const std::size_t from = std::size_t(first / FramesPerBucket);
    const std::size_t to =
        std::min(buckets_.size(), std::size_t((end + FramesPerBucket - 1) / FramesPerBucket));
    if (from >= to) return {};
    Peak p = buckets_[from];
    for (std::size_t i = from + 1; i < to; ++i) {
        p.low = std::min(p.low, buckets_[i].low);
        p.high = std::max(p.high, buckets_[i].high);
    }
    return p;
}

std::size_t PeakSummary::buckets() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

Error summarizeWave(const std::string& path, std::int64_t frames, PeakSummary& summary,
                    const std::atomic<bool>& stop) {
    // Each failure is both returned and stored in the summary, so a thread that only reads the
    // summary also sees it.
    const auto fail = [&](Error e) {
        summary.setError(e);
        return e;
    };
    UniqueFd fd;
    if (Error e = openRegularFile(path, fd)) return fail(e);
    TakeInfo info;
    if (Error e = readTakeHeader(fd.get(), info)) return fail({e.code, path + ": " + e.detail});
    // Never reads past the frame count the file's header gives, whatever the caller asked for.
    frames = std::min(frames, info.frames);
    const int align = info.format.blockAlign();
    // Whole buckets per read, so that a bucket's frames arrive together.
    std::vector<unsigned char> buffer(std::size_t(PeakSummary::FramesPerBucket * 256 * align));
    // The loop resumes from the frames the summary already holds, so a summary that has frames in
    // it continues from there. stop is checked only between chunks.
    while (summary.frames() < frames && !stop) {
        const std::int64_t at = summary.frames();
        const std::int64_t want = std::min<std::int64_t>(frames - at, std::int64_t(buffer.size()) / align);
        std::size_t got = 0;
        const std::size_t bytes = std::size_t(want * align);
        while (got < bytes) {
            const ssize_t n = ::pread(fd.get(), buffer.data() + got, bytes - got,
                                      off_t(info.dataOffset + at * align + std::int64_t(got)));
            if (n < 0 && errno == EINTR) continue;
            // End of file (n of 0) before the header's frame count also fails, with a detail
            // saying the file was cut short.
            if (n <= 0) return fail({ErrFileRead, path + ": cut short while its waveform was read"});
            got += std::size_t(n);
        }
        summary.addEncoded(buffer.data(), long(want), info.format.channels, info.format.bits);
    }
    // A stopped run still returns Ok but leaves the summary not complete.
    if (!stop) summary.setComplete();
    return Ok;
}

} // namespace mci
