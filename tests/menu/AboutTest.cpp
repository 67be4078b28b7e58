// The About box: its text, the version text, the links and their opening, the ways it closes, and
// the pictures it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/about/bas_MenuAbout.h"
#include "app/about/fabout.h"
#include "app/core/basRecorder.h"
#include "app/resources/Pictures.h"
#include "tests/support/TestSupport.h"

namespace {

// Composed About text separates its lines with this carriage return and never uses '\n'.
constexpr QChar CR(13);

QStringList linesOf(const QString& text) {
    return text.split(CR);
}

QString blanks(qsizetype n) {
    return QString(n, u' ');
}

// Receives the links the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    // Filled in call order, so tests can check which link was opened first.
    QList<QUrl> opened;
  public slots:
    // QDesktopServices::setUrlHandler is given this slot's name, so Qt calls it instead of the
    // desktop's own handler.
    void open(const QUrl& url) { opened.append(url); }
};

// The event is delivered synchronously with sendEvent and no buttons held, so the hover handlers
// have already run when this returns.
void sendMove(QWidget* target, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

// The press lands at (2, 2), just inside the label, with the chosen button reported as both the
// button and the button state.
void sendPress(QWidget* target, Qt::MouseButton button) {
    const QPoint at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Both pictures are converted to ARGB32 so that differing storage formats don't spoil the
// comparison. A null first picture never counts as the same.
bool samePicture(const QPixmap& a, const QPixmap& b) {
    return !a.isNull() && a.toImage().convertToFormat(QImage::Format_ARGB32) ==
                              b.toImage().convertToFormat(QImage::Format_ARGB32);
}

// SetUp fixes the static title and notice years that the composed text is built from. TearDown
// rejects any box still open and processes deferred deletes, so one test's box never shows up in
// the next.
class AboutBox : public ::testing::Test {
  protected:
    void SetUp() override {
        basRecorder::AppTitle = QStringLiteral("Taluvo");
        basRecorder::NoticeYears = QStringLiteral("2024-2026");
    }
    void TearDown() override {
        if (fabout* form = fabout::LoadedForm()) form->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

// The web line is padded by the e-mail link's length plus 12 blanks so that it sits beside the
// link. A comment that is empty, only blanks, or starts with a carriage return gives the blank
// layout. A comment of up to three lines uses up the spare blank lines, so the contact and link
// lines stay sixth to eighth. A fourth comment line pushes them down by one.
TEST_F(AboutBox, ComposedTextPlacesTheCommentAndKeepsTheLinkLinesInPlace) {
    const QString title = QStringLiteral("Taluvo  -  version 2.1.14");
    const QString notice = QStringLiteral("Copyright (C) 2024-2026, The Taluvo project");
    const QString place = AboutPlace;
    const QString contact = QStringLiteral("for comments or bugs send e-mail to address:");
    const QString web = blanks(AboutEmail.size() + 12) + QStringLiteral("or check for updates on the web:");
    const QString under = blanks(AboutWeb.size());
    struct Row {
        QString comment;
        QStringList lines;
    };
    const QStringList blank{"", title, "", notice, place, "", contact, web, under};
    const Row rows[] = {
        {"", blank},
        {"    ", blank},
        {QString(CR) + "hidden", blank},
        {"One line", {title, "One line", "", notice, place, "", contact, web, under}},
        {"first" + QString(CR) + "second",
         {title, "first", "second", "", notice, place, contact, web, under}},
        {"a" + QString(CR) + "b" + QString(CR) + "c",
         {title, "a", "b", "c", notice, place, contact, web, under}},
        {"a" + QString(CR) + "b" + QString(CR) + "c" + QString(CR) + "d",
         {title, "a", "b", "c", "d", notice, place, contact, web, under}},
        {"Tom & Jerry", {title, "Tom & Jerry", "", notice, place, "", contact, web, under}},
    };
    for (const Row& row : rows) {
        const QString text = ComposeAboutText(row.comment);
        EXPECT_EQ(linesOf(text), row.lines) << row.comment.toStdString();
        EXPECT_FALSE(text.contains(u'\n'));
    }
}

// Only carriage returns are counted, never '\n'. For VersionText, a minor of 0 with a revision of
// 0 gives two parts ("2.0"); any other combination gives three, such as "2.1.0".
TEST(AboutTexts, CarriageReturnsVersionAndAuthor) {
    for (auto [text, count] : {std::pair{QString(), 0},
                               {QStringLiteral("abc"), 0},
                               {QString(CR), 1},
                               {"a" + QString(CR) + "b" + QString(CR) + QString(CR), 3},
                               {QStringLiteral("\n"), 0}})
        EXPECT_EQ(CountCarriageReturns(text), count) << text.toStdString();
    EXPECT_EQ(VersionText(2, 0, 0), "2.0");
    EXPECT_EQ(VersionText(2, 0, 5), "2.0.5");
    EXPECT_EQ(VersionText(2, 1, 0), "2.1.0");
    EXPECT_EQ(VersionText(2, 1, 14), "2.1.14");
    EXPECT_EQ(AuthorName(), "The Taluvo project");
}

TEST(AboutTexts, OpenDocumentTellsWhyItCouldNotOpen) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    struct Row {
        QString document, result;
    };
    for (const Row& r :
         {Row{folder + "/missing.txt", "File not found."},
          Row{folder + "/no-folder/missing.txt", "Path not found."},
          Row{"file://" + folder + "/missing.txt", "File not found."}, Row{"", "File not found."},
          // Offscreen there is no desktop handler for anything.
          Row{"https://taluvo.example.org/", "Missing association type of file."}})
        EXPECT_EQ(OpenDocument(nullptr, r.document), r.result) << r.document.toStdString();

    UrlRecorder desktop;
    QDesktopServices::setUrlHandler("https", &desktop, "open");
    EXPECT_EQ(OpenDocument(nullptr, "https://taluvo.example.org/"), "");
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0], QUrl("https://taluvo.example.org/"));
}

// The second argument is in seconds, so 0.3 gives an interval of 300 ms. The box must close itself
// within 5 s.
TEST_F(AboutBox, ModelessBoxIsTopMostAndHidesItselfAfterTheDelay) {
    ShowAboutBox(nullptr, 0.3f, "", 0, true, nullptr);
    fabout* form = fabout::LoadedForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->windowTitle(), "About...");
    EXPECT_EQ(form->Interval(), 300);
    EXPECT_TRUE(form->Loaded());
    EXPECT_TRUE(QTest::qWaitFor([] { return fabout::LoadedForm() == nullptr; }, 5000));
}

// An icon, when given, wins over resource 0. Both resource 0 and an unknown resource show the
// information sign. The first row passes "note" and expects the text composed from an empty
// comment, so with neither a resource nor an icon the comment is not shown.
TEST_F(AboutBox, PictureAndCommentFollowTheArguments) {
    const QPixmap info = LoadResBitmap(IDB_INFORMATION);
    const QPixmap icon = WindowIconPicture();
    struct Row {
        long resource;
        const QPixmap* icon;
        const QPixmap* shown;
        QString textFor;
    };
    for (const Row& r : {Row{0, nullptr, &info, ""}, Row{IDB_INFORMATION, nullptr, &info, "note"},
                         Row{0, &icon, &icon, "note"}, Row{9999, nullptr, &info, "note"}}) {
        ShowAbout(nullptr, "note", r.resource, true, r.icon);
        fabout* form = fabout::LoadedForm();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(samePicture(form->imgIcon->pixmap(), *r.shown)) << r.resource;
        EXPECT_EQ(form->AboutText(), ComposeAboutText(r.textFor));
        // The label shows the composed text; only the blanks before the text beside the e-mail link
        // are counted anew from the link's measured width.
        const QStringList shown = form->lblAbout->text().split(u'\n');
        // The label separates its lines with '\n', while AboutText keeps the carriage returns, so
        // each is split on its own separator.
        const QStringList composed = linesOf(ComposeAboutText(r.textFor));
        ASSERT_EQ(shown.size(), composed.size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (composed[i].endsWith(QStringLiteral("or check for updates on the web:")))
                EXPECT_EQ(shown[i].trimmed(), composed[i].trimmed());
            else
                EXPECT_EQ(shown[i], composed[i]) << i;
        }
    }
}

namespace {

// In the box as drawn: the right end of the e-mail link's blue, and the left end of the dark text
// beside it, within the link's rows (frame pixels; -1 when not found).
struct LinkGap {
    int linkRight = -1;
    int textLeft = -1;
};

// Pass one scans the link's rows from its left edge to the image's right edge and keeps the
// rightmost bluish pixel. Pass two starts just right of that pixel and keeps the leftmost dark
// pixel. If no blue is found, linkRight stays -1 and pass two is skipped.
LinkGap MeasureLinkGap(fabout* form) {
    const QImage image = form->Frame1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect link = form->lblmailto->geometry();
    LinkGap gap;
    for (int y = link.top(); y <= link.bottom() && y < image.height(); ++y) {
        for (int x = link.left(); x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const bool blue = c.blue() > 150 && c.red() < 120 && c.green() < 120;
            if (blue) gap.linkRight = std::max(gap.linkRight, x);
        }
    }
    for (int y = link.top(); y <= link.bottom() && y < image.height(); ++y) {
        for (int x = gap.linkRight + 1; gap.linkRight >= 0 && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Requiring red close to blue leaves out the link's own blue, where blue is high and
            // red low.
            const bool dark = c.red() < 140 && c.green() < 140 && std::abs(c.red() - c.blue()) < 40;
            if (dark && (gap.textLeft < 0 || x < gap.textLeft)) gap.textLeft = x;
        }
    }
    return gap;
}

} // namespace

// The parameter is the link's point size.
class AboutLinkGap : public AboutBox, public ::testing::WithParamInterface<double> {};

TEST_P(AboutLinkGap, TextBesideTheMailLinkStartsClearOfItWhateverItsFont) {
    // Instance() creates the form first so the new font is in place before ShowAbout lays out the
    // text. The assert below checks that ShowAbout reused this same form.
    fabout* form = fabout::Instance();
    // The link's font as designed, and a wide one as a desktop without Arial may stand in.
    QFont font = form->lblmailto->font();
    font.setPointSizeF(GetParam());
    form->lblmailto->setFont(font);
    form->lblmailto->adjustSize();
    ShowAbout(nullptr, QString(), 0, true, nullptr);
    ASSERT_EQ(fabout::LoadedForm(), form);
    const LinkGap gap = MeasureLinkGap(form);
    ASSERT_GE(gap.linkRight, form->lblmailto->x()) << "no link drawn";
    ASSERT_GT(gap.textLeft, 0) << "no text beside the link";
    // Twelve blanks of the text's font between them: well clear, never touching.
    const int blanks = QFontMetrics(form->lblAbout->font()).horizontalAdvance(QString(12, u' '));
    EXPECT_GE(gap.textLeft - gap.linkRight, blanks - 2);
    EXPECT_LE(gap.textLeft - gap.linkRight,
              blanks + QFontMetrics(form->lblAbout->font()).horizontalAdvance(u' ') + 4);
}

INSTANTIATE_TEST_SUITE_P(LinkFonts, AboutLinkGap, ::testing::Values(9.0, 14.0));

// Way 0 presses Escape, way 1 presses Return, way 2 clicks OK. Because ShowAbout blocks in the
// modal loop, a 10 ms timer acts from inside it. After 200 ticks, about 2 s, the timer acts even
// on a box that is not modal. If the box is still loaded after the key press, it clicks OK so the
// test cannot hang.
TEST_F(AboutBox, ModalBoxClosesWithEnterEscapeOrOk) {
    for (int way = 0; way < 3; ++way) {
        bool wasModal = false;
        QTimer closer;
        int ticks = 0;
        // Acts once the box is up and modal; gives up (closing it) rather than hang the test.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            fabout* form = fabout::LoadedForm();
            if (!form || !form->isVisible()) return;
            if (!form->isModal() && ++ticks < 200) return;
            closer.stop();
            wasModal = form->isModal();
            if (way == 0) QTest::keyClick(form, Qt::Key_Escape);
            if (way == 1) QTest::keyClick(form, Qt::Key_Return);
            if (way == 2 || form->Loaded()) form->btnOK->click();
        });
        closer.start(10);
        ShowAbout(nullptr, "", 0, false, nullptr); // returns when the box has closed
        EXPECT_TRUE(wasModal) << way;
        EXPECT_EQ(fabout::LoadedForm(), nullptr) << way;
    }
}

// The interval is clamped to the range 0 to 65535.
TEST_F(AboutBox, IntervalStaysWithinTheTimersRange) {
    fabout* form = fabout::Instance();
    for (auto [set, read] : {std::pair{70000, 65535}, {-5, 0}, {2500, 2500}}) {
        form->setInterval(set);
        EXPECT_EQ(form->Interval(), read);
    }
}

// The hand's hot spot (12, 1) is the one the hand cursor picture defines. Over the frame's
// background the underlines are cleared, but the web link keeps its cursor attribute.
TEST_F(AboutBox, LinksUnderlineAndShowTheHandOnlyWhileThePointerIsOverThem) {
    ShowAbout(nullptr, "", 0, true, nullptr);
    fabout* form = fabout::LoadedForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->lblmailto->isVisible());
    EXPECT_EQ(form->lblmailto->text(), AboutEmail);
    EXPECT_EQ(form->lblweb->text(), AboutWeb);
    EXPECT_EQ(form->lblmailto->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    auto state = [form] {
        return std::tuple{form->lblmailto->font().underline(), form->lblweb->font().underline(),
                          form->lblmailto->testAttribute(Qt::WA_SetCursor),
                          form->lblweb->testAttribute(Qt::WA_SetCursor)};
    };

    sendMove(form->lblmailto, {3, 3});
    EXPECT_EQ(state(), std::tuple(true, false, true, false));
    EXPECT_EQ(form->lblmailto->cursor().hotSpot(), QPoint(12, 1));
    sendMove(form->lblweb, {3, 3});
    EXPECT_EQ(state(), std::tuple(false, true, false, true));
    // Over the text label: nothing changes.
    sendMove(form->lblAbout, {3, 3});
    EXPECT_EQ(state(), std::tuple(false, true, false, true));
    // Over the frame's own surface: no underline; the pointers stay as they were.
    const QPoint background(form->Frame1->width() - 3, 3);
    ASSERT_EQ(form->Frame1->childAt(background), nullptr);
    sendMove(form->Frame1, background);
    EXPECT_EQ(state(), std::tuple(false, false, false, true));
}

// The handlers are unset before the asserts because a failing ASSERT returns at once and would
// otherwise leave them registered.
TEST_F(AboutBox, AnyButtonOnALinkOpensItThroughTheDesktop) {
    UrlRecorder desktop;
    QDesktopServices::setUrlHandler("mailto", &desktop, "open");
    QDesktopServices::setUrlHandler("https", &desktop, "open");
    ShowAbout(nullptr, "", 0, true, nullptr);
    fabout* form = fabout::LoadedForm();
    ASSERT_NE(form, nullptr);
    sendPress(form->lblmailto, Qt::LeftButton);
    sendPress(form->lblweb, Qt::RightButton);
    QDesktopServices::unsetUrlHandler("mailto");
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(desktop.opened[0], QUrl("mailto:taluvo@example.org"));
    EXPECT_EQ(desktop.opened[1], QUrl("https://taluvo.example.org/"));
}

TEST(Pictures, LevelScaleWedgeIsDrawnAsDesigned) {
    const QImage wedge = LevelScalePicture().toImage();
    ASSERT_EQ(wedge.size(), QSize(19, 74));
    const QRgb ground = qRgb(214, 211, 206), white = qRgb(255, 255, 255), grey = qRgb(128, 128, 128);
    struct Row {
        int x, y;
        QRgb color;
    };
    for (const Row& r :
         {Row{0, 0, ground}, Row{4, 4, white}, Row{14, 4, white}, Row{15, 4, ground}, Row{3, 4, ground},
          Row{4, 69, white}, Row{4, 70, ground}, Row{14, 5, grey}, Row{14, 10, grey}, Row{13, 10, ground},
          Row{13, 11, grey}, Row{14, 11, ground}, Row{6, 58, grey}, Row{5, 59, grey}, Row{5, 65, grey},
          Row{5, 66, ground}, Row{18, 73, ground}})
        EXPECT_EQ(wedge.pixel(r.x, r.y) & 0xFFFFFF, r.color & 0xFFFFFF) << r.x << "," << r.y;
    // One grey pixel a row from row 5 to row 65, nothing else grey.
    int greys = 0;
    for (int y = 0; y < 74; ++y)
        for (int x = 0; x < 19; ++x)
            greys += (wedge.pixel(x, y) & 0xFFFFFF) == (grey & 0xFFFFFF);
    // Rows 5 to 65 inclusive are 61 rows, with one grey pixel in each.
    EXPECT_EQ(greys, 61);
}

// The hot spot at (12, 1) must be opaque and the pixel above it clear, so the tip is exactly the
// hot spot. Resource id 1 names no picture and yields a null pixmap.
TEST(Pictures, InformationSignHandCursorAndIcon) {
    const QImage info = LoadResBitmap(IDB_INFORMATION).toImage();
    ASSERT_EQ(info.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(info.pixel(0, 0)), 0);                 // round: the corners are clear
    EXPECT_EQ(info.pixel(15, 20) | 0xFF000000, 0xFFFFFFFF); // the white stem of the "i"
    EXPECT_GT(qBlue(info.pixel(8, 16)), 150);               // the blue disc
    const QCursor hand = LoadResCursor(IDC_HAND);
    EXPECT_EQ(hand.hotSpot(), QPoint(12, 1));
    const QImage handImage = hand.pixmap().toImage();
    ASSERT_EQ(handImage.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(handImage.pixel(12, 1)), 255); // the finger's tip is the hot spot
    EXPECT_EQ(qAlpha(handImage.pixel(12, 0)), 0);
    EXPECT_EQ(WindowIconPicture().size(), QSize(32, 32));
    EXPECT_TRUE(LoadResBitmap(1).isNull());
}

#include "AboutTest.moc"
