/*
 * Maps a version record onto a fixed table of names, release codes and classes, and fills that
 * record on this system from the kernel's uname data. GetWinVersion chains the two, returns the
 * class and can show the result in an information box.
 */
#include "app/support/bas_WinVersion.h"

#include <cstdio>
#include <sys/utsname.h>

#include "app/support/MsgBox.h"

int ClassifyVersion(const VersionRecord& r, QString& name, std::int32_t& release) {
    switch (r.platformId) {
    case 0:
        name = QStringLiteral("Windows 3.") + QString::number(r.minor);
        release = 1;
        return 2;
    case 1: {
        if (r.minor >= 10) {
            name = QStringLiteral("Windows 98");
            release = 7;
            return 3;
        }
        // Only the low 16 bits of the build are matched against the rows.
        const int build = r.build & 0xffff;
        struct Row {
            int build;
            const char* name;
            int release;
        };
        static const Row rows[] = {{950, "Windows 95", 2},
                                   {951, "Windows 95 OSR 1", 3},
                                   {1111, "Windows 95 OSR 2", 4},
                                   {1212, "Windows 95 OSR 2.1", 5},
                                   {1214, "Windows 95 OSR 2.5", 6}};
        for (const Row& row : rows) {
            if (row.build == build) {
                name = QString::fromLatin1(row.name);
                release = row.release;
                return 3;
            }
        }
        // An unknown build gives class 0 and an empty name, and leaves the release code unchanged.
        name.clear();
        return 0;
    }
    case 2:
        // Any major above 6 falls through to the generic name below.
        if (r.major <= 4) {
            name = QStringLiteral("Windows NT");
            release = 9;
            return 4;
        }
        if (r.major == 5) {
            name = r.minor == 0 ? QStringLiteral("Windows 2000") : QStringLiteral("Windows XP");
            release = r.minor == 0 ? 10 : 11;
            return 5;
        }
        if (r.major == 6) {
            name = r.minor == 0 ? QStringLiteral("Windows Vista")
                   : r.minor == 1 ? QStringLiteral("Windows 7")
                                  : QStringLiteral("Windows 8");
            release = r.minor == 0 ? 12 : r.minor == 1 ? 13 : 14;
            return 6;
        }
        break;
    default: break;
    }
    // Example: major 6, minor 8 and build 0 give "Windows 6.08.0". Every record from
    // QueryVersionRecord ends here too, since its platform id 3 matches no case.
    name = QStringLiteral("Windows %1.%2.%3")
               .arg(r.major)
               .arg(r.minor, 2, 10, QLatin1Char('0'))
               .arg(r.build);
    release = 15;
    return 7;
}

bool QueryVersionRecord(VersionRecord& record) {
    utsname u{};
    if (uname(&u) != 0) return false;
    int major = 0, minor = 0, build = 0;
    // A kernel release such as "6.8.0-45-generic" yields 6, 8 and 0; any field sscanf cannot read
    // stays 0.
    std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
    record = VersionRecord{3, major, minor, build, QString::fromLocal8Bit(u.version)};
    return true;
}

int GetWinVersion(std::int32_t& major, std::int32_t& minor, std::int32_t& releaseCode, bool silent) {
    VersionRecord record;
    // On failure the outputs are untouched and the class is 0.
    if (!QueryVersionRecord(record)) return 0;
    QString name;
    const int versionClass = ClassifyVersion(record, name, releaseCode);
    // Major and minor are set even when the class is 0.
    major = record.major;
    minor = record.minor;
    if (!silent) {
        const QChar cr(13);
        MsgBox(name + cr + QStringLiteral("BuildNumber: ") + QString::number(record.build) + cr +
                   QStringLiteral("PlatformId: ") + QString::number(record.platformId) + cr +
                   QStringLiteral("CSDVersion: ") + record.csdVersion.trimmed(),
               vbInformation, QStringLiteral("Windows Version"));
    }
    return versionClass;
}
