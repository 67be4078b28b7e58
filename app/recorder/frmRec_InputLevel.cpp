// The live level in the microphone box, while the window menu's "Show input level" carries its
// mark. The level is the device layer's "status ALIAS level" of the control's open device: the
// peak of the last 50 ms (while recording the input, while playing what plays, otherwise the input
// opened for metering while it is asked). While a play or recording runs, the control's status
// update (every 10 ms) brings it, asked at most every 40 ms so that the 50 ms spans overlap and no
// peak falls between two of them; otherwise TimerLevel asks every 50 ms. With the entry off, or no
// device open, nothing is asked and nothing is drawn into the box.
#include <QLabel>
#include <QTimer>

#include "app/media/MMControl.h"
#include "app/mixer/InputLevelMeter.h"
#include "app/recorder/frmRec.h"
#include "mci/Engine.h"

namespace {

constexpr int kAskEveryMs = 40;

bool PlaysOrRecords(const QString& command) {
    return command == QLatin1String("play") || command == QLatin1String("record");
}

} // namespace

void frmRec::SetShowInputLevel(bool on) {
    ShowInputLevel = on;
    ScheduleInputLevel();
    if (on) ReadInputLevel(); // at once, not a tick later
}

void frmRec::ScheduleInputLevel() {
    // No device, nothing to ask: no timer either. The status update, which runs while a device is
    // open, starts it again.
    if (!ShowInputLevel || picMic->isHidden() || mci->DeviceAlias().isEmpty()) {
        TimerLevel->stop();
        mtrMic->clear();
        return;
    }
    if (PlaysOrRecords(CurrentCommand))
        TimerLevel->stop();
    else if (!TimerLevel->isActive())
        TimerLevel->start();
}

void frmRec::ReadInputLevel() {
    const QString alias = mci->DeviceAlias();
    if (!ShowInputLevel || picMic->isHidden() || alias.isEmpty()) {
        mtrMic->clear(); // no device: nothing is measured, and an empty bar would read as silence
        return;
    }
    const mci::Reply reply = MciEngine().sendString("status " + alias.toStdString() + " level");
    bool number = false;
    const int peak = QString::fromStdString(reply.text).trimmed().toInt(&number);
    if (reply.ok() && number)
        mtrMic->setPeak(peak);
    else
        mtrMic->clear();
}

void frmRec::InputLevelStatusUpdate() {
    ScheduleInputLevel();
    if (!ShowInputLevel || picMic->isHidden() || !PlaysOrRecords(CurrentCommand)) return;
    if (levelAsked_.isValid() && levelAsked_.elapsed() < kAskEveryMs) return;
    levelAsked_.start();
    ReadInputLevel();
}
