/*
 * Keeps the five device types in one table, ordered like DeviceIndex, and answers lookups from it
 * by index, by name list, by MIME list and by file extension. An out-of-range index and an
 * extension no entry claims both fall back to the DAT entry.
 */
#include "app/core/DeviceTypes.h"

#include <QFileInfo>

namespace windowcore {

namespace {

// By the index of the device list; the CD opens without a dialog.
constexpr DeviceType kTypes[] = {
    {"AVIVideo", "Video for Windows", "Video for Windows (*.avi)", "*.avi", "avi", "video/x-msvideo"},
    {"CDAudio", "", "", "", "cue", "application/x-cue"},
    {"DAT", "Digital Audio DAT", "Digital Audio DAT (*.dat)", "*.dat", "dat", ""},
    {"Sequencer", "Sequencer MIDI", "Sequencer MIDI (*.mid, *.rmi, *.au)", "*.mid;*.rmi;*.au", "mid rmi",
     "audio/midi"},
    {"WaveAudio", "Wave Audio", "Wave Audio (*.wav)", "*.wav", "wav au flac ogg oga opus mp3",
     "audio/x-wav audio/basic audio/flac audio/ogg audio/x-vorbis+ogg audio/x-opus+ogg audio/mpeg"},
};
// A row added or removed without changing DeviceTypeCount stops the build here, so the table
// always stays in step with DeviceIndex.
static_assert(std::size(kTypes) == DeviceTypeCount);

} // namespace

const DeviceType& DeviceTypeAt(int index) {
    // An index of -1 or 5 gives the DAT entry, not a read past the table.
    return kTypes[index < 0 || index >= DeviceTypeCount ? kDat : index];
}

QStringList DeviceTypeNames() {
    QStringList names;
    for (const DeviceType& t : kTypes)
        names << QString::fromLatin1(t.name);
    return names;
}

QStringList DeviceMimeTypes() {
    QStringList types;
    for (const DeviceType& t : kTypes)
        types << QString::fromLatin1(t.mimeTypes).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return types;
}

int DeviceIndexForFile(const QString& path) {
    // The suffix is the text after the last dot, lowercased: "Take.FLAC" gives "flac", which is
    // found in the Wave entry (index 4); "a.tar.gz" gives "gz", which no entry claims, so it is
    // DAT.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext.isEmpty()) return kDat;
    for (int i = 0; i < DeviceTypeCount; ++i)
        if (QString::fromLatin1(kTypes[i].extensions).split(QLatin1Char(' ')).contains(ext)) return i;
    return kDat;
}

} // namespace windowcore
