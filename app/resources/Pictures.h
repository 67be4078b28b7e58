// The program's pictures, drawn by make_pictures.py and built into the program. On a scaled screen
// (a device pixel ratio above 1) each is painted afresh from its shapes at that ratio, so it stays
// sharp; at ratio 1 it is the bitmap itself.
#pragma once

#include <QColor>
#include <QCursor>
#include <QIcon>
#include <QPixmap>

// Resource numbers of the pictures that are looked up by number.
constexpr long IDB_INFORMATION = 364; // bitmap: a white "i" on a blue disc with a grey rim, 32 x 32
constexpr long IDC_HAND = 101;        // cursor: a hand with the index finger raised, 32 x 32

// The level-scale wedge's own ground, a light grey.
inline const QColor kLevelScaleGround(214, 211, 206);

// The window icon, 32 x 32.
QPixmap WindowIconPicture();
// The window icon at every size: the icon theme's PNG pictures named `name` (the desktop entry's name)
// when the theme has one, else the program's own, sharp at any size.
QIcon WindowIcon(const QString& name);
// The level-scale wedge shown beside the level sliders, 19 x 74 (logical pixels) at the given device
// pixel ratio, on `ground`; to be drawn unscaled.
QPixmap LevelScalePicture(qreal ratio = 1, const QColor& ground = kLevelScaleGround);
// The bitmap resource with this number at the given device pixel ratio; a null pixmap when there is
// none.
QPixmap LoadResBitmap(long id, qreal ratio = 1);
// The cursor resource with this number (hot spot included); the arrow when there is none.
QCursor LoadResCursor(long id);
