// Cost of the position poll the program makes every 10 ms while a device is open.
#include <benchmark/benchmark.h>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/mci/ScriptedDevice.h"

namespace {

// Times the full string path: parsing "status a position" and running it on the scripted device
// opened under the alias a.
void statusPositionString(benchmark::State& state) {
    mcitest::Script script;
    mci::Engine engine(mci::AudioBackend::make("null"));
    engine.setDeviceFactory(script.factory());
    // The file name is quoted because it contains a space; it is opened under a short alias that
    // each status call uses.
    if (!engine.sendString("open \"/music/my take.wav\" alias a").ok()) state.SkipWithError("open failed");
    // From here on, the scripted device reports this fixed position.
    script.position = 123456;
    for (auto _ : state) {
        mci::Reply r = engine.sendString("status a position");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(statusPositionString);

// Times the same status with a command built once, so the gap to the string benchmark is the
// parsing cost.
void statusPositionCommand(benchmark::State& state) {
    mcitest::Script script;
    mci::Engine engine(mci::AudioBackend::make("null"));
    engine.setDeviceFactory(script.factory());
    if (!engine.sendString("open \"/music/my take.wav\" alias a").ok()) state.SkipWithError("open failed");
    mci::Command c;
    c.verb = mci::Verb::Status;
    c.device = "a";
    c.statusItem = mci::StatusItem::Position;
    for (auto _ : state) {
        mci::Reply r = engine.execute(c);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(statusPositionCommand);

} // namespace
