// What the program accepts as a file to open from outside its own dialogs: the command line, a second
// start, a drop on the window, the desktop's media controls. A path of this computer, or a file URI
// of this computer; nothing that could reach another host or carry a second request.
#pragma once

#include <QString>

class QUrl;

// The longest path accepted, in bytes of its file-system encoding (the system's PATH_MAX).
constexpr int MaxLocalPathBytes = 4096;

// Turns `text` into the absolute path of a local file. `text` is a path (a relative one is taken
// from `baseFolder`, and refused when that is empty) or a "file:" URI whose host is empty,
// "localhost" or this computer's name. On refusal returns false and sets `why` to one sentence:
// another scheme, another host, a line break or NUL in the path, a path too long. Whether the file
// exists is not looked at here.
bool ResolveLocalFile(const QString& text, const QString& baseFolder, QString& path, QString& why);

// The same for a URL (a drop, the media controls' OpenUri): only file URLs of this computer.
bool ResolveLocalFileUrl(const QUrl& url, QString& path, QString& why);
