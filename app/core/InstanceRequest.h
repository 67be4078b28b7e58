// The requests a second start sends to the running window over the single-instance socket, one line
// each: "restore\n" or "open PATH\n", either after "activate TOKEN " when the desktop gave the second
// start an activation token. Written and read here, apart from the socket: the line comes from
// another process, so reading it trusts nothing in it.
#pragma once

#include <QByteArray>
#include <QString>

struct InstanceRequest {
    enum Kind { Restore, Open, Refused };
    Kind kind = Refused;
    QByteArray token; // the desktop's activation token; empty for none
    QString path;     // Open: the absolute path of a local file (whether it exists is not looked at)
    QString why;      // Refused: one sentence for the answer
};

// A token fit to travel in a request: printable characters without blanks, at most 512 of them.
bool IsActivationToken(const QByteArray& token);

// The request lines, with `token` in front when it is fit to travel (else without it).
QByteArray RestoreRequestLine(const QByteArray& token);
QByteArray OpenRequestLine(const QByteArray& token, const QString& path);

// Reads one line (its "\n" included or not).
InstanceRequest ReadInstanceRequest(const QByteArray& line);
