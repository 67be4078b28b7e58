#include "app/resources/Pictures.h"

#include <QFile>
#include <QFileInfo>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <map>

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

// Read in the one format named (XPM for our own pictures, PNG for the icon theme's), with the reader
// built into Qt: a reader left to detect the format asks every image format plugin whether it knows
// the file, which loads them all (and the SVG and JPEG libraries).
QPixmap load(const QString& path, const char* format = "XPM") {
    initPictures();
    if (!QFile::exists(path)) return {};
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

// The shapes below are the ones make_pictures.py samples into the bitmaps, in the bitmaps' pixel
// units (a pixel's area is [x, x + 1) x [y, y + 1)).
using Shapes = std::function<void(QPainter&)>;

QPixmap paintAt(QSize logical, qreal ratio, const Shapes& shapes) {
    const QSize device(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)));
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    shapes(p);
    p.end();
    return QPixmap::fromImage(image);
}

void levelScale(QPainter& p, const QColor& ground) {
    p.fillRect(QRectF(0, 0, 19, 74), ground);
    p.fillRect(QRectF(4, 4, 11, 1), Qt::white);
    p.fillRect(QRectF(4, 4, 1, 66), Qt::white);
    // The bitmap's steps (one column further left every six rows) as the straight line they stand for.
    p.setPen(QPen(QColor(128, 128, 128), 1, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(14.5, 5), QPointF(5.5, 66));
}

void infoSign(QPainter& p) {
    p.setBrush(QColor(0xA0, 0xA0, 0xA0));
    p.drawEllipse(QPointF(16, 16), 16, 16);
    p.setBrush(QColor(0x1E, 0x50, 0xC8));
    p.drawEllipse(QPointF(16, 16), 14, 14);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 9), 2.5, 2.5);
    QPainterPath letter;
    letter.addRect(14, 12, 4, 12); // the stem
    letter.addRect(12, 23, 8, 2);  // its foot
    letter.addRect(12, 12, 2, 1);  // its head
    p.fillPath(letter.simplified(), Qt::white);
}

void windowIcon(QPainter& p) {
    p.setPen(QPen(QColor(0x1A, 0x22, 0x30), 1));
    p.setBrush(QColor(0x34, 0x46, 0x5E));
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x30, 0x28));
    p.drawEllipse(QPointF(11, 16), 6.2, 6.2);
    p.setBrush(QColor(0xF4, 0xF4, 0xF4));
    p.drawPolygon(QPolygonF({QPointF(19, 9.5), QPointF(27.6, 16), QPointF(19, 22.5)}));
}

} // namespace

QPixmap WindowIconPicture() {
    return load(QStringLiteral(":/taluvo/icon.xpm"));
}

namespace {

// The window icon, made at whatever size is asked each time it is asked, and kept at none: the
// window system takes its own copy of every size once, and the sizes kept by a QIcon of pixmaps
// would hold about 350 KB for the life of the process.
//
// With `files` (the icon theme's PNG files by size) the nearest size at or above the one asked is read
// and scaled when it differs; without, the program's own picture: the bitmap at 32 x 32, painted from
// its shapes at any other size.
class WindowIconEngine : public QIconEngine {
  public:
    explicit WindowIconEngine(std::map<int, QString> files) : files_(std::move(files)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        if (size.isEmpty()) return {};
        if (files_.empty()) {
            if (size == QSize(32, 32)) return WindowIconPicture();
            return paintAt(size, 1, [size](QPainter& p) {
                p.scale(size.width() / 32.0, size.height() / 32.0);
                windowIcon(p);
            });
        }
        auto file = files_.lower_bound(std::max(size.width(), size.height()));
        if (file == files_.end()) --file;
        const QPixmap picture = load(file->second, "PNG");
        if (picture.isNull() || picture.size() == size) return picture;
        return picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        if (files_.empty())
            for (int side : {16, 24, 32, 48, 64, 128, 256})
                sizes << QSize(side, side);
        for (const auto& [side, file] : files_)
            sizes << QSize(side, side);
        return sizes;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new WindowIconEngine(files_); }
    QString key() const override { return QStringLiteral("TaluvoWindowIcon"); }

  private:
    std::map<int, QString> files_;
};

// The icon theme's PNG files for `name` by size ("48x48/apps/NAME.png" under each theme folder): the
// desktop's theme first, then hicolor, where the package installs ours. Only PNG files are read
// (load() above): looking the name up through QIcon would load Qt's SVG icon engine and image
// plugins for it (about a megabyte kept for the process's life). A theme that has the name only as
// SVG is passed over.
std::map<int, QString> ThemePngFiles(const QString& name) {
    QStringList themes{QIcon::themeName()};
    if (!themes.contains(QStringLiteral("hicolor"))) themes << QStringLiteral("hicolor");
    for (const QString& theme : themes) {
        if (theme.isEmpty()) continue;
        std::map<int, QString> files;
        for (const QString& base : QIcon::themeSearchPaths())
            for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
                const QString file =
                    QStringLiteral("%1/%2/%3x%3/apps/%4.png").arg(base, theme).arg(size).arg(name);
                if (!files.count(size) && QFileInfo::exists(file)) files[size] = file;
            }
        if (!files.empty()) return files;
    }
    return {};
}

} // namespace

QIcon WindowIcon(const QString& name) {
    return QIcon(new WindowIconEngine(ThemePngFiles(name)));
}

QPixmap LevelScalePicture(qreal ratio, const QColor& ground) {
    if (ratio == 1) {
        QPixmap bitmap = load(QStringLiteral(":/taluvo/level_scale.xpm"));
        if (ground == kLevelScaleGround || bitmap.isNull()) return bitmap;
        QImage image = bitmap.toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb from = kLevelScaleGround.rgb(), to = ground.rgb();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == from) image.setPixel(x, y, to);
        return QPixmap::fromImage(image);
    }
    return paintAt(QSize(19, 74), ratio, [&ground](QPainter& p) { levelScale(p, ground); });
}

QPixmap LoadResBitmap(long id, qreal ratio) {
    if (ratio != 1 && id == IDB_INFORMATION) return paintAt(QSize(32, 32), ratio, infoSign);
    return load(QStringLiteral(":/taluvo/bitmap/%1.xpm").arg(id));
}

QCursor LoadResCursor(long id) {
    const QPixmap picture = load(QStringLiteral(":/taluvo/cursor/%1.xpm").arg(id));
    if (picture.isNull()) return QCursor(Qt::ArrowCursor);
    // The only cursor is the hand; its finger tip is the hot spot.
    return QCursor(picture, 12, 1);
}
