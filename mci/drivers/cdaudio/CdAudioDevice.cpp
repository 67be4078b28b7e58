// The cdaudio device: a Disc (a drive, or a CUE image) played digitally into the audio sink.
//
// What it names: the open's element when given, else TALUVO_CDROM, else the system's default drive.
// Positions: msf and milliseconds are disc addresses (the program area starts at 00:02:00, as on a
// real disc); tmsf counts from the start (INDEX 01) of the track. A track's length runs to the next
// track's start, so an INDEX 00 pregap counts to the track before it.
// Data tracks are listed but never sent to the sink: a play skips over them, and a disc without
// audio tracks refuses to play.
// The position while playing is what the sink has played, not what the worker has read ahead.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mci/TimeFormat.h"
#include "mci/audio/Audio.h"
#include "mci/drivers/Drivers.h"
#include "mci/drivers/cdaudio/Disc.h"

namespace mci {

namespace {

using cdaudio::Disc;
using cdaudio::FramesPerSector;
using cdaudio::LeadInSectors;
using cdaudio::TrackInfo;

constexpr int ChunkSectors = 8; // about 0.1 s per write

class CdAudioDevice final : public Device {
  public:
    explicit CdAudioDevice(const DeviceContext& context) : context_(context) {}
    ~CdAudioDevice() override { close(); }

    DeviceType type() const override { return DeviceType::CdAudio; }
    Capabilities capabilities() const override {
        Capabilities c;
        c.canEject = true;
        c.usesFiles = false;
        return c;
    }

    Error open(const OpenParams& params) override {
        source_ = params.element;
        if (source_.empty()) {
            const char* env = std::getenv("TALUVO_CDROM");
            source_ = env ? env : "";
        }
        if (Error e = cdaudio::openDisc(source_, disc_)) return e;
        position_ = firstStart();
        return {};
    }

    void close() override {
        stopWorker();
        sink_.reset();
        disc_.reset();
    }

    Error play(const PlayParams& params) override {
        if (Error e = ready()) return e;
        // Everything is checked before the current play is touched: a refused play changes nothing.
        std::int64_t from = currentSector(), to = disc_->endOfDisc();
        if (params.from)
            if (Error e = toSector(*params.from, from)) return e;
        if (params.to)
            if (Error e = toSector(*params.to, to)) return e;
        if (to < from) return {ErrOutOfRange, "the play would end before it starts"};
        const auto& tracks = disc_->tracks();
        if (std::none_of(tracks.begin(), tracks.end(), [](const TrackInfo& t) { return t.audio; }))
            return {ErrNonapplicableFunction, "the disc has no audio tracks"};
        if (sinkFailed_) { // the sound server went away under the last play: try a new stream
            stopWorker();
            sink_.reset();
            sinkFailed_ = false;
        }
        if (!sink_) {
            AudioFormat format; // CD audio as it is: 44100 Hz, stereo, 16 bits
            if (Error e = context_.audio->openSink(format, sink_)) return e;
        }
        stopWorker();
        if (!params.from) from = std::min<std::int64_t>(position_, to); // heard up to the stop just now
        ranges_.clear();
        for (const TrackInfo& t : tracks) {
            std::int64_t a = std::max(from, t.start), b = std::min(to, t.start + t.length);
            if (!t.audio || a >= b) continue;
            if (!ranges_.empty() && ranges_.back().end == a)
                ranges_.back().end = b;
            else
                ranges_.push_back({a, b});
        }
        playEnd_ = to;
        position_ = from;
        paused_ = false;
        workerDone_ = false;
        playing_ = true;
        worker_ = std::thread([this] { run(); });
        return {};
    }

    Error pause() override {
        if (Error e = ready()) return e;
        if (playing_) {
            stopWorker();
            paused_ = true;
        }
        return {};
    }

    // A resume that starts nothing must fail: the caller waits for the end of what it started.
    Error resume() override {
        if (Error e = ready()) return e;
        if (playing_) return {};
        if (!paused_) return {ErrNonapplicableFunction, "the device is not paused"};
        return play({});
    }

    Error stop() override {
        stopWorker();
        paused_ = false;
        return {};
    }

    Error seek(const SeekParams& params) override {
        if (Error e = ready()) return e;
        std::int64_t target = firstStart();
        if (params.to == SeekTo::End)
            target = disc_->endOfDisc();
        else if (params.to == SeekTo::Position)
            if (Error e = toSector(params.position, target)) return e;
        stopWorker();
        paused_ = false;
        position_ = target;
        return {};
    }

    Error status(StatusItem item, std::optional<int> track, StatusValue& out) override {
        switch (item) {
        case StatusItem::Mode:
            out = StatusValue::textValue(modeName(mode()));
            return {};
        case StatusItem::MediaPresent:
            out = StatusValue::boolean(disc_ != nullptr);
            return {};
        case StatusItem::Ready:
            out = StatusValue::boolean(disc_ != nullptr);
            return {};
        case StatusItem::TimeFormat:
            out = StatusValue::textValue(timeFormatName(format_));
            return {};
        default:
            break;
        }
        if (Error e = ready()) return e;
        const auto& tracks = disc_->tracks();
        const TrackInfo* named = nullptr;
        if (track) {
            named = findTrack(*track);
            if (!named) return {ErrOutOfRange, "the disc has no track " + std::to_string(*track)};
        }
        switch (item) {
        case StatusItem::NumberOfTracks:
            out = StatusValue::integer(std::int64_t(tracks.size()));
            return {};
        case StatusItem::CurrentTrack:
            out = StatusValue::integer(trackAt(currentSector()).number);
            return {};
        case StatusItem::Position:
            out = StatusValue::position(fromSector(named ? named->start : currentSector()));
            return {};
        case StatusItem::Start:
            out = StatusValue::position(fromSector(firstStart()));
            return {};
        case StatusItem::Length: {
            std::int64_t sectors = named ? named->length : disc_->endOfDisc() - firstStart();
            if (format_ == TimeFormat::Milliseconds)
                out = StatusValue::integer(sectors * 1000 / 75);
            else
                out =
                    StatusValue::msf(packMsf(int(sectors / 4500), int(sectors / 75 % 60), int(sectors % 75)));
            return {};
        }
        default:
            return ErrUnsupportedFunction;
        }
    }

    Error setTimeFormat(TimeFormat format) override {
        if (format != TimeFormat::Tmsf && format != TimeFormat::Msf && format != TimeFormat::Milliseconds)
            return ErrBadTimeFormat;
        format_ = format;
        return {};
    }

    // On a drive the tray really moves. An image has no tray: opening takes the disc away, closing
    // reads the image again (it may have changed) and stands at its start.
    Error setDoor(bool open) override {
        stopWorker(NotifyAborted); // the disc goes away under a play: its notify must not wait forever
        paused_ = false;
        if (open) {
            doorOpen_ = true;
            if (!disc_) return {};
            Error e = disc_->eject();
            disc_.reset();
            if (e) { // the tray stayed closed: the disc is still there
                doorOpen_ = false;
                cdaudio::openDisc(source_, disc_);
                position_ = disc_ ? firstStart() : 0;
            }
            return e;
        }
        if (!doorOpen_ && disc_) return {};
        if (Error e = cdaudio::closeTray(source_)) return e;
        doorOpen_ = false;
        if (Error e = cdaudio::openDisc(source_, disc_)) return e;
        position_ = firstStart();
        return {};
    }

  private:
    struct Range {
        std::int64_t start, end;
    };

    Error ready() const {
        if (!disc_) return {ErrDeviceNotReady, doorOpen_ ? "the door is open" : "there is no disc"};
        return {};
    }

    Mode mode() const {
        if (doorOpen_) return Mode::Open;
        if (!disc_) return Mode::NotReady;
        if (playing_) return Mode::Playing;
        return paused_ ? Mode::Paused : Mode::Stopped;
    }

    std::int64_t firstStart() const { return disc_->tracks().front().start; }

    const TrackInfo* findTrack(int number) const {
        for (const TrackInfo& t : disc_->tracks())
            if (t.number == number) return &t;
        return nullptr;
    }

    // The track holding `lsn`; the end of the disc belongs to the last track.
    const TrackInfo& trackAt(std::int64_t lsn) const {
        const auto& tracks = disc_->tracks();
        for (std::size_t i = tracks.size(); i-- > 1;)
            if (tracks[i].start <= lsn) return tracks[i];
        return tracks.front();
    }

    // Safe from the Engine's thread while the worker plays: ranges_ does not change during a play.
    std::int64_t heardSector() const {
        std::int64_t heard = sink_->playedFrames() / FramesPerSector;
        for (const Range& r : ranges_) {
            if (heard < r.end - r.start) return r.start + heard;
            heard -= r.end - r.start;
        }
        return playEnd_;
    }

    std::int64_t currentSector() const { return playing_ ? heardSector() : position_.load(); }

    std::int64_t fromSector(std::int64_t lsn) const {
        switch (format_) {
        case TimeFormat::Tmsf: {
            const TrackInfo& t = trackAt(lsn);
            std::int64_t off = std::max<std::int64_t>(0, lsn - t.start);
            return packTmsf(t.number, int(off / 4500), int(off / 75 % 60), int(off % 75));
        }
        case TimeFormat::Msf: {
            std::int64_t a = lsn + LeadInSectors;
            return packMsf(int(a / 4500), int(a / 75 % 60), int(a % 75));
        }
        default:
            return (lsn + LeadInSectors) * 1000 / 75;
        }
    }

    Error toSector(std::int64_t value, std::int64_t& lsn) const {
        std::int64_t low = firstStart(), high = disc_->endOfDisc();
        switch (format_) {
        case TimeFormat::Tmsf: {
            const TrackInfo* t = findTrack(tmsfTrack(value));
            if (!t) return {ErrOutOfRange, "the disc has no track " + std::to_string(tmsfTrack(value))};
            if (tmsfSecond(value) >= 60 || tmsfFrame(value) >= 75) return {ErrOutOfRange, "not a valid time"};
            lsn = t->start + (tmsfMinute(value) * 60 + tmsfSecond(value)) * 75 + tmsfFrame(value);
            break;
        }
        case TimeFormat::Msf:
            if (msfSecond(value) >= 60 || msfFrame(value) >= 75) return {ErrOutOfRange, "not a valid time"};
            lsn = (msfMinute(value) * 60 + msfSecond(value)) * 75 + msfFrame(value) - LeadInSectors;
            break;
        default:
            if (value > high * 1000) return {ErrOutOfRange, "past the end of the disc"};
            lsn = value * 75 / 1000 - LeadInSectors;
            break;
        }
        if (lsn < low || lsn > high) return {ErrOutOfRange, "outside the disc"};
        return {};
    }

    void run() {
        std::vector<std::int16_t> buffer(std::size_t(ChunkSectors) * FramesPerSector * 2);
        int code = NotifySuccessful;
        bool stopped = false;
        for (const Range& r : ranges_) {
            for (std::int64_t lsn = r.start; lsn < r.end && !stopped && code == NotifySuccessful;) {
                int n = int(std::min<std::int64_t>(ChunkSectors, r.end - lsn));
                if (disc_->readAudio(lsn, n, buffer.data())) {
                    code = NotifyFailure;
                    break;
                }
                long frames = long(n) * FramesPerSector, done = 0;
                while (done < frames) {
                    if (stopRequested_) {
                        stopped = true;
                        break;
                    }
                    long w = sink_->write(buffer.data() + done * 2, frames - done);
                    if (w < 0) {
                        sinkFailed_ = true;
                        code = NotifyFailure;
                        break;
                    }
                    done += w;
                }
                lsn += n;
            }
            if (stopped || code != NotifySuccessful) break;
        }
        if (!stopped && code == NotifySuccessful && !sink_->drain() && !stopRequested_) {
            sinkFailed_ = true;
            code = NotifyFailure;
        }
        if (stopped || stopRequested_) { // stopWorker settles the position
            if (int report = stopReport_) finished(report);
            workerDone_ = true;
            return;
        }
        position_ = code == NotifySuccessful ? playEnd_ : heardSector();
        playing_ = false;
        workerDone_ = true;
        finished(code);
    }

    // Ends a play; `report` non-zero: the play was broken off, and its end is reported with that code.
    void stopWorker(int report = 0) {
        if (!worker_.joinable()) return;
        stopReport_ = report;
        stopRequested_ = true;
        // interrupt() only wakes a write that is already waiting, so repeat it until the worker is out.
        while (!workerDone_) {
            sink_->interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        worker_.join();
        if (playing_) {
            position_ = heardSector();
            playing_ = false;
        }
        sink_->flush();
        stopRequested_ = false;
    }

    DeviceContext context_;
    std::string source_;
    std::unique_ptr<Disc> disc_;
    std::unique_ptr<AudioSink> sink_;
    TimeFormat format_ = TimeFormat::Msf;
    bool doorOpen_ = false;
    bool paused_ = false;

    std::atomic<std::int64_t> position_{0}; // while not playing
    std::vector<Range> ranges_;             // what the current play sends, in order
    std::int64_t playEnd_ = 0;
    std::atomic<bool> playing_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> stopReport_{0};
    std::atomic<bool> sinkFailed_{false};
    std::atomic<bool> workerDone_{true};
    std::thread worker_;
};

} // namespace

std::unique_ptr<Device> makeCdAudioDevice(const DeviceContext& context) {
    return std::make_unique<CdAudioDevice>(context);
}

} // namespace mci
