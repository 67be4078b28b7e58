// Window flags that the window system must learn while the window is shown.
#pragma once

#include <Qt>

class QWidget;

// Raises a top-level window into the top-most band, without moving or resizing it.
void MakeTopMost(QWidget* window);
// Sets or clears one window flag. A shown window keeps its place and stays shown (changing
// QWidget's flags directly would hide it and make a new native window).
void ChangeWindowFlag(QWidget* window, Qt::WindowType flag, bool on);
