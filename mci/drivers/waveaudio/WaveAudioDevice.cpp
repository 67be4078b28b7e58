// The waveaudio device: plays WAV and AU files, records new wave files.
//
// Playback: a worker thread reads the file and writes into a sink opened for that play; the
// position is the play's start plus what the sink reports heard, so it follows the sound, not the
// read-ahead.
//
// Recording streams to a temporary WAV file beside the target ("<target>.rec-XXXXXX.wav", or in
// the temporary folder without a target), keeping its header current twice a second: memory stays
// flat, and after a crash that file holds all but the last moments. Overwriting writes into it in
// place; inserting before its end records into a second temporary file and splices the two when
// the recording stops. save() moves the file into place atomically; close() without save removes
// it. A device opened on an existing WAV file records into a temporary copy of it (encodings other
// than integer PCM WAV are refused with ErrUnsupportedFunction), which save() then writes.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "mci/TimeFormat.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/waveaudio/WaveFile.h"

namespace mci {

namespace {

using namespace wave;
using SteadyClock = std::chrono::steady_clock;

constexpr auto HeaderInterval = std::chrono::milliseconds(500);
constexpr auto VanishCheckInterval = std::chrono::milliseconds(250);

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

bool fileId(const std::string& path, FileId& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

class WaveAudioDevice : public Device {
  public:
    explicit WaveAudioDevice(const DeviceContext& context) : audio_(context.audio) {}
    ~WaveAudioDevice() override { close(); }

    DeviceType type() const override { return DeviceType::WaveAudio; }
    Capabilities capabilities() const override {
        Capabilities c;
        c.canPlay = c.canRecord = c.canSave = true;
        return c;
    }

    Error open(const OpenParams& params) override {
        if (params.newMedia || params.element.empty()) {
            target_ = params.element;
            layout_ = Layout{};
            length_ = 0;
            return Ok;
        }
        SoundFile file;
        Layout layout;
        if (Error e = openForReading(params.element, file, layout)) return e;
        path_ = target_ = params.element;
        layout_ = layout;
        length_ = layout.frames;
        return Ok;
    }

    void close() override {
        stopWorker();
        dropSink();
        if (isTemp_) std::remove(path_.c_str());
        isTemp_ = false;
        path_.clear();
        mode_ = Mode::Stopped;
    }

    Error play(const PlayParams& params) override {
        std::int64_t from = 0, to = 0;
        if (Error e = range(params.from, params.to, from, to)) return e;
        halt();
        SoundFile file;
        Layout layout = layout_;
        FileId id;
        if (!path_.empty()) {
            if (Error e = openForReading(path_, file, layout)) return e;
            fileId(path_, id);
            if (from > 0 && sf_seek(file.get(), from, SEEK_SET) < 0)
                return {ErrFileRead, path_ + ": cannot seek"};
        }
        AudioFormat format{layout.rate, layout.channels, carrierFor(layout.format)};
        std::unique_ptr<AudioSink> sink;
        if (Error e = audio_->openSink(format, sink)) return e;
        {
            std::lock_guard lock(stateMutex_);
            sink_ = std::move(sink);
            playStart_ = from;
            playEnd_ = to;
            position_ = from;
            mode_ = Mode::Playing;
        }
        worker_ = std::thread(&WaveAudioDevice::playLoop, this, std::move(file), format, from, to, id);
        return Ok;
    }

    Error pause() override {
        Mode mode = mode_;
        if (mode == Mode::Recording) {
            stopWorker();
            mode_ = Mode::Paused;
            recordPaused_ = true;
            return Ok;
        }
        std::lock_guard lock(stateMutex_);
        if (mode_ == Mode::Playing && sink_) {
            sink_->setPaused(true);
            mode_ = Mode::Paused;
        }
        return Ok;
    }

    Error resume() override {
        if (mode_ == Mode::Paused && recordPaused_) return record(RecordParams{});
        std::lock_guard lock(stateMutex_);
        if (mode_ == Mode::Paused && sink_) {
            sink_->setPaused(false);
            mode_ = Mode::Playing;
        }
        return Ok;
    }

    Error stop() override {
        halt();
        return Ok;
    }

    Error seek(const SeekParams& params) override {
        std::int64_t target = 0;
        if (params.to == SeekTo::End)
            target = length_;
        else if (params.to == SeekTo::Position) {
            target = toFrames(params.position);
            if (target > length_) return outOfRange(params.position);
        }
        halt();
        position_ = target;
        return Ok;
    }

    Error record(const RecordParams& params) override {
        std::int64_t at = currentPosition();
        if (params.from) {
            at = toFrames(*params.from);
            if (at > length_) return outOfRange(*params.from);
        }
        std::optional<std::int64_t> limit;
        if (params.to) {
            std::int64_t end = toFrames(*params.to);
            if (end <= at) return outOfRange(*params.to);
            limit = end - at;
        }
        halt();
        if (Error e = ensureWorkingFile()) return e;

        const bool insert = !params.overwrite && at < length_;
        SoundFile out;
        std::string side;
        if (insert) {
            if (Error e = makeTempFile(target_.empty() ? path_ : target_, side)) return e;
            if (Error e = createSound(side, layout_, out)) {
                std::remove(side.c_str());
                return e;
            }
        } else {
            SF_INFO info{};
            SNDFILE* raw = sf_open(path_.c_str(), SFM_RDWR, &info);
            if (!raw) return {ErrFileWrite, path_ + ": " + sf_strerror(nullptr)};
            out.reset(raw);
            if (sf_seek(out.get(), at, SEEK_SET | SFM_WRITE) < 0)
                return {ErrFileWrite, path_ + ": cannot seek"};
        }
        AudioFormat format{layout_.rate, layout_.channels, carrierFor(layout_.format)};
        std::unique_ptr<AudioSource> source;
        if (Error e = audio_->openSource(format, source)) {
            out.reset();
            if (!side.empty()) std::remove(side.c_str());
            return e;
        }
        {
            std::lock_guard lock(stateMutex_);
            source_ = std::move(source);
            position_ = at;
            mode_ = Mode::Recording;
            recordPaused_ = false;
        }
        worker_ = std::thread(&WaveAudioDevice::recordLoop, this, std::move(out), format, at, limit, side);
        return Ok;
    }

    Error save(const std::string& file) override {
        const std::string dest = file.empty() ? target_ : file;
        if (dest.empty()) return ErrUnnamedResource;
        halt();
        if (Error e = ensureWorkingFile()) return e;
        if (!isTemp_) {
            if (dest == path_) return Ok;
            if (Error e = copyFile(path_, dest)) return e;
        } else if (Error e = moveFile(path_, dest)) {
            return e;
        }
        path_ = target_ = dest;
        isTemp_ = false;
        return Ok;
    }

    Error status(StatusItem item, std::optional<int>, StatusValue& out) override {
        switch (item) {
        case StatusItem::Length:
            out = StatusValue::position(fromFrames(length_));
            return Ok;
        case StatusItem::Position:
            out = StatusValue::position(fromFrames(currentPosition()));
            return Ok;
        case StatusItem::Start:
            out = StatusValue::position(0);
            return Ok;
        case StatusItem::Mode:
            out = StatusValue::textValue(modeName(mode_));
            return Ok;
        case StatusItem::Ready:
        case StatusItem::MediaPresent:
            out = StatusValue::boolean(true);
            return Ok;
        case StatusItem::TimeFormat:
            out = StatusValue::textValue(timeFormatName(timeFormat_));
            return Ok;
        case StatusItem::NumberOfTracks:
        case StatusItem::CurrentTrack:
            out = StatusValue::integer(1);
            return Ok;
        case StatusItem::SamplesPerSec:
            out = StatusValue::integer(layout_.rate);
            return Ok;
        case StatusItem::Channels:
            out = StatusValue::integer(layout_.channels);
            return Ok;
        case StatusItem::BitsPerSample:
            out = StatusValue::integer(bitsPerSample(layout_.format));
            return Ok;
        case StatusItem::FrameRate:
            return ErrUnsupportedFunction;
        }
        return ErrUnsupportedFunction;
    }

    Error setTimeFormat(TimeFormat format) override {
        if (format != TimeFormat::Milliseconds && format != TimeFormat::Samples &&
            format != TimeFormat::Bytes)
            return ErrBadTimeFormat;
        timeFormat_ = format;
        return Ok;
    }

    Error setWaveFormat(std::optional<int> samplesPerSec, std::optional<int> channels,
                        std::optional<int> bitsPerSampleValue) override {
        Layout wanted = layout_;
        if (samplesPerSec) {
            if (*samplesPerSec < 1000 || *samplesPerSec > 384000)
                return {ErrOutOfRange,
                        "samples per second " + std::to_string(*samplesPerSec) + " (1000 to 384000)"};
            wanted.rate = *samplesPerSec;
        }
        if (channels) {
            if (*channels < 1 || *channels > 8)
                return {ErrOutOfRange, "channels " + std::to_string(*channels) + " (1 to 8)"};
            wanted.channels = *channels;
        }
        if (bitsPerSampleValue) {
            int b = *bitsPerSampleValue;
            if (b != 8 && b != 16 && b != 24 && b != 32)
                return {ErrOutOfRange, "bits per sample " + std::to_string(b) + " (8, 16, 24 or 32)"};
            if (b != bitsPerSample(layout_.format)) wanted.format = wavFormatForBits(b);
        }
        if (wanted.rate == layout_.rate && wanted.channels == layout_.channels &&
            wanted.format == layout_.format)
            return Ok;
        if (mode_ == Mode::Recording || mode_ == Mode::Playing || length_ > 0 || (!path_.empty() && !isTemp_))
            return {ErrNonapplicableFunction, "the wave format can change only before anything is recorded"};
        if (isTemp_) std::remove(path_.c_str()); // empty: made again in the new format by record()
        path_.clear();
        isTemp_ = false;
        layout_ = wanted;
        return Ok;
    }

  private:
    // --- positions -------------------------------------------------------------------------------
    std::int64_t toFrames(std::int64_t value) const {
        switch (timeFormat_) {
        case TimeFormat::Samples:
            return value;
        case TimeFormat::Bytes:
            return value / blockAlign(layout_);
        default:
            // Rounded up, so that a position read back in milliseconds is the one given.
            if (value <= 0) return 0;
            if (value > std::numeric_limits<std::int64_t>::max() / layout_.rate)
                return msToFrames(value, layout_.rate);
            return (value * layout_.rate + 999) / 1000;
        }
    }
    std::int64_t fromFrames(std::int64_t frames) const {
        switch (timeFormat_) {
        case TimeFormat::Samples:
            return frames;
        case TimeFormat::Bytes:
            return frames * blockAlign(layout_);
        default:
            return framesToMs(frames, layout_.rate);
        }
    }
    Error outOfRange(std::int64_t value) const {
        return {ErrOutOfRange, formatPosition(timeFormat_, value) + " is past the end (" +
                                   formatPosition(timeFormat_, fromFrames(length_)) + ")"};
    }
    Error range(std::optional<std::int64_t> fromValue, std::optional<std::int64_t> toValue,
                std::int64_t& from, std::int64_t& to) const {
        from = fromValue ? toFrames(*fromValue) : currentPosition();
        to = toValue ? toFrames(*toValue) : length_.load();
        if (fromValue && from > length_) return outOfRange(*fromValue);
        if (toValue && to > length_) return outOfRange(*toValue);
        if (from > to) {
            if (!fromValue)
                from = to; // playing "to" a point before the current position starts there
            else
                return {ErrOutOfRange, "the start is after the end"};
        }
        return Ok;
    }
    std::int64_t currentPosition() const {
        std::lock_guard lock(stateMutex_);
        if (sink_ && (mode_ == Mode::Playing || mode_ == Mode::Paused))
            return std::min(playEnd_, playStart_ + sink_->playedFrames());
        return position_;
    }

    // --- workers ---------------------------------------------------------------------------------
    // Ends any play or recording; the position stays where the sound was.
    void halt() {
        stopWorker();
        if (std::lock_guard lock(stateMutex_); sink_)
            position_ = std::min(playEnd_, playStart_ + sink_->playedFrames());
        dropSink();
        recordPaused_ = false;
        mode_ = Mode::Stopped;
    }

    void stopWorker() {
        if (!worker_.joinable()) return;
        stopRequested_ = true;
        {
            std::lock_guard lock(stateMutex_);
            if (sink_) sink_->interrupt();
            if (source_) source_->interrupt();
        }
        worker_.join();
        stopRequested_ = false;
        std::lock_guard lock(stateMutex_);
        source_.reset();
    }

    void dropSink() {
        std::unique_ptr<AudioSink> sink;
        std::lock_guard lock(stateMutex_);
        sink = std::move(sink_);
    }

    void playLoop(SoundFile file, AudioFormat format, std::int64_t from, std::int64_t to, FileId id) {
        AudioSink* sink = sink_.get(); // stays until this thread ends or hands it back below
        const long block =
            std::max(256, format.rate / 10); // the sink buffers; larger blocks mean fewer wake-ups
        std::vector<std::uint8_t> buffer(std::size_t(block) * std::size_t(format.bytesPerFrame()));
        bool failed = false;
        std::string why;
        std::int64_t pos = from;
        auto nextCheck = SteadyClock::now() + VanishCheckInterval;
        while (pos < to && !stopRequested_) {
            long want = long(std::min<std::int64_t>(block, to - pos));
            long got = readFrames(file.get(), format.sample, buffer.data(), want);
            if (got <= 0) {
                failed = true; // cut short or unreadable since it was opened
                why = path_ + ": the file could not be read to its end";
                break;
            }
            long put = sink->write(buffer.data(), got);
            if (put < 0) {
                failed = true;
                why = sink->lastError();
                break;
            }
            pos += put;
            if (SteadyClock::now() >= nextCheck) {
                FileId now;
                if (!fileId(path_, now) || !(now == id)) {
                    failed = true;
                    why = path_ + ": the file was deleted or replaced while playing";
                    break;
                }
                nextCheck = SteadyClock::now() + VanishCheckInterval;
            }
        }
        if (!failed && !stopRequested_ && !sink->drain()) {
            failed = true;
            why = sink->lastError();
        }
        if (stopRequested_) return; // halt() sets the position and ends the play
        std::unique_ptr<AudioSink> done;
        {
            std::lock_guard lock(stateMutex_);
            position_ = failed ? std::min(to, from + sink->playedFrames()) : to;
            mode_ = Mode::Stopped;
            done = std::move(sink_);
        }
        done.reset();
        finished(failed ? NotifyFailure : NotifySuccessful, why);
    }

    void recordLoop(SoundFile out, AudioFormat format, std::int64_t at, std::optional<std::int64_t> limit,
                    std::string side) {
        AudioSource* source = source_.get();
        const long block = std::max(256, format.rate / 20);
        std::vector<std::uint8_t> buffer(std::size_t(block) * std::size_t(format.bytesPerFrame()));
        const std::int64_t baseLength = length_;
        const bool insert = !side.empty();
        bool failed = false;
        std::int64_t done = 0;
        auto nextHeader = SteadyClock::now() + HeaderInterval;
        while (!stopRequested_ && (!limit || done < *limit)) {
            long want = limit ? long(std::min<std::int64_t>(block, *limit - done)) : block;
            long got = source->read(buffer.data(), want);
            if (got < 0) {
                failed = true;
                break;
            }
            long put = got > 0 ? writeFrames(out.get(), format.sample, buffer.data(), got) : 0;
            done += std::max(0L, put);
            position_ = at + done;
            length_ = insert ? baseLength + done : std::max(baseLength, at + done);
            if (put != got) {
                failed = true; // the disk is full or the file cannot grow
                break;
            }
            if (SteadyClock::now() >= nextHeader) {
                sf_command(out.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
                nextHeader = SteadyClock::now() + HeaderInterval;
            }
        }
        out.reset();
        if (insert && !splice(side, at, done)) failed = true;
        // What the file really holds (a failed write may have left part of a block).
        SoundFile check;
        Layout written;
        if (!openForReading(path_, check, written)) {
            length_ = written.frames;
            position_ = std::min(position_.load(), written.frames);
        }
        if (stopRequested_) return;
        {
            std::lock_guard lock(stateMutex_);
            mode_ = Mode::Stopped;
        }
        finished(failed ? NotifyFailure : NotifySuccessful);
    }

    // Puts the frames recorded into `side` at `at` of the working file: a new file of the three
    // pieces replaces it. When that fails the working file is unchanged and `side` is kept.
    bool splice(const std::string& side, std::int64_t at, std::int64_t frames) {
        std::string joined;
        if (makeTempFile(target_.empty() ? path_ : target_, joined)) return false;
        bool ok = false;
        {
            SoundFile main, insert, out;
            Layout mainLayout, sideLayout;
            if (!openForReading(path_, main, mainLayout) && !openForReading(side, insert, sideLayout) &&
                !createSound(joined, layout_, out)) {
                ok = copyFrames(main.get(), out.get(), at, layout_.format) &&
                     copyFrames(insert.get(), out.get(), std::min(frames, sideLayout.frames),
                                layout_.format) &&
                     copyFrames(main.get(), out.get(), mainLayout.frames - at, layout_.format);
            }
        }
        if (ok) {
            syncFile(joined);
            ok = std::rename(joined.c_str(), path_.c_str()) == 0;
        }
        if (!ok) {
            std::remove(joined.c_str());
            return false;
        }
        std::remove(side.c_str());
        return true;
    }

    // Makes sure the recording lives in a temporary file of ours that can be written.
    Error ensureWorkingFile() {
        if (isTemp_) return Ok;
        std::string temp;
        if (path_.empty()) {
            if (Error e = makeTempFile(target_, temp)) return e;
            SoundFile file;
            if (Error e = createSound(temp, layout_, file)) {
                std::remove(temp.c_str());
                return e;
            }
        } else {
            const int encoding = layout_.format & SF_FORMAT_SUBMASK;
            const int major = layout_.format & SF_FORMAT_TYPEMASK;
            if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) ||
                (encoding != SF_FORMAT_PCM_U8 && encoding != SF_FORMAT_PCM_16 &&
                 encoding != SF_FORMAT_PCM_24 && encoding != SF_FORMAT_PCM_32))
                return {ErrUnsupportedFunction, path_ + ": recording works on integer PCM wave files only"};
            if (Error e = makeTempFile(path_, temp)) return e;
            SoundFile in, out;
            Layout layout;
            Error e = openForReading(path_, in, layout);
            if (!e)
                e = createSound(temp, Layout{SF_FORMAT_WAV | encoding, layout.rate, layout.channels, 0}, out);
            if (!e && !copyFrames(in.get(), out.get(), layout.frames, layout.format))
                e = Error(ErrFileWrite, temp + ": " + sf_strerror(out.get()));
            if (e) {
                out.reset();
                std::remove(temp.c_str());
                return e;
            }
            layout_ = layout;
            layout_.format = SF_FORMAT_WAV | encoding;
            length_ = layout.frames;
        }
        path_ = temp;
        isTemp_ = true;
        return Ok;
    }

    AudioBackend* audio_;
    std::string path_;    // the file that holds the sound; empty for a new recording before record()
    std::string target_;  // where a new recording is meant to go (its temporary files go beside it)
    bool isTemp_ = false; // path_ is our temporary file
    Layout layout_;
    TimeFormat timeFormat_ = TimeFormat::Milliseconds;
    std::atomic<std::int64_t> length_{0};
    std::atomic<std::int64_t> position_{0};
    std::atomic<Mode> mode_{Mode::Stopped};
    bool recordPaused_ = false;

    std::thread worker_;
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex stateMutex_; // sink_, source_, playStart_, playEnd_ and the end of a worker's run
    std::unique_ptr<AudioSink> sink_;
    std::unique_ptr<AudioSource> source_;
    std::int64_t playStart_ = 0;
    std::int64_t playEnd_ = 0;
};

} // namespace

std::unique_ptr<Device> makeWaveAudioDevice(const DeviceContext& context) {
    return std::make_unique<WaveAudioDevice>(context);
}

} // namespace mci
