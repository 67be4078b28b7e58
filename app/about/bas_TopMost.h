// Window flags that the window system must learn while the window is shown.
#pragma once

#include <QByteArray>
#include <Qt>

class QWidget;

// Raises a top-level window into the top-most band, without moving or resizing it.
void MakeTopMost(QWidget* window);
// Sets or clears one window flag. A shown window keeps its place and stays shown (changing
// QWidget's flags directly would hide it and make a new native window).
void ChangeWindowFlag(QWidget* window, Qt::WindowType flag, bool on);
// Restores a window to its normal size from minimised or maximised, shows it and brings it to the front.
// Under Wayland an activation token (a second start's, already checked to be printable and short)
// lets the compositor give it the focus; without one Qt asks the compositor for a token itself where
// it can.
void RestoreAndRaise(QWidget* window, const QByteArray& activationToken = {});
