// The live sound level drawn over a level box's picture: a green bar beside the wedge, rising from
// the wedge's foot (silence, -60 dB and below) to its top (full scale), and a red clip mark above it
// that holds for two seconds after any peak of 32700 or more. It covers the box and takes no mouse
// events; until it is given a level, and again after clear(), it draws nothing, so the box shows
// its picture alone. User-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class InputLevelMeter : public QWidget {
  public:
    static constexpr int ClipPeak = 32700;  // a peak from here up marks clipping
    static constexpr int ClipHoldMs = 2000; // how long the mark stays after the last such peak
    static constexpr int BarTop = 5;        // the box's rows the bar can cover: BarTop..BarBottom
    static constexpr int BarBottom = 69;
    static constexpr int BarLeft = 16; // and its columns
    static constexpr int BarWidth = 5;

    explicit InputLevelMeter(QWidget* box);

    // A peak of the last moments, 0 to 32767 (values outside are clamped). Repaints only when what
    // is drawn changes.
    void setPeak(int peak);
    // Nothing to show (no device, or the device gives no level): draws nothing, forgets the mark.
    void clear();

    // What is drawn now: the bar's height in rows (-1: nothing at all) and the clip mark.
    int barRows() const { return bar_; }
    bool clipMarked() const { return clip_; }
    // The bar's height for a peak: 0 for silence, BarBottom - BarTop + 1 for full scale.
    static int RowsOfPeak(int peak);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void show(int bar, bool clip);

    QElapsedTimer clock_;
    qint64 clipUntil_ = -1; // on clock_, ms
    int bar_ = -1;
    bool clip_ = false;
};
