/*
 * Turns the program's arguments into one action and at most one FILE, and supplies the help and
 * version text printed for those actions. Arguments are read left to right: an unknown option or a
 * second FILE makes a UsageError with a one-line message, while --help and --version only replace
 * Run.
 */
#include "app/startup/CommandLine.h"

#include "app/about/fabout.h"

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    QStringList files;
    for (const QString& arg : arguments) {
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == QLatin1String("--help") || arg == QLatin1String("-h"))) {
            // Only Run is replaced, so in "--version --help" the first one wins; an unknown option
            // later still turns the result into UsageError.
            if (line.action == CommandLine::Action::Run) line.action = CommandLine::Action::Help;
        } else if (!optionsEnded && arg == QLatin1String("--version")) {
            if (line.action == CommandLine::Action::Run) line.action = CommandLine::Action::Version;
        } else if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            line.action = CommandLine::Action::UsageError;
            line.error = QStringLiteral("unknown option '%1'").arg(arg);
            return line;
        } else {
            files << arg;
        }
    }
    // Checked only after the loop, so an unknown option anywhere is reported before a count of
    // files; "a b" gives "one FILE at most, 2 given".
    if (files.size() > 1) {
        line.action = CommandLine::Action::UsageError;
        line.error = QStringLiteral("one FILE at most, %1 given").arg(files.size());
        return line;
    }
    // With no FILE, `file` stays empty.
    if (!files.isEmpty()) line.file = files.constFirst();
    return line;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: taluvo [FILE]\n"
        "       taluvo --help | --version\n"
        "Records and plays wave sound, MIDI, video and audio CDs.\n"
        "\n"
        "FILE opens as if chosen in the Open dialog, its device type from the extension:\n"
        ".wav, .au, .flac, .ogg, .opus and .mp3 WaveAudio, .avi AVIVideo, .mid and .rmi\n"
        "Sequencer, .cue CDAudio (a CD image), anything else DAT. A local file: URI is taken\n"
        "too. When Taluvo runs already, its window comes to the front and opens FILE.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n"
        "      --         the next argument is FILE, even when it starts with a dash\n");
}

QString VersionLine() {
    return QStringLiteral("taluvo ") +
           VersionText(AboutVersionMajor, AboutVersionMinor, AboutVersionRevision);
}
