/*
 * Implements streams that keep time by the steady clock. A sink counts frames written, and its
 * position is a clock anchored at (anchor_, anchorFrames_). Frames played are the smaller of what
 * was written and where that clock stands. consume() passes newly played frames to heard() in
 * order. Every member runs under mutex_, and wake_ lets setPaused() and interrupt() cut a blocked
 * wait short. A source starts its clock at the first read() and returns each read once the clock
 * passes the end of the frames asked for.
 */
#include "mci/audio/Paced.h"

#include <algorithm>
#include <cstring>

namespace mci {

namespace {

// This is the sink's buffer when the format gives no aheadMs. It is also how often a wait rechecks
// while the stream is paused.
constexpr int BufferMs = 50;

std::chrono::nanoseconds framesDuration(std::int64_t frames, int rate) {
    // For example, 480 frames at 48000 Hz is 10,000,000 ns. max(rate, 1) avoids dividing by zero
    // when the rate is 0.
    return std::chrono::nanoseconds(frames * 1'000'000'000LL / std::max(rate, 1));
}

} // namespace

PacedSink::PacedSink(const AudioFormat& format, bool fast)
    : format_(format), fast_(fast),
      capacity_(
          std::max<long>(1, long(format.rate) * (format.aheadMs > 0 ? format.aheadMs : BufferMs) / 1000)),
      period_(std::max<long>(1, capacity_ / 2)) {}

std::int64_t PacedSink::clockFrames(Clock::time_point now) const {
    // The clock is frozen while paused. It is not capped by written_; callers apply that limit.
    if (paused_ || now <= anchor_) return anchorFrames_;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_).count();
    return anchorFrames_ + elapsed * format_.rate / 1'000'000'000LL;
}

std::int64_t PacedSink::playedLocked(Clock::time_point now) const {
    // In fast mode everything written counts as played at once.
    if (fast_) return written_;
    return std::min(written_, clockFrames(now));
}

void PacedSink::restartClockIfIdle(Clock::time_point now) {
    // An empty buffer stops the device; it starts again with the next frames.
    if (!paused_ && clockFrames(now) >= written_) {
        anchorFrames_ = written_;
        anchor_ = now;
    }
}

bool PacedSink::consume(Clock::time_point now) {
    std::int64_t played = playedLocked(now);
    long count = long(played - handed_);
    // Nothing new was played; a stream that failed earlier still reports false.
    if (count <= 0) return !failed_;
    std::size_t bytes = std::size_t(count) * std::size_t(format_.bytesPerFrame());
    bool ok = heard(keepsSound() ? pending_.data() : nullptr, count);
    // The bytes of the frames just handed over are always at the front of pending_.
    if (keepsSound()) pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(bytes));
    handed_ = played;
    // failed_ is sticky: every later write() returns -1.
    if (!ok) failed_ = true;
    return ok;
}

void PacedSink::settle() {
    std::lock_guard lock(mutex_);
    consume(Clock::now());
}

bool PacedSink::heard(const std::uint8_t*, long) {
    return true;
}

// Returns the frames taken, which is fewer than count only when interrupted, or -1 once heard()
// has failed.
long PacedSink::write(const void* frames, long count) {
    std::unique_lock lock(mutex_);
    if (failed_) return -1;
    const auto* in = static_cast<const std::uint8_t*>(frames);
    const int bpf = format_.bytesPerFrame();
    long taken = 0;
    while (taken < count) {
        if (interrupted_) {
            interrupted_ = false;
            break;
        }
        auto now = Clock::now();
        restartClockIfIdle(now);
        if (!consume(now)) return -1;
        // For example, with capacity 2400, 3000 frames written and 1000 played, room is 400.
        long room = fast_ ? count - taken : long(capacity_ - (written_ - playedLocked(now)));
        if (room > 0) {
            long n = std::min(room, count - taken);
            if (keepsSound()) pending_.insert(pending_.end(), in + taken * bpf, in + (taken + n) * bpf);
            written_ += n;
            taken += n;
            continue;
        }
        if (paused_) {
            // The clock does not run while paused, so this waits for setPaused() or interrupt(),
            // rechecking every BufferMs.
            wake_.wait_for(lock, std::chrono::milliseconds(BufferMs));
            continue;
        }
        // Sleep until a period (or what is still to write) has been heard: one wake-up a period.
        long want = std::min<long>(count - taken, period_);
        // For example, with capacity 2400, a full buffer and want 1200, mustPlay is 1200, which is
        // a 25 ms sleep at 48000 Hz. The minimum of one frame keeps the sleep from being zero.
        std::int64_t mustPlay = (written_ - playedLocked(now)) - (capacity_ - want);
        wake_.wait_until(lock, now + framesDuration(std::max<std::int64_t>(mustPlay, 1), format_.rate));
    }
    // In fast mode this hands everything taken to heard() before returning.
    if (fast_ && !consume(Clock::now())) return -1;
    return taken;
}

std::int64_t PacedSink::playedFrames() const {
    std::lock_guard lock(mutex_);
    return playedLocked(Clock::now());
}

bool PacedSink::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    if (paused == paused_) return !failed_;
    if (paused) {
        // Pausing fixes the position at what has been played. Resuming re-anchors at now, so the
        // paused time is never counted as playing.
        anchorFrames_ = std::min(written_, clockFrames(now));
        paused_ = true;
    } else {
        paused_ = false;
        anchor_ = now;
    }
    wake_.notify_all();
    return !failed_;
}

bool PacedSink::flush() {
    std::lock_guard lock(mutex_);
    // Frames already played still reach heard() before the rest is discarded. After the flush,
    // playedFrames() counts from 0.
    consume(Clock::now());
    pending_.clear();
    written_ = handed_ = anchorFrames_ = 0;
    anchor_ = Clock::now();
    interrupted_ = false;
    return !failed_;
}

bool PacedSink::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto now = Clock::now();
        if (!consume(now)) return false;
        // Returns true once every written frame has been handed to heard(). An interrupt also
        // returns true, without finishing.
        if (handed_ >= written_) return true;
        if (interrupted_) {
            interrupted_ = false;
            return true;
        }
        if (paused_)
            wake_.wait_for(lock, std::chrono::milliseconds(BufferMs));
        else
            wake_.wait_until(lock, now + framesDuration(written_ - handed_, format_.rate));
    }
}

void PacedSink::interrupt() {
    std::lock_guard lock(mutex_);
    // The flag stays set until a write() or drain() consumes it or flush() clears it.
    interrupted_ = true;
    wake_.notify_all();
}

std::string PacedSink::lastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

PacedSource::PacedSource(const AudioFormat& format, bool fast, bool ramp)
    : format_(format), fast_(fast), ramp_(ramp) {}

void PacedSource::generate(void* out, long count) {
    const int channels = format_.channels;
    if (!ramp_) {
        std::memset(out, 0, std::size_t(count) * std::size_t(format_.bytesPerFrame()));
        return;
    }
    for (long i = 0; i < count; ++i) {
        // For example, frame 32767 holds 32767 and the next frame holds 0. In F32, 16384 becomes
        // 0.5.
        int value = int((delivered_ + i) % 32768);
        for (int c = 0; c < channels; ++c) {
            if (format_.sample == SampleFormat::S16)
                static_cast<std::int16_t*>(out)[i * channels + c] = std::int16_t(value);
            else
                static_cast<float*>(out)[i * channels + c] = float(value) / 32768.0f;
        }
    }
}

long PacedSource::read(void* frames, long count) {
    std::unique_lock lock(mutex_);
    if (!started_) {
        started_ = true;
        // The capture clock starts at the first read, not when the source is opened.
        start_ = Clock::now();
    }
    long n = count;
    if (!fast_) {
        // For example, a first read of 480 frames at 48000 Hz returns 10 ms after it began.
        auto due = start_ + framesDuration(delivered_ + count, format_.rate);
        while (!interrupted_ && Clock::now() < due)
            wake_.wait_until(lock, due);
        if (interrupted_) {
            interrupted_ = false;
            auto elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
            // An interrupted read returns only the frames the clock has reached, clamped to
            // 0..count. For example, 5 ms into a 480-frame read at 48000 Hz, that is 240 frames.
            std::int64_t captured = elapsed * format_.rate / 1'000'000'000LL - delivered_;
            n = long(std::clamp<std::int64_t>(captured, 0, count));
        }
    }
    generate(frames, n);
    delivered_ += n;
    return n;
}

void PacedSource::interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    wake_.notify_all();
}

} // namespace mci
