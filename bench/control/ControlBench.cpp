// What the control costs the user-interface thread and a video device's worker: the position read
// the status update makes every 10 ms while a wave file plays, and a frame handed to the video pane.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

#include "app/media/MMControl.h"
#include "app/media/VideoPane.h"
#include "mci/Engine.h"
#include "mci/audio/Audio.h"
#include "tests/support/TestSupport.h"

namespace {

// Opens and plays a generated tone through the null audio backend, so no sound device is needed,
// then times only the Position read.
void positionWhilePlaying(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    testsupport::makeTone(wav, 30);
    mci::Engine engine(mci::AudioBackend::make("null"));
    MMControl control(nullptr, &engine);
    control.setDeviceType(QStringLiteral("WaveAudio"));
    control.setFileName(QString::fromStdString(wav));
    control.setCommand(QStringLiteral("open"));
    control.setCommand(QStringLiteral("play"));
    // After SkipWithError the timing loop runs no iterations.
    if (control.Error() != 0) state.SkipWithError("the wave file does not play");
    for (auto _ : state)
        benchmark::DoNotOptimize(control.Position());
    control.setCommand(QStringLiteral("close"));
}
BENCHMARK(positionWhilePlaying);

void presentFrame(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    // Mid-grey pixels of four bytes each, one frame for each size pair below.
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0x80);
    mci::VideoFrame frame{w, h, w * 4, pixels.data(), 0};
    VideoPane pane;
    pane.resize(w, h);
    for (auto _ : state) {
        pane.present(frame);
        // Each present gets a new frame number.
        ++frame.number;
    }
    // Example: at 640 by 480, each iteration counts 1,228,800 bytes.
    state.SetBytesProcessed(state.iterations() * std::int64_t(pixels.size()));
}
BENCHMARK(presentFrame)->Args({320, 240})->Args({640, 480})->Args({1280, 720});

} // namespace

// QApplication must exist before any benchmark builds a widget.
int main(int argc, char** argv) {
    // Without a display the widgets need the offscreen platform; a platform value already set is
    // kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
