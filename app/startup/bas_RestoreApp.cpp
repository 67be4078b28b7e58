#include "app/startup/bas_RestoreApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/about/bas_TopMost.h"
#include "app/core/InstanceRequest.h"
#include "app/core/LocalFile.h"

namespace {

constexpr char kOk[] = "ok\n";
constexpr char kError[] = "error ";

// This start's activation token as the desktop gave it, or nothing.
QByteArray ActivationToken() {
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty()) token = qgetenv("DESKTOP_STARTUP_ID");
    return token;
}

QByteArray ErrorAnswer(const QString& why) {
    return kError + why.toUtf8() + '\n';
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

// The socket's address for `path`; false when the path does not fit one.
bool AddressOf(const QString& path, sockaddr_un& address) {
    const QByteArray name = QFile::encodeName(path);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || std::size_t(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    return true;
}

// The full path of the socket a name stands for: a bare name lives in the temporary folder.
QString SocketPath(const QString& name) {
    return QDir::isAbsolutePath(name) ? name : QDir::tempPath() + QLatin1Char('/') + name;
}

// Waits until `fd` is ready for `events`, at most `ms`; false on timeout or error.
bool WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & events);
    }
}

// Sends all of `bytes`, waiting at most `ms` for room each time.
bool SendAll(int fd, const QByteArray& bytes, int ms) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, ms)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads one answer line (or what comes before the peer closes), waiting at most `ms` for each piece.
QByteArray ReceiveLine(int fd, int ms) {
    QByteArray answer;
    char buffer[1024];
    while (!answer.endsWith('\n') && answer.size() < MaxInstanceRequest) {
        if (!WaitFor(fd, POLLIN, ms)) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, n);
    }
    return answer;
}

} // namespace

InstanceConnection::~InstanceConnection() {
    if (fd_ >= 0) ::close(fd_);
}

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

InstanceStartLock::InstanceStartLock(const QString& caption, int waitMs) {
    const QByteArray name =
        QFile::encodeName(SocketPath(InstanceSocketName(caption)) + QStringLiteral(".lock"));
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    // A lock file of another user (a shared temporary folder) is not ours to wait on.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    // flock() has no time limit of its own: ask without blocking, a few times a second.
    for (int waited = 0;; waited += 20) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs) break;
        ::poll(nullptr, 0, 20);
    }
    ::close(fd);
}

void InstanceStartLock::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

AppWindowHandle FindAppWindow(const QString& caption) {
    sockaddr_un address;
    if (!AddressOf(SocketPath(InstanceSocketName(caption)), address)) return nullptr;
    auto connection = std::make_unique<InstanceConnection>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = connection->fd();
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return nullptr;
        int error = 0;
        socklen_t len = sizeof error;
        if (!WaitFor(fd, POLLOUT, 500) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return nullptr;
    }
    if (!PeerIsSameUser(fd)) return nullptr;
    return connection;
}

void RestoreAppWindow(AppWindowHandle& handle) {
    if (!handle) return;
    // The answer tells that the request was read; the new start ends either way.
    if (SendAll(handle->fd(), RestoreRequestLine(ActivationToken()), 500)) ReceiveLine(handle->fd(), 500);
    handle.reset();
}

bool SendOpenRequest(AppWindowHandle& handle, const QString& path, QString& why) {
    if (!handle) {
        why = QStringLiteral("No running window was found.");
        return false;
    }
    QByteArray answer;
    // A busy window still answers: its event loop runs inside its boxes and dialogs.
    if (SendAll(handle->fd(), OpenRequestLine(ActivationToken(), path), 2000))
        answer = ReceiveLine(handle->fd(), 5000);
    handle.reset();
    if (answer == kOk) return true;
    if (answer.startsWith(kError))
        why = QString::fromUtf8(answer.mid(int(sizeof kError) - 1)).trimmed();
    else
        why = QStringLiteral("The running window did not answer.");
    return false;
}

AppInstanceServer::AppInstanceServer(const QString& caption, QObject* parent)
    : QObject(parent), path_(SocketPath(InstanceSocketName(caption))) {
    sockaddr_un address;
    if (!AddressOf(path_, address)) return;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return;
    const auto bindTo = [&] { return ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
    bool bound = bindTo();
    if (!bound && errno == EADDRINUSE) {
        // Nobody answered on it (FindAppWindow ran first, under the start lock), so it is a leftover
        // of a crash.
        ::unlink(address.sun_path);
        bound = bindTo();
    }
    // Only the user may connect (peers are also checked by their credentials).
    if (!bound || ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(listener_, 16) != 0) {
        if (bound) ::unlink(address.sun_path);
        ::close(listener_);
        listener_ = -1;
        return;
    }
    listening_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, &AppInstanceServer::onConnection);
}

AppInstanceServer::~AppInstanceServer() {
    for (auto& [fd, peer] : peers_) {
        delete peer.notifier;
        ::close(fd);
    }
    delete listening_;
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(QFile::encodeName(path_).constData());
    }
}

bool AppInstanceServer::listening() const {
    return listener_ >= 0;
}

void AppInstanceServer::onConnection() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return; // EAGAIN: all taken
        }
        if (!PeerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { onReadable(fd); });
        peers_[fd] = Peer{notifier, {}};
    }
}

// One request a connection: the answer goes back and the connection ends, whatever else was sent.
// Reading stops when a longest request has come, so a peer that sends without end costs no more
// memory than that.
void AppInstanceServer::onReadable(int fd) {
    auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    QByteArray& received = it->second.received;
    char buffer[1024];
    bool ended = false;
    while (received.size() < MaxInstanceRequest && !received.contains('\n')) {
        const ssize_t n = ::recv(fd, buffer, std::size_t(std::min<qint64>(sizeof buffer, MaxInstanceRequest - received.size())), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break; // EAGAIN: the rest comes later
        if (n == 0) {
            ended = true;
            break;
        }
        received.append(buffer, n);
    }
    const qsizetype newline = received.indexOf('\n');
    if (newline >= 0) {
        finish(fd, answer(received.left(newline + 1)));
    } else if (received.size() >= MaxInstanceRequest) {
        finish(fd, ErrorAnswer(QStringLiteral("The request is longer than %1 bytes.").arg(MaxInstanceRequest)));
    } else if (ended) {
        finish(fd, QByteArray()); // gone without a whole request
    }
}

void AppInstanceServer::finish(int fd, const QByteArray& reply) {
    auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    peers_.erase(it);
    if (!reply.isEmpty()) SendAll(fd, reply, 1000);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

QByteArray AppInstanceServer::answer(const QByteArray& line) {
    const InstanceRequest request = ReadInstanceRequest(line);
    if (!request.token.isEmpty()) lastToken_ = request.token;
    switch (request.kind) {
    case InstanceRequest::Restore:
        RestoreAndRaise(window_, request.token);
        return kOk;
    case InstanceRequest::Open: {
        if (!openHandler_) return ErrorAnswer(QStringLiteral("This window does not open files."));
        RestoreAndRaise(window_, request.token);
        const QString why = openHandler_(request.path);
        return why.isEmpty() ? QByteArray(kOk) : ErrorAnswer(why);
    }
    case InstanceRequest::Refused:
        break;
    }
    return ErrorAnswer(request.why);
}
