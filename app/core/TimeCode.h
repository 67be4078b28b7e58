// The CD's time codes as the device layer writes them ("TT:MM:SS:FF" in tmsf, "MM:SS:FF" in msf, 75
// frames a second), read in one place.
#pragma once

#include <QString>

namespace basRecorder {

// A leading number: blanks skipped, then digits up to the first other character; no digits read 0.
long LeadingNumber(const QString& text);
// A field of a time code by fixed character positions, counted from 1: ("TT:MM:SS:FF", 1) reads
// characters 1-2, 4 reads 4-5, 7 reads 7-8; each as a LeadingNumber. Missing characters read 0.
long TimeCodeField(const QString& text, int firstChar);

// A position "TT:MM:SS:FF" (tmsf) or a length "MM:SS:FF" (msf), field by field.
struct TimeCode {
    long track = 0, minutes = 0, seconds = 0, frames = 0;
    long wholeSeconds() const { return minutes * 60 + seconds; }
    long long microseconds() const {
        return (static_cast<long long>(minutes) * 60 + seconds) * 1000000 +
               static_cast<long long>(frames) * 1000000 / 75;
    }
};
TimeCode ReadTmsf(const QString& text);
TimeCode ReadMsf(const QString& text);

} // namespace basRecorder
