#include "ipc/multicastsocketserver.h"

#include "ipc/ownthread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The user id of the process at the other end of a connected local socket.
bool peerUid(qintptr fd, uid_t* uid)
{
    struct ucred cred {
    };
    socklen_t len = sizeof cred;
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
}

qint64 peerPid(qintptr fd)
{
    struct ucred cred {
    };
    socklen_t len = sizeof cred;
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return 0;
    return qint64(cred.pid);
}

bool sameUser(QLocalSocket* socket)
{
    uid_t uid = 0;
    return peerUid(socket->socketDescriptor(), &uid) && uid == ::geteuid();
}

constexpr qint64 kMaxBacklog = 4 * 1024 * 1024; // [bytes] unsent relay data per client

enum class Probe { Live, Stale, Absent, Unknown };

// Whether a process listens on the socket file; a refused connect means a file left behind.
Probe probeSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct sockaddr_un addr {
    };
    if (size_t(name.size()) >= sizeof addr.sun_path)
        return Probe::Unknown;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Probe::Unknown;
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    if (rc == 0 || err == EAGAIN || err == EINPROGRESS)
        return Probe::Live;
    if (err == ECONNREFUSED)
        return Probe::Stale;
    if (err == ENOENT)
        return Probe::Absent;
    return Probe::Unknown;
}

} // namespace

MultiCastSocketServer::MultiCastSocketServer(QObject* parent, const QString& name, int flags)
    : SocketHub(parent)
    , m_flags(flags)
{
    if (flags & OwnThread) {
        m_thread = new QThread;
        m_thread->setObjectName(name);
        setParent(nullptr);
        moveToThread(m_thread);
        setScrambleKey(!(flags & NoScramble));
        startOwnThread(m_thread, [this] { onThreadStarted(); });
    } else {
        createClientSocket(name);
        setScrambleKey(!(flags & NoScramble));
    }
}

MultiCastSocketServer::~MultiCastSocketServer()
{
    m_pipeName.clear(); // no reconnection from here on
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        // What was written last (a "stopped" block) still goes out, briefly bounded.
        QElapsedTimer waited;
        waited.start();
        while (
            m_socket->state() == QLocalSocket::ConnectedState && m_socket->bytesToWrite() > 0 && waited.elapsed() < 500)
            m_socket->waitForBytesWritten(int(500 - waited.elapsed()));
        m_socket->abort();
    }
    killServer();
    m_scramble.release();
}

void MultiCastSocketServer::dispose()
{
    disposeInThread(this, m_thread);
}

QString MultiCastSocketServer::socketFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    QString folder;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        folder = runtime + QStringLiteral("/brenva");
    } else {
        // Not the shared temporary folder: another user could make the folder there first and
        // so keep this user's instances from finding each other. The user's own cache folder
        // is out of other users' reach.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (cache.isEmpty() || !QDir().mkpath(cache)) {
            qWarning("MultiCastSocketServer: no runtime folder and no cache folder");
            return {};
        }
        folder = cache + QStringLiteral("/brenva-run");
    }
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("MultiCastSocketServer: cannot create %s: %s", path.constData(), strerror(errno));
        return {};
    }
    struct stat st {
    };
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        qWarning("MultiCastSocketServer: %s is not a folder of this user", path.constData());
        return {};
    }
    if ((st.st_mode & 077) && ::chmod(path.constData(), 0700) != 0) {
        qWarning("MultiCastSocketServer: cannot make %s private", path.constData());
        return {};
    }
    return folder;
}

QString MultiCastSocketServer::socketPath() const
{
    if (m_pipeName.isEmpty())
        return {};
    const QString folder = socketFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + m_pipeName;
}

void MultiCastSocketServer::setScrambleKey(bool on)
{
    if (on) {
        const QByteArray key = pipeKey();
        m_scramble.setKey(reinterpret_cast<const uchar*>(key.constData()), size_t(key.size()));
    } else {
        m_scramble.setKeyText("");
    }
}

void MultiCastSocketServer::onThreadStarted()
{
    createClientSocket(QThread::currentThread()->objectName());
}

void MultiCastSocketServer::createClientSocket(const QString& logicalName)
{
    m_socket = new QLocalSocket(this);
    m_ownId = 0;
    m_awaitingId = false;
    m_reader.clear();
    connect(m_socket, &QLocalSocket::connected, this, &MultiCastSocketServer::serverConnected);
    connect(m_socket, &QLocalSocket::disconnected, this, &MultiCastSocketServer::serverDisconnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &MultiCastSocketServer::connectionError);
    connect(m_socket, &QLocalSocket::readyRead, this, &MultiCastSocketServer::readFromServer);
    setPipeName(logicalName);
}

void MultiCastSocketServer::setPipeName(const QString& logicalName)
{
    if (logicalName.isEmpty()) {
        qWarning("MultiCastSocketServer empty pipename error");
        return;
    }
    const QString name = pipeNameFor(logicalName);
    if (m_pipeName.isEmpty()) {
        m_pipeName = name;
        scheduleConnect(m_ownId == 0 || m_ownId == 2 ? 100 : 1000);
    }
}

void MultiCastSocketServer::scheduleConnect(int ms)
{
    QTimer::singleShot(ms, this, &MultiCastSocketServer::ConnectToServer);
}

bool MultiCastSocketServer::isConnectedToPipe() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState && !m_pipeName.isEmpty()
        && m_socket->serverName().endsWith(m_pipeName);
}

void MultiCastSocketServer::ConnectToServer()
{
    if (!m_socket || m_pipeName.isEmpty() || isConnectedToPipe() || m_socket->state() == QLocalSocket::ConnectingState)
        return;
    const QString path = socketPath();
    if (path.isEmpty()) {
        scheduleConnect(1000);
        return;
    }
    m_socket->abort();
    m_reader.clear();
    m_socket->connectToServer(path, QIODevice::ReadWrite);
}

void MultiCastSocketServer::serverConnected()
{
    if (!sameUser(m_socket)) {
        qWarning("MultiCastSocketServer: the hub runs as another user; disconnecting");
        m_socket->abort();
        return;
    }
    m_ownId = 0;
    m_awaitingId = true;
    m_reader.clear();
    emit connectedToServer();
}

void MultiCastSocketServer::serverDisconnected()
{
    QPointer<MultiCastSocketServer> self(this);
    emit dataFromServer(QByteArrayLiteral("serverlost"), 1);
    if (!self || m_server || m_pipeName.isEmpty())
        return;
    qInfo("serverDisconnected %lld", static_cast<long long>(m_socket->socketDescriptor()));
    scheduleConnect(m_ownId == 0 || m_ownId == 2 ? 100 : 1000);
}

void MultiCastSocketServer::connectionError(QLocalSocket::LocalSocketError error)
{
    if (error != QLocalSocket::ConnectionRefusedError && error != QLocalSocket::ServerNotFoundError
        && error != QLocalSocket::PeerClosedError)
        qWarning("MultiCastSocketServer::connectionError %d %d", int(error), int(m_socket->state()));
    // Only a failed attempt to connect makes this object try to become the hub; a lost hub is
    // handled by serverDisconnected.
    if (error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError
        || (m_socket->state() == QLocalSocket::ConnectingState && error != QLocalSocket::PeerClosedError))
        launchServer();
}

void MultiCastSocketServer::launchServer()
{
    if (m_server) {
        if (m_server->isListening())
            return;
        qWarning("launchServer error %s", qPrintable(m_server->errorString()));
        killServer();
    }
    if (m_flags & ClientOnly) {
        scheduleConnect(1000);
        return;
    }
    const QString path = socketPath();
    if (path.isEmpty()) {
        scheduleConnect(1000);
        return;
    }
    // One would-be hub at a time decides whether the socket file is stale.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(100)) {
        scheduleConnect(100);
        return;
    }
    switch (probeSocket(path)) {
    case Probe::Live:
        scheduleConnect(100); // a hub came up meanwhile
        return;
    case Probe::Stale:
        qInfo("MultiCastSocketServer: removing a socket left by a hub that ended");
        QLocalServer::removeServer(path);
        break;
    case Probe::Absent:
    case Probe::Unknown:
        break;
    }
    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &MultiCastSocketServer::serverNewConnection);
    if (!m_server->listen(path)) {
        qWarning("launchServer listen error %s", qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        scheduleConnect(1000);
        return;
    }
    m_listening = true;
    lock.unlock();
    scheduleConnect(0); // the hub's own object joins at once, as its first client (id 1)
}

void MultiCastSocketServer::killServer()
{
    if (!m_server)
        return;
    for (auto& c : m_clients) {
        if (c && c->socket)
            disconnect(c->socket, nullptr, this, nullptr);
    }
    m_clients.clear();
    {
        const std::lock_guard<std::mutex> guard(m_peerLock);
        m_peerPids.clear();
    }
    m_server->close();
    m_listening = false;
    delete m_server; // its client sockets are its children
    m_server = nullptr;
}

void MultiCastSocketServer::serverNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        if (!sameUser(socket)) {
            qWarning("MultiCastSocketServer: refused a connection from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const int slot = freeClientSlot(m_clients);
        if (slot < 0) {
            qWarning("MultiCastSocketServer: no free client id; connection refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const size_t index = size_t(slot);
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->keep = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (index == m_clients.size())
            m_clients.push_back(std::move(client));
        else
            m_clients[index] = std::move(client);
        {
            const std::lock_guard<std::mutex> guard(m_peerLock);
            m_peerPids[quint16(index + 1)] = peerPid(socket->socketDescriptor());
        }
        connect(socket, &QLocalSocket::disconnected, this, &MultiCastSocketServer::clientDisconnected);
        connect(socket, &QLocalSocket::errorOccurred, this, &MultiCastSocketServer::clientError);
        connect(socket, &QLocalSocket::readyRead, this, &MultiCastSocketServer::readFromClient);
        // Sender 0 marks the hub itself: relayed frames always carry a client's id. Sent plain
        // so that participants that do not scramble get their id too.
        socket->write(encodePipeFrame(0, 0, QByteArrayLiteral("_passid=") + QByteArray::number(qulonglong(index + 1))));
        socket->flush();
    }
}

MultiCastSocketServer::Client* MultiCastSocketServer::clientOf(QObject* socket, int* index)
{
    for (size_t i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i] && m_clients[i]->socket == socket) {
            *index = int(i);
            return m_clients[i].get();
        }
    }
    return nullptr;
}

MultiCastSocketServer::Client::~Client()
{
    if (keep >= 0)
        ::close(keep);
}

void MultiCastSocketServer::dropClient(QLocalSocket* socket)
{
    int index = -1;
    if (Client* client = clientOf(socket, &index)) {
        if (client->keep >= 0) {
            ::close(client->keep); // else the peer would not see its end
            client->keep = -1;
        }
        m_clients[size_t(index)].reset();
        const std::lock_guard<std::mutex> guard(m_peerLock);
        m_peerPids.erase(quint16(index + 1));
    }
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void MultiCastSocketServer::clientDisconnected()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket)
        return;
    int index = -1;
    if (!clientOf(socket, &index)) {
        dropClient(socket);
        return;
    }
    // A client's last frames (an instance's "stopped" block) may arrive with its end, or still
    // wait unread when writing to it failed.
    const std::shared_ptr<Client> client = m_clients[size_t(index)];
    if (socket->isOpen())
        client->reader.append(socket->readAll());
    takeRest(*client);
    dropClient(socket);
    if (!client->relaying)
        relayFrames(client, index);
}

void MultiCastSocketServer::takeRest(Client& client)
{
    if (client.keep < 0)
        return;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (qint64 taken = 0; taken < kMaxBacklog;) {
        const ssize_t n = ::recv(client.keep, chunk.data(), size_t(chunk.size()), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        client.reader.append(chunk.left(qsizetype(n)));
        taken += n;
    }
}

void MultiCastSocketServer::clientError(QLocalSocket::LocalSocketError err)
{
    if (err == QLocalSocket::PeerClosedError)
        return;
    qWarning("MultiCastSocketServer::clientError %d", int(err));
    if (auto* socket = qobject_cast<QLocalSocket*>(sender()))
        dropClient(socket);
}

void MultiCastSocketServer::readFromClient()
{
    readClient(sender());
}

void MultiCastSocketServer::readClient(QObject* from)
{
    int index = -1;
    if (!clientOf(from, &index))
        return;
    // Writing can report a closed peer at once and free its slot: hold on to this one.
    const std::shared_ptr<Client> client = m_clients[size_t(index)];
    client->reader.append(client->socket->readAll());
    relayFrames(client, index);
}

void MultiCastSocketServer::relayFrames(const std::shared_ptr<Client>& client, int index)
{
    // Once: a nested call would pass later frames of this client on before the one in hand.
    if (client->relaying)
        return;
    client->relaying = true;
    const struct Done {
        Client& c;
        ~Done() { c.relaying = false; }
    } done { *client };
    QLocalSocket* socket = client->socket;
    // Whole frames only, so that one client's frame never interleaves with another's. What was
    // read goes on even when the client is found gone meanwhile (passing a frame back to it
    // fails once it closed): a leaving instance's last frames ("stopped") come with its end.
    PipeFrame frame;
    for (;;) {
        const PipeFrameReader::Status status = client->reader.next(&frame);
        if (status == PipeFrameReader::Status::NeedMore)
            return;
        if (status == PipeFrameReader::Status::Invalid || !frame.acceptable()) {
            qWarning("MultiCastSocketServer: client %d dropped: %s", index + 1,
                status == PipeFrameReader::Status::Invalid
                    ? qPrintable(client->reader.error())
                    : qPrintable(
                        QStringLiteral("frame of %1 bytes from sender %2").arg(frame.length).arg(frame.sender)));
            if (m_clients.size() > size_t(index) && m_clients[size_t(index)] == client)
                dropClient(socket);
            return;
        }
        const QByteArray out = encodePipeFrame(frame.destination, qint16(index + 1), frame.payload);
        // A frame for one client goes to it alone: the others would drop it, but wake to read it.
        std::vector<QPointer<QLocalSocket>> targets;
        for (size_t i = 0; i < m_clients.size(); ++i) {
            if (m_clients[i] && (frame.destination == 0 || size_t(frame.destination) == i + 1))
                targets.emplace_back(m_clients[i]->socket);
        }
        for (const QPointer<QLocalSocket>& target : targets) {
            if (!target || target->state() != QLocalSocket::ConnectedState)
                continue;
            target->write(out);
            target->flush();
            // A client that stopped reading must not make the hub hold everything for it.
            if (target && target->bytesToWrite() > kMaxBacklog) {
                qWarning("MultiCastSocketServer: a client stopped reading; dropped");
                dropClient(target);
            }
        }
    }
}

void MultiCastSocketServer::readFromServer()
{
    QPointer<MultiCastSocketServer> self(this);
    m_reader.append(m_socket->readAll());
    PipeFrame frame;
    while (self && m_socket) {
        const PipeFrameReader::Status status = m_reader.next(&frame);
        if (status == PipeFrameReader::Status::NeedMore)
            return;
        if (status == PipeFrameReader::Status::Invalid) {
            qWarning("MultiCastSocketServer: stream from the hub out of step (%s); reconnecting",
                qPrintable(m_reader.error()));
            m_socket->abort();
            return;
        }
        handleFrame(frame);
    }
}

void MultiCastSocketServer::handleFrame(const PipeFrame& frame)
{
    QByteArray payload = frame.payload;
    if (m_scramble.hasKey() && payload.size() > 4 && uchar(payload.at(0)) == 1
        && m_scramble.unscramble(payload.constData(), uint(payload.size())))
        payload = QByteArray(reinterpret_cast<const char*>(m_scramble.data()), qsizetype(m_scramble.length()));
    if (frame.length == 0) {
        qWarning("MultiCastSocketServer reading 0 bytes %d %d", frame.sender, frame.destination);
        return;
    }
    if (!frame.acceptable())
        return;
    if (m_awaitingId) {
        m_awaitingId = false;
        // Only the hub (sender 0) gives ids, and only in the first frame.
        if (frame.sender == 0 && frame.destination == 0 && payload.startsWith("_passid")) {
            const QList<QByteArray> parts = payload.split('=');
            bool ok = false;
            const uint id = parts.size() > 1 ? parts.at(1).toUInt(&ok) : 0;
            if (ok && id >= 1 && id <= uint(PipeFrame::maxSender)) {
                m_ownId = quint16(id);
                QTimer::singleShot(100, this, &MultiCastSocketServer::ping);
                return;
            }
        }
        qWarning("MultiCastSocketServer: the hub sent no id first");
    }
    if (frame.destination != 0 && frame.destination != m_ownId)
        return;
    if (payload.startsWith('_')) {
        if (payload.contains("_passid"))
            qWarning("MultiCastSocketServer: ignored an id change from client %d", frame.sender);
        return;
    }
    emit dataFromServer(payload, quint16(frame.sender));
}

bool MultiCastSocketServer::writeFrame(QLocalSocket* socket, quint16 dest, qint16 sender, const QByteArray& data)
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return false;
    const QByteArray frame = encodeScrambledFrame(m_scramble, qint16(dest), sender, data);
    if (frame.isEmpty()) {
        qWarning("MultiCastSocketServer: message of %lld bytes not sent (1 to %d allowed)",
            static_cast<long long>(data.size()), PipeFrame::maxPayload - (m_scramble.hasKey() ? 4 : 0));
        return false;
    }
    socket->write(frame);
    socket->flush();
    return true;
}

bool MultiCastSocketServer::writeToSocket(QLocalSocket* socket, const QByteArray& data, quint16 dest)
{
    return writeFrame(socket, dest, qint16(m_ownId), data);
}

void MultiCastSocketServer::sendDataTo(quint16 dest, const QByteArray& data)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, dest, data] { sendDataTo(dest, data); }, Qt::QueuedConnection);
        return;
    }
    if (!isConnectedToPipe())
        return;
    writeToSocket(m_socket, data, dest);
}

qint64 MultiCastSocketServer::peerProcessId(quint16 id) const
{
    const std::lock_guard<std::mutex> guard(m_peerLock);
    const auto it = m_peerPids.find(id);
    return it == m_peerPids.end() ? 0 : it->second;
}

void MultiCastSocketServer::ping()
{
    sendText(QStringLiteral("pingrequest"));
}
