// Waiting in tests that have a Qt event loop: the loop runs while the test waits, so timers, queued
// calls and window events go on. Built on the tests' one wait (testsupport::waitFor).
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

#include "tests/support/TestSupport.h"

namespace testsupport {

// Runs the event loop for about `ms` milliseconds.
inline void runEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `ms` have passed; returns `done()`.
inline bool waitForEvents(const std::function<bool()>& done, int ms) {
    return waitFor(done, ms, [] { runEvents(5); });
}

} // namespace testsupport
