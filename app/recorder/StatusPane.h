// The status line: a strip with a state word in its left half and a read-out over a yellow progress
// bar in its right half. Geometry is worked out in twips, like the rest of the window, and turned
// into pixels only when painting.
//
// Contract:
// - draw() keeps the texts and the bar and asks for a repaint; paintEvent paints them straight onto
//   the screen at its device pixel ratio (sharp on scaled screens), from the kept line alone.
// - draw() is cheap enough for 100 calls a second: a call that would paint the same pixels as the
//   line already shown does nothing.
// - Colours come from the palette: the ground is the button face, the texts the window text; a text
//   that would not read on its ground (a dark theme's light text over the yellow bar) is drawn in a
//   colour that does, split at the bar's edge. A palette change repaints.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QPainter;

class StatusPane : public QWidget {
    Q_OBJECT
  public:
    explicit StatusPane(QWidget* parent = nullptr);

    // Twips per pixel used for the twips geometry (set from the screen at start-up).
    void setTwipsPerPixel(int x, int y);

    // Clears the line and draws bar (percent > 0), left text, divider and right text.
    void draw(const QString& left, const QString& right, float percent);

    // The line as the pane paints it, at the pane's device pixel ratio, for checks.
    QImage image() const;

    static constexpr QRgb BarColor = qRgb(240, 240, 0);

  protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

  private:
    // The bar's pixel columns for this width; empty (lo > hi) when no bar is drawn.
    void barColumns(int wPx, float percent, int& lo, int& hi) const;
    void paintLine(QPainter& p) const;

    int tppX_ = 15;
    int tppY_ = 15;
    QString left_, right_;
    float percent_ = 0;
    struct Drawn {
        QString left, right;
        int barFrom, barTo;
        QSize size;
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawn_;
    bool valid_ = false;
};
