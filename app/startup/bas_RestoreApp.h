// One instance per user. The running instance listens on a local socket named after the application
// title and the user (reachable by that user only); a second start finds it there, asks it to restore
// and raise its window (and to open a file, when the second start was given one), and ends.
//
// Requests are single lines: "restore", or "open " followed by an absolute path in the file system's
// encoding. The path is only ever opened as a file, never run or read as a command. Either may be
// preceded by "activate TOKEN " (TOKEN: printable characters without blanks), the second start's
// activation token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), which the window uses to come to
// the front. Each request is answered with one line: "ok", or "error " and a sentence saying why it
// was refused.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;
class QWidget;

// A connected socket to another running instance; closed with the object.
class InstanceConnection {
  public:
    explicit InstanceConnection(int fd) : fd_(fd) {}
    ~InstanceConnection();
    InstanceConnection(const InstanceConnection&) = delete;
    InstanceConnection& operator=(const InstanceConnection&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Serialises the starts of one user. Taken before looking for a running instance and held until this
// start listens itself (or has found the running one), so two starts at the same moment cannot both
// miss each other, nor can the later one take the earlier one's socket for a leftover of a crash.
// The lock is a file beside the socket, locked with flock(): a start that is killed lets go of it at
// once. A start waits at most `waitMs` for another to let go, then goes on without the lock.
class InstanceStartLock {
  public:
    explicit InstanceStartLock(const QString& caption, int waitMs = 5000);
    ~InstanceStartLock() { release(); }
    InstanceStartLock(const InstanceStartLock&) = delete;
    InstanceStartLock& operator=(const InstanceStartLock&) = delete;
    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
};

// A connection to another running instance of the program; null when there is none.
using AppWindowHandle = std::unique_ptr<InstanceConnection>;

// The socket's path for `caption` and the current user. In $XDG_RUNTIME_DIR when that exists (a folder
// only the user can enter), else in the temporary folder, with a name that carries the user id.
QString InstanceSocketName(const QString& caption);

// Finds the instance that owns the socket of `caption`: connected, and run by the same user (checked
// from the peer's credentials, so a socket someone else planted is never trusted). Null when none.
AppWindowHandle FindAppWindow(const QString& caption);

// Asks the instance behind `handle` to restore its window from minimised or maximised and bring it to
// the front; waits briefly for the request to be sent. Nothing when the handle is null.
void RestoreAppWindow(AppWindowHandle& handle);

// Asks the instance behind `handle` to bring its window to the front and open the file at `path`
// (absolute). True when it took the file; false with `why` when it refused it or did not answer.
bool SendOpenRequest(AppWindowHandle& handle, const QString& path, QString& why);

// The longest request line the running instance reads, newline included; a longer one is refused.
constexpr qint64 MaxInstanceRequest = 8192;

// The running instance's side: listens on the socket of `caption` (a stale socket left by a crash is
// removed and taken over) and restores and raises `window` on request. An open request whose path is
// acceptable (ResolveLocalFile) also raises the window and then goes to the open handler, which
// returns why it refuses the file, or an empty text when it takes it. Without a handler, open
// requests are refused.
class AppInstanceServer : public QObject {
    Q_OBJECT
  public:
    using OpenHandler = std::function<QString(const QString& path)>;

    explicit AppInstanceServer(const QString& caption, QObject* parent = nullptr);
    ~AppInstanceServer() override;
    bool listening() const;
    void setWindow(QWidget* window) { window_ = window; }
    void setOpenHandler(OpenHandler handler) { openHandler_ = std::move(handler); }
    // The activation token of the last request that carried one.
    QByteArray lastActivationToken() const { return lastToken_; }

  private:
    // A connection whose request is being read.
    struct Peer {
        QSocketNotifier* notifier = nullptr;
        QByteArray received;
    };
    void onConnection();
    void onReadable(int fd);
    void finish(int fd, const QByteArray& reply);
    QByteArray answer(const QByteArray& request);
    QString path_;
    int listener_ = -1;
    QSocketNotifier* listening_ = nullptr;
    std::map<int, Peer> peers_;
    QPointer<QWidget> window_;
    OpenHandler openHandler_;
    QByteArray lastToken_;
};
