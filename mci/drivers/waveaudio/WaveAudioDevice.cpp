// The waveaudio device: plays WAV and AU files, records new wave files.
//
// Playback goes through the player core (Player.h) with the file as its source; the position is
// what the sink reports heard, so it follows the sound, not the read-ahead. The player is made for
// the file the device holds and made again when recording or saving changes that file.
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

#include "mci/Player.h"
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

// A wave file as the player's source. A file deleted or replaced while it plays ends the play as a
// failure rather than going on with what the old file still holds.
class WaveSource : public PlaySource {
  public:
    // `path` empty: no sound yet (a new recording), with the layout it will have.
    static Error open(const std::string& path, const Layout& empty, std::unique_ptr<WaveSource>& out) {
        auto source = std::unique_ptr<WaveSource>(new WaveSource());
        source->path_ = path;
        source->layout_ = empty;
        if (!path.empty()) {
            if (Error e = openForReading(path, source->file_, source->layout_)) return e;
            fileId(path, source->id_);
        }
        source->format_ = {source->layout_.rate, source->layout_.channels, carrierFor(source->layout_.format)};
        out = std::move(source);
        return Ok;
    }

    AudioFormat format() const override { return format_; }
    std::int64_t length() const override { return layout_.frames; }
    // The path no longer names the file this source reads (deleted, replaced).
    bool stale() const {
        if (!file_) return false;
        FileId now;
        return !fileId(path_, now) || !(now == id_);
    }
    Error seek(std::int64_t frame) override {
        if (file_ && sf_seek(file_.get(), frame, SEEK_SET) < 0) return {ErrFileRead, path_ + ": cannot seek"};
        nextCheck_ = SteadyClock::now() + VanishCheckInterval;
        return Ok;
    }
    long read(void* out, long count, Error& error) override {
        if (!file_) return 0; // nothing recorded yet: the length is 0 and nothing is asked
        if (SteadyClock::now() >= nextCheck_) {
            FileId now;
            if (!fileId(path_, now) || !(now == id_)) {
                error = {ErrFileRead, path_ + ": the file was deleted or replaced while playing"};
                return -1;
            }
            nextCheck_ = SteadyClock::now() + VanishCheckInterval;
        }
        const long got = readFrames(file_.get(), format_.sample, out, count);
        if (got <= 0) { // the player asks only for frames the file had when it was opened
            error = {ErrFileRead, path_ + ": the file was cut short or cannot be read (" +
                                      sf_strerror(file_.get()) + ")"};
            return -1;
        }
        return got;
    }

  private:
    WaveSource() = default;
    std::string path_;
    SoundFile file_;
    Layout layout_;
    AudioFormat format_;
    FileId id_;
    SteadyClock::time_point nextCheck_{};
};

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
        stopRecording();
        dropPlayer();
        if (isTemp_) std::remove(path_.c_str());
        isTemp_ = false;
        path_.clear();
        mode_ = Mode::Stopped;
    }

    Error play(const PlayParams& params) override {
        const auto from = params.from ? std::optional(toFrames(*params.from)) : std::nullopt;
        const auto to = params.to ? std::optional(toFrames(*params.to)) : std::nullopt;
        if (from && *from > length_) return outOfRange(*params.from);
        if (to && *to > length_) return outOfRange(*params.to);
        if (mode_ == Mode::Recording || recordPaused_) halt();
        // A file replaced or deleted since it was opened is opened again (or its absence reported).
        if (player_ && player_->mode() == Mode::Stopped && playSource_->stale()) dropPlayer();
        if (Error e = ensurePlayer()) return e;
        return player_->play(from, to, startSerial());
    }

    Error pause() override {
        if (mode_ == Mode::Recording) {
            stopRecording();
            mode_ = Mode::Paused;
            recordPaused_ = true;
            return Ok;
        }
        return player_ ? player_->pause() : Error(Ok);
    }

    Error resume() override {
        if (mode_ == Mode::Paused && recordPaused_) return record(RecordParams{});
        if (!player_) return {ErrNonapplicableFunction, "nothing is paused"};
        return player_->resume();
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
        if (player_) player_->seek(target);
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
        dropPlayer(); // the file changes: the next play reads it afresh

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
        worker_ = std::thread(&WaveAudioDevice::recordLoop, this, std::move(out), format, at, limit, side,
                              startSerial());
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
        dropPlayer();
        path_ = target_ = dest;
        isTemp_ = false;
        return Ok;
    }

    Error status(StatusItem item, std::optional<int>, StatusValue& out) override {
        if (answerCommonStatus(item, {length_, currentPosition(), currentMode()},
                               [this](std::int64_t frames) { return fromFrames(frames); }, out))
            return Ok;
        switch (item) {
        case StatusItem::TimeFormat:
            out = StatusValue::textValue(timeFormatName(timeFormat_));
            return Ok;
        case StatusItem::SamplesPerSec:
            out = StatusValue::integer(layout().rate);
            return Ok;
        case StatusItem::Channels:
            out = StatusValue::integer(layout().channels);
            return Ok;
        case StatusItem::BitsPerSample:
            out = StatusValue::integer(bitsPerSample(layout().format));
            return Ok;
        default:
            return ErrUnsupportedFunction;
        }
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
        if (mode_ == Mode::Recording || currentMode() == Mode::Playing || length_ > 0 || (!path_.empty() && !isTemp_))
            return {ErrNonapplicableFunction, "the wave format can change only before anything is recorded"};
        if (isTemp_) std::remove(path_.c_str()); // empty: made again in the new format by record()
        dropPlayer();
        path_.clear();
        isTemp_ = false;
        setLayout(wanted);
        return Ok;
    }

  private:
    // --- positions -------------------------------------------------------------------------------
    std::int64_t toFrames(std::int64_t value) const {
        const Layout l = layout();
        switch (timeFormat_) {
        case TimeFormat::Samples:
            return value;
        case TimeFormat::Bytes:
            return value / blockAlign(l);
        default:
            // Rounded up, so that a position read back in milliseconds is the one given.
            if (value <= 0) return 0;
            if (value > std::numeric_limits<std::int64_t>::max() / l.rate) return msToFrames(value, l.rate);
            return (value * l.rate + 999) / 1000;
        }
    }
    std::int64_t fromFrames(std::int64_t frames) const {
        const Layout l = layout();
        switch (timeFormat_) {
        case TimeFormat::Samples:
            return frames;
        case TimeFormat::Bytes:
            return frames * blockAlign(l);
        default:
            return framesToMs(frames, l.rate);
        }
    }
    Error outOfRange(std::int64_t value) const {
        return {ErrOutOfRange, formatPosition(timeFormat_, value) + " is past the end (" +
                                   formatPosition(timeFormat_, fromFrames(length_)) + ")"};
    }
    // Any thread (status).
    std::int64_t currentPosition() const {
        std::lock_guard lock(playerMutex_);
        if (player_ && mode_ != Mode::Recording && !recordPaused_) return player_->position();
        return position_;
    }
    Mode currentMode() const {
        std::lock_guard lock(playerMutex_);
        if (player_ && mode_ != Mode::Recording && !recordPaused_) return player_->mode();
        return mode_;
    }
    Layout layout() const {
        std::lock_guard lock(playerMutex_);
        return layout_;
    }
    void setLayout(const Layout& layout) {
        std::lock_guard lock(playerMutex_);
        layout_ = layout;
    }

    // --- playing ---------------------------------------------------------------------------------
    // A player for the file the device holds, standing at the device's position.
    Error ensurePlayer() {
        if (player_) return Ok;
        std::unique_ptr<WaveSource> source;
        if (Error e = WaveSource::open(isTemp_ || !path_.empty() ? path_ : std::string(), layout_, source))
            return e;
        auto player = std::make_unique<Player>(
            *audio_, *source,
            [this](std::uint64_t serial, int code, const std::string& why) { finished(serial, code, why); });
        player->seek(position_);
        std::lock_guard lock(playerMutex_);
        playSource_ = std::move(source);
        player_ = std::move(player);
        return Ok;
    }

    // Ends the player (the file it reads is about to change); the position stays where it was.
    void dropPlayer() {
        if (!player_) return;
        player_->close();
        std::unique_ptr<Player> player;
        std::unique_ptr<WaveSource> source;
        std::lock_guard lock(playerMutex_);
        position_ = player_->position();
        player = std::move(player_);
        source = std::move(playSource_);
    }

    // --- workers ---------------------------------------------------------------------------------
    // Ends any play or recording; the position stays where the sound was.
    void halt() {
        stopRecording();
        if (player_) player_->stop();
        recordPaused_ = false;
        mode_ = Mode::Stopped;
    }

    void stopRecording() {
        if (!worker_.joinable()) return;
        stopRequested_ = true;
        {
            std::lock_guard lock(stateMutex_);
            if (source_) source_->interrupt();
        }
        worker_.join();
        stopRequested_ = false;
        std::lock_guard lock(stateMutex_);
        source_.reset();
    }

    void recordLoop(SoundFile out, AudioFormat format, std::int64_t at, std::optional<std::int64_t> limit,
                    std::string side, std::uint64_t serial) {
        AudioSource* source = source_.get();
        const long block = std::max(256, format.rate / 20);
        std::vector<std::uint8_t> buffer(std::size_t(block) * std::size_t(format.bytesPerFrame()));
        const std::int64_t baseLength = length_;
        const bool insert = !side.empty();
        bool failed = false;
        std::string why;
        std::int64_t done = 0;
        auto nextHeader = SteadyClock::now() + HeaderInterval;
        while (!stopRequested_ && (!limit || done < *limit)) {
            long want = limit ? long(std::min<std::int64_t>(block, *limit - done)) : block;
            long got = source->read(buffer.data(), want);
            if (got < 0) {
                failed = true;
                why = source->lastError();
                break;
            }
            long put = got > 0 ? writeFrames(out.get(), format.sample, buffer.data(), got) : 0;
            done += std::max(0L, put);
            position_ = at + done;
            length_ = insert ? baseLength + done : std::max(baseLength, at + done);
            if (put != got) {
                failed = true; // the disk is full or the file cannot grow
                why = path_ + ": " + sf_strerror(out.get());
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
        finished(serial, failed ? NotifyFailure : NotifySuccessful, why);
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
            layout.format = SF_FORMAT_WAV | encoding;
            setLayout(layout);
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
    Layout layout_; // written under playerMutex_ (status reads it from other threads)
    std::atomic<TimeFormat> timeFormat_{TimeFormat::Milliseconds};
    std::atomic<std::int64_t> length_{0};
    std::atomic<std::int64_t> position_{0};
    std::atomic<Mode> mode_{Mode::Stopped};
    bool recordPaused_ = false;

    std::thread worker_;
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex stateMutex_; // source_ and the end of a recording
    std::unique_ptr<AudioSource> source_;

    // Playing. Replaced only by the command thread, under playerMutex_ so status can read them.
    mutable std::mutex playerMutex_;
    std::unique_ptr<WaveSource> playSource_;
    std::unique_ptr<Player> player_;
};

} // namespace

std::unique_ptr<Device> makeWaveAudioDevice(const DeviceContext& context) {
    return std::make_unique<WaveAudioDevice>(context);
}

} // namespace mci
