// The user's own choices that the machine's settings store (platform/Registry) does not hold: whether
// the microphone box shows the input level, and which input recordings come from. They live in a
// small file of the user's own, $XDG_CONFIG_HOME/taluvo/taluvo.conf (~/.config/taluvo/taluvo.conf
// when XDG_CONFIG_HOME is unset or not absolute), read afresh on every call. A file that cannot be
// read gives the defaults; one that cannot be written keeps the old value and says so on stderr.
// User-interface thread only.
#pragma once

#include <QString>

namespace UserSettings {

QString FilePath();

bool ShowInputLevel(); // false unless the user turned it on
void SetShowInputLevel(bool on);

QString RecordingInput(); // the sound server's name of the chosen input; empty for the default one
void SetRecordingInput(const QString& name);

} // namespace UserSettings
