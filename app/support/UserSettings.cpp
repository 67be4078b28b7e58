/*
 * Keeps two per-user choices in an INI file, opening a new QSettings on each read and write so
 * that the path in effect at that moment is used.
 */
#include "app/support/UserSettings.h"

#include <QDir>
#include <QSettings>
#include <QVariant>
#include <cstdio>

namespace UserSettings {

namespace {

const char* const kShowInputLevel = "ShowInputLevel";
const char* const kRecordingInput = "RecordingInput";

QVariant read(const char* key, const QVariant& fallback) {
    const QSettings settings(FilePath(), QSettings::IniFormat);
    // A missing file or key gives the fallback.
    return settings.value(QLatin1String(key), fallback);
}

void write(const char* key, const QVariant& value) {
    QSettings settings(FilePath(), QSettings::IniFormat);
    settings.setValue(QLatin1String(key), value);
    // Syncing at once makes a write failure show in status(), which is then reported rather than
    // lost.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        std::fprintf(stderr, "taluvo: could not keep the setting %s in %s\n", key,
                     qPrintable(settings.fileName()));
}

} // namespace

QString FilePath() {
    // Read every time: the folder may change between calls (tests point it elsewhere).
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored; for example, home /home/a with the variable unset
    // gives /home/a/.config/taluvo/taluvo.conf.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/taluvo/taluvo.conf");
}

bool ShowInputLevel() {
    return read(kShowInputLevel, false).toBool();
}

void SetShowInputLevel(bool on) {
    write(kShowInputLevel, on);
}

QString RecordingInput() {
    return read(kRecordingInput, QString()).toString();
}

void SetRecordingInput(const QString& name) {
    write(kRecordingInput, name);
}

} // namespace UserSettings
