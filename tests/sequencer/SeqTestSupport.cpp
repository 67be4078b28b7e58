/*
 * Builds MIDI test files byte by byte, and provides an audio backend whose sinks record every
 * sample they are given. Track methods append delta-prefixed events to a byte vector and return
 * the track, so calls chain. smf wraps tracks in an MThd header and one MTrk chunk each, and rmid
 * wraps the result in a RIFF RMID container. A CaptureSink copies each write into the backend's
 * shared Capture while pacing itself against a steady clock, so a player sees it fill and drain as
 * a real output would. Finish collects the codes a device's finish handler reports, for a test to
 * wait on.
 */
#include "tests/sequencer/SeqTestSupport.h"

#include <cmath>
#include <fstream>

namespace seqtest {

// Writes the value as a MIDI variable-length number: 7-bit groups, most significant first, with
// the top bit set on every byte but the last. For example, 200 gives the groups 0x48 and 0x01 and
// is written 0x81 0x48. The do-while makes 0 still write one byte, and five groups cover all 32
// bits.
void putVarLen(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n > 1)
        out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

Track& Track::ev(std::uint32_t delta, std::initializer_list<std::uint8_t> b) {
    putVarLen(bytes, delta);
    bytes.insert(bytes.end(), b);
    return *this;
}

Track& Track::tempo(std::uint32_t delta, std::uint32_t us) {
    // The set-tempo meta event (FF 51, length 3) followed by microseconds per quarter as 24-bit
    // big-endian; bits above 24 are dropped.
    return ev(delta, {0xFF, 0x51, 0x03, std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)});
}

Track& Track::end(std::uint32_t delta) {
    // The end-of-track meta event, FF 2F 00, after the given delta.
    return ev(delta, {0xFF, 0x2F, 0x00});
}

// Writes no delta, so a test can build any byte sequence, valid or not.
Track& Track::raw(std::initializer_list<std::uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
}

namespace {
void put32be(Bytes& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0})
        out.push_back(std::uint8_t(v >> shift));
}
void put32le(Bytes& out, std::uint32_t v) {
    for (int shift : {0, 8, 16, 24})
        out.push_back(std::uint8_t(v >> shift));
}
void putTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(tag[i]));
}
} // namespace

// The header is "MThd", length 6, then format, track count and division, each 16-bit big-endian,
// followed by one MTrk chunk per track with a big-endian length. A declaredTracks of 0 or more
// lets the header claim a count other than the chunks written.
Bytes smf(int format, std::uint16_t division, const std::vector<Track>& tracks, int declaredTracks) {
    Bytes out;
    putTag(out, "MThd");
    put32be(out, 6);
    int n = declaredTracks < 0 ? int(tracks.size()) : declaredTracks;
    // Each value is cut to its low 16 bits.
    for (int v : {format, n, int(division)}) {
        out.push_back(std::uint8_t(v >> 8));
        out.push_back(std::uint8_t(v));
    }
    for (const Track& t : tracks) {
        putTag(out, "MTrk");
        put32be(out, std::uint32_t(t.bytes.size()));
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

Bytes rmid(const Bytes& s) {
    Bytes out;
    putTag(out, "RIFF");
    std::uint32_t info = 3; // an odd-sized chunk first: its pad byte must be skipped
    // The RIFF size counts everything after its own field: "RMID" (4), the INFO chunk header (8),
    // its 3 bytes and their pad byte, the data chunk header (8), and the file itself.
    put32le(out, std::uint32_t(4 + 8 + info + 1 + 8 + s.size()));
    putTag(out, "RMID");
    putTag(out, "INFO");
    put32le(out, info);
    // Three INFO bytes, then the zero pad that brings the chunk to an even length.
    out.insert(out.end(), {'a', 'b', 'c', 0});
    putTag(out, "data");
    put32le(out, std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sample index is second × rate × channels, so 0.05 s at 44100 Hz in stereo starts at index 4410.
// The end is clamped to the samples written, an empty or reversed range gives 0, and only float
// samples count.
double Capture::rms(double fromSecond, double toSecond, int rate, int channels) {
    std::lock_guard lock(mutex);
    auto from = std::size_t(fromSecond * rate) * std::size_t(channels);
    auto to = std::min(floats.size(), std::size_t(toSecond * rate) * std::size_t(channels));
    if (to <= from) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(floats[i]) * floats[i];
    return std::sqrt(sum / double(to - from));
}

namespace {

// Plays out in real time from the moment of the first write, with a 50 ms buffer.
class CaptureSink : public mci::AudioSink {
  public:
    // `period` 0 or less leaves periodFrames to the base class.
    CaptureSink(const mci::AudioFormat& format, std::shared_ptr<Capture> capture, long period)
        : format_(format), capture_(std::move(capture)), period_(period) {}
    const mci::AudioFormat& format() const override { return format_; }
    long periodFrames() const override { return period_ > 0 ? period_ : AudioSink::periodFrames(); }

    // Once totalWritten across all sinks of the capture has reached failAfterFrames, every write
    // returns -1. The check uses the total before this write, so the write that crosses the limit
    // still succeeds.
    long write(const void* frames, long count) override {
        std::unique_lock lock(mutex_);
        {
            std::lock_guard c(capture_->mutex);
            if (capture_->failAfterFrames >= 0 && capture_->totalWritten >= capture_->failAfterFrames)
                return -1;
        }
        // The playback clock starts with the first write after creation or a flush.
        if (!started_) {
            started_ = true;
            clockStart_ = std::chrono::steady_clock::now();
        }
        // Blocks while more than bufferFrames are written but not yet played, checking every 2 ms.
        // An interrupt makes the call return 0 without storing anything.
        while (written_ - playedLocked() > bufferFrames()) {
            if (interrupted_) {
                interrupted_ = false;
                return 0;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(2));
        }
        std::lock_guard c(capture_->mutex);
        // Samples are interleaved, so `count` frames hold count × channels values.
        std::size_t samples = std::size_t(count) * std::size_t(format_.channels);
        if (format_.sample == mci::SampleFormat::F32) {
            auto* f = static_cast<const float*>(frames);
            capture_->floats.insert(capture_->floats.end(), f, f + samples);
        } else {
            auto* s = static_cast<const std::int16_t*>(frames);
            capture_->shorts.insert(capture_->shorts.end(), s, s + samples);
        }
        capture_->totalWritten += count;
        written_ += count;
        return count;
    }

    std::int64_t playedFrames() const override {
        std::lock_guard lock(mutex_);
        return playedLocked();
    }

    // Pausing freezes the played count in base_. Resuming restarts the clock, so played frames are
    // base_ plus the time since the resume.
    bool setPaused(bool paused) override {
        std::lock_guard lock(mutex_);
        if (paused == paused_) return true;
        if (paused) {
            base_ = playedLocked();
            paused_ = true;
        } else {
            paused_ = false;
            clockStart_ = std::chrono::steady_clock::now();
        }
        return true;
    }

    // Resets the clock and the counters, so the next write starts playback afresh. The captured
    // samples are cleared, but totalWritten keeps counting toward failAfterFrames.
    bool flush() override {
        std::lock_guard lock(mutex_);
        written_ = 0;
        base_ = 0;
        started_ = false;
        interrupted_ = false;
        std::lock_guard c(capture_->mutex);
        capture_->floats.clear();
        capture_->shorts.clear();
        return true;
    }

    // Waits until the clock has played everything written. Returns false if interrupted.
    bool drain() override {
        std::unique_lock lock(mutex_);
        while (playedLocked() < written_) {
            if (interrupted_) {
                interrupted_ = false;
                return false;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(2));
        }
        return true;
    }

    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        cv_.notify_all();
    }

    std::string lastError() const override { return "the capture sink was told to fail"; }

  private:
    // As a real output: what the stream asks to be taken ahead, else 50 ms.
    long bufferFrames() const {
        // Example: 44100 Hz with no aheadMs gives 2205 frames (50 ms); an aheadMs of 1000 gives
        // 44100.
        return format_.aheadMs > 0 ? long(format_.rate) * format_.aheadMs / 1000 : format_.rate / 20;
    }

    // base_ plus the frames elapsed since clockStart_ at the format's rate, capped at written_ so
    // the clock never passes what it was given; 0 before the first write.
    std::int64_t playedLocked() const {
        if (!started_) return 0;
        std::int64_t played = base_;
        if (!paused_) {
            auto elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
            played += std::int64_t(elapsed * format_.rate);
        }
        return std::min<std::int64_t>(played, written_);
    }

    mci::AudioFormat format_;
    std::shared_ptr<Capture> capture_;
    long period_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false, paused_ = false, interrupted_ = false;
    std::chrono::steady_clock::time_point clockStart_;
    std::int64_t base_ = 0, written_ = 0;
};

} // namespace

mci::Error CaptureBackend::openSink(const mci::AudioFormat& format, std::unique_ptr<mci::AudioSink>& out) {
    // Every sink shares the backend's Capture and period, so a test reads one Capture whichever
    // sink the device opened.
    out = std::make_unique<CaptureSink>(format, capture, period);
    return {};
}

mci::Device::FinishHandler Finish::handler() {
    // The handler captures `this`, so the Finish must outlive every call the device makes to it.
    return [this](std::uint64_t, int code, const std::string&) {
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
        cv_.notify_all();
    };
}

// Returns the first code received, not the latest, so a test that plays again uses a new Finish.
int Finish::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return !codes_.empty(); });
    return codes_.empty() ? 0 : codes_.front();
}

int Finish::count() {
    std::lock_guard lock(mutex_);
    return int(codes_.size());
}

} // namespace seqtest
