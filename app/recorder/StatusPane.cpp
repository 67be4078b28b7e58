#include "app/recorder/StatusPane.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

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

void StatusPane::draw(const QString& left, const QString& right, float percent) {
    const int wPx = width();
    const int hPx = height();
    if (wPx <= 0 || hPx <= 0) return;
    if (image_.size() != QSize(wPx, hPx)) image_ = QImage(wPx, hPx, QImage::Format_RGB32);

    // Scale width and height in twips.
    const double W = double(wPx) * tppX_;
    const double H = double(hPx) * tppY_;
    const auto pxX = [this](double twips) { return int(std::floor(twips / tppX_)); };
    const auto pxY = [this](double twips) { return int(std::floor(twips / tppY_)); };

    // The bar's pixel columns; empty (lo > hi) when no bar is drawn.
    int lo = 1, hi = 0;
    if (percent > 0) {
        const double M = W / 2;
        const int x1 = pxX(M + 45);
        const int x2 = pxX(M + M * double(percent) / 100);
        // A box whose right corner lies left of its left corner is still drawn, between the two.
        lo = std::min(x1, x2);
        hi = std::min(std::max(x1, x2), wPx - 1);
    }
    // Most calls while playing repeat the picture already kept (same texts, same bar in pixels):
    // those cost a comparison, not a redraw.
    const Drawn now{left, right, lo, hi, image_.size()};
    if (valid_ && now == drawn_) return;
    drawn_ = now;
    valid_ = true;

    image_.fill(palette().color(QPalette::Button));
    QPainter p(&image_);
    if (lo <= hi) p.fillRect(QRect(lo, 0, hi - lo + 1, hPx), QColor(BarColor));

    const QFontMetrics fm(font());
    const double textHeight = double(fm.height()) * tppY_;
    const double xWidth = double(fm.horizontalAdvance(QLatin1Char('X'))) * tppX_;
    const long textTop = roundEven(H - textHeight) / 2;
    const int baseline = pxY(double(textTop)) + fm.ascent();

    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(pxX(xWidth), baseline, left);

    const long C = roundEven(W) / 2;
    p.setPen(QColor(255, 255, 255));
    p.drawLine(pxX(double(C)), 0, pxX(double(C)), hPx - 1);
    p.setPen(QColor(0, 0, 0));
    p.drawLine(pxX(double(C + 30)), 0, pxX(double(C + 30)), hPx - 1);

    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(pxX(xWidth + double(C)), baseline, right);
    p.end();
    update();
}

void StatusPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) valid_ = false;
}

void StatusPane::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    if (image_.size() == size()) {
        p.drawImage(event->rect(), image_, event->rect());
    } else {
        p.fillRect(event->rect(), palette().color(QPalette::Button));
        if (!image_.isNull()) p.drawImage(QPoint(0, 0), image_);
    }
}
