#include "app/resources/Pictures.h"

#include <QFile>

// The resources live in a static library; naming their initialiser here keeps the linker from
// dropping them and registers them before the first look-up.
static void initPictures() {
    static const bool done = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    (void)done;
}

namespace {

QPixmap load(const QString& path) {
    initPictures();
    return QFile::exists(path) ? QPixmap(path, "XPM") : QPixmap();
}

} // namespace

QPixmap WindowIconPicture() {
    return load(QStringLiteral(":/taluvo/icon.xpm"));
}

QPixmap LevelScalePicture() {
    return load(QStringLiteral(":/taluvo/level_scale.xpm"));
}

QPixmap LoadResBitmap(long id) {
    return load(QStringLiteral(":/taluvo/bitmap/%1.xpm").arg(id));
}

QCursor LoadResCursor(long id) {
    const QPixmap picture = load(QStringLiteral(":/taluvo/cursor/%1.xpm").arg(id));
    if (picture.isNull()) return QCursor(Qt::ArrowCursor);
    // The only cursor is the hand; its finger tip is the hot spot.
    return QCursor(picture, 12, 1);
}
