// Small system queries the program needs.
#pragma once

#include <QString>

namespace platform {

// The running executable's folder (without a trailing "/") and its file name, from /proc/self/exe.
QString ExecutableFolder();
QString ExecutableFileName();
// The file name without its extension ("taluvo" for "taluvo", "media" for "media.exe").
QString ExecutableBaseName();

// True when the process runs with the rights to change machine settings: effective user id 0.
bool ProcessIsAdministrator();

} // namespace platform
