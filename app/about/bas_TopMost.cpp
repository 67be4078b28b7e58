#include "app/about/bas_TopMost.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

void ChangeWindowFlag(QWidget* window, Qt::WindowType flag, bool on) {
    if (!window) return;
    const Qt::WindowFlags before = window->windowFlags();
    const Qt::WindowFlags after = on ? (before | flag) : (before & ~Qt::WindowFlags(flag));
    if (after == before) return;
    if (QWindow* handle = window->windowHandle()) {
        window->overrideWindowFlags(after);
        handle->setFlags(after);
    } else {
        window->setWindowFlags(after); // no native window yet: nothing to hide
    }
}

void MakeTopMost(QWidget* window) {
    ChangeWindowFlag(window, Qt::WindowStaysOnTopHint, true);
    if (window && window->isVisible()) window->raise();
}

void RestoreAndRaise(QWidget* window, const QByteArray& activationToken) {
    if (!window) return;
    window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    window->show();
    window->raise();
    // Qt's Wayland platform activates with the token it finds in XDG_ACTIVATION_TOKEN, and removes it
    // from the environment once used; other platforms never read it, and it must not reach the
    // programs this one starts.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    window->activateWindow();
}
