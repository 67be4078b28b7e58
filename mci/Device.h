// The driver interface. Every device type (waveaudio, sequencer, avivideo, dat, cdaudio) implements
// it; the Engine owns the instances, turns command data into these calls and formats the replies.
//
// Threads: the Engine calls the commands (open to setWaveFormat below) from one thread at a time per
// device, never two at once. status() and capabilities() are the exception: they may come from any
// thread at any moment between open() and close(), also while a command of the same device runs, so
// they read atomics or take a small lock that nothing holds for long; they never block. A device
// that plays or records runs its own worker thread; that thread reports the end only through
// finished().
//
// Time limits: a command may wait on the sound server or a drive, but never for longer than a few
// seconds (the audio backends give up after 3 s and say so); it never waits on a file (only regular
// files are opened, File.h).
//
// Positions: every position argument and result is in the device's current time format, which the
// device keeps (setTimeFormat). TMSF and MSF are packed (TimeFormat.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mci/Command.h"
#include "mci/Errors.h"
#include "mci/Take.h"
#include "mci/Types.h"

namespace mci {

class AudioBackend;
class Device;
class PeakSummary;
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

struct DeleteParams {
    std::optional<std::int64_t> from; // absent: from the start
    std::optional<std::int64_t> to;   // absent: to the end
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

// What a device gets from the layer when it is made. The settings are read once, by the Engine.
struct DeviceContext {
    DeviceContext() = default;
    DeviceContext(AudioBackend* backend) : audio(backend) {} // NOLINT: a backend is a whole context

    AudioBackend* audio = nullptr; // never null
    std::string cdrom;             // the CD drive or CUE sheet to play when an open names none
    std::string soundFont;         // the sequencer's General MIDI sound font; empty: the system's
    // Makes a device of another type (the sequencer plays .au files through a waveaudio device);
    // null when that type's driver cannot be loaded. May be empty: then no other type is at hand.
    std::function<std::unique_ptr<Device>(DeviceType, const DeviceContext&)> makeDevice;
    TakeListener* takes = nullptr; // hears of the takes a recording device makes and ends; may be null
    std::int64_t rf64From = RiffFileLimit; // file size past which a take goes on as RF64 (Take.h)
};

class Device {
public:
    virtual ~Device() = default;

    virtual DeviceType type() const = 0;
    // Any thread (see above).
    virtual Capabilities capabilities() const = 0;

    // Opens the element. A failed open leaves the device unusable; the Engine then destroys it.
    // Answers at once for anything but a regular file (File.h).
    virtual Error open(const OpenParams& params) = 0;
    // The program is ending without the user's word on a take it has not saved: a recording stops
    // (its take complete on the disk), and the device gives the take up, leaving it where it is and
    // its listener's note in place, so that it can be offered back; a later close() keeps it.
    // Nothing to do for a device without a take.
    virtual void keepTake() {}
    // Stops any worker and releases everything. Called once, before destruction; must not fail.
    // Reports nothing through finished(). A recording that was not saved is thrown away (its take
    // reported as discarded to the context's TakeListener).
    virtual void close() = 0;

    // Starts playing and returns at once; the end is reported through finished() with the serial
    // the Engine set for this command (startSerial()). Without `from` it goes on from the position
    // (and from a pause), to the new `to`. ErrOutOfRange, changing nothing, when `from` or `to` lies
    // past the end, `to` before `from`, or, without `from`, `to` before the position (a play never
    // goes backwards).
    virtual Error play(const PlayParams&) { return ErrUnsupportedFunction; }
    // Holds the play or recording where it is. Nothing to do (Ok) when neither runs. A failure of the
    // sound server fails it (within the backend's time limit).
    virtual Error pause() { return ErrUnsupportedFunction; }
    // Goes on with what pause() held, and returns at once; the end of that play or recording is
    // still reported under the serial it was started with. Ok when it is already running;
    // ErrNonapplicableFunction, starting nothing, when nothing is paused.
    virtual Error resume() { return ErrUnsupportedFunction; }
    // Stops playing or recording, keeping the position. Stopping a stopped device succeeds.
    virtual Error stop() { return ErrUnsupportedFunction; }
    // Stops, and stands at the start, the end or a position. ErrOutOfRange past the end.
    virtual Error seek(const SeekParams&) { return ErrUnsupportedFunction; }
    // Moves by `frames` (negative: backwards) and shows the frame reached; a play stops (paused).
    virtual Error step(std::int64_t) { return ErrUnsupportedFunction; }
    // Starts recording and returns at once; the end (a `to` reached, or a fault) is reported through
    // finished() with startSerial(). What cannot work (a folder that takes no file, no input) fails
    // here, before anything is recorded. A fault while recording (a short write, the input or the
    // sound server gone) ends the recording where it is: every frame written so far is kept, the
    // file is complete (header written, flushed to the disk), and the end is reported as
    // NotifyFailure with what broke. While recording, the file is flushed at least every 2 s.
    virtual Error record(const RecordParams&) { return ErrUnsupportedFunction; }
    // Stops, and writes what the device holds to `file` (empty: the name it was opened or recorded
    // under), replacing an existing file in one step as saveTake() (Take.h) does. The device stays
    // open on the saved file. A failure keeps what the device holds. A long save tells `progress`
    // (when given) how far it has come now and then, and stops when it answers false: ErrFileNotSaved,
    // with nothing changed.
    virtual Error save(const std::string&, const SaveProgress& progress = {}) {
        (void)progress;
        return ErrUnsupportedFunction;
    }

    // Removes the sound from `from` up to `to` from what the device holds (stopping a play or a
    // recording first); length and position follow (a position inside the span moves to its start,
    // one after it back by the span's length). ErrOutOfRange, changing nothing, when either lies past
    // the end or `to` comes before `from`. Nothing reaches the device's file before save(). A cut
    // that moves data tells `progress` (when given) how far it has come, and stops when it answers
    // false: ErrFileNotSaved, with nothing changed. A failure (a full disk) also changes nothing.
    virtual Error deleteSpan(const DeleteParams&, const SaveProgress& progress = {}) {
        (void)progress;
        return ErrUnsupportedFunction;
    }

    // The waveform summary (Peaks.h) of what the device holds: made on the first call and filled in
    // by a worker (the call returns at once), grown by a recording that appends, kept until the sound
    // changes otherwise. Null for a device without one.
    virtual std::shared_ptr<const PeakSummary> peaks() { return nullptr; }

    // `track` is set for "length track n" and "position track n". Any thread (see above). The Engine
    // answers "time format" itself.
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
    // away, the disk filled), then with a description of what broke, and with the serial of the
    // command that started it. Not called for a play that stop(), pause(), seek(), a new play or
    // close() ended.
    using FinishHandler = std::function<void(std::uint64_t serial, int code, const std::string& description)>;
    void setFinishHandler(FinishHandler handler) {
        std::lock_guard lock(finishMutex_);
        finishHandler_ = std::move(handler);
    }
    // Set by the Engine before each play() and record(): the serial their end reports carry.
    void setStartSerial(std::uint64_t serial) { startSerial_ = serial; }

protected:
    std::uint64_t startSerial() const { return startSerial_; }

    // For the worker thread. Must not be called with a lock held that the Engine's calls take.
    void finished(std::uint64_t serial, int code, const std::string& description = {}) {
        FinishHandler handler;
        {
            std::lock_guard lock(finishMutex_);
            handler = finishHandler_;
        }
        if (handler) handler(serial, code, description);
    }

private:
    std::mutex finishMutex_;
    FinishHandler finishHandler_;
    std::atomic<std::uint64_t> startSerial_{0};
};

} // namespace mci
