// Standard MIDI File reader: format 0 and 1, plain or wrapped in a RIFF RMID container. It checks
// everything it reads against the file's bounds and sane limits, merges the tracks into one list in
// time order, and times every event through the tempo map (tempo changes from any track, or an SMPTE
// division), so a file's length and every event's time are known in microseconds.
//
// Contract: parse() never crashes, never reads outside the buffer, and finishes in time linear in the
// input; any input it does not accept gives ErrInvalidFile with a detail that says what is wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mci/Errors.h"

namespace mci::midi {

// Limits that keep a hostile file from taking unbounded memory or time.
constexpr std::size_t MaxFileBytes = 32u << 20;
constexpr std::size_t MaxEvents = 4'000'000;
constexpr std::int64_t MaxLengthMicros = 24LL * 3600 * 1'000'000; // a day

// A channel message or a system exclusive message, at its time from the start of the file.
struct Event {
    std::int64_t micros = 0;
    std::uint32_t sysexOffset = 0; // status 0xF0: the message's bytes in sysexData(), without F0
    std::uint32_t sysexLength = 0;
    std::uint8_t status = 0; // 0x80..0xEF with the channel, or 0xF0
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

class MidiFile {
  public:
    // Reads a whole file (at most MaxFileBytes) and parses it. ErrFileNotFound / ErrFileRead for a
    // file that cannot be read, ErrInvalidFile for content that is not a valid MIDI file.
    static Error load(const std::string& path, MidiFile& out);
    // The same from an open file descriptor (read from its start); `path` names it in errors.
    static Error load(const std::string& path, int fd, MidiFile& out);
    // Parses a Standard MIDI File, or a RIFF RMID file holding one in its "data" chunk.
    static Error parse(std::span<const std::uint8_t> bytes, MidiFile& out);

    int format() const { return format_; }
    int trackCount() const { return trackCount_; }
    // Channel and system exclusive events of all tracks, in time order (ties keep track order).
    const std::vector<Event>& events() const { return events_; }
    const std::vector<std::uint8_t>& sysexData() const { return sysex_; }
    // Time of the last event of any track (its end-of-track mark included).
    std::int64_t lengthMicros() const { return lengthMicros_; }
    std::int64_t lengthMs() const { return lengthMicros_ / 1000; }
    // Time of a tick through the tempo map (ticks past the end continue at the last tempo).
    std::int64_t tickToMicros(std::uint64_t tick) const;

  private:
    struct TempoPoint {
        std::uint64_t tick = 0;
        std::int64_t micros = 0;
        std::uint32_t microsPerQuarter = 500000;
    };

    int format_ = 0;
    int trackCount_ = 0;
    int ticksPerQuarter_ = 0;                  // > 0 for metrical time
    std::int64_t smpteNum_ = 0, smpteDen_ = 0; // SMPTE: micros = tick * num / den
    std::vector<TempoPoint> tempo_;
    std::vector<Event> events_;
    std::vector<std::uint8_t> sysex_;
    std::int64_t lengthMicros_ = 0;
};

} // namespace mci::midi
