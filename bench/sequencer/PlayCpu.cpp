// seq_play_cpu: plays a MIDI file through the device layer in real time (audio backend from
// TALUVO_AUDIO, PulseAudio by default) and prints the CPU seconds the process spent.
//   seq_play_cpu --make FILE   writes the busy 60-second benchmark piece to FILE
//   seq_play_cpu FILE          plays FILE to its end
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/sequencer/BenchFile.h"
#include "mci/Engine.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool ok(const mci::Reply& r, const std::string& command) {
    if (r.ok()) return true;
    std::fprintf(stderr, "seq_play_cpu: %s: %s\n", command.c_str(), r.description.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
        seqtest::writeFile(argv[2], seqbench::sixtySecondPiece());
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: seq_play_cpu FILE | seq_play_cpu --make FILE\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    mci::Engine engine;
    std::string open = std::string("open \"") + argv[1] + "\" type sequencer alias s";
    if (!ok(engine.sendString(open), open)) return 1;
    if (!ok(engine.sendString("play s wait"), "play s wait")) return 1;
    mci::Reply position = engine.sendString("status s position");
    engine.sendString("close s");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("played %s ms in %.2f s wall, %.3f CPU s\n", position.text.c_str(), wall, cpuSeconds());
    return 0;
}
