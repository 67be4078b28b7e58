#include "app/about/bas_TopMost.h"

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
