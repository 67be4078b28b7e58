// The player core: plays a source of frames into one sink on one worker thread. The waveaudio, dat,
// sequencer and cdaudio devices play through it; each hands it a PlaySource and keeps only what is
// its own (units, tracks, recording). The core owns the sink, the worker, play (from, to), pause,
// resume, stop, seek, the position heard, and the report of a play's end.
//
// Rules it keeps for every device:
// - One stop handshake: the stop flag, then one interrupt of the sink (kept by the sink until used,
//   Audio.h), then a join. A worker that was stopped reports nothing.
// - The end report carries the serial its play was started under, so a report that comes late can
//   be told from one of the play under way (the Engine drops it).
// - A play never goes backwards: without `from`, a `to` before the position is refused.
// - No lock that position() or mode() takes is held while waiting on the sound server or a join;
//   status reads answer at once whatever the server does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mci/Command.h"
#include "mci/Errors.h"
#include "mci/Types.h"
#include "mci/audio/Audio.h"

namespace mci {

struct StatusValue;

// What a device hands the player.
//
// Threads: seek(), read() and halted() come from one thread at a time: the worker while a play runs,
// otherwise the thread of the device's command. format() and length() may come from any thread and
// return the same values for the source's whole life.
class PlaySource {
  public:
    virtual ~PlaySource() = default;
    virtual AudioFormat format() const = 0;
    // Frames in all; positions run from 0 to length().
    virtual std::int64_t length() const = 0;
    // The next read() starts at `frame` (0 <= frame <= length()).
    virtual Error seek(std::int64_t frame) = 0;
    // Reads up to `count` frames (> 0) into `out`; the player never asks past the end of its play.
    // Returns the frames read (> 0); 0 at the end of the source (a stream may end a little before the
    // length its container announced: the play then ends there); -1 on failure, with `error` saying
    // what broke (a file cut short or gone since it was opened is a failure, not an end).
    virtual long read(void* out, long count, Error& error) = 0;
    // A play stopped before its end (stop, seek, a new play): forget anything still sounding.
    virtual void halted() {}
};

// The status items every device playing sampled sound answers alike: Length, Position and Start
// (converted to the device's units by `toUnits`), Mode, Ready, MediaPresent (true), NumberOfTracks and
// CurrentTrack (one track). False for other items.
struct CommonStatus {
    std::int64_t length = 0;   // frames
    std::int64_t position = 0; // frames
    Mode mode = Mode::Stopped;
};
bool answerCommonStatus(StatusItem item, const CommonStatus& status,
                        const std::function<std::int64_t(std::int64_t)>& toUnits, StatusValue& out);

class Player {
  public:
    // Reports the end of a play that ran to its end (NotifySuccessful) or broke off (NotifyFailure,
    // with a description of what broke), with the serial its play was last given. Called on the
    // worker thread with no lock of the player held. Never called for a play that stop(), seek(),
    // a new play or close() ended.
    using EndHandler = std::function<void(std::uint64_t serial, int code, const std::string& why)>;

    // `audio` and `source` must outlive the player.
    Player(AudioBackend& audio, PlaySource& source, EndHandler onEnd);
    ~Player(); // close()
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays from `from` (absent: the position) to `to` (absent: the end), in frames, and returns at
    // once. ErrOutOfRange, changing nothing, when `from` or `to` lies past the end, `to` before
    // `from`, or, without `from`, `to` before the position. Without `from`, a play that is under way
    // or paused goes on where it is (paused: it resumes) with the new end and `serial`; otherwise
    // the play under way stops and a new one starts. A sink that cannot be opened fails the play
    // with the backend's error. Waits on the sound server (at most a few seconds each).
    Error play(std::optional<std::int64_t> from, std::optional<std::int64_t> to, std::uint64_t serial);
    // Holds a play where it is, keeping what is queued. Nothing to do (Ok) when not playing. Fails
    // when the sound server does not answer; the play then ends as a failure.
    Error pause();
    // Goes on with a paused play. Ok when playing; ErrNonapplicableFunction when nothing is paused.
    Error resume();
    // Ends the play, if any; the position stays where the sound was. Always succeeds.
    void stop();
    // Stops, and stands at `frame` (clamped to the length).
    void seek(std::int64_t frame);
    // Stops and lets the sink go (the next play opens a new one).
    void close();

    // Safe from any thread at any time; never waits on the server.
    std::int64_t position() const; // frames: where the sound heard is
    Mode mode() const;             // Stopped, Playing or Paused
    std::int64_t length() const { return source_.length(); }

    // answerCommonStatus() for what this player plays. Safe from any thread.
    bool answerStatus(StatusItem item, const std::function<std::int64_t(std::int64_t)>& toUnits,
                      StatusValue& out) const;

  private:
    void run();
    bool stopWorker(); // ends the worker (true when one ran); the position stays where the sound was
    void halt();       // stopWorker(), then the sink emptied and running again for the next play
    std::int64_t heardLocked() const;

    AudioBackend& audio_;
    PlaySource& source_;
    EndHandler onEnd_;

    // The command thread's own: only it replaces the sink or starts and joins the worker.
    std::thread worker_;
    bool sinkPaused_ = false; // the sink is corked
    bool sinkDirty_ = false;  // something was written since the last flush

    // Guards what position() and the worker read; never held across a wait on the server or a join.
    mutable std::mutex mutex_;
    std::unique_ptr<AudioSink> sink_;
    bool sinkFailed_ = false;
    std::atomic<Mode> mode_{Mode::Stopped};
    std::int64_t position_ = 0; // while stopped
    std::int64_t start_ = 0;    // frame heard when the sink's played count is 0
    std::int64_t end_ = 0;      // where the play ends
    std::int64_t written_ = 0;  // frames the worker handed to the sink since start_
    bool draining_ = false;     // the worker has written everything up to end_
    std::uint64_t serial_ = 0;
    std::atomic<bool> stopRequested_{false};
};

} // namespace mci
