// Colours that stay readable on whatever palette the desktop gives: the contrast of two colours as
// the web's accessibility guidelines measure it, and a text colour nudged until it reaches the
// contrast a text needs.
//
// Contract: on a light palette the described colours come back unchanged whenever they already read
// well (they all do there); only a dark palette moves them.
#pragma once

#include <QColor>
#include <QPalette>

// The least contrast a text needs against its ground (ordinary text size).
constexpr double kTextContrast = 4.5;

// Relative luminance, 0 (black) to 1 (white), of the colour's sRGB value.
double RelativeLuminance(const QColor& color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double ContrastRatio(const QColor& a, const QColor& b);
// `wanted` when it reaches `minimum` against `ground`; otherwise `wanted` blended towards black or
// white (whichever gives more contrast) just far enough to reach it.
QColor ReadableOn(const QColor& wanted, const QColor& ground, double minimum = kTextContrast);
// A palette whose window is darker than its text: a dark theme.
bool IsDarkPalette(const QPalette& palette);
