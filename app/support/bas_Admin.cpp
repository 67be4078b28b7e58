/*
 * Counts every user as administrator below version 4; otherwise the process's own administrator
 * check decides.
 */
#include "app/support/bas_Admin.h"

#include "app/support/bas_WinVersion.h"
#include "platform/System.h"

bool IsAdministrator() {
    std::int32_t major = 0, minor = 0, release = 0;
    if (GetWinVersion(major, minor, release, true) < 4) return true;
    return platform::ProcessIsAdministrator();
}
