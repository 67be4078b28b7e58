/*
 * Measures colour contrast the way the accessibility guidelines do, and blends a text colour
 * towards black or white until it reaches a required ratio; IsDarkPalette compares the luminance
 * of a palette's window and text colours.
 */
#include "app/support/ReadableColors.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns an sRGB channel from 0 to 1 into linear light; very small values use the straight segment.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor blend(const QColor& from, const QColor& to, double share) {
    const auto mix = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

} // namespace

double RelativeLuminance(const QColor& color) {
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& ground, double minimum) {
    if (ContrastRatio(wanted, ground) >= minimum) return wanted;
    const QColor black(0, 0, 0), white(255, 255, 255);
    const QColor target = ContrastRatio(black, ground) >= ContrastRatio(white, ground) ? black : white;
    // Contrast grows steadily along the way to the chosen end: halve the interval until just enough.
    double lo = 0, hi = 1;
    // Sixteen halvings leave an interval of 1/65536; hi only ever takes values that met the
    // minimum, so the result meets it unless even the pure end colour does not.
    for (int i = 0; i < 16; ++i) {
        const double mid = (lo + hi) / 2;
        (ContrastRatio(blend(wanted, target, mid), ground) >= minimum ? hi : lo) = mid;
    }
    return blend(wanted, target, hi);
}

bool IsDarkPalette(const QPalette& palette) {
    return RelativeLuminance(palette.color(QPalette::Window)) <
           RelativeLuminance(palette.color(QPalette::WindowText));
}
