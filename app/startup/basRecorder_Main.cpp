#include "app/startup/basRecorder_Main.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/core/basRecorder.h"
#include "app/recorder/TakeRecovery.h"
#include "app/recorder/frmRec.h"
#include "app/recorder/frmRec_OpenPath.h"
#include "app/startup/WindowProc.h"
#include "app/startup/bas_RestoreApp.h"
#include "app/support/UserSettings.h"
#include "app/support/bas_CheckManifest.h"
#include "app/support/bas_MCIRegServer.h"

namespace basRecorder {

namespace {

// Twips per pixel from the screen's logical resolution, to the nearest integer (halves to even).
short TwipsPerPixel(double dpi) {
    if (!(dpi > 0)) return 15;
    const long v = std::lrint(1440.0 / dpi);
    return short(v > 0 ? v : 1);
}

// Opens `path` in the window once the event loop runs: after whatever is being handled now, so an
// error box comes over a window that is already on the screen.
void OpenWhenIdle(frmRec* window, const QString& path) {
    QPointer<frmRec> target = window;
    QTimer::singleShot(0, window, [target, path] {
        if (target) OpenFileInWindow(*target, path);
    });
}

} // namespace

void AddWindowMenuEntries(frmRec* window) {
    AddSystemSubMenu(window, IDM_INPUT, QStringLiteral("Input"), True);
    AddSystemMenuItem(window, IDM_INPUTLEVEL, QStringLiteral("Show input level"), False);
    AddSystemMenuItem(window, IDM_TRIM, QStringLiteral("Trim..."), False);
    QObject::connect(WindowMenu(window), &QMenu::aboutToShow, window,
                     [window] { SetSystemMenuEnabled(window, IDM_TRIM, window->CanTrim()); });
    AddSystemMenuItem(window, IDM_PLAYLOOP, QStringLiteral("Play loop"), False);
    AddSystemMenuItem(window, IDM_ABOUT, QStringLiteral("About..."), False);
    PlayLoop = True;
    SetSystemMenuCheck(window, IDM_PLAYLOOP, PlayLoop);
    // The user's own choices: the level in the microphone box; the list of inputs (the mixer may
    // have filled it already, or fills it when it opens after the window shows).
    window->SetShowInputLevel(UserSettings::ShowInputLevel());
    SetSystemMenuCheck(window, IDM_INPUTLEVEL, window->ShowInputLevel);
    window->FillInputMenu();
}

std::unique_ptr<frmRec> Main(const QString& fileToOpen, int* exitCode) {
    if (exitCode) *exitCode = 0;
    AppTitle = QStringLiteral("Taluvo");
    // The desktop matches the window to its launcher by this name (the Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(TALUVO_APP_ID));
    // Held until this start listens or has found the running window: two starts at once find each
    // other instead of opening two windows.
    InstanceStartLock startLock(AppTitle);
    AppWindowHandle handle = FindAppWindow(AppTitle);
    if (handle) {
        startLock.release();
        if (fileToOpen.isEmpty()) {
            RestoreAppWindow(handle);
        } else {
            QString why;
            if (!SendOpenRequest(handle, fileToOpen, why)) {
                std::fprintf(stderr, "taluvo: the running window did not open %s: %s\n",
                             qPrintable(fileToOpen), qPrintable(why));
                if (exitCode) *exitCode = 1;
            }
        }
        return nullptr;
    }
    // Listening starts before the window exists; a request that comes meanwhile waits in the queue.
    auto* instanceServer = new AppInstanceServer(AppTitle, qApp);
    startLock.release();
    NoticeYears = QStringLiteral("2024-2026");
    if (!CheckManifest() && RegisterMciControl(True) != True) return nullptr;
    const QScreen* screen = QGuiApplication::primaryScreen();
    TwipsPerPixelX = TwipsPerPixel(screen ? screen->logicalDotsPerInchX() : 96.0);
    TwipsPerPixelY = TwipsPerPixel(screen ? screen->logicalDotsPerInchY() : 96.0);

    // The icon and the mixer (a round trip to the sound server) come once the first frame is on the
    // screen; the mixer's levels, or its failure box, follow at once.
    auto frm = std::make_unique<frmRec>(nullptr, true);
    frm->OpenMixerAfterShow = true;
    frm->Form_Load();
    AddWindowMenuEntries(frm.get());
    frm->show();
    InstallWindowProc(frm.get());
    instanceServer->setWindow(frm.get());
    frmRec* window = frm.get();
    instanceServer->setOpenHandler([window](const QString& path) {
        const QString busy = WindowBusyReason();
        if (busy.isEmpty()) OpenWhenIdle(window, path);
        return busy;
    });
    AcceptFileDrops(*frm);
    if (!fileToOpen.isEmpty()) OpenWhenIdle(window, fileToOpen);
    TakeRecovery::Start(frm.get());
    return frm;
}

} // namespace basRecorder
