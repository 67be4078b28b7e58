#include "app/media/basRecorder_Mci.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <climits>
#include <cmath>

#include "app/media/MMControl.h"
#include "app/media/MciNotify.h"
#include "app/startup/basRecorder.h"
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
    if (!QCoreApplication::instance()) {
        QThread::msleep(static_cast<unsigned long>(total));
        return;
    }
    // The wake-up timer makes the blocking dispatch return by the end at the latest; between events
    // the thread sleeps.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (qint64 left = total - clock.elapsed(); left > 0; left = total - clock.elapsed()) {
        wake.start(int(std::min<qint64>(left, 1000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void KillFile(const QString& path) {
    if (path.isEmpty()) return;
    QFile::remove(path);
}

long LeadingNumber(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    long value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        if (value > (LONG_MAX - 9) / 10) break; // an absurdly long number stops growing
        value = value * 10 + (text[i].unicode() - '0');
    }
    return value;
}

long TimeCodeField(const QString& text, int firstChar) {
    if (firstChar < 1) return 0;
    return LeadingNumber(text.mid(firstChar - 1, 2));
}

} // namespace basRecorder
