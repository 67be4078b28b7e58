/*
 * Writes and reads the single-instance request lines. The writers put an optional "activate TOKEN
 * " prefix before "restore" or "open PATH". ReadInstanceRequest strips the newline, peels off and
 * checks that prefix, then recognises the verb. A failure at any step comes back as a Refused
 * request with a reason, plus the token once it has been read.
 */
#include "app/core/InstanceRequest.h"

#include <QFile>

#include "app/core/LocalFile.h"

namespace {

constexpr char kRestore[] = "restore";
constexpr char kOpen[] = "open ";
constexpr char kActivate[] = "activate ";

QByteArray prefix(const QByteArray& token) {
    // A token that is not fit to travel is dropped silently; the request is still written, just
    // without the prefix.
    return IsActivationToken(token) ? kActivate + token + ' ' : QByteArray();
}

InstanceRequest refused(const QString& why, const QByteArray& token = {}) {
    InstanceRequest r;
    r.why = why;
    r.token = token;
    return r;
}

} // namespace

bool IsActivationToken(const QByteArray& token) {
    if (token.isEmpty() || token.size() > 512) return false;
    for (char c : token)
        if (c <= ' ' || c > '~') return false;
    return true;
}

QByteArray RestoreRequestLine(const QByteArray& token) {
    return prefix(token) + kRestore + '\n';
}

QByteArray OpenRequestLine(const QByteArray& token, const QString& path) {
    // encodeName gives the path's file-system bytes; the reader turns them back with decodeName.
    return prefix(token) + kOpen + QFile::encodeName(path) + '\n';
}

InstanceRequest ReadInstanceRequest(const QByteArray& line) {
    QByteArray request = line.endsWith('\n') ? line.chopped(1) : line;
    QByteArray token;
    if (request.startsWith(kActivate)) {
        // sizeof counts the closing NUL, hence the -1. For "activate abc open /x", from is 9, end
        // is 12, the token is "abc" and the rest is "open /x".
        const qsizetype from = qsizetype(sizeof kActivate) - 1;
        const qsizetype end = request.indexOf(' ', from);
        // A prefix with no blank after the token leaves no request behind it.
        if (end < 0) return refused(QStringLiteral("The request is not known."));
        token = request.mid(from, end - from);
        if (!IsActivationToken(token)) return refused(QStringLiteral("The activation token is not valid."));
        request = request.mid(end + 1);
    }
    if (request == kRestore) {
        InstanceRequest r;
        r.kind = InstanceRequest::Restore;
        r.token = token;
        return r;
    }
    // Here the token is known, so the refusal carries it.
    if (!request.startsWith(kOpen)) return refused(QStringLiteral("The request is not known."), token);
    InstanceRequest r;
    r.token = token;
    // Only an absolute path of this computer: the request comes from another process.
    if (!ResolveLocalFile(QFile::decodeName(request.mid(qsizetype(sizeof kOpen) - 1)), QString(), r.path,
                          r.why))
        return refused(r.why, token);
    r.kind = InstanceRequest::Open;
    return r;
}
