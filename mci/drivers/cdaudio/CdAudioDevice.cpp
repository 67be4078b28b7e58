// The cdaudio device: a Disc (a drive, or a CUE image) played digitally through the player core.
//
// What it names: the open's element when given, else the CD setting of the layer (TALUVO_CDROM),
// else the system's default drive.
// Positions: msf and milliseconds are disc addresses (the program area starts at 00:02:00, as on a
// real disc); tmsf counts from the start (INDEX 01) of the track. A track's length runs to the next
// track's start, so an INDEX 00 pregap counts to the track before it.
// Data tracks are listed but never sent to the sink: the player's source is the disc's audio tracks
// one after the other, and a play skips over data tracks; a disc without audio tracks refuses to
// play. The position while playing is what the sink has played, not what was read ahead.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "mci/Player.h"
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

constexpr int ChunkSectors = 8; // read at a time: about 0.1 s

// The audio tracks of a disc as one run of frames: frame 0 is the first audio sector's first frame;
// data tracks are left out.
class DiscAudio : public PlaySource {
  public:
    explicit DiscAudio(std::shared_ptr<Disc> disc) : disc_(std::move(disc)) {
        std::int64_t offset = 0;
        for (const TrackInfo& t : disc_->tracks()) {
            if (!t.audio) continue;
            if (!runs_.empty() && runs_.back().end == t.start)
                runs_.back().end += t.length;
            else
                runs_.push_back({t.start, t.start + t.length, offset});
            offset += t.length * FramesPerSector;
        }
        length_ = offset;
        chunk_.resize(std::size_t(ChunkSectors) * FramesPerSector * 2);
    }

    bool hasAudio() const { return !runs_.empty(); }

    // The frame where the sound of sector `lsn` starts; a sector off the audio tracks maps to the
    // next audio sector.
    std::int64_t frameOf(std::int64_t lsn) const {
        for (const Run& r : runs_) {
            if (lsn < r.start) return r.offset;
            if (lsn < r.end) return r.offset + (lsn - r.start) * FramesPerSector;
        }
        return length_;
    }
    // The sector that sounds at frame `frame` (the end of a run is the start of the next one).
    std::int64_t sectorOf(std::int64_t frame) const {
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            const Run& r = runs_[i];
            const std::int64_t runFrames = (r.end - r.start) * FramesPerSector;
            if (frame < r.offset + runFrames) return r.start + (frame - r.offset) / FramesPerSector;
        }
        return runs_.empty() ? 0 : runs_.back().end;
    }

    AudioFormat format() const override { return {44100, 2, SampleFormat::S16}; }
    std::int64_t length() const override { return length_; }
    Error seek(std::int64_t frame) override {
        next_ = frame;
        chunkCount_ = 0;
        return {};
    }
    long read(void* out, long count, Error& error) override {
        auto* samples = static_cast<std::int16_t*>(out);
        long done = 0;
        while (done < count && next_ < length_) {
            const std::int64_t lsn = sectorOf(next_);
            if (lsn < chunkLsn_ || lsn >= chunkLsn_ + chunkCount_) {
                const Run& r = runOf(next_);
                const int n = int(std::min<std::int64_t>(ChunkSectors, r.end - lsn));
                if (Error e = disc_->readAudio(lsn, n, chunk_.data())) {
                    error = e;
                    return -1;
                }
                chunkLsn_ = lsn;
                chunkCount_ = n;
            }
            const Run& r = runOf(next_);
            const std::int64_t inChunk = (r.offset + (chunkLsn_ - r.start) * FramesPerSector);
            const std::int64_t from = next_ - inChunk;
            const long n = long(std::min<std::int64_t>(count - done, std::int64_t(chunkCount_) * FramesPerSector - from));
            std::copy_n(chunk_.data() + from * 2, n * 2, samples + std::int64_t(done) * 2);
            done += n;
            next_ += n;
        }
        return done;
    }

  private:
    struct Run {
        std::int64_t start, end; // sectors
        std::int64_t offset;     // frame of `start`
    };
    const Run& runOf(std::int64_t frame) const {
        for (const Run& r : runs_)
            if (frame < r.offset + (r.end - r.start) * FramesPerSector) return r;
        return runs_.back();
    }

    std::shared_ptr<Disc> disc_;
    std::vector<Run> runs_;
    std::int64_t length_ = 0;
    std::int64_t next_ = 0;
    std::vector<std::int16_t> chunk_;
    std::int64_t chunkLsn_ = 0;
    int chunkCount_ = 0;
};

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
        source_ = params.element.empty() ? context_.cdrom : params.element;
        return loadDisc();
    }

    void close() override { dropDisc(false); }

    Error play(const PlayParams& params) override {
        std::shared_ptr<Disc> disc = currentDisc();
        if (Error e = ready(disc)) return e;
        // Everything is checked before the current play is touched: a refused play changes nothing.
        std::int64_t to = disc->endOfDisc(), from = 0;
        if (params.from)
            if (Error e = toSector(*disc, *params.from, from)) return e;
        if (params.to)
            if (Error e = toSector(*disc, *params.to, to)) return e;
        if (params.from && to < from) return {ErrOutOfRange, "the play would end before it starts"};
        if (!audio_->hasAudio()) return {ErrNonapplicableFunction, "the disc has no audio tracks"};
        std::optional<std::int64_t> fromFrame;
        if (params.from) fromFrame = audio_->frameOf(from);
        if (Error e = player_->play(fromFrame, audio_->frameOf(to), startSerial())) return e;
        std::lock_guard lock(positionMutex_);
        playEnd_ = to;
        playSerial_ = startSerial();
        followPlayer_ = true;
        return {};
    }

    Error pause() override {
        if (Error e = ready(currentDisc())) return e;
        return player_->pause();
    }

    Error resume() override {
        if (Error e = ready(currentDisc())) return e;
        return player_->resume();
    }

    Error stop() override {
        if (player_) player_->stop();
        return {};
    }

    Error seek(const SeekParams& params) override {
        std::shared_ptr<Disc> disc = currentDisc();
        if (Error e = ready(disc)) return e;
        std::int64_t target = disc->tracks().front().start;
        if (params.to == SeekTo::End)
            target = disc->endOfDisc();
        else if (params.to == SeekTo::Position)
            if (Error e = toSector(*disc, params.position, target)) return e;
        player_->seek(audio_->frameOf(target));
        standAt(target);
        return {};
    }

    Error status(StatusItem item, std::optional<int> track, StatusValue& out) override {
        std::shared_ptr<Disc> disc = currentDisc();
        switch (item) {
        case StatusItem::Mode:
            out = StatusValue::textValue(modeName(mode(disc)));
            return {};
        case StatusItem::MediaPresent:
        case StatusItem::Ready:
            out = StatusValue::boolean(disc != nullptr);
            return {};
        case StatusItem::TimeFormat:
            out = StatusValue::textValue(timeFormatName(format_));
            return {};
        default:
            break;
        }
        if (Error e = ready(disc)) return e;
        const auto& tracks = disc->tracks();
        const TrackInfo* named = nullptr;
        if (track) {
            named = findTrack(*disc, *track);
            if (!named) return {ErrOutOfRange, "the disc has no track " + std::to_string(*track)};
        }
        switch (item) {
        case StatusItem::NumberOfTracks:
            out = StatusValue::integer(std::int64_t(tracks.size()));
            return {};
        case StatusItem::CurrentTrack:
            out = StatusValue::integer(trackAt(*disc, currentSector(*disc)).number);
            return {};
        case StatusItem::Position:
            out = StatusValue::position(fromSector(*disc, named ? named->start : currentSector(*disc)));
            return {};
        case StatusItem::Start:
            out = StatusValue::position(fromSector(*disc, tracks.front().start));
            return {};
        case StatusItem::Length: {
            std::int64_t sectors = named ? named->length : disc->endOfDisc() - tracks.front().start;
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
    // reads the image again (it may have changed) and stands at its start. A play under way ends as
    // aborted, so that nobody waits for its end.
    Error setDoor(bool open) override {
        if (open) {
            std::shared_ptr<Disc> disc = currentDisc();
            dropDisc();
            doorOpen_ = true;
            if (!disc) return {};
            Error e = disc->eject();
            disc.reset();
            if (e) { // the tray stayed closed: the disc is still there
                doorOpen_ = false;
                loadDisc();
            }
            return e;
        }
        if (!doorOpen_ && currentDisc()) return {};
        if (Error e = cdaudio::closeTray(source_)) return e;
        doorOpen_ = false;
        return loadDisc();
    }

  private:
    std::shared_ptr<Disc> currentDisc() const {
        std::lock_guard lock(positionMutex_);
        return disc_;
    }

    Error loadDisc() {
        std::unique_ptr<Disc> opened;
        if (Error e = cdaudio::openDisc(source_, opened)) return e;
        std::shared_ptr<Disc> disc(std::move(opened));
        auto audio = std::make_unique<DiscAudio>(disc);
        auto player = std::make_unique<Player>(
            *context_.audio, *audio,
            [this](std::uint64_t serial, int code, const std::string& why) { finished(serial, code, why); });
        std::lock_guard lock(positionMutex_);
        audio_ = std::move(audio);
        player_ = std::move(player);
        disc_ = disc;
        position_ = disc->tracks().front().start;
        followPlayer_ = false;
        return {};
    }

    // Ends a play (reporting it as aborted when `report`) and lets the disc go.
    void dropDisc(bool report = true) {
        if (!player_) return;
        const bool wasPlaying = report && playing();
        player_->close();
        std::uint64_t serial;
        {
            std::lock_guard lock(positionMutex_);
            serial = playSerial_;
        }
        if (wasPlaying) finished(serial, NotifyAborted);
        std::unique_ptr<Player> player;
        std::unique_ptr<DiscAudio> audio;
        std::lock_guard lock(positionMutex_);
        player = std::move(player_);
        audio = std::move(audio_);
        disc_.reset();
    }

    bool playing() const {
        if (!player_) return false;
        const Mode m = player_->mode();
        return m == Mode::Playing || m == Mode::Paused;
    }

    void standAt(std::int64_t lsn) {
        std::lock_guard lock(positionMutex_);
        position_ = lsn;
        followPlayer_ = false;
    }

    Error ready(const std::shared_ptr<Disc>& disc) const {
        if (!disc) return {ErrDeviceNotReady, doorOpen_ ? "the door is open" : "there is no disc"};
        return {};
    }

    Mode mode(const std::shared_ptr<Disc>& disc) const {
        if (doorOpen_) return Mode::Open;
        if (!disc) return Mode::NotReady;
        std::lock_guard lock(positionMutex_);
        return player_ ? player_->mode() : Mode::Stopped;
    }

    // Where the disc stands: what the player has played since the last play started, or where a
    // seek put it. A play that ended at its end stands exactly at the end it was given.
    std::int64_t currentSector(const Disc& disc) const {
        std::lock_guard lock(positionMutex_);
        if (!followPlayer_ || !player_) return position_;
        const std::int64_t frame = player_->position();
        if (player_->mode() == Mode::Stopped && frame == audio_->frameOf(playEnd_)) return playEnd_;
        return std::min(audio_->sectorOf(frame), disc.endOfDisc());
    }

    static const TrackInfo* findTrack(const Disc& disc, int number) {
        for (const TrackInfo& t : disc.tracks())
            if (t.number == number) return &t;
        return nullptr;
    }

    // The track holding `lsn`; the end of the disc belongs to the last track.
    static const TrackInfo& trackAt(const Disc& disc, std::int64_t lsn) {
        const auto& tracks = disc.tracks();
        for (std::size_t i = tracks.size(); i-- > 1;)
            if (tracks[i].start <= lsn) return tracks[i];
        return tracks.front();
    }

    std::int64_t fromSector(const Disc& disc, std::int64_t lsn) const {
        switch (format_) {
        case TimeFormat::Tmsf: {
            const TrackInfo& t = trackAt(disc, lsn);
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

    Error toSector(const Disc& disc, std::int64_t value, std::int64_t& lsn) const {
        std::int64_t low = disc.tracks().front().start, high = disc.endOfDisc();
        switch (format_) {
        case TimeFormat::Tmsf: {
            const TrackInfo* t = findTrack(disc, tmsfTrack(value));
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

    DeviceContext context_;
    std::string source_;
    std::atomic<TimeFormat> format_{TimeFormat::Msf};
    std::atomic<bool> doorOpen_{false};

    // The disc, its audio as the player's source, and the player: replaced only by the command
    // thread, under positionMutex_ so that status reads from other threads see a whole set.
    mutable std::mutex positionMutex_;
    std::shared_ptr<Disc> disc_;
    std::unique_ptr<DiscAudio> audio_;
    std::unique_ptr<Player> player_;
    std::int64_t position_ = 0;  // where a seek or the disc's start put it
    bool followPlayer_ = false;  // a play started since: the player tells the position
    std::int64_t playEnd_ = 0;   // the sector the last play was to end at
    std::uint64_t playSerial_ = 0;
};

} // namespace

std::unique_ptr<Device> makeCdAudioDevice(const DeviceContext& context) {
    return std::make_unique<CdAudioDevice>(context);
}

} // namespace mci
