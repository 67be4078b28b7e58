#pragma once
#include <QString>
// Reads a word as a flag: "on", "true", "vero", "1", "enabled", "si", "sì", "yes" are true; "off",
// "false", "falso", "0", "disabled", "no" are false (compared in lower case, not trimmed); any other
// text is true when the number at its start (leading blanks skipped) is not zero.
bool CBoolean(const QString& text);
