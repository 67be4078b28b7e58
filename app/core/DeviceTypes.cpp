#include "app/core/DeviceTypes.h"

#include <QFileInfo>

namespace windowcore {

namespace {

// By the index of the device list; the CD opens without a dialog.
constexpr DeviceType kTypes[] = {
    {"AVIVideo", "Video for Windows", "Video for Windows (*.avi)", "*.avi", "avi"},
    {"CDAudio", "", "", "", "cue"},
    {"DAT", "Digital Audio DAT", "Digital Audio DAT (*.dat)", "*.dat", "dat"},
    {"Sequencer", "Sequencer MIDI", "Sequencer MIDI (*.mid, *.rmi, *.au)", "*.mid;*.rmi;*.au", "mid rmi"},
    {"WaveAudio", "Wave Audio", "Wave Audio (*.wav)", "*.wav", "wav au flac ogg oga opus mp3"},
};
static_assert(std::size(kTypes) == DeviceTypeCount);

} // namespace

const DeviceType& DeviceTypeAt(int index) {
    return kTypes[index < 0 || index >= DeviceTypeCount ? kDat : index];
}

QStringList DeviceTypeNames() {
    QStringList names;
    for (const DeviceType& t : kTypes)
        names << QString::fromLatin1(t.name);
    return names;
}

int DeviceIndexForFile(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext.isEmpty()) return kDat;
    for (int i = 0; i < DeviceTypeCount; ++i)
        if (QString::fromLatin1(kTypes[i].extensions).split(QLatin1Char(' ')).contains(ext)) return i;
    return kDat;
}

} // namespace windowcore
