#include "app/startup/bas_RestoreApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "app/desktop/LocalFile.h"

namespace {

constexpr char kRestoreRequest[] = "restore\n";
constexpr char kOpenRequest[] = "open ";
constexpr char kOk[] = "ok\n";
constexpr char kError[] = "error ";

QByteArray ErrorAnswer(const QString& why) {
    return kError + why.toUtf8() + '\n';
}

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

bool SendOpenRequest(AppWindowHandle& handle, const QString& path, QString& why) {
    if (!handle) {
        why = QStringLiteral("No running window was found.");
        return false;
    }
    handle->write(kOpenRequest + QFile::encodeName(path) + '\n');
    handle->waitForBytesWritten(2000);
    // A busy window still answers: its event loop runs inside its boxes and dialogs.
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < MaxInstanceRequest) {
        if (!handle->canReadLine() && !handle->waitForReadyRead(5000)) break;
        answer += handle->readLine(MaxInstanceRequest);
    }
    handle->disconnectFromServer();
    if (answer == kOk) return true;
    if (answer.startsWith(kError))
        why = QString::fromUtf8(answer.mid(int(sizeof kError) - 1)).trimmed();
    else
        why = QStringLiteral("The running window did not answer.");
    return false;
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
        // Reading stops when the buffer holds a longest request, so a peer that sends without end
        // costs no more memory than that.
        socket->setReadBufferSize(MaxInstanceRequest);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRequest(socket); });
    }
}

// One request a connection: the answer goes back and the connection ends, whatever else was sent.
void AppInstanceServer::onRequest(QLocalSocket* socket) {
    QByteArray reply;
    if (socket->canReadLine()) {
        const QByteArray line = socket->readLine(MaxInstanceRequest + 1);
        reply = line.endsWith('\n') ? answer(line) : QByteArray();
    }
    if (reply.isEmpty() && socket->bytesAvailable() < MaxInstanceRequest) return; // the line goes on
    if (reply.isEmpty())
        reply = ErrorAnswer(QStringLiteral("The request is longer than %1 bytes.").arg(MaxInstanceRequest));
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(reply);
    socket->disconnectFromServer();
}

QByteArray AppInstanceServer::answer(const QByteArray& request) {
    if (request == kRestoreRequest) {
        RestoreAndRaise(window_);
        return kOk;
    }
    if (!request.startsWith(kOpenRequest)) return ErrorAnswer(QStringLiteral("The request is not known."));
    const QByteArray name = request.mid(int(sizeof kOpenRequest) - 1).chopped(1);
    QString path, why;
    // Only an absolute path of this computer: the request comes from another process.
    if (!ResolveLocalFile(QFile::decodeName(name), QString(), path, why)) return ErrorAnswer(why);
    if (!openHandler_) return ErrorAnswer(QStringLiteral("This window does not open files."));
    RestoreAndRaise(window_);
    why = openHandler_(path);
    return why.isEmpty() ? QByteArray(kOk) : ErrorAnswer(why);
}
