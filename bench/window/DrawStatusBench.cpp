// Cost of one status-line redraw at the window's usual width (wave audio, 539 pixels wide).
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "app/recorder/frmRec.h"
#include "app/support/MsgBox.h"

static void BM_DrawStatus(benchmark::State& state) {
    frmRec frm;
    frm.Form_Load();
    frm.show();
    float percent = 0;
    const QString right = QStringLiteral("Time: 0:42");
    for (auto _ : state) {
        frm.DrawStatus(QStringLiteral("PLAY"), right, percent);
        percent = percent >= 100 ? 0 : percent + 0.7f;
    }
    state.counters["width_px"] = frm.width();
}
BENCHMARK(BM_DrawStatus)->Unit(benchmark::kMicrosecond);

// The calls of a 60-second file playing: one every 10 ms, the time text changing once a second and the
// bar growing by a fraction of a pixel per call.
static void BM_DrawStatusWhilePlaying(benchmark::State& state) {
    frmRec frm;
    frm.Form_Load();
    frm.show();
    long ms = 0;
    for (auto _ : state) {
        const long s = ms / 1000;
        frm.DrawStatus(QStringLiteral("PLAY"),
                       QStringLiteral("Time: %1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0')),
                       float(ms) * 100.0f / 60000.0f);
        ms = ms >= 60000 ? 0 : ms + 10;
    }
}
BENCHMARK(BM_DrawStatusWhilePlaying)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TALUVO_AUDIO", "null", 0);
    QApplication app(argc, argv);
    SetMsgBoxHandler([](const MsgBoxRequest&) { return int(vbOK); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
