// The recorder window on the session bus, for the keyboard's media keys and the desktop's media
// controls: the freedesktop MPRIS 2 media-player interfaces at
// /org/mpris/MediaPlayer2, under the name org.mpris.MediaPlayer2.taluvo (with ".instance<pid>" added
// when another process holds that name).
//
// Every method runs what the window's own control runs: Play, Pause, Stop, Next and Previous click
// the transport button they stand for (a disabled button does nothing, as for a person), LoopStatus
// is the window menu's "Play loop", OpenUri opens a file as a drop on the window does, Raise brings
// the window to the front and Quit closes it as its close button does. They run once the call has
// been answered, so a box they show does not hold the caller. While a box or dialog of the program
// waits for an answer, methods are refused with an error.
//
// Properties follow the window: PlaybackStatus from its transport state, CanGoNext and
// CanGoPrevious from the Next and Prev buttons, CanPlay and CanPause from the Play and Pause buttons
// as MPRIS defines them (true for the file, not only for this moment: CanPlay stays true
// while playing, CanPause while paused), Metadata from the open file or CD track. Changes are
// announced with PropertiesChanged. Seeking is not offered (CanSeek is false).
//
// Without a session bus nothing is registered and the window runs as before. User-interface thread.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "app/core/WindowState.h"

class frmRec;

class MediaPlayer2 : public QObject {
    Q_OBJECT
  public:
    static constexpr char ObjectPath[] = "/org/mpris/MediaPlayer2";
    static constexpr char BaseServiceName[] = "org.mpris.MediaPlayer2.taluvo";

    explicit MediaPlayer2(frmRec& window, const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~MediaPlayer2() override;

    // The name held on the bus; empty when there is no bus or the name could not be had.
    QString serviceName() const { return serviceName_; }

    // --- org.mpris.MediaPlayer2
    void raise();
    void quit();

    // --- org.mpris.MediaPlayer2.Player
    QString playbackStatus() const;
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    QVariantMap metadata() const;
    qlonglong position() const; // microseconds
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    // False with `why` when `uri` is not a file of this computer; the window is then unchanged.
    bool openUri(const QString& uri, QString& why);

    // Why methods are refused now, or empty (see WindowBusyReason).
    QString busyReason() const;
    // Answers the method call `call` with an error instead of its usual empty reply.
    void refuse(const QDBusMessage& call, QDBusError::ErrorType type, const QString& why);

  signals:
    void Seeked(qlonglong position);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void later(std::function<void(frmRec&)> action);
    void scheduleCheck();
    void announceChanges();
    QVariantMap playerProperties() const;
    QString trackPath() const;
    bool hasMedia() const;

    QPointer<frmRec> window_;
    QDBusConnection bus_;
    QString serviceName_;
    QVariantMap announced_;
    // What the media controls were last offered, to pass over redraws that change nothing.
    windowcore::PlayerView lastView_;
    QString lastFile_;
    short lastTrack_ = 0;
    bool checkPending_ = false;
    QElapsedTimer sinceCdCheck_;
    mutable QString trackKey_;
    mutable int trackNumber_ = 0;
};

// org.mpris.MediaPlayer2 on the bus.
class MediaPlayer2Root : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
  public:
    explicit MediaPlayer2Root(MediaPlayer2* player);
    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;

  public slots:
    void Raise();
    void Quit(const QDBusMessage& call);

  private:
    MediaPlayer2* player_;
};

// org.mpris.MediaPlayer2.Player on the bus.
class MediaPlayer2Player : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
  public:
    explicit MediaPlayer2Player(MediaPlayer2* player);
    QString playbackStatus() const { return player_->playbackStatus(); }
    QString loopStatus() const { return player_->loopStatus(); }
    void setLoopStatus(const QString& status) { player_->setLoopStatus(status); }
    double rate() const { return 1.0; }
    void setRate(double) {} // one speed only
    QVariantMap metadata() const { return player_->metadata(); }
    qlonglong position() const { return player_->position(); }
    bool canGoNext() const { return player_->canGoNext(); }
    bool canGoPrevious() const { return player_->canGoPrevious(); }
    bool canPlay() const { return player_->canPlay(); }
    bool canPause() const { return player_->canPause(); }
    bool canSeek() const { return false; }
    bool canControl() const { return true; }

  public slots:
    void Next(const QDBusMessage& call);
    void Previous(const QDBusMessage& call);
    void Pause(const QDBusMessage& call);
    void PlayPause(const QDBusMessage& call);
    void Stop(const QDBusMessage& call);
    void Play(const QDBusMessage& call);
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
    void OpenUri(const QString& uri, const QDBusMessage& call);

  signals:
    void Seeked(qlonglong position);

  private:
    // True when the window can take a command now; otherwise answers the call with an error.
    bool ready(const QDBusMessage& call);
    MediaPlayer2* player_;
};
