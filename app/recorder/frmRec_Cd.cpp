// The audio CD: opened under the alias "CDAID" and driven with command strings; TimerCd polls the
// track, the time and the progress within the track every 10 ms.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/core/DeviceTypes.h"
#include "app/core/basRecorder.h"
#include "app/media/basRecorder_Mci.h"
#include "app/recorder/frmRec.h"
#include "app/recorder/frmRec_Pointer.h"

using namespace basRecorder;

namespace {

// Pads to at least two digits and never cuts: 5 gives "05", 42 stays "42" and 123 stays "123".
QString TwoDigits(long v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The CD's open command: the drive, or the CUE sheet `image` (a name without double quotes).
QString OpenCdCommand(const QString& image, const QString& flags) {
    // The quotes keep a CUE sheet name with spaces as one device name. For example, image "/d/a
    // b.cue" with flags " shareable" builds: open "/d/a b.cue" type cdaudio alias, then
    // windowcore::CdAlias, then " shareable".
    const QString device =
        image.isEmpty() ? QStringLiteral("cdaudio") : QStringLiteral("\"%1\" type cdaudio").arg(image);
    return QStringLiteral("open ") + device + QStringLiteral(" alias ") + windowcore::CdAlias + flags;
}

} // namespace

// Each step must succeed before the next one is sent: open, then time format tmsf, then the track
// count. A failure at any step runs btnClose_Click and restores the pointer, so the window is
// never left half open.
void frmRec::OpenAudioCd(const QString& image) {
    BusyPointer();
    CdImage = image;
    mci->setCommand(QStringLiteral("close"));
    // Closes any CD alias left from an earlier open before the new one; its result is not looked
    // at.
    SendMciString(windowcore::CdCommand(QStringLiteral("close")), MciReply, True, nullptr);
    bool ok = false;
    LastMciResult =
        SendMciString(OpenCdCommand(CdImage, QStringLiteral(" shareable")), MciReply, False, nullptr);
    if (LastMciResult == 0) {
        CdIsOpen = True;
        LastMciResult =
            SendMciString(windowcore::CdCommand(QStringLiteral("set"), QStringLiteral("time format tmsf")),
                          MciReply, False, nullptr);
        if (LastMciResult == 0) {
            LastMciResult = SendMciString(
                windowcore::CdCommand(QStringLiteral("status"), QStringLiteral("number of tracks")), MciReply,
                False, nullptr);
            ok = LastMciResult == 0;
        }
    }
    if (!ok) {
        btnClose_Click();
        NormalPointer();
        return;
    }
    // Counted only after a successful open, so a wait that noted the serial can tell that a
    // different disc was opened since.
    ++cdOpenSerial_;
    const long tracks = LeadingNumber(MciReply);
    // A count outside 1 to 99 is stored as 0. For example, "12" gives 12, while "0" or "150" give
    // 0. With 0, CdPrev and CdNext do not seek.
    CdTrackCount = short(tracks > 0 && tracks <= 99 ? tracks : 0);
    TimerCd->start();
    DrawStatus(QStringLiteral("OPEN"), QString(), 0);
    CurrentCommand = QStringLiteral("open");
    ApplyRow(windowcore::Row::Opened);
    cboDev->setEnabled(false);
    ApplyRow(windowcore::Row::CdReady);
    // The CD steps offer nothing for Back or Step, so those buttons are hidden while the CD is
    // open.
    mci->setBackVisible(false);
    mci->setStepVisible(false);
    txtFile->setText(QStringLiteral("Compact Disc Audio"));
    NormalPointer();
}

// `this` as the notify target sends the end-of-play notice back to this window.
bool frmRec::CdPlay() {
    // A play resumed after Pause asks for the notice too, so the end of the disc always reaches
    // mciCDAudioDone.
    LastMciResult = SendMciString(windowcore::CdCommand(QStringLiteral("play"), QStringLiteral("notify")),
                                  MciReply, False, this);
    // The timer stops before the close, so no tick polls an alias that is being closed.
    if (LastMciResult != 0) {
        TimerCd->stop();
        btnClose_Click();
        NormalPointer();
        return false;
    }
    // Eject stays off while the disc plays; CdStop and mciCDAudioDone turn it back on.
    SetButton(windowcore::Eject, false);
    return true;
}

void frmRec::CdPause() {
    LastMciResult = SendMciString(windowcore::CdCommand(QStringLiteral("pause")), MciReply, False, nullptr);
}

// Stop alone keeps the position. During a play it seeks to the current track, which in tmsf format
// means that track's start: "seek to 3" goes to the beginning of track 3.
void frmRec::CdStop() {
    LastMciResult = SendMciString(windowcore::CdCommand(QStringLiteral("stop")), MciReply, False, nullptr);
    if (CurrentCommand == QLatin1String("play")) {
        LastMciResult = SendMciString(windowcore::CdCommand(QStringLiteral("seek"), QStringLiteral("to ")) +
                                          QString::number(CdTrack),
                                      MciReply, False, nullptr);
        SetButton(windowcore::Eject, true);
    }
}

// A reply above 99 counts as track 1. A reply of 0 or one that cannot be read moves nothing, but
// the status line still shows BEGIN.
void frmRec::CdPrev() {
    LastMciResult =
        SendMciString(windowcore::CdCommand(QStringLiteral("status"), QStringLiteral("current track")),
                      MciReply, False, nullptr);
    const long track = LeadingNumber(MciReply);
    if (track > 0) {
        CdTrack = short(track > 99 ? 1 : track);
        if (CdTrackCount > 0) {
            SendMciString(windowcore::CdCommand(QStringLiteral("stop")), MciReply, False, nullptr);
            // The step wraps around: from track 5 it goes to 4, and from track 1 of 12 it goes to
            // 12.
            const int target = CdTrack == 1 ? CdTrackCount : CdTrack - 1;
            LastMciResult =
                SendMciString(windowcore::CdCommand(QStringLiteral("seek"), QStringLiteral("to ")) +
                                  QString::number(target),
                              MciReply, False, nullptr);
            // After the seek a running play is restarted through mci_PlayClick, so the new track
            // plays rather than stays stopped.
            if (CurrentCommand == QLatin1String("play")) {
                short cancel = 0;
                mci_PlayClick(cancel);
            }
        }
    }
    StatusLeft = QStringLiteral("BEGIN");
    DrawStatus(StatusLeft, StatusRight, 0);
}

void frmRec::CdNext() {
    LastMciResult =
        SendMciString(windowcore::CdCommand(QStringLiteral("status"), QStringLiteral("current track")),
                      MciReply, False, nullptr);
    const long track = LeadingNumber(MciReply);
    if (track > 0) {
        CdTrack = short(track > 99 ? 1 : track);
        if (CdTrackCount > 0) {
            SendMciString(windowcore::CdCommand(QStringLiteral("stop")), MciReply, False, nullptr);
            // From track 4 of 12 it seeks to 5; from track 12 of 12 it seeks to "start", the
            // beginning of the disc.
            const QString target =
                CdTrack < CdTrackCount ? QString::number(CdTrack + 1) : QStringLiteral("start");
            LastMciResult =
                SendMciString(windowcore::CdCommand(QStringLiteral("seek"), QStringLiteral("to ")) + target,
                              MciReply, False, nullptr);
            if (CurrentCommand == QLatin1String("play")) {
                short cancel = 0;
                mci_PlayClick(cancel);
            }
        }
    }
    StatusLeft = QStringLiteral("END");
    DrawStatus(StatusLeft, StatusRight, 0);
}

// Toggles on DoorOpen, which is left as it is here. Only opening the door stops the poll, and
// closing it does not restart the timer.
void frmRec::CdEject() {
    if (DoorOpen != True) {
        TimerCd->stop();
        LastMciResult =
            SendMciString(windowcore::CdCommand(QStringLiteral("set"), QStringLiteral("door open")), MciReply,
                          False, nullptr);
        StatusLeft = QStringLiteral("EJECT");
    } else {
        LastMciResult =
            SendMciString(windowcore::CdCommand(QStringLiteral("set"), QStringLiteral("door closed")),
                          MciReply, False, nullptr);
        StatusLeft = QStringLiteral("DOOR CLOSED");
    }
    StatusRight = QString();
    DrawStatus(StatusLeft, StatusRight, 0);
}

// With PlayLoop the alias is closed and opened again, this time without " shareable", and then
// played through mci_PlayClick. A failed reopen stops the poll and closes the window's device.
void frmRec::mciCDAudioDone() {
    if (PlayLoop == True) {
        SendMciString(windowcore::CdCommand(QStringLiteral("close")), MciReply, True, nullptr);
        bool ok = false;
        LastMciResult = SendMciString(OpenCdCommand(CdImage, QString()), MciReply, False, nullptr);
        if (LastMciResult == 0) {
            CdIsOpen = True;
            LastMciResult = SendMciString(
                windowcore::CdCommand(QStringLiteral("set"), QStringLiteral("time format tmsf")), MciReply,
                False, nullptr);
            ok = LastMciResult == 0;
        }
        if (!ok) {
            TimerCd->stop();
            btnClose_Click();
            return;
        }
        ApplyRow(windowcore::Row::Playing);
        short cancel = 0;
        mci_PlayClick(cancel);
        StatusLeft = QStringLiteral("PLAY");
        DrawStatus(StatusLeft, StatusRight, 0);
    } else {
        ApplyRow(windowcore::Row::Ready);
        // Setting CurrentCommand back to "open" keeps CdStop, CdPrev and CdNext from treating the
        // finished disc as playing.
        CurrentCommand = QStringLiteral("open");
        SetButton(windowcore::Eject, true);
        StatusLeft = QStringLiteral("DONE");
        DrawStatus(StatusLeft, StatusRight, 0);
    }
}

// Each tick asks for the current track, the position and that track's length. Any error ends the
// poll and closes the device.
void frmRec::TimerCd_Timer() {
    if (!CdIsOpen) return;
    // A tick does not begin while an earlier one is still running (an error box is open).
    if (inCdPoll_) return;
    inCdPoll_ = true;
    // The lambda clears inCdPoll_ after the close, so a later open can poll again. It returns
    // nothing, which lets `return fail();` leave the tick in one statement.
    const auto fail = [this] {
        TimerCd->stop();
        btnClose_Click();
        inCdPoll_ = false;
    };
    LastMciResult =
        SendMciString(windowcore::CdCommand(QStringLiteral("status"), QStringLiteral("current track")),
                      MciReply, False, nullptr);
    if (LastMciResult != 0) return fail();
    const long track = LeadingNumber(MciReply);
    if (track > 0) {
        CdTrack = short(track > 99 ? 1 : track);
        LastMciResult =
            SendMciString(windowcore::CdCommand(QStringLiteral("status"), QStringLiteral("position")),
                          MciReply, False, nullptr);
        if (LastMciResult != 0) return fail();
        const TimeCode position = ReadTmsf(MciReply);
        const long posTrack = position.track;
        const long posMin = position.minutes;
        const long posSec = position.seconds;
        // The status reads, for example, "Track: 3 of 12    Time: 02:30". The " of" part is
        // dropped while the count is unknown (0).
        StatusRight = QStringLiteral("Track: ") + QString::number(posTrack);
        if (CdTrackCount > 0) StatusRight += QStringLiteral(" of ") + QString::number(CdTrackCount);
        StatusRight +=
            QStringLiteral("    Time: ") + TwoDigits(posMin) + QLatin1Char(':') + TwoDigits(posSec);
        LastMciResult =
            SendMciString(windowcore::CdCommand(QStringLiteral("status"), QStringLiteral("length track ")) +
                              QString::number(CdTrack),
                          MciReply, False, nullptr);
        if (LastMciResult != 0) return fail();
        // Percent example: position 3:02:30 gives 2*60+30 = 150 s, and a track length of 5:00
        // gives 300 s, so the bar shows 50. A length of 0 is divided as 1, and any value above 100
        // is held at 100.
        const long lenSeconds = ReadMsf(MciReply).wholeSeconds();
        double percent = double(posMin * 60 + posSec) * 100.0 / double(lenSeconds == 0 ? 1 : lenSeconds);
        if (percent > 100) percent = 100;
        StatusPercent = float(percent);
    }
    // When no track is reported, the status is redrawn with the previous StatusRight and
    // StatusPercent.
    DrawStatus(StatusLeft, StatusRight, StatusPercent);
    inCdPoll_ = false;
}
