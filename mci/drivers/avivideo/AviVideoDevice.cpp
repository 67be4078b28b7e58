// The "avivideo" device: plays AVI files (and any other container FFmpeg reads) with the video drawn
// into a VideoOutput and the audio into a sink, the audio being the master clock (the wall clock
// when there is no audio or it is switched off). Positions are frame numbers counted from 0 (or
// milliseconds); the position is always the number of the frame on screen.
//
// Frames are numbered by their timestamps: frame n is due at n / frame rate after the first frame's
// best-effort timestamp. Reaching frame n exactly means: seek backwards to a keyframe at or before
// it, flush the decoder, and decode forward to it. Recently decoded frames are kept (by reference)
// in a small cache so that stepping back does not decode a whole group of pictures every time, and
// a forward step from the frame on screen only decodes the next frame.
//
// Threads: while playing, a demux thread reads packets, decodes and writes the audio, and queues
// the video packets; a video thread decodes them and presents each frame when the clock reaches
// it, dropping frames that are already late. Every other operation first ends both threads (join),
// so the FFmpeg state belongs to one thread at a time. pause keeps everything in flight (queued
// packets, a decoded frame waiting for its turn, unwritten audio) so that resume continues exactly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "mci/TimeFormat.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/ffmpeg/FFmpeg.h"

namespace mci {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Decoded frames kept for stepping, by bytes of picture data.
constexpr std::size_t CacheBudget = 96u << 20;
// Packets read ahead of the video thread while playing.
constexpr std::size_t QueueBudget = 64u << 20;
// A target this many frames ahead of the decoder is reached by decoding, farther ones by seeking.
constexpr std::int64_t ForwardDecodeLimit = 48;

class AviVideoDevice final : public Device {
  public:
    explicit AviVideoDevice(const DeviceContext& context) : backend_(context.audio) {}
    ~AviVideoDevice() override { close(); }

    DeviceType type() const override { return DeviceType::AviVideo; }
    Capabilities capabilities() const override {
        Capabilities c;
        c.canPlay = true;
        c.hasVideo = true;
        c.hasAudio = true;
        c.usesFiles = true;
        return c;
    }

    Error open(const OpenParams& params) override;
    void close() override;
    Error play(const PlayParams& params) override;
    Error pause() override;
    Error resume() override;
    Error stop() override;
    Error seek(const SeekParams& params) override;
    Error step(std::int64_t frames) override;
    Error status(StatusItem item, std::optional<int> track, StatusValue& out) override;
    Error setTimeFormat(TimeFormat format) override;
    Error setAudio(bool on) override;
    Error setVideoOutput(VideoOutput* output) override;

  private:
    enum class Got { Frame, End, Stopped };

    Error openFile();
    Error countFrames();

    // Frame numbers, timestamps and seconds.
    std::int64_t numberOf(std::int64_t ts) const {
        return av_rescale_q(ts - origin_, video_->time_base, AVRational{fps_.den, fps_.num});
    }
    std::int64_t tsOf(std::int64_t n) const {
        return origin_ + av_rescale_q(n, AVRational{fps_.den, fps_.num}, video_->time_base);
    }
    double secondsOf(std::int64_t n) const { return double(n) * fps_.den / fps_.num; }
    std::int64_t sampleOf(std::int64_t n) const {
        return av_rescale_q(n, AVRational{fps_.den, fps_.num}, AVRational{1, audio_.format().rate});
    }
    std::int64_t toFrames(std::int64_t position) const {
        if (format_ != TimeFormat::Milliseconds) return position;
        return av_rescale_q_rnd(position, AVRational{1, 1000}, AVRational{fps_.den, fps_.num}, AV_ROUND_DOWN);
    }
    std::int64_t fromFrames(std::int64_t n) const {
        if (format_ != TimeFormat::Milliseconds) return n;
        return av_rescale_q_rnd(n, AVRational{fps_.den, fps_.num}, AVRational{1, 1000}, AV_ROUND_DOWN);
    }
    std::int64_t lastFrame() const { return frameCount_ - 1; }
    bool audioInUse() const { return audio_.isOpen() && audioOn_; }

    // Decoding (one thread at a time; `playing` takes packets from the demux thread's queue).
    enum class Pkt { Got, End, Stopped };
    Pkt nextPacket(AVPacket* out, bool playing);
    Got decodeNext(AVFrame* out, std::int64_t& number, bool playing);
    void resetDecoding();
    void seekDecoder(std::int64_t n, bool forPlay);
    Error goTo(std::int64_t n);
    void cacheInsert(std::int64_t n, const AVFrame& frame);
    void show(const AVFrame& frame, std::int64_t n);

    // Playing.
    Error startPlay(std::int64_t from, std::int64_t to);
    void launch();
    void stopThreads();
    void demuxLoop();
    void videoLoop();
    double clockNow();
    void endPlay(int code);

    AudioBackend* backend_;
    std::string path_;
    ff::FormatPtr input_;
    AVStream* video_ = nullptr;
    ff::CodecPtr codec_;
    ff::AudioDecoder audio_;
    AVRational fps_{25, 1};
    std::int64_t origin_ = 0;
    std::int64_t frameCount_ = 0;
    std::atomic<TimeFormat> format_{TimeFormat::Frames};
    bool audioOn_ = true;
    std::unique_ptr<AudioSink> sink_;

    // Decoder position.
    std::deque<ff::PacketPtr> queue_; // video packets read but not yet decoded
    std::size_t queueBytes_ = 0;
    bool demuxEof_ = false;
    bool drained_ = false;                // the decoder was told the stream ended
    ff::FramePtr held_ = ff::makeFrame(); // decoded, not yet shown
    bool heldValid_ = false;
    std::int64_t heldNumber_ = 0;
    std::int64_t decoderNext_ = -1; // number of the frame the decoder gives next; -1 unknown
    bool feedAudio_ = false;        // audio packets met while decoding video go to the audio decoder
    bool synced_ = false;           // the reader, audio and video continue where a pause left them
    ff::PacketPtr packet_ = ff::makePacket();
    std::map<std::int64_t, ff::FramePtr> cache_;
    std::size_t cacheBytes_ = 0;
    ff::FramePtr current_ = ff::makeFrame(); // the frame on screen

    // Output.
    std::mutex outputMutex_;
    VideoOutput* output_ = nullptr;
    ff::Picture picture_;

    // Play state.
    std::thread demuxThread_, videoThread_;
    std::mutex playMutex_;
    std::condition_variable playCv_;
    bool stopPlay_ = false;  // guarded by playMutex_
    bool videoDone_ = false; // guarded by playMutex_
    bool audioDone_ = false; // guarded by playMutex_
    bool failed_ = false;    // guarded by playMutex_
    bool ended_ = false;     // the play reached its end by itself; guarded by playMutex_
    std::int64_t playEnd_ = 0;
    // Clock: seconds of media time. With audio: audioBase_ + frames heard / rate, until the audio has
    // all been heard; then, and without audio, wallBase_ + wall time since wallStart_.
    std::mutex clockMutex_;
    bool wallClock_ = true;
    double audioBase_ = 0;
    double wallBase_ = 0;
    SteadyClock::time_point wallStart_;
    double pausedAt_ = 0;

    std::atomic<std::int64_t> shown_{0};
    std::atomic<Mode> mode_{Mode::NotReady};
    std::atomic<bool> opened_{false}; // what status reads instead of input_, which reopening replaces
    std::uint64_t playSerial_ = 0;    // of the play under way; a resumed play keeps it
    std::string failure_;             // what broke the play; guarded by playMutex_
};

// ---- open / close ----

Error AviVideoDevice::open(const OpenParams& params) {
    if (params.element.empty()) return ErrFilenameRequired;
    path_ = params.element;
    if (Error e = openFile()) return e;
    if (Error e = countFrames()) return e;
    if (frameCount_ <= 0) return {ErrInvalidFile, path_ + ": the video holds no frames"};

    // The first frame's timestamp is the origin of the frame numbers.
    std::int64_t n = 0;
    ff::FramePtr first = ff::makeFrame();
    if (decodeNext(first.get(), n, false) != Got::Frame)
        return {ErrInvalidFile, path_ + ": no frame of the video can be decoded"};
    origin_ = first->best_effort_timestamp != AV_NOPTS_VALUE ? first->best_effort_timestamp : 0;
    decoderNext_ = 1;

    const int audioIndex =
        av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, video_->index, nullptr, 0);
    if (audioIndex >= 0) {
        // A damaged or unsupported audio stream leaves a silent video rather than no video.
        (void)audio_.open(input_->streams[audioIndex],
                          av_rescale_q(origin_, video_->time_base, AV_TIME_BASE_Q));
    }
    cacheInsert(0, *first);
    show(*first, 0);
    mode_ = Mode::Stopped;
    opened_ = true;
    return {};
}

Error AviVideoDevice::openFile() {
    video_ = nullptr;
    codec_.reset();
    input_.reset();
    if (Error e = ff::openInput(path_, nullptr, nullptr, input_)) return e;
    // Packets without timestamps (AVI, raw streams) get generated ones, so every frame has a number.
    input_->flags |= AVFMT_FLAG_GENPTS;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream* s = input_->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) && s->codecpar->width > 0 &&
            s->codecpar->height > 0) {
            video_ = s;
            break;
        }
    }
    if (!video_) return {ErrInvalidFile, path_ + ": the file holds no video"};
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (input_->streams[i] != video_ && input_->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            input_->streams[i]->discard = AVDISCARD_ALL;
    fps_ = video_->avg_frame_rate;
    if (fps_.num <= 0 || fps_.den <= 0) fps_ = video_->r_frame_rate;
    if (fps_.num <= 0 || fps_.den <= 0) fps_ = AVRational{25, 1};
    if (Error e = ff::openDecoder(video_, 1, 0, codec_)) return {e.code, path_ + ": " + e.detail};
    resetDecoding();
    return {};
}

// The number of frames: the container's index when it has one that lies within the file, else a
// scan of the packets (no decoding).
Error AviVideoDevice::countFrames() {
    const int entries = avformat_index_get_entries_count(video_);
    if (video_->nb_frames > 0 && entries == video_->nb_frames) {
        const AVIndexEntry* last = avformat_index_get_entry(video_, entries - 1);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_, ec);
        if (last && !ec && last->pos >= 0 && std::uintmax_t(last->pos) + last->size <= size) {
            frameCount_ = video_->nb_frames;
            return {};
        }
    }
    std::int64_t count = 0;
    for (;;) {
        const int rc = av_read_frame(input_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) break;
        if (packet_->stream_index == video_->index && packet_->size > 0) ++count;
        av_packet_unref(packet_.get());
    }
    frameCount_ = count;
    // Reopen rather than seek: it returns to the very first packet in every container.
    return openFile();
}

void AviVideoDevice::close() {
    stopThreads();
    {
        std::lock_guard lock(outputMutex_);
        output_ = nullptr;
    }
    sink_.reset();
    cache_.clear();
    cacheBytes_ = 0;
    queue_.clear();
    codec_.reset();
    input_.reset();
    opened_ = false;
    mode_ = Mode::NotReady;
}

// ---- decoding ----

AviVideoDevice::Pkt AviVideoDevice::nextPacket(AVPacket* out, bool playing) {
    if (playing) {
        std::unique_lock lock(playMutex_);
        playCv_.wait(lock, [&] { return stopPlay_ || !queue_.empty() || demuxEof_; });
        if (stopPlay_) return Pkt::Stopped;
        if (queue_.empty()) return Pkt::End;
        av_packet_move_ref(out, queue_.front().get());
        queueBytes_ -= std::size_t(out->size);
        queue_.pop_front();
        lock.unlock();
        playCv_.notify_all();
        return Pkt::Got;
    }
    if (!queue_.empty()) {
        av_packet_move_ref(out, queue_.front().get());
        queueBytes_ -= std::size_t(out->size);
        queue_.pop_front();
        return Pkt::Got;
    }
    if (demuxEof_) return Pkt::End;
    for (;;) {
        const int rc = av_read_frame(input_.get(), out);
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) {
            demuxEof_ = true;
            return Pkt::End;
        }
        if (out->stream_index == video_->index) return Pkt::Got;
        if (feedAudio_ && out->stream_index == audio_.streamIndex())
            audio_.decode(out);
        else
            synced_ = false; // audio passed by unheard
        av_packet_unref(out);
    }
}

AviVideoDevice::Got AviVideoDevice::decodeNext(AVFrame* out, std::int64_t& number, bool playing) {
    if (heldValid_) {
        av_frame_unref(out);
        av_frame_move_ref(out, held_.get());
        heldValid_ = false;
        number = heldNumber_;
        return Got::Frame;
    }
    for (;;) {
        int rc = avcodec_receive_frame(codec_.get(), out);
        if (rc == 0) {
            const std::int64_t ts = out->best_effort_timestamp;
            number = ts != AV_NOPTS_VALUE && video_ ? numberOf(ts) : std::max<std::int64_t>(decoderNext_, 0);
            decoderNext_ = number + 1;
            return Got::Frame;
        }
        if (rc != AVERROR(EAGAIN) || drained_) return Got::End;
        const Pkt p = nextPacket(packet_.get(), playing);
        if (p == Pkt::Stopped) return Got::Stopped;
        if (p == Pkt::End) {
            avcodec_send_packet(codec_.get(), nullptr);
            drained_ = true;
            continue;
        }
        // A damaged packet is skipped; the frames around it still decode.
        avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
    }
}

void AviVideoDevice::resetDecoding() {
    if (codec_) avcodec_flush_buffers(codec_.get());
    queue_.clear();
    queueBytes_ = 0;
    demuxEof_ = false;
    drained_ = false;
    heldValid_ = false;
    av_frame_unref(held_.get());
    decoderNext_ = -1;
    synced_ = false;
}

// Positions the reader and decoder so that the next frame decoded is at or before frame n (held, so
// it is not lost). With `forPlay` the audio decoder restarts at frame n's first sample and takes the
// audio packets met on the way.
void AviVideoDevice::seekDecoder(std::int64_t n, bool forPlay) {
    std::int64_t back = 0;
    ff::FramePtr frame = ff::makeFrame();
    for (;;) {
        const std::int64_t target = std::max<std::int64_t>(0, n - back);
        bool reopened = false;
        if (av_seek_frame(input_.get(), video_->index, tsOf(target), AVSEEK_FLAG_BACKWARD) < 0 &&
            target == 0) {
            // Some readers cannot seek to the very start; a fresh open always can.
            if (openFile()) return;
            reopened = true;
        }
        if (!reopened) resetDecoding();
        feedAudio_ = forPlay && audioInUse();
        if (feedAudio_) audio_.restart(sampleOf(n), sampleOf(playEnd_ + 1));
        std::int64_t number = 0;
        const Got g = decodeNext(frame.get(), number, false);
        if (g == Got::Frame && (number <= n || target == 0)) {
            av_frame_move_ref(held_.get(), frame.get());
            heldValid_ = true;
            heldNumber_ = number;
            decoderNext_ = number;
            return;
        }
        if (target == 0) return; // nothing decodable before n: decoding goes on from where it is
        back = back == 0 ? std::max<std::int64_t>(16, fps_.num / std::max(1, fps_.den)) : back * 4;
    }
}

void AviVideoDevice::cacheInsert(std::int64_t n, const AVFrame& frame) {
    if (cache_.count(n)) return;
    const std::size_t bytes = std::size_t(
        std::max(0, av_image_get_buffer_size(AVPixelFormat(frame.format), frame.width, frame.height, 1)));
    if (bytes == 0 || bytes > CacheBudget / 4) return;
    // Make room by dropping the frames farthest from this one.
    while (cacheBytes_ + bytes > CacheBudget && !cache_.empty()) {
        auto low = cache_.begin();
        auto high = std::prev(cache_.end());
        auto victim = (n - low->first) >= (high->first - n) ? low : high;
        cacheBytes_ -= std::size_t(
            std::max(0, av_image_get_buffer_size(AVPixelFormat(victim->second->format), victim->second->width,
                                                 victim->second->height, 1)));
        cache_.erase(victim);
    }
    ff::FramePtr ref(av_frame_clone(&frame));
    if (!ref) return;
    cache_.emplace(n, std::move(ref));
    cacheBytes_ += bytes;
}

void AviVideoDevice::show(const AVFrame& frame, std::int64_t n) {
    std::lock_guard lock(outputMutex_);
    if (current_.get() != &frame) {
        av_frame_unref(current_.get());
        av_frame_ref(current_.get(), &frame);
    }
    shown_ = n;
    if (output_) picture_.present(*output_, frame, n);
}

// Shows frame n (clamped to the video), exactly. Threads must not run.
Error AviVideoDevice::goTo(std::int64_t n) {
    n = std::clamp<std::int64_t>(n, 0, lastFrame());
    synced_ = false;
    if (n == shown_ && current_->format >= 0) {
        show(*current_, n);
        return {};
    }
    if (auto it = cache_.find(n); it != cache_.end()) {
        show(*it->second, n);
        return {};
    }
    const std::int64_t next = heldValid_ ? heldNumber_ : decoderNext_;
    if (next < 0 || n < next || n - next > ForwardDecodeLimit) seekDecoder(n, false);

    ff::FramePtr frame = ff::makeFrame();
    ff::FramePtr last;
    std::int64_t lastNumber = -1;
    for (;;) {
        std::int64_t number = 0;
        if (decodeNext(frame.get(), number, false) != Got::Frame) break;
        cacheInsert(number, *frame);
        if (number >= n) {
            show(*frame, number);
            return {};
        }
        last = std::move(frame);
        lastNumber = number;
        frame = ff::makeFrame();
    }
    // The stream ended before frame n (a count that promised more than the file holds): stay on the
    // last frame that exists.
    if (last) show(*last, lastNumber);
    return {};
}

// ---- playing ----

double AviVideoDevice::clockNow() {
    std::lock_guard lock(clockMutex_);
    if (!wallClock_ && sink_) return audioBase_ + double(sink_->playedFrames()) / audio_.format().rate;
    return wallBase_ + std::chrono::duration<double>(SteadyClock::now() - wallStart_).count();
}

Error AviVideoDevice::startPlay(std::int64_t from, std::int64_t to) {
    stopThreads();
    const bool withAudio = audioInUse();
    if (withAudio && !sink_) {
        if (Error e = backend_->openSink(audio_.format(), sink_)) return e;
    }
    playEnd_ = to;
    // Position reader, video and audio at `from`; the frame itself is on screen before play starts.
    seekDecoder(from, true);
    ff::FramePtr frame = ff::makeFrame();
    for (;;) {
        std::int64_t number = 0;
        if (decodeNext(frame.get(), number, false) != Got::Frame) break;
        if (number >= from) {
            show(*frame, number);
            break;
        }
    }
    feedAudio_ = false;
    if (sink_) {
        sink_->flush();
        sink_->setPaused(false);
    }
    {
        std::lock_guard lock(clockMutex_);
        wallClock_ = !withAudio;
        audioBase_ = secondsOf(from);
        wallBase_ = secondsOf(from);
        wallStart_ = SteadyClock::now();
    }
    synced_ = true;
    launch();
    return {};
}

void AviVideoDevice::launch() {
    {
        std::lock_guard lock(playMutex_);
        stopPlay_ = false;
        videoDone_ = false;
        audioDone_ = !audioInUse();
        failed_ = false;
        failure_.clear();
        ended_ = false;
    }
    mode_ = Mode::Playing;
    demuxThread_ = std::thread([this] { demuxLoop(); });
    videoThread_ = std::thread([this] { videoLoop(); });
}

void AviVideoDevice::stopThreads() {
    {
        std::lock_guard lock(playMutex_);
        stopPlay_ = true;
    }
    playCv_.notify_all();
    if (sink_) sink_->interrupt();
    if (demuxThread_.joinable()) demuxThread_.join();
    if (videoThread_.joinable()) videoThread_.join();
    std::lock_guard lock(playMutex_);
    stopPlay_ = false;
}

void AviVideoDevice::demuxLoop() {
    const bool withAudio = audioInUse();
    ff::PacketPtr packet = ff::makePacket();
    auto stopping = [this] {
        std::lock_guard lock(playMutex_);
        return stopPlay_;
    };
    for (;;) {
        if (withAudio) {
            const auto r = audio_.writeTo(*sink_);
            if (r == ff::AudioDecoder::WriteResult::Failed) {
                std::lock_guard lock(playMutex_);
                failed_ = true;
                failure_ = sink_->lastError();
                audioDone_ = true;
                playCv_.notify_all();
                return;
            }
            if (r == ff::AudioDecoder::WriteResult::Interrupted) {
                if (stopping()) return;
                continue;
            }
        }
        {
            std::unique_lock lock(playMutex_);
            if (stopPlay_) return;
            if (videoDone_ && (!withAudio || audio_.reachedEnd())) break;
            if (demuxEof_) break;
            if (queueBytes_ >= QueueBudget && withAudio) {
                // The audio lies far behind the video in the file (or has ended): the sink would run
                // dry while this thread waits, so the wall clock takes over from here.
                std::lock_guard clock(clockMutex_);
                if (!wallClock_) {
                    wallBase_ = audioBase_ + double(sink_->playedFrames()) / audio_.format().rate;
                    wallStart_ = SteadyClock::now();
                    wallClock_ = true;
                }
            }
            // Wait while the video thread has plenty to do (the audio sink paces this thread otherwise).
            playCv_.wait(lock, [&] { return stopPlay_ || videoDone_ || queueBytes_ < QueueBudget; });
            if (stopPlay_) return;
        }
        const int rc = av_read_frame(input_.get(), packet.get());
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) {
            if (withAudio) audio_.decode(nullptr);
            std::lock_guard lock(playMutex_);
            demuxEof_ = true;
            if (rc != AVERROR_EOF && !(input_->pb && avio_feof(input_->pb))) {
                failed_ = true;
                failure_ = path_ + ": " + ff::errorString(rc);
            }
            playCv_.notify_all();
            continue; // writes the audio still queued, then leaves
        }
        if (packet->stream_index == video_->index) {
            std::lock_guard lock(playMutex_);
            if (!videoDone_) {
                queueBytes_ += std::size_t(packet->size);
                queue_.push_back(ff::makePacket());
                av_packet_move_ref(queue_.back().get(), packet.get());
                playCv_.notify_all();
            }
        } else if (withAudio && packet->stream_index == audio_.streamIndex()) {
            audio_.decode(packet.get());
        }
        av_packet_unref(packet.get());
    }
    if (withAudio) {
        (void)audio_.writeTo(*sink_);
        if (stopping()) return;
        const bool ok = sink_->drain();
        if (stopping()) return;
        {
            // Everything has been heard: the wall clock carries on from the end of the audio.
            std::lock_guard clock(clockMutex_);
            if (!wallClock_) {
                wallBase_ = audioBase_ + double(sink_->playedFrames()) / audio_.format().rate;
                wallStart_ = SteadyClock::now();
                wallClock_ = true;
            }
        }
        if (!ok) {
            std::lock_guard lock(playMutex_);
            failed_ = true;
            failure_ = sink_->lastError();
        }
    }
    std::lock_guard lock(playMutex_);
    audioDone_ = true;
    playCv_.notify_all();
}

void AviVideoDevice::videoLoop() {
    const double frameTime = double(fps_.den) / fps_.num;
    ff::FramePtr frame = ff::makeFrame();
    // Waits until the clock reaches `due`. A failed audio output stops the clock, so it ends the wait
    // as well as a stop does.
    enum class Wait { Due, Stopped, Failed };
    auto waitFor = [&](double due) {
        for (;;) {
            const double wait = due - clockNow();
            if (wait <= 0) return Wait::Due;
            std::unique_lock lock(playMutex_);
            playCv_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 0.02)),
                             [&] { return stopPlay_ || failed_; });
            if (stopPlay_) return Wait::Stopped;
            if (failed_) return Wait::Failed;
        }
    };
    bool failed = false;
    for (;;) {
        std::int64_t number = 0;
        const Got g = decodeNext(frame.get(), number, true);
        if (g == Got::Stopped) return;
        if (g == Got::End) break;
        if (number <= shown_) continue; // a repeated timestamp
        if (number > playEnd_) {
            // Keep it: a step forward after this play shows it without decoding again.
            av_frame_move_ref(held_.get(), frame.get());
            heldValid_ = true;
            heldNumber_ = number;
            break;
        }
        const Wait w = waitFor(secondsOf(number));
        if (w != Wait::Due) {
            av_frame_move_ref(held_.get(), frame.get());
            heldValid_ = true;
            heldNumber_ = number;
            if (w == Wait::Stopped) return;
            failed = true;
            break;
        }
        // A frame already a whole frame late is dropped (unless it is the last): catch up, don't lag.
        if (number < playEnd_ && clockNow() - secondsOf(number) > frameTime) {
            av_frame_unref(frame.get());
            continue;
        }
        show(*frame, number);
        av_frame_unref(frame.get());
    }
    {
        std::lock_guard lock(playMutex_);
        videoDone_ = true;
    }
    playCv_.notify_all();
    // The last frame stays for its duration; then wait until all the audio has been heard.
    if (!failed && waitFor(secondsOf(std::min(shown_.load(), playEnd_) + 1)) == Wait::Stopped) return;
    std::string why;
    {
        std::unique_lock lock(playMutex_);
        playCv_.wait(lock, [&] { return stopPlay_ || audioDone_; });
        if (stopPlay_) return;
        ended_ = true;
        failed = failed || failed_;
        why = failure_;
    }
    mode_ = Mode::Stopped;
    finished(playSerial_, failed ? NotifyFailure : NotifySuccessful, failed ? why : std::string());
}

// ---- commands ----

Error AviVideoDevice::play(const PlayParams& params) {
    if (!input_) return ErrDeviceNotReady;
    std::int64_t to = lastFrame();
    std::optional<std::int64_t> from;
    if (params.from) {
        const std::int64_t f = toFrames(*params.from);
        if (*params.from < 0 || f > frameCount_) return ErrOutOfRange;
        from = std::min(f, lastFrame());
    }
    if (params.to) {
        const std::int64_t t = toFrames(*params.to);
        if (*params.to < 0 || t > frameCount_) return ErrOutOfRange;
        to = std::min(t, lastFrame());
    }
    if (!from && params.to && to < shown_) return {ErrOutOfRange, "a play cannot go backwards"};
    playSerial_ = startSerial();
    if (!from && !params.to) {
        if (mode_ == Mode::Playing) return {};
        if (mode_ == Mode::Paused) return resume();
    }
    const std::int64_t start = from ? *from : shown_.load();
    if (start > to) return ErrOutOfRange;
    return startPlay(start, to);
}

Error AviVideoDevice::pause() {
    if (!input_) return ErrDeviceNotReady;
    if (mode_ != Mode::Playing) return {};
    if (sink_ && !sink_->setPaused(true)) return {ErrHardware, sink_->lastError()};
    const double at = clockNow();
    stopThreads();
    {
        std::lock_guard lock(playMutex_);
        if (ended_) return {};
    }
    pausedAt_ = at;
    mode_ = Mode::Paused;
    return {};
}

Error AviVideoDevice::resume() {
    if (!input_) return ErrDeviceNotReady;
    if (mode_ == Mode::Playing) return {};
    if (mode_ != Mode::Paused) return {ErrNonapplicableFunction, "nothing is paused"};
    if (!synced_) return startPlay(shown_, playEnd_);
    if (sink_ && !sink_->setPaused(false)) return {ErrHardware, sink_->lastError()};
    {
        std::lock_guard lock(clockMutex_);
        wallBase_ = pausedAt_;
        wallStart_ = SteadyClock::now();
    }
    launch();
    return {};
}

Error AviVideoDevice::stop() {
    if (!input_) return ErrDeviceNotReady;
    stopThreads();
    if (sink_) {
        sink_->flush();
        sink_->setPaused(false);
    }
    synced_ = false;
    mode_ = Mode::Stopped;
    return {};
}

Error AviVideoDevice::seek(const SeekParams& params) {
    if (!input_) return ErrDeviceNotReady;
    std::int64_t target = 0;
    switch (params.to) {
    case SeekTo::Start:
        target = 0;
        break;
    case SeekTo::End:
        target = lastFrame();
        break;
    case SeekTo::Position:
        if (params.position < 0 || toFrames(params.position) > frameCount_) return ErrOutOfRange;
        target = toFrames(params.position);
        break;
    case SeekTo::None:
        return ErrMissingParameter;
    }
    if (Error e = stop()) return e;
    return goTo(target);
}

Error AviVideoDevice::step(std::int64_t frames) {
    if (!input_) return ErrDeviceNotReady;
    const bool wasPlaying = mode_ == Mode::Playing || mode_ == Mode::Paused;
    if (wasPlaying) {
        if (sink_) sink_->setPaused(true);
        stopThreads();
    }
    if (sink_) {
        sink_->flush();
        sink_->setPaused(false);
    }
    Error e = goTo(shown_ + frames);
    mode_ = wasPlaying ? Mode::Paused : Mode::Stopped;
    return e;
}

Error AviVideoDevice::status(StatusItem item, std::optional<int>, StatusValue& out) {
    if (!opened_ && item != StatusItem::Mode && item != StatusItem::Ready) return ErrDeviceNotReady;
    switch (item) {
    case StatusItem::Length:
        out = StatusValue::position(fromFrames(frameCount_));
        return {};
    case StatusItem::Position:
        out = StatusValue::position(fromFrames(shown_));
        return {};
    case StatusItem::Start:
        out = StatusValue::position(0);
        return {};
    case StatusItem::Mode:
        out = StatusValue::textValue(modeName(mode_));
        return {};
    case StatusItem::Ready:
        out = StatusValue::boolean(opened_);
        return {};
    case StatusItem::MediaPresent:
        out = StatusValue::boolean(true);
        return {};
    case StatusItem::TimeFormat:
        out = StatusValue::textValue(timeFormatName(format_));
        return {};
    case StatusItem::FrameRate:
        out = StatusValue::integer(fps_.num / fps_.den);
        return {};
    case StatusItem::NumberOfTracks:
        out = StatusValue::integer(1);
        return {};
    case StatusItem::CurrentTrack:
        out = StatusValue::integer(1);
        return {};
    default:
        return ErrUnsupportedFunction;
    }
}

Error AviVideoDevice::setTimeFormat(TimeFormat format) {
    if (format != TimeFormat::Frames && format != TimeFormat::Milliseconds) return ErrBadTimeFormat;
    format_ = format;
    return {};
}

Error AviVideoDevice::setAudio(bool on) {
    if (audioOn_ == on) return {};
    audioOn_ = on;
    if (mode_ == Mode::Playing) {
        // Continue from the frame on screen with the new clock.
        if (sink_) sink_->setPaused(true);
        stopThreads();
        return startPlay(shown_, playEnd_);
    }
    synced_ = false;
    return {};
}

Error AviVideoDevice::setVideoOutput(VideoOutput* output) {
    std::lock_guard lock(outputMutex_);
    output_ = output;
    if (output_ && current_->format >= 0) picture_.present(*output_, *current_, shown_);
    return {};
}

} // namespace

std::unique_ptr<Device> makeAviVideoDevice(const DeviceContext& context) {
    return std::make_unique<AviVideoDevice>(context);
}

} // namespace mci
