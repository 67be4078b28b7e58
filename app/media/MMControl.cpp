#include "app/media/MMControl.h"

#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <thread>

#include "app/media/MciNotify.h"
#include "app/media/VideoPane.h"
#include "mci/Engine.h"

namespace {

const char* const ButtonNames[MMControl::ButtonCount] = {"Prev", "Next", "Play",   "Pause", "Back",
                                                         "Step", "Stop", "Record", "Eject"};
const char* const ButtonCommands[MMControl::ButtonCount] = {"prev", "next", "play",   "pause", "back",
                                                            "step", "stop", "record", "eject"};

// The transport symbols drawn as vector shapes in a unit square, so they stay sharp at any size and
// grey out with the palette when their button is disabled.
class TransportIcon : public QIconEngine {
  public:
    explicit TransportIcon(MMControl::Button button) : button_(button) {}
    QIconEngine* clone() const override { return new TransportIcon(button_); }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QGuiApplication::palette();
        const bool disabled = mode == QIcon::Disabled;
        QColor color = palette.color(disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
        if (button_ == MMControl::Record && !disabled) color = QColor(0xd0, 0x10, 0x10);
        const int side = std::min(rect.width(), rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side, side);
        // Next and Step are Prev and Back seen in a mirror.
        const bool mirrored = button_ == MMControl::Next || button_ == MMControl::Step;
        if (mirrored) {
            painter->translate(1, 0);
            painter->scale(-1, 1);
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawPath(shape());
        painter->restore();
    }

    // The engine's default pixmap starts from uninitialised memory; start from a clear one.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

  private:
    static QPolygonF triangle(QPointF a, QPointF b, QPointF c) { return QPolygonF({a, b, c}); }

    QPainterPath shape() const {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        switch (button_) {
        case MMControl::Prev:
        case MMControl::Next:
            path.addRect(QRectF(0.16, 0.24, 0.08, 0.52));
            path.addPolygon(triangle({0.52, 0.24}, {0.52, 0.76}, {0.24, 0.5}));
            path.addPolygon(triangle({0.82, 0.24}, {0.82, 0.76}, {0.52, 0.5}));
            break;
        case MMControl::Back:
        case MMControl::Step:
            path.addPolygon(triangle({0.62, 0.24}, {0.62, 0.76}, {0.3, 0.5}));
            path.addRect(QRectF(0.66, 0.24, 0.08, 0.52));
            break;
        case MMControl::Play:
            path.addPolygon(triangle({0.32, 0.22}, {0.32, 0.78}, {0.78, 0.5}));
            break;
        case MMControl::Pause:
            path.addRect(QRectF(0.3, 0.24, 0.13, 0.52));
            path.addRect(QRectF(0.57, 0.24, 0.13, 0.52));
            break;
        case MMControl::Stop:
            path.addRect(QRectF(0.28, 0.28, 0.44, 0.44));
            break;
        case MMControl::Record:
            path.addEllipse(QPointF(0.5, 0.5), 0.24, 0.24);
            break;
        case MMControl::Eject:
            path.addPolygon(triangle({0.5, 0.22}, {0.2, 0.56}, {0.8, 0.56}));
            path.addRect(QRectF(0.2, 0.64, 0.6, 0.11));
            break;
        }
        return path;
    }

    MMControl::Button button_;
};

// Receives the control's notifications (message 953) on the user-interface thread.
class NotifyReceiver : public QObject {
  public:
    explicit NotifyReceiver(MMControl* control) : QObject(control), control_(control) {}
    bool event(QEvent* e) override {
        if (e->type() != MciNotifyEvent::EventType) return QObject::event(e);
        auto* notice = static_cast<MciNotifyEvent*>(e);
        message = notice->description();
        emit control_->Done(static_cast<short>(notice->wParam()));
        return true;
    }
    QString message; // of the notification being delivered, or the latest one

  private:
    MMControl* control_;
};

std::atomic<int> controlCount{0};

std::optional<mci::TimeFormat> timeFormatOf(long format) {
    switch (format) {
    case 0:
        return mci::TimeFormat::Milliseconds;
    case 2:
        return mci::TimeFormat::Msf;
    case 3:
        return mci::TimeFormat::Frames;
    case 8:
        return mci::TimeFormat::Bytes;
    case 9:
        return mci::TimeFormat::Samples;
    case 10:
        return mci::TimeFormat::Tmsf;
    default:
        return std::nullopt;
    }
}

} // namespace

struct MMControl::Impl {
    MMControl* q;
    mci::Engine* givenEngine;
    std::string alias;
    NotifyReceiver* receiver = nullptr;
    std::uintptr_t target = 0;

    QString deviceType, fileName, command;
    bool notify = false, wait = false, shareable = false;
    long to = 0, timeFormat = 0, recordMode = 1;
    int updateInterval = 0;
    QPointer<QWidget> display;
    QMetaObject::Connection displayConnection;

    std::array<QToolButton*, ButtonCount> buttons{};
    std::array<bool, ButtonCount> visible{};
    int error = 0;
    QString errorMessage;
    bool open = false;
    QTimer* timer = nullptr;

    mci::Engine& engine() { return givenEngine ? *givenEngine : MciEngine(); }

    void setResult(const mci::Reply& reply) {
        error = reply.code;
        errorMessage = reply.ok() ? QString() : QString::fromStdString(reply.description);
    }
    mci::Reply failure(int code) { return {code, {}, mci::describe(code)}; }

    // Runs a command on this control's device with the Notify and Wait of the current Command. The
    // control names itself as the receiver of every command, not only of those with Notify: the layer
    // reports through it what the command asked for, and the failure of a play or recording it began.
    mci::Reply run(mci::Command c, bool withNotify, bool withWait) {
        c.device = alias;
        c.notify = withNotify;
        c.wait = withWait;
        return engine().execute(c, target);
    }
    mci::Reply run(mci::Verb verb, bool withNotify = false, bool withWait = false) {
        mci::Command c;
        c.verb = verb;
        return run(std::move(c), withNotify, withWait);
    }

    bool status(mci::StatusItem item, std::string& text) {
        if (!open) return false;
        mci::Command c;
        c.verb = mci::Verb::Status;
        c.statusItem = item;
        const mci::Reply reply = run(std::move(c), false, false);
        if (!reply.ok()) return false;
        text = reply.text;
        return true;
    }
    long statusNumber(mci::StatusItem item) {
        std::string text;
        if (!status(item, text)) return 0;
        return QString::fromStdString(text).trimmed().toLong();
    }
    std::string mode() {
        std::string text;
        return status(mci::StatusItem::Mode, text) ? text : std::string();
    }

    // Where a device rests after playing to its end: its length, except for video, whose position is
    // the frame on screen, so that it ends on the last frame, one frame before the length.
    long endPosition(long length) {
        if (deviceType.compare(QLatin1String("AVIVideo"), Qt::CaseInsensitive) != 0) return length;
        if (timeFormat == 3) return length - 1;
        const long fps = statusNumber(mci::StatusItem::FrameRate);
        return length - (fps > 0 ? (1000 + fps - 1) / fps : 1);
    }

    mci::Reply applyTimeFormat() {
        const auto format = timeFormatOf(timeFormat);
        if (!format) return failure(mci::ErrBadTimeFormat);
        mci::Command c;
        c.verb = mci::Verb::Set;
        c.timeFormat = *format;
        return run(std::move(c), false, true);
    }

    void applyDisplay() {
        if (!open) return;
        auto* pane = qobject_cast<VideoPane*>(display.data());
        engine().setVideoOutput(alias, pane); // a device without video refuses; nothing to draw then
    }

    void updateTimer() {
        if (open && updateInterval > 0)
            timer->start(updateInterval);
        else
            timer->stop();
    }

    mci::Reply openDevice(bool withNotify, bool withWait, bool newRecording) {
        mci::Command c;
        c.verb = mci::Verb::Open;
        c.alias = alias;
        c.shareable = shareable;
        c.type = deviceType.toLower().toStdString();
        const bool wave = deviceType.compare(QLatin1String("WaveAudio"), Qt::CaseInsensitive) == 0;
        // A wave file that does not exist yet is the target of a new recording.
        c.newMedia = newRecording || (wave && !fileName.isEmpty() && !QFileInfo::exists(fileName));
        const std::string element = QFile::encodeName(fileName).toStdString();
        c.device = element.empty() ? c.type : element;
        c.notify = withNotify;
        c.wait = withWait;
        const mci::Reply reply = engine().execute(c, target);
        if (!reply.ok()) return reply;
        open = true;
        applyTimeFormat(); // the window sets its own format after opening; a refusal here is harmless
        applyDisplay();
        updateTimer();
        return reply;
    }

    void closeDevice() {
        if (!open) return;
        run(mci::Verb::Close);
        open = false;
        updateTimer();
    }

    mci::Reply record(bool withNotify, bool withWait) {
        // Recording already: the window's own "record" is followed by the button's, which must not
        // start the recording over.
        if (mode() == "recording") return {};
        const bool wave = deviceType.compare(QLatin1String("WaveAudio"), Qt::CaseInsensitive) == 0;
        const bool holdsSound = open ? statusNumber(mci::StatusItem::Length) > 0 : !fileName.isEmpty();
        if (recordMode == 1 && wave && holdsSound) {
            // A new recording aimed at a file that exists (opened as sound, or not openable as sound
            // at all): start from an empty recording aimed at the same file. The old file stays
            // until "save" replaces it.
            closeDevice();
            const mci::Reply reopened = openDevice(false, false, true);
            if (!reopened.ok()) return reopened;
        }
        // No position: at a fresh device's start, or after a pause at the end of what was recorded.
        mci::Command c;
        c.verb = mci::Verb::Record;
        return run(std::move(c), withNotify, withWait);
    }

    mci::Reply execute(const QString& word, bool withNotify, bool withWait) {
        if (word == QLatin1String("open")) {
            closeDevice(); // a control drives one device at a time
            return openDevice(withNotify, withWait, false);
        }
        static const QStringList known{
            QStringLiteral("close"),  QStringLiteral("play"), QStringLiteral("pause"),
            QStringLiteral("stop"),   QStringLiteral("seek"), QStringLiteral("prev"),
            QStringLiteral("next"),   QStringLiteral("back"), QStringLiteral("step"),
            QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("eject")};
        if (!known.contains(word)) return failure(mci::ErrUnrecognizedCommand);
        // A new recording may be aimed at a file that could not be opened as sound.
        if (word == QLatin1String("record") && !open) return record(withNotify, withWait);
        if (!open) return failure(mci::ErrInvalidDeviceId);
        mci::Command c;
        if (word == QLatin1String("close")) {
            const mci::Reply reply = run(mci::Verb::Close, withNotify, withWait);
            open = false;
            updateTimer();
            return reply;
        }
        if (word == QLatin1String("play")) {
            // Play at the end starts over, so Play after a finished play plays again.
            const long length = statusNumber(mci::StatusItem::Length);
            if (length > 0 && statusNumber(mci::StatusItem::Position) >= endPosition(length)) {
                mci::Command seek;
                seek.verb = mci::Verb::Seek;
                seek.seekTo = mci::SeekTo::Start;
                run(std::move(seek), false, true);
            }
            return run(mci::Verb::Play, withNotify, withWait);
        }
        if (word == QLatin1String("pause")) return run(mci::Verb::Pause, withNotify, withWait);
        if (word == QLatin1String("stop")) return run(mci::Verb::Stop, withNotify, withWait);
        if (word == QLatin1String("seek") || word == QLatin1String("prev") || word == QLatin1String("next")) {
            c.verb = mci::Verb::Seek;
            c.seekTo = word == QLatin1String("prev")   ? mci::SeekTo::Start
                       : word == QLatin1String("next") ? mci::SeekTo::End
                                                       : mci::SeekTo::Position;
            c.seekPosition = to;
            return run(std::move(c), withNotify, withWait);
        }
        if (word == QLatin1String("back") || word == QLatin1String("step")) {
            c.verb = mci::Verb::Step;
            c.stepBy = 1;
            c.reverse = word == QLatin1String("back");
            return run(std::move(c), withNotify, withWait);
        }
        if (word == QLatin1String("record")) return record(withNotify, withWait);
        if (word == QLatin1String("save")) {
            if (fileName.isEmpty()) return failure(mci::ErrFilenameRequired);
            c.verb = mci::Verb::Save;
            c.file = QFile::encodeName(fileName).toStdString();
            return run(std::move(c), withNotify, withWait);
        }
        if (word == QLatin1String("eject")) {
            c.verb = mci::Verb::Set;
            c.doorOpen = true;
            return run(std::move(c), withNotify, withWait);
        }
        return failure(mci::ErrUnrecognizedCommand); // not reached: every known word is handled above
    }

    // The bar is one stop of the Tab chain: the button that holds it (the last one used, else the
    // first that can be pressed) takes the focus; the others are reached with Left and Right.
    int tabStop = -1;

    bool pressable(int i) const { return visible[i] && buttons[i]->isEnabled(); }

    void setTabStop(int i) {
        tabStop = i;
        for (int k = 0; k < ButtonCount; ++k)
            buttons[k]->setFocusPolicy(k == i ? Qt::StrongFocus : Qt::NoFocus);
    }

    // After a change of which buttons can be pressed: the stop stays where it is when it can, else it
    // moves to the nearest button that can (to the right first), taking the focus with it.
    void refreshTabStop(int from, bool hadFocus = false) {
        if (tabStop >= 0 && pressable(tabStop)) return;
        const int start = from >= 0 ? from : 0;
        for (int step = 0; step < ButtonCount; ++step) {
            for (int i : {start + step, start - step}) {
                if (i < 0 || i >= ButtonCount || !pressable(i)) continue;
                setTabStop(i);
                if (hadFocus) buttons[i]->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        // Nothing to press: the stop keeps its place and the Tab chain passes the bar by.
    }

    // Left and Right: the next button that can be pressed that way, if any.
    bool move(int direction) {
        if (tabStop < 0) return false;
        for (int i = tabStop + direction; i >= 0 && i < ButtonCount; i += direction) {
            if (!pressable(i)) continue;
            setTabStop(i);
            buttons[i]->setFocus(Qt::TabFocusReason);
            return true;
        }
        return true; // at the end of the bar the key stays here
    }

    void clicked(Button b) {
        if (pressable(b)) setTabStop(b);
        short cancel = 0;
        emit q->ButtonClick(b, cancel);
        if (cancel != 0) return;
        q->setCommand(QString::fromLatin1(ButtonCommands[b]));
        if (b == Eject) emit q->EjectCompleted(error);
    }
};

MMControl::MMControl(QWidget* parent, mci::Engine* engine) : QWidget(parent), d(std::make_unique<Impl>()) {
    d->q = this;
    d->givenEngine = engine;
    d->alias = "MMControl" + std::to_string(++controlCount);
    d->receiver = new NotifyReceiver(this);
    d->target = MciNotify::targetOf(d->receiver);
    if (engine) MciNotify::attach(*engine);
    d->timer = new QTimer(this);
    d->timer->setTimerType(Qt::PreciseTimer);
    connect(d->timer, &QTimer::timeout, this, &MMControl::StatusUpdate);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        const auto b = static_cast<Button>(i);
        auto* button = new QToolButton(this);
        const QString name = QString::fromLatin1(ButtonNames[i]);
        button->setObjectName(QStringLiteral("btn") + name);
        button->setToolTip(name);
        button->setAccessibleName(name);
        button->setIcon(QIcon(new TransportIcon(b)));
        button->setIconSize(QSize(16, 16));
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->installEventFilter(this);
        // Ignored: every visible button gets the same share of the width, whatever its hint.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        button->setMinimumSize(8, 8);
        button->setEnabled(false);
        connect(button, &QToolButton::clicked, this, [this, b] { d->clicked(b); });
        layout->addWidget(button, 1);
        d->buttons[i] = button;
        d->visible[i] = true;
    }
    setMinimumHeight(22);
}

MMControl::~MMControl() {
    d->timer->stop();
    d->closeDevice();
}

QString MMControl::DeviceType() const {
    return d->deviceType;
}
void MMControl::setDeviceType(const QString& type) {
    d->deviceType = type;
}
QString MMControl::FileName() const {
    return d->fileName;
}
void MMControl::setFileName(const QString& name) {
    d->fileName = name;
}
QString MMControl::Command() const {
    return d->command;
}

void MMControl::setCommand(const QString& command) {
    // Notify and Wait belong to this command only.
    const bool withNotify = d->notify;
    const bool withWait = d->wait;
    d->notify = false;
    d->wait = false;
    d->command = command;
    d->setResult(d->execute(command.trimmed().toLower(), withNotify, withWait));
}

void MMControl::SaveInBackground(const std::function<bool(double)>& progress) {
    d->command = QStringLiteral("save");
    d->notify = d->wait = false;
    if (d->fileName.isEmpty()) {
        d->setResult(d->failure(mci::ErrFilenameRequired));
        return;
    }
    mci::Command c;
    c.verb = mci::Verb::Save;
    c.file = QFile::encodeName(d->fileName).toStdString();
    c.progress = progress;
    runInBackground(c);
}

void MMControl::DeleteInBackground(std::optional<long> from, std::optional<long> to,
                                   const std::function<bool(double)>& progress) {
    d->notify = d->wait = false;
    mci::Command c;
    c.verb = mci::Verb::Delete;
    c.from = from;
    c.to = to;
    c.progress = progress;
    runInBackground(c);
}

void MMControl::runInBackground(mci::Command& c) {
    c.device = d->alias;
    c.wait = true;
    mci::Engine& engine = d->engine();
    const std::uintptr_t target = d->target;
    mci::Reply reply;
    QEventLoop loop;
    std::thread worker([&] {
        reply = engine.execute(c, target);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    d->setResult(reply);
}

void MMControl::PlaySpan(long from, long to) {
    mci::Command c;
    c.verb = mci::Verb::Play;
    c.from = from;
    c.to = to;
    d->setResult(d->run(std::move(c), false, false));
}

std::shared_ptr<const mci::PeakSummary> MMControl::Peaks() const {
    if (!d->open) return nullptr;
    return d->engine().peaks(d->alias);
}

bool MMControl::Notify() const {
    return d->notify;
}
void MMControl::setNotify(bool on) {
    d->notify = on;
}
bool MMControl::Wait() const {
    return d->wait;
}
void MMControl::setWait(bool on) {
    d->wait = on;
}
bool MMControl::Shareable() const {
    return d->shareable;
}
void MMControl::setShareable(bool on) {
    d->shareable = on;
}
long MMControl::To() const {
    return d->to;
}
void MMControl::setTo(long position) {
    d->to = position;
}
long MMControl::TimeFormat() const {
    return d->timeFormat;
}

void MMControl::setTimeFormat(long format) {
    d->timeFormat = format;
    if (d->open)
        d->setResult(d->applyTimeFormat());
    else if (!timeFormatOf(format))
        d->setResult(d->failure(mci::ErrBadTimeFormat));
}

int MMControl::UpdateInterval() const {
    return d->updateInterval;
}
void MMControl::setUpdateInterval(int ms) {
    d->updateInterval = std::max(0, ms);
    d->updateTimer();
}
long MMControl::RecordMode() const {
    return d->recordMode;
}
void MMControl::setRecordMode(long mode) {
    d->recordMode = mode;
}
QWidget* MMControl::hWndDisplay() const {
    return d->display;
}

void MMControl::sethWndDisplay(QWidget* display) {
    if (display == d->display) return;
    disconnect(d->displayConnection);
    d->display = display;
    if (auto* pane = qobject_cast<VideoPane*>(display)) {
        // The pane takes itself back from the device before it goes.
        d->displayConnection = connect(
            pane, &VideoPane::detaching, this,
            [this] {
                if (d->open) d->engine().setVideoOutput(d->alias, nullptr);
                d->display = nullptr;
            },
            Qt::DirectConnection);
    }
    if (d->open) d->engine().setVideoOutput(d->alias, qobject_cast<VideoPane*>(display));
}

bool MMControl::ButtonVisible(Button b) const {
    return d->visible[b];
}
void MMControl::setButtonVisible(Button b, bool visible) {
    d->visible[b] = visible;
    d->buttons[b]->setVisible(visible);
    d->refreshTabStop(b);
}
bool MMControl::ButtonEnabled(Button b) const {
    return d->buttons[b]->isEnabled();
}
void MMControl::setButtonEnabled(Button b, bool enabled) {
    if (d->buttons[b]->isEnabled() == enabled) return;
    // Disabling the focused button sends the focus on along the Tab chain: it comes back to the
    // nearest button of the bar that can be pressed.
    const bool hadFocus = d->buttons[b]->hasFocus();
    d->buttons[b]->setEnabled(enabled);
    d->refreshTabStop(b, hadFocus);
}

bool MMControl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~(Qt::KeypadModifier)) return false;
    switch (key->key()) {
    case Qt::Key_Left:
        return d->move(-1);
    case Qt::Key_Right:
        return d->move(+1);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        for (int i = 0; i < ButtonCount; ++i)
            if (watched == d->buttons[i] && d->pressable(i)) {
                d->buttons[i]->animateClick();
                return true;
            }
        return false;
    default:
        return false;
    }
}

int MMControl::Error() const {
    return d->error;
}
QString MMControl::NotifyMessage() const {
    return d->receiver->message;
}

QString MMControl::ErrorMessage() const {
    return d->errorMessage;
}
long MMControl::Start() const {
    return d->statusNumber(mci::StatusItem::Start);
}
long MMControl::Length() const {
    return d->statusNumber(mci::StatusItem::Length);
}
long MMControl::Position() const {
    return d->statusNumber(mci::StatusItem::Position);
}

QString MMControl::DeviceAlias() const {
    return d->open ? QString::fromStdString(d->alias) : QString();
}

QToolButton* MMControl::button(Button b) const {
    return d->buttons[b];
}

void MMControl::click(Button b) {
    // As a person: a hidden or disabled button cannot be pressed.
    if (!d->visible[b] || !d->buttons[b]->isEnabled()) return;
    d->clicked(b);
}
