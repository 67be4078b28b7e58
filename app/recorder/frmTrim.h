// The trim dialog: the waveform of the sound the wave device holds, a playhead, and two handles for
// the start and the end of what is kept. Times are in milliseconds, as the window's control counts
// them. The dialog only chooses; the window cuts (frmRec::ShowTrim). User-interface thread only.
//
// Keyboard on the waveform: Tab and Shift+Tab go between the handles, Left and Right move the one in
// hand by 0.1 s (with Shift by 1 s), Home and End put it at the start or the end; Space plays the
// kept span anywhere in the dialog.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

#include "mci/Peaks.h"

class QLabel;
class QPushButton;
class QTimer;

// The waveform with its handles: min/max per pixel column from the summary (drawn anew from it at
// every size), the span outside the handles shaded.
class TrimWave : public QWidget {
    Q_OBJECT
  public:
    enum Handle { Start, End };
    TrimWave(std::shared_ptr<const mci::PeakSummary> peaks, long lengthMs, QWidget* parent = nullptr);

    long startMs() const { return start_; }
    long endMs() const { return end_; }
    Handle handle() const { return handle_; }
    // Puts a handle at `ms` (kept within the sound, the start never after the end).
    void setHandle(Handle which, long ms);
    void setPlayhead(long ms);
    long playhead() const { return playhead_; }
    // The x of a time, and the time at an x, in this widget.
    int xOf(long ms) const;
    long msAt(int x) const;

  signals:
    void changed();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

  private:
    std::shared_ptr<const mci::PeakSummary> peaks_;
    long length_;
    long start_ = 0;
    long end_;
    long playhead_ = -1;
    Handle handle_ = Start;
};

class frmTrim : public QDialog {
    Q_OBJECT
  public:
    // `position` reads where the device plays now (ms); `play` plays a span, `stop` stops it.
    struct Transport {
        std::function<long()> position;
        std::function<void(long from, long to)> play;
        std::function<void()> stop;
    };
    frmTrim(QWidget* parent, std::shared_ptr<const mci::PeakSummary> peaks, long lengthMs,
            Transport transport);
    ~frmTrim() override;

    long StartMs() const { return wave_->startMs(); }
    long EndMs() const { return wave_->endMs(); }
    TrimWave* Wave() const { return wave_; }

  private:
    void showTimes();
    void playSelection();
    void stopPlaying();

    TrimWave* wave_;
    QLabel* lblStart_;
    QLabel* lblEnd_;
    QLabel* lblKept_;
    QPushButton* btnPlay_;
    QTimer* follow_;
    Transport transport_;
    bool playing_ = false;
};

// A time as the dialog shows it: minutes, then seconds with tenths ("1:05.3").
QString FormatTrimTime(long ms);
