/*
 * setPeak turns a peak into bar rows on a decibel scale and keeps a clip deadline on a monotonic
 * clock. show() repaints only when something changes, and paintEvent draws from bar_ and clip_.
 */
#include "app/mixer/InputLevelMeter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kFloorDb = -60.0;
const QColor kBar(0, 176, 0);
const QColor kClip(224, 0, 0);

} // namespace

InputLevelMeter::InputLevelMeter(QWidget* box) : QWidget(box) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    if (box) setGeometry(box->rect());
    clock_.start();
}

int InputLevelMeter::RowsOfPeak(int peak) {
    const int rows = BarBottom - BarTop + 1;
    if (peak <= 0) return 0;
    // A peak of 3277 is about -20 dB, a share of (-20 + 60) / 60 ≈ 0.667 of 65 rows, which gives
    // 43 rows.
    const double db = 20.0 * std::log10(double(std::min(peak, 32767)) / 32767.0);
    const double share = std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
    return int(std::lround(share * rows));
}

void InputLevelMeter::setPeak(int peak) {
    peak = std::clamp(peak, 0, 32767);
    const qint64 now = clock_.elapsed();
    // Each clipping peak moves the deadline to 2000 ms after now.
    if (peak >= ClipPeak) clipUntil_ = now + ClipHoldMs;
    show(RowsOfPeak(peak), clipUntil_ >= 0 && now < clipUntil_);
}

void InputLevelMeter::clear() {
    clipUntil_ = -1;
    show(-1, false);
}

void InputLevelMeter::show(int bar, bool clip) {
    if (bar == bar_ && clip == clip_) return;
    bar_ = bar;
    clip_ = clip;
    update();
}

void InputLevelMeter::paintEvent(QPaintEvent*) {
    // At -1 nothing is painted, and with no system background the box's picture shows through.
    if (bar_ < 0) return;
    QPainter painter(this);
    if (bar_ > 0) painter.fillRect(BarLeft, BarBottom + 1 - bar_, BarWidth, bar_, kBar);
    // The mark fills rows 0 to BarTop - 2, above the bar's top row.
    if (clip_) painter.fillRect(BarLeft, 0, BarWidth, BarTop - 1, kClip);
}
