/*
 * Reads a Standard MIDI File into memory, unwraps a RIFF RMID container if there is one, checks
 * the MThd header, and hands each MTrk chunk to TrackReader. TrackReader appends channel and sysex
 * events whose `micros` field holds a tick for the time being, and collects tempo changes and each
 * track's end tick. parse() then builds the tempo map, sorts the events stably by tick and
 * converts every tick to microseconds. The tempo map must be complete before any event is
 * converted, because tickToMicros() reads it.
 */
#include "mci/drivers/sequencer/MidiFile.h"

#include <unistd.h>

#include "mci/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mci::midi {

namespace {

Error invalid(std::string why) {
    return {ErrInvalidFile, std::move(why)};
}

// Big-endian, as SMF fields are: bytes 00 00 01 E0 give 480.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
// Little-endian, used only for RIFF chunk sizes.
std::uint32_t le32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
int be16(const std::uint8_t* p) {
    return (int(p[0]) << 8) | p[1];
}

bool tagIs(const std::uint8_t* p, const char* tag) {
    return std::memcmp(p, tag, 4) == 0;
}

// The SMF payload of a RIFF RMID file: its "data" chunk.
Error unwrapRiff(std::span<const std::uint8_t>& bytes) {
    // A RIFF header is 12 bytes: "RIFF", a size, and the form type at offset 8.
    if (bytes.size() < 12 || !tagIs(bytes.data() + 8, "RMID"))
        return invalid("a RIFF file that is not a RIFF MIDI (RMID) file");
    std::size_t at = 12;
    while (bytes.size() - at >= 8) {
        const std::uint8_t* chunk = bytes.data() + at;
        std::uint64_t size = le32(chunk + 4);
        // The comparison is done in 64 bits, so a huge declared size cannot wrap when added to
        // `at`.
        if (size > bytes.size() - at - 8) return invalid("a RIFF chunk runs past the end of the file");
        if (tagIs(chunk, "data")) {
            bytes = bytes.subspan(at + 8, std::size_t(size));
            return {};
        }
        // A chunk of size 5 advances `at` by 8 + 5 + 1 = 14.
        at += 8 + std::size_t(size) + (size & 1); // chunks are padded to even sizes
        if (at > bytes.size()) break;
    }
    return invalid("the RIFF MIDI file holds no \"data\" chunk");
}

// Reads the events of one MTrk chunk, appending channel and sysex events (ticks kept in `micros` for
// now), tempo changes and the track's end tick.
class TrackReader {
  public:
    TrackReader(std::span<const std::uint8_t> body, int number) : p_(body), number_(number) {}

    Error read(std::vector<Event>& events, std::vector<std::uint8_t>& sysex,
               std::vector<std::pair<std::uint64_t, std::uint32_t>>& tempos, std::uint64_t& endTick) {
        // Running status is kept only from channel messages. Meta and sysex events leave it as it
        // was, so a data byte after them reuses the last channel status.
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        while (at_ < p_.size()) {
            std::uint32_t delta = 0;
            if (Error e = readVarLen(delta, "delta time")) return e;
            tick += delta;
            // This cap keeps ticks within int64 and within the range tickToMicros() works with.
            if (tick > 0xFFFFFFFFu) return fail("its events lie absurdly far apart (more than 2^32 ticks)");
            // Every event moves the end tick, meta events and the end-of-track mark included.
            endTick = tick;
            std::uint8_t status = 0;
            if (Error e = need(1, "an event")) return e;
            if (p_[at_] & 0x80) {
                status = p_[at_++];
            } else {
                // With running status the data byte is not consumed here; the channel branch reads
                // it as data1.
                if (running == 0) return fail("a data byte where an event's status byte must be");
                status = running;
            }
            if (status == 0xFF) {
                if (Error e = need(1, "a meta event")) return e;
                std::uint8_t type = p_[at_++];
                std::uint32_t len = 0;
                if (Error e = readVarLen(len, "meta event length")) return e;
                if (Error e = need(len, "a meta event")) return e;
                const std::uint8_t* data = p_.data() + at_;
                at_ += len;
                // endTick already includes this event's delta, so a trailing pause counts toward
                // the length.
                if (type == 0x2F) return {}; // end of track: anything after it is not part of the track
                if (type == 0x51) {
                    if (len != 3) return fail("a tempo event whose length is not 3");
                    std::uint32_t tempo =
                        (std::uint32_t(data[0]) << 16) | (std::uint32_t(data[1]) << 8) | data[2];
                    if (tempo == 0) return fail("a tempo of 0 microseconds per quarter note");
                    tempos.emplace_back(tick, tempo);
                }
            } else if (status == 0xF0 || status == 0xF7) {
                std::uint32_t len = 0;
                if (Error e = readVarLen(len, "system exclusive length")) return e;
                if (Error e = need(len, "a system exclusive message")) return e;
                // F7 packets (escapes and continuations of split messages) are not sent: a
                // synthesizer only acts on whole messages.
                if (status == 0xF0 && len > 0) {
                    std::uint32_t body = len;
                    // The stored bytes exclude both the F0 status and a closing F7.
                    if (p_[at_ + len - 1] == 0xF7) --body;
                    if (Error e = add(events)) return e;
                    Event& ev = events.back();
                    ev.micros = std::int64_t(tick);
                    ev.status = 0xF0;
                    ev.sysexOffset = std::uint32_t(sysex.size());
                    ev.sysexLength = body;
                    sysex.insert(sysex.end(), p_.begin() + std::ptrdiff_t(at_),
                                 p_.begin() + std::ptrdiff_t(at_ + body));
                }
                at_ += len;
            } else if (status >= 0xF0) {
                return fail("an unknown event (status byte 0x" + hex(status) + ")");
            } else {
                running = status;
                // Program change (Cx) and channel pressure (Dx) carry one data byte; all other
                // channel messages carry two.
                int count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (Error e = need(std::uint32_t(count), "a channel message")) return e;
                std::uint8_t d1 = p_[at_++];
                std::uint8_t d2 = count == 2 ? p_[at_++] : 0;
                if ((d1 | d2) & 0x80) return fail("a channel message with a data byte above 127");
                if (Error e = add(events)) return e;
                Event& ev = events.back();
                ev.micros = std::int64_t(tick);
                ev.status = status;
                ev.data1 = d1;
                ev.data2 = d2;
            }
        }
        return {}; // a track without its end-of-track mark ends with its chunk
    }

  private:
    Error fail(const std::string& why) const {
        return invalid("track " + std::to_string(number_) + " has " + why);
    }

    // `at_` never exceeds size(), so the subtraction cannot wrap.
    Error need(std::uint32_t count, const char* what) const {
        if (count > p_.size() - at_)
            return invalid("track " + std::to_string(number_) + " is cut short in the middle of " + what);
        return {};
    }

    // Seven bits per byte, with the high bit meaning "more follows": 81 48 gives (1 << 7) | 0x48 =
    // 200. Four bytes allow at most 28 bits.
    Error readVarLen(std::uint32_t& out, const char* what) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= p_.size())
                return invalid("track " + std::to_string(number_) + " is cut short in the middle of a " +
                               what);
            std::uint8_t b = p_[at_++];
            out = (out << 7) | (b & 0x7F);
            if (!(b & 0x80)) return {};
        }
        return fail(std::string("a ") + what + " longer than 4 bytes");
    }

    // The vector is shared by all tracks, so the cap applies to the whole file.
    static Error add(std::vector<Event>& events) {
        if (events.size() >= MaxEvents)
            return invalid("more than " + std::to_string(MaxEvents) + " events, too many for a MIDI file");
        events.emplace_back();
        return {};
    }

    static std::string hex(std::uint8_t v) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", v);
        return buf;
    }

    std::span<const std::uint8_t> p_;
    std::size_t at_ = 0;
    int number_;
};

} // namespace

Error MidiFile::load(const std::string& path, MidiFile& out) {
    UniqueFd fd;
    if (Error e = openRegularFile(path, fd)) return e;
    return load(path, fd.get(), out);
}

// The 64 KiB buffer is on the stack. The size cap is checked after each chunk, so reading stops
// soon after MaxFileBytes is passed.
Error MidiFile::load(const std::string& path, int fd, MidiFile& out) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    for (off_t at = 0;;) {
        // pread with an explicit offset reads from byte 0 whatever the descriptor's current
        // position is, and leaves that position unchanged.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {ErrFileRead, path + ": " + std::strerror(errno)};
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
        at += n;
        if (bytes.size() > MaxFileBytes)
            return {ErrInvalidFile, path + ": larger than " + std::to_string(MaxFileBytes >> 20) +
                                        " MB, too large for a MIDI file"};
    }
    if (Error e = parse(bytes, out)) return {e.code, path + ": " + e.detail};
    return {};
}

Error MidiFile::parse(std::span<const std::uint8_t> bytes, MidiFile& out) {
    // On any failure `out` is left empty, not partly filled.
    out = MidiFile{};
    if (bytes.size() > MaxFileBytes) return invalid("too large for a MIDI file");
    if (bytes.size() >= 4 && tagIs(bytes.data(), "RIFF"))
        if (Error e = unwrapRiff(bytes)) return e;
    // 14 bytes is the 8-byte chunk header plus the 6 bytes of format, track count and division.
    if (bytes.size() < 14 || !tagIs(bytes.data(), "MThd")) return invalid("not a MIDI file (no MThd header)");
    std::uint64_t headerLength = be32(bytes.data() + 4);
    if (headerLength < 6) return invalid("the MIDI header is shorter than 6 bytes");
    // A header longer than 6 bytes is accepted; the extra bytes are skipped when `at` starts after
    // it.
    if (headerLength > bytes.size() - 8) return invalid("the MIDI header runs past the end of the file");
    int format = be16(bytes.data() + 8);
    int declaredTracks = be16(bytes.data() + 10);
    int division = be16(bytes.data() + 12);
    if (format == 2) return invalid("a format 2 MIDI file (independent sequences), which cannot be played");
    if (format > 2) return invalid("an unknown MIDI file format " + std::to_string(format));
    if (declaredTracks == 0) return invalid("the MIDI file declares no tracks");
    if (format == 0 && declaredTracks != 1)
        return invalid("a format 0 MIDI file that declares several tracks");

    MidiFile f;
    f.format_ = format;
    if (division & 0x8000) {
        // The high byte is the negated frame rate in two's complement: 0xE8 is -24, which gives 24
        // fps.
        int fps = -static_cast<std::int8_t>(division >> 8);
        int ticksPerFrame = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0)
            return invalid("an invalid SMPTE time division");
        // micros = tick * 1e6 / (fps * ticksPerFrame); "29" is 30000/1001 frames per second
        f.smpteNum_ = fps == 29 ? 1'001'000'000LL : 1'000'000LL;
        // At 25 fps with 40 ticks per frame, num 1,000,000 and den 1000 make tick 1000 fall at
        // 1,000,000 µs. For 29 the denominator uses 30000 with a numerator 1001 times larger.
        f.smpteDen_ = std::int64_t(ticksPerFrame) * (fps == 29 ? 30'000 : fps);
    } else {
        if (division == 0) return invalid("a time division of 0 ticks per quarter note");
        f.ticksPerQuarter_ = division;
    }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;
    std::uint64_t lastTick = 0;
    std::size_t at = 8 + std::size_t(headerLength);
    int found = 0;
    // Chunks that are not MTrk are skipped. The loop stops once the declared track count is found,
    // so anything after that is ignored.
    while (found < declaredTracks && bytes.size() - at >= 8) {
        const std::uint8_t* chunk = bytes.data() + at;
        std::uint64_t size = be32(chunk + 4);
        bool isTrack = tagIs(chunk, "MTrk");
        if (size > bytes.size() - at - 8) {
            if (isTrack)
                return invalid("track " + std::to_string(found + 1) +
                               " is cut short: its chunk runs past the end of the file");
            return invalid("a chunk runs past the end of the file");
        }
        if (isTrack) {
            ++found;
            std::uint64_t endTick = 0;
            TrackReader reader(bytes.subspan(at + 8, std::size_t(size)), found);
            if (Error e = reader.read(f.events_, f.sysex_, tempos, endTick)) return e;
            lastTick = std::max(lastTick, endTick);
        }
        at += 8 + std::size_t(size);
    }
    if (found < declaredTracks)
        return invalid("the file declares " + std::to_string(declaredTracks) + " tracks but holds only " +
                       std::to_string(found) + " (it is cut short or corrupt)");
    f.trackCount_ = found;

    // Tempo changes of every track form one map; at equal ticks the later one (in track order) wins.
    std::stable_sort(tempos.begin(), tempos.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // The first point is tick 0 at 0 µs with the default 500000 µs per quarter note, until a tempo
    // at tick 0 replaces it.
    f.tempo_.push_back({});
    for (auto& [tick, tempo] : tempos) {
        if (f.ticksPerQuarter_ == 0) break; // SMPTE time ignores tempo
        TempoPoint& last = f.tempo_.back();
        // A tempo at the same tick as the last point replaces that point's tempo instead of adding
        // a zero-length point.
        if (tick == last.tick) {
            last.microsPerQuarter = tempo;
            continue;
        }
        // This uses the points added so far; the last of them governs every tick from its own
        // onward. At 480 ticks per quarter note with only the default tempo, tick 960 maps to
        // 1,000,000 µs.
        std::int64_t micros = f.tickToMicros(tick);
        if (micros > MaxLengthMicros) break; // the length check below reports it
        f.tempo_.push_back({tick, micros, tempo});
    }

    f.lengthMicros_ = f.tickToMicros(lastTick);
    if (f.lengthMicros_ > MaxLengthMicros)
        return invalid("a playing time of more than 24 hours (an absurd tempo or track length)");

    // `micros` still holds ticks here. Tracks were appended in order, so the stable sort keeps
    // track order among events at the same tick.
    std::stable_sort(f.events_.begin(), f.events_.end(),
                     [](const Event& a, const Event& b) { return a.micros < b.micros; });
    // The tick-to-time mapping never decreases, so converting after sorting keeps the order.
    for (Event& ev : f.events_)
        ev.micros = f.tickToMicros(std::uint64_t(ev.micros));
    out = std::move(f);
    return {};
}

// Products such as 2^32 ticks times a 24-bit tempo are computed in 128 bits and clamped to
// INT64_MAX.
std::int64_t MidiFile::tickToMicros(std::uint64_t tick) const {
    using Wide = __int128;
    if (ticksPerQuarter_ == 0) {
        // A default-constructed file has neither kind of division and maps every tick to 0.
        if (smpteDen_ == 0) return 0;
        Wide v = Wide(tick) * smpteNum_ / smpteDen_;
        return v > Wide(INT64_MAX) ? INT64_MAX : std::int64_t(v);
    }
    auto it = std::upper_bound(tempo_.begin(), tempo_.end(), tick,
                               [](std::uint64_t t, const TempoPoint& p) { return t < p.tick; });
    // upper_bound finds the first point after `tick`, so the point before it is the last one at or
    // before `tick`. Past the last point, its tempo continues.
    const TempoPoint& p = it == tempo_.begin() ? tempo_.front() : *std::prev(it);
    // Between points time grows linearly: at a point (tick 960, 1,000,000 µs, 250000 µs per
    // quarter note) with 480 ticks per quarter note, tick 1440 lands at 1,000,000 + 480 * 250000 /
    // 480 = 1,250,000 µs.
    Wide v = Wide(p.micros) + Wide(tick - p.tick) * p.microsPerQuarter / ticksPerQuarter_;
    return v > Wide(INT64_MAX) ? INT64_MAX : std::int64_t(v);
}

} // namespace mci::midi
