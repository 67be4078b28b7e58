/*
 * Sends command strings to the shared engine, records each result code in LastMciResult and shows
 * an error box unless the call is silent. WaitSeconds waits a given time while keeping events
 * flowing, and KillFile deletes a file and ignores any failure.
 */
#include "app/media/basRecorder_Mci.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <climits>
#include <cmath>

#include "app/core/basRecorder.h"
#include "app/media/MMControl.h"
#include "app/media/MciNotify.h"
#include "app/support/MsgBox.h"
#include "mci/Engine.h"

namespace basRecorder {

long SendMciString(const QString& command, QString& reply, int silent, QWidget* notifyWindow) {
    mci::Engine& engine = MciEngine();
    const QByteArray text = command.toUtf8();
    const mci::Reply result = engine.sendString(std::string_view(text.constData(), std::size_t(text.size())),
                                                MciNotify::targetOf(notifyWindow));
    LastMciResult = result.code;
    if (result.code == mci::Ok) {
        reply = QString::fromStdString(result.text).trimmed();
        return result.code;
    }
    if (silent != 0) return result.code;
    const QString description = QString::fromStdString(result.description).trimmed();
    MsgBox(description.isEmpty() ? QStringLiteral("Errore generico nella periferica MCI") : description,
           vbCritical | vbOKOnly);
    reply = description;
    return result.code;
}

void WaitSeconds(float seconds) {
    QElapsedTimer clock; // monotonic: a wait across midnight or a clock change still ends on time
    clock.start();
    const qint64 total =
        std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(double(seconds) * 1000.0)) : 0;
    // Without an application object there is no event loop to run, so the thread just sleeps.
    if (!QCoreApplication::instance()) {
        QThread::msleep(static_cast<unsigned long>(total));
        return;
    }
    // The wake-up timer makes the blocking dispatch return by the end at the latest; between events
    // the thread sleeps.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    // Pending events are dispatched once first, so even a zero wait runs them.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (qint64 left = total - clock.elapsed(); left > 0; left = total - clock.elapsed()) {
        // The time left is recomputed from the clock on each round and the timer is capped at one
        // second: with no other events, 2.5 s runs rounds of 1000, 1000 and 500 ms, and any other
        // event just starts another round.
        wake.start(int(std::min<qint64>(left, 1000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void KillFile(const QString& path) {
    if (path.isEmpty()) return;
    QFile::remove(path);
}

} // namespace basRecorder
