// CD images for the cdaudio tests, made at test time: sox tones as raw CD audio (16-bit little-endian
// stereo at 44100 Hz) joined into BIN files, with CUE sheets written beside them.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace cdtest {

constexpr int Rate = 44100;
constexpr int FramesPerSector = 588;

// `seconds` of a sine at `freq` Hz (0: silence) as raw CD audio, appended to `bin`.
inline void appendTone(const testsupport::TempDir& dir, const std::string& bin, double seconds, double freq) {
    std::string raw = dir.file("tone.raw");
    std::vector<std::string> argv{"sox",   "-n",
                                  "-r",    "44100",
                                  "-c",    "2",
                                  "-b",    "16",
                                  "-e",    "signed-integer",
                                  "-L",    "-t",
                                  "raw",   raw,
                                  "synth", std::to_string(seconds),
                                  "sine",  std::to_string(freq)};
    argv.insert(argv.end(), {"vol", freq > 0 ? "0.5" : "0"});
    testsupport::runOk(argv);
    std::ifstream in(raw, std::ios::binary);
    std::ofstream out(bin, std::ios::binary | std::ios::app);
    out << in.rdbuf();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void appendBytes(const std::string& path, std::size_t count, unsigned seed) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.put(char(seed >> 16));
    }
}

// Interleaved stereo samples of a sound file (the file backend's record of what was heard).
inline std::vector<std::int16_t> readSamples(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<std::int16_t> samples(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// The frequency of the left channel between two times, from its zero crossings; 0 for silence.
inline double frequencyAt(const std::vector<std::int16_t>& stereo, double fromSeconds, double toSeconds) {
    std::size_t a = std::size_t(fromSeconds * Rate), b = std::size_t(toSeconds * Rate);
    b = std::min(b, stereo.size() / 2);
    if (b <= a + 1) return -1;
    int crossings = 0;
    bool loud = false;
    for (std::size_t i = a + 1; i < b; ++i) {
        std::int16_t prev = stereo[2 * (i - 1)], cur = stereo[2 * i];
        if (std::abs(cur) > 1000) loud = true;
        if ((prev < 0) != (cur < 0)) ++crossings;
    }
    if (!loud) return 0;
    return crossings / 2.0 / (double(b - a) / Rate);
}

} // namespace cdtest
