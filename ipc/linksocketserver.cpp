#include "ipc/linksocketserver.h"

#include "ipc/ownthread.h"
#include "ipc/pipeframe.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace
{

constexpr qint64 kReadBuffer = 64 * 1024; // [bytes] the socket holds at most this unread

QByteArray randomNonce()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return bytes.toHex();
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uchar(a.at(i) ^ b.at(i));
    return diff == 0;
}

QHostAddress plainAddress(const QHostAddress& a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
}

QByteArray describe(const QTcpSocket* s)
{
    return s ? (plainAddress(s->peerAddress()).toString() + QLatin1Char(':') + QString::number(s->peerPort())).toUtf8()
             : QByteArray("?");
}

} // namespace

LinkSocketServer::LinkSocketServer(QObject* parent, const QString& name, int flags, const LinkSecurity& security)
    : SocketHub(parent)
    , m_flags(flags)
    , m_security(security)
{
    setObjectName(QStringLiteral("LinkSocketServer"));
    if (!(flags & NoScramble)) {
        m_key = pipeKey();
        m_scramble.setKey(reinterpret_cast<const uchar*>(m_key.constData()), size_t(m_key.size()));
    }
    if (flags & OwnThread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("LinkSocketServer"));
        m_threadName = name;
        setParent(nullptr);
        moveToThread(m_thread);
        startOwnThread(m_thread, [this] { onThreadStarted(); });
    } else {
        applyServerName(name);
    }
}

LinkSocketServer::~LinkSocketServer()
{
    m_serverName.clear(); // no reconnection from here on
    dropClientSocket();
    killServer();
    m_scramble.release();
}

void LinkSocketServer::dispose()
{
    disposeInThread(this, m_thread);
}

void LinkSocketServer::onThreadStarted()
{
    applyServerName(m_threadName);
}

void LinkSocketServer::setServerName(const QString& name)
{
    QMetaObject::invokeMethod(
        this, [this, name] { applyServerName(name); },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void LinkSocketServer::setSecurity(const LinkSecurity& security)
{
    QMetaObject::invokeMethod(
        this,
        [this, security] {
            if (security == m_security)
                return;
            m_security = security;
            // A running link starts again under the new rules.
            const QString name = m_givenName;
            if (name.isEmpty())
                return;
            applyServerName(QString());
            applyServerName(name);
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void LinkSocketServer::applyServerName(const QString& name)
{
    m_givenName = name;
    const bool serve = name == QLatin1String("ServeR");
    const QString target = serve ? m_security.listenAddress : name;
    if (name.isEmpty()) {
        if (!m_serverName.isEmpty()) {
            m_serverName.clear();
            dropClientSocket();
            killServer();
        }
        return;
    }
    if (target == m_serverName && serve == (m_isServer.load() || m_listener))
        return;
    if (!m_serverName.isEmpty()) {
        m_serverName.clear();
        dropClientSocket();
        killServer();
    }
    m_serverName = target;
    m_ownId.store(0);
    qInfo("LinkSocketServer %s", qPrintable(name));
    if (m_security.secret.isEmpty()) {
        qWarning("LinkSocketServer: no shared secret is set; the link stays off");
        return;
    }
    if (serve) {
        launchServer();
        return;
    }
    m_server = std::make_shared<Peer>(m_key);
    auto* socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadBuffer);
    m_server->socket = socket;
    connect(socket, &QTcpSocket::connected, this, &LinkSocketServer::serverConnected);
    connect(socket, &QTcpSocket::disconnected, this, &LinkSocketServer::serverDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &LinkSocketServer::connectionError);
    connect(socket, &QTcpSocket::readyRead, this, &LinkSocketServer::readFromServer);
    scheduleConnect(1000);
}

void LinkSocketServer::dropClientSocket()
{
    if (!m_server)
        return;
    if (QTcpSocket* s = m_server->socket) {
        disconnect(s, nullptr, this, nullptr);
        s->abort();
        s->deleteLater();
    }
    m_server.reset();
    m_ownId.store(0);
    updatePeerCount();
}

void LinkSocketServer::scheduleConnect(int ms)
{
    QTimer::singleShot(ms, this, &LinkSocketServer::ConnectToServer);
}

void LinkSocketServer::launchServer()
{
    if (m_listener) {
        if (m_listener->isListening())
            return;
        qWarning("launchServer error %s", qPrintable(m_listener->errorString()));
        killServer();
    }
    const QHostAddress address(m_security.listenAddress);
    if (address.isNull()) {
        qWarning(
            "launchServer: \"%s\" is no interface address; the link stays off", qPrintable(m_security.listenAddress));
        return;
    }
    m_listener = new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, &LinkSocketServer::serverNewConnection);
    if (m_listener->listen(address, m_security.port)) {
        m_isServer.store(true);
        m_listenPort.store(m_listener->serverPort());
        emit connectedToServer();
        return;
    }
    const QAbstractSocket::SocketError error = m_listener->serverError();
    qWarning("launchServer listen error %s %d", qPrintable(m_listener->errorString()), int(error));
    delete m_listener;
    m_listener = nullptr;
    if (error == QAbstractSocket::AddressInUseError) {
        // Another instance serves on this machine: become its client.
        const bool any
            = address == QHostAddress::Any || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
        m_serverName.clear();
        applyServerName(any ? QStringLiteral("127.0.0.1") : m_security.listenAddress);
        m_givenName = QStringLiteral("ServeR"); // a restart tries to serve again
    }
}

void LinkSocketServer::killServer()
{
    for (auto& c : m_clients) {
        if (c && c->socket) {
            disconnect(c->socket, nullptr, this, nullptr);
            c->socket->abort();
            c->socket->deleteLater();
        }
    }
    m_clients.clear();
    if (m_listener) {
        m_listener->close();
        delete m_listener;
        m_listener = nullptr;
    }
    m_isServer.store(false);
    m_listenPort.store(0);
    updatePeerCount();
}

void LinkSocketServer::ConnectToServer()
{
    if (!m_server || !m_server->socket || m_serverName.isEmpty())
        return;
    QTcpSocket* s = m_server->socket;
    if (s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::ConnectingState
        || s->state() == QAbstractSocket::HostLookupState)
        return;
    s->abort();
    m_server->reader.clear();
    s->connectToHost(m_serverName, m_security.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void LinkSocketServer::sendChallenge(Peer& peer)
{
    peer.nonce = randomNonce();
    writeFrame(peer.socket, 0, QByteArrayLiteral("_challenge=") + peer.nonce);
}

QByteArray LinkSocketServer::answerFor(
    bool asServer, const QByteArray& clientNonce, const QByteArray& serverNonce, const QByteArray& serverEnd) const
{
    const QByteArray text = QByteArray(asServer ? "S:" : "C:") + clientNonce + ':' + serverNonce + ':' + serverEnd;
    return QMessageAuthenticationCode::hash(text, m_security.secret, QCryptographicHash::Sha256).toHex();
}

QByteArray LinkSocketServer::serverEndOf(const Peer& peer) const
{
    if (!peer.socket)
        return {};
    const bool client = &peer == m_server.get();
    QHostAddress address = plainAddress(client ? peer.socket->peerAddress() : peer.socket->localAddress());
    address.setScopeId(QString());
    const quint16 port = client ? peer.socket->peerPort() : peer.socket->localPort();
    return (address.toString() + QLatin1Char(':') + QString::number(port)).toUtf8();
}

int LinkSocketServer::retryDelayMs() const
{
    // A client that keeps failing to log in (another secret, or something posing as the
    // server) tries less and less often.
    const int shift = std::min(m_failedLogins, 6);
    return std::min(kRetryMs << shift, kMaxRetryMs);
}

void LinkSocketServer::serverConnected()
{
    if (!m_server)
        return;
    m_server->provedSecret = false;
    m_server->answered = false;
    m_server->theirNonce.clear();
    m_server->reader.clear();
    m_server->reader.setOwnId(0);
    m_ownId.store(0);
    sendChallenge(*m_server);
    emit connectedToServer();
}

void LinkSocketServer::serverDisconnected()
{
    m_ownId.store(0);
    if (m_server) {
        if (!m_server->answered)
            ++m_failedLogins;
        m_server->provedSecret = false;
        m_server->answered = false;
    }
    updatePeerCount();
    QPointer<LinkSocketServer> self(this);
    emit dataFromServer(QByteArrayLiteral("serverlost"), 0);
    if (self && !m_serverName.isEmpty())
        scheduleConnect(retryDelayMs());
}

void LinkSocketServer::connectionError(QAbstractSocket::SocketError error)
{
    if (!m_server || !m_server->socket)
        return;
    QTcpSocket* s = m_server->socket;
    if (error != QAbstractSocket::ConnectionRefusedError && error != QAbstractSocket::HostNotFoundError
        && error != QAbstractSocket::RemoteHostClosedError)
        qWarning("LinkSocketServer::connectionError %d %d", int(error), int(s->state()));
    if (s->state() == QAbstractSocket::UnconnectedState && error != QAbstractSocket::RemoteHostClosedError)
        scheduleConnect(1000);
}

void LinkSocketServer::readFromServer()
{
    if (!m_server || !m_server->socket)
        return;
    const std::shared_ptr<Peer> peer = m_server;
    peer->reader.append(peer->socket->readAll());
    readPeer(peer);
}

bool LinkSocketServer::admitted(const QHostAddress& address) const
{
    const QHostAddress a = plainAddress(address);
    // A connection reset before it was accepted has no address: nobody on any list, whatever an
    // entry of it that is no address reads as.
    if (a.isNull())
        return false;
    if (m_security.allowedPeers.isEmpty())
        return a.isLoopback();
    for (const QString& allowed : m_security.allowedPeers) {
        if (plainAddress(QHostAddress(allowed.trimmed())) == a)
            return true;
    }
    return false;
}

void LinkSocketServer::serverNewConnection()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!socket)
            break;
        if (!admitted(socket->peerAddress())) {
            qWarning(
                "LinkSocketServer: refused a connection from %s (not on the allow-list)", describe(socket).constData());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const int slot = freeClientSlot(m_clients);
        if (slot < 0) {
            qWarning("LinkSocketServer: no free client id; connection refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const size_t index = size_t(slot);
        auto peer = std::make_shared<Peer>(m_key);
        peer->socket = socket;
        peer->id = quint16(index + 1);
        socket->setReadBufferSize(kReadBuffer);
        if (index == m_clients.size())
            m_clients.push_back(peer);
        else
            m_clients[index] = peer;
        connect(socket, &QTcpSocket::disconnected, this, &LinkSocketServer::clientDisconnected);
        connect(socket, &QTcpSocket::errorOccurred, this, &LinkSocketServer::clientError);
        connect(socket, &QTcpSocket::readyRead, this, &LinkSocketServer::readFromClient);
        writeFrame(socket, 0, QByteArrayLiteral("_passid=") + QByteArray::number(peer->id));
        sendChallenge(*peer);
        // A peer that does not prove the secret in time gives its slot back.
        std::weak_ptr<Peer> weak = peer;
        QTimer::singleShot(kLoginTimeoutMs, this, [this, weak] {
            const std::shared_ptr<Peer> p = weak.lock();
            if (p && p->socket && !p->provedSecret)
                dropPeer(p, "no login in time");
        });
    }
}

std::shared_ptr<LinkSocketServer::Peer> LinkSocketServer::peerOf(QObject* socket)
{
    for (const auto& c : m_clients)
        if (c && c->socket == socket)
            return c;
    return nullptr;
}

void LinkSocketServer::dropPeer(const std::shared_ptr<Peer>& peer, const char* why)
{
    if (!peer || !peer->socket)
        return;
    QTcpSocket* socket = peer->socket;
    if (peer == m_server) {
        // Said the first time and then ever more seldom, as the client backs off.
        const int failures = m_failedLogins + 1;
        if (why && (failures & (failures - 1)) == 0)
            qWarning("LinkSocketServer: %s dropped: %s (%d failed logins in a row; next try in %d s)",
                describe(socket).constData(), why, failures,
                std::min(kRetryMs << std::min(failures, 6), kMaxRetryMs) / 1000);
    } else if (why) {
        qWarning("LinkSocketServer: %s dropped: %s", describe(socket).constData(), why);
    }
    if (peer == m_server) {
        // The client keeps its socket and tries again later.
        peer->provedSecret = false;
        socket->abort();
        return;
    }
    const bool wasIn = peer->provedSecret;
    peer->socket = nullptr;
    peer->provedSecret = false;
    if (peer->id >= 1 && size_t(peer->id) <= m_clients.size() && m_clients[peer->id - 1] == peer)
        m_clients[peer->id - 1].reset();
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    updatePeerCount();
    if (wasIn)
        emit dataFromServer(QByteArrayLiteral("clientlost"), peer->id);
}

void LinkSocketServer::clientDisconnected()
{
    dropPeer(peerOf(sender()), nullptr);
}

void LinkSocketServer::clientError(QAbstractSocket::SocketError err)
{
    if (err == QAbstractSocket::RemoteHostClosedError)
        return; // the disconnect follows
    dropPeer(peerOf(sender()), nullptr);
}

void LinkSocketServer::readFromClient()
{
    const std::shared_ptr<Peer> peer = peerOf(sender());
    if (!peer || !peer->socket)
        return;
    peer->reader.append(peer->socket->readAll());
    readPeer(peer);
}

bool LinkSocketServer::readPeer(const std::shared_ptr<Peer>& peer)
{
    const bool fromServer = peer == m_server;
    for (;;) {
        if (!peer->socket)
            return false; // dropped meanwhile
        const LinkEvent e = peer->reader.next();
        switch (e.kind) {
        case LinkEvent::NeedMore:
            return true;
        case LinkEvent::Broken:
            dropPeer(peer, qPrintable(e.error));
            return false;
        case LinkEvent::Dropped:
            if (!peer->provedSecret) {
                dropPeer(peer, "refused: a frame not accepted before the login");
                return false;
            }
            qWarning("LinkSocketServer: %s: %s", describe(peer->socket).constData(), qPrintable(e.error));
            continue;
        case LinkEvent::PassId:
            // Only the server gives ids, and only once per connection.
            if (!fromServer || e.sender != 0 || m_ownId.load() != 0) {
                qWarning("LinkSocketServer: ignored an id from %s", describe(peer->socket).constData());
                continue;
            }
            m_ownId.store(quint16(e.value));
            peer->reader.setOwnId(quint16(e.value));
            if (peer->provedSecret)
                QTimer::singleShot(100, this, &LinkSocketServer::ping);
            continue;
        case LinkEvent::Challenge:
            if (!peer->theirNonce.isEmpty() || e.data.isEmpty()) {
                dropPeer(peer, "challenged twice");
                return false;
            }
            peer->theirNonce = e.data;
            if (!fromServer) {
                // The server proves itself first; the client answers only a server that did.
                peer->answered = true;
                writeFrame(peer->socket, 0,
                    QByteArrayLiteral("_auth=") + answerFor(true, e.data, peer->nonce, serverEndOf(*peer)));
            }
            continue;
        case LinkEvent::Auth: {
            const QByteArray clientNonce = fromServer ? peer->nonce : peer->theirNonce;
            const QByteArray serverNonce = fromServer ? peer->theirNonce : peer->nonce;
            if (peer->provedSecret || clientNonce.isEmpty() || serverNonce.isEmpty()
                || !sameBytes(e.data, answerFor(fromServer, clientNonce, serverNonce, serverEndOf(*peer)))) {
                dropPeer(peer, "refused: the shared secret does not match");
                return false;
            }
            peer->provedSecret = true;
            if (fromServer) {
                m_failedLogins = 0;
                peer->answered = true;
                writeFrame(peer->socket, 0,
                    QByteArrayLiteral("_auth=") + answerFor(false, clientNonce, serverNonce, serverEndOf(*peer)));
            }
            updatePeerCount();
            if (fromServer && m_ownId.load() != 0)
                QTimer::singleShot(100, this, &LinkSocketServer::ping);
            continue;
        }
        case LinkEvent::Payload: {
            if (!peer->provedSecret) {
                dropPeer(peer, "refused: data before the login");
                return false;
            }
            // A client is known by its connection, whatever id it writes.
            const quint16 from = fromServer ? quint16(e.sender) : peer->id;
            QPointer<LinkSocketServer> self(this);
            emit dataFromServer(e.data, from);
            if (!self)
                return false;
            continue;
        }
        }
    }
}

bool LinkSocketServer::writeFrame(QTcpSocket* socket, quint16 dest, const QByteArray& data)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const QByteArray frame = encodeScrambledFrame(m_scramble, qint16(dest), qint16(m_ownId.load()), data);
    if (frame.isEmpty()) {
        qWarning("LinkSocketServer: message of %lld bytes not sent", static_cast<long long>(data.size()));
        return false;
    }
    socket->write(frame);
    socket->flush();
    if (socket->bytesToWrite() > kMaxBacklog) {
        // A peer that stops reading is not given the whole memory.
        QPointer<QTcpSocket> s(socket);
        QTimer::singleShot(0, this, [this, s] {
            if (!s)
                return;
            if (m_server && m_server->socket == s)
                dropPeer(m_server, "it stopped reading");
            else
                dropPeer(peerOf(s), "it stopped reading");
        });
    }
    return true;
}

void LinkSocketServer::sendDataTo(quint16 dest, const QByteArray& data)
{
    if (QThread::currentThread() != thread()) {
        // The socket is looked up in the link's thread, so a peer that left meanwhile is
        // simply not there any more.
        QMetaObject::invokeMethod(
            this, [this, dest, data] { sendDataTo(dest, data); }, Qt::QueuedConnection);
        return;
    }
    if (m_server) {
        if (m_server->provedSecret)
            writeFrame(m_server->socket, dest, data);
        return;
    }
    if (dest == 0 || size_t(dest) > m_clients.size())
        return;
    const std::shared_ptr<Peer>& peer = m_clients[dest - 1];
    if (peer && peer->socket && peer->provedSecret)
        writeFrame(peer->socket, dest, data);
}

void LinkSocketServer::ping()
{
    if (m_server)
        sendDataTo(0, QByteArrayLiteral("pingrequest"));
}

void LinkSocketServer::updatePeerCount()
{
    int n = 0;
    if (m_server && m_server->provedSecret && m_server->socket
        && m_server->socket->state() == QAbstractSocket::ConnectedState)
        n = 1;
    for (const auto& c : m_clients)
        n += c && c->provedSecret ? 1 : 0;
    m_peerCount.store(n);
}
