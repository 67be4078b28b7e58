// Cost of the sequencer's own work on a busy 60-second piece: reading the file, rendering all of it
// (the counter x_real_time says how many times faster than real time), and the catch-up work of
// starting from the middle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/sequencer/BenchFile.h"
#include "mci/drivers/sequencer/MidiFile.h"
#include "mci/drivers/sequencer/MidiRenderer.h"

namespace {

using namespace mci::midi;

// The sound font the program would use (TALUVO_SOUNDFONT, else the system's).
std::string soundFontPath() {
    const char* chosen = std::getenv("TALUVO_SOUNDFONT");
    return chosen && *chosen ? chosen : DefaultSoundFont;
}

const seqtest::Bytes& piece() {
    static const seqtest::Bytes bytes = seqbench::sixtySecondPiece();
    return bytes;
}

void BM_ReadFile(benchmark::State& state) {
    for (auto _ : state) {
        MidiFile f;
        benchmark::DoNotOptimize(MidiFile::parse(piece(), f));
    }
}
BENCHMARK(BM_ReadFile);

void BM_Render60s(benchmark::State& state) {
    MidiFile f;
    MidiFile::parse(piece(), f);
    std::unique_ptr<MidiRenderer> r;
    if (mci::Error e = MidiRenderer::create(f, soundFontPath(), r)) {
        state.SkipWithError(mci::describe(e).c_str());
        return;
    }
    std::vector<float> block(2 * 1024);
    const std::int64_t end = microsToSample(f.lengthMicros());
    for (auto _ : state) {
        r->start(0);
        while (r->sample() < end)
            r->render(block.data(), 1024);
    }
    state.counters["x_real_time"] =
        benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render60s)->Unit(benchmark::kMillisecond);

void BM_StartInTheMiddle(benchmark::State& state) {
    MidiFile f;
    MidiFile::parse(piece(), f);
    std::unique_ptr<MidiRenderer> r;
    if (mci::Error e = MidiRenderer::create(f, soundFontPath(), r)) {
        state.SkipWithError(mci::describe(e).c_str());
        return;
    }
    for (auto _ : state)
        r->start(msToSample(30000));
}
BENCHMARK(BM_StartInTheMiddle)->Unit(benchmark::kMicrosecond);

void BM_OpenSynth(benchmark::State& state) {
    MidiFile f;
    MidiFile::parse(piece(), f);
    for (auto _ : state) {
        std::unique_ptr<MidiRenderer> r;
        benchmark::DoNotOptimize(MidiRenderer::create(f, soundFontPath(), r));
    }
}
BENCHMARK(BM_OpenSynth)->Unit(benchmark::kMillisecond);

} // namespace
