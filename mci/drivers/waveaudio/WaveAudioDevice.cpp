// The waveaudio device: plays WAV and AU files, records new wave files.
//
// Playback goes through the player core (Player.h) with the file as its source; the position is
// what the sink reports heard, so it follows the sound, not the read-ahead. The player is made for
// the file the device holds and made again when recording or saving changes that file.
//
// Recording streams to a take (mci/Take.h) beside the target ("<target>.rec-XXXXXX.wav", or in the
// temporary folder without a target), written by a TakeWriter: the header is kept current twice a
// second and the file flushed to the disk every 2 s, so memory stays flat and after a crash the take
// holds everything but the last moments. Overwriting writes into it in place; inserting before its
// end records into a second take and splices the two when the recording stops. save() puts the take
// in place of its target (saveTake); close() without save removes it. The context's TakeListener
// hears of both ends, and of the take's start. A device opened on an existing WAV file records into
// a take copied from it (encodings other than integer PCM WAV are refused with
// ErrUnsupportedFunction), which save() then writes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "mci/Peaks.h"
#include "mci/Player.h"
#include "mci/TimeFormat.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/waveaudio/Level.h"
#include "mci/drivers/waveaudio/SoundExport.h"
#include "mci/drivers/waveaudio/TakeWriter.h"
#include "mci/drivers/waveaudio/WaveFile.h"

namespace mci {

namespace {

using namespace wave;
using SteadyClock = std::chrono::steady_clock;

constexpr auto VanishCheckInterval = std::chrono::milliseconds(250);

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

TakeFormat takeFormatOf(const Layout& layout) {
    return {layout.rate, layout.channels, bitsPerSample(layout.format)};
}

// Copies `frames` frames from `first` of the take `in` to the end of `out`.
bool copyTakeFrames(int in, const TakeInfo& info, std::int64_t first, std::int64_t frames, TakeWriter& out) {
    const int align = info.format.blockAlign();
    std::vector<char> buffer(std::size_t(std::max(1, 65536 / align) * align));
    std::int64_t at = info.dataOffset + first * align;
    for (std::int64_t left = frames * align; left > 0;) {
        const ssize_t n =
            ::pread(in, buffer.data(), std::size_t(std::min<std::int64_t>(left, std::int64_t(buffer.size()))),
                    off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || n % align != 0) return false;
        if (out.writeEncoded(buffer.data(), long(n / align)) != n / align) return false;
        at += n;
        left -= n;
    }
    return true;
}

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
            source->compressed_ = isCompressed(source->layout_.format);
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
    // What has been read for the play, by the frame.
    const PeakTrail& trail() const { return trail_; }
    Error seek(std::int64_t frame) override {
        trail_.restart(frame, format_.rate);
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
        // A compressed stream may hold a little less than its header announced: its end is the end.
        if (got == 0 && compressed_ && sf_error(file_.get()) == SF_ERR_NO_ERROR) return 0;
        if (got <= 0) { // the player asks only for frames the file had when it was opened
            error = {ErrFileRead, path_ + ": the file was cut short or cannot be read (" +
                                      sf_strerror(file_.get()) + ")"};
            return -1;
        }
        trail_.add(out, got, format_.channels, format_.sample);
        return got;
    }

  private:
    WaveSource() = default;
    std::string path_;
    SoundFile file_;
    Layout layout_;
    AudioFormat format_;
    FileId id_;
    bool compressed_ = false;
    SteadyClock::time_point nextCheck_{};
    PeakTrail trail_;
};

class WaveAudioDevice : public Device {
  public:
    explicit WaveAudioDevice(const DeviceContext& context)
        : audio_(context.audio), takes_(context.takes), meter_(context.audio) {
        takeOptions_.rf64From = context.rf64From;
    }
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
        meter_.stop();
        stopRecording();
        dropPeaks();
        dropPlayer();
        if (isTemp_) discardTake();
        isTemp_ = false;
        path_.clear();
        mode_ = Mode::Stopped;
    }

    void keepTake() override {
        halt();
        isTemp_ = false; // no longer ours to remove: the take stays for recovery
    }

    Error play(const PlayParams& params) override {
        const auto from = params.from ? std::optional(toFrames(*params.from)) : std::nullopt;
        const auto to = params.to ? std::optional(toFrames(*params.to)) : std::nullopt;
        if (from && *from > length_) return outOfRange(*params.from);
        if (to && *to > length_) return outOfRange(*params.to);
        if (mode_ == Mode::Recording || recordPaused_) halt();
        meter_.stop();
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
        meter_.stop(); // the recording takes the input
        if (Error e = ensureWorkingFile()) return e;
        dropPlayer(); // the file changes: the next play reads it afresh

        const bool insert = !params.overwrite && at < length_;
        // The waveform grows with a recording that appends; anything else makes it anew when asked.
        std::shared_ptr<PeakSummary> feed;
        if (at == length_ && peaks_ && peaks_->complete() && peaks_->frames() == at)
            feed = peaks_;
        else if (at == 0 && length_ == 0)
            feed = std::make_shared<PeakSummary>(layout_.rate);
        dropPeaks();
        peaks_ = feed;
        if (feed) feed->setComplete(false);
        std::unique_ptr<TakeWriter> out;
        std::string side;
        if (insert) {
            if (Error e = makeTakeFile(target_.empty() ? path_ : target_, side)) return e;
            if (Error e = TakeWriter::create(side, takeFormatOf(layout_), takeOptions_, out)) {
                std::remove(side.c_str());
                return e;
            }
        } else if (Error e = TakeWriter::open(path_, at, takeOptions_, out)) {
            return e;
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
            recordLevel_ = 0;
            mode_ = Mode::Recording;
            recordPaused_ = false;
        }
        worker_ = std::thread(&WaveAudioDevice::recordLoop, this, std::move(out), format, at, limit, side,
                              startSerial(), std::move(feed));
        return Ok;
    }

    Error save(const std::string& file, const SaveProgress& progress) override {
        const std::string dest = file.empty() ? target_ : file;
        if (dest.empty()) return ErrUnnamedResource;
        halt();
        if (Error e = ensureWorkingFile()) return e;
        // A compressed copy: the take stays the device's sound (and in the journal) until it is
        // closed, so more can be recorded into it and nothing is lost if the copy fails.
        if (const SaveType type = saveTypeFor(dest); type != SaveType::Wave)
            return exportSound(path_, dest, type, progress);
        const std::string take = path_;
        if (Error e = saveTake(take, dest)) return e;
        if (takes_) takes_->takeEnded(take, TakeListener::End::Saved);
        dropPlayer();
        path_ = target_ = dest;
        isTemp_ = false;
        return Ok;
    }

    // Works on the take: an opened file is first copied into one (so it reaches its file only at
    // save()), and cutTake keeps the take whole at every moment.
    Error deleteSpan(const DeleteParams& params, const SaveProgress& progress) override {
        const std::int64_t length = length_;
        const std::int64_t from = params.from ? toFrames(*params.from) : 0;
        const std::int64_t to = params.to ? toFrames(*params.to) : length;
        if (from > length) return outOfRange(*params.from);
        if (to > length) return outOfRange(*params.to);
        if (to < from)
            return {ErrOutOfRange, formatPosition(timeFormat_, *params.to) + " comes before " +
                                       formatPosition(timeFormat_, params.from ? *params.from : 0)};
        halt();
        if (from == to) return Ok;
        if (Error e = ensureWorkingFile()) return e;
        dropPlayer(); // the file changes: the next play reads it afresh
        dropPeaks();
        if (Error e = cutTake(path_, from, to, takeOptions_.rf64From, progress)) return e;
        const std::int64_t at = position_;
        position_ = at >= to ? at - (to - from) : std::min(at, from);
        length_ = length_ - (to - from);
        return Ok;
    }

    std::shared_ptr<const PeakSummary> peaks() override {
        const bool recording = mode_ == Mode::Recording;
        // Out of date: complete but of another length, or left half made by a worker that was stopped.
        if (peaks_ && ((peaks_->complete() && peaks_->frames() != length_) ||
                       (!peaks_->complete() && !peakWorker_.joinable() && !recording)))
            dropPeaks();
        if (peaks_) return peaks_;
        // A recording that does not feed one: nothing to show until it stops.
        if (recording) return std::make_shared<PeakSummary>(layout().rate);
        peaks_ = std::make_shared<PeakSummary>(layout().rate);
        const std::string file = isTemp_ || !path_.empty() ? path_ : std::string();
        if (file.empty() || length_ == 0) {
            peaks_->setComplete();
            return peaks_;
        }
        peakWorker_ = std::thread([summary = peaks_, file, frames = length_.load(), this] {
            summarizeWave(file, frames, *summary, peakStop_);
        });
        return peaks_;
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
        case StatusItem::Level:
            out = StatusValue::integer(currentLevel());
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
        if (isTemp_) discardTake(); // empty: made again in the new format by record()
        dropPlayer();
        dropPeaks();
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
    // Any thread (status): the input's peak while recording, what is heard while playing, else the
    // input as the meter hears it.
    int currentLevel() {
        if (mode_ == Mode::Recording) return recordLevel_;
        {
            std::lock_guard lock(playerMutex_);
            if (player_ && !recordPaused_ && player_->mode() == Mode::Playing)
                return playSource_->trail().levelAt(player_->position());
        }
        const Layout l = layout();
        return meter_.level({l.rate, l.channels, SampleFormat::S16});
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

    void stopPeaks() {
        if (!peakWorker_.joinable()) return;
        peakStop_ = true;
        peakWorker_.join();
        peakStop_ = false;
    }
    // The summary no longer describes the sound (or the device closes).
    void dropPeaks() {
        stopPeaks();
        peaks_.reset();
    }

    void recordLoop(std::unique_ptr<TakeWriter> out, AudioFormat format, std::int64_t at,
                    std::optional<std::int64_t> limit, std::string side, std::uint64_t serial,
                    std::shared_ptr<PeakSummary> peaks) {
        AudioSource* source = source_.get();
        const long block = std::max(256, format.rate / 20);
        std::vector<std::uint8_t> buffer(std::size_t(block) * std::size_t(format.bytesPerFrame()));
        const std::int64_t baseLength = length_;
        const bool insert = !side.empty();
        bool failed = false;
        std::string why;
        std::int64_t done = 0;
        while (!stopRequested_ && (!limit || done < *limit)) {
            long want = limit ? long(std::min<std::int64_t>(block, *limit - done)) : block;
            long got = source->read(buffer.data(), want);
            if (got < 0) {
                failed = true;
                why = source->lastError();
                break;
            }
            if (got > 0) recordLevel_ = peakOf(buffer.data(), got, format.channels, format.sample);
            long put = got > 0 ? out->write(buffer.data(), got, format.sample) : 0;
            if (peaks) peaks->add(buffer.data(), put, format.channels, format.sample);
            done += put;
            position_ = at + done;
            length_ = insert ? baseLength + done : std::max(baseLength, at + done);
            if (put != got) {
                failed = true; // the disk is full or the file cannot grow
                break;
            }
        }
        // The take is complete on the disk whatever ended it.
        if (out->finish() && !failed) failed = true;
        if (out->error()) why = out->error().detail + " while writing " + (target_.empty() ? path_ : target_);
        out.reset();
        if (insert && !splice(side, at, done)) {
            failed = true;
            if (why.empty())
                why = "the recording could not be put into " + (target_.empty() ? path_ : target_);
        }
        // What the take really holds.
        TakeInfo written;
        if (!inspectTake(path_, written)) {
            length_ = written.frames;
            position_ = std::min(position_.load(), written.frames);
        }
        if (peaks) peaks->setComplete(); // one that disagrees with the length is made anew (peaks())
        if (stopRequested_) return;
        {
            std::lock_guard lock(stateMutex_);
            mode_ = Mode::Stopped;
        }
        finished(serial, failed ? NotifyFailure : NotifySuccessful, why);
    }

    // Puts the frames recorded into `side` at `at` of the working take: a new take of the three
    // pieces replaces it. When that fails the working take is unchanged and `side` is kept.
    bool splice(const std::string& side, std::int64_t at, std::int64_t frames) {
        std::string joined;
        if (makeTakeFile(target_.empty() ? path_ : target_, joined)) return false;
        bool ok = false;
        {
            UniqueFd main, insert;
            TakeInfo mainInfo, sideInfo;
            std::unique_ptr<TakeWriter> out;
            TakeOptions copying = takeOptions_;
            copying.syncEvery = std::chrono::milliseconds(0); // flushed once, when complete
            if (!openRegularFile(path_, main) && !readTakeHeader(main.get(), mainInfo) &&
                !openRegularFile(side, insert) && !readTakeHeader(insert.get(), sideInfo) &&
                !TakeWriter::create(joined, mainInfo.format, copying, out)) {
                ok = copyTakeFrames(main.get(), mainInfo, 0, at, *out) &&
                     copyTakeFrames(insert.get(), sideInfo, 0, std::min(frames, sideInfo.frames), *out) &&
                     copyTakeFrames(main.get(), mainInfo, at, mainInfo.frames - at, *out) && !out->finish();
            }
        }
        if (ok) ok = std::rename(joined.c_str(), path_.c_str()) == 0;
        if (!ok) {
            std::remove(joined.c_str());
            return false;
        }
        std::remove(side.c_str());
        return true;
    }

    // Makes sure the recording lives in a take of ours that can be written, and says so to the
    // listener.
    Error ensureWorkingFile() {
        if (isTemp_) return Ok;
        std::string temp;
        TakeOptions copying = takeOptions_;
        copying.syncEvery = std::chrono::milliseconds(0); // flushed once, when complete
        if (path_.empty()) {
            if (Error e = makeTakeFile(target_, temp)) return e;
            std::unique_ptr<TakeWriter> file;
            Error e = TakeWriter::create(temp, takeFormatOf(layout_), copying, file);
            if (!e) e = file->finish();
            if (e) {
                std::remove(temp.c_str());
                return e;
            }
        } else {
            const int encoding = layout_.format & SF_FORMAT_SUBMASK;
            const int major = layout_.format & SF_FORMAT_TYPEMASK;
            if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) ||
                (encoding != SF_FORMAT_PCM_U8 && encoding != SF_FORMAT_PCM_16 &&
                 encoding != SF_FORMAT_PCM_24 && encoding != SF_FORMAT_PCM_32))
                return {ErrUnsupportedFunction,
                        path_ + ": recording and cutting work on integer PCM wave files only"};
            if (Error e = makeTakeFile(path_, temp)) return e;
            SoundFile in;
            Layout layout;
            std::unique_ptr<TakeWriter> out;
            Error e = openForReading(path_, in, layout);
            if (!e) e = TakeWriter::create(temp, takeFormatOf(layout), copying, out);
            if (!e) {
                // Wave data read raw is already in the take's encoding (little-endian, 8 bits unsigned).
                const int align = out->format().blockAlign();
                std::vector<char> buffer(std::size_t(4096 * align));
                for (std::int64_t left = layout.frames; left > 0 && !e;) {
                    const sf_count_t want = std::min<std::int64_t>(left, 4096) * align;
                    const sf_count_t got = sf_read_raw(in.get(), buffer.data(), want);
                    if (got != want || out->writeEncoded(buffer.data(), long(got / align)) != got / align)
                        e = out->error() ? out->error() : Error(ErrFileRead, path_ + ": cut short");
                    left -= got / align;
                }
                if (!e) e = out->finish();
            }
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
        if (takes_) takes_->takeBegun(path_, target_);
        return Ok;
    }

    // Throws the take away.
    void discardTake() {
        std::remove(path_.c_str());
        if (takes_) takes_->takeEnded(path_, TakeListener::End::Discarded);
    }

    AudioBackend* audio_;
    TakeListener* takes_;
    TakeOptions takeOptions_;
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

    std::atomic<int> recordLevel_{0}; // the peak of the last block recorded
    InputMeter meter_;                // the input while nobody records

    // The waveform: made by peaks() (a worker reads the file) or grown by a recording that appends.
    // Replaced on the command thread only.
    std::shared_ptr<PeakSummary> peaks_;
    std::thread peakWorker_;
    std::atomic<bool> peakStop_{false};
};

} // namespace

std::unique_ptr<Device> makeWaveAudioDevice(const DeviceContext& context) {
    return std::make_unique<WaveAudioDevice>(context);
}

} // namespace mci
