// The application-wide busy pointer. Setting it twice and restoring it once leaves the normal
// pointer, as the window's handlers expect: the pointer is a state, not a stack.
#pragma once

#include <QApplication>
#include <QCursor>

inline void BusyPointer() {
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

inline void NormalPointer() {
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}
