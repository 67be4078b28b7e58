#include "app/about/fabout.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "app/about/bas_HandCursor.h"
#include "app/about/bas_MenuAbout.h"
#include "app/about/bas_TopMost.h"
#include "app/core/basRecorder.h"
#include "app/resources/Pictures.h"
#include "app/support/ReadableColors.h"

using basRecorder::TwipsPerPixelX;
using basRecorder::TwipsPerPixelY;

namespace {

QPointer<fabout> theForm;

int px(int twips) {
    return twips / std::max<short>(TwipsPerPixelX, 1);
}
int py(int twips) {
    return twips / std::max<short>(TwipsPerPixelY, 1);
}

QFont arial(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    return font;
}

void setUnderline(QLabel* label, bool on) {
    QFont font = label->font();
    if (font.underline() == on) return;
    font.setUnderline(on);
    label->setFont(font);
}

} // namespace

QString AuthorName() {
    static constexpr char16_t codes[] = {84,  104, 101, 32,  84,  97,  108, 117, 118,
                                         111, 32,  112, 114, 111, 106, 101, 99,  116};
    QString name;
    for (char16_t code : codes)
        name += QChar(code);
    return name;
}

fabout* fabout::LoadedForm() {
    return theForm && theForm->Loaded_ ? theForm.data() : nullptr;
}

fabout* fabout::Instance() {
    if (fabout* form = LoadedForm()) return form;
    // The form owns itself: it deletes itself when it unloads, or when the program quits.
    theForm = new fabout();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, theForm.data(), &QObject::deleteLater);
    theForm->Form_Load();
    return theForm;
}

fabout::fabout() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(px(6555), py(3180));
    setAutoFillBackground(true);

    Frame1 = new QFrame(this);
    Frame1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Frame1->setGeometry(px(180), py(105), px(6225), py(2895));
    Frame1->setMouseTracking(true);

    imgIcon = new QLabel(Frame1);
    imgIcon->setGeometry(px(270), py(420), px(480), py(480));
    imgIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    lblAbout = new QLabel(Frame1);
    lblAbout->setGeometry(px(885), py(210), px(5190), py(2220));
    lblAbout->setFont(arial(9.75));
    lblAbout->setTextFormat(Qt::PlainText); // "&" is shown as itself
    lblAbout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The link labels come after the text label, so they lie over its blank stretches.
    for (QLabel** link : {&lblmailto, &lblweb}) {
        auto* label = new QLabel(Frame1);
        label->setFont(arial(9));
        label->setTextFormat(Qt::PlainText);
        label->setMouseTracking(true);
        label->installEventFilter(this);
        // Links are stops of the Tab chain: focus underlines one as the pointer does, Enter opens it.
        label->setFocusPolicy(Qt::TabFocus);
        label->setAccessibleDescription(QStringLiteral("Link"));
        label->hide();
        *link = label;
    }
    lblmailto->move(px(885), py(1905));
    lblweb->move(px(885), py(2145));
    Frame1->installEventFilter(this);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setGeometry(px(2730), py(2595), px(1095), py(345));
    btnOK->setFont(arial(9.75));
    btnOK->setDefault(true); // Enter; Esc reaches reject() as the cancel button's would
    connect(btnOK, &QPushButton::clicked, this, &fabout::reject);
    // OK keeps the first focus (Enter closes the box as before); Tab then reaches the links.
    setTabOrder(btnOK, lblmailto);
    setTabOrder(lblmailto, lblweb);

    TimerHide = new QTimer(this);
    TimerHide->setSingleShot(true);
    connect(TimerHide, &QTimer::timeout, this, &fabout::TimerHide_Timer);
    ApplyThemeColours();
}

// The box's ground is the palette's base colour; the links are blue, made lighter on a dark ground
// until they read well.
void fabout::ApplyThemeColours() {
    QPalette ground = QApplication::palette(this);
    const QColor base = ground.color(QPalette::Base);
    ground.setColor(QPalette::Window, base);
    setPalette(ground);
    for (QLabel* link : {lblmailto, lblweb}) {
        QPalette blue = link->palette();
        blue.setColor(QPalette::WindowText, ReadableOn(QColor(0, 0, 255), base));
        link->setPalette(blue);
    }
}

void fabout::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange) ApplyThemeColours();
}

// The designed places and sizes are the least the box takes. The links sit on the lines the text
// keeps blank for them (the e-mail beside "or check for updates on the web:", the web page on the
// line under it), never over a line of text, whatever the fonts; the text, the frame, the OK button
// and the box grow to hold what the fonts need.
void fabout::LayOut() {
    const QFontMetrics text(lblAbout->font());
    const QStringList lines = lblAbout->text().split(u'\n');
    const int count = int(lines.size());
    // The label steps from line to line as the painter's text layout does (line height and leading,
    // which whole-pixel metrics round differently): the height `n` lines take.
    const auto linesHeight = [&text](int n) {
        return text
            .boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop,
                          QStringList(n, QStringLiteral("X")).join(u'\n'))
            .height();
    };
    const auto lineTopOf = [&](int line) { return lblAbout->y() + linesHeight(line + 1) - linesHeight(1); };
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, text.horizontalAdvance(line));
    lblAbout->resize(std::max(px(5190), widest + 1), std::max(py(2220), linesHeight(count)));
    // The composed text ends with the e-mail's line and the web page's line.
    int lineTop = lineTopOf(std::max(0, count - 2));
    for (QLabel* link : {lblmailto, lblweb}) {
        link->adjustSize();
        const int baselineAligned = lineTop + text.ascent() - QFontMetrics(link->font()).ascent();
        link->move(lblAbout->x(), std::max(baselineAligned, lineTop));
        lineTop = std::max(lineTopOf(std::max(0, count - 1)), link->geometry().bottom() + 1);
    }
    int contentRight = lblAbout->geometry().right();
    int contentBottom = lblAbout->y() + linesHeight(count);
    for (QLabel* link : {lblmailto, lblweb}) {
        contentRight = std::max(contentRight, link->geometry().right());
        contentBottom = std::max(contentBottom, link->geometry().bottom() + 1);
    }
    const int okTop = std::max(py(2595), Frame1->y() + contentBottom + py(60));
    const int frameWidth = std::max(px(6225), contentRight + 1 + px(150));
    const int frameHeight = std::max(py(2895), okTop + btnOK->height() + py(60) - Frame1->y());
    Frame1->resize(frameWidth, frameHeight);
    const int boxWidth = std::max(px(6555), Frame1->x() + frameWidth + px(150));
    const int boxHeight = std::max(py(3180), Frame1->y() + frameHeight + py(180));
    btnOK->move(boxWidth == px(6555) ? px(2730) : (boxWidth - btnOK->width()) / 2, okTop);
    setFixedSize(boxWidth, boxHeight);
}

void fabout::Form_Load() {
    setWindowTitle(QStringLiteral("About..."));
    Loaded_ = true;
    lblmailto->setText(AboutEmail);
    lblweb->setText(AboutWeb);
    for (QLabel* link : {lblmailto, lblweb}) {
        link->adjustSize();
        link->show();
    }
    LayOut();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
}

// The composed text reserves the e-mail link's place with as many blanks as the address has
// characters, but the link is drawn in a font of its own (and the desktop may stand another font in
// for either). On the label, the blanks before the text beside the link are counted again from the
// link's measured width, so that text starts a gap of twelve blanks after the link's end.
QString fabout::TextBesideLinks(const QString& composed) const {
    static const QString beside = QStringLiteral("or check for updates on the web:");
    QStringList lines = composed.split(QChar(13));
    const QFontMetrics metrics(lblAbout->font());
    const int gap = metrics.horizontalAdvance(QString(12, u' '));
    const int needed = lblmailto->x() + lblmailto->sizeHint().width() + gap - lblAbout->x();
    for (QString& line : lines) {
        if (!line.endsWith(beside) || !line.left(line.size() - beside.size()).trimmed().isEmpty()) continue;
        int blanks = 0;
        while (metrics.horizontalAdvance(QString(blanks, u' ')) < needed && blanks < 1000)
            ++blanks;
        line = QString(blanks, u' ') + beside;
    }
    return lines.join(QChar(u'\n'));
}

void fabout::About(const QString& comment, const QPixmap* hIcon) {
    aboutText_ = ComposeAboutText(comment);
    lblAbout->setText(TextBesideLinks(aboutText_));
    LayOut();
    imgIcon->setPixmap(hIcon ? *hIcon : LoadResBitmap(IDB_INFORMATION, devicePixelRatioF()));
    if (Interval() > 0) TimerHide->start();
    QApplication::beep();
    if (Modeless_) {
        setWindowModality(Qt::NonModal);
        show();
        MakeTopMost(this);
    } else {
        // A box still shown modeless must be hidden before it can become modal.
        if (isVisible()) hide();
        setWindowModality(Qt::ApplicationModal);
        exec();
    }
}

std::int32_t fabout::Interval() const {
    Interval_ = TimerHide->interval();
    return Interval_;
}

void fabout::setInterval(std::int32_t New_Interval) {
    Interval_ = New_Interval;
    TimerHide->setInterval(std::clamp<std::int32_t>(New_Interval, 0, 65535));
}

void fabout::reject() {
    Loaded_ = false;
    TimerHide->stop();
    QDialog::reject();
    deleteLater();
}

void fabout::TimerHide_Timer() {
    TimerHide->stop();
    reject();
}

void fabout::lblmailto_MouseMove() {
    SetDefaultCursor(lblweb);
    SetHandCursor(lblmailto);
    setUnderline(lblweb, false);
    setUnderline(lblmailto, true);
}

void fabout::lblweb_MouseMove() {
    SetDefaultCursor(lblmailto);
    SetHandCursor(lblweb);
    setUnderline(lblmailto, false);
    setUnderline(lblweb, true);
}

void fabout::Frame1_MouseMove() {
    setUnderline(lblmailto, false);
    setUnderline(lblweb, false);
}

bool fabout::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == lblmailto || watched == lblweb) {
        if (type == QEvent::MouseMove) {
            watched == lblmailto ? lblmailto_MouseMove() : lblweb_MouseMove();
        } else if (type == QEvent::MouseButtonPress) {
            // A link that cannot be opened does nothing visible.
            OpenDocument(nullptr, watched == lblmailto ? QStringLiteral("mailto:") + AboutEmail : AboutWeb);
            return true;
        } else if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
            setUnderline(static_cast<QLabel*>(watched), type == QEvent::FocusIn);
        } else if (type == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                OpenDocument(nullptr,
                             watched == lblmailto ? QStringLiteral("mailto:") + AboutEmail : AboutWeb);
                return true;
            }
        }
    } else if (watched == Frame1 && type == QEvent::MouseMove) {
        // Moves over the frame's children reach the frame too; only its own surface counts.
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (!Frame1->childAt(at)) Frame1_MouseMove();
    }
    return QDialog::eventFilter(watched, event);
}
