#include "peers.h"

#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace qorvel::peers {

namespace {
constexpr QByteArrayView kFind = "find\n";
constexpr QByteArrayView kClose = "close\n";
// A request is one short line; anything longer is not one of ours.
constexpr qsizetype kMaxRequest = 64;

// Waits for a condition while the event loop runs, so that a peer in this very process
// (the tests run two windows side by side) can answer too.
template <typename Ready>
bool waitFor(QLocalSocket& socket, int timeoutMs, Ready ready)
{
    if (ready())
        return true;
    if (socket.state() == QLocalSocket::UnconnectedState)
        return false; // refused or absent: known at once
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto check = [&] {
        if (ready())
            loop.quit();
    };
    QObject::connect(&socket, &QLocalSocket::connected, &loop, check);
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, check);
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ready();
}
} // namespace

LocalPeerWindows::LocalPeerWindows(QString scope, QObject* parent) : QObject(parent), scope_(std::move(scope)) {}

LocalPeerWindows::~LocalPeerWindows()
{
    if (server_)
        server_->close(); // removes the socket file
}

QString LocalPeerWindows::defaultScope()
{
#ifdef Q_OS_UNIX
    return QStringLiteral("u%1").arg(::getuid());
#else
    return qEnvironmentVariable("USERNAME", QStringLiteral("user"));
#endif
}

QString LocalPeerWindows::serverName(const QString& windowClass, int slot) const
{
    return QStringLiteral("%1-%2-%3").arg(windowClass, scope_).arg(slot);
}

QString LocalPeerWindows::listeningName() const
{
    return server_ && server_->isListening() ? server_->serverName() : QString();
}

std::unique_ptr<QLocalSocket> LocalPeerWindows::probe(const QString& name, const QString& windowClass)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name);
    if (!waitFor(*socket, timeoutMs, [&] { return socket->state() == QLocalSocket::ConnectedState; }))
        return nullptr; // absent, or a stale socket file nobody listens on
    socket->write(kFind.data(), kFind.size());
    socket->flush();
    if (!waitFor(*socket, timeoutMs, [&] { return socket->canReadLine(); }))
        return nullptr;
    if (socket->readLine(kMaxRequest) != windowClass.toUtf8() + '\n')
        return nullptr;
    return socket;
}

std::unique_ptr<QLocalSocket> LocalPeerWindows::connectLive(const QString& windowClass)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        const QString name = serverName(windowClass, slot);
        if (name == listeningName())
            continue; // never our own window
        if (auto socket = probe(name, windowClass))
            return socket;
    }
    return nullptr;
}

void LocalPeerWindows::announce(const QString& windowClass, QWidget* window)
{
    windowClass_ = windowClass;
    window_ = window;
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &LocalPeerWindows::onNewConnection);
    for (int slot = 0; slot < kSlots; ++slot) {
        const QString name = serverName(windowClass, slot);
        // A name answered by a live window belongs to another copy of the program: try the
        // next slot. Otherwise any socket file there was left behind by a program that
        // ended without removing it, and is taken over. (Listening must not come first:
        // with access options the server replaces an existing file, live or not.)
        if (probe(name, windowClass))
            continue;
        QLocalServer::removeServer(name);
        if (server_->listen(name))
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
        if (line == kFind) {
            const QByteArray answer = windowClass_.toUtf8() + '\n';
            socket->write(answer);
            socket->flush();
        } else if (line == kClose) {
            emit closeRequestReceived();
            // Posted, as a close message would be: the window closes from the event loop,
            // after whatever handler is running has returned.
            if (window_)
                QMetaObject::invokeMethod(window_, "close", Qt::QueuedConnection);
        } else {
            socket->abort();
            return;
        }
    }
}

bool LocalPeerWindows::find(const QString& windowClass)
{
    return connectLive(windowClass) != nullptr;
}

bool LocalPeerWindows::requestClose(const QString& windowClass)
{
    auto socket = connectLive(windowClass);
    if (!socket)
        return false;
    socket->write(kClose.data(), kClose.size());
    socket->flush();
    // The request is in the peer's socket buffer once written; nothing waits for an answer.
    socket->disconnectFromServer();
    return true;
}

void writeLibraryFile()
{
    // Nothing to write on this platform: see the declaration.
}

} // namespace qorvel::peers
