#include "app/core/LocalFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

namespace {

// Line breaks would split a request line of the single-instance socket; a NUL would cut the path
// short where it reaches the system.
bool HoldsBreakOrNul(const QString& path) {
    for (const QChar c : path)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0)) return true;
    return false;
}

bool CheckPath(const QString& path, QString& why) {
    if (path.isEmpty()) {
        why = QStringLiteral("The file name is empty.");
        return false;
    }
    if (HoldsBreakOrNul(path)) {
        why = QStringLiteral("The file name holds a line break or a NUL character.");
        return false;
    }
    if (QFile::encodeName(path).size() > MaxLocalPathBytes) {
        why = QStringLiteral("The file name is longer than %1 bytes.").arg(MaxLocalPathBytes);
        return false;
    }
    return true;
}

// A path from the root. (Qt takes a leading ":" for its resources as absolute too; the system takes
// it as a name in the current folder.)
bool IsAbsolute(const QString& path) {
    return path.startsWith(QLatin1Char('/'));
}

bool IsThisComputer(const QString& host) {
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// "scheme://..." or "file:...": the rest of the text is a URI, not a file name.
bool LooksLikeUri(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || scheme.match(text).hasMatch();
}

} // namespace

bool ResolveLocalFileUrl(const QUrl& url, QString& path, QString& why) {
    if (!url.isValid()) {
        why = QStringLiteral("\"%1\" is not a valid address.").arg(url.toString());
        return false;
    }
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        why = QStringLiteral("Only files of this computer can be opened, not \"%1\" addresses.")
                  .arg(url.scheme());
        return false;
    }
    if (!IsThisComputer(url.host())) {
        why =
            QStringLiteral("The file is on another computer (%1); only files of this computer can be opened.")
                .arg(url.host());
        return false;
    }
    if (url.hasQuery() || url.hasFragment()) {
        why = QStringLiteral("A file address cannot have a query or a fragment (\"?\" or \"#\").");
        return false;
    }
    const QString candidate = url.path(QUrl::FullyDecoded);
    if (!CheckPath(candidate, why)) return false;
    if (!IsAbsolute(candidate)) {
        why = QStringLiteral("The file address names no absolute path.");
        return false;
    }
    path = candidate;
    return true;
}

bool ResolveLocalFile(const QString& text, const QString& baseFolder, QString& path, QString& why) {
    if (LooksLikeUri(text)) return ResolveLocalFileUrl(QUrl(text), path, why);
    if (!CheckPath(text, why)) return false;
    QString candidate = text;
    if (!IsAbsolute(candidate)) {
        if (baseFolder.isEmpty()) {
            why = QStringLiteral("The file name is not an absolute path.");
            return false;
        }
        candidate = QDir::cleanPath(baseFolder + QLatin1Char('/') + candidate);
        if (!IsAbsolute(candidate)) {
            why = QStringLiteral("The file name is not an absolute path.");
            return false;
        }
        if (!CheckPath(candidate, why)) return false;
    }
    path = candidate;
    return true;
}
