/*
 * Turns positions into reply text and back, and converts between sample frames and milliseconds.
 * parsePosition splits the colon forms with parseFields, which checks each field with parseNumber,
 * then packs them with the header's helpers; other formats are plain decimals.
 */
#include "mci/TimeFormat.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace mci {

std::string formatTmsf(std::int64_t p) {
    // Each field is masked to 0..255, so the longest text, "255:255:255:255", is 15 characters
    // plus the terminator: exactly 16.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", tmsfTrack(p), tmsfMinute(p), tmsfSecond(p),
                  tmsfFrame(p));
    return buf;
}

std::string formatMsf(std::int64_t p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", msfMinute(p), msfSecond(p), msfFrame(p));
    return buf;
}

std::string formatPosition(TimeFormat format, std::int64_t value) {
    switch (format) {
    case TimeFormat::Tmsf: return formatTmsf(value);
    case TimeFormat::Msf: return formatMsf(value);
    default: return std::to_string(value);
    }
}

namespace {

bool parseNumber(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars accepts a leading minus and reports overflow; these checks also reject trailing
    // characters, so "12x" and "-1" both fail.
    return ec == std::errc() && ptr == text.data() + text.size() && out >= 0;
}

// Colon-separated fields, each 0..255, at most `maxFields` of them.
bool parseFields(std::string_view text, int maxFields, int fields[4]) {
    for (int i = 0; i < 4; ++i) fields[i] = 0;
    int n = 0;
    std::size_t start = 0;
    while (true) {
        // Checked before each part is read, so "1:2:3:4:5" fails for TMSF at its fifth field.
        if (n == maxFields) return false;
        std::size_t colon = text.find(':', start);
        // With no colon left, npos as the length takes the rest; an empty part, as in "3:" or
        // "1::2", fails parseNumber.
        std::string_view part = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        std::int64_t v = 0;
        if (!parseNumber(part, v) || v > 255) return false;
        fields[n++] = int(v);
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

} // namespace

bool parsePosition(TimeFormat format, std::string_view text, std::int64_t& out) {
    int f[4];
    switch (format) {
    case TimeFormat::Tmsf:
        if (!parseFields(text, 4, f)) return false;
        out = packTmsf(f[0], f[1], f[2], f[3]);
        return true;
    case TimeFormat::Msf:
        if (!parseFields(text, 3, f)) return false;
        out = packMsf(f[0], f[1], f[2]);
        return true;
    default: return parseNumber(text, out);
    }
}

std::int64_t framesToMs(std::int64_t frames, int rate) {
    if (rate <= 0 || frames <= 0) return 0;
    // frames * 1000 would overflow, so it divides first and drops the sub-second remainder.
    if (frames > std::numeric_limits<std::int64_t>::max() / 1000) return frames / rate * 1000;
    // For example, 88200 frames at 44100 Hz give 88200000 / 44100 = 2000 ms.
    return frames * 1000 / rate;
}

std::int64_t msToFrames(std::int64_t ms, int rate) {
    if (rate <= 0 || ms <= 0) return 0;
    // ms * rate would overflow, so the result saturates instead.
    if (ms > std::numeric_limits<std::int64_t>::max() / rate) return std::numeric_limits<std::int64_t>::max();
    return ms * rate / 1000;
}

} // namespace mci
