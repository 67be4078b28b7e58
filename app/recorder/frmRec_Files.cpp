// Opening a media file of the chosen device type, and saving a new recording.
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <memory>

#include "app/core/DeviceTypes.h"
#include "app/core/basRecorder.h"
#include "app/recorder/frmRec.h"
#include "app/recorder/frmRec_Pointer.h"
#include "app/support/MsgBox.h"
#include "app/support/bas_DialogFile.h"
#include "mci/Errors.h"

using namespace basRecorder;

namespace {

struct DeviceFilter {
    const char* description;
    const char* filterDescription;
    const char* pattern;
};

// What a recording can be saved as: wave first, then the compressed formats. The extension of the
// name chosen says which; a name without one takes the filter's.
struct SaveFormat {
    const char* filterDescription;
    const char* extension;
};
constexpr SaveFormat kSaveFormats[] = {
    {"Wave Audio (*.wav)", "wav"}, {"FLAC (*.flac)", "flac"}, {"Ogg Vorbis (*.ogg)", "ogg"},
    {"Opus (*.opus)", "opus"},     {"MP3 (*.mp3)", "mp3"},
};

// Further patterns the WaveAudio open dialog offers after its wave filter, the last one every sound
// it plays.
constexpr DeviceFilter kMoreWaveFilters[] = {
    {"", "FLAC (*.flac)", "*.flac"},
    {"", "Ogg Vorbis (*.ogg)", "*.ogg;*.oga"},
    {"", "Opus (*.opus)", "*.opus"},
    {"", "MP3 (*.mp3)", "*.mp3"},
    {"", "Sun Audio (*.au)", "*.au"},
    {"", "All supported sounds", "*.wav;*.au;*.flac;*.ogg;*.oga;*.opus;*.mp3"},
};

bool isCompressedName(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("flac") || ext == QLatin1String("ogg") || ext == QLatin1String("oga") ||
           ext == QLatin1String("opus") || ext == QLatin1String("mp3");
}

// Keeps the user's clicks and keys from the window while a save runs behind the progress dialog
// (the window's own drawing and status updates go on).
class InputBlocker : public QObject {
  public:
    InputBlocker(QWidget* window, QWidget* dialog) : window_(window), dialog_(dialog) { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::Drop:
            break;
        case QEvent::Close:
            if (watched == window_) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        return !(widget && dialog_ && (widget == dialog_ || dialog_->isAncestorOf(widget)));
    }

  private:
    QWidget* window_;
    QWidget* dialog_;
};

} // namespace

QString MakeFileFilter(const QString& description, const QString& pattern) {
    const QChar nul(0);
    return description + nul + pattern + nul + nul;
}

QString RecordingFileFilter() {
    const QChar nul(0);
    QString filter;
    for (const SaveFormat& f : kSaveFormats)
        filter += QLatin1String(f.filterDescription) + nul + QStringLiteral("*.") + QLatin1String(f.extension) + nul;
    return filter + nul;
}

QString WithSaveExtension(const QString& path, int filterIndex) {
    const QString ext = QFileInfo(path).suffix().toLower();
    for (const SaveFormat& f : kSaveFormats)
        if (ext == QLatin1String(f.extension)) return path;
    if (ext == QLatin1String("oga")) return path;
    const int index = filterIndex >= 1 && filterIndex <= int(std::size(kSaveFormats)) ? filterIndex - 1 : 0;
    return path + QLatin1Char('.') + QLatin1String(kSaveFormats[index].extension);
}

// Linux file systems have no short names: the path reaches the device layer as it is.
QString ShortPathName(QString path) {
    return path;
}

void frmRec::btnOpen_Click() {
    const int index = cboDev->currentIndex();
    if (index < 0) return;
    if (index == 1) {
        OpenAudioCd();
        return;
    }
    const windowcore::DeviceType& f = windowcore::DeviceTypeAt(index);
    FileFilter = MakeFileFilter(QString::fromLatin1(f.filterDescription), QString::fromLatin1(f.pattern));
    if (index == 4) {
        FileFilter.chop(1); // the closing NUL: more filters follow
        for (const DeviceFilter& more : kMoreWaveFilters)
            FileFilter += MakeFileFilter(QString::fromLatin1(more.filterDescription), QString::fromLatin1(more.pattern))
                              .chopped(1);
        FileFilter += QChar(0);
    }
    QString fileName;
    QString folder;
    int filterIndex = 1;
    OpenFileList = ShowOpenDialog(this, FileFilter, QStringLiteral("Open ") + QLatin1String(f.description),
                                  fileName, folder, QString(), True, False, filterIndex);
    if (!OpenFileList.isEmpty() && !OpenFileList.at(0).isEmpty()) OpenMediaFile(OpenFileList.at(0));
}

void frmRec::OpenMediaFile(QString fileName) {
    txtFile->setText(fileName);
    txtFile->setCursorPosition(int(txtFile->text().size()));
    txtFile->setFocus();
    BusyPointer();
    mci->setNotify(false);
    mci->setWait(true);
    mci->setCommand(QStringLiteral("close"));
    mci->setNotify(false);
    mci->setWait(true);
    mci->setShareable(false);
    mci->setDeviceType(cboDev->itemText(cboDev->currentIndex()));
    SetMediaFile(ShortPathName(fileName));
    CdMode = False;
    CurrentCommand = QStringLiteral("open");
    mci->setCommand(CurrentCommand);
    // A file the device cannot open is reported now, with the layer's reason, and the window goes
    // back to its closed state instead of offering Play on nothing.
    if (mci->Error() != 0) {
        NormalPointer();
        ReportControlError();
        btnClose_Click();
        return;
    }
    if (mci->DeviceType() == QLatin1String("AVIVideo")) {
        mci->setTimeFormat(3);
        ApplyRow(windowcore::Row::FramesOn);
    } else {
        mci->setTimeFormat(0);
    }
    mci->setUpdateInterval(10);
    ApplyRow(windowcore::Row::Opened);
    cboDev->setEnabled(false);
    ApplyRow(windowcore::Row::Ready);
    StatusLeft = QStringLiteral("OPEN");
    StatusRight = QString();
    DrawStatus(StatusLeft, StatusRight, 0);
    NormalPointer();
}

void frmRec::btnSave_Click() {
    StatusLeft = QStringLiteral("SAVE");
    StatusRight = QString();
    DrawStatus(StatusLeft, StatusRight, 0);
    for (;;) {
        BusyPointer();
        bool cancelled = false;
        SetMediaFile(ShortPathName(RecordFileName));
        if (isCompressedName(RecordFileName)) {
            cancelled = SaveWithProgress();
        } else {
            mci->setNotify(false);
            mci->setWait(true);
            mci->setCommand(QStringLiteral("save"));
        }
        if (mci->Error() == 0) break;
        // Reopening would close the recording device and throw the recording away: a failed write keeps
        // the recording and the Save button, and the user may save it somewhere else at once.
        NormalPointer();
        if (cancelled || !ChooseOtherSavePlace()) {
            StatusLeft = CurrentCommand.toUpper();
            DrawStatus(StatusLeft, StatusRight, 0);
            return;
        }
    }
    OpenMediaFile(RecordFileName);
    RecordFileName = QString();
    NormalPointer();
}

bool frmRec::ChooseOtherSavePlace() {
    const int code = mci->Error();
    // A format that cannot hold this sound (not the disk) is offered as wave in the dialog.
    const bool formatFailed = code == mci::ErrFileNotSaved && isCompressedName(RecordFileName);
    const QString question = formatFailed ? QStringLiteral("Save the recording as a wave file instead?")
                                          : QStringLiteral("Save the recording somewhere else?");
    const QPointer<frmRec> self(this);
    const int answer = MsgBox(
        mci->ErrorMessage() + QChar(13) + QChar(13) +
            QStringLiteral("Nothing recorded is lost: the recording is kept until it is saved. ") + question,
        vbYesNo | vbExclamation);
    if (!self || answer != vbYes) return false;
    const QFileInfo old(RecordFileName);
    QString fileName = formatFailed ? old.completeBaseName() + QStringLiteral(".wav") : old.fileName();
    int filterIndex = 1;
    if (!formatFailed) {
        const QString ext = old.suffix().toLower();
        for (int i = 0; i < int(std::size(kSaveFormats)); ++i)
            if (ext == QLatin1String(kSaveFormats[i].extension)) filterIndex = i + 1;
    }
    QString chosen = ShowSaveDialog(this, RecordingFileFilter(), QStringLiteral("Save Recording As"),
                                    QStringLiteral("wav"), fileName, QString(), filterIndex);
    if (!self || chosen.isEmpty()) return false;
    RecordFileName = WithSaveExtension(chosen, filterIndex);
    StatusLeft = QStringLiteral("SAVE");
    DrawStatus(StatusLeft, StatusRight, 0);
    return true;
}

bool frmRec::SaveWithProgress() {
    return RunWithProgress(
        QStringLiteral("Saving ") + QFileInfo(RecordFileName).fileName() + QStringLiteral("..."),
        QStringLiteral("saveProgress"), [this](const std::function<bool(double)>& progress) {
            SetMediaFile(ShortPathName(RecordFileName));
            mci->SaveInBackground(progress);
        });
}

bool frmRec::RunWithProgress(const QString& text, const QString& name,
                             const std::function<void(const std::function<bool(double)>&)>& work) {
    // Written by the working thread, read by this one.
    struct Shared {
        std::atomic<int> permille{0};
        std::atomic<bool> cancel{false};
    };
    auto shared = std::make_shared<Shared>();
    QProgressDialog dialog(text, QStringLiteral("Cancel"), 0, 1000, this);
    dialog.setObjectName(name);
    dialog.setWindowTitle(AppTitle);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [shared] { shared->cancel = true; });
    InputBlocker blocker(this, &dialog);
    // Work that takes longer than half a second shows the dialog; it then follows the work.
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &dialog, [&dialog, shared] {
        dialog.setValue(shared->permille);
        dialog.show();
    });
    show.start(500);
    QTimer follow;
    QObject::connect(&follow, &QTimer::timeout, &dialog, [&dialog, shared] {
        if (dialog.isVisible() && !dialog.wasCanceled()) dialog.setValue(shared->permille);
    });
    follow.start(50);
    work([shared](double done) {
        shared->permille = int(done * 1000);
        return !shared->cancel;
    });
    follow.stop();
    show.stop();
    dialog.hide();
    return shared->cancel && mci->Error() != 0;
}
