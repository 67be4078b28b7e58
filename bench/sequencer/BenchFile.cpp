/*
 * Builds a format 1 MIDI file: a tempo track plus one track per instrument and one for drums.
 * note() appends on/off pairs at absolute ticks, toTrack() sorts them and turns them into delta
 * times, and sixtySecondPiece() fills each list beat by beat before packing all tracks.
 */
#include "bench/sequencer/BenchFile.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace seqbench {

namespace {

using Timed = std::pair<std::uint32_t, std::vector<std::uint8_t>>;

seqtest::Track toTrack(std::vector<Timed> events, std::uint32_t endTick) {
    // The stable sort keeps events of equal tick in insertion order, so each program change at
    // tick 0 stays ahead of the first notes at tick 0.
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });
    seqtest::Track t;
    std::uint32_t at = 0;
    for (auto& [tick, bytes] : events) {
        seqtest::putVarLen(t.bytes, tick - at);
        t.bytes.insert(t.bytes.end(), bytes.begin(), bytes.end());
        at = tick;
    }
    t.end(endTick - at);
    return t;
}

void note(std::vector<Timed>& out, int ch, int key, int vel, std::uint32_t on, std::uint32_t length) {
    out.push_back({on, {std::uint8_t(0x90 | ch), std::uint8_t(key), std::uint8_t(vel)}});
    out.push_back({on + length, {std::uint8_t(0x80 | ch), std::uint8_t(key), 0}});
}

} // namespace

seqtest::Bytes sixtySecondPiece() {
    // 480 ticks per quarter times 120 beats gives End = 57600; the 500000 µs tempo makes that 60
    // s.
    constexpr std::uint32_t Q = 480, Beats = 120, End = Q * Beats; // 120 bpm: 60 s
    const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    std::vector<seqtest::Track> tracks;
    seqtest::Track map;
    map.tempo(0, 500000).end(End);
    tracks.push_back(map);

    std::vector<Timed> piano{{0, {0xC0, 0}}}, strings{{0, {0xC1, 48}}}, bass{{0, {0xC2, 33}}},
        flute{{0, {0xC3, 73}}}, drums;
    for (std::uint32_t beat = 0; beat < Beats; ++beat) {
        // The chord changes every 4 beats and the four chords cycle, so beat 5 uses chords[1].
        const int* chord = chords[(beat / 4) % 4];
        std::uint32_t t = beat * Q;
        for (int i = 0; i < 3; ++i)
            note(piano, 0, chord[i], 80, t, Q - 40);
        if (beat % 4 == 0)
            for (int i = 0; i < 3; ++i)
                note(strings, 1, chord[i] - 12, 60, t, 4 * Q - 20);
        for (int e = 0; e < 2; ++e)
            note(bass, 2, chord[0] - 24 + 7 * e, 90, t + e * Q / 2, Q / 2 - 20);
        for (int s = 0; s < 4; ++s)
            note(flute, 3, chord[s % 3] + 12, 70, t + s * Q / 4, Q / 4 - 10);
        note(drums, 9, beat % 2 ? 38 : 36, 100, t, Q / 4);
        for (int h = 0; h < 2; ++h)
            note(drums, 9, 42, 70, t + h * Q / 2, Q / 8);
    }
    for (auto* events : {&piano, &strings, &bass, &flute, &drums})
        tracks.push_back(toTrack(*events, End));
    return seqtest::smf(1, Q, tracks);
}

} // namespace seqbench
