// Work that the window's first frame does not need, run once that frame is on the screen: the
// window icon, the mixer, the desktop's media controls. A window shows sooner when such work waits.
#pragma once

#include <functional>

class QWidget;

// Runs `work` on the window's thread right after `window` has painted for the first time (after the
// paint has gone to the screen), or after `latestMs` if no paint has come by then (a window that
// starts minimised). Runs it at most once, and never after `window` is gone.
void AfterFirstFrame(QWidget* window, std::function<void()> work, int latestMs = 1000);
