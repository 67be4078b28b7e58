// The "dat" device: plays the audio of any file FFmpeg recognises; content with no recognisable
// header is taken as raw DAT audio (16-bit little-endian stereo at 48 kHz). Positions are in
// milliseconds.
//
// Threads: the Engine's thread calls the Device methods; play starts one worker that decodes and
// writes into the sink. Every method that changes the position first stops the worker (join), so
// the FFmpeg state is only ever touched by one thread.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "mci/TimeFormat.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/ffmpeg/FFmpeg.h"

namespace mci {
namespace {

constexpr int RawRate = 48000;
constexpr int RawBytesPerFrame = 4; // 16-bit stereo

class DatDevice final : public Device {
  public:
    explicit DatDevice(const DeviceContext& context) : backend_(context.audio) {}
    ~DatDevice() override { close(); }

    DeviceType type() const override { return DeviceType::Dat; }
    Capabilities capabilities() const override {
        Capabilities c;
        c.canPlay = true;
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
    Error status(StatusItem item, std::optional<int> track, StatusValue& out) override;
    Error setTimeFormat(TimeFormat format) override {
        return format == TimeFormat::Milliseconds ? Error{} : Error{ErrBadTimeFormat};
    }

  private:
    Error openRaw(const std::string& path);
    void run();
    // Ends the worker. The sink keeps what it has queued (pause) until the caller flushes it.
    void joinWorker();
    std::int64_t currentSample() const;
    std::int64_t msToSamples(std::int64_t ms) const { return mci::msToFrames(ms, rate_); }
    std::int64_t samplesToMs(std::int64_t s) const { return mci::framesToMs(s, rate_); }
    void failPlay();

    AudioBackend* backend_;
    std::string path_;
    std::uintmax_t fileSize_ = 0;
    ff::FormatPtr format_;
    ff::AudioDecoder decoder_;
    std::unique_ptr<AudioSink> sink_;
    int rate_ = RawRate;
    std::int64_t lengthSamples_ = 0;

    std::thread worker_;
    std::mutex mutex_; // orders the worker's end against stop/pause
    std::atomic<bool> stopRequested_{false};
    std::atomic<Mode> mode_{Mode::NotReady};
    std::atomic<std::int64_t> position_{0}; // when not playing or paused
    std::atomic<std::int64_t> base_{0};     // sample at which the sink's played count started
    std::int64_t end_ = 0;                  // where the current play ends
    bool resumable_ = false;                // paused with the worker's state intact
    bool ended_ = false;                    // the worker reached its end by itself
};

Error DatDevice::open(const OpenParams& params) {
    if (params.element.empty()) return ErrFilenameRequired;
    path_ = params.element;
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return {ErrFileNotFound, path_ + ": No such file or directory"};
    if (!std::filesystem::is_regular_file(path_, ec)) return {ErrInvalidFile, path_ + ": not a regular file"};
    fileSize_ = std::filesystem::file_size(path_, ec);

    // Probe the content only, with no file name, so that the extension (".dat") weighs nothing and
    // headerless audio is never mistaken for a format on a weak guess.
    std::vector<std::uint8_t> head;
    {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return {ErrFileRead, path_ + ": cannot read"};
        head.resize(1 << 20);
        in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        head.resize(std::size_t(in.gcount()));
    }
    const int size = int(head.size());
    head.resize(head.size() + AVPROBE_PADDING_SIZE, 0);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = size;
    int score = 0;
    const AVInputFormat* guessed = size > 0 ? av_probe_input_format3(&probe, 1, &score) : nullptr;

    if (!guessed || score <= AVPROBE_SCORE_RETRY) {
        if (Error e = openRaw(path_)) return e;
    } else {
        if (Error e = ff::openInput(path_, guessed, nullptr, format_)) return e;
        const int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) return {ErrInvalidFile, path_ + ": the file holds no audio"};
        AVStream* stream = format_->streams[index];
        const std::int64_t origin = stream->start_time != AV_NOPTS_VALUE
                                        ? av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q)
                                        : 0;
        if (Error e = decoder_.open(stream, origin)) return {e.code, path_ + ": " + e.detail};
        rate_ = decoder_.format().rate;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            lengthSamples_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate_});
        else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            lengthSamples_ = av_rescale(format_->duration, rate_, AV_TIME_BASE);
    }
    position_ = 0;
    mode_ = Mode::Stopped;
    return {};
}

Error DatDevice::openRaw(const std::string& path) {
    const AVInputFormat* raw = av_find_input_format("s16le");
    if (!raw) return {ErrCannotLoadDriver, "FFmpeg lacks the s16le reader"};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "sample_rate", "48000", 0);
    av_dict_set(&options, "ch_layout", "stereo", 0);
    Error e = ff::openInput(path, raw, &options, format_);
    av_dict_free(&options);
    if (e) return e;
    if (format_->nb_streams < 1) return {ErrInvalidFile, path + ": unreadable"};
    if (Error d = decoder_.open(format_->streams[0], 0)) return {d.code, path + ": " + d.detail};
    rate_ = decoder_.format().rate;
    lengthSamples_ = std::int64_t(fileSize_ / RawBytesPerFrame);
    return {};
}

void DatDevice::close() {
    joinWorker();
    sink_.reset();
    format_.reset();
    mode_ = Mode::NotReady;
}

void DatDevice::joinWorker() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    if (sink_) sink_->interrupt();
    worker_.join();
    stopRequested_ = false;
}

std::int64_t DatDevice::currentSample() const {
    const Mode m = mode_;
    if ((m == Mode::Playing || m == Mode::Paused) && sink_)
        return std::min(base_ + sink_->playedFrames(), std::max<std::int64_t>(end_, base_));
    return position_;
}

Error DatDevice::play(const PlayParams& params) {
    if (!format_) return ErrDeviceNotReady;
    std::int64_t from = -1, to = lengthSamples_;
    if (params.from) {
        if (*params.from < 0 || *params.from > samplesToMs(lengthSamples_)) return ErrOutOfRange;
        from = std::min(msToSamples(*params.from), lengthSamples_);
    }
    if (params.to) {
        if (*params.to < 0 || *params.to > samplesToMs(lengthSamples_)) return ErrOutOfRange;
        to = std::min(msToSamples(*params.to), lengthSamples_);
    }

    if (mode_ == Mode::Playing && !params.from && !params.to) return {}; // already doing that
    if (mode_ == Mode::Paused && resumable_ && !params.from && !params.to) return resume();

    const std::int64_t start = from >= 0 ? from : currentSample();
    joinWorker();
    if (start > to) return ErrOutOfRange;

    if (!sink_) {
        if (Error e = backend_->openSink(decoder_.format(), sink_)) return e;
    }
    sink_->flush();
    sink_->setPaused(false);

    // Position the reader: a seek lands at or before the start; the decoder drops what lies before it.
    AVStream* stream = format_->streams[decoder_.streamIndex()];
    std::int64_t ts = av_rescale_q(start, AVRational{1, rate_}, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) ts += stream->start_time;
    if (av_seek_frame(format_.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE); // from the top; the decoder skips forward
    decoder_.restart(start, to);

    base_ = start;
    end_ = to;
    position_ = start;
    resumable_ = false;
    ended_ = false;
    mode_ = Mode::Playing;
    worker_ = std::thread([this] { run(); });
    return {};
}

void DatDevice::run() {
    ff::PacketPtr packet = ff::makePacket();
    bool eof = false;
    bool readFailed = false;
    for (;;) {
        if (stopRequested_) return;
        const auto written = decoder_.writeTo(*sink_);
        if (written == ff::AudioDecoder::WriteResult::Failed) return failPlay();
        if (written == ff::AudioDecoder::WriteResult::Interrupted)
            continue; // stop requested, or a spurious wake
        if (eof || decoder_.reachedEnd()) break;
        const int rc = av_read_frame(format_.get(), packet.get());
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) {
            readFailed = rc != AVERROR_EOF;
            decoder_.decode(nullptr);
            eof = true;
            continue;
        }
        if (packet->stream_index == decoder_.streamIndex()) decoder_.decode(packet.get());
        av_packet_unref(packet.get());
    }
    if (!sink_->drain()) {
        if (stopRequested_) return;
        return failPlay();
    }
    if (stopRequested_) return;

    // A file that went away or shrank under us ends the play as a failure, not as a success.
    std::error_code ec;
    const bool vanished =
        !std::filesystem::exists(path_, ec) || std::filesystem::file_size(path_, ec) < fileSize_;
    if (readFailed || (eof && !decoder_.reachedEnd() && vanished)) return failPlay();

    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return;
        position_ = std::min(decoder_.nextSample(), end_);
        ended_ = true;
        mode_ = Mode::Stopped;
    }
    finished(NotifySuccessful);
}

void DatDevice::failPlay() {
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return;
        position_ = std::min(base_ + sink_->playedFrames(), end_);
        ended_ = true;
        mode_ = Mode::Stopped;
    }
    finished(NotifyFailure);
}

Error DatDevice::pause() {
    if (!format_) return ErrDeviceNotReady;
    if (mode_ != Mode::Playing) return {};
    sink_->setPaused(true);
    joinWorker();
    if (ended_) return {}; // it ended on its own just before
    mode_ = Mode::Paused;
    resumable_ = true;
    return {};
}

Error DatDevice::resume() {
    if (!format_) return ErrDeviceNotReady;
    if (mode_ != Mode::Paused) return {};
    if (!resumable_) return play({});
    sink_->setPaused(false);
    resumable_ = false;
    mode_ = Mode::Playing;
    worker_ = std::thread([this] { run(); });
    return {};
}

Error DatDevice::stop() {
    if (!format_) return ErrDeviceNotReady;
    const std::int64_t at = currentSample();
    joinWorker();
    if (sink_) {
        sink_->flush();
        sink_->setPaused(false);
    }
    if (!ended_) position_ = at;
    resumable_ = false;
    mode_ = Mode::Stopped;
    return {};
}

Error DatDevice::seek(const SeekParams& params) {
    if (!format_) return ErrDeviceNotReady;
    std::int64_t target = 0;
    switch (params.to) {
    case SeekTo::Start:
        target = 0;
        break;
    case SeekTo::End:
        target = lengthSamples_;
        break;
    case SeekTo::Position:
        if (params.position < 0 || params.position > samplesToMs(lengthSamples_)) return ErrOutOfRange;
        target = std::min(msToSamples(params.position), lengthSamples_);
        break;
    case SeekTo::None:
        return ErrMissingParameter;
    }
    joinWorker();
    if (sink_) {
        sink_->flush();
        sink_->setPaused(false);
    }
    position_ = target;
    resumable_ = false;
    mode_ = Mode::Stopped;
    return {};
}

Error DatDevice::status(StatusItem item, std::optional<int>, StatusValue& out) {
    if (!format_ && item != StatusItem::Mode && item != StatusItem::Ready) return ErrDeviceNotReady;
    switch (item) {
    case StatusItem::Length:
        out = StatusValue::position(samplesToMs(lengthSamples_));
        return {};
    case StatusItem::Position:
        out = StatusValue::position(samplesToMs(currentSample()));
        return {};
    case StatusItem::Start:
        out = StatusValue::position(0);
        return {};
    case StatusItem::Mode:
        out = StatusValue::textValue(modeName(mode_));
        return {};
    case StatusItem::Ready:
        out = StatusValue::boolean(format_ != nullptr);
        return {};
    case StatusItem::MediaPresent:
        out = StatusValue::boolean(true);
        return {};
    case StatusItem::TimeFormat:
        out = StatusValue::textValue(timeFormatName(TimeFormat::Milliseconds));
        return {};
    case StatusItem::NumberOfTracks:
        out = StatusValue::integer(1);
        return {};
    case StatusItem::CurrentTrack:
        out = StatusValue::integer(1);
        return {};
    case StatusItem::SamplesPerSec:
        out = StatusValue::integer(rate_);
        return {};
    case StatusItem::Channels:
        out = StatusValue::integer(decoder_.format().channels);
        return {};
    default:
        return ErrUnsupportedFunction;
    }
}

} // namespace

std::unique_ptr<Device> makeDatDevice(const DeviceContext& context) {
    return std::make_unique<DatDevice>(context);
}

} // namespace mci
