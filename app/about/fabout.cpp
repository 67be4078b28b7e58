#include "app/about/fabout.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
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
#include "app/resources/Pictures.h"
#include "app/startup/basRecorder.h"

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
    const QColor window = palette().color(QPalette::Base);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, window);
    setPalette(ground);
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
        QPalette blue = label->palette();
        blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
        label->setPalette(blue);
        label->setMouseTracking(true);
        label->installEventFilter(this);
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

    TimerHide = new QTimer(this);
    TimerHide->setSingleShot(true);
    connect(TimerHide, &QTimer::timeout, this, &fabout::TimerHide_Timer);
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
    imgIcon->setPixmap(hIcon ? *hIcon : LoadResBitmap(IDB_INFORMATION));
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
        }
    } else if (watched == Frame1 && type == QEvent::MouseMove) {
        // Moves over the frame's children reach the frame too; only its own surface counts.
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (!Frame1->childAt(at)) Frame1_MouseMove();
    }
    return QDialog::eventFilter(watched, event);
}
