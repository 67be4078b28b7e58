// Whether some display platform can start, and if none can, why. Asked twice: before the application
// object is made, without connecting to the X server (a session with no display at all ends there,
// before Qt tries anything); and when Qt has given up, in full, so that the one line the program
// ends with names each platform and why. A start that succeeds connects to its X server once.
//
// It follows Qt's own choice of platforms: QT_QPA_PLATFORM when set (a list separated by ';'), else
// Wayland first when WAYLAND_DISPLAY is set or the session is a Wayland one, then X11 when DISPLAY is
// set, then Qt's default (X11). Qt tries them in that order and takes the first that starts; the
// check passes when any of them can: a Wayland compositor answers on its socket (and Qt's Wayland
// plugin is installed), or the X server accepts a connection. Platforms that need no server
// (offscreen, minimal, vnc, ...) are left to Qt.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <functional>
#include <optional>

// An environment variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<QByteArray>(const char* name)>;

struct DisplayCheckResult {
    bool usable = false;
    QByteArrayList order; // the platforms in the order Qt tries them
    QByteArray chosen;    // the first of them that can start (empty when none)
    QByteArray why;       // when none can: each platform tried and why it cannot start
};

// Without `connectToX` an X server counts as able to start when DISPLAY names one.
DisplayCheckResult CheckDisplay(const EnvironmentLookup& environment, bool connectToX = true);

// The check on this process's environment: true when a platform can start, else false with `why`.
bool DisplayUsable(QByteArray& why, bool connectToX = true);
