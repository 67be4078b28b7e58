#include "app/support/bas_ExistFile.h"

#include <QFileInfo>

namespace {

// One pair of surrounding quotes goes, and so does a lone quote at either end; a quote inside stays.
void dropQuotes(QString& path) {
    const qsizetype quote = path.indexOf(QLatin1Char('"'), 1);
    if (quote >= 0 && quote == path.size() - 1) path.chop(1);
    if (path.startsWith(QLatin1Char('"'))) path.remove(0, 1);
}

} // namespace

// "*" and "?" are taken literally: the path is looked up as written.
bool FileExists(QString path) {
    if (path.trimmed().isEmpty()) return false;
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    dropQuotes(path);
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool FolderExists(QString path) {
    if (path.trimmed().isEmpty()) return false;
    dropQuotes(path);
    if (path.isEmpty()) return false;
    return QFileInfo(path).isDir();
}
