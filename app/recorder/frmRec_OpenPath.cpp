/*
 * Checks that a named path can be opened and, if it cannot, refuses it with an error box before
 * anything in the window changes. Only then does it close the device already open, pick the device
 * type from the list and open the file through the window's own Open path. Drops are handled by an
 * event filter installed on the window. It accepts a drag only when it carries exactly one local
 * file. The actual open is deferred by a zero-delay timer until the drop has finished.
 */
#include "app/recorder/frmRec_OpenPath.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QStringList>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/core/LocalFile.h"
#include "app/recorder/frmRec.h"
#include "app/support/MsgBox.h"
#include "mci/Errors.h"
#include "mci/File.h"

namespace {

using windowcore::kCd;

// The box shows the quoted path, then a blank line made of two carriage returns, then the reason,
// with an OK button only.
void Refuse(const QString& path, const QString& reason) {
    MsgBox(QStringLiteral("Cannot open \"%1\".").arg(path) + QChar(13) + QChar(13) + reason,
           vbOKOnly | vbCritical);
}

// Checked before anything in the window changes: the Open dialog lets only an existing file through.
// The file is opened without waiting, so a FIFO or a device named here is refused at once instead
// of holding the window until something writes to it.
bool Openable(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        Refuse(path, QString::fromLatin1(mci::errorText(mci::ErrFileNotFound)));
        return false;
    }
    if (info.isDir()) {
        Refuse(path, QStringLiteral("It is a folder, not a file."));
        return false;
    }
    mci::UniqueFd fd;
    const mci::Error opened = mci::openRegularFile(path.toStdString(), fd);
    // This code from openRegularFile is the one taken to mean a pipe, device or socket; every
    // other failure is handled below.
    if (opened.code == mci::ErrInvalidFile) {
        Refuse(path, QStringLiteral("It is not a regular file (a pipe, a device or a socket)."));
        return false;
    }
    if (opened) {
        const QString detail = QString::fromStdString(opened.detail);
        // Only the text after the last ": " of the detail is appended, so a detail "a: b: c" adds
        // " c" after the error text.
        const int colon = detail.lastIndexOf(QStringLiteral(": "));
        Refuse(path, QString::fromLatin1(mci::errorText(opened.code)) +
                         (colon >= 0 ? QLatin1Char(' ') + detail.mid(colon + 2) : QString()));
        return false;
    }
    return true;
}

class FileDropFilter : public QObject {
  public:
    explicit FileDropFilter(frmRec& window) : QObject(&window), window_(&window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only events sent to the window itself are handled; events aimed at its child widgets
        // pass through untouched.
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            QString path;
            // Both enter and move are checked, so a refused drag shows the no-drop pointer;
            // returning true keeps the window's own drag handling out.
            if (droppedFile(drag->mimeData(), path))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            QString path;
            if (!droppedFile(drop->mimeData(), path)) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // Opened once the drop has ended: an error box must not hold the other program's drag.
            QPointer<frmRec> window = window_;
            // The guarded pointer covers a window destroyed before the zero-delay timer fires.
            QTimer::singleShot(0, window_, [window, path] {
                if (window) OpenFileInWindow(*window, path);
            });
            return true;
        }
        default:
            return false;
        }
    }

  private:
    static bool droppedFile(const QMimeData* data, QString& path) {
        // Several URLs are refused even when all of them are local files; the reason
        // ResolveLocalFileUrl gives is thrown away.
        if (!data || !data->hasUrls() || data->urls().size() != 1) return false;
        QString why;
        return ResolveLocalFileUrl(data->urls().constFirst(), path, why);
    }

    frmRec* window_;
};

} // namespace

QString WindowBusyReason() {
    // Any modal widget of the application counts, not only one belonging to this window.
    if (QApplication::activeModalWidget())
        return QStringLiteral(
            "Taluvo is waiting for an answer in one of its windows; answer it and try again.");
    return QString();
}

bool OpenFileInWindow(frmRec& window, const QString& path) {
    if (!Openable(path)) return false;
    // Openable runs first, so a refused file leaves the device list and the open device as they
    // were.
    const int index = DeviceIndexForFile(path);
    // The CD's open command names the image in double quotes, which cannot hold one.
    if (index == kCd && path.contains(QLatin1Char('"'))) {
        Refuse(path, QStringLiteral("The name of a CD image cannot hold a double quote (\")."));
        return false;
    }
    const bool recording = window.CurrentCommand == QLatin1String("record");
    // An unsaved take or a recording in progress is refused before Close runs, since closing would
    // throw the recording away.
    if (window.TakeUnsaved || recording) {
        Refuse(path, QStringLiteral(
                         "The new recording is not saved. Save it or close it, then open the file again."));
        return false;
    }
    // Close is run only when its button is enabled, that is, when something is open.
    if (window.ButtonOn[windowcore::Close]) window.btnClose_Click();
    window.cboDev->setCurrentIndex(index);
    if (index == kCd) {
        window.OpenAudioCd(path);
        return true;
    }
    // The list is filled as the Open dialog would fill it.
    window.OpenFileList = QStringList{path};
    window.OpenMediaFile(path);
    return true;
}

void AcceptFileDrops(frmRec& window) {
    // The filter is parented to the window, so it is destroyed together with the window.
    window.installEventFilter(new FileDropFilter(window));
    window.setAcceptDrops(true);
}
