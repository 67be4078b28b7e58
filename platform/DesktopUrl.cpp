/*
 * Opens a document either as a URL with the desktop's handler or as a local file checked first, so
 * callers can tell a missing file, a missing folder or an unreadable file from a missing handler.
 */
#include "platform/DesktopUrl.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace platform {

namespace {

OpenResult checkLocalFile(const QString& path, QUrl& url) {
    const QFileInfo info(path);
    // An existing parent folder means only the file is missing; otherwise the folder itself is.
    if (!info.exists())
        return QFileInfo(info.absolutePath()).isDir() ? OpenResult::FileNotFound : OpenResult::PathNotFound;
    if (!info.isReadable()) return OpenResult::AccessDenied;
    url = QUrl::fromLocalFile(info.absoluteFilePath());
    return OpenResult::Opened;
}

} // namespace

OpenResult OpenWithDesktop(const QString& document) {
    const QString text = document.trimmed();
    if (text.isEmpty()) return OpenResult::FileNotFound;
    QUrl url(text, QUrl::StrictMode);
    // A one-letter scheme is a drive letter, not a URL; no scheme at all is a local path.
    const bool isUrl = url.isValid() && url.scheme().size() > 1;
    if (!isUrl || url.isLocalFile()) {
        const QString path = isUrl ? url.toLocalFile() : text;
        if (OpenResult checked = checkLocalFile(path, url); checked != OpenResult::Opened) return checked;
    }
    if (!url.isValid()) return OpenResult::Failed;
    return QDesktopServices::openUrl(url) ? OpenResult::Opened : OpenResult::NoAssociation;
}

} // namespace platform
