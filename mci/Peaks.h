// The waveform of a sound in small: the lowest and highest sample of every 256 frames, all channels
// together (drawn overlaid, they cover what each channel's own peaks would), as 16-bit values. An
// hour of 44.1 kHz sound is about 620000 buckets, 2.5 MB.
//
// A summary grows at its end only (a recording, or a worker reading a file); it is read while it
// grows. Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mci/Errors.h"
#include "mci/Take.h"
#include "mci/audio/Audio.h"

namespace mci {

struct Peak {
    std::int16_t low = 0;
    std::int16_t high = 0;
};

class PeakSummary {
  public:
    static constexpr int FramesPerBucket = 256;

    explicit PeakSummary(int rate = 44100) : rate_(rate) {}
    int rate() const { return rate_; }
    // Frames summed up so far.
    std::int64_t frames() const { return frames_; }
    // True once the whole sound is summed up (a worker's summary is complete, or a recording ended).
    bool complete() const { return complete_; }
    void setComplete(bool on = true) { complete_ = on; }
    // Why the summary stopped short (a file that could not be read); no error otherwise.
    Error error() const;
    void setError(const Error& error);

    // Adds `count` frames of `channels` samples at the end, in a carrier format (S16 or F32).
    void add(const void* frames, long count, int channels, SampleFormat format);
    // Adds frames as a wave file stores them (`bits` 8 unsigned, 16, 24 or 32, little-endian).
    void addEncoded(const unsigned char* data, long count, int channels, int bits);

    // The lowest and highest sample of the frames from `first` up to `end`, as far as they are summed
    // up, to the bucket (a bucket is counted when any of its frames is in the range). {0, 0} for none.
    Peak range(std::int64_t first, std::int64_t end) const;
    // Buckets held (the last one may be partial).
    std::size_t buckets() const;

  private:
    void addSample(int value, std::int64_t frame);

    int rate_;
    mutable std::mutex mutex_;
    std::vector<Peak> buckets_;
    std::atomic<std::int64_t> frames_{0};
    std::atomic<bool> complete_{false};
    Error error_;
};

// Sums up the frames of the wave file `path` (integer PCM, layout read by readTakeHeader) from
// `summary.frames()` up to `frames` into `summary`, then marks it complete. Stops early, leaving it
// incomplete, when `stop` becomes true. Errors are kept in the summary too.
Error summarizeWave(const std::string& path, std::int64_t frames, PeakSummary& summary,
                    const std::atomic<bool>& stop);

} // namespace mci
