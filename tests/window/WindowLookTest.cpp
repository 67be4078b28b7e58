// The window's look on the desktops people run: a scaled screen (the test list runs this program
// once per scale factor, QT_SCALE_FACTOR 1, 1.5 and 2), a dark palette and a light one, and a palette
// changed while the program runs.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "app/about/bas_MenuAbout.h"
#include "app/about/fabout.h"
#include "app/recorder/StatusPane.h"
#include "app/resources/Pictures.h"
#include "app/support/ReadableColors.h"
#include "tests/window/WindowFixture.h"
#include "tests/window/WindowMedia.h"

namespace {

// Reads QT_SCALE_FACTOR as the expected device pixel ratio, and falls back to 1 when the variable
// is unset or empty.
qreal Scale() {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    return factor && *factor ? std::atof(factor) : 1.0;
}

// Converts to a single 32-bit pixel format so that pixel() and colour comparisons mean the same
// thing whatever format grab() returned.
QImage Argb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A picture painted at scale 1 and stretched repeats its columns: of the columns that carry
// something (differ from the first column), the share that equals its left neighbour.
double RepeatedColumnShare(const QImage& picture) {
    // Compares whole columns by value. A column that equals column 0 counts as background and is
    // left out, so margins and gaps do not add to the share.
    const QImage img = Argb(picture);
    const auto column = [&img](int x) {
        std::vector<QRgb> c(img.height());
        for (int y = 0; y < img.height(); ++y)
            c[y] = img.pixel(x, y);
        return c;
    };
    const std::vector<QRgb> ground = column(0);
    std::vector<QRgb> previous = ground;
    int ink = 0, repeated = 0;
    for (int x = 1; x < img.width(); ++x) {
        const std::vector<QRgb> c = column(x);
        if (c != ground) {
            ++ink;
            // A column counts as repeated only when it equals the column just left of it. With
            // nearest-neighbour stretching at 2x, each source column appears twice, so about half
            // of the inked columns match their left neighbour. At 1.5x, every second source column
            // is doubled, so about a third match.
            repeated += c == previous ? 1 : 0;
        }
        // The previous column is updated even for background columns. A column right after a gap
        // is therefore compared with the gap and not counted as repeated.
        previous = c;
    }
    // A picture with no inked columns gives 0, so a blank picture passes the "less than
    // kStretchedShare" checks.
    return ink ? double(repeated) / ink : 0.0;
}

// Sharp painting leaves few repeated columns; a stretched picture at 1.5x repeats a third, at 2x half.
constexpr double kStretchedShare = 0.25;

// The picture a scale-1 painting stretched to the screen's ratio would show.
QImage Stretched(const QImage& atOne, qreal ratio) {
    // Rounds each side to the nearest pixel: a 200-wide picture at 1.5 becomes 300 wide.
    // FastTransformation duplicates pixels without blending, which gives exactly the repeated
    // columns the measure counts.
    return atOne.scaled(int(std::lround(atOne.width() * ratio)), int(std::lround(atOne.height() * ratio)),
                        Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The most common colour of a picture: what its texts are drawn on.
QColor Ground(const QImage& picture) {
    // Counts every pixel value in a map. When counts tie, max_element keeps the first maximum,
    // which is the smallest QRgb key.
    const QImage img = Argb(picture);
    std::map<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[img.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                  })->first);
}

// The best contrast any pixel of `area` reaches against `ground`: a text's solid strokes are its own
// colour, so this is the text's contrast (edges only blend towards the ground). 1 when nothing is there.
double TextContrast(const QImage& picture, const QRect& area, const QColor& ground) {
    const QImage img = Argb(picture);
    // Starts at 1, the ratio of a colour against itself, so an empty or off-picture area reports
    // 1.
    double best = 1.0;
    // The area is clipped to the picture, so callers may pass rectangles that reach past its
    // edges.
    const QRect inside = area.intersected(img.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, ContrastRatio(QColor(img.pixel(x, y)), ground));
    return best;
}

// Rows (in `into`'s coordinates) where `w` paints something other than its ground, within the
// columns [x0, x1] of `into`.
std::vector<int> InkRows(QWidget* w, QWidget* into, int x0, int x1) {
    const QImage img = Argb(w->grab().toImage());
    // Pixels are in device units. Each index is divided by the ratio before mapping, so the rows
    // returned are logical rows in `into`'s coordinates.
    const qreal r = img.devicePixelRatio();
    const QColor ground = Ground(img);
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QPoint at = w->mapTo(into, QPoint(int(x / r), int(y / r)));
            // Skips pixels outside the requested columns and pixels in the widget's most common
            // colour. The first pixel that passes records the row, and the break moves on to the
            // next pixel row.
            if (at.x() < x0 || at.x() > x1 || QColor(img.pixel(x, y)) == ground) continue;
            // Rows are pushed in increasing y order, so front() and back() give the top and bottom
            // ink. At ratios above 1, several device rows can map to the same logical row and
            // appear more than once.
            rows.push_back(at.y());
            break;
        }
    return rows;
}

QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), text(0xE6, 0xE6, 0xE6), base(0x24, 0x24, 0x24);
    // Only the Active and Inactive groups get the full set of roles. Disabled changes just the two
    // text roles below and keeps the defaults for everything else.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
        p.setColor(group, QPalette::Mid, QColor(0x2A, 0x2A, 0x2A));
        p.setColor(group, QPalette::Dark, QColor(0x20, 0x20, 0x20));
        p.setColor(group, QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x90, 0x90, 0x90));
    return p;
}

} // namespace

TEST(ScaledScreen, ProgramRunsAtTheScaleFactorOfItsList) {
    // Checks that the run really uses the scale its test list sets; the other ratio checks depend
    // on this.
    EXPECT_DOUBLE_EQ(qApp->devicePixelRatio(), Scale());
}

TEST_F(WindowTest, statusLineIsPaintedAtTheScreensRatioNotStretched) {
    frm->DrawStatus("PLAY", "Time: 0:05", 0);
    // The ratio is read from the window, so the same checks run unchanged at 1, 1.5 and 2.
    const qreal ratio = frm->devicePixelRatioF();
    const QImage shown = frm->picStatus->grab().toImage();
    // A grab has ceil(logical width × ratio) device columns: 301 logical pixels at 1.5 give 452.
    EXPECT_EQ(shown.width(), int(std::ceil(frm->picStatus->width() * ratio)));
    const double share = RepeatedColumnShare(shown);
    EXPECT_LT(share, kStretchedShare) << "ratio " << ratio;
    // At ratio 1 a stretch changes nothing, so there is nothing to contrast with.
    if (ratio > 1) {
        // The measure tells a stretched line from a sharp one.
        EXPECT_GE(
            RepeatedColumnShare(Stretched(frm->picStatus->image().scaled(frm->picStatus->size()), ratio)),
            kStretchedShare);
    }
}

TEST_F(WindowTest, picturesArePaintedAtTheScreensRatio) {
    // Each picture is given with its logical size, so its device width and its stretched look can
    // be checked against the ratio.
    const qreal ratio = frm->devicePixelRatioF();
    struct Picture {
        const char* name;
        QImage image;
        QSize logical;
    };
    const QImage box = frm->picVol->grab().toImage();
    // Takes the leftmost 19 logical columns of the level box, converted to device columns, for the
    // full height.
    const QImage wedge = box.copy(0, 0, int(19 * ratio), box.height());
    const Picture pictures[] = {
        {"level scale", wedge, QSize(19, frm->picVol->height())},
        {"window icon", frm->windowIcon().pixmap(QSize(32, 32), ratio).toImage(), QSize(32, 32)},
        {"information sign", LoadResBitmap(IDB_INFORMATION, ratio).toImage(), QSize(32, 32)},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        // Allows one device pixel for rounding when logical × ratio is fractional.
        EXPECT_NEAR(p.image.width(), p.logical.width() * ratio, 1.0);
        // At scale 1 each is its bitmap as drawn; on a scaled screen, painted afresh.
        if (ratio > 1) {
            EXPECT_LT(RepeatedColumnShare(p.image), kStretchedShare);
            // Shrinking with nearest-neighbour to the logical size stands for a scale-1 painting.
            // Stretching that back must give a high share, which shows the measure can tell the
            // two apart for this picture.
            const QImage atOne = p.image.scaled(p.logical, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            EXPECT_GE(RepeatedColumnShare(Stretched(atOne, ratio)), kStretchedShare);
        }
    }
}

TEST_F(WindowTest, captionsKeepAGapBeforeTheirFields) {
    struct Pair {
        QLabel* label;
        QWidget* field;
    };
    // Each caption is paired with the field placed to its right.
    for (const Pair& p : {Pair{frm->Label2, frm->cboDev}, Pair{frm->Label1, frm->txtFile}}) {
        SCOPED_TRACE(p.label->text().toStdString());
        const QImage img = Argb(p.label->grab().toImage());
        const QColor ground = Ground(img);
        int right = -1;
        // Scans every column and keeps the last one that holds a non-ground pixel. That is the
        // right edge of the caption's ink, which can sit well inside the label's own width.
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (QColor(img.pixel(x, y)) != ground) right = x;
        ASSERT_GE(right, 0) << "no caption drawn";
        // Converts the ink edge to the parent's logical coordinates. With a label at x 10 and ink
        // ending at device column 59 at ratio 2, inkEnd is 10 + 60/2 = 40, so the field must start
        // at 43 or later.
        const double inkEnd = p.label->x() + (right + 1) / img.devicePixelRatio();
        EXPECT_GE(p.field->x() - inkEnd, 3.0);
    }
}

TEST(WindowIcon, comesFromTheIconThemeByTheDesktopEntrysName) {
    testsupport::TempDir themes;
    // Builds a throwaway icon theme: an index.theme that declares one fixed 32-pixel directory,
    // plus a solid magenta PNG named after the desktop entry.
    const std::filesystem::path folder = themes.path() / "test" / "32x32" / "apps";
    std::filesystem::create_directories(folder);
    {
        std::ofstream index(themes.path() / "test" / "index.theme");
        index << "[Icon Theme]\nName=Test\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n";
    }
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 255));
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "org.example.taluvo.png").string())));
    // The current search paths and theme name are saved so they can be put back and later tests
    // see the normal theme.
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(themes.path().string())});
    QIcon::setThemeName(QStringLiteral("test"));
    {
        // The window is made inside the theme switch and destroyed before the settings are
        // restored.
        frmRec window;
        const QImage shown = window.windowIcon().pixmap(QSize(32, 32)).toImage();
        ASSERT_FALSE(shown.isNull());
        // The centre pixel is checked against the magenta fill, so any other icon fails the test.
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(255, 0, 255));
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
}

// Point sizes for the about text and for the two links, and a comment whose '|' marks become line
// breaks.
struct AboutFonts {
    double text, link;
    const char* comment;
};

class AboutLayoutTest : public ::testing::TestWithParam<AboutFonts> {
  protected:
    void SetUp() override {
        // Gives the about box a fixed title and years in every case, so the text height depends
        // only on the fonts and the comment.
        basRecorder::AppTitle = QStringLiteral("Taluvo");
        basRecorder::NoticeYears = QStringLiteral("2024-2026");
    }
    void TearDown() override {
        // Closes a form left open, then delivers pending deferred deletions so objects queued with
        // deleteLater are gone before the next case.
        if (fabout* form = fabout::LoadedForm()) form->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_P(AboutLayoutTest, linesLinksAndButtonNeverOverlap) {
    const AboutFonts& f = GetParam();
    // Fonts are set on the form before ShowAbout lays it out, so the layout has to cope with them.
    fabout* form = fabout::Instance();
    for (QLabel* label : {form->lblAbout, form->lblmailto, form->lblweb}) {
        QFont font = label->font();
        font.setPointSizeF(label == form->lblAbout ? f.text : f.link);
        label->setFont(font);
    }
    // A comment reaches the box with a picture; the information sign it is.
    ShowAbout(nullptr, QString::fromUtf8(f.comment).replace(u'|', QChar(13)), IDB_INFORMATION, true, nullptr);
    // ShowAbout must reuse the same form, or the font changes above would not apply to what is
    // measured.
    ASSERT_EQ(fabout::LoadedForm(), form);
    QWidget* frame = form->Frame1;
    const auto bounds = [](const std::vector<int>& rows) {
        // No ink gives {0, -1}, where top is greater than bottom, so the assertion below reports a
        // link that draws nothing.
        return rows.empty() ? std::pair{0, -1} : std::pair{rows.front(), rows.back()};
    };
    int textBottom = -1;
    for (QLabel* link : {form->lblmailto, form->lblweb}) {
        SCOPED_TRACE(link->text().toStdString());
        const QRect g = link->geometry();
        // Only the columns the link occupies are scanned, both for the link and for the about
        // text. Text elsewhere on the same rows does not count as overlap.
        const auto [top, bottom] = bounds(InkRows(link, frame, g.left(), g.right()));
        ASSERT_LE(top, bottom) << "the link draws nothing";
        for (int y : InkRows(form->lblAbout, frame, g.left(), g.right()))
            EXPECT_FALSE(y >= top && y <= bottom)
                << "text at row " << y << " under the link (rows " << top << "-" << bottom << ")";
        textBottom = std::max(textBottom, bottom);
    }
    // The whole frame width is scanned here, to find the lowest text row anywhere.
    const std::vector<int> text = InkRows(form->lblAbout, frame, 0, frame->width());
    ASSERT_FALSE(text.empty());
    textBottom = std::max(textBottom, text.back());
    // Everything lies inside the frame and the box, above the OK button.
    EXPECT_LT(frame->mapTo(form, QPoint(0, textBottom)).y(), form->btnOK->y());
    EXPECT_LE(form->btnOK->geometry().bottom(), form->height() - 1);
    EXPECT_LE(frame->geometry().bottom(), form->height() - 1);
    EXPECT_LE(form->lblAbout->geometry().right(), frame->width() - 1);
    EXPECT_LE(form->lblweb->geometry().right(), frame->width() - 1);
}

// Covers the default sizes, a four-line comment, a large text font, a large link font with a
// one-line comment, and both fonts large with four lines.
INSTANTIATE_TEST_SUITE_P(FontsAndComments, AboutLayoutTest,
                         ::testing::Values(AboutFonts{9.75, 9, ""}, AboutFonts{9.75, 9, "a|b|c|d"},
                                           AboutFonts{14, 9, ""}, AboutFonts{9.75, 14, "One line"},
                                           AboutFonts{16, 16, "a|b|c|d"}));

struct PaletteCase {
    const char* name;
    bool dark;
};

class ThemeTest : public WindowTest, public ::testing::WithParamInterface<PaletteCase> {
  protected:
    void TearDown() override {
        WindowTest::TearDown();
        // Restores the style's standard palette after the fixture's teardown, so a dark case does
        // not carry into later tests.
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
};

TEST_P(ThemeTest, everyTextReadsWhilePlayingAndTheLightLookStaysAsDescribed) {
    const bool dark = GetParam().dark;
    const std::string path = dir.file("tone.wav");
    testsupport::makeTone(path, 10.0);
    openFile(path);
    // Playing and then pausing at 0:01 leaves a progress bar and read-out texts on the status line
    // to measure.
    click(MMControl::Play);
    ASSERT_TRUE(WaitUntil([&] { return frm->StatusRight == "Time: 0:01"; }, 6000))
        << frm->StatusRight.toStdString();
    click(MMControl::Pause);
    ASSERT_TRUE(WaitUntil([&] { return left() == "PAUSE"; }, 3000)) << left().toStdString();
    // The theme changes while the program runs.
    QApplication::setPalette(dark ? DarkPalette() : QApplication::style()->standardPalette());
    // Gives the window time to handle the palette change before anything is grabbed.
    Pump(50);
    ASSERT_EQ(IsDarkPalette(frm->palette()), dark);

    // The status line's read-out, over the bar and beside it.
    const QImage status = frm->picStatus->grab().toImage();
    const qreal r = status.devicePixelRatio();
    int barLeft = -1, barRight = -1;
    const int row = 0; // above the texts
    // Scans only the right half of the top row for the bar colour. The leftmost and rightmost
    // matches mark where the bar starts and ends, in device pixels.
    for (int x = status.width() / 2; x < status.width(); ++x)
        if (status.pixel(x, row) == StatusPane::BarColor) {
            if (barLeft < 0) barLeft = x;
            barRight = x;
        }
    ASSERT_GE(barLeft, 0) << "no bar while playing";
    // The read-out's left part ends 3 logical pixels past the middle; at width 400 and ratio 2
    // this is device column (200 + 3) × 2 = 406.
    const int divider = int((frm->picStatus->width() / 2 + 3) * r);
    const QRect overBar(barLeft, 0, barRight - barLeft + 1, status.height());
    const QRect beside(barRight + 1, 0, status.width() - barRight - 1, status.height());
    const QColor ground = frm->picStatus->palette().color(QPalette::Button);
    // The bar area is inset by 2 device pixels at each side, so blended edge pixels between bar
    // and ground are not measured as text.
    EXPECT_GE(TextContrast(status, overBar.adjusted(2, 0, -2, 0), QColor(StatusPane::BarColor)),
              kTextContrast);
    EXPECT_GE(TextContrast(status, beside.adjusted(2, 0, 0, 0), ground), kTextContrast);
    // The left text is measured up to 2 logical pixels before the divider, against the button
    // colour the pane is drawn on.
    EXPECT_GE(TextContrast(status, QRect(0, 0, divider - int(2 * r), status.height()), ground),
              kTextContrast);

    // The file name and the captions.
    const QImage name = frm->txtFile->grab().toImage();
    const QColor face = frm->txtFile->palette().color(QPalette::Base);
    // Insets by 4 logical pixels on every side, so the line edit's frame is not taken for text.
    const QRect inner(int(4 * r), int(4 * r), name.width() - int(8 * r), name.height() - int(8 * r));
    EXPECT_GE(TextContrast(name, inner, face), kTextContrast);
    for (QLabel* label : {frm->Label1, frm->Label2, frm->lblVol, frm->lblMic}) {
        const QImage img = label->grab().toImage();
        // Each caption is checked against the window colour, the ground labels are drawn on.
        EXPECT_GE(TextContrast(img, img.rect(), frm->palette().color(QPalette::Window)), kTextContrast)
            << label->text().toStdString();
    }

    // The level boxes: the described grey on a light palette, the palette's base on a dark one.
    const QColor box = dark ? frm->palette().color(QPalette::Base) : QColor(192, 192, 192);
    EXPECT_EQ(frm->picVol->palette().color(QPalette::Window), box);
    EXPECT_EQ(frm->picMic->palette().color(QPalette::Window), box);
    if (!dark) {
        EXPECT_EQ(frm->txtFile->palette().color(QPalette::Text), QColor(Qt::black));
        // The level-scale bitmap's corner pixel shows its ground on the light palette.
        EXPECT_EQ(frm->picVol->pixmap().toImage().pixelColor(0, 0), kLevelScaleGround);
    }
}

// The name function gives the cases the names "light" and "dark".
INSTANTIATE_TEST_SUITE_P(Palettes, ThemeTest,
                         ::testing::Values(PaletteCase{"light", false}, PaletteCase{"dark", true}),
                         [](const auto& info) { return std::string(info.param.name); });
