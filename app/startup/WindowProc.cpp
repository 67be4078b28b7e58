// The recorder window's handling beyond the form's own: an event filter on the window that sees
// each event before the window does.
#include "app/startup/WindowProc.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <algorithm>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/about/bas_TopMost.h"
#include "app/core/basRecorder.h"
#include "app/media/MciNotify.h"
#include "app/recorder/frmRec.h"
#include "app/support/UserSettings.h"

using namespace basRecorder;

namespace {

const char* const kFilterName = "taluvo_window_proc";

// Size limits for the current device choice. The limits are outer sizes (frame included), the
// widget's are inner ones, so the frame the window system adds is taken off. Outside video mode
// the height is fixed and only the width can grow; maximising is offered in video mode only.
void ApplyWindowLimits(QWidget* window) {
    if (!window) return;
    const short tx = std::max<short>(TwipsPerPixelX, 1);
    const short ty = std::max<short>(TwipsPerPixelY, 1);
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    frame = frame.expandedTo(QSize(0, 0));
    auto inner = [](int outer, int extra) { return std::max(0, outer - extra); };
    if (VideoMode) {
        window->setMinimumSize(inner(VideoWidth / tx, frame.width()),
                               inner(VideoHeight / ty, frame.height()));
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        const int height = inner(MinHeight / ty, frame.height());
        window->setMinimumSize(inner(MinWidth / tx, frame.width()), height);
        window->setMaximumSize(QWIDGETSIZE_MAX, height);
    }
    ChangeWindowFlag(window, Qt::WindowMaximizeButtonHint, VideoMode);
}

// "About..." from the window menu: a minimised window comes back first, then the box opens modal
// with the window's icon.
void ShowAboutFromMenu(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    const QPixmap icon = window->windowIcon().pixmap(32, 32);
    ShowAbout(window, QString(), 0, False, icon.isNull() ? nullptr : &icon);
}

class WindowProcFilter : public QObject {
  public:
    explicit WindowProcFilter(frmRec* window) : QObject(window), window_(window) {
        setObjectName(kFilterName);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        const QEvent::Type type = event->type();
        if (type == SysCommandEvent::EventType) {
            sysCommand(static_cast<SysCommandEvent*>(event));
            return true;
        }
        if (type == MciNotifyEvent::EventType) {
            // The CD's notices: success runs the end-of-disc handling, a failure is reported with the
            // layer's words and leaves the window as Stop does; superseded and aborted change nothing.
            const auto* notice = static_cast<MciNotifyEvent*>(event);
            if (notice->wParam() == 1)
                window_->mciCDAudioDone();
            else if (notice->wParam() == 8 && CdMode)
                window_->TransportFailed(notice->description());
            return true;
        }
        if (type == QEvent::WindowStateChange && !VideoMode && window_->isMaximized()) {
            // Maximised from outside (the window manager's button or a title-bar double click).
            window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
            return true;
        }
        if (type == QEvent::Paint || (type == QEvent::MouseMove && onOwnSurface(event))) refreshLevels();
        return false;
    }

  private:
    void sysCommand(SysCommandEvent* event) {
        switch (event->command) {
        case SC_MAXIMIZE:
            if (!VideoMode) event->handled = true; // no maximising outside video mode
            break;
        case IDM_ABOUT:
            ShowAboutFromMenu(window_);
            break;
        case IDM_PLAYLOOP:
            PlayLoop = !PlayLoop;
            SetSystemMenuCheck(window_, IDM_PLAYLOOP, PlayLoop);
            break;
        case IDM_TRIM:
            window_->ShowTrim();
            break;
        case IDM_INPUTLEVEL:
            window_->SetShowInputLevel(!window_->ShowInputLevel);
            SetSystemMenuCheck(window_, IDM_INPUTLEVEL, window_->ShowInputLevel);
            UserSettings::SetShowInputLevel(window_->ShowInputLevel);
            break;
        default:
            break;
        }
    }

    // Moves over child controls without their own tracking reach the window too; they do not count.
    bool onOwnSurface(QEvent* event) const {
        return !window_->childAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    }

    void refreshLevels() {
        window_->GetVolumeLevel();
        window_->GetMicrophLevel();
    }

    frmRec* window_;
};

} // namespace

void InstallWindowProc(frmRec* window) {
    if (!window) {
        LastMciResult = 0;
        return;
    }
    auto* filter =
        window->findChild<WindowProcFilter*>(QLatin1String(kFilterName), Qt::FindDirectChildrenOnly);
    if (!filter) {
        filter = new WindowProcFilter(window);
        window->installEventFilter(filter);
    }
    // The filter stands where the previous procedure's address was kept: non-zero once installed.
    LastMciResult = std::int32_t(reinterpret_cast<std::intptr_t>(filter) & 0x7FFFFFFF) | 1;
    PrevWndProc = LastMciResult;
    window->setMouseTracking(true);
    WindowLimitsHook = &ApplyWindowLimits;
    ApplyWindowLimits(window);
}
