/*
 * Checks that a manifest named after the executable, with ".exe.manifest" appended, lies in the
 * executable's folder.
 */
#include "app/support/bas_CheckManifest.h"

#include "app/support/bas_ExistFile.h"
#include "platform/System.h"

bool CheckManifest() {
    QString folder = platform::ExecutableFolder();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return FileExists(folder + platform::ExecutableBaseName() + QStringLiteral(".exe.manifest"));
}
