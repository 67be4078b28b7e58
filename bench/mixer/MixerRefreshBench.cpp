// Cost of one level refresh as the window procedure runs it on every paint and mouse move:
// GetVolumeLevel then GetMicrophLevel (look-up, control description and value of each line, and
// the slider set to its position). Needs a sound server (PULSE_SERVER); target: under 50 us.
//   source scripts/services.sh; services_start "$(mktemp -d)"; build-x/bin/bench_mixer; services_stop
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdlib>

#include "app/mixer/bas_Mixer.h"
#include "app/support/MsgBox.h"

using namespace platform;

namespace {

struct Line {
    MixerControl control;
    std::int32_t level = 0;
    QScrollBar slider{Qt::Vertical};
};

void LevelRefresh(benchmark::State& state) {
    SetMsgBoxHandler([](const MsgBoxRequest&) { return int(vbOK); });
    MixerHandle mixer = 0;
    if (!bas_Mixer::OpenMixer(mixer)) {
        state.SkipWithError("no sound server (start one with scripts/services.sh)");
        return;
    }
    Line volume, microphone;
    bas_Mixer::SetUpSlider(mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, volume.control, volume.level,
                           &volume.slider);
    bas_Mixer::SetUpSlider(mixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, microphone.control,
                           microphone.level, &microphone.slider);
    for (auto _ : state) {
        bas_Mixer::RefreshSlider(mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, volume.control, volume.level,
                                 &volume.slider);
        bas_Mixer::RefreshSlider(mixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, microphone.control,
                                 microphone.level, &microphone.slider);
        benchmark::DoNotOptimize(volume.level);
        benchmark::DoNotOptimize(microphone.level);
    }
    bas_Mixer::CloseMixer(mixer);
}
BENCHMARK(LevelRefresh)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
