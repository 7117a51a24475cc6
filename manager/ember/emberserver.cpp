/*
 * Serves one instance's Ember+ tree to TCP consumers. Bytes from a socket are fed to that
 * consumer's reader, whose callbacks answer directory requests, take subscriptions, and turn
 * writes and invocations into emberSendToInstance; values from the instance come in through
 * SendToEmber and go to the consumers that asked for them. The address, admitted peers and limits
 * are shared by all servers, and a listener takes up the address only in emberSocketInit. Records
 * leave through clientExit, queued by dropLater when a send is what fails, because the caller may
 * be walking the client map.
 */
#include "manager/ember/emberserver.h"

#include "logging/ratelimitedlog.h"
#include "manager/remoteparameter.h"
#include "platform/peers/peerowner.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <malloc.h>

namespace g = ember::glow;

// Held by shared_ptr so that it can outlive its entry in the map while its bytes are still being
// decoded. The reader's callbacks point back at the record, and a null owner turns them into
// no-ops.
struct EmberServer::Client {
    QTcpSocket* socket = nullptr;
    std::unique_ptr<g::Reader> reader;
    EmberServer* owner = nullptr;
    // 1 from the accept until the consumer is being dropped or has left; sendTo writes nothing
    // while it is 0.
    int ready = 0;
    qintptr key = -1;
    QHostAddress peer;
    quint16 peerPort = 0;
    // What it has asked for: nodes whose children it listed, parameters it asked for or
    // subscribed to. Only their values are pushed to it.
    std::set<std::vector<uint32_t>> listedNodes;
    std::set<int32_t> watched;
    // Set once by dropLater: the exit is already queued, so no second one is, and idlest() passes
    // this consumer over.
    bool dropping = false;
    qint64 lastHeard = 0; // [ms, steady] when it last sent anything (or connected)

    // Listing a node covers its direct children only: after listing {1,2}, path {1,2,5} is known
    // but {1,2,5,0} is not. The root's empty path has no parent to look up.
    bool knows(const std::vector<uint32_t>& path, int32_t qirapar) const
    {
        if (watched.count(qirapar))
            return true;
        return !path.empty() && listedNodes.count(std::vector<uint32_t>(path.begin(), path.end() - 1));
    }
};

namespace
{

// Shared by every provider; touched only from the event loop's thread.
int g_providerCount = 0;
// Loopback until setNetWork says otherwise, so a provider opened before that is reachable from
// this host only.
QHostAddress g_listenAddress { QHostAddress::LocalHost };
// Empty means that no address is turned away by peerAllowed.
QStringList g_allowedPeers;
int g_maxConsumers = EmberServer::kDefaultMaxConsumers;
qint64 g_idleLimit = EmberServer::kDefaultIdleLimit;
bool g_trimDue = false;

// The allocator keeps what consumers used after they went (many small blocks among long-lived
// ones): hand it back to the system once they have settled, at most once a second.
void trimSoon()
{
    // Requests made while a trim is pending merge into that one. Without an application object
    // there is nothing to own the timer, so the trim is skipped.
    if (g_trimDue || !QCoreApplication::instance())
        return;
    g_trimDue = true;
    QTimer::singleShot(1000, QCoreApplication::instance(), [] {
        g_trimDue = false;
        ::malloc_trim(0);
    });
}

// Steady rather than wall-clock time, so setting the system clock cannot make a consumer look
// idle.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An IPv4 peer seen through an IPv6 socket is written in plain IPv4 form, so the same host has one
// spelling in messages and refusal notes.
QString peerText(const QHostAddress& a)
{
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : a.toString();
}

// Integer, boolean and enum travel as value, texts as data; the rest as 0 and nothing.
void valueAndData(const g::Value& v, int& value, QByteArray& data)
{
    value = 0;
    data.clear();
    switch (v.type) {
    case g::Type::Boolean:
        value = v.integer ? 1 : 0;
        break;
    case g::Type::Integer:
    case g::Type::Enum:
        // Keeps the low 32 bits: 4294967295 arrives as -1 and 4294967296 as 0.
        value = int(uint32_t(uint64_t(v.integer) & 0xFFFFFFFFu));
        break;
    case g::Type::String:
        data = QByteArray(v.text.data(), qsizetype(v.text.size()));
        break;
    default:
        break;
    }
}

bool isIntegerLike(g::Type t)
{
    return t == g::Type::Integer || t == g::Type::Boolean || t == g::Type::Enum;
}

// The received value in the element's own type, or nothing when it cannot be one.
std::optional<g::Value> convertTo(g::Type type, const g::Value& v)
{
    // Integer-like targets take any integer-like value, and a real by rounding: 2.5 becomes 3 for
    // an Integer, while 0.4 becomes 0 and so false for a Boolean. The 9.2e18 bound lies just below
    // 2^63, which keeps llround within range; NaN and infinities give nothing.
    if (isIntegerLike(type)) {
        g::Value out;
        out.type = type;
        if (isIntegerLike(v.type))
            out.integer = v.integer;
        else if (v.type == g::Type::Real && std::isfinite(v.real) && std::fabs(v.real) < 9.2e18)
            out.integer = std::llround(v.real);
        else
            return std::nullopt;
        if (type == g::Type::Boolean)
            out.integer = out.integer ? 1 : 0;
        return out;
    }
    // No conversion for the remaining types: an integer sent to a Real parameter gives nothing.
    if (type == v.type)
        return v;
    return std::nullopt;
}

} // namespace

EmberServer::EmberServer(QObject* parent)
    : QObject(parent)
    , m_refusals(std::make_unique<RateLimitedLog>())
{
    ++g_providerCount;
    // Created stopped; the first live jitter value to pass through SendToEmber starts it.
    m_pingTimer = new QTimer(this);
    m_pingTimer->setInterval(kPingInterval);
    connect(m_pingTimer, &QTimer::timeout, this, &EmberServer::pingClients);
}

EmberServer::~EmberServer()
{
    // Run here, while the object is still whole, so that the removal signal of each remaining
    // consumer is emitted.
    emberSocketShutdown();
    --g_providerCount;
}

// Returns whether the address changed. Open listeners are left as they are; the new address counts
// from the next emberSocketInit.
bool EmberServer::setNetWork(const QHostAddress& address)
{
    if (address == g_listenAddress)
        return false;
    qInfo().noquote() << "setNetWork" << address.toString();
    g_listenAddress = address;
    return true;
}

QHostAddress EmberServer::network()
{
    return g_listenAddress;
}

void EmberServer::setAllowedPeers(const QStringList& peers)
{
    // Replaces the whole list. Blank entries are dropped, so a list of nothing but blanks ends up
    // empty, which peerAllowed reads as no restriction.
    g_allowedPeers.clear();
    for (const QString& p : peers)
        if (!p.trimmed().isEmpty())
            g_allowedPeers << p.trimmed();
}

QStringList EmberServer::allowedPeers()
{
    return g_allowedPeers;
}

bool EmberServer::peerAllowed(const QHostAddress& peer)
{
    if (g_allowedPeers.isEmpty())
        return true;
    // A mapped IPv4 address is unwrapped first, because isInSubnet does not match an IPv6 address
    // against an IPv4 subnet.
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    const QHostAddress p = v4 ? QHostAddress(ip4) : peer;
    for (const QString& entry : g_allowedPeers) {
        if (entry.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            // An entry that does not parse as a subnet has a prefix length of -1 and matches
            // nobody.
            if (subnet.second >= 0 && p.isInSubnet(subnet))
                return true;
        } else if (QHostAddress(entry).isEqual(p, QHostAddress::ConvertV4MappedToIPv4)) {
            return true;
        }
    }
    return false;
}

void EmberServer::setAllowedUsers(const std::vector<uid_t>& users)
{
    peerRule().setAllowedUsers(users);
}

// One rule for all servers, built on first use, so setAllowedUsers applies to every provider at
// once.
peerowner::LocalPeerRule& EmberServer::peerRule()
{
    static peerowner::LocalPeerRule rule;
    return rule;
}

void EmberServer::setMaxConsumers(int count)
{
    // At least one consumer: 0 or -5 becomes 1.
    g_maxConsumers = std::max(1, count);
}

int EmberServer::maxConsumers()
{
    return g_maxConsumers;
}

void EmberServer::setIdleLimit(qint64 ms)
{
    // Negative limits become 0, and at 0 a full provider may give up its most silent consumer to
    // any admitted newcomer.
    g_idleLimit = std::max<qint64>(0, ms);
}

qint64 EmberServer::idleLimit()
{
    return g_idleLimit;
}

// Finds the consumer with the oldest lastHeard, then returns it only if that silence has reached
// the idle limit; otherwise null, and the newcomer is refused.
EmberServer::Client* EmberServer::idlest() const
{
    Client* found = nullptr;
    for (const auto& [key, c] : m_clients)
        if (!c->dropping && (!found || c->lastHeard < found->lastHeard))
            found = c.get();
    return found && steadyMs() - found->lastHeard >= g_idleLimit ? found : nullptr;
}

void EmberServer::refused(const QHostAddress& peer, const QString& kind, const std::function<QString()>& line)
{
    m_refusals->note(peerText(peer), kind, line);
}

bool EmberServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

quint16 EmberServer::port() const
{
    return isListening() ? m_listener->serverPort() : 0;
}

void EmberServer::emberSocketInit(int port)
{
    // Reopening sends every connected consumer away, even when the port is the same. A port
    // outside 1 to 65535 therefore just closes the provider.
    if (m_listener)
        emberSocketShutdown();
    if (port <= 0 || port > 65535)
        return;
    qInfo().noquote() << "emberSocketInit on port" << port << "address" << g_listenAddress.toString();
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(g_listenAddress, quint16(port))) {
        qWarning().noquote() << "emberSocketInit listen error " << m_listener->errorString() << port;
        // Back to null, so that isListening() and port() report a closed provider and a later call
        // starts afresh.
        delete m_listener;
        m_listener = nullptr;
        return;
    }
    connect(m_listener, &QTcpServer::newConnection, this, &EmberServer::emberSocketInitClient);
    connect(m_listener, &QTcpServer::acceptError, this, &EmberServer::emberSocketAcceptError);
}

void EmberServer::emberSocketShutdown()
{
    qInfo() << "emberSocketShutdown";
    // The keys are copied first because clientExit erases from the map being walked.
    std::vector<qintptr> keys;
    for (const auto& [key, c] : m_clients)
        keys.push_back(key);
    // Consumers leave while the listener is still open, since hostText puts port() in their
    // leaving line and that is 0 once it is closed.
    for (qintptr key : keys)
        clientExit(key);
    if (m_listener) {
        m_listener->close();
        // Deleted later because this can be reached from within the listener's own newConnection
        // signal; the null pointer below is what ends the accept loop in that case.
        m_listener->deleteLater();
        m_listener = nullptr;
    }
}

// The port in the text is the provider's own, not the consumer's. A reason, when there is one,
// follows in brackets.
QString EmberServer::hostText(const Client& c, bool added, const QString& reason) const
{
    const QString text = QStringLiteral("%1 host: %2 port %3")
                             .arg(added ? QStringLiteral("Ember+") : QStringLiteral("Ember-"), peerText(c.peer))
                             .arg(port());
    return reason.isEmpty() ? text : text + QStringLiteral(" (") + reason + QLatin1Char(')');
}

// Judges the connection by the user who owns its other end. A peer on another host has no local
// user to check and passes; a local one passes only when its user is allowed. Each refusal is
// noted here, and closing the socket is left to the caller.
bool EmberServer::localPeerAdmitted(
    QTcpSocket* socket, qintptr key, const peerowner::Endpoint& peer, const peerowner::Endpoint& self)
{
    using peerowner::LocalPeerRule;
    const LocalPeerRule::Result r = peerRule().check(peerowner::Transport::Tcp, peer, self);
    switch (r.verdict) {
    case LocalPeerRule::Verdict::Remote:
    case LocalPeerRule::Verdict::Admitted:
        return true;
    case LocalPeerRule::Verdict::OtherUser:
        refused(socket->peerAddress(), QStringLiteral("Ember client refused: not an allowed user"), [&] {
            return QStringLiteral("%1 | Ember client refused: %2 %3 belongs to user %4 (not an allowed user)")
                .arg(key)
                .arg(peerText(socket->peerAddress()))
                .arg(socket->peerPort())
                .arg(QString::fromStdString(peerowner::userName(r.user)));
        });
        return false;
    // Leaves the switch for the refusal below: a local peer whose user cannot be found is not let
    // in.
    case LocalPeerRule::Verdict::Unknown:
        break;
    }
    refused(socket->peerAddress(), QStringLiteral("Ember client refused: its user cannot be told"), [&] {
        return QStringLiteral("%1 | Ember client refused: %2 %3 has no socket here any more (its user cannot be told)")
            .arg(key)
            .arg(peerText(socket->peerAddress()))
            .arg(socket->peerPort());
    });
    return false;
}

void EmberServer::emberSocketInitClient()
{
    // Cleared first, so that this pass can queue the next one if it fills its batch.
    m_acceptDue = false;
    // A batch at a time: a flood of connections leaves the event loop (and the other surfaces)
    // turning in between.
    for (int batch = 0; m_listener && m_listener->hasPendingConnections(); ++batch) {
        // The rest waits for one queued call. The flag keeps a newConnection signal and a full
        // batch from piling up several of them.
        if (batch == kAcceptBatch) {
            if (!m_acceptDue) {
                m_acceptDue = true;
                QMetaObject::invokeMethod(this, &EmberServer::emberSocketInitClient, Qt::QueuedConnection);
            }
            return;
        }
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!socket)
            break;
        const QHostAddress peer = socket->peerAddress();
        // Kept as the key from here on, because the socket reports -1 as its descriptor once it
        // has closed.
        const qintptr key = socket->socketDescriptor();
        // Used only before the socket's signals are connected below, so the abort does not set off
        // any client handling.
        const auto refuse = [&] {
            socket->abort();
            socket->deleteLater();
            trimSoon();
        };
        // Both ends as the connection has them now: one reset before it was accepted has no peer
        // (its address reads as nothing) and is nobody to obey.
        peerowner::Endpoint peerEnd, selfEnd;
        if (peer.isNull() || !peerowner::connectedEndpoints(int(key), peerEnd, selfEnd)) {
            // With no address to file it under, every such refusal shares the source "?".
            m_refusals->note(
                QStringLiteral("?"), QStringLiteral("Ember client refused: its address cannot be read"), [&] {
                    return QStringLiteral(
                        "%1 | Ember client refused: the connection is gone (its address cannot be read)")
                        .arg(key);
                });
            refuse();
            continue;
        }
        if (!peerAllowed(peer)) {
            refused(peer, QStringLiteral("Ember client refused: not an allowed peer"), [&] {
                return QStringLiteral("%1 | Ember client refused: %2 %3")
                    .arg(key)
                    .arg(peerText(peer))
                    .arg(socket->peerPort());
            });
            refuse();
            continue;
        }
        // At the most consumers, a newcomer may take the place of one that has long been silent.
        Client* silent = int(m_clients.size()) >= g_maxConsumers ? idlest() : nullptr;
        // Full and nobody idle long enough. When someone is, that consumer is only picked here and
        // stays connected until the newcomer has passed the last check.
        if (int(m_clients.size()) >= g_maxConsumers && !silent) {
            refused(peer, QStringLiteral("Ember client refused: the provider is full"), [&] {
                return QStringLiteral(
                    "%1 | Ember client refused: %2 %3 the provider on port %4 already serves %5 consumers")
                    .arg(key)
                    .arg(peerText(peer))
                    .arg(socket->peerPort())
                    .arg(port())
                    .arg(g_maxConsumers);
            });
            refuse();
            continue;
        }
        if (!localPeerAdmitted(socket, key, peerEnd, selfEnd)) {
            refuse();
            continue;
        }
        // Done after localPeerAdmitted, so a newcomer who is refused costs nobody their place.
        if (silent)
            clientExit(silent->key,
                QStringLiteral("it sent nothing for %1 s, and another consumer came")
                    .arg((steadyMs() - silent->lastHeard) / 1000));
        connect(socket, &QTcpSocket::disconnected, this, &EmberServer::emberSocketClientDisconnected);
        connect(socket, &QTcpSocket::errorOccurred, this, &EmberServer::emberSocketClientError);
        connect(socket, &QTcpSocket::readyRead, this, &EmberServer::emberSocketReadFromClient);
        if (m_clients.count(key)) {
            qWarning().noquote() << key << "| Adding already existing client";
            m_clients.erase(key);
        }
        auto c = std::make_shared<Client>();
        c->socket = socket;
        c->owner = this;
        c->key = key;
        c->peer = peer;
        c->peerPort = socket->peerPort();
        c->lastHeard = steadyMs();
        // A plain pointer, since the record owns the reader and the reader owns these callbacks: a
        // shared_ptr captured here would form a cycle and never be freed. The owner test covers a
        // consumer that leaves in the middle of a feed.
        Client* raw = c.get();
        g::ReaderCallbacks cb;
        cb.onCommand = [raw](std::span<const uint32_t> path, const g::Command& cmd) {
            if (raw->owner)
                raw->owner->onCommand(*raw, path, cmd);
        };
        cb.onParameter = [raw](std::span<const uint32_t> path, const g::Contents& contents) {
            if (raw->owner)
                raw->owner->onParameter(*raw, path, contents);
        };
        cb.onPackage = [raw](std::span<const uint8_t> package) {
            if (raw->owner)
                raw->owner->onPackage(*raw, package);
        };
        // Decoding errors are only logged; the consumer stays connected.
        cb.onError = [](int error, const char* text) { qWarning("ber error %d: '%s'", error, text); };
        c->reader = std::make_unique<g::Reader>(std::move(cb));
        c->ready = 1;
        // Stored before the signal, so a slot that asks for the consumer count or sends a value
        // already finds the newcomer.
        m_clients[key] = c;
        // The one line of a new consumer is the manager's, from this signal.
        emit emberClientAdded(m_instanceKey, hostText(*c, true), peerText(c->peer));
    }
}

void EmberServer::emberSocketAcceptError(QAbstractSocket::SocketError err)
{
    qWarning().noquote() << "ember Socket Accept Error " << err << (m_listener ? m_listener->errorString() : QString());
}

// Searches by socket rather than by descriptor, which is no longer readable after a close. Null
// when the record has already gone.
EmberServer::Client* EmberServer::clientOf(QTcpSocket* socket, qintptr* key)
{
    for (auto& [k, c] : m_clients) {
        if (c->socket == socket) {
            if (key)
                *key = k;
            return c.get();
        }
    }
    return nullptr;
}

void EmberServer::emberSocketReadFromClient()
{
    // sender() is set only while a signal is being delivered, so a direct call to this slot
    // returns at once.
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty())
        return;
    qintptr key = -1;
    if (!clientOf(socket, &key)) {
        qWarning().noquote() << socket->socketDescriptor() << "| Read data for unknown cient";
        return;
    }
    // The consumer may go while its bytes are decoded (a write fails, the manager reacts):
    // the record stays alive until the feed returns, and the provider is watched.
    std::shared_ptr<Client> keep = m_clients[key];
    // Anything received counts as a sign of life, even part of a frame; what is sent to the
    // consumer does not.
    keep->lastHeard = steadyMs();
    keep->reader->feed({ reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()) });
}

void EmberServer::dropSocket(QTcpSocket* socket)
{
    qintptr key = -1;
    // A socket already dealt with is passed over quietly instead of reaching clientExit's warning.
    if (!clientOf(socket, &key))
        return;
    clientExit(key);
}

void EmberServer::emberSocketClientDisconnected()
{
    if (auto* socket = qobject_cast<QTcpSocket*>(sender()))
        dropSocket(socket);
}

void EmberServer::emberSocketClientError(QAbstractSocket::SocketError err)
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    qintptr key = -1;
    // An error usually comes before the disconnected signal, so the reason is taken here;
    // clientExit then cuts the socket's signals, and the leaving is reported once.
    if (socket && clientOf(socket, &key)) {
        // The consumer's one leaving line says why, when it is not the usual close.
        clientExit(key, err == QAbstractSocket::RemoteHostClosedError ? QString() : socket->errorString());
        return;
    }
    if (err != QAbstractSocket::RemoteHostClosedError)
        qWarning().noquote() << "ember Socket Client Error " << err << (socket ? socket->errorString() : QString());
}

// Queues the exit instead of making it, because callers such as sendToKnowing and onCommand still
// hold the record or an iterator to it. Clearing ready stops further sends at once.
void EmberServer::dropLater(Client& c, const QString& reason)
{
    if (c.dropping)
        return;
    c.dropping = true;
    c.ready = 0;
    const qintptr key = c.key;
    // Compared, never dereferenced: by the time the call runs the record may be gone and its
    // descriptor number taken by a newcomer, who must not be dropped in its place.
    const Client* which = &c;
    QMetaObject::invokeMethod(
        this,
        [this, key, which, reason] {
            const auto it = m_clients.find(key);
            if (it != m_clients.end() && it->second.get() == which)
                clientExit(key, reason);
        },
        Qt::QueuedConnection);
}

// The common way out for a consumer. The record leaves the map before the signal, so slots see the
// count without it, and the local shared_ptr keeps it valid to the end of the function.
void EmberServer::clientExit(qintptr key, const QString& reason)
{
    const auto it = m_clients.find(key);
    if (it == m_clients.end()) {
        qWarning().noquote() << key << "| clientExit unknown client";
        return;
    }
    std::shared_ptr<Client> c = it->second;
    m_clients.erase(it);
    c->ready = 0;
    emit emberClientRemoved(m_instanceKey, hostText(*c, false, reason), peerText(c->peer));
    trimSoon();
    if (c->socket) {
        // Cut before the abort, which would otherwise emit disconnected and lead back into this
        // server.
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
        c->socket = nullptr;
    }
    // A read handler further up the stack may still hold the record; without an owner, the rest of
    // its feed has no effect.
    c->owner = nullptr;
}

void EmberServer::sendTo(Client& c, const ember::Bytes& frame)
{
    if (!c.ready || !c.socket)
        return;
    // A frame that would take the unsent bytes past kMaxQueued is left out whole and the consumer
    // is dropped, so one that stops reading cannot make memory grow without end. Reaching the
    // limit exactly is still allowed.
    if (c.socket->bytesToWrite() + qint64(frame.size()) > kMaxQueued) {
        dropLater(c, QStringLiteral("it does not read what it is sent"));
        return;
    }
    c.socket->write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
}

// Sends to each consumer that knows the parameter by path or number, and to also whether it knows
// it or not.
void EmberServer::sendToKnowing(
    const std::vector<uint32_t>& path, int32_t qirapar, const ember::Bytes& frame, Client* also)
{
    for (auto& [key, c] : m_clients) {
        if (c.get() != also && !c->knows(path, qirapar))
            continue;
        if (c->ready && c->socket)
            sendTo(*c, frame);
        else if (!c->dropping)
            qWarning().noquote() << key << "| Ember Client not Ready yet";
    }
}

void EmberServer::onPackage(Client& c, std::span<const uint8_t> p)
{
    if (!c.socket) {
        qWarning() << "onPackageReceived without valid clientinfo";
        return;
    }
    // Only keep-alive requests are answered, with a reply built from the request's first byte. The
    // size test comes first because the bytes after it are read by index.
    if (p.size() > 3 && p[1] == ember::s101::kMessageEmber && p[2] == ember::s101::kCommandKeepAliveRequest)
        sendTo(c, ember::s101::frame(ember::s101::keepAliveResponse(p[0])));
}

namespace
{

g::Kind glowKind(EmberKind k)
{
    switch (k) {
    case EmberKind::Parameter:
        return g::Kind::Parameter;
    case EmberKind::Function:
        return g::Kind::Function;
    case EmberKind::Node:
        break;
    }
    return g::Kind::Node;
}

} // namespace

void EmberServer::onCommand(Client& c, std::span<const uint32_t> path, const g::Command& command)
{
    if (!c.socket) {
        qWarning() << "onCommand without valid clientinfo";
        return;
    }
    // The lookup may stop short of the full path; depth tells how many numbers it used. With 4
    // numbers and a depth of 3, walked holds the first 3, and the replies name the element
    // actually found.
    const EmberLookup at = m_tree.lookup(path);
    const std::vector<uint32_t> walked(path.begin(), path.begin() + long(at.depth));
    EmberElement& e = *at.element;
    if (command.number == g::CommandGetDirectory) {
        const uint32_t mask = g::fieldsForMask(command.dirFieldMask);
        g::MessageWriter out;
        // Asking a parameter or function for its directory returns the element itself and counts
        // as following its value from then on.
        if (e.kind != EmberKind::Node) {
            c.watched.insert(e.qirapar);
            sendTo(c,
                out.package(
                    [&](ember::ber::Writer& w) { g::writeQualified(w, glowKind(e.kind), walked, e.contents(), mask); },
                    true));
            return;
        }
        // From here on, value changes of this node's direct children are pushed to the consumer,
        // without a subscription for each.
        c.listedNodes.insert(walked);
        // One package per child, with the child's index as the last path number. The flag is true
        // only for the final one: false, false, true for three children.
        for (int i = 0; i < e.childCount(); ++i) {
            const EmberElement& child = *e.children[size_t(i)];
            std::vector<uint32_t> childPath = walked;
            childPath.push_back(uint32_t(i));
            sendTo(c,
                out.package(
                    [&](ember::ber::Writer& w) {
                        g::writeQualified(w, glowKind(child.kind), childPath, child.contents(), mask);
                    },
                    i == e.childCount() - 1));
        }
        return;
    }
    // Subscriptions need the exact path, so one for a deeper, unknown path does not land on the
    // nearest parameter above it. After an unsubscribe, values still arrive if the consumer has
    // listed the parent node.
    if (e.kind == EmberKind::Parameter && at.depth == path.size()) {
        if (command.number == g::CommandSubscribe)
            c.watched.insert(e.qirapar);
        else if (command.number == g::CommandUnsubscribe)
            c.watched.erase(e.qirapar);
    }
    if (command.number != g::CommandInvoke || e.kind != EmberKind::Function)
        return;
    int value = 0;
    QByteArray data;
    // Only the first argument is passed on; an invocation without any goes out as 0 and empty
    // data.
    if (command.invocation && !command.invocation->arguments.empty())
        valueAndData(command.invocation->arguments.front(), value, data);
    qInfo().noquote() << c.key << "| emberRecieveCommand" << QString::fromStdString(e.identifier) << value
                      << QString::fromUtf8(data);
    // A consumer that numbered its invocation waits for the result.
    if (command.invocation && command.invocation->id)
        sendTo(c, g::invocationResult(*command.invocation->id, true, {}));
    const int par = e.qirapar;
    emit emberSendToInstance(m_instanceKey, par, value, data);
}

void EmberServer::onParameter(Client& c, std::span<const uint32_t> path, const g::Contents& contents)
{
    if (!c.socket) {
        qWarning() << "onParameter without valid clientinfo";
        return;
    }
    const EmberLookup at = m_tree.lookup(path);
    EmberElement& e = *at.element;
    const bool writable
        = e.kind == EmberKind::Parameter && (e.access == g::AccessWrite || e.access == g::AccessReadWrite);
    if (!writable) {
        qWarning() << "onParameter is read only";
        return;
    }
    // A message that carries other fields but no value changes nothing.
    if (!(contents.fields & g::FieldValue))
        return;
    const auto v = convertTo(e.value.type, contents.value);
    if (!v) {
        qWarning().noquote() << c.key << "| onParameter value of another type for"
                             << QString::fromStdString(e.identifier);
        return;
    }
    // Stored before the contents are copied below, so consumers are sent the converted value: a
    // real 2.5 written to an Integer parameter comes back as 3.
    e.value = *v;
    int value = 0;
    QByteArray data;
    valueAndData(e.value, value, data);
    qInfo().noquote() << c.key << "| emberRecieveParameter" << QString::fromStdString(e.identifier) << value
                      << QString::fromUtf8(data);
    const int par = e.qirapar;
    const std::vector<uint32_t> walked(path.begin(), path.begin() + long(at.depth));
    g::Contents only = e.contents();
    // The writer hears its own write back, as everyone does who follows the parameter.
    sendToKnowing(EmberTree::pathOf(par), par, g::singleMessage([&](ember::ber::Writer& w) {
        g::writeQualified(w, g::Kind::Parameter, walked, only, g::FieldValue);
    }),
        &c);
    // The instance is told last, after the consumers that follow the parameter.
    emit emberSendToInstance(m_instanceKey, par, value, data);
}

// Stores a value from the instance in the tree and pushes it to the consumers that know the
// parameter. The element's type decides which argument counts: value for integer-like types, data
// for texts, and both for octets.
void EmberServer::SendToEmber(int qirapar, int value, const char* data)
{
    EmberElement* e = m_tree.find(qirapar);
    if (!e) {
        qWarning("SendToEmber unknown parameter %d", qirapar);
        return;
    }
    if (e->kind != EmberKind::Parameter)
        return;
    switch (e->value.type) {
    case g::Type::Integer:
    case g::Type::Boolean:
    case g::Type::Enum:
        e->value.integer = value;
        break;
    case g::Type::String:
        // The text ends at the first zero byte; null data gives an empty text.
        e->value.text = data ? std::string(data) : std::string();
        break;
    case g::Type::Octets: {
        // The stored length stays fixed: for an octetsLength of 4, a count of 10 copies 4 bytes,
        // and a count of 2 copies 2 and leaves two zeros. Null data or a count below 1 gives all
        // zeros.
        const size_t n = data && value > 0 ? std::min(size_t(value), e->octetsLength) : 0;
        e->value.octets.assign(e->octetsLength, 0);
        if (n)
            std::memcpy(e->value.octets.data(), data, n);
        break;
    }
    default:
        qWarning("SendToEmbe unsupported data type %d", int(e->value.type));
        return;
    }
    const auto path = EmberTree::pathOf(qirapar);
    const g::Contents all = e->contents();
    sendToKnowing(path, qirapar, g::singleMessage([&](ember::ber::Writer& w) {
        g::writeQualified(w, g::Kind::Parameter, path, all, g::FieldAll);
    }));
    // Remembers the latest live jitter value and restarts the interval, so the repeat comes one
    // full kPingInterval after the last send.
    if (qirapar == kParLiveJitterBuffer) {
        m_liveJitter = value;
        m_pingTimer->start(kPingInterval);
    }
}

// Repeats the last live jitter value on the usual path, so consumers that know the parameter get
// regular traffic even when nothing changes. SendToEmber restarts the timer on the way.
void EmberServer::pingClients()
{
    SendToEmber(kParLiveJitterBuffer, m_liveJitter, nullptr);
}
