/*
 * Wraps FFmpeg for the drivers: files are opened through a descriptor-based reader, decoders are
 * opened, a stream's audio becomes a queue of interleaved floats on a sample timeline, and video
 * frames are scaled to BGRA for a VideoOutput. openInput ties an FdReader to a custom I/O context,
 * and FormatCloser frees that context together with the format context. In AudioDecoder, decode
 * feeds packets, append places the converted samples on the timeline by filling gaps and cutting
 * overlaps, and take or writeTo drain the queue; restart resets the timeline after a seek. Picture
 * keeps one scaler until the frame or target geometry changes.
 */
#include "mci/drivers/ffmpeg/FFmpeg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "mci/File.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace mci::ff {

// Allocation failure aborts, so callers never get a null frame or packet.
FramePtr makeFrame() {
    FramePtr f(av_frame_alloc());
    if (!f) std::abort();
    return f;
}

PacketPtr makePacket() {
    PacketPtr p(av_packet_alloc());
    if (!p) std::abort();
    return p;
}

std::string errorString(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

namespace {

// FFmpeg reads the file through this, over the descriptor we opened and checked.
struct FdReader {
    UniqueFd fd;
    // The offset of the next read; pread never moves the descriptor's own offset, so this is the
    // only cursor.
    std::int64_t position = 0;

    // Retries on EINTR; end of file is reported as AVERROR_EOF rather than as 0 bytes.
    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* r = static_cast<FdReader*>(opaque);
        for (;;) {
            const ssize_t n = ::pread(r->fd.get(), buffer, std::size_t(size), off_t(r->position));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            if (n == 0) return AVERROR_EOF;
            r->position += n;
            return int(n);
        }
    }
    // AVSEEK_SIZE asks for the file size, the force flag is ignored, and targets before byte 0 are
    // refused; SEEK_END with -100 on a 1000-byte file moves to 900.
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* r = static_cast<FdReader*>(opaque);
        struct stat st {};
        if (whence & AVSEEK_SIZE) return ::fstat(r->fd.get(), &st) == 0 ? std::int64_t(st.st_size) : -1;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += r->position;
            break;
        case SEEK_END:
            if (::fstat(r->fd.get(), &st) != 0) return AVERROR(errno);
            offset += st.st_size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        r->position = offset;
        return offset;
    }
};

constexpr int ReadBufferBytes = 1 << 15;

} // namespace

// pb is taken before avformat_close_input frees the context; with custom I/O, the reader, the
// buffer reached through pb and the I/O context are freed afterwards.
void FormatCloser::operator()(AVFormatContext* c) const {
    if (!c) return;
    AVIOContext* pb = (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
    avformat_close_input(&c);
    if (pb) {
        delete static_cast<FdReader*>(pb->opaque);
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
}

Error openInput(const std::string& path, const AVInputFormat* format, AVDictionary** options,
                FormatPtr& out) {
    // Damaged input is reported through our errors; FFmpeg's own log lines would only clutter the
    // terminal of the shell and the program.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    // FFmpeg reads the file through this reader's descriptor, not by opening the path itself.
    auto reader = std::make_unique<FdReader>();
    if (Error e = openRegularFile(path, reader->fd)) return e;

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return ErrOutOfMemory;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(ReadBufferBytes));
    AVIOContext* pb =
        buffer ? avio_alloc_context(buffer, ReadBufferBytes, 0, reader.get(), &FdReader::read, nullptr,
                                    &FdReader::seek)
               : nullptr;
    if (!pb) {
        av_free(buffer);
        avformat_free_context(raw);
        return ErrOutOfMemory;
    }
    reader.release(); // the context's closer frees it from now on
    raw->pb = pb;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    FormatPtr guard(raw);
    // On failure avformat_open_input frees the context it was given (but not our reader).
    AVFormatContext* opened = guard.release();
    int rc = avformat_open_input(&opened, path.c_str(), format, options);
    if (rc < 0) {
        // Only the reader, the buffer and the I/O context remain to free; the format context is
        // already gone.
        delete static_cast<FdReader*>(pb->opaque);
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return {ErrInvalidFile, path + ": " + errorString(rc)};
    }
    FormatPtr ctx(opened);
    rc = avformat_find_stream_info(ctx.get(), nullptr);
    if (rc < 0) return {ErrInvalidFile, path + ": " + errorString(rc)};
    out = std::move(ctx);
    return {};
}

// A threadType of 0 keeps the codec's default threading kind; the packet time base is copied so
// that frame timestamps stay in the stream's units.
Error openDecoder(const AVStream* stream, int threads, int threadType, CodecPtr& out) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return {ErrInvalidFile,
                std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id)};
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return ErrOutOfMemory;
    int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (rc < 0) return {ErrInvalidFile, errorString(rc)};
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = threads;
    if (threadType) ctx->thread_type = threadType;
    rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) return {ErrInvalidFile, std::string(codec->name) + ": " + errorString(rc)};
    out = std::move(ctx);
    return {};
}

// ---- AudioDecoder ----

Error AudioDecoder::open(AVStream* stream, std::int64_t originUs) {
    CodecPtr codec;
    if (Error e = openDecoder(stream, 1, 0, codec)) return e;
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0)
        return {ErrInvalidFile, "the audio stream has no sample rate or channels"};
    if (codec->sample_rate > MaxSampleRate)
        return {ErrInvalidFile, "the audio stream claims " + std::to_string(codec->sample_rate) + " Hz"};
    format_.rate = codec->sample_rate;
    // Output has at most two channels; the resampler mixes more channels down and converts to
    // interleaved float at the stream's own rate.
    format_.channels = std::min(codec->ch_layout.nb_channels, 2);
    format_.sample = SampleFormat::F32;

    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, format_.channels);
    AVChannelLayout inLayout;
    // An unspecified channel order gets the default layout for its count, so the resampler can
    // still build its mix.
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, codec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &codec->ch_layout);
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, format_.rate, &inLayout,
                                 codec->sample_fmt, codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    SwrPtr swr(raw);
    if (rc < 0 || swr_init(swr.get()) < 0) return {ErrInvalidFile, "cannot convert the audio samples"};

    codec_ = std::move(codec);
    swr_ = std::move(swr);
    timeBase_ = stream->time_base;
    streamIndex_ = stream->index;
    // The origin in samples is subtracted from every frame timestamp: a 500000 µs origin at 48000
    // Hz is 24000 samples.
    originSamples_ = av_rescale(originUs, format_.rate, AV_TIME_BASE);
    restart(0, -1);
    return {};
}

// first and end bound the timeline (an end of -1 means no bound); started_ set to false makes the
// next frame's placement exact, with no tolerance.
void AudioDecoder::restart(std::int64_t first, std::int64_t end) {
    if (codec_) avcodec_flush_buffers(codec_.get());
    if (swr_) swr_init(swr_.get()); // drops samples it kept back
    first_ = first;
    end_ = end;
    next_ = first;
    started_ = false;
    queue_.clear();
    queueOffset_ = 0;
}

// A null packet drains the codec; EAGAIN and end-of-stream from send still let buffered frames be
// received, and other send errors drop the packet.
void AudioDecoder::decode(const AVPacket* packet) {
    if (!codec_) return;
    int rc = avcodec_send_packet(codec_.get(), packet);
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return; // damaged packet: skip it
    for (;;) {
        rc = avcodec_receive_frame(codec_.get(), frame_.get());
        if (rc < 0) break;
        const int n = frame_->nb_samples;
        std::int64_t at = AV_NOPTS_VALUE;
        // 1500 in a 1/1000 time base at 48000 Hz is 72000, minus originSamples_; frames without a
        // timestamp continue where the last one ended.
        if (frame_->best_effort_timestamp != AV_NOPTS_VALUE)
            at = av_rescale_q(frame_->best_effort_timestamp, timeBase_, AVRational{1, format_.rate}) -
                 originSamples_;
        // Room for 64 extra frames holds the samples the resampler kept back from earlier calls.
        convert_.resize(std::size_t(n + 64) * format_.channels);
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(convert_.data());
        int got =
            swr_convert(swr_.get(), &out, n + 64, const_cast<const std::uint8_t**>(frame_->extended_data), n);
        av_frame_unref(frame_.get());
        if (got > 0) append(convert_.data(), got, at);
    }
}

void AudioDecoder::append(const float* data, long frames, std::int64_t at) {
    const int ch = format_.channels;
    if (at == AV_NOPTS_VALUE) at = next_;
    // Container timestamps often have millisecond steps; within that, samples run on continuously.
    const std::int64_t tolerance = started_ ? std::max(1, format_.rate / 100) : 0;
    started_ = true;
    if (at > next_ + tolerance) {
        // A gap (audio starts late, or a damaged stretch was skipped): keep the timeline with silence.
        std::int64_t silence = std::min<std::int64_t>(at - next_, std::int64_t(format_.rate) * 10);
        if (end_ >= 0) silence = std::min(silence, end_ - next_);
        if (silence > 0) {
            queue_.insert(queue_.end(), std::size_t(silence) * ch, 0.0f);
            next_ += silence;
        }
    } else if (at < next_ - tolerance || (tolerance == 0 && at < next_)) {
        const std::int64_t drop = next_ - at;
        if (drop >= frames) return;
        data += drop * ch;
        frames -= long(drop);
    }
    // Frames past end_ are cut, so the queue never holds more than the window.
    if (end_ >= 0) frames = long(std::min<std::int64_t>(frames, end_ - next_));
    if (frames <= 0) return;
    if (queueOffset_ > 0 && queueOffset_ == queue_.size()) {
        queue_.clear();
        queueOffset_ = 0;
    }
    queue_.insert(queue_.end(), data, data + std::size_t(frames) * ch);
    next_ += frames;
}

long AudioDecoder::pending() const {
    // Counts frames, not floats; with a floor of 1 on the channel count, an unopened decoder gives
    // 0.
    return long((queue_.size() - queueOffset_) / std::size_t(std::max(1, format_.channels)));
}

// Copies at most count frames; a drained queue is reset, and once more than 1M floats have been
// read the read part is erased so memory does not keep growing.
long AudioDecoder::take(float* out, long count) {
    const long n = std::min(pending(), count);
    if (n <= 0) return 0;
    const std::size_t floats = std::size_t(n) * std::size_t(format_.channels);
    std::memcpy(out, queue_.data() + queueOffset_, floats * sizeof(float));
    queueOffset_ += floats;
    if (queueOffset_ == queue_.size()) {
        queue_.clear();
        queueOffset_ = 0;
    } else if (queueOffset_ > (1u << 20)) {
        queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(queueOffset_));
        queueOffset_ = 0;
    }
    return n;
}

// The sink may accept fewer frames than offered; what it took is marked read and Interrupted is
// returned, with the rest left queued for the next call.
AudioDecoder::WriteResult AudioDecoder::writeTo(AudioSink& sink) {
    const long n = pending();
    if (n == 0) return WriteResult::Done;
    long done = sink.write(queue_.data() + queueOffset_, n);
    if (done < 0) return WriteResult::Failed;
    queueOffset_ += std::size_t(done) * format_.channels;
    if (done < n) {
        // Keep memory flat when a long queue is written piecemeal.
        if (queueOffset_ > (1u << 20)) {
            queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(queueOffset_));
            queueOffset_ = 0;
        }
        return WriteResult::Interrupted;
    }
    queue_.clear();
    queueOffset_ = 0;
    return WriteResult::Done;
}

// ---- Picture ----

void fitSize(int w, int h, AVRational sar, int tw, int th, int& outW, int& outH) {
    double dispW = w;
    if (sar.num > 0 && sar.den > 0) dispW = double(w) * sar.num / sar.den;
    if (tw <= 0 || th <= 0) {
        outW = std::max(1, int(std::lround(dispW)));
        outH = std::max(1, h);
        return;
    }
    const double scale = std::min(tw / dispW, double(th) / h);
    outW = std::clamp(int(std::lround(dispW * scale)), 1, tw);
    outH = std::clamp(int(std::lround(h * scale)), 1, th);
}

namespace {

// The "J" formats are the plain ones with full-range samples; swscale wants the plain format and
// the range told separately.
int plainFormat(int format, bool& fullRange) {
    // fullRange is only ever set, never cleared, so a range the caller already read from the frame
    // survives.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

} // namespace

// The scaler is rebuilt only when the source size, format, range or output size changes; the
// method returns false without presenting when the frame or the scaling fails.
bool Picture::present(VideoOutput& output, const AVFrame& frame, std::int64_t number) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    bool full = frame.color_range == AVCOL_RANGE_JPEG;
    const int format = plainFormat(frame.format, full);
    int tw = 0, th = 0;
    output.targetSize(tw, th);
    int dw = 0, dh = 0;
    fitSize(frame.width, frame.height, frame.sample_aspect_ratio, tw, th, dw, dh);

    if (!sws_ || frame.width != srcW_ || frame.height != srcH_ || format != srcFormat_ ||
        int(full) != srcFull_ || dw != dstW_ || dh != dstH_) {
        sws_.reset(sws_getContext(frame.width, frame.height, AVPixelFormat(format), dw, dh, AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws_) return false;
        const int cs = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        // Source coefficients are BT.709 or the default, with the frame's range; output is full
        // range, with brightness 0 and contrast and saturation at 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(cs), full ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        srcW_ = frame.width;
        srcH_ = frame.height;
        srcFormat_ = format;
        srcFull_ = full;
        dstW_ = dw;
        dstH_ = dh;
    }
    // Rows are padded to 64 bytes: a 100-pixel width needs 400 bytes and gets 448, and 64 more
    // bytes follow the last row.
    const int stride = (dw * 4 + 63) & ~63;
    pixels_.resize(std::size_t(stride) * dh + 64);
    std::uint8_t* dst[4] = {pixels_.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    if (sws_scale(sws_.get(), frame.data, frame.linesize, 0, frame.height, dst, dstStride) <= 0) return false;

    VideoFrame out;
    out.width = dw;
    out.height = dh;
    out.stride = stride;
    out.pixels = pixels_.data();
    out.number = number;
    output.present(out);
    return true;
}

} // namespace mci::ff
