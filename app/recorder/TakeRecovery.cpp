#include "app/recorder/TakeRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/media/MMControl.h"
#include "app/recorder/TakeJournal.h"
#include "app/recorder/frmRec.h"
#include "app/support/MsgBox.h"
#include "app/support/bas_DialogFile.h"
#include "app/support/bas_LogError.h"
#include "mci/Engine.h"

namespace TakeRecovery {

namespace {

bool discardOnExit = false;
bool endingSession = false; // the session ends and the takes were kept

// Turns the session manager's request to quit, once the takes are kept, into the program's end.
class SessionEndFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Quit || watched != qApp || !endingSession) return false;
        QCoreApplication::exit(0);
        return true;
    }
};
int signalPipe[2] = {-1, -1};
constexpr int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe: only the signal's number goes through the pipe; the rest happens on the
// user-interface thread.
void onSignal(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

void endOnSignal() {
    unsigned char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1) {
    }
    // A second signal ends the program at once, whatever it is doing.
    for (int sig : EndingSignals)
        std::signal(sig, SIG_DFL);
    KeepTakes();
    // Ends every event loop (a modal box's too) without closing the windows: closing would ask the
    // closing question, which nobody is there to answer.
    QCoreApplication::exit(0);
}

void installSignalHandling() {
    // A file-size limit makes a write fail (and the recording stop with its take kept) instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, endOnSignal);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : EndingSignals)
        sigaction(sig, &action, nullptr);
}

QString describeTake(const TakeEntry& entry, const mci::TakeInfo& info) {
    const QDateTime started = QDateTime::fromSecsSinceEpoch(entry.started).toLocalTime();
    const QLocale locale;
    return QStringLiteral("A recording of %1 from %2 %3 was not saved. Save it now?")
        .arg(FormatMinSec(long(info.seconds())), locale.toString(started.date(), QLocale::ShortFormat),
             locale.toString(started.time(), QLocale::ShortFormat));
}

// Save: the dialog at the chosen target, then the take mended and put in place. False when the
// take stays (dialog cancelled, or the save failed and was reported).
bool saveLeftover(QWidget* owner, const TakeEntry& entry) {
    const QFileInfo target(QFile::decodeName(QByteArray::fromStdString(entry.target)));
    QString fileName = entry.target.empty() ? QString() : target.fileName();
    const QString folder = entry.target.empty() ? QString() : target.absolutePath();
    int filterIndex = 1;
    const QString chosen = ShowSaveDialog(owner, PrepareFilter(QStringLiteral("Wave Audio (*.wav)|*.wav")),
                                          QStringLiteral("Save Recovered Recording"), QStringLiteral("wav"),
                                          fileName, folder, filterIndex);
    if (chosen.isEmpty()) return false;
    mci::TakeInfo info;
    mci::Error e = mci::repairTake(entry.take, info);
    if (!e) e = mci::saveTake(entry.take, QFile::encodeName(chosen).toStdString());
    if (e) {
        MsgBox(QString::fromStdString(mci::describe(e)), vbOKOnly | vbCritical);
        return false;
    }
    return true;
}

} // namespace

TakeJournal& Journal() {
    // Never destroyed: devices closed at the very end of the program still report to it.
    static TakeJournal* journal = new TakeJournal();
    return *journal;
}

void Start(QWidget* window) {
    TakeJournal& journal = Journal();
    MciEngine().setTakeListener(&journal);
    installSignalHandling();
    // The session ends: a take not saved is kept. The session manager then tells the program to quit,
    // which would close the window and ask the closing question nobody is there to answer; after a
    // kept take the program just ends.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [](QSessionManager&) {
        if (Journal().ownTakes().empty()) return;
        KeepTakes();
        endingSession = true;
    });
    qApp->installEventFilter(new SessionEndFilter(qApp));
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
        if (!discardOnExit) KeepTakes();
    });
    QPointer<QWidget> owner(window);
    QTimer::singleShot(0, qApp, [owner, &journal] { OfferLeftovers(owner.data(), journal); });
}

void OfferLeftovers(QWidget* owner, TakeJournal& journal) {
    for (const TakeEntry& entry : journal.leftovers()) {
        mci::TakeInfo info;
        if (mci::Error e = mci::inspectTake(entry.take, info)) {
            const QString take = QString::fromLocal8Bit(entry.take);
            const QString why = QString::fromStdString(mci::describe(e));
            struct stat st {};
            const bool exists = ::stat(entry.take.c_str(), &st) == 0;
            if (!exists && (errno == ENOENT || errno == ENOTDIR)) {
                // Saved or removed by hand since: nothing is left to offer.
                WriteLog(QStringLiteral("TakeRecovery"),
                         QStringLiteral("The unsaved recording ") + take +
                             QStringLiteral(" is gone; its note is dropped."),
                         0, QString());
                journal.remove(entry);
                continue;
            }
            if (exists && st.st_size < mci::TakeHeaderBytes) {
                // Shorter than a header: the program ended before any sound reached the file.
                WriteLog(QStringLiteral("TakeRecovery"),
                         QStringLiteral("Removed the unsaved recording ") + take +
                             QStringLiteral(", which held no sound (") + QString::number(st.st_size) +
                             QStringLiteral(" bytes)."),
                         0, QString());
                std::remove(entry.take.c_str());
                journal.remove(entry);
                continue;
            }
            // Damaged: what it holds may still be rescued with a sound editor, so it stays where it
            // is, and the user is told where.
            std::fprintf(stderr, "taluvo: the unsaved recording %s cannot be offered back: %s\n",
                         entry.take.c_str(), mci::describe(e).c_str());
            WriteLog(QStringLiteral("TakeRecovery"),
                     QStringLiteral("The unsaved recording ") + take +
                         QStringLiteral(" cannot be read back: ") + why,
                     e.code, QString());
            MsgBox(QStringLiteral("A recording that was not saved cannot be read back: ") + why +
                       QStringLiteral("\n\nIts file is kept as it is: ") + take,
                   vbOKOnly | vbExclamation);
            journal.remove(entry);
            continue;
        }
        const int answer =
            MsgBoxChoice(describeTake(entry, info), vbQuestion,
                         {QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Later")}, 0);
        if (answer == 0) {
            if (saveLeftover(owner, entry)) journal.remove(entry);
        } else if (answer == 1) {
            if (std::remove(entry.take.c_str()) == 0 || errno == ENOENT)
                journal.remove(entry);
            else
                MsgBox(QString::fromLocal8Bit(entry.take) + QStringLiteral(": ") +
                           QString::fromLocal8Bit(std::strerror(errno)),
                       vbOKOnly | vbCritical);
        }
    }
}

void DiscardOnExit() {
    discardOnExit = true;
}

void KeepTakes() {
    MciEngine().keepTakes(); // also a take the journal could not note: it is never removed unasked
}

} // namespace TakeRecovery
