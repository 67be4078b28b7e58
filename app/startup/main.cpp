// The program's entry: reads the command line, checks that a display can be reached (Qt would abort
// otherwise), makes the application object and runs start-up; the program lives in the recorder
// window's handlers.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/core/LocalFile.h"
#include "app/desktop/MediaPlayer2.h"
#include "app/recorder/frmRec.h"
#include "app/startup/CommandLine.h"
#include "app/startup/DisplayCheck.h"
#include "app/startup/FontWarmUp.h"
#include "app/startup/basRecorder_Main.h"
#include "app/support/AfterFirstFrame.h"

namespace {

QtMessageHandler previousHandler = nullptr;
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage> heldMessages;

// While the application object is made, a fatal message (no platform could start) ends the program
// with one line instead of Qt's abort; the messages before it are held back and shown only when
// start-up goes on. The line names each platform tried and why it cannot start; the X server is
// asked only then, so a start that succeeds does not connect to it twice.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        QByteArray why;
        if (DisplayUsable(why)) why = message.section('\n', 0, 0).toLocal8Bit(); // Qt's own reason
        std::fprintf(stderr, "taluvo: cannot open the display: %s\n", why.constData());
        std::_Exit(1);
    }
    heldMessages.push_back({type, message});
}

void ReleaseHeldMessages() {
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& m : heldMessages) {
        if (previousHandler)
            previousHandler(m.type, QMessageLogContext(), m.text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(m.text));
    }
    heldMessages.clear();
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(qPrintable(UsageText()), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s\n", qPrintable(VersionLine()));
        return 0;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr, "taluvo: %s\n%s", qPrintable(line.error), qPrintable(UsageText()));
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    // A relative FILE is taken from this process's folder, before it reaches a window that may run
    // in another.
    QString file;
    if (!line.file.isEmpty()) {
        QString refusal;
        if (!ResolveLocalFile(line.file, QDir::currentPath(), file, refusal)) {
            std::fprintf(stderr, "taluvo: cannot open %s: %s\n", qPrintable(line.file), qPrintable(refusal));
            return 2;
        }
    }

    const FontWarmUp fonts;
    QByteArray why;
    if (!DisplayUsable(why, false)) {
        std::fprintf(stderr, "taluvo: cannot open the display: %s\n", why.constData());
        return 1;
    }
    previousHandler = qInstallMessageHandler(StartupMessageHandler);
    // Qt reads no options of its own from our command line: a FILE that looks like one of them stays a
    // FILE. Its settings come from the environment (QT_QPA_PLATFORM and the like).
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    ReleaseHeldMessages();
    int exitCode = 0;
    std::unique_ptr<frmRec> window = basRecorder::Main(file, &exitCode);
    if (!window) return exitCode;
    // The media keys' service starts once the window's first frame is on the screen; the window owns
    // it. Without a session bus there is none.
    AfterFirstFrame(window.get(), [w = window.get()] { new MediaPlayer2(*w); });
    const int code = app.exec();
    window.reset();
    return code;
}
