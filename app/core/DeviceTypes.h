// The device types of the window's device list, written once: the list's entries in their order, the
// Open dialog's title and filter for each, and which files from outside (the command line, a second
// start, a drop, the media controls) open with which type.
#pragma once

#include <QString>
#include <QStringList>

namespace windowcore {

enum DeviceIndex { kAvi = 0, kCd = 1, kDat = 2, kSequencer = 3, kWave = 4 };
constexpr int DeviceTypeCount = 5;

struct DeviceType {
    const char* name;              // the device list's entry: "AVIVideo"
    const char* description;       // the Open dialog's title after "Open ": "Video for Windows"
    const char* filterDescription; // the dialog's first filter: "Video for Windows (*.avi)"
    const char* pattern;           // its patterns: "*.avi"
    const char* extensions;        // file name extensions that open with this type, blank-separated
    const char* mimeTypes;         // the types the desktop entry offers the program for, blank-separated
};

const DeviceType& DeviceTypeAt(int index);
QStringList DeviceTypeNames();
// Every MIME type of the table, in its order (the desktop entry's MimeType list).
QStringList DeviceMimeTypes();
// The type a file from outside opens with, by its extension: DAT for any the others do not claim.
int DeviceIndexForFile(const QString& path);

// The alias the window opens the audio CD under, and a command string to it: CdCommand("status",
// "position") is "status CDAID position".
inline const QString CdAlias = QStringLiteral("CDAID");
inline QString CdCommand(const QString& verb, const QString& rest = QString()) {
    return verb + QLatin1Char(' ') + CdAlias + (rest.isEmpty() ? QString() : QLatin1Char(' ') + rest);
}

} // namespace windowcore
