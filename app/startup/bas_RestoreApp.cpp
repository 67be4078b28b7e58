#include "app/startup/bas_RestoreApp.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kRestoreRequest[] = "restore\n";

bool PeerIsSameUser(qintptr fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (fd < 0 || getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

} // namespace

QString InstanceSocketName(const QString& caption) {
    const QString name = caption + QStringLiteral("-instance-") + QString::number(getuid());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        const QFileInfo dir(QString::fromLocal8Bit(runtime));
        if (dir.isDir() && dir.isWritable() && dir.ownerId() == getuid())
            return dir.absoluteFilePath() + '/' + name;
    }
    return name;
}

AppWindowHandle FindAppWindow(const QString& caption) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(InstanceSocketName(caption));
    if (!socket->waitForConnected(500)) return nullptr;
    if (!PeerIsSameUser(socket->socketDescriptor())) return nullptr;
    return socket;
}

void RestoreAppWindow(AppWindowHandle& handle) {
    if (!handle) return;
    handle->write(kRestoreRequest);
    handle->waitForBytesWritten(500);
    // The answer tells that the request was read; the new start ends either way.
    handle->waitForReadyRead(500);
    handle->disconnectFromServer();
}

void RestoreAndRaise(QWidget* window) {
    if (!window) return;
    window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    window->show();
    window->raise();
    window->activateWindow();
}

AppInstanceServer::AppInstanceServer(const QString& caption, QObject* parent)
    : QObject(parent), server_(std::make_unique<QLocalServer>()) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = InstanceSocketName(caption);
    if (!server_->listen(name)) {
        // Nobody answered on it (FindAppWindow ran first), so it is a leftover of a crash.
        QLocalServer::removeServer(name);
        server_->listen(name);
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &AppInstanceServer::onConnection);
}

AppInstanceServer::~AppInstanceServer() = default;

bool AppInstanceServer::listening() const {
    return server_->isListening();
}

void AppInstanceServer::onConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Requests are short lines; anything longer is not ours and is dropped.
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(64);
                if (line == kRestoreRequest) {
                    RestoreAndRaise(window_);
                    socket->write("ok\n");
                }
            }
            if (socket->bytesAvailable() > 256) socket->abort();
        });
    }
}
