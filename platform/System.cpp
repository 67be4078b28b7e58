/*
 * Reports the running executable's folder and names, from /proc/self/exe with links followed, and
 * whether the effective user is root.
 */
#include "platform/System.h"

#include <QFileInfo>
#include <unistd.h>

namespace platform {

namespace {

QFileInfo executable() { return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()); }

} // namespace

QString ExecutableFolder() { return executable().absolutePath(); }

QString ExecutableFileName() { return executable().fileName(); }

QString ExecutableBaseName() {
    const QString name = ExecutableFileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name that starts with a dot, such as ".hidden", whole.
    return dot > 0 ? name.left(dot) : name;
}

bool ProcessIsAdministrator() { return ::geteuid() == 0; }

} // namespace platform
