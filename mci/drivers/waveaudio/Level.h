// Internal to the waveaudio driver: the level a device answers to "status level": the peak of the
// last 50 ms, 0 to 32767, of its loudest channel, whatever the sample format.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "mci/audio/Audio.h"

namespace mci::wave {

// The loudest sample of `count` frames, 0 to 32767 (full scale either way reads 32767).
int peakOf(const void* frames, long count, int channels, SampleFormat sample);

// Peaks of what a play has read, kept by the frame in blocks of 50 ms, so that the level follows what
// is heard rather than the read-ahead. One thread adds (the one that reads the source); any thread
// asks.
class PeakTrail {
  public:
    // The next frames added start at `frame`; what was kept before is forgotten.
    void restart(std::int64_t frame, int rate);
    void add(const void* frames, long count, int channels, SampleFormat sample);
    // The peak of the 50 ms just before `frame` (the frame being heard); 0 when that was not read.
    int levelAt(std::int64_t frame) const;

  private:
    struct Block {
        std::int64_t index = -1;
        int peak = 0;
    };
    mutable std::mutex mutex_;
    std::int64_t blockFrames_ = 2205;
    std::int64_t next_ = 0;
    std::array<Block, 256> blocks_{}; // about 13 s: more than any sink holds queued
};

// Listens to the input while nobody records, for as long as somebody asks for its level: the first
// question opens the input (on the meter's own thread, so the question is answered at once), and
// the input is closed again a second after the last one.
class InputMeter {
  public:
    explicit InputMeter(AudioBackend* audio) : audio_(audio) {}
    ~InputMeter() { stop(); }
    InputMeter(const InputMeter&) = delete;
    InputMeter& operator=(const InputMeter&) = delete;

    // The input's level in `format` (rate and channels; the meter reads 16-bit samples); 0 until the
    // input has delivered its first 50 ms, or when it cannot be opened. Any thread.
    int level(const AudioFormat& format);
    // Closes the input (before a recording or a play takes it). Any thread but the meter's.
    void stop();

  private:
    void run(AudioFormat format);

    AudioBackend* audio_;
    std::mutex mutex_; // thread_, source_, running_ changes
    std::thread thread_;
    std::unique_ptr<AudioSource> source_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> peak_{0};
    std::atomic<std::int64_t> lastAsked_{0}; // steady clock, milliseconds
};

} // namespace mci::wave
