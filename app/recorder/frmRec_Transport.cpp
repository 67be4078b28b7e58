// The transport buttons of the multimedia control, its done, status-update and eject-completed
// events. In CD mode the handlers run the CD steps (frmRec_Cd.cpp) at the marked points.
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/core/basRecorder.h"
#include "app/media/basRecorder_Mci.h"
#include "app/recorder/frmRec.h"
#include "app/recorder/frmRec_Pointer.h"
#include "app/support/MsgBox.h"
#include "app/support/bas_DialogFile.h"
#include "app/support/bas_ExistFile.h"

using namespace basRecorder;

QString MakeFileFilter(const QString& description, const QString& pattern); // frmRec_Files.cpp
QString ShortPathName(QString path);                                        // frmRec_Files.cpp
QString RecordingFileFilter();                                              // frmRec_Files.cpp
QString WithSaveExtension(const QString& path, int filterIndex);            // frmRec_Files.cpp

// Whole minutes without a leading zero, then the seconds with two digits: 125 gives "2:05".
QString FormatMinSec(long seconds) {
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

namespace {

bool IsVideo(const MMControl* mci) {
    return mci->DeviceType() == QLatin1String("AVIVideo");
}

} // namespace

bool frmRec::ReportControlError() {
    if (mci->Error() == 0) return False;
    MsgBox(mci->ErrorMessage(), vbOKOnly | vbCritical);
    return True;
}

void frmRec::mci_PlayClick(short& Cancel) {
    BusyPointer();
    Cancel = 0;
    if (CdMode) {
        if (!CdPlay()) return;
    } else {
        Cancel = -1;
        // A play resumed after Pause asks for its notice too: the layer may have ended the first
        // play's notice at the pause, and without one the end would leave the window playing silence.
        mci->setNotify(true);
        mci->setWait(false);
        mci->setShareable(false);
        mci->setCommand(QStringLiteral("play"));
        if (ReportControlError()) {
            btnClose_Click();
            NormalPointer();
            return;
        }
    }
    CurrentCommand = QStringLiteral("play");
    ApplyRow(windowcore::Row::Playing);
    if (IsVideo(mci)) {
        ApplyRow(windowcore::Row::FramesOff);
    }
    StatusLeft = QStringLiteral("PLAY");
    DrawStatus(StatusLeft, StatusRight, 0);
    NormalPointer();
}

void frmRec::mci_PauseClick(short& /*Cancel*/) {
    if (CdMode) CdPause();
    ApplyRow(windowcore::Row::Halted);
    if (IsVideo(mci)) {
        ApplyRow(windowcore::Row::FramesOn);
    }
    if (CurrentCommand == QLatin1String("record")) {
        ApplyRow(windowcore::Row::TakePaused);
    } else if (CurrentCommand == QLatin1String("play")) {
        ApplyRow(windowcore::Row::PlayPaused);
    }
    CurrentCommand = QStringLiteral("pause");
    StatusLeft = QStringLiteral("PAUSE");
    DrawStatus(StatusLeft, StatusRight, 0);
}

void frmRec::mci_StopClick(short& Cancel) {
    Cancel = -1;
    StopTransport(true);
}

void frmRec::StopTransport(bool rewind) {
    ApplyRow(windowcore::Row::Halted);
    if (CdMode) CdStop();
    mci->setNotify(false);
    mci->setWait(false);
    mci->setCommand(QStringLiteral("stop"));
    if (IsVideo(mci)) {
        ApplyRow(windowcore::Row::FramesOn);
    }
    if (CurrentCommand == QLatin1String("record")) {
        ApplyRow(windowcore::Row::TakeStopped);
    } else if (CurrentCommand == QLatin1String("play")) {
        ApplyRow(windowcore::Row::PlayStopped);
        if (!rewind) {
            // Stopped by a failure: the position stays where the sound broke off.
        } else if (mci->DeviceType() == QLatin1String("Sequencer")) {
            mci->setTo(0);
            mci->setCommand(QStringLiteral("seek"));
        } else {
            mci->setNotify(false);
            mci->setWait(false);
            mci->setCommand(QStringLiteral("prev"));
        }
    }
    CurrentCommand = QStringLiteral("stop");
    StatusLeft = QStringLiteral("STOP");
    DrawStatus(StatusLeft, StatusRight, 0);
}

// Back and Step: the frame move itself, with its word on the status line; no button or state changes.
void frmRec::FrameMove(const QString& command, short& Cancel) {
    mci->setNotify(false);
    mci->setWait(false);
    Cancel = -1;
    mci->setCommand(command);
    StatusLeft = command.toUpper();
    DrawStatus(StatusLeft, StatusRight, 0);
}

void frmRec::mci_BackClick(short& Cancel) {
    FrameMove(QStringLiteral("back"), Cancel);
}

void frmRec::mci_StepClick(short& Cancel) {
    FrameMove(QStringLiteral("step"), Cancel);
}

void frmRec::mci_PrevClick(short& Cancel) {
    ApplyRow(windowcore::Row::Ends);
    if (CurrentCommand == QLatin1String("play")) {
        ApplyRow(windowcore::Row::Resumed);
    }
    const QString entry = cboDev->currentText();
    if (entry == QLatin1String("CDAudio")) {
        CdPrev();
    } else {
        if (entry == QLatin1String("Sequencer")) {
            Cancel = -1;
            if (CurrentCommand == QLatin1String("play")) mci->setCommand(QStringLiteral("pause"));
            mci->setTo(0);
            mci->setCommand(QStringLiteral("seek"));
        } else {
            Cancel = -1;
            mci->setNotify(false);
            mci->setWait(false);
            mci->setCommand(QStringLiteral("prev"));
        }
        if (CurrentCommand == QLatin1String("play")) {
            mci->setNotify(true);
            mci->setWait(false);
            mci->setCommand(QStringLiteral("play"));
        }
    }
    StatusLeft = QStringLiteral("BEGIN");
    DrawStatus(StatusLeft, StatusRight, 0);
}

void frmRec::mci_NextClick(short& Cancel) {
    ApplyRow(windowcore::Row::Ends);
    const QString entry = cboDev->currentText();
    if (entry == QLatin1String("CDAudio")) {
        CdNext();
    } else if (entry == QLatin1String("Sequencer")) {
        Cancel = -1;
        const bool playing = CurrentCommand == QLatin1String("play");
        if (playing) mci->setCommand(QStringLiteral("stop"));
        mci->setTo(mci->Length());
        mci->setCommand(QStringLiteral("seek"));
        ApplyRow(windowcore::Row::Ready);
        if (playing) {
            // A play from the end would start the song over rather than end at once, so the done
            // handling that such a play's end would bring runs here: a restart with Play loop, or
            // "DONE".
            StatusLeft = QStringLiteral("END");
            DrawStatus(StatusLeft, StatusRight, 0);
            mci_Done(1);
            return;
        }
        CurrentCommand = QStringLiteral("open");
    } else {
        Cancel = -1;
        mci->setNotify(false);
        mci->setWait(false);
        mci->setCommand(QStringLiteral("next"));
        mci_Done(1);
    }
    StatusLeft = QStringLiteral("END");
    DrawStatus(StatusLeft, StatusRight, 0);
}

void frmRec::mci_RecordClick(short& Cancel) {
    long recordMode = 0;
    if (CurrentCommand == QLatin1String("close")) {
        FileFilter = RecordingFileFilter();
        QString fileTitle;
        int filterIndex = 1;
        QString chosen = ShowSaveDialog(this, FileFilter, QStringLiteral("File Wave Audio to Record?"),
                                              QStringLiteral("wav"), fileTitle, QString(), filterIndex);
        if (chosen.isEmpty()) {
            Cancel = -1; // nothing has changed, and the control must not record either
            return;
        }
        chosen = WithSaveExtension(chosen, filterIndex);
        mci->setDeviceType(cboDev->itemText(4));
        mci->setNotify(false);
        mci->setWait(false);
        mci->setCommand(QStringLiteral("close"));
        RecordFileName = chosen;
        // A file already at the chosen path stays until Save replaces it in one step, so a recording
        // that is abandoned (or fails) does not take the old file with it.
        // The device records to exactly the chosen path, the one Save reopens afterwards.
        SetMediaFile(ShortPathName(RecordFileName));
        txtFile->clear();
        mci->setNotify(false);
        mci->setWait(false);
        mci->setShareable(false);
        mci->setCommand(QStringLiteral("open"));
        mci->setTimeFormat(0);
        mci->setUpdateInterval(10);
        ApplyRow(windowcore::Row::FilesLocked);
        cboDev->setEnabled(false);
        recordMode = 1;
    } else if (CurrentCommand == QLatin1String("pause") && !RecordFileName.isEmpty()) {
        recordMode = 0;
    } else {
        Cancel = -1;
        return;
    }
    ApplyRow(windowcore::Row::Recording);
    mci->setRecordMode(recordMode);
    mci->setNotify(false);
    mci->setWait(false);
    CurrentCommand = QStringLiteral("record");
    // The record command is given here rather than left to the control, so that a device that cannot
    // record (an unwritable folder, no capture device) is reported instead of showing "RECORD".
    Cancel = -1;
    mci->setCommand(QStringLiteral("record"));
    if (ReportControlError()) {
        const bool resumed = recordMode == 0;
        if (resumed) {
            // The recording made so far is still in the device: keep it savable.
            CurrentCommand = QStringLiteral("pause");
            ApplyRow(windowcore::Row::TakeKept);
            StatusLeft = QStringLiteral("PAUSE");
            DrawStatus(StatusLeft, StatusRight, 0);
        } else {
            RecordFileName = QString();
            btnClose_Click();
        }
        return;
    }
    StatusLeft = QStringLiteral("RECORD");
    DrawStatus(StatusLeft, StatusRight, 0);
}

void frmRec::mci_EjectClick(short& /*Cancel*/) {
    if (CdMode) CdEject();
    ApplyRow(windowcore::Row::DoorMoving);
}

void frmRec::mci_EjectCompleted(long /*Errorcode*/) {
    DoorOpen = !DoorOpen;
    if (DoorOpen == True) return;
    BusyPointer();
    if (CdMode) {
        const QPointer<frmRec> self(this);
        const unsigned opening = cdOpenSerial_;
        WaitSeconds(12);
        if (!self) return;
        // The wait lets the user close the CD, open it anew or open the tray again; the poll and the
        // buttons come back only for the disc that is still open with its door closed.
        if (!CdIsOpen || opening != cdOpenSerial_ || DoorOpen == True) {
            NormalPointer();
            return;
        }
        TimerCd->start();
    }
    ApplyRow(windowcore::Row::PlayStopped);
    NormalPointer();
}

void frmRec::mci_Done(short NotifyCode) {
    if (NotifyCode == 8) {
        TransportFailed(mci->NotifyMessage());
        return;
    }
    if (!(NotifyCode == 1 && CurrentCommand == QLatin1String("play"))) return;
    if (PlayLoop == True) {
        ApplyRow(windowcore::Row::Playing);
        mci->setTo(mci->Start());
        mci->setCommand(QStringLiteral("seek"));
        mci->setNotify(true);
        mci->setWait(false);
        mci->setCommand(QStringLiteral("play"));
        StatusLeft = QStringLiteral("PLAY");
    } else {
        ApplyRow(windowcore::Row::Ready);
        CurrentCommand = QStringLiteral("open");
        StatusLeft = QStringLiteral("DONE");
    }
    DrawStatus(StatusLeft, StatusRight, 0);
}

void frmRec::TransportFailed(const QString& description) {
    const bool playing = CurrentCommand == QLatin1String("play");
    const bool recording = CurrentCommand == QLatin1String("record");
    if (!playing && !recording) return;
    QString what = description.trimmed();
    if (what.isEmpty()) what = QStringLiteral("The device stopped with a failure.");
    if (playing) {
        while (what.endsWith(QLatin1Char('.')))
            what.chop(1);
        what =
            QStringLiteral("Playback stopped: ") + what + QStringLiteral(". Press Play to go on from there.");
    }
    if (recording) {
        while (what.endsWith(QLatin1Char('.')))
            what.chop(1);
        what = QStringLiteral("Recording stopped: ") + what +
               QStringLiteral(". Everything recorded up to then is kept; press Save to keep it.");
    }
    const QPointer<frmRec> self(this);
    MsgBox(what, vbOKOnly | vbCritical);
    if (!self) return;
    // The box let events run: act only on the play or recording that broke, if nothing ended it.
    if (CurrentCommand != (playing ? QLatin1String("play") : QLatin1String("record"))) return;
    StopTransport(false);
}

void frmRec::mci_StatusUpdate() {
    const double length = mci->Length() == 0 ? 1.0 : double(mci->Length());
    const long position = mci->Position();
    StatusPercent = float(double(position) * 100.0 / length);
    if (IsVideo(mci)) {
        StatusRight = QStringLiteral("Frame: ") + QString::number(position);
        DrawStatus(StatusLeft, StatusRight, StatusPercent);
    } else {
        StatusRight = QStringLiteral("Time: ") + FormatMinSec(position / 1000);
        const bool noBar =
            CurrentCommand == QLatin1String("record") || CurrentCommand == QLatin1String("stop");
        DrawStatus(StatusLeft, StatusRight, noBar ? 0.0f : StatusPercent);
    }
    InputLevelStatusUpdate();
}
