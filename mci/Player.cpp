#include "mci/Player.h"

#include <algorithm>
#include <vector>

#include "mci/Device.h"

namespace mci {

Player::Player(AudioBackend& audio, PlaySource& source, EndHandler onEnd)
    : audio_(audio), source_(source), onEnd_(std::move(onEnd)) {}

Player::~Player() {
    close();
}

std::int64_t Player::heardLocked() const {
    const Mode m = mode_;
    if ((m == Mode::Playing || m == Mode::Paused) && sink_)
        return std::min(end_, start_ + sink_->playedFrames());
    return position_;
}

std::int64_t Player::position() const {
    std::lock_guard lock(mutex_);
    return heardLocked();
}

Mode Player::mode() const {
    return mode_;
}

Error Player::play(std::optional<std::int64_t> from, std::optional<std::int64_t> to, std::uint64_t serial) {
    const std::int64_t length = source_.length();
    if (from && (*from < 0 || *from > length)) return {ErrOutOfRange, "the start lies past the end"};
    if (to && (*to < 0 || *to > length)) return {ErrOutOfRange, "the end lies past the end of the media"};
    const std::int64_t end = to.value_or(length);
    if (from && end < *from) return {ErrOutOfRange, "the play would end before it starts"};
    if (!from && end < position()) return {ErrOutOfRange, "a play cannot go backwards"};

    if (!from && worker_.joinable()) {
        // Goes on where it is when the worker has not yet written past the new end. A worker that
        // has written everything up to its end and waits for it to be heard goes on only to that
        // same end: a resume near the end plays what was read ahead instead of reading it again.
        bool goesOn = false;
        {
            std::lock_guard lock(mutex_);
            const Mode m = mode_;
            if ((m == Mode::Playing || m == Mode::Paused) && (!draining_ || end == end_) && !sinkFailed_ &&
                end >= start_ + written_) {
                end_ = end;
                serial_ = serial;
                goesOn = true;
            }
        }
        if (goesOn) {
            if (sinkPaused_) return resume();
            return Ok;
        }
    }

    halt();
    std::int64_t start;
    {
        std::lock_guard lock(mutex_);
        start = from ? *from : std::min(position_, end);
    }
    if (sinkFailed_ || !sink_) {
        std::unique_ptr<AudioSink> fresh;
        if (Error e = audio_.openSink(source_.format(), fresh)) return e;
        std::lock_guard lock(mutex_);
        sink_ = std::move(fresh);
        sinkFailed_ = false;
        sinkPaused_ = false;
        sinkDirty_ = false;
    }
    if (Error e = source_.seek(start)) return e;
    {
        std::lock_guard lock(mutex_);
        start_ = start;
        end_ = end;
        written_ = 0;
        draining_ = false;
        serial_ = serial;
        mode_ = Mode::Playing;
    }
    sinkDirty_ = true;
    stopRequested_ = false;
    worker_ = std::thread([this] { run(); });
    return Ok;
}

Error Player::pause() {
    if (mode_ != Mode::Playing) return Ok;
    if (!sink_->setPaused(true)) return {ErrHardware, sink_->lastError()};
    sinkPaused_ = true;
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::Playing) mode_ = Mode::Paused; // not when it ended just before
    return Ok;
}

Error Player::resume() {
    const Mode m = mode_;
    if (m == Mode::Playing) return Ok;
    if (m != Mode::Paused) return {ErrNonapplicableFunction, "nothing is paused"};
    if (!sink_->setPaused(false)) return {ErrHardware, sink_->lastError()};
    sinkPaused_ = false;
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::Paused) mode_ = Mode::Playing;
    return Ok;
}

void Player::stop() {
    halt();
}

void Player::seek(std::int64_t frame) {
    halt();
    std::lock_guard lock(mutex_);
    position_ = std::clamp<std::int64_t>(frame, 0, source_.length());
}

void Player::close() {
    // The sink goes as it is: no flush, so that closing never waits on a server that stopped answering.
    if (stopWorker()) source_.halted();
    std::unique_ptr<AudioSink> gone;
    std::lock_guard lock(mutex_);
    gone = std::move(sink_);
}

bool Player::stopWorker() {
    const bool wasRunning = worker_.joinable();
    if (wasRunning) {
        stopRequested_ = true;
        sink_->interrupt(); // kept by the sink if the worker is not waiting in it yet
        worker_.join();
        stopRequested_ = false;
    }
    std::lock_guard lock(mutex_);
    position_ = heardLocked();
    mode_ = Mode::Stopped;
    return wasRunning;
}

void Player::halt() {
    const bool wasRunning = stopWorker();
    if (!sink_) return;
    // What is queued goes, and the played count starts again for the next play. A stream that fails
    // here is replaced at the next play.
    if (sinkDirty_ && !sink_->flush()) sinkFailed_ = true;
    sinkDirty_ = false;
    if (sinkPaused_ && !sinkFailed_ && !sink_->setPaused(false)) sinkFailed_ = true;
    sinkPaused_ = false;
    if (wasRunning) source_.halted();
}

void Player::run() {
    AudioSink& sink = *sink_; // stays until the command thread has joined this thread
    const AudioFormat format = source_.format();
    // Whole periods of the sink (one wake-up each), and at least a tenth of a second, so that the
    // source is read in few, large pieces; at most 1 MiB whatever a source's format says.
    const long period = std::max(1L, sink.periodFrames());
    const std::size_t bytesPerFrame = std::size_t(std::max(1, format.bytesPerFrame()));
    const long most = std::max(1L, long((1u << 20) / bytesPerFrame));
    const long block = std::min(most, period * std::max(1L, (format.rate / 10 + period - 1) / period));
    std::vector<std::uint8_t> buffer(std::size_t(block) * bytesPerFrame);

    int code = NotifySuccessful;
    std::string why;
    bool sourceEnded = false;
    for (;;) {
        if (stopRequested_) return;
        std::int64_t at, end;
        {
            std::lock_guard lock(mutex_);
            at = start_ + written_;
            end = end_;
            if (at >= end) {
                draining_ = true; // from here a later end cannot be honoured by this worker
                break;
            }
        }
        const long want = long(std::min<std::int64_t>(block, end - at));
        Error error;
        const long got = source_.read(buffer.data(), want, error);
        if (got == 0) {
            sourceEnded = true;
            break;
        }
        if (got < 0) {
            code = NotifyFailure;
            why = describe(error);
            break;
        }
        for (long done = 0; done < got;) {
            const long put = sink.write(buffer.data() + std::size_t(done) * bytesPerFrame, got - done);
            if (put < 0) {
                code = NotifyFailure;
                why = sink.lastError();
                break;
            }
            done += put;
            {
                std::lock_guard lock(mutex_);
                written_ += put;
            }
            if (stopRequested_) return;
        }
        if (code != NotifySuccessful) break;
    }
    if (code == NotifySuccessful && !sink.drain()) {
        code = NotifyFailure;
        why = sink.lastError();
    }

    std::uint64_t serial;
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return; // the command that stopped it settles the position
        position_ = code != NotifySuccessful ? std::min(end_, start_ + sink.playedFrames())
                    : sourceEnded            ? start_ + written_
                                             : end_;
        mode_ = Mode::Stopped;
        if (code != NotifySuccessful && !sink.lastError().empty()) sinkFailed_ = true;
        serial = serial_;
    }
    onEnd_(serial, code, why);
}

bool answerCommonStatus(StatusItem item, const CommonStatus& status,
                        const std::function<std::int64_t(std::int64_t)>& toUnits, StatusValue& out) {
    switch (item) {
    case StatusItem::Length:
        out = StatusValue::position(toUnits(status.length));
        return true;
    case StatusItem::Position:
        out = StatusValue::position(toUnits(status.position));
        return true;
    case StatusItem::Start:
        out = StatusValue::position(0);
        return true;
    case StatusItem::Mode:
        out = StatusValue::textValue(modeName(status.mode));
        return true;
    case StatusItem::Ready:
    case StatusItem::MediaPresent:
        out = StatusValue::boolean(true);
        return true;
    case StatusItem::NumberOfTracks:
    case StatusItem::CurrentTrack:
        out = StatusValue::integer(1);
        return true;
    default:
        return false;
    }
}

bool Player::answerStatus(StatusItem item, const std::function<std::int64_t(std::int64_t)>& toUnits,
                          StatusValue& out) const {
    return answerCommonStatus(item, {source_.length(), position(), mode_}, toUnits, out);
}

} // namespace mci
