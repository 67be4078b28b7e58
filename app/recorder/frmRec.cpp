// The recorder window itself: its controls, the Load handling, the device choice, the layout on every
// size change, the Close button and the closing question.
#include "app/recorder/frmRec.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <utility>

#include "app/core/DeviceTypes.h"
#include "app/core/basRecorder.h"
#include "app/media/VideoPane.h"
#include "app/media/basRecorder_Mci.h"
#include "app/mixer/InputLevelMeter.h"
#include "app/recorder/StatusPane.h"
#include "app/recorder/TakeRecovery.h"
#include "app/recorder/WindowAccess.h"
#include "app/recorder/WindowActions.h"
#include "app/recorder/frmRec_Pointer.h"
#include "app/resources/Pictures.h"
#include "app/support/AfterFirstFrame.h"
#include "app/support/MsgBox.h"
#include "app/support/ReadableColors.h"

using namespace basRecorder;

namespace {

frmRec* theWindow = nullptr;

QLabel* MakeLabel(QWidget* parent, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The colours the window fixes, for the palette it has now. On a light palette they are the
// described ones (a button-face file box with black text, grey level boxes); on a dark one the text
// keeps the palette's own readable colour and the level boxes take its base colour. The level-scale
// picture is painted at the window's device pixel ratio.
void ApplyThemeColours(frmRec* w) {
    const QPalette theme = w->palette();
    const bool dark = IsDarkPalette(theme);
    {
        QPalette pal = w->txtFile->palette();
        const QColor face = theme.color(QPalette::Button);
        pal.setColor(QPalette::Base, face);
        pal.setColor(QPalette::Text,
                     dark ? ReadableOn(theme.color(QPalette::Text), face) : QColor(Qt::black));
        w->txtFile->setPalette(pal);
    }
    const QColor box = dark ? theme.color(QPalette::Base) : QColor(192, 192, 192);
    for (QLabel* meter : {w->picVol, w->picMic}) {
        QPalette pal = meter->palette();
        pal.setColor(QPalette::Window, box);
        meter->setPalette(pal);
    }
    const QPixmap wedge = LevelScalePicture(w->devicePixelRatioF(), dark ? box : kLevelScaleGround);
    w->picVol->setPixmap(wedge);
    // The microphone box shows the volume box's picture once Load has given it one.
    if (!w->picMic->pixmap().isNull()) w->picMic->setPixmap(wedge);
}

} // namespace

frmRec* RecorderWindow() {
    return theWindow;
}

frmRec::frmRec(QWidget* parent, bool iconAfterFirstFrame) : QWidget(parent) {
    theWindow = this;
    InstallWindowAccessibility();
    core_ = new windowcore::WindowCore(*this, this);
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    if (iconAfterFirstFrame)
        AfterFirstFrame(this, [this] { setWindowIcon(WindowIcon(QStringLiteral(TALUVO_APP_ID))); });
    else
        setWindowIcon(WindowIcon(QStringLiteral(TALUVO_APP_ID)));
    // The layout's twips leave room for captions in a small face: 8 points keeps them inside it.
    {
        QFont small = font();
        small.setPointSizeF(8);
        setFont(small);
    }
    resize(twipsToPxX(8040), twipsToPxY(1455));

    Label2 = MakeLabel(this, QStringLiteral("&Device Type:"));
    cboDev = new DeviceList(this);
    cboDev->setEditable(false);
    Label2->setBuddy(cboDev);
    Label1 = MakeLabel(this, QStringLiteral("&File Name:"));
    txtFile = new QLineEdit(this);
    txtFile->setReadOnly(true);
    Label1->setBuddy(txtFile);
    btnOpen = new QPushButton(QStringLiteral("&Open"), this);
    btnClose = new QPushButton(QStringLiteral("&Close"), this);
    SetButton(windowcore::Close, false);
    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    SetButton(windowcore::Save, false);
    mci = new MMControl(this);
    lblVol = MakeLabel(this, QStringLiteral("Volume"));
    vscrVol = new LevelSlider(Qt::Vertical, this);
    picVol = new QLabel(this);
    lblMic = MakeLabel(this, QStringLiteral("Microph."));
    vscrMic = new LevelSlider(Qt::Vertical, this);
    picMic = new QLabel(this);
    picStatus = new StatusPane(this);
    picStatus->setTwipsPerPixel(TwipsPerPixelX, TwipsPerPixelY);
    picDis = new VideoPane(this);
    TimerCd = new QTimer(this);
    TimerCd->setInterval(10);

    for (QScrollBar* bar : {vscrVol, vscrMic}) {
        bar->setRange(0, 32767);
        bar->setSingleStep(100);
        bar->setPageStep(1000);
        bar->setValue(32767);
        // The change handling runs when the thumb is released, not while it is dragged.
        bar->setTracking(false);
    }
    for (QLabel* meter : {picVol, picMic}) {
        meter->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        meter->setAutoFillBackground(true);
    }
    ApplyThemeColours(this);
    lblMic->hide();
    vscrMic->hide();
    picMic->hide();
    picDis->hide();

    struct Place {
        QWidget* w;
        int l, t, wd, h;
    };
    for (const Place& c : {Place{Label2, 30, 240, 960, 195}, Place{cboDev, 1080, 210, 1395, 315},
                           Place{Label1, 2730, 240, 750, 195}, Place{txtFile, 3600, 210, 3020, 315},
                           Place{btnOpen, 0, 690, 1095, 345}, Place{btnClose, 1170, 690, 1095, 345},
                           Place{btnSave, 2340, 690, 1095, 345}, Place{mci, 3540, 600, 3090, 435},
                           Place{lblVol, 6750, 0, 525, 195}, Place{vscrVol, 6720, 180, 270, 1245},
                           Place{picVol, 6990, 360, 345, 1095}, Place{lblMic, 7380, 0, 615, 195},
                           Place{vscrMic, 7380, 180, 270, 1245}, Place{picMic, 7650, 360, 345, 1095},
                           Place{picStatus, 0, 1080, 6645, 345}, Place{picDis, 0, 1080, 6495, 1335}})
        c.w->setGeometry(twipsToPxX(c.l), twipsToPxY(c.t), twipsToPxX(c.wd), twipsToPxY(c.h));
    // The live level lies over the microphone box, which keeps its size; it draws nothing until asked.
    mtrMic = new InputLevelMeter(picMic);
    TimerLevel = new QTimer(this);
    TimerLevel->setInterval(50);

    // The slider captions share 40 pixels between two sliders: a size smaller keeps them apart.
    for (QLabel* label : {lblVol, lblMic}) {
        QFont smaller = label->font();
        smaller.setPointSizeF(7);
        label->setFont(smaller);
    }
    // Labels size themselves to their captions. A field's caption keeps within its designed width, so
    // the designed gap before its field stays: a face wider than the design's is set a little smaller.
    for (auto [label, room] : {std::pair{Label2, twipsToPxX(960)}, std::pair{Label1, twipsToPxX(750)}}) {
        QFont font = label->font();
        while (label->sizeHint().width() > room && font.pointSizeF() > 6) {
            font.setPointSizeF(font.pointSizeF() - 0.25);
            label->setFont(font);
        }
    }
    for (QLabel* label : {Label2, Label1, lblVol, lblMic})
        label->resize(label->sizeHint());

    // Setting the index runs the device choice; so does the user's pick of an entry, also of the one
    // already chosen (the window then returns to that device's size). A pick that changes the index
    // raises both signals, and the choice runs once.
    connect(cboDev, &QComboBox::currentIndexChanged, this, [this] {
        choiceRanOnChange_ = true;
        QTimer::singleShot(0, this, [this] { choiceRanOnChange_ = false; });
        cboDev_Click();
    });
    connect(cboDev, &QComboBox::activated, this, [this] {
        if (std::exchange(choiceRanOnChange_, false)) return;
        cboDev_Click();
    });
    actions = new WindowActions(*this);
    connect(btnOpen, &QPushButton::clicked, this, [this] { actions->run(Intent::Open); });
    connect(btnClose, &QPushButton::clicked, this, [this] { actions->run(Intent::Close); });
    connect(btnSave, &QPushButton::clicked, this, [this] { actions->run(Intent::Save); });
    connect(TimerCd, &QTimer::timeout, this, [this] { TimerCd_Timer(); });
    connect(TimerLevel, &QTimer::timeout, this, [this] {
        ScheduleInputLevel(); // the device may have gone meanwhile
        if (TimerLevel->isActive()) ReadInputLevel();
    });
    connect(vscrVol, &QScrollBar::valueChanged, this, [this] { vscrVol_Change(); });
    connect(vscrMic, &QScrollBar::valueChanged, this, [this] { vscrMic_Change(); });
    connect(
        mci, &MMControl::ButtonClick, this,
        [this](MMControl::Button button, short& cancel) {
            switch (button) {
            case MMControl::Prev:
                mci_PrevClick(cancel);
                break;
            case MMControl::Next:
                mci_NextClick(cancel);
                break;
            case MMControl::Play:
                mci_PlayClick(cancel);
                break;
            case MMControl::Pause:
                mci_PauseClick(cancel);
                break;
            case MMControl::Back:
                mci_BackClick(cancel);
                break;
            case MMControl::Step:
                mci_StepClick(cancel);
                break;
            case MMControl::Stop:
                mci_StopClick(cancel);
                break;
            case MMControl::Record:
                mci_RecordClick(cancel);
                break;
            case MMControl::Eject:
                mci_EjectClick(cancel);
                break;
            }
        },
        Qt::DirectConnection);
    connect(mci, &MMControl::Done, this, [this](short code) { mci_Done(code); });
    connect(mci, &MMControl::StatusUpdate, this, [this] { mci_StatusUpdate(); });
    connect(mci, &MMControl::EjectCompleted, this, [this](long code) { mci_EjectCompleted(code); });
    MakeWindowAccessible(*this);
}

frmRec::~frmRec() {
    // The mixer reports to this window from its own thread until it is closed.
    if (hMixer != 0) MixerRelease();
    if (theWindow == this) theWindow = nullptr;
}

void frmRec::ApplyRow(windowcore::Row row) {
    const auto& marks = windowcore::MarksOf(row);
    // Buttons coming on first, so a focused button going off hands the focus to one of them.
    for (const windowcore::Mark pass : {windowcore::Mark::On, windowcore::Mark::Off})
        for (int b = 0; b < windowcore::Buttons; ++b)
            if (marks[b] == pass) SetButton(windowcore::Button(b), pass == windowcore::Mark::On);
}

void frmRec::SetButton(windowcore::Button button, bool on) {
    ButtonOn[button] = on;
    // Save is offered exactly while a take (or a trimmed file) waits to be saved.
    if (button == windowcore::Save) TakeUnsaved = on;
    if (button < windowcore::TransportButtons) {
        if (mci) mci->setButtonEnabled(MMControl::Button(button), on);
    } else if (QWidget* widget = ButtonWidget(button)) {
        widget->setEnabled(on);
    }
}

QWidget* frmRec::ButtonWidget(windowcore::Button button) const {
    switch (button) {
    case windowcore::Open:
        return btnOpen;
    case windowcore::Close:
        return btnClose;
    case windowcore::Save:
        return btnSave;
    default:
        return mci ? mci->button(MMControl::Button(button)) : nullptr;
    }
}

void frmRec::SetMediaFile(const QString& path) {
    MediaFile = path;
    mci->setFileName(path);
}

int frmRec::twipsToPxX(int twips) const {
    return twips / (TwipsPerPixelX > 0 ? TwipsPerPixelX : 15);
}
int frmRec::twipsToPxY(int twips) const {
    return twips / (TwipsPerPixelY > 0 ? TwipsPerPixelY : 15);
}

int frmRec::TwipsWidth() const {
    return frameGeometry().width() * TwipsPerPixelX;
}
int frmRec::TwipsHeight() const {
    return frameGeometry().height() * TwipsPerPixelY;
}

void frmRec::SetTwipsSize(int width, int height) {
    requestedWidth_ = width;
    requestedHeight_ = height;
    // Limits of the previous device choice must not hold back the new size; the hook sets the new ones.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize frameExtra = frameGeometry().size() - geometry().size();
    appliedFrame_ = frameExtra;
    resize(size().width(), std::max(1, twipsToPxY(height) - frameExtra.height()));
    Form_Resize();
    resize(std::max(1, twipsToPxX(width) - frameExtra.width()), size().height());
    Form_Resize();
    if (WindowLimitsHook) WindowLimitsHook(this);
}

void frmRec::Form_Load() {
    setWindowTitle(AppTitle);
    MinWidth = 8280;
    MinHeight = 2025;
    VideoHeight = 5385;
    VideoWidth = 8300;
    picMic->setPixmap(picVol->pixmap());
    CurrentCommand = QStringLiteral("close");
    SetButton(windowcore::Record, true);
    {
        // Filling the list selects nothing; only the index set below runs the device choice.
        const QSignalBlocker quiet(cboDev);
        cboDev->clear();
        cboDev->addItems(windowcore::DeviceTypeNames());
        cboDev->setCurrentIndex(-1);
    }
    cboDev->setCurrentIndex(4);
    DrawStatus(QString(), QString(), 0);
    if (OpenMixerAfterShow)
        AfterFirstFrame(this, [this] { MixerSetup(); });
    else
        MixerSetup();
}

void frmRec::cboDev_Click() {
    const int index = cboDev->currentIndex();
    if (index < 0) return;
    if (windowState() & Qt::WindowMaximized) {
        setWindowState(windowState() & ~Qt::WindowMaximized);
        Form_Resize();
    }
    CdMode = False;
    const QString entry = cboDev->itemText(index);
    if (entry != QLatin1String("WaveAudio")) {
        SetButton(windowcore::Record, false);
        lblMic->hide();
        vscrMic->hide();
        picMic->hide();
        MinWidth = 7475;
    }
    if (entry == QLatin1String("CDAudio")) {
        CdMode = True;
    } else if (entry == QLatin1String("AVIVideo")) {
        mci->setBackVisible(true);
        mci->setStepVisible(true);
        ApplyRow(windowcore::Row::VideoChosen);
        VideoMode = True;
        picDis->show();
        mci->sethWndDisplay(picDis);
        SetTwipsSize(VideoWidth, VideoHeight);
        return;
    } else if (entry == QLatin1String("WaveAudio")) {
        ApplyRow(windowcore::Row::WaveChosen);
        MinWidth = 8090;
        lblMic->show();
        vscrMic->show();
        picMic->show();
    }
    mci->setBackVisible(false);
    mci->setStepVisible(false);
    VideoMode = False;
    mci->sethWndDisplay(nullptr);
    picDis->hide();
    SetTwipsSize(MinWidth, MinHeight);
    ScheduleInputLevel(); // the microphone box may have come or gone
}

void frmRec::Form_Resize() {
    const int tx = TwipsPerPixelX, ty = TwipsPerPixelY;
    const int SW = width() * tx;
    const int SH = height() * ty;
    const auto left = [tx](QWidget* w) { return w->x() * tx; };
    const auto top = [ty](QWidget* w) { return w->y() * ty; };
    const auto wid = [tx](QWidget* w) { return w->width() * tx; };
    const auto hei = [ty](QWidget* w) { return w->height() * ty; };
    const auto setLeft = [this](QWidget* w, int twips) { w->move(twipsToPxX(twips), w->y()); };
    const auto setTop = [this](QWidget* w, int twips) { w->move(w->x(), twipsToPxY(twips)); };

    // 1. Level meters, right-aligned.
    if (cboDev->currentText() == QLatin1String("WaveAudio")) {
        setLeft(picMic, SW - wid(picMic));
        setLeft(vscrMic, left(picMic) - wid(vscrMic));
        setLeft(picVol, left(vscrMic) - wid(picVol));
    } else {
        setLeft(picVol, SW - wid(picVol));
    }
    setLeft(vscrVol, left(picVol) - wid(vscrVol));
    // 2. Bottom alignment.
    for (QWidget* w : {static_cast<QWidget*>(picMic), static_cast<QWidget*>(vscrMic),
                       static_cast<QWidget*>(picVol), static_cast<QWidget*>(vscrVol)})
        setTop(w, SH - hei(w));
    // 3. Labels above the sliders.
    lblVol->move(twipsToPxX(left(vscrVol) + 30), twipsToPxY(top(vscrVol) - 180));
    lblMic->move(twipsToPxX(left(vscrMic) + 30), twipsToPxY(top(vscrMic) - 180));
    // 4. Status line: a negative width ends the layout here; the next size change lays out again.
    const int statusWidth = left(vscrVol) - 90;
    if (statusWidth < 0) return;
    picStatus->setGeometry(0, twipsToPxY(SH - hei(picStatus)), twipsToPxX(statusWidth), picStatus->height());
    // 5. File name.
    txtFile->setCursorPosition(0);
    const int fileWidth = VideoMode ? SW - left(txtFile) : left(vscrVol) - left(txtFile) - 90;
    if (fileWidth < 0) return;
    txtFile->resize(twipsToPxX(fileWidth), txtFile->height());
    // 6. Redraw the status line at its new width.
    DrawStatus(StatusLeft, StatusRight, StatusPercent);
    // 7. Video area between the buttons and the status line.
    if (!picDis->isHidden()) {
        const int disHeight = TwipsHeight() - top(picDis) - hei(picStatus) - 430;
        if (disHeight < 0) return;
        picDis->resize(twipsToPxX(statusWidth), twipsToPxY(disHeight));
    }
}

void frmRec::btnClose_Click() {
    BusyPointer();
    StatusLeft = QStringLiteral("CLOSE");
    StatusRight = QString();
    DrawStatus(StatusLeft, StatusRight, 0);
    txtFile->clear();
    if (CurrentCommand == QLatin1String("play")) {
        mci->setNotify(false);
        mci->setWait(true);
        mci->setCommand(QStringLiteral("stop"));
    }
    if (CdMode) {
        CdIsOpen = False;
        TimerCd->stop();
        LastMciResult = SendMciString(windowcore::CdCommand(QStringLiteral("stop")), MciReply, True, nullptr);
        LastMciResult =
            SendMciString(windowcore::CdCommand(QStringLiteral("close")), MciReply, True, nullptr);
    }
    mci->setNotify(false);
    mci->setWait(true);
    mci->setUpdateInterval(0);
    CurrentCommand = QStringLiteral("close");
    mci->setCommand(CurrentCommand);
    SetMediaFile(QString());
    mci->setDeviceType(QString());
    cboDev->setEnabled(true);
    ApplyRow(windowcore::Row::Closed);
    SetButton(windowcore::Record, cboDev->currentIndex() == windowcore::kWave);
    ScheduleInputLevel(); // no device, nothing to measure: the box shows its picture alone
    NormalPointer();
    Form_Resize();
}

bool frmRec::Form_QueryUnload() {
    // A recording still running is as unsaved as a stopped one: ask before it is thrown away.
    const bool recording = CurrentCommand == QLatin1String("record") && !RecordFileName.isEmpty();
    if (TakeUnsaved || recording) {
        const int answer = MsgBox(QStringLiteral("File Wave not saved. Do you want to exit anyway?"),
                                  vbYesNo | vbExclamation | vbDefaultButton2, QStringLiteral("Exit"));
        if (answer == vbNo) return false;
        TakeRecovery::DiscardOnExit();
    }
    if (ButtonOn[windowcore::Close]) btnClose_Click();
    MixerRelease();
    return true;
}

void frmRec::closeEvent(QCloseEvent* event) {
    if (Form_QueryUnload())
        event->accept();
    else
        event->ignore();
}

void frmRec::keyPressEvent(QKeyEvent* event) {
    if (actions && actions->handleKey(event)) return;
    QWidget::keyPressEvent(event);
}

void frmRec::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Form_Resize();
}

// The window system adds its frame only when the window is shown (or later, when a window manager
// takes it): the outer size asked for before then is applied again once the frame is known.
void frmRec::refitToFrame() {
    if (requestedWidth_ <= 0 || windowState() != Qt::WindowNoState) return;
    if (frameGeometry().size() - geometry().size() == appliedFrame_) return;
    SetTwipsSize(requestedWidth_, requestedHeight_);
}

void frmRec::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refitToFrame();
    // On a screen of another scale the level-scale picture is painted again at its ratio.
    QWindow* handle = windowHandle();
    if (handle && !handle->property("taluvoWatchesScreen").toBool()) {
        handle->setProperty("taluvoWatchesScreen", true);
        connect(handle, &QWindow::screenChanged, this, [this] { ApplyThemeColours(this); });
    }
}

void frmRec::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    refitToFrame();
}

void frmRec::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) Form_Resize();
    // A theme changed while the program runs: the fixed colours follow it.
    if (event->type() == QEvent::PaletteChange) ApplyThemeColours(this);
}
