/*
 * Reads CD time codes field by field, each field two characters at a fixed position and parsed as
 * a leading decimal number. Short or malformed text therefore yields zeros, never an error.
 */
#include "app/core/TimeCode.h"

#include <climits>

namespace basRecorder {

long LeadingNumber(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    long value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        // Stops before value * 10 + 9 could pass LONG_MAX.
        if (value > (LONG_MAX - 9) / 10) break; // an absurdly long number stops growing
        value = value * 10 + (text[i].unicode() - '0');
    }
    return value;
}

long TimeCodeField(const QString& text, int firstChar) {
    if (firstChar < 1) return 0;
    // For "03:14:27:40" and firstChar 4, mid gives "14". Past the end, mid gives an empty string,
    // which reads 0.
    return LeadingNumber(text.mid(firstChar - 1, 2));
}

TimeCode ReadTmsf(const QString& text) {
    return {TimeCodeField(text, 1), TimeCodeField(text, 4), TimeCodeField(text, 7), TimeCodeField(text, 10)};
}

TimeCode ReadMsf(const QString& text) {
    return {0, TimeCodeField(text, 1), TimeCodeField(text, 4), TimeCodeField(text, 7)};
}

} // namespace basRecorder
