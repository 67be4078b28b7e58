// Small RAII layer over FFmpeg shared by the avivideo and dat drivers: owned contexts, opening a
// file, an audio decoder that hands out F32 sample frames at exact positions, and a converter that
// turns decoded pictures into the BGRA frames a VideoOutput shows.
//
// None of these classes is thread-safe; each belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "mci/Errors.h"
#include "mci/VideoOutput.h"
#include "mci/audio/Audio.h"

namespace mci::ff {

// Also frees the reader over our own file descriptor that openInput() gives every context.
struct FormatCloser {
    void operator()(AVFormatContext* c) const;
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;

FramePtr makeFrame();   // never null (aborts on out of memory like the rest of the program's allocations)
PacketPtr makePacket(); // never null

// FFmpeg's wording of an AVERROR code.
std::string errorString(int averror);

// Opens `path` for reading. `format` forces a demuxer (null: probe); `options` are demuxer options
// ("sample_rate=48000" style pairs in a dictionary the call consumes). Stream information is read.
// Only a regular file is opened (File.h), and FFmpeg reads it through that descriptor, never by
// its name. Fails with ErrFileNotFound for a missing file, ErrInvalidFile for unreadable content or
// anything but a regular file.
Error openInput(const std::string& path, const AVInputFormat* format, AVDictionary** options, FormatPtr& out);

// A decoder for one stream, opened from the stream's parameters. `threads` 0 lets FFmpeg choose;
// `threadType` is FF_THREAD_SLICE, FF_THREAD_FRAME or both (0: FFmpeg's default).
Error openDecoder(const AVStream* stream, int threads, int threadType, CodecPtr& out);

// Decodes one audio stream and keeps its samples as interleaved F32 at the stream's own rate
// (at most two channels: more are mixed down). Samples are numbered from the media's origin, so
// after a seek the first sample handed out is exactly the one asked for.
class AudioDecoder {
  public:
    // `originUs`: the media time (AV_TIME_BASE units) that counts as sample 0.
    Error open(AVStream* stream, std::int64_t originUs);
    bool isOpen() const { return codec_ != nullptr; }
    const AudioFormat& format() const { return format_; }
    int streamIndex() const { return streamIndex_; }

    // Forgets decoder state and queued samples; from now on samples before `first` are dropped and
    // samples from `end` on are never queued (end < 0: no end). Call after every demuxer seek.
    void restart(std::int64_t first, std::int64_t end);
    // Decodes a packet of this stream (null: the stream ended; drains the decoder). Damaged packets
    // are skipped: a corrupt stretch becomes a gap, not a failure.
    void decode(const AVPacket* packet);
    // True once samples up to `end` have been queued (nothing more is wanted).
    bool reachedEnd() const { return end_ >= 0 && next_ >= end_; }

    // Queued sample frames not yet written.
    long pending() const;
    enum class WriteResult { Done, Interrupted, Failed };
    // Writes the queued frames into the sink. On Interrupted the rest stays queued for the next call.
    WriteResult writeTo(AudioSink& sink);
    // Moves up to `count` queued frames into `out`; the number moved.
    long take(float* out, long count);
    // Number of the next sample frame that will be queued.
    std::int64_t nextSample() const { return next_; }

  private:
    void append(const float* data, long frames, std::int64_t at);

    CodecPtr codec_;
    SwrPtr swr_;
    FramePtr frame_ = makeFrame();
    AVRational timeBase_{1, 1};
    std::int64_t originSamples_ = 0;
    AudioFormat format_;
    int streamIndex_ = -1;
    std::int64_t first_ = 0;
    std::int64_t end_ = -1;
    std::int64_t next_ = 0; // number of the sample after the last one queued
    bool started_ = false;  // a frame arrived since restart()
    std::vector<float> queue_;
    std::size_t queueOffset_ = 0; // floats already written
    std::vector<float> convert_;
};

// Turns decoded pictures into BGRA frames of the size a VideoOutput asks for, keeping the picture's
// display aspect (pixel aspect included).
class Picture {
  public:
    // Converts `frame` and presents it as frame `number`. Returns false when the conversion failed.
    bool present(VideoOutput& output, const AVFrame& frame, std::int64_t number);

  private:
    SwsPtr sws_;
    int srcW_ = 0, srcH_ = 0, srcFormat_ = -1, srcFull_ = -1, dstW_ = 0, dstH_ = 0;
    std::vector<std::uint8_t> pixels_;
};

// Size at which a picture of w x h with sample aspect `sar` fits into a target of tw x th (0 x 0:
// the picture's own display size), keeping its aspect; never smaller than 1 x 1.
void fitSize(int w, int h, AVRational sar, int tw, int th, int& outW, int& outH);

} // namespace mci::ff
