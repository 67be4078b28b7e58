// The program's command line: taluvo [FILE], --help, --version. Read before anything else starts,
// so that help and version need no display.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString file;  // Run: FILE as given (a path or a file URI), empty when none
    QString error; // UsageError: one line saying what is wrong
};

// `arguments` without the program's name. "--" ends the options: what follows is the FILE even when
// it starts with a dash. A lone "-" is a FILE too.
CommandLine ParseCommandLine(const QStringList& arguments);

// The usage text printed by --help and after a usage error.
QString UsageText();
// "taluvo VERSION".
QString VersionLine();
