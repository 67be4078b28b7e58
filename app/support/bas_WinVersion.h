// The platform family, as classes: 0 not determined, 2 Win32s, 3 Windows 95/98, 4 NT up to 4,
// 5 2000/XP, 6 Vista/7/8, 7 any later version or other platform (this one).
#pragma once

#include <QString>
#include <cstdint>

// The version record's fields that the classification reads.
struct VersionRecord {
    std::int32_t platformId = 0;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t build = 0;
    QString csdVersion;
};

// The table: the first matching row by platform id, major, minor and build gives the version name,
// the release code (left unchanged where the row says so) and the class.
int ClassifyVersion(const VersionRecord& record, QString& versionName, std::int32_t& releaseCode);

// This system's record: platform id 3 (neither of the classic families), the kernel's version.
bool QueryVersionRecord(VersionRecord& record);

int GetWinVersion(std::int32_t& major, std::int32_t& minor, std::int32_t& releaseCode, bool silent);
