#include "shared/ui/peers.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/core/causes.h"

namespace qorvel::peers {

namespace {
constexpr QByteArrayView kClose = "close\n";
// A request is one short line; anything longer is not one of ours.
constexpr qsizetype kMaxRequest = 64;

// Whether path is a folder of this user that no one else can enter or write: a link, a
// folder of another user or one open to others is not (another user may have made it
// first, to see or fake this user's windows).
bool isPrivateFolder(const QByteArray& path)
{
    struct stat st { };
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & 077) == 0;
}

// The lock file beside a window's socket.
QByteArray lockPath(const QString& serverName)
{
    return QFile::encodeName(serverName + QStringLiteral(".lock"));
}
} // namespace

QString LocalPeerWindows::privateFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return QFile::decodeName(runtime);
    // Made by this user in the temporary folder, whose sticky bit keeps others from
    // removing or renaming it; one found there must have been made so too.
    const QByteArray own = QFile::encodeName(QDir::tempPath() + QStringLiteral("/qorvel-%1").arg(::getuid()));
    if ((::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(own))
        return QFile::decodeName(own);
    return {};
}

namespace {
// Whether another open file holds the lock of the name. The lock belongs to an open file
// of a live process: the system drops it when that process ends, however it ends.
bool lockIsHeld(const QString& name)
{
    const int fd = ::open(lockPath(name).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false; // never announced
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also releases the shared lock, if it was taken
    return held;
}

// Takes the lock of the name for this process: the open file, or -1 when it is held.
// The file is never removed: removing it could let two processes lock two different files
// of the same name.
int takeLock(const QString& name)
{
    const int fd = ::open(lockPath(name).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

LocalPeerWindows::LocalPeerWindows(QString scope, QObject* parent)
    : QObject(parent), scope_(std::move(scope)), folder_(privateFolder())
{
    if (folder_.isEmpty())
        std::fprintf(stderr, "%s\n", causes::text(causes::Cause::NoPrivateRuntimeFolder).c_str());
}

LocalPeerWindows::~LocalPeerWindows()
{
    if (server_)
        server_->close(); // removes the socket file
    if (lockFd_ >= 0)
        ::close(lockFd_); // and the name is free again
}

QString LocalPeerWindows::defaultScope()
{
    return QStringLiteral("u%1").arg(::getuid());
}

QString LocalPeerWindows::serverName(const QString& windowClass, int slot) const
{
    return QStringLiteral("%1/%2-%3-%4").arg(folder_, windowClass, scope_).arg(slot);
}

QString LocalPeerWindows::listeningName() const
{
    return server_ && server_->isListening() ? server_->serverName() : QString();
}

QStringList LocalPeerWindows::liveNames(const QString& windowClass) const
{
    QStringList names;
    if (folder_.isEmpty())
        return names;
    for (int slot = 0; slot < kSlots; ++slot) {
        const QString name = serverName(windowClass, slot);
        if (name != listeningName() && lockIsHeld(name))
            names << name;
    }
    return names;
}

void LocalPeerWindows::announce(const QString& windowClass, QWidget* window)
{
    windowClass_ = windowClass;
    window_ = window;
    delete server_;
    server_ = nullptr;
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    if (folder_.isEmpty())
        return; // found by no one: see the constructor
    for (int slot = 0; slot < kSlots; ++slot) {
        const QString name = serverName(windowClass, slot);
        // A held lock is a live window, busy or not: its name is left alone.
        const int fd = takeLock(name);
        if (fd < 0)
            continue;
        // The slot is ours; a socket file there was left by a program that has ended.
        auto* server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(name);
        if (!server->listen(name)) {
            delete server;
            ::close(fd);
            continue;
        }
        connect(server, &QLocalServer::newConnection, this, &LocalPeerWindows::onNewConnection);
        server_ = server;
        lockFd_ = fd;
        return;
    }
}

void LocalPeerWindows::onNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRequest(socket); });
        if (socket->canReadLine())
            onRequest(socket);
    }
}

void LocalPeerWindows::onRequest(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxRequest);
        if (line != kClose) {
            socket->abort();
            return;
        }
        emit closeRequestReceived();
        // Posted, as a close message would be: the window closes from the event loop,
        // after whatever handler is running has returned.
        if (window_)
            QMetaObject::invokeMethod(window_, "close", Qt::QueuedConnection);
    }
}

bool LocalPeerWindows::find(const QString& windowClass)
{
    return !liveNames(windowClass).isEmpty();
}

bool LocalPeerWindows::requestClose(const QString& windowClass)
{
    // The first live window that takes the request gets it, as a message posted to the
    // window found would. The system accepts the connection and the bytes on behalf of a
    // program that is busy; nothing waits for the program itself.
    for (const QString& name : liveNames(windowClass)) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(timeoutMs))
            continue;
        socket.write(kClose.data(), kClose.size());
        const bool written = socket.waitForBytesWritten(timeoutMs) || socket.bytesToWrite() == 0;
        socket.disconnectFromServer();
        if (written)
            return true;
    }
    return false;
}

void writeLibraryFile()
{
    // Nothing to write on this platform: see the declaration.
}

} // namespace qorvel::peers
