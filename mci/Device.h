// The driver interface. Every device type (waveaudio, sequencer, avivideo, dat, cdaudio) implements
// it; the Engine owns the instances, turns command data into these calls and formats the replies.
//
// Threads: the Engine calls every method below from one thread at a time (it holds its lock), never
// concurrently. A device that plays or records runs its own worker thread; that thread reports the
// end of a play or record only through finished(). status() must stay cheap (it is polled every
// 10 ms while the program shows progress): read atomics or a small lock, never wait for I/O.
//
// Positions: every position argument and result is in the device's current time format, which the
// device keeps (setTimeFormat). TMSF and MSF are packed (TimeFormat.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mci/Command.h"
#include "mci/Errors.h"
#include "mci/Types.h"

namespace mci {

class AudioBackend;
class VideoOutput;

struct OpenParams {
    std::string element;    // file name (or empty for a device without media files, or a new recording)
    bool shareable = false;
    bool newMedia = false;  // "open new": an empty recording
};

struct PlayParams {
    std::optional<std::int64_t> from; // absent: from the current position
    std::optional<std::int64_t> to;   // absent: to the end
};

struct RecordParams {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    bool overwrite = false; // false: insert at the position
};

struct SeekParams {
    SeekTo to = SeekTo::Start; // Start, End or Position
    std::int64_t position = 0;
};

struct StatusValue {
    enum class Kind { Integer, Position, Msf, Boolean, Text };
    Kind kind = Kind::Integer;
    std::int64_t value = 0; // Integer; Position in the current format; Msf packed; Boolean 0/1
    std::string text;       // Text
    static StatusValue integer(std::int64_t v) { return {Kind::Integer, v, {}}; }
    static StatusValue position(std::int64_t v) { return {Kind::Position, v, {}}; }
    static StatusValue msf(std::int64_t v) { return {Kind::Msf, v, {}}; }
    static StatusValue boolean(bool v) { return {Kind::Boolean, v ? 1 : 0, {}}; }
    static StatusValue textValue(std::string t) { return {Kind::Text, 0, std::move(t)}; }
};

struct Capabilities {
    bool canPlay = true;
    bool canRecord = false;
    bool canSave = false;
    bool canEject = false;
    bool hasVideo = false;
    bool hasAudio = true;
    bool usesFiles = true;
};

// What a device gets from the layer when it is made.
struct DeviceContext {
    AudioBackend* audio = nullptr; // never null
};

class Device {
public:
    virtual ~Device() = default;

    virtual DeviceType type() const = 0;
    virtual Capabilities capabilities() const = 0;

    // Opens the element. A failed open leaves the device unusable; the Engine then destroys it.
    virtual Error open(const OpenParams& params) = 0;
    // Stops any worker and releases everything. Called once, before destruction; must not fail.
    virtual void close() = 0;

    // Starts playing and returns at once; the end is reported through finished().
    virtual Error play(const PlayParams&) { return ErrUnsupportedFunction; }
    virtual Error pause() { return ErrUnsupportedFunction; }
    virtual Error resume() { return ErrUnsupportedFunction; }
    // Stops playing or recording, keeping the position. Stopping a stopped device succeeds.
    virtual Error stop() { return ErrUnsupportedFunction; }
    virtual Error seek(const SeekParams&) { return ErrUnsupportedFunction; }
    // Moves by `frames` (negative: backwards) and shows the frame reached.
    virtual Error step(std::int64_t) { return ErrUnsupportedFunction; }
    // Starts recording and returns at once.
    virtual Error record(const RecordParams&) { return ErrUnsupportedFunction; }
    virtual Error save(const std::string&) { return ErrUnsupportedFunction; }

    // `track` is set for "length track n" and "position track n".
    virtual Error status(StatusItem item, std::optional<int> track, StatusValue& out) = 0;

    virtual Error setTimeFormat(TimeFormat) { return ErrBadTimeFormat; }
    virtual Error setDoor(bool /*open*/) { return ErrUnsupportedFunction; }
    virtual Error setAudio(bool /*on*/) { return ErrUnsupportedFunction; }
    virtual Error setVideoOutput(VideoOutput*) { return ErrUnsupportedFunction; }
    // Recording format of a waveaudio device; unset fields keep their value.
    virtual Error setWaveFormat(std::optional<int> /*samplesPerSec*/, std::optional<int> /*channels*/,
                                std::optional<int> /*bitsPerSample*/) {
        return ErrUnsupportedFunction;
    }

    // Set by the Engine before open(). Called with NotifySuccessful when a play or record reached its
    // end by itself, or NotifyFailure when it broke off (the file vanished, the sound server went
    // away), then with a description of what broke. Not called for a play that stop(), pause(),
    // seek() or close() ended.
    using FinishHandler = std::function<void(int code, const std::string& description)>;
    void setFinishHandler(FinishHandler handler) {
        std::lock_guard lock(finishMutex_);
        finishHandler_ = std::move(handler);
    }

protected:
    // For the worker thread. Must not be called with a lock held that the Engine's calls take.
    void finished(int code, const std::string& description = {}) {
        FinishHandler handler;
        {
            std::lock_guard lock(finishMutex_);
            handler = finishHandler_;
        }
        if (handler) handler(code, description);
    }

private:
    std::mutex finishMutex_;
    FinishHandler finishHandler_;
};

} // namespace mci
