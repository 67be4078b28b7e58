// The status line: a strip with a state word in its left half and a read-out over a yellow progress
// bar in its right half. Geometry is worked out in twips, like the rest of the window, and turned
// into pixels only when painting.
//
// Contract:
// - draw() repaints the whole line at once into the pane's kept image; paintEvent only copies that
//   image, so a covered and uncovered pane shows the same picture without redrawing it.
// - draw() is cheap enough for 100 calls a second (one small image, two texts, three rectangles); a
//   call that would paint the same pixels as the kept image does nothing.
// - The pane remembers nothing but the image; the recorder window keeps the texts and the percent.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class StatusPane : public QWidget {
    Q_OBJECT
public:
    explicit StatusPane(QWidget* parent = nullptr);

    // Twips per pixel used for the twips geometry (set from the screen at start-up).
    void setTwipsPerPixel(int x, int y);

    // Clears the line and draws bar (percent > 0), left text, divider and right text.
    void draw(const QString& left, const QString& right, float percent);

    // The kept image (what the pane shows), for checks.
    const QImage& image() const { return image_; }

    static constexpr QRgb BarColor = qRgb(240, 240, 0);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    int tppX_ = 15;
    int tppY_ = 15;
    QImage image_;
    struct Drawn {
        QString left, right;
        int barFrom, barTo;
        QSize size;
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawn_;
    bool valid_ = false;
};
