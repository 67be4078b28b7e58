/*
 * Works out the level a waveaudio device reports. peakOf scans interleaved 16-bit or float samples
 * for their largest magnitude. PeakTrail keeps a ring of 50 ms block maxima keyed by absolute
 * block index, so levelAt can look up the block just before the frame being heard; restart must
 * come before add. InputMeter reads the input on its own thread, updating peak_, until stop() is
 * called or a second passes with no level() call; stop() joins that thread before it drops the
 * source.
 */
#include "mci/drivers/waveaudio/Level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace mci::wave {

namespace {

// The meter thread keeps reading only while the last level() call is younger than this.
constexpr auto MeterKeepsOpen = std::chrono::milliseconds(1000);

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int peakOf(const void* frames, long count, int channels, SampleFormat sample) {
    // A negative count or channel count scans nothing; n counts samples across all channels.
    const std::size_t n = std::size_t(std::max(0L, count)) * std::size_t(std::max(0, channels));
    if (sample == SampleFormat::S16) {
        const auto* s = static_cast<const std::int16_t*>(frames);
        int peak = 0;
        for (std::size_t i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(int(s[i])));
        // abs(-32768) is 32768, so negative full scale is clamped to read 32767 like positive full
        // scale.
        return std::min(peak, 32767);
    }
    const auto* f = static_cast<const float*>(frames);
    float peak = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(f[i])) peak = std::max(peak, std::fabs(f[i]));
    // A peak of 0.5 gives lround(16383.5) = 16384; anything past 1.0 reads 32767.
    return int(std::lround(std::min(1.0f, peak) * 32767.0f));
}

void PeakTrail::restart(std::int64_t frame, int rate) {
    std::lock_guard lock(mutex_);
    // One block is 50 ms (2205 frames at 44100 Hz); the floor of 1 keeps rates below 20 from
    // dividing by zero.
    blockFrames_ = std::max<std::int64_t>(1, rate / 20);
    next_ = frame;
    // Every slot goes back to index -1, so no block from before the restart can match a lookup.
    blocks_.fill(Block{});
}

void PeakTrail::add(const void* frames, long count, int channels, SampleFormat sample) {
    const std::size_t frameBytes = std::size_t(channels) * (sample == SampleFormat::S16 ? 2 : 4);
    const auto* bytes = static_cast<const std::uint8_t*>(frames);
    std::lock_guard lock(mutex_);
    for (long done = 0; done < count;) {
        const std::int64_t index = next_ / blockFrames_;
        // A piece never crosses a block boundary: with 2205-frame blocks, next_ at 2000 and 500
        // frames, 205 go to block 0 and the remaining 295 to block 1.
        const long piece = long(std::min<std::int64_t>(count - done, (index + 1) * blockFrames_ - next_));
        const int peak = peakOf(bytes + std::size_t(done) * frameBytes, piece, channels, sample);
        Block& block = blocks_[std::size_t(index) % blocks_.size()];
        // A slot last used by another block, 256 blocks back, is reset before its peak is raised.
        if (block.index != index) block = {index, 0};
        block.peak = std::max(block.peak, peak);
        done += piece;
        next_ += piece;
    }
}

int PeakTrail::levelAt(std::int64_t frame) const {
    std::lock_guard lock(mutex_);
    // The frame before `frame` picks the block: frame 2205 reads block 0 (frames 0 to 2204); frame
    // 0 also reads block 0.
    const std::int64_t index = std::max<std::int64_t>(0, frame - 1) / blockFrames_;
    const Block& block = blocks_[std::size_t(index) % blocks_.size()];
    return block.index == index ? block.peak : 0;
}

int InputMeter::level(const AudioFormat& format) {
    // Stamping the time keeps a running thread alive for another second.
    lastAsked_ = nowMs();
    std::lock_guard lock(mutex_);
    if (!running_) {
        // A thread that left its loop on its own must be joined before thread_ is assigned a new
        // one.
        if (thread_.joinable()) thread_.join(); // ended by itself: nobody asked for a while
        if (!audio_) return 0;
        peak_ = 0;
        stopRequested_ = false;
        running_ = true;
        // Only the rate and channels are taken from `format`, because run reads into an int16
        // buffer.
        thread_ = std::thread(&InputMeter::run, this, AudioFormat{format.rate, format.channels, SampleFormat::S16});
    }
    // A thread just started has not read yet, so this first answer is 0.
    return peak_;
}

void InputMeter::stop() {
    // The thread is moved out under the lock and joined outside it, because run takes mutex_ as it
    // ends.
    std::thread ending;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        // Interrupting the source lets a read in progress return, so the join does not wait on it.
        if (source_) source_->interrupt();
        ending = std::move(thread_);
    }
    if (ending.joinable()) ending.join();
    std::lock_guard lock(mutex_);
    // The source goes only after the join, once run can no longer read from it.
    source_.reset();
    running_ = false;
    peak_ = 0;
}

void InputMeter::run(AudioFormat format) {
    std::unique_ptr<AudioSource> opened;
    if (audio_->openSource(format, opened)) {
        running_ = false; // asked again later, it tries again
        return;
    }
    AudioSource* source = opened.get();
    {
        std::lock_guard lock(mutex_);
        // When stop() came during the open, the new source is dropped here with `opened`.
        if (stopRequested_) {
            running_ = false;
            return;
        }
        source_ = std::move(opened);
    }
    // A read is 50 ms of input, but never fewer than 256 frames.
    const long block = std::max(256, format.rate / 20);
    std::vector<std::int16_t> buffer(std::size_t(block) * std::size_t(format.channels));
    while (!stopRequested_ && nowMs() - lastAsked_ < MeterKeepsOpen.count()) {
        const long got = source->read(buffer.data(), block);
        // A failed read ends the meter; an empty one just reads again.
        if (got < 0) break;
        if (got > 0) peak_ = peakOf(buffer.data(), got, format.channels, SampleFormat::S16);
    }
    std::lock_guard lock(mutex_);
    // With stop requested, stop() resets the source itself once it has joined this thread.
    if (!stopRequested_) source_.reset(); // else stop() ends it after the join
    running_ = false;
}

} // namespace mci::wave
