// The program's pictures, drawn by make_pictures.py and built into the program.
#pragma once

#include <QCursor>
#include <QPixmap>

// Resource numbers of the pictures that are looked up by number.
constexpr long IDB_INFORMATION = 364; // bitmap: a white "i" on a blue disc with a grey rim, 32 x 32
constexpr long IDC_HAND = 101;        // cursor: a hand with the index finger raised, 32 x 32

// The window icon, 32 x 32.
QPixmap WindowIconPicture();
// The level-scale wedge shown beside the level sliders, 19 x 74, to be drawn unscaled.
QPixmap LevelScalePicture();
// The bitmap resource with this number; a null pixmap when there is none.
QPixmap LoadResBitmap(long id);
// The cursor resource with this number (hot spot included); the arrow when there is none.
QCursor LoadResCursor(long id);
