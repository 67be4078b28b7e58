// The window as a screen reader and the keyboard meet it: every control named, the sliders taking
// the focus and reporting their level rising with the sound (0 silent, the maximum loudest, Increase
// louder), the status line exposed as a status bar whose name is its words ("PLAY, 0:07 / 1:00, 12%"),
// renewed at most once a second so a reader is not flooded by the redraws. User-interface thread.
#pragma once

#include <QComboBox>
#include <QScrollBar>

class frmRec;

// The level sliders and the device list: classes of their own so that what a screen reader is told
// of them (the level rising with the sound; the list named "Device Type") comes before Qt's own.
// A level slider also shows when it has the keyboard focus (a scroll bar's style draws no focus).
class LevelSlider : public QScrollBar {
    Q_OBJECT
  public:
    using QScrollBar::QScrollBar;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class DeviceList : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;
};

// What a screen reader is told of the window's own kinds of control; before the first of them is made
// (a reader that is already listening asks at once, and its answer is kept).
void InstallWindowAccessibility();
void MakeWindowAccessible(frmRec& window);
