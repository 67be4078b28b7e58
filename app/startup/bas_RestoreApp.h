// One instance per user. The running instance listens on a local socket named after the application
// title and the user (reachable by that user only); a second start finds it there, asks it to restore
// and raise its window, and ends.
#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QLocalServer;
class QWidget;

// A connection to another running instance of the program; null when there is none.
using AppWindowHandle = std::unique_ptr<QLocalSocket>;

// The socket name for `caption` and the current user. In $XDG_RUNTIME_DIR when that exists (a folder
// only the user can enter), else a name in the temporary folder that carries the user id.
QString InstanceSocketName(const QString& caption);

// Finds the instance that owns the socket of `caption`: connected, and run by the same user (checked
// from the peer's credentials, so a socket someone else planted is never trusted). Null when none.
AppWindowHandle FindAppWindow(const QString& caption);

// Asks the instance behind `handle` to restore its window from minimised or maximised and bring it to
// the front; waits briefly for the request to be sent. Nothing when the handle is null.
void RestoreAppWindow(AppWindowHandle& handle);

// The running instance's side: listens on the socket of `caption` (a stale socket left by a crash is
// removed and taken over) and restores and raises `window` on request.
class AppInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit AppInstanceServer(const QString& caption, QObject* parent = nullptr);
    ~AppInstanceServer() override;
    bool listening() const;
    void setWindow(QWidget* window) { window_ = window; }

private:
    void onConnection();
    std::unique_ptr<QLocalServer> server_;
    QPointer<QWidget> window_;
};

// Restores a window to its normal size from minimised or maximised, shows it and brings it to the front.
void RestoreAndRaise(QWidget* window);
