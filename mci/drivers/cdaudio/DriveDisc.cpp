// A real drive through libcdio, with audio read through cdio-paranoia (which corrects jitter and
// retries scratched sectors). Also the one place that decides what a source names.
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mci/drivers/cdaudio/Disc.h"

namespace mci::cdaudio {

namespace {

// libcdio writes its messages to stderr unless told otherwise; keep the last one for error details.
std::mutex logMutex;
// The latest warning-or-worse libcdio message; logHandler writes it and takeLogMessage empties it,
// both under logMutex.
std::string lastLogMessage;

// Each message replaces the previous one, so an error carries only the last message logged before
// it; lower levels and null messages are dropped.
void logHandler(cdio_log_level_t level, const char message[]) {
    if (level < CDIO_LOG_WARN || !message) return;
    std::lock_guard lock(logMutex);
    lastLogMessage = message;
}

// Installs logHandler once per process; each path into libcdio here calls it first, so libcdio's
// messages end up in error texts instead of on stderr.
void quietLibcdio() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(logHandler); });
}

// Emptying the store means a message is attached to at most one error; trailing newlines and
// spaces are trimmed off.
std::string takeLogMessage() {
    std::lock_guard lock(logMutex);
    std::string m = std::move(lastLogMessage);
    lastLogMessage.clear();
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

// The pending message, if any, is added in parentheses and consumed.
std::string withLog(std::string what) {
    std::string log = takeLogMessage();
    return log.empty() ? what : what + " (" + log + ")";
}

void ignoreProgress(long, paranoia_cb_mode_t) {}

struct CdioCloser {
    void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
struct DriveCloser { // closes the cdda drive without the CdIo_t it was made from
    void operator()(cdrom_drive_t* d) const { cdio_cddap_close_no_free_cdio(d); }
};
struct ParanoiaCloser {
    void operator()(cdrom_paranoia_t* p) const { cdio_paranoia_free(p); }
};

// The track table is filled once by open; paranoia_ is set only when the disc has an audio track
// and every cdda step succeeded.
class DriveDisc final : public Disc {
  public:
    const std::vector<TrackInfo>& tracks() const override { return tracks_; }

    Error open(const std::string& device) {
        device_ = device;
        cdio_.reset(cdio_open(device.c_str(), DRIVER_DEVICE));
        if (!cdio_) return {ErrDeviceNotReady, withLog(device + ": cannot open the CD drive")};
        track_t first = cdio_get_first_track_num(cdio_.get());
        track_t count = cdio_get_num_tracks(cdio_.get());
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0)
            return {ErrDeviceNotReady,
                    withLog(device + ": no disc in the drive, or its contents cannot be read")};
        // A track's length runs to the next track's LSN, and the last track's runs to the
        // lead-out: a track at 150 followed by one at 15150 gets 15000 sectors.
        for (int i = 0; i < count; ++i) {
            track_t n = track_t(first + i);
            lsn_t start = cdio_get_track_lsn(cdio_.get(), n);
            lsn_t next = cdio_get_track_lsn(cdio_.get(), i + 1 < count ? track_t(n + 1)
                                                                       : track_t(CDIO_CDROM_LEADOUT_TRACK));
            // Refusing equal or decreasing starts keeps every length above zero, as TrackInfo
            // requires.
            if (start == CDIO_INVALID_LSN || next == CDIO_INVALID_LSN || next <= start || n > 99)
                return {ErrDeviceNotReady, withLog(device + ": the disc's table of contents is unreadable")};
            tracks_.push_back(
                {int(n), start, next - start, cdio_get_track_format(cdio_.get(), n) == TRACK_FORMAT_AUDIO});
        }
        if (std::none_of(tracks_.begin(), tracks_.end(), [](const TrackInfo& t) { return t.audio; }))
            return {}; // a data disc opens; play reports that it has no audio
        drive_.reset(cdio_cddap_identify_cdio(cdio_.get(), CDDA_MESSAGE_FORGETIT, nullptr));
        if (!drive_ || cdio_cddap_open(drive_.get()) != 0)
            return {ErrHardware, withLog(device + ": the drive cannot read audio")};
        paranoia_.reset(cdio_paranoia_init(drive_.get()));
        if (!paranoia_) return {ErrHardware, withLog(device + ": cannot start paranoia reading")};
        // Full paranoia without the never-skip flag, so that together with the retry limit in
        // readAudio a badly damaged sector ends in an error instead of endless retries.
        cdio_paranoia_modeset(paranoia_.get(), PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        return {};
    }

    Error readAudio(std::int64_t lsn, int count, std::int16_t* out) override {
        if (!paranoia_) return {ErrHardware, device_ + ": the disc has no audio"};
        // Seeks only when the request does not follow the previous read, so sequential calls
        // stream; nextLsn_ of -1 after a failure forces a seek.
        if (lsn != nextLsn_) cdio_paranoia_seek(paranoia_.get(), int32_t(lsn), SEEK_SET);
        for (int i = 0; i < count; ++i) {
            // At most 20 retries per sector; the buffer returned belongs to paranoia and is copied
            // out at once.
            std::int16_t* sector = cdio_paranoia_read_limited(paranoia_.get(), ignoreProgress, 20);
            if (!sector) {
                nextLsn_ = -1;
                return {ErrHardware, withLog(device_ + ": cannot read sector " + std::to_string(lsn + i))};
            }
            // Sector i starts i * 1176 samples in: 588 stereo frames, the 2352 bytes copied.
            std::memcpy(out + std::int64_t(i) * FramesPerSector * 2, sector, SectorBytes);
        }
        nextLsn_ = lsn + count;
        return {};
    }

    // Paranoia and the cdda drive go first; cdio_eject_media takes the raw handle and frees it, a
    // handle left behind is destroyed, and the disc is unusable afterwards either way.
    Error eject() override {
        paranoia_.reset();
        drive_.reset();
        CdIo_t* raw = cdio_.release();
        driver_return_code_t rc = cdio_eject_media(&raw); // frees the handle
        if (raw) cdio_destroy(raw);
        if (rc != DRIVER_OP_SUCCESS)
            return {ErrHardware, withLog(device_ + ": the tray did not open: " + cdio_driver_errmsg(rc))};
        return {};
    }

  private:
    std::string device_;
    // Teardown order matters: paranoia before its drive, the drive before the CdIo_t it reads.
    std::unique_ptr<CdIo_t, CdioCloser> cdio_;
    std::unique_ptr<cdrom_drive_t, DriveCloser> drive_;
    std::unique_ptr<cdrom_paranoia_t, ParanoiaCloser> paranoia_;
    std::vector<TrackInfo> tracks_;
    // The LSN right after the last successful read; -1 when unknown.
    std::int64_t nextLsn_ = -1;
};

bool isImage(const std::string& source) {
    struct stat st {};
    return !source.empty() && ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The drive named, or the system's default one.
Error driveName(const std::string& source, std::string& out) {
    if (!source.empty()) {
        out = source;
        return {};
    }
    quietLibcdio();
    char* name = cdio_get_default_device(nullptr);
    if (!name)
        return {ErrDeviceNotReady,
                withLog("no CD drive found (TALUVO_CDROM may name a drive or a .cue image)")};
    out = name;
    cdio_free(name);
    return {};
}

} // namespace

// A stale log message is dropped first so the error only carries what this open logged; out
// changes only on success.
Error openDriveDisc(const std::string& device, std::unique_ptr<Disc>& out) {
    quietLibcdio();
    takeLogMessage();
    auto disc = std::make_unique<DriveDisc>();
    if (Error e = disc->open(device)) return e;
    out = std::move(disc);
    return {};
}

Error closeDriveTray(const std::string& device) {
    quietLibcdio();
    takeLogMessage();
    driver_id_t driver = DRIVER_DEVICE;
    if (cdio_close_tray(device.c_str(), &driver) != DRIVER_OP_SUCCESS)
        return {ErrHardware, withLog(device + ": the tray did not close")};
    return {};
}

// A regular file is a CUE sheet; a path that does not exist fails with the system's error text;
// any other path that is not a block device is refused; an empty source goes to the default drive.
Error openDisc(const std::string& source, std::unique_ptr<Disc>& out) {
    if (isImage(source)) return openCueDisc(source, out);
    struct stat st {};
    if (!source.empty() && ::stat(source.c_str(), &st) != 0)
        return {ErrFileNotFound, source + ": " + std::strerror(errno)};
    // A drive is a block device; a FIFO, a folder or another kind of file names neither a drive nor
    // an image, and opening it as a drive could wait for ever.
    if (!source.empty() && !S_ISBLK(st.st_mode))
        return {ErrInvalidFile, source + ": neither a CD drive nor a CUE sheet"};
    std::string device;
    if (Error e = driveName(source, device)) return e;
    return openDriveDisc(device, out);
}

Error closeTray(const std::string& source) {
    if (isImage(source)) return {};
    std::string device;
    if (Error e = driveName(source, device)) return e;
    return closeDriveTray(device);
}

} // namespace mci::cdaudio
