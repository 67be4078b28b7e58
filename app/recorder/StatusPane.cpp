#include "app/recorder/StatusPane.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "app/support/ReadableColors.h"

namespace {

// Whole-number conversion as the window's arithmetic does it: nearest, halves to even.
long roundEven(double v) {
    return std::lrint(v);
}

} // namespace

StatusPane::StatusPane(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void StatusPane::setTwipsPerPixel(int x, int y) {
    tppX_ = x > 0 ? x : 15;
    tppY_ = y > 0 ? y : 15;
}

void StatusPane::barColumns(int wPx, float percent, int& lo, int& hi) const {
    lo = 1;
    hi = 0;
    if (percent <= 0) return;
    const double W = double(wPx) * tppX_;
    const double M = W / 2;
    const int x1 = int(std::floor((M + 45) / tppX_));
    const int x2 = int(std::floor((M + M * double(percent) / 100) / tppX_));
    // A box whose right corner lies left of its left corner is still drawn, between the two.
    lo = std::min(x1, x2);
    hi = std::min(std::max(x1, x2), wPx - 1);
}

void StatusPane::draw(const QString& left, const QString& right, float percent) {
    left_ = left;
    right_ = right;
    percent_ = percent;
    if (width() <= 0 || height() <= 0) return;
    // Most calls while playing repeat the line already shown (same texts, same bar in pixels): those
    // cost a comparison, not a repaint.
    int lo, hi;
    barColumns(width(), percent, lo, hi);
    const Drawn now{left, right, lo, hi, size()};
    if (valid_ && now == drawn_) return;
    drawn_ = now;
    valid_ = true;
    update();
}

void StatusPane::paintLine(QPainter& p) const {
    const int wPx = width();
    const int hPx = height();
    const auto pxX = [this](double twips) { return int(std::floor(twips / tppX_)); };
    const auto pxY = [this](double twips) { return int(std::floor(twips / tppY_)); };
    const double W = double(wPx) * tppX_;
    const double H = double(hPx) * tppY_;

    const QColor ground = palette().color(QPalette::Button);
    const QColor bar(BarColor);
    p.fillRect(QRect(0, 0, wPx, hPx), ground);
    int lo, hi;
    barColumns(wPx, percent_, lo, hi);
    const QRect barRect(lo, 0, hi - lo + 1, hPx);
    if (lo <= hi) p.fillRect(barRect, bar);

    const QFontMetrics fm(font());
    const double textHeight = double(fm.height()) * tppY_;
    const double xWidth = double(fm.horizontalAdvance(QLatin1Char('X'))) * tppX_;
    const long textTop = roundEven(H - textHeight) / 2;
    const int baseline = pxY(double(textTop)) + fm.ascent();
    const QColor text = palette().color(QPalette::WindowText);
    // A picture box prints in the platform's default face, placed by the pane's own metrics.
    p.setFont(QGuiApplication::font());
    const QColor onGround = ReadableOn(text, ground);
    // Over the yellow bar a text that does not read there becomes black, as on a light palette.
    const QColor onBar = ContrastRatio(text, bar) >= kTextContrast ? text : QColor(Qt::black);

    p.setPen(onGround);
    p.drawText(pxX(xWidth), baseline, left_);

    const long C = roundEven(W) / 2;
    p.setPen(QColor(255, 255, 255));
    p.drawLine(pxX(double(C)), 0, pxX(double(C)), hPx - 1);
    p.setPen(QColor(0, 0, 0));
    p.drawLine(pxX(double(C + 30)), 0, pxX(double(C + 30)), hPx - 1);

    // The read-out crosses the bar's edge: each part in the colour that reads on what lies under it.
    const int x = pxX(xWidth + double(C));
    if (lo > hi || onBar == onGround) {
        p.setPen(onGround);
        p.drawText(x, baseline, right_);
        return;
    }
    p.save();
    p.setClipRegion(QRegion(rect()).subtracted(QRegion(barRect)));
    p.setPen(onGround);
    p.drawText(x, baseline, right_);
    p.setClipRect(barRect);
    p.setPen(onBar);
    p.drawText(x, baseline, right_);
    p.restore();
}

QImage StatusPane::image() const {
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    if (image.isNull()) return image;
    QPainter p(&image);
    paintLine(p);
    return image;
}

void StatusPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        valid_ = false;
        update();
    }
}

void StatusPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintLine(p);
    // The pane's size may have changed since the last draw(): the next one compares afresh.
    if (drawn_.size != size()) valid_ = false;
}
