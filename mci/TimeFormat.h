// Packing, text forms and conversions of positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mci/Types.h"

namespace mci {

// Packed CD positions, as the classic interface packs them into 32 bits:
// TMSF: track in bits 0-7, minutes 8-15, seconds 16-23, frames 24-31.
// MSF:  minutes in bits 0-7, seconds 8-15, frames 16-23.
// A CD second has 75 frames.
constexpr int CdFramesPerSecond = 75;

constexpr std::int64_t packTmsf(int t, int m, int s, int f) {
    return (std::int64_t(t) & 0xff) | ((std::int64_t(m) & 0xff) << 8) | ((std::int64_t(s) & 0xff) << 16) |
           ((std::int64_t(f) & 0xff) << 24);
}
constexpr int tmsfTrack(std::int64_t p) { return int(p & 0xff); }
constexpr int tmsfMinute(std::int64_t p) { return int((p >> 8) & 0xff); }
constexpr int tmsfSecond(std::int64_t p) { return int((p >> 16) & 0xff); }
constexpr int tmsfFrame(std::int64_t p) { return int((p >> 24) & 0xff); }

constexpr std::int64_t packMsf(int m, int s, int f) {
    return (std::int64_t(m) & 0xff) | ((std::int64_t(s) & 0xff) << 8) | ((std::int64_t(f) & 0xff) << 16);
}
constexpr int msfMinute(std::int64_t p) { return int(p & 0xff); }
constexpr int msfSecond(std::int64_t p) { return int((p >> 8) & 0xff); }
constexpr int msfFrame(std::int64_t p) { return int((p >> 16) & 0xff); }

// "TT:MM:SS:FF" and "MM:SS:FF", each field two digits.
std::string formatTmsf(std::int64_t packed);
std::string formatMsf(std::int64_t packed);

// A position as a reply text in the given format: decimal for counts, the colon forms for TMSF/MSF.
std::string formatPosition(TimeFormat format, std::int64_t value);

// Reads a position written in the given format. For TMSF and MSF it accepts the colon forms with
// one to four (three) fields, missing trailing fields being 0 ("3" in TMSF is track 3); for the
// others a non-negative decimal number. False on anything else or on overflow.
bool parsePosition(TimeFormat format, std::string_view text, std::int64_t& out);

// Conversions for sampled media. Counts are whole sample frames (one sample per channel).
// Results round down; out-of-range inputs saturate instead of overflowing.
std::int64_t framesToMs(std::int64_t frames, int rate);
std::int64_t msToFrames(std::int64_t ms, int rate);

} // namespace mci
