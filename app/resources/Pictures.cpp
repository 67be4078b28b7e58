#include "app/resources/Pictures.h"

#include <QFile>
#include <QImageReader>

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

// Read as XPM only: a reader left to detect the format asks every image format plugin whether it
// knows the file, which loads them all (and the SVG and JPEG libraries) before the window shows.
QPixmap load(const QString& path) {
    initPictures();
    if (!QFile::exists(path)) return {};
    QImageReader reader(path, "XPM");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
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
