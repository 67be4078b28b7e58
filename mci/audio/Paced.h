// Internal to mci/audio: streams that keep real time by the steady clock instead of a sound card.
// The null and file backends are built on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mci/audio/Audio.h"

namespace mci {

// A sink that "plays" what it is given at the stream's rate. Like a sound card it holds a small
// buffer (50 ms): write() blocks while it is full; the clock only runs while there is something
// queued and the sink is not paused. With `fast` everything written counts as heard at once. Its
// period is half the buffer: a blocked writer sleeps until that much room is free, then takes it.
//
// interrupt() is remembered until the next write() or drain() returns early because of it, or
// until flush(); so a stop that races with the writer entering write() still ends that write.
class PacedSink : public AudioSink {
  public:
    PacedSink(const AudioFormat& format, bool fast);
    ~PacedSink() override = default;

    const AudioFormat& format() const override { return format_; }
    long write(const void* frames, long count) override;
    long periodFrames() const override { return period_; }
    std::int64_t playedFrames() const override;
    bool setPaused(bool paused) override;
    bool flush() override;
    bool drain() override;
    void interrupt() override;
    std::string lastError() const override;

  protected:
    // Called on the writer's thread, in order, with the frames as they become heard. False marks
    // the stream failed (set error_ first). Subclasses that keep no record of the sound return true.
    virtual bool heard(const std::uint8_t* data, long frames);
    // Whether heard() needs the frames' bytes (the null sink only counts them).
    virtual bool keepsSound() const { return false; }
    // Hands everything heard by now to heard(). Subclasses call it from their destructor.
    void settle();

    mutable std::mutex mutex_;
    std::string error_;

  private:
    using Clock = std::chrono::steady_clock;
    std::int64_t clockFrames(Clock::time_point now) const;
    std::int64_t playedLocked(Clock::time_point now) const;
    void restartClockIfIdle(Clock::time_point now);
    bool consume(Clock::time_point now); // false when heard() failed

    AudioFormat format_;
    bool fast_;
    long capacity_; // frames the "device" buffers
    long period_;   // capacity_ / 2
    std::condition_variable wake_;
    std::int64_t written_ = 0;          // frames taken since open or flush
    std::int64_t handed_ = 0;           // frames passed to heard()
    std::vector<std::uint8_t> pending_; // bytes of frames handed_ .. written_
    std::int64_t anchorFrames_ = 0;     // clock position at anchor_
    Clock::time_point anchor_{};
    bool paused_ = false;
    bool failed_ = false;
    bool interrupted_ = false;
};

// A source that captures at the stream's rate: read() returns when the clock has reached the end of
// the frames asked for. The signal is silence, or the counting ramp described in Backends.h.
class PacedSource : public AudioSource {
  public:
    PacedSource(const AudioFormat& format, bool fast, bool ramp);
    const AudioFormat& format() const override { return format_; }
    long read(void* frames, long count) override;
    void interrupt() override;
    std::string lastError() const override { return {}; }

  private:
    using Clock = std::chrono::steady_clock;
    void generate(void* out, long count);

    AudioFormat format_;
    bool fast_;
    bool ramp_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    bool interrupted_ = false;
    Clock::time_point start_{};
    std::int64_t delivered_ = 0;
};

} // namespace mci
