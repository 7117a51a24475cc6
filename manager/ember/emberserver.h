#pragma once
// The Ember+ provider of one managed instance: a TCP listener on the instance's Ember+ port
// that serves the instance's EmberTree to its consumers, pushes every published value to those
// that asked for it and turns their parameter writes and function invocations into
// emberSendToInstance.
//
// Everything runs in the thread of the event loop that owns the object; no locking.
//
// Who may connect: the listener binds the process-wide listening address (loopback unless an
// interface was chosen), and when allowed peers are set only those addresses are admitted. A
// consumer on this computer (loopback above all) is admitted only when its socket belongs to
// the user the manager runs as or to one of the allowed users. A provider serves at most
// maxConsumers() consumers; a newcomer beyond that takes the place of the consumer that has sent
// nothing (no request, no keep-alive) for the longest time, when that is at least idleLimit(),
// and is refused otherwise. A consumer that does not read what it is sent is dropped once
// kMaxQueued bytes wait for it; what consumers used goes back to the system once they have
// left. Each consumer that connects takes one log line, and so does each that leaves; refused
// peers take one line per peer a minute, with their count.
//
// A consumer is sent the values of what it has asked for: the children of the nodes it has
// listed with GetDirectory, and the parameters it has asked for or subscribed to.

#include "manager/tree/embertree.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <sys/types.h>

namespace peerowner
{
class LocalPeerRule;
struct Endpoint;
}

class QTcpServer;
class RateLimitedLog;
class QTcpSocket;
class QTimer;

class EmberServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPingInterval = 10000; // [ms]
    static constexpr int kDefaultMaxConsumers = 16;
    static constexpr qint64 kMaxQueued = 256 * 1024; // [bytes] waiting for one consumer
    static constexpr qint64 kDefaultIdleLimit = 60000; // [ms] silent before a newcomer may take its place
    static constexpr int kAcceptBatch = 16; // connections taken in one turn of the event loop

    explicit EmberServer(QObject* parent = nullptr);
    ~EmberServer() override;

    void setInstanceKey(uint key) { m_instanceKey = key; }
    uint instanceKey() const { return m_instanceKey; }

    // (Re)starts listening on port on the shared address; port 0 only closes.
    void emberSocketInit(int port);
    // Drops every consumer and closes the listener.
    void emberSocketShutdown();
    // Publishes one value to every consumer. Integer, boolean and enumerated parameters take
    // value; string parameters the zero-terminated text data; octets parameters value bytes
    // of data.
    void SendToEmber(int qirapar, int value, const char* data);

    bool isListening() const;
    int clientCount() const { return int(m_clients.size()); }
    quint16 port() const; // the port listened on, 0 when not listening

    EmberTree& tree() { return m_tree; }

    // Process-wide: the address every provider listens on from its next emberSocketInit.
    // True when it changed.
    static bool setNetWork(const QHostAddress& address);
    static QHostAddress network();
    // Process-wide: the consumers admitted (addresses, or subnets as "address/bits"); empty
    // admits every peer that reaches the listening address.
    static void setAllowedPeers(const QStringList& peers);
    static QStringList allowedPeers();
    static bool peerAllowed(const QHostAddress& peer);
    // Process-wide: the users besides this process's own whose consumers on this computer
    // are admitted.
    static void setAllowedUsers(const std::vector<uid_t>& users);
    // Process-wide: who holds a local consumer's socket (tests replace its lookup).
    static peerowner::LocalPeerRule& peerRule();
    // Process-wide: the most consumers one provider serves at once (at least 1).
    static void setMaxConsumers(int count);
    static int maxConsumers();
    // Process-wide: how long a consumer must have sent nothing before a newcomer beyond the
    // most consumers takes its place.
    static void setIdleLimit(qint64 ms);
    static qint64 idleLimit();

signals:
    // A consumer wrote a parameter or invoked a function; instance is the instance key.
    void emberSendToInstance(uint instance, int par, int value, QByteArray data);
    // mess: the line to log; peer: the consumer's address, the key its lines are counted by.
    void emberClientAdded(uint instance, QString mess, QString peer);
    void emberClientRemoved(uint instance, QString mess, QString peer);
    void emberInfo(QString text);

private slots:
    void emberSocketInitClient();
    void emberSocketAcceptError(QAbstractSocket::SocketError err);
    void emberSocketReadFromClient();
    void emberSocketClientDisconnected();
    void emberSocketClientError(QAbstractSocket::SocketError err);
    void pingClients();

private:
    struct Client;

    void clientExit(qintptr key, const QString& reason = {});
    // Drops a consumer after the current event (not while its record is in use).
    void dropLater(Client& c, const QString& reason);
    bool localPeerAdmitted(
        QTcpSocket* socket, qintptr key, const peerowner::Endpoint& peer, const peerowner::Endpoint& self);
    void dropSocket(QTcpSocket* socket);
    Client* clientOf(QTcpSocket* socket, qintptr* key = nullptr);
    void onCommand(Client& c, std::span<const uint32_t> path, const ember::glow::Command& command);
    void onParameter(Client& c, std::span<const uint32_t> path, const ember::glow::Contents& contents);
    void onPackage(Client& c, std::span<const uint8_t> package);
    // To every consumer that knows the parameter at path (and to also, when given).
    void sendToKnowing(
        const std::vector<uint32_t>& path, int32_t qirapar, const ember::Bytes& frame, Client* also = nullptr);
    void sendTo(Client& c, const ember::Bytes& frame);
    QString hostText(const Client& c, bool added, const QString& reason = {}) const;
    // The consumer that has been silent longest, when for at least idleLimit(); else none.
    Client* idlest() const;
    // line: made only when the rate-limited log writes it.
    void refused(const QHostAddress& peer, const QString& kind, const std::function<QString()>& line);

    uint m_instanceKey = 0;
    EmberTree m_tree;
    QTcpServer* m_listener = nullptr;
    QTimer* m_pingTimer = nullptr;
    int m_liveJitter = 0;
    bool m_acceptDue = false; // the rest of a batch of connections waits for the next turn
    std::map<qintptr, std::shared_ptr<Client>> m_clients;
    std::unique_ptr<RateLimitedLog> m_refusals;
};
