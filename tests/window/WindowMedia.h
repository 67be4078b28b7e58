// Media files for the window tests, made at test time: MIDI written byte by byte, raw DAT and AU
// sound by sox, AVIs whose frames show their own numbers by ffmpeg, and a CUE/BIN disc image.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/sequencer/SeqTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/video/VideoTestSupport.h"

namespace windowtest {

// Device list entries.
constexpr int kAvi = 0, kCd = 1, kDat = 2, kSequencer = 3, kWave = 4;

// A single note held for `seconds` (0.5 s a quarter at 96 ticks a quarter).
inline void MakeMidi(const std::string& path, double seconds) {
    const auto ticks = std::uint32_t(seconds * 192);
    seqtest::Track track;
    track.tempo(0, 500000).ev(0, {0xC0, 0}).ev(0, {0x90, 60, 100}).ev(ticks, {0x80, 60, 0}).end();
    seqtest::writeFile(path, seqtest::smf(0, 96, {track}));
}

inline std::string MakeAu(const testsupport::TempDir& dir, double seconds) {
    const std::string path = dir.file("tone.au");
    testsupport::runOk(
        {"sox", "-n", "-r", "22050", "-c", "1", path, "synth", std::to_string(seconds), "sine", "440"});
    return path;
}

inline std::string MakeDat(const testsupport::TempDir& dir, double seconds) {
    const std::string path = dir.file("tape.dat");
    testsupport::runOk({"sox", "-n", "-t", "raw", "-r", "48000", "-b", "16", "-c", "2", "-e",
                        "signed-integer", "-L", path, "synth", std::to_string(seconds), "sine", "440"});
    return path;
}

inline std::string MakeAvi(const testsupport::TempDir& dir, double seconds, bool audio) {
    const std::string path = dir.file(audio ? "clip.avi" : "silent.avi");
    videotest::ClipOptions clip;
    clip.seconds = seconds;
    clip.audio = audio;
    videotest::makeNumberedVideo(path, clip);
    return path;
}

// Three tracks of `seconds` each in one BIN file, with its CUE sheet; returns the sheet's path.
inline std::string MakeCueImage(const testsupport::TempDir& dir, int seconds) {
    const std::string bin = dir.file("disc.bin");
    testsupport::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "-t",
                        "raw", bin, "synth", std::to_string(3 * seconds), "sine", "440"});
    const std::string cue = dir.file("disc.cue");
    std::ofstream out(cue);
    out << "FILE \"disc.bin\" BINARY\n";
    for (int t = 0; t < 3; ++t) {
        char index[32];
        std::snprintf(index, sizeof index, "%02d:%02d:00", (t * seconds) / 60, (t * seconds) % 60);
        out << "  TRACK 0" << t + 1 << " AUDIO\n    INDEX 01 " << index << "\n";
    }
    return cue;
}

// The device layer reads TALUVO_CDROM once, when its engine is made: every test of a program puts its
// disc image at the one place the setting names, before the first command.
inline const testsupport::TempDir& DiscFolder() {
    static const testsupport::TempDir folder;
    return folder;
}
inline const bool kDiscSetting = (setenv("TALUVO_CDROM", DiscFolder().file("disc.cue").c_str(), 1), true);

// Makes the disc the setting names (three tracks of `seconds`), or takes it away (seconds 0).
inline void PutDisc(int seconds) {
    std::filesystem::remove(DiscFolder().file("disc.cue"));
    if (seconds > 0) MakeCueImage(DiscFolder(), seconds);
}

// The first `keep` bytes of `from`, written to `to`.
inline void CopyCut(const std::string& from, const std::string& to, std::size_t keep) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(to, std::ios::binary) << bytes.substr(0, keep);
}

} // namespace windowtest
