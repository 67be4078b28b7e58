// The error log: failures nobody is shown, appended as one line each to "<BASE>.log" (the
// executable's base name in upper case) in the executable's folder. Every failure of the log itself
// is silent.
#pragma once

#include <QString>
#include <cstdint>

void WriteLog(const QString& source, const QString& message, std::int32_t errorNumber, QString context);

// The log file's full path as WriteLog uses it (folder and name are settled on the first call).
QString LogFilePath();
