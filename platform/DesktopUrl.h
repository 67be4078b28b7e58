// Opening documents and URLs with the desktop's own handlers (the user's mail program, browser or
// the application registered for a file type). Nothing goes through a shell.
#pragma once

#include <QString>

namespace platform {

enum class OpenResult {
    Opened,
    FileNotFound,  // a local file that does not exist (or an empty name)
    PathNotFound,  // a local file whose folder does not exist
    AccessDenied,  // a local file that cannot be read
    NoAssociation, // the desktop has no handler for it, or its handler failed to start
    Failed,        // not a usable file name or URL
};

// Opens `document`: a URL with a scheme ("mailto:...", "https://...", "file:///...") or a local
// file path. Local files are checked first, so a missing file is told apart from a missing handler.
// Needs a QGuiApplication; call from the user-interface thread.
OpenResult OpenWithDesktop(const QString& document);

} // namespace platform
