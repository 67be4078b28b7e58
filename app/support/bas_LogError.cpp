/*
 * Appends error lines to a log file beside the executable. The folder and name are derived once
 * and kept in two file-level strings, which both WriteLog and LogFilePath fill through
 * settleNames. Each line carries the application title, the local date and time, an optional
 * context, the source, the message and any nonzero error number.
 */
#include "app/support/bas_LogError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "app/core/basRecorder.h"
#include "app/support/bas_ExistFile.h"
#include "platform/System.h"

namespace {
QString LogFolder;
QString LogFileName;

void settleNames() {
    // Only empty names are filled, so values already set are kept on later calls.
    if (LogFolder.isEmpty()) {
        LogFolder = platform::ExecutableFolder();
        if (!LogFolder.endsWith(QLatin1Char('/'))) LogFolder += QLatin1Char('/');
    }
    if (LogFileName.isEmpty()) LogFileName = platform::ExecutableBaseName().toUpper() + QStringLiteral(".log");
}
} // namespace

QString LogFilePath() {
    settleNames();
    return LogFolder + LogFileName;
}

void WriteLog(const QString& source, const QString& message, std::int32_t errorNumber, QString context) {
    settleNames();
    if (!FolderExists(LogFolder)) {
        // One level only, as the log's folder is the executable's own.
        if (!QDir().mkdir(LogFolder)) return;
    }
    QFile file(LogFolder + LogFileName);
    if (!file.open(QIODevice::Append)) return;
    // Example: context "load", source "Open" and error 5 give "...:: load;; (Open)::[ msg:: Err=5
    // ]".
    if (!context.isEmpty()) context += QStringLiteral(";; ");
    const QString errorPart =
        errorNumber != 0 ? QStringLiteral(":: Err=") + QString::number(errorNumber) + QStringLiteral(" ]")
                         : QStringLiteral(" ]");
    const QString line = basRecorder::AppTitle + QStringLiteral(":: ") +
                         QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) +
                         QStringLiteral(":: ") + context + QLatin1Char('(') + source + QStringLiteral(")::[ ") +
                         message + errorPart + QStringLiteral("\r\n");
    file.write(line.toLocal8Bit());
    file.close();
}
