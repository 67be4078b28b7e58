#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "mci/audio/Backends.h"

namespace mci {

namespace {

// A server that accepts the connection but never answers (stopped, or suspended with the machine)
// must not hang the program: no wait on it lasts longer than this.
constexpr pa_usec_t ConnectTimeout = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t AnswerTimeout = 3 * PA_USEC_PER_SEC;
// While a stream is open its main loop wakes its waiters this often, so that a wait on a server that
// has gone silent notices the time passing (one timer for the stream's life, not one per wait).
constexpr pa_usec_t TickInterval = 250 * PA_USEC_PER_MSEC;
// Server-side buffers. Playback positions come from the stream's timing and stop flushes, so the
// playback buffer can be long enough that the stream asks for data only a few times a second;
// recording keeps a short fragment so what is captured reaches the file promptly.
constexpr int PlaybackBufferMs = 200;
constexpr int RecordBufferMs = 50;

std::string serverName() {
    const char* server = std::getenv("PULSE_SERVER");
    return server && *server ? server : "the default sound server";
}

// One threaded main loop and its context. Every member that touches PulseAudio objects is called
// with the loop locked (Lock below), except connect() and the destructor, which take it themselves.
class Connection {
  public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    // Connects, giving up after ConnectTimeout. On failure the returned detail says why.
    bool connect(std::string& detail) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            detail = "cannot create the sound thread";
            return false;
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Taluvo");
        if (!context_) {
            detail = "cannot create a sound-server context";
            return false;
        }
        pa_context_set_state_callback(context_, &Connection::signalCallback, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            detail = "cannot reach " + serverName() + ": " + pa_strerror(pa_context_errno(context_));
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        bool ok = pa_threaded_mainloop_start(loop_) == 0 && waitUntil(
                                                                [this] {
                                                                    auto s = pa_context_get_state(context_);
                                                                    return s == PA_CONTEXT_READY ||
                                                                           !PA_CONTEXT_IS_GOOD(s);
                                                                },
                                                                ConnectTimeout);
        if (!ok) {
            detail = "cannot reach " + serverName() + ": no answer within " +
                     std::to_string(ConnectTimeout / PA_USEC_PER_SEC) + " s";
        } else if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            ok = false;
            detail = "cannot reach " + serverName() + ": " + pa_strerror(pa_context_errno(context_));
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    // Waits (loop locked) until done() holds; false when `timeout` passed first.
    template <class Done> bool waitUntil(Done done, pa_usec_t timeout) {
        TimerData timer{loop_, false};
        pa_time_event* event =
            pa_context_rttime_new(context_, pa_rtclock_now() + timeout, &Connection::timerCallback, &timer);
        while (!done() && !timer.expired)
            pa_threaded_mainloop_wait(loop_);
        // An expired timer has freed itself; the loop is locked, so it cannot fire meanwhile.
        if (!timer.expired && event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
        return done();
    }

    std::string lastError() const { return pa_strerror(pa_context_errno(context_)); }
    bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    static void signalCallback(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
    }

  private:
    struct TimerData {
        pa_threaded_mainloop* loop;
        bool expired;
    };
    static void timerCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                              void* userdata) {
        auto* timer = static_cast<TimerData*>(userdata);
        timer->expired = true;
        api->time_free(event);
        pa_threaded_mainloop_signal(timer->loop, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

class Lock {
  public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// The completion of one operation.
struct OpResult {
    pa_threaded_mainloop* loop;
    int success = -1;
    static void callback(pa_stream*, int success, void* self) {
        auto* r = static_cast<OpResult*>(self);
        r->success = success;
        pa_threaded_mainloop_signal(r->loop, 0);
    }
};

pa_sample_spec toPulse(const AudioFormat& format) {
    pa_sample_spec sample{};
    sample.format = format.sample == SampleFormat::S16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
    sample.rate = std::uint32_t(std::max(format.rate, 0));
    sample.channels = std::uint8_t(std::clamp(format.channels, 0, 255));
    return sample;
}

// What a sink and a source share: the connection, the stream and its set-up.
class PulseStream {
  public:
    explicit PulseStream(const AudioFormat& format) : format_(format) {}
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;
    ~PulseStream() { close(); }

    // Ends the stream; the subclasses call it first in their destructors, so that no callback can
    // reach a half-destroyed object.
    void close() {
        if (!stream_) return;
        Lock lock(connection_.loop());
        if (tick_) pa_threaded_mainloop_get_api(connection_.loop())->time_free(tick_);
        tick_ = nullptr;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // `device`: the sink or source to connect to; empty for the server's default.
    Error open(bool playback, const std::string& device = {}) {
        const int failCode = playback ? ErrWaveOutputsUnsuitable : ErrWaveInputsUnsuitable;
        pa_sample_spec sample = toPulse(format_);
        if (format_.channels > int(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&sample))
            return {failCode, "the sound server cannot take " + std::to_string(format_.channels) +
                                  " channels at " + std::to_string(format_.rate) + " Hz"};
        std::string detail;
        if (!connection_.connect(detail)) return {failCode, detail};

        Lock lock(connection_.loop());
        pa_channel_map map;
        pa_channel_map_init_extend(&map, sample.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(connection_.context(), playback ? "Taluvo playback" : "Taluvo recording",
                                &sample, &map);
        if (!stream_) return {failCode, "the sound server refused the stream: " + connection_.lastError()};
        pa_stream_set_state_callback(stream_, &PulseStream::signal, this);
        pa_stream_set_write_callback(stream_, &PulseStream::signalRequest, this);
        pa_stream_set_read_callback(stream_, &PulseStream::signalRequest, this);
        pa_stream_set_latency_update_callback(stream_, &PulseStream::latencyUpdate, this);

        pa_buffer_attr attr;
        const int bufferMs = playback ? PlaybackBufferMs : RecordBufferMs;
        const auto bytes = std::uint32_t(pa_usec_to_bytes(bufferMs * PA_USEC_PER_MSEC, &sample));
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = playback ? bytes : std::uint32_t(-1);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = playback ? bytes / 2 : std::uint32_t(-1); // half the buffer: fewer requests
        attr.fragsize = playback ? std::uint32_t(-1) : bytes / 2;
        auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_ADJUST_LATENCY);
        int rc = playback ? pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr)
                          : pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(),
                                                     &attr, flags);
        if (rc < 0) return {failCode, "the sound server refused the stream: " + connection_.lastError()};
        bool answered = connection_.waitUntil(
            [this] {
                auto s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            },
            ConnectTimeout);
        if (!answered) return {failCode, "the sound server did not set up the stream in time"};
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return {failCode, "the sound server refused the stream: " + connection_.lastError()};
        tick_ = pa_context_rttime_new(connection_.context(), pa_rtclock_now() + TickInterval,
                                      &PulseStream::tick, this);
        return Ok;
    }

    const AudioFormat& format() const { return format_; }

  protected:
    // Loop locked. False (and the error noted) once the stream or the connection broke, or the
    // server stopped answering.
    bool good() {
        if (broken_) return false;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && connection_.good()) return true;
        fail("the sound server connection broke: " + connection_.lastError());
        return false;
    }
    // Loop locked. Marks the stream unusable for good and wakes whoever waits on it.
    void fail(const std::string& why) {
        {
            std::lock_guard lock(errorMutex_);
            if (error_.empty()) error_ = why;
        }
        broken_ = true;
        pa_threaded_mainloop_signal(connection_.loop(), 0);
    }
    void failSilentServer() {
        fail("the sound server stopped answering (no reply within " +
             std::to_string(AnswerTimeout / PA_USEC_PER_SEC) + " s)");
    }
    std::string error() const {
        std::lock_guard lock(errorMutex_);
        return error_;
    }
    // Loop locked: waits for an operation, the end of the stream, an interrupt, or `limit` (then
    // false). A server that does not answer within the limit marks the stream failed. While `*held`
    // is true (the stream is paused, so the operation cannot finish) the time does not count.
    bool waitOperation(pa_operation* op, bool interruptible, pa_usec_t limit = AnswerTimeout,
                       const bool* held = nullptr) {
        if (!op) {
            fail("the sound server refused the request: " + connection_.lastError());
            return false;
        }
        pa_usec_t deadline = pa_rtclock_now() + limit;
        bool ok = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!good() || (interruptible && interrupted_)) {
                ok = false;
                break;
            }
            if (held && *held) {
                pa_threaded_mainloop_wait(connection_.loop());
                deadline = pa_rtclock_now() + limit;
                continue;
            }
            if (pa_rtclock_now() >= deadline) {
                failSilentServer();
                ok = false;
                break;
            }
            pa_threaded_mainloop_wait(connection_.loop());
            onWake();
        }
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }
    virtual void onWake() {}

    static void signal(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->connection_.loop(), 0);
    }
    static void signalRequest(pa_stream*, std::size_t, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->connection_.loop(), 0);
    }
    static void tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        pa_context_rttime_restart(s->connection_.context(), event, pa_rtclock_now() + TickInterval);
        pa_threaded_mainloop_signal(s->connection_.loop(), 0);
    }
    static void latencyUpdate(pa_stream*, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        s->onWake();
        pa_threaded_mainloop_signal(s->connection_.loop(), 0);
    }

    Connection connection_;
    pa_stream* stream_ = nullptr;
    pa_time_event* tick_ = nullptr;
    AudioFormat format_;
    bool interrupted_ = false; // loop locked
    bool broken_ = false;      // loop locked: failed for good
    mutable std::mutex errorMutex_;
    std::string error_;
};

// Playback. write() puts frames into a ring of RingMs (or the format's aheadMs, when longer) that
// the main loop thread moves into the stream whenever the server asks for more; so the writer wakes
// a few times a second instead of at every request of the small server buffer, and the frames heard
// are still told by the stream's clock, not by what was handed over.
class PulseSink : public AudioSink, public PulseStream {
  public:
    explicit PulseSink(const AudioFormat& format)
        : PulseStream(format),
          ring_(std::size_t(std::max(1, format.rate * std::max(RingMs, format.aheadMs) / 1000)) *
                std::size_t(format.bytesPerFrame())) {}
    ~PulseSink() override { close(); }

    Error open() {
        if (Error e = PulseStream::open(true)) return e;
        Lock lock(connection_.loop());
        pa_stream_set_write_callback(stream_, &PulseSink::requested, this);
        return Ok;
    }

    const AudioFormat& format() const override { return PulseStream::format(); }

    long write(const void* frames, long count) override {
        Lock lock(connection_.loop());
        const pa_usec_t since = pa_rtclock_now();
        const auto* in = static_cast<const std::uint8_t*>(frames);
        const std::size_t bpf = std::size_t(format_.bytesPerFrame());
        const std::size_t total = std::size_t(count) * bpf;
        std::size_t taken = 0;
        while (taken < total) {
            if (!good()) return -1;
            if (interrupted_) {
                interrupted_ = false;
                break;
            }
            std::size_t room = ring_.size() - queued_;
            if (room < bpf) {
                if (!waitForServer(since)) return -1;
                continue;
            }
            const bool starving = queued_ == 0;
            std::size_t n = std::min(room, total - taken) / bpf * bpf;
            for (std::size_t i = 0; i < n;) {
                std::size_t tail = (head_ + queued_) % ring_.size();
                std::size_t part = std::min(n - i, ring_.size() - tail);
                std::memcpy(ring_.data() + tail, in + taken + i, part);
                queued_ += part;
                i += part;
            }
            taken += n;
            // Otherwise the next request of the server takes the frames (see requested()).
            if (starving && !feed()) return -1;
        }
        return long(taken / bpf);
    }

    // The writer is woken when half the ring is free (requested()).
    long periodFrames() const override {
        return long(ring_.size() / 2 / std::size_t(format_.bytesPerFrame()));
    }

    std::int64_t playedFrames() const override { return played_.load(std::memory_order_relaxed); }

    bool setPaused(bool paused) override {
        Lock lock(connection_.loop());
        if (!good()) return false;
        OpResult result{connection_.loop()};
        if (!waitOperation(pa_stream_cork(stream_, paused ? 1 : 0, &OpResult::callback, &result), false))
            return false;
        paused_ = paused;
        lastProgress_ = pa_rtclock_now();
        updatePlayed();
        return true;
    }

    bool flush() override {
        Lock lock(connection_.loop());
        interrupted_ = false;
        queued_ = 0;
        sent_ = 0;
        played_ = 0;
        if (!good()) return false;
        OpResult flushed{connection_.loop()};
        if (!waitOperation(pa_stream_flush(stream_, &OpResult::callback, &flushed), false)) return false;
        OpResult timing{connection_.loop()};
        if (!waitOperation(pa_stream_update_timing_info(stream_, &OpResult::callback, &timing), false))
            return false;
        // Frames count from here again: the stream's clock keeps running across a flush.
        pa_usec_t usec = 0;
        baseFrames_ = pa_stream_get_time(stream_, &usec) == 0 ? toFrames(usec) : 0;
        lastProgress_ = pa_rtclock_now();
        return true;
    }

    bool drain() override {
        Lock lock(connection_.loop());
        const pa_usec_t since = pa_rtclock_now();
        while (queued_ > 0) { // the ring empties into the stream first
            if (!good()) return false;
            if (interrupted_) {
                interrupted_ = false;
                return true;
            }
            if (!waitForServer(since)) return false;
        }
        if (!good()) return false;
        // What the stream still holds plays out first; only beyond that is the server late. While
        // the stream is paused nothing plays, and the wait has no limit.
        const pa_sample_spec sample = toPulse(format_);
        const pa_usec_t buffered =
            pa_bytes_to_usec(std::uint64_t(std::max<std::int64_t>(0, sent_ - played_)) *
                                 std::uint64_t(format_.bytesPerFrame()),
                             &sample);
        OpResult result{connection_.loop()};
        const bool done = waitOperation(pa_stream_drain(stream_, &OpResult::callback, &result), true,
                                        buffered + AnswerTimeout, &paused_);
        if (interrupted_) {
            interrupted_ = false;
            return true;
        }
        if (!done || result.success != 1) {
            fail("the sound server did not finish the sound: " + connection_.lastError());
            return false;
        }
        played_ = sent_;
        return true;
    }

    void interrupt() override {
        Lock lock(connection_.loop());
        interrupted_ = true;
        pa_threaded_mainloop_signal(connection_.loop(), 0);
    }

    std::string lastError() const override { return error(); }

  private:
    static constexpr int RingMs = 200;

    // Loop locked: waits until the server takes data or something else happens. While the stream is
    // not paused the server asks for data several times a second; when it has asked for nothing
    // for AnswerTimeout, it has stopped answering and the stream fails. False when it failed.
    // `since`: when the caller began to wait (the stream may have been idle before).
    bool waitForServer(pa_usec_t since) {
        waiting_ = true;
        if (paused_) {
            pa_threaded_mainloop_wait(connection_.loop());
        } else {
            if (pa_rtclock_now() >= std::max(lastProgress_, since) + AnswerTimeout)
                failSilentServer();
            else
                pa_threaded_mainloop_wait(connection_.loop());
        }
        waiting_ = false;
        return good();
    }

    std::int64_t toFrames(pa_usec_t usec) const {
        return std::int64_t(usec * pa_usec_t(format_.rate) / PA_USEC_PER_SEC);
    }

    // Loop locked: moves what the stream takes from the ring into it. False when the server
    // refused the data.
    bool feed() {
        const std::size_t bpf = std::size_t(format_.bytesPerFrame());
        std::size_t writable = pa_stream_writable_size(stream_);
        if (writable == std::size_t(-1)) return good();
        std::size_t n = std::min(writable, queued_) / bpf * bpf;
        while (n > 0) {
            std::size_t part = std::min(n, ring_.size() - head_);
            if (pa_stream_write(stream_, ring_.data() + head_, part, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                fail("the sound server refused the sound: " + connection_.lastError());
                return false;
            }
            head_ = (head_ + part) % ring_.size();
            queued_ -= part;
            sent_ += std::int64_t(part / bpf);
            n -= part;
            lastProgress_ = pa_rtclock_now();
        }
        updatePlayed();
        return true;
    }

    static void requested(pa_stream*, std::size_t, void* self) {
        auto* sink = static_cast<PulseSink*>(self);
        sink->feed();
        // Wake the writer only when it can put a good part of the ring in at once.
        if (sink->waiting_ && (sink->queued_ <= sink->ring_.size() / 2 || sink->queued_ == 0))
            pa_threaded_mainloop_signal(sink->connection_.loop(), 0);
    }

    // Loop locked. The stream's clock (interpolated between the server's timing updates) says
    // how much was heard; it never counts more than was sent.
    void updatePlayed() {
        pa_usec_t usec = 0;
        if (pa_stream_get_time(stream_, &usec) != 0) return;
        std::int64_t frames = std::clamp<std::int64_t>(toFrames(usec) - baseFrames_, 0, sent_);
        if (frames > played_.load(std::memory_order_relaxed))
            played_.store(frames, std::memory_order_relaxed);
    }
    void onWake() override { updatePlayed(); }

    // All loop locked.
    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;   // first queued byte
    std::size_t queued_ = 0; // bytes in the ring
    bool waiting_ = false;   // write() or drain() waits for room
    bool paused_ = false;    // corked by setPaused: the server takes nothing, and that is no fault
    pa_usec_t lastProgress_ = pa_rtclock_now(); // when the server last took data (or was told to pause)
    std::int64_t sent_ = 0;                     // frames handed to the stream since open or flush
    std::int64_t baseFrames_ = 0;
    std::atomic<std::int64_t> played_{0};
};

class PulseSource : public AudioSource, public PulseStream {
  public:
    explicit PulseSource(const AudioFormat& format) : PulseStream(format) {}
    ~PulseSource() override { close(); }

    const AudioFormat& format() const override { return PulseStream::format(); }

    long read(void* frames, long count) override {
        Lock lock(connection_.loop());
        const pa_usec_t since = pa_rtclock_now();
        auto* out = static_cast<std::uint8_t*>(frames);
        const std::size_t want = std::size_t(count) * std::size_t(format_.bytesPerFrame());
        std::size_t got = 0;
        while (got < want) {
            if (!good()) return -1;
            if (interrupted_) {
                interrupted_ = false;
                break;
            }
            const void* data = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream_, &data, &size) < 0) {
                fail("the sound server stopped delivering sound: " + connection_.lastError());
                return -1;
            }
            if (size == 0) {
                // A recording stream delivers a fragment every few tens of milliseconds; a server
                // that has sent nothing for AnswerTimeout has stopped answering.
                if (pa_rtclock_now() >= std::max(lastData_, since) + AnswerTimeout) {
                    failSilentServer();
                    return -1;
                }
                pa_threaded_mainloop_wait(connection_.loop());
                continue;
            }
            lastData_ = pa_rtclock_now();
            std::size_t n = std::min(size - offset_, want - got);
            if (data)
                std::memcpy(out + got, static_cast<const std::uint8_t*>(data) + offset_, n);
            else
                std::memset(out + got, 0, n); // a hole in the stream is silence
            got += n;
            offset_ += n;
            if (offset_ >= size) {
                pa_stream_drop(stream_);
                offset_ = 0;
            }
        }
        return long(got / std::size_t(format_.bytesPerFrame()));
    }

    void interrupt() override {
        Lock lock(connection_.loop());
        interrupted_ = true;
        pa_threaded_mainloop_signal(connection_.loop(), 0);
    }

    std::string lastError() const override { return error(); }

  private:
    std::size_t offset_ = 0; // bytes of the current fragment already delivered
    pa_usec_t lastData_ = 0; // when the server last delivered a fragment
};

class PulseBackend : public AudioBackend {
  public:
    const char* name() const override { return "pulse"; }
    Error openSink(const AudioFormat& format, std::unique_ptr<AudioSink>& out) override {
        auto sink = std::make_unique<PulseSink>(format);
        if (Error e = sink->open()) return e;
        out = std::move(sink);
        return Ok;
    }
    Error openSource(const AudioFormat& format, std::unique_ptr<AudioSource>& out) override {
        std::string input;
        {
            std::lock_guard lock(inputMutex_);
            input = input_;
        }
        auto source = std::make_unique<PulseSource>(format);
        Error e = source->open(false, input);
        if (e && !input.empty()) { // the chosen input has gone: the default one records
            source = std::make_unique<PulseSource>(format);
            e = source->open(false);
        }
        if (e) return e;
        out = std::move(source);
        return Ok;
    }
    void setInput(const std::string& name) override {
        std::lock_guard lock(inputMutex_);
        input_ = name;
    }

  private:
    std::mutex inputMutex_;
    std::string input_;
};

std::unique_ptr<AudioBackend> makeLoadedPulseBackend() {
    return std::make_unique<PulseBackend>();
}

} // namespace

} // namespace mci

extern "C" __attribute__((visibility("default"))) const mci::PulseBackendModule* taluvo_pulse_backend() {
    static const mci::PulseBackendModule module{mci::PulseInterfaceVersion, &mci::makeLoadedPulseBackend};
    return &module;
}
