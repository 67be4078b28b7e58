// The window menu's "Trim...": the trim dialog over the sound the wave device holds, and the cuts it
// asks for. A take stays a take (Save as ever); an opened file becomes one that Save writes back.
#include <QPushButton>

#include "app/recorder/frmRec.h"
#include "app/recorder/frmTrim.h"

bool frmRec::CanTrim() const {
    const bool stopped = CurrentCommand == QLatin1String("open") || CurrentCommand == QLatin1String("stop");
    return stopped && !mci->DeviceAlias().isEmpty() &&
           mci->DeviceType().compare(QLatin1String("WaveAudio"), Qt::CaseInsensitive) == 0 &&
           mci->Length() > 0;
}

void frmRec::ShowTrim() {
    if (!CanTrim()) return;
    const long length = mci->Length();
    frmTrim::Transport transport;
    transport.position = [this] { return mci->Position(); };
    transport.play = [this](long from, long to) { mci->PlaySpan(from, to); };
    transport.stop = [this] {
        mci->setNotify(false);
        mci->setWait(true);
        mci->setCommand(QStringLiteral("stop"));
    };
    frmTrim dialog(this, mci->Peaks(), length, transport);
    if (dialog.exec() != QDialog::Accepted) return;
    const long start = dialog.StartMs(), end = dialog.EndMs();
    if (start <= 0 && end >= length) return;

    // The end first (a truncation), then the start (which moves what follows it).
    const QString text = QStringLiteral("Trimming...");
    const QString name = QStringLiteral("trimProgress");
    bool cancelled = false;
    if (end < length)
        cancelled = RunWithProgress(text, name, [this, end](const std::function<bool(double)>& progress) {
            mci->DeleteInBackground(end, std::nullopt, progress);
        });
    if (mci->Error() == 0 && start > 0)
        cancelled = RunWithProgress(text, name, [this, start](const std::function<bool(double)>& progress) {
            mci->DeleteInBackground(std::nullopt, start, progress);
        });
    if (mci->Error() != 0 && !cancelled) ReportControlError();

    const long now = mci->Length();
    if (now != length) {
        // What the device holds is no longer what its file holds: unsaved, as a new take is.
        if (RecordFileName.isEmpty()) RecordFileName = mci->FileName();
        SetButton(windowcore::Save, true);
    }
    StatusLeft = QStringLiteral("LENGTH ") + FormatMinSec(now / 1000);
    DrawStatus(StatusLeft, StatusRight, 0);
}
