// The "dat" device: plays the audio of any file FFmpeg recognises; content with no recognisable
// header is taken as raw DAT audio (16-bit little-endian stereo at 48 kHz). Positions are in
// milliseconds.
//
// Playing goes through the player core (Player.h) with the decoded file as its source; the FFmpeg
// state belongs to the player's worker while a play runs, and to the command thread otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mci/File.h"
#include "mci/Player.h"
#include "mci/TimeFormat.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/ffmpeg/FFmpeg.h"

namespace mci {
namespace {

// The rate of headerless audio, and of rate_ until a stream is opened; openRaw passes the same
// value to FFmpeg as text.
constexpr int RawRate = 48000;
// Two channels of two bytes: a 192000-byte raw file is 48000 frames, one second at RawRate.
constexpr int RawBytesPerFrame = 4; // 16-bit stereo

// The file's audio, decoded, as the player's source.
class DatSource : public PlaySource {
  public:
    // Holds references to the device's format_ and decoder_, so it reads the same FFmpeg state the
    // device opened and must not outlive the device.
    DatSource(std::string path, std::uintmax_t fileSize, ff::FormatPtr& format, ff::AudioDecoder& decoder,
              std::int64_t length)
        : path_(std::move(path)), fileSize_(fileSize), format_(format), decoder_(decoder), length_(length) {}

    AudioFormat format() const override { return decoder_.format(); }
    std::int64_t length() const override { return length_; }

    // A seek lands at or before `frame`; the decoder drops what lies before it.
    Error seek(std::int64_t frame) override {
        // The frame number is turned into the stream's time base and shifted by its start: frame
        // 96000 at 48000 Hz with a 1/1000 time base becomes 2000 plus start_time.
        AVStream* stream = format_->streams[decoder_.streamIndex()];
        std::int64_t ts = av_rescale_q(frame, AVRational{1, decoder_.format().rate}, stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE) ts += stream->start_time;
        if (av_seek_frame(format_.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE); // from the top; the decoder skips forward
        // The decoder's timeline restarts at frame with no end; clearing eof_ and readError_ lets
        // read demux again.
        decoder_.restart(frame, -1);
        eof_ = false;
        readError_ = 0;
        return {};
    }

    // Demuxes until the decoder holds count frames or the input ends, dropping packets of other
    // streams; at the end a null packet drains the codec, and an error is reported only after the
    // audio decoded before it has been handed out.
    long read(void* out, long count, Error& error) override {
        while (decoder_.pending() < count && !eof_) {
            const int rc = av_read_frame(format_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc < 0) {
                if (rc != AVERROR_EOF) readError_ = rc;
                decoder_.decode(nullptr);
                eof_ = true;
                break;
            }
            if (packet_->stream_index == decoder_.streamIndex()) decoder_.decode(packet_.get());
            av_packet_unref(packet_.get());
        }
        const long n = decoder_.take(static_cast<float*>(out), count);
        if (n > 0) return n;
        if (readError_) {
            error = {ErrFileRead, path_ + ": " + ff::errorString(readError_)};
            return -1;
        }
        // The stream ended. A file that shrank under us is a failure, not an end.
        std::error_code ec;
        // The size at open is the reference: a missing or smaller file turns the end into an error
        // rather than a normal return of 0.
        if (!std::filesystem::exists(path_, ec) || std::filesystem::file_size(path_, ec) < fileSize_) {
            error = {ErrFileRead, path_ + ": the file was cut short while playing"};
            return -1;
        }
        return 0;
    }

  private:
    std::string path_;
    std::uintmax_t fileSize_;
    ff::FormatPtr& format_;
    ff::AudioDecoder& decoder_;
    std::int64_t length_;
    ff::PacketPtr packet_ = ff::makePacket();
    bool eof_ = false;
    int readError_ = 0;
};

class DatDevice final : public Device {
  public:
    // The audio backend comes from the context; the players made in open play through it.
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
    void close() override {
        if (player_) player_->close();
    }
    Error play(const PlayParams& params) override;
    Error pause() override { return player_ ? player_->pause() : Error(ErrDeviceNotReady); }
    Error resume() override { return player_ ? player_->resume() : Error(ErrDeviceNotReady); }
    Error stop() override {
        if (!player_) return ErrDeviceNotReady;
        player_->stop();
        return {};
    }
    Error seek(const SeekParams& params) override;
    Error status(StatusItem item, std::optional<int> track, StatusValue& out) override;
    Error setTimeFormat(TimeFormat format) override {
        return format == TimeFormat::Milliseconds ? Error{} : Error{ErrBadTimeFormat};
    }

  private:
    Error openRaw(const std::string& path);
    // Accepts 0 up to the length in milliseconds; the min keeps a rounded conversion of the last
    // millisecond from passing the last sample.
    Error toSamples(std::int64_t ms, std::int64_t& samples) const {
        if (ms < 0 || ms > samplesToMs(lengthSamples_)) return ErrOutOfRange;
        samples = std::min(mci::msToFrames(ms, rate_), lengthSamples_);
        return {};
    }
    std::int64_t samplesToMs(std::int64_t s) const { return mci::framesToMs(s, rate_); }

    AudioBackend* backend_;
    std::string path_;
    std::uintmax_t fileSize_ = 0;
    ff::FormatPtr format_;
    ff::AudioDecoder decoder_;
    int rate_ = RawRate;
    std::int64_t lengthSamples_ = 0;
    // Reads format_ and decoder_ by reference, and is declared after them so it is destroyed
    // first.
    std::unique_ptr<DatSource> source_;
    std::unique_ptr<Player> player_; // last member: stops before what it plays goes
};

// The size check and the probe use one descriptor opened here; FFmpeg later opens the path again
// through openInput.
Error DatDevice::open(const OpenParams& params) {
    if (params.element.empty()) return ErrFilenameRequired;
    path_ = params.element;
    UniqueFd fd;
    if (Error e = openRegularFile(path_, fd)) return e;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {ErrFileRead, path_ + ": " + std::strerror(errno)};
    fileSize_ = std::uintmax_t(st.st_size);

    // Probe the content only, with no file name, so that the extension (".dat") weighs nothing and
    // headerless audio is never mistaken for a format on a weak guess.
    std::vector<std::uint8_t> head(1 << 20);
    // Reads up to 1 MiB from offset 0, retrying on EINTR; a shorter file just gives fewer bytes.
    ssize_t got;
    do
        got = ::pread(fd.get(), head.data(), head.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) return {ErrFileRead, path_ + ": " + std::strerror(errno)};
    head.resize(std::size_t(got));
    const int size = int(head.size());
    // FFmpeg's probe needs AVPROBE_PADDING_SIZE zero bytes after the data; buf_size counts only
    // the real bytes.
    head.resize(head.size() + AVPROBE_PADDING_SIZE, 0);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = size;
    int score = 0;
    // An empty file is not probed and falls through to raw audio.
    const AVInputFormat* guessed = size > 0 ? av_probe_input_format3(&probe, 1, &score) : nullptr;

    // A score no higher than AVPROBE_SCORE_RETRY is a weak guess, so the content is read as raw
    // audio instead.
    if (!guessed || score <= AVPROBE_SCORE_RETRY) {
        if (Error e = openRaw(path_)) return e;
    } else {
        if (Error e = ff::openInput(path_, guessed, nullptr, format_)) return e;
        const int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) return {ErrInvalidFile, path_ + ": the file holds no audio"};
        AVStream* stream = format_->streams[index];
        // The stream's start time in microseconds, so the decoder counts samples from the stream's
        // own start; 0 when the stream has none.
        const std::int64_t origin = stream->start_time != AV_NOPTS_VALUE
                                        ? av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q)
                                        : 0;
        if (Error e = decoder_.open(stream, origin)) return {e.code, path_ + ": " + e.detail};
        rate_ = decoder_.format().rate;
        // The length comes from the stream's duration, else the container's, else it stays 0: a
        // duration of 90000 in a 1/90000 time base at 44100 Hz gives 44100 samples.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            lengthSamples_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate_});
        else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            lengthSamples_ = av_rescale(format_->duration, rate_, AV_TIME_BASE);
    }
    // The source and player are made anew on each successful open; the player's end callback
    // passes serial, code and reason to finished.
    source_ = std::make_unique<DatSource>(path_, fileSize_, format_, decoder_, lengthSamples_);
    player_ = std::make_unique<Player>(
        *backend_, *source_,
        [this](std::uint64_t serial, int code, const std::string& why) { finished(serial, code, why); });
    return {};
}

Error DatDevice::openRaw(const std::string& path) {
    // Raw content goes through FFmpeg's s16le reader, told the rate and the stereo layout, so it
    // decodes like any other file.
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
    // The length comes from the file size, not from FFmpeg; trailing bytes short of a whole frame
    // are dropped by the division.
    lengthSamples_ = std::int64_t(fileSize_ / RawBytesPerFrame);
    return {};
}

// Positions not given are passed as empty; an out-of-range one fails the play before the player is
// touched.
Error DatDevice::play(const PlayParams& params) {
    if (!player_) return ErrDeviceNotReady;
    std::optional<std::int64_t> from, to;
    std::int64_t samples = 0;
    if (params.from) {
        if (Error e = toSamples(*params.from, samples)) return e;
        from = samples;
    }
    if (params.to) {
        if (Error e = toSamples(*params.to, samples)) return e;
        to = samples;
    }
    return player_->play(from, to, startSerial());
}

Error DatDevice::seek(const SeekParams& params) {
    if (!player_) return ErrDeviceNotReady;
    std::int64_t target = 0;
    switch (params.to) {
    case SeekTo::Start:
        target = 0;
        break;
    case SeekTo::End:
        // End is the length itself, one past the last sample.
        target = lengthSamples_;
        break;
    case SeekTo::Position:
        if (Error e = toSamples(params.position, target)) return e;
        break;
    case SeekTo::None:
        return ErrMissingParameter;
    }
    player_->seek(target);
    return {};
}

// The player answers the items it knows, given a samples-to-milliseconds converter; the rest come
// from the device, and the track argument is ignored.
Error DatDevice::status(StatusItem item, std::optional<int>, StatusValue& out) {
    if (!player_) return ErrDeviceNotReady;
    if (player_->answerStatus(item, [this](std::int64_t s) { return samplesToMs(s); }, out)) return {};
    switch (item) {
    case StatusItem::TimeFormat:
        out = StatusValue::textValue(timeFormatName(TimeFormat::Milliseconds));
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
