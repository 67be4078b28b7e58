/*
 * Publishes the recorder window on the session bus as an MPRIS player. MediaPlayer2 registers the
 * service and object and owns two adaptors that forward bus calls to it. Property values come from
 * the window's state through ViewOf, and from direct status reads of the CD or the control for
 * length and position. The window core, the control's Done, system commands and the CD timer all
 * feed scheduleCheck. That folds them into one deferred announceChanges, which sends only the
 * changed properties. Commands are answered first and run on the window later, and are refused
 * while the window reports a busy reason.
 */
#include "app/desktop/MediaPlayer2.h"

#include "app/core/DeviceTypes.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <unistd.h>

#include "app/about/WindowMenu.h"
#include "app/about/bas_MenuAbout.h"
#include "app/about/bas_TopMost.h"
#include "app/core/LocalFile.h"
#include "app/core/basRecorder.h"
#include "app/media/MMControl.h"
#include "app/media/basRecorder_Mci.h"
#include "app/recorder/WindowActions.h"
#include "app/recorder/frmRec.h"
#include "app/recorder/frmRec_OpenPath.h"
#include "mci/Engine.h"

#ifndef TALUVO_APP_ID
#error "the build names the program's desktop entry"
#endif

namespace {

constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kNoTrack[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr int kCdCheckMs = 500;

// The CD answers through command strings; read here without touching the window's own results.
QString CdStatus(const QString& item) {
    const mci::Reply reply =
        MciEngine().sendString(windowcore::CdCommand(QStringLiteral("status"), item).toStdString());
    // A failed command gives empty text, which the time-code readers turn into zeros.
    return reply.ok() ? QString::fromStdString(reply.text).trimmed() : QString();
}

// The control answers in its time format (frames for video); these are wanted in milliseconds. The
// format is set back at once, on this one thread, before anything else can read the control.
long Milliseconds(MMControl* mci, long (MMControl::*read)() const) {
    const long format = mci->TimeFormat();
    // Format 0 is already milliseconds. Any other format is switched to 0 just for the read, then
    // restored.
    if (format == 0) return (mci->*read)();
    mci->setTimeFormat(0);
    const long ms = (mci->*read)();
    mci->setTimeFormat(format);
    return ms;
}

// What the media controls may offer, from the window's state.
windowcore::PlayerView ViewOf(const frmRec* window) {
    // With no window, the view is the default: no media, empty statuses, nothing offered.
    if (!window) return {};
    return windowcore::ViewOf(*window, basRecorder::CdMode, basRecorder::PlayLoop);
}

} // namespace

MediaPlayer2::MediaPlayer2(frmRec& window, const QDBusConnection& bus)
    : QObject(&window), window_(&window), bus_(bus) {
    // Without a connection nothing is registered and serviceName_ stays empty. The destructor and
    // announceChanges both test that.
    if (!bus_.isConnected()) return;
    // The adaptors are children of this object; registerObject below exports them through
    // ExportAdaptors.
    new MediaPlayer2Root(this);
    new MediaPlayer2Player(this);
    // The plain name when free; another process of ours (a test, another session of the same user
    // on this bus) keeps it, and this one takes an instance name as MPRIS prescribes.
    QString name = QString::fromLatin1(BaseServiceName);
    if (!bus_.registerService(name)) {
        // For process 1234 the name becomes BaseServiceName followed by ".instance1234".
        name += QStringLiteral(".instance") + QString::number(getpid());
        if (!bus_.registerService(name)) return;
    }
    if (!bus_.registerObject(QString::fromLatin1(ObjectPath), this, QDBusConnection::ExportAdaptors)) {
        // The name is given back, so no service is left on the bus without its object.
        bus_.unregisterService(name);
        return;
    }
    serviceName_ = name;

    // What changes the announced properties: the window's state (its buttons, the file, the end of a
    // play), the window menu's "Play loop", and the CD's track while it plays. The state announces
    // each status redraw (up to 100 a second): only a change of what is offered is looked at further.
    window.installEventFilter(this);
    connect(window.core(), &windowcore::WindowCore::changed, this, [this] {
        if (!window_) return;
        const windowcore::PlayerView view = ViewOf(window_);
        // The file and the CD track are compared as well because the view lacks them but the
        // metadata shows them.
        if (view == lastView_ && window_->MediaFile == lastFile_ && window_->CdTrack == lastTrack_) return;
        lastView_ = view;
        lastFile_ = window_->MediaFile;
        lastTrack_ = window_->CdTrack;
        scheduleCheck();
    });
    connect(window.mci, &MMControl::Done, this, &MediaPlayer2::scheduleCheck);
    sinceCdCheck_.start();
    connect(window.TimerCd, &QTimer::timeout, this, [this] {
        // The CD timer may tick often; only one tick in each 500 ms schedules a check.
        if (sinceCdCheck_.elapsed() < kCdCheckMs) return;
        sinceCdCheck_.restart();
        scheduleCheck();
    });
    // This is the baseline, so the first announcement carries only changes made since
    // construction.
    announced_ = playerProperties();
}

MediaPlayer2::~MediaPlayer2() {
    if (serviceName_.isEmpty()) return;
    bus_.unregisterObject(QString::fromLatin1(ObjectPath));
    bus_.unregisterService(serviceName_);
}

bool MediaPlayer2::eventFilter(QObject* watched, QEvent* event) {
    // Returning false lets the window handle its system command as usual.
    if (watched == window_ && event->type() == SysCommandEvent::EventType) scheduleCheck();
    return false;
}

QString MediaPlayer2::busyReason() const {
    return WindowBusyReason();
}

void MediaPlayer2::refuse(const QDBusMessage& call, QDBusError::ErrorType type, const QString& why) {
    // The delayed reply keeps the adaptor from sending its own empty answer; the error is sent in
    // its place.
    call.setDelayedReply(true);
    bus_.send(call.createErrorReply(type, why));
}

void MediaPlayer2::later(std::function<void(frmRec&)> action) {
    // The QPointer skips the action if the window is gone by then. Tying the timer to this drops
    // it along with the player.
    QPointer<frmRec> window = window_;
    QTimer::singleShot(0, this, [window, action = std::move(action)] {
        if (window) action(*window);
    });
}

void MediaPlayer2::scheduleCheck() {
    // Any number of triggers before the event loop runs lead to a single check.
    if (checkPending_) return;
    checkPending_ = true;
    QTimer::singleShot(0, this, &MediaPlayer2::announceChanges);
}

void MediaPlayer2::announceChanges() {
    checkPending_ = false;
    if (!window_ || serviceName_.isEmpty()) return;
    // Reading a video's times sets the control's time format for a moment: not while a box of a
    // handler that still uses the control is open.
    if (!busyReason().isEmpty()) {
        // While busy, the check is retried every 250 ms until the box closes.
        QTimer::singleShot(250, this, &MediaPlayer2::scheduleCheck);
        return;
    }
    const QVariantMap now = playerProperties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    announced_ = now;
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(ObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed map and an empty list of invalidated names.
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

QVariantMap MediaPlayer2::playerProperties() const {
    // Position is left out: it is read on demand, and a jump is sent through Seeked.
    return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("LoopStatus"), loopStatus()},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("CanGoNext"), canGoNext()},
            {QStringLiteral("CanGoPrevious"), canGoPrevious()},
            {QStringLiteral("CanPlay"), canPlay()},
            {QStringLiteral("CanPause"), canPause()}};
}

// --- what the properties read

bool MediaPlayer2::hasMedia() const {
    return ViewOf(window_).hasMedia;
}

QString MediaPlayer2::playbackStatus() const {
    // hasMedia and the other readers get the same default from ViewOf(nullptr); this method states
    // Stopped itself.
    return window_ ? ViewOf(window_).playbackStatus : QStringLiteral("Stopped");
}

QString MediaPlayer2::loopStatus() const {
    return basRecorder::PlayLoop ? QStringLiteral("Track") : QStringLiteral("None");
}

void MediaPlayer2::setLoopStatus(const QString& status) {
    // One track at a time: looping the list is looping the track.
    bool on;
    if (status == QLatin1String("None"))
        on = false;
    else if (status == QLatin1String("Track") || status == QLatin1String("Playlist"))
        on = true;
    else
        return;
    // The window's own Play loop action runs only when the wanted state differs from PlayLoop.
    if (!window_ || on == basRecorder::PlayLoop || !busyReason().isEmpty()) return;
    window_->actions->run(Intent::PlayLoop);
    scheduleCheck();
}

// A new object path each time another file or track comes up.
QString MediaPlayer2::trackPath() const {
    QString key;
    if (basRecorder::CdMode)
        key = window_->CdImage + QLatin1Char('#') + QString::number(window_->CdTrack);
    else
        key = window_->MediaFile;
    if (key != trackKey_) {
        trackKey_ = key;
        ++trackNumber_;
    }
    return QStringLiteral("/org/example/taluvo/track/") + QString::number(trackNumber_);
}

QVariantMap MediaPlayer2::metadata() const {
    if (!hasMedia())
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
    QVariantMap data{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackPath()))}};
    QString file;
    qlonglong length = 0;
    if (basRecorder::CdMode) {
        // The track is known from the first poll of the CD on.
        if (window_->CdTrack > 0) {
            data.insert(QStringLiteral("xesam:title"), QStringLiteral("Track %1").arg(window_->CdTrack));
            data.insert(QStringLiteral("xesam:trackNumber"), int(window_->CdTrack));
        } else {
            // Before the first poll CdTrack is 0, so the file field's text stands in as the title.
            data.insert(QStringLiteral("xesam:title"), window_->txtFile->text());
        }
        file = window_->CdImage;
        if (window_->CdTrack > 0)
            length = basRecorder::ReadMsf(CdStatus(QStringLiteral("length track %1").arg(window_->CdTrack)))
                         .microseconds();
    } else {
        file = window_->MediaFile;
        data.insert(QStringLiteral("xesam:title"), QFileInfo(file).completeBaseName());
        if (busyReason().isEmpty()) length = qlonglong(Milliseconds(window_->mci, &MMControl::Length)) * 1000;
    }
    if (!file.isEmpty())
        data.insert(QStringLiteral("xesam:url"), QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded()));
    if (length > 0) data.insert(QStringLiteral("mpris:length"), length);
    return data;
}

qlonglong MediaPlayer2::position() const {
    if (!hasMedia()) return 0;
    if (basRecorder::CdMode)
        return basRecorder::ReadTmsf(CdStatus(QStringLiteral("position"))).microseconds();
    if (!busyReason().isEmpty()) return 0;
    // The control's milliseconds times 1000 give the microseconds MPRIS uses.
    return qlonglong(Milliseconds(window_->mci, &MMControl::Position)) * 1000;
}

bool MediaPlayer2::canGoNext() const {
    return ViewOf(window_).canGoNext;
}
bool MediaPlayer2::canGoPrevious() const {
    return ViewOf(window_).canGoPrevious;
}
bool MediaPlayer2::canPlay() const {
    return ViewOf(window_).canPlay;
}
bool MediaPlayer2::canPause() const {
    return ViewOf(window_).canPause;
}

// --- methods: the window's own actions, after the call has been answered

void MediaPlayer2::raise() {
    later([](frmRec& w) { RestoreAndRaise(&w); });
}

void MediaPlayer2::quit() {
    later([](frmRec& w) { w.close(); });
}

void MediaPlayer2::play() {
    later([](frmRec& w) { w.actions->run(Intent::Play); });
}

void MediaPlayer2::pause() {
    later([](frmRec& w) { w.actions->run(Intent::Pause); });
}

void MediaPlayer2::playPause() {
    later([](frmRec& w) {
        // When the Pause intent reports false, Play is tried instead.
        if (!w.actions->run(Intent::Pause)) w.actions->run(Intent::Play);
    });
}

void MediaPlayer2::stop() {
    later([](frmRec& w) { w.actions->run(Intent::Stop); });
}

void MediaPlayer2::next() {
    later([this](frmRec& w) {
        w.actions->run(Intent::Next);
        // Changing the track moves the position, so the new one is sent through Seeked.
        emit Seeked(position());
    });
}

void MediaPlayer2::previous() {
    later([this](frmRec& w) {
        w.actions->run(Intent::Previous);
        emit Seeked(position());
    });
}

bool MediaPlayer2::openUri(const QString& uri, QString& why) {
    QString path;
    // The URI is checked now, so a refusal can answer the call with its reason; only the opening
    // waits.
    if (!ResolveLocalFileUrl(QUrl(uri), path, why)) return false;
    later([path](frmRec& w) {
        RestoreAndRaise(&w);
        OpenFileInWindow(w, path);
    });
    return true;
}

// --- the adaptors

MediaPlayer2Root::MediaPlayer2Root(MediaPlayer2* player) : QDBusAbstractAdaptor(player), player_(player) {}

QString MediaPlayer2Root::identity() const {
    return basRecorder::AppTitle;
}

QString MediaPlayer2Root::desktopEntry() const {
    // The build passes TALUVO_APP_ID, and the #error above stops it when that is missing.
    return QStringLiteral(TALUVO_APP_ID);
}

QStringList MediaPlayer2Root::supportedUriSchemes() const {
    return {QStringLiteral("file")};
}

QStringList MediaPlayer2Root::supportedMimeTypes() const {
    return {QStringLiteral("audio/x-wav"), QStringLiteral("audio/basic"), QStringLiteral("video/x-msvideo"),
            QStringLiteral("audio/midi"), QStringLiteral("application/x-cue")};
}

void MediaPlayer2Root::Raise() {
    player_->raise();
}

void MediaPlayer2Root::Quit(const QDBusMessage& call) {
    const QString busy = player_->busyReason();
    // Quitting is refused while the window is busy, with its reason as the error text.
    if (busy.isEmpty())
        player_->quit();
    else
        player_->refuse(call, QDBusError::Failed, busy);
}

MediaPlayer2Player::MediaPlayer2Player(MediaPlayer2* player) : QDBusAbstractAdaptor(player), player_(player) {
    // Auto-relay forwards MediaPlayer2's signals, Seeked among them, from the parent to the bus
    // under this interface.
    setAutoRelaySignals(true);
}

bool MediaPlayer2Player::ready(const QDBusMessage& call) {
    const QString busy = player_->busyReason();
    if (busy.isEmpty()) return true;
    // The call gets a Failed error carrying the busy reason, and the caller skips the command.
    player_->refuse(call, QDBusError::Failed, busy);
    return false;
}

void MediaPlayer2Player::Next(const QDBusMessage& call) {
    if (ready(call)) player_->next();
}
void MediaPlayer2Player::Previous(const QDBusMessage& call) {
    if (ready(call)) player_->previous();
}
void MediaPlayer2Player::Pause(const QDBusMessage& call) {
    if (ready(call)) player_->pause();
}
void MediaPlayer2Player::PlayPause(const QDBusMessage& call) {
    if (ready(call)) player_->playPause();
}
void MediaPlayer2Player::Stop(const QDBusMessage& call) {
    if (ready(call)) player_->stop();
}
void MediaPlayer2Player::Play(const QDBusMessage& call) {
    if (ready(call)) player_->play();
}

void MediaPlayer2Player::Seek(qlonglong) {} // CanSeek is false: nothing happens

// As with Seek, the position cannot be set, so nothing happens.
void MediaPlayer2Player::SetPosition(const QDBusObjectPath&, qlonglong) {}

void MediaPlayer2Player::OpenUri(const QString& uri, const QDBusMessage& call) {
    if (!ready(call)) return;
    QString why;
    // A refused URI returns InvalidArgs with the resolver's sentence.
    if (!player_->openUri(uri, why)) player_->refuse(call, QDBusError::InvalidArgs, why);
}
