// Existence tests that accept paths wrapped in double quotes. Never fail loudly: any problem reads
// false. The caller's text is not changed.
#pragma once

#include <QString>

// True when the path names an existing entry that is not a folder. A trailing "/" is dropped first.
bool FileExists(QString path);
// True when the path names an existing folder (a trailing "/" may stay).
bool FolderExists(QString path);
