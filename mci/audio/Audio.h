// Sound in and out. Three backends, chosen by TALUVO_AUDIO:
//   pulse (default)  the PulseAudio server (PipeWire desktops speak it too)
//   null             no server: an ideal device that keeps real time, for tests and machines without sound
//   file:PATH        writes exactly what would be heard to PATH as a WAV file (and records silence)
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "mci/Errors.h"

namespace mci {

enum class SampleFormat { S16, F32 }; // interleaved, native (little) endian

struct AudioFormat {
    int rate = 44100;
    int channels = 2;
    SampleFormat sample = SampleFormat::S16;
    // How far ahead of what is heard a playback stream takes frames, in milliseconds; 0: the
    // backend's own (a fraction of a second). A source that costs much to wake for (a synthesizer)
    // asks for more, so that it is read in few, large pieces.
    int aheadMs = 0;
    int bytesPerFrame() const { return channels * (sample == SampleFormat::S16 ? 2 : 4); }
};

// The highest sample rate a sound may have (what the sound server takes); a file whose header claims
// more is refused rather than have buffers sized after it.
constexpr int MaxSampleRate = 768000;

// A playback stream. One thread writes (the device's worker); status reads (playedFrames) come from
// any thread; interrupt() may come from any thread; setPaused() and flush() come from the thread
// that controls the stream while the writer is blocked in write() or not running.
//
// No call waits on the sound server for longer than a few seconds (3 s for pulse): a server that
// stops answering fails the stream (lastError() says so) instead of hanging its caller. A failed
// stream stays failed: write() returns -1, the others return false; open a new one.
class AudioSink {
  public:
    virtual ~AudioSink() = default;
    virtual const AudioFormat& format() const = 0;
    // Queues `count` frames. Blocks while the stream's buffer is full (the stream paces the writer to
    // real time). Returns the frames taken: `count`, fewer when interrupt() ended the wait, or -1 when
    // the stream failed (the server went away); lastError() then says why.
    virtual long write(const void* frames, long count) = 0;
    // How many frames a writer best hands over at a time: once the stream is full, a write() of this
    // many returns after about one period, so a writer that works in these blocks wakes once a period
    // and no more often. Constant for the stream's life; any thread.
    virtual long periodFrames() const { return std::max(1, format().rate / 10); }
    // Frames heard so far since open or the last flush(): written frames minus those still queued.
    // Cheap (no server round trip) and safe from any thread.
    virtual std::int64_t playedFrames() const = 0;
    // Pauses (true) or resumes (false) output without dropping what is queued. A write() blocked on a
    // paused stream waits without a time limit (interrupt() ends it). False when the stream failed.
    virtual bool setPaused(bool paused) = 0;
    // Drops everything queued and restarts the played count at 0. False when the stream failed.
    virtual bool flush() = 0;
    // Blocks until everything queued has been heard, or interrupt() was called. False on failure.
    virtual bool drain() = 0;
    // Wakes a blocked write() or drain() at once. An interrupt that finds nothing waiting is kept
    // until the next write()/drain() returns early because of it, or until flush(); after that
    // write/drain block again as usual.
    virtual void interrupt() = 0;
    virtual std::string lastError() const = 0;
};

// A capture stream.
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    virtual const AudioFormat& format() const = 0;
    // Blocks until `count` frames were captured (real time), or interrupt() was called. Returns the
    // frames delivered, or -1 when the stream failed (also when the server stopped delivering).
    virtual long read(void* frames, long count) = 0;
    virtual void interrupt() = 0;
    virtual std::string lastError() const = 0;
};

class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    virtual const char* name() const = 0;
    // Both fail with a clear Error (never hang) when the server is missing or refuses the stream:
    // ErrWaveOutputsUnsuitable / ErrWaveInputsUnsuitable or ErrHardware with a detail.
    virtual Error openSink(const AudioFormat& format, std::unique_ptr<AudioSink>& out) = 0;
    virtual Error openSource(const AudioFormat& format, std::unique_ptr<AudioSource>& out) = 0;
    // The input that sources opened from now on capture: a name the backend knows (pulse: a source's
    // name), or empty for the server's default input. An input that is gone when a source opens is
    // replaced by the default one. Any thread. Backends without a choice of input ignore it.
    virtual void setInput(const std::string& name) { (void)name; }

    // The backend a choice names ("pulse", "null[:OPTIONS]", "file:PATH"; see Backends.h). An unknown
    // choice fails with ErrDeviceNotInstalled naming it and listing the backends there are.
    static Error choose(const std::string& spec, std::unique_ptr<AudioBackend>& out);
    // The same from TALUVO_AUDIO (pulse when it is unset or empty).
    static Error fromEnvironment(std::unique_ptr<AudioBackend>& out);
    // choose(), or null for an unknown choice.
    static std::unique_ptr<AudioBackend> make(const std::string& spec);
};

} // namespace mci
