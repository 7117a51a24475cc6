#pragma once
// The message link over TCP between program instances (the production link): one end is the
// server, the others are its clients. It carries PipeFrames as the local-pipe hub does, but
// relays nothing: the server reads each client's frames itself and answers one client by id.
//
// Unlike the pipe, this link reaches other machines, so both ends prove that they know a shared
// secret before anything else passes: each sends a random challenge; the server answers the
// client's first, and the client answers the server's only after that answer checked. Each
// answer is an HMAC-SHA256 over the side's role, both challenges and the server's address and
// port as the connection has them, so that an answer cannot be relayed to another server or
// from one (a client must reach the server's own address, not one translated for it). A client
// whose login fails waits longer before each new try. Without a secret the link stays off. The server listens only on
// the interface it is given (loopback by default), admits only peers on its allow-list (loopback peers when the list is
// empty), and takes a client's id from the connection, never from what the client writes. Frames are bounded as on the
// pipe; a peer that stops reading is dropped.

#include "ipc/linkreader.h"
#include "ipc/sockethub.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QThread;
class QTimer;

struct LinkSecurity {
    QString listenAddress = QStringLiteral("127.0.0.1"); // the server's interface
    QStringList allowedPeers; // addresses a server admits; empty: loopback peers only
    QByteArray secret; // shared by both ends; empty: the link stays off
    quint16 port = 1984;

    bool operator==(const LinkSecurity&) const = default;
};

class LinkSocketServer : public SocketHub
{
    Q_OBJECT
public:
    enum Flags {
        NoScramble = 2,
        OwnThread = 4,
    };
    static constexpr qint64 kMaxBacklog = 1024 * 1024; // [bytes] unsent data per peer
    static constexpr int kLoginTimeoutMs = 5000; // [ms] for a peer to prove the secret
    static constexpr int kRetryMs = 1000; // [ms] before a client tries again
    static constexpr int kMaxRetryMs = 60000; // [ms] the longest wait after failed logins

    // With OwnThread the object has no parent and must be ended with dispose().
    LinkSocketServer(QObject* parent, const QString& name, int flags, const LinkSecurity& security);
    ~LinkSocketServer() override;
    void dispose();

    // Any thread. "ServeR": be the server; a host address: be its client; empty: off.
    void setServerName(const QString& name);
    // Any thread; applies from the next (re)start of the link.
    void setSecurity(const LinkSecurity& security);
    void sendDataTo(quint16 dest, const QByteArray& data) override;
    using SocketHub::sendTextTo;

    quint16 ownId() const { return m_ownId.load(); }
    bool isServer() const { return m_isServer.load(); }
    // Logged-in peers (the server's clients, or the server for a client).
    int peerCount() const { return m_peerCount.load(); }
    quint16 listenPort() const { return m_listenPort.load(); }

public slots:
    void ping() override;
    void onThreadStarted() override;
    void ConnectToServer() override;
    void serverConnected() override;
    void serverDisconnected() override;
    void connectionError(QAbstractSocket::SocketError error);
    void readFromServer() override;
    void launchServer() override;
    void killServer() override;
    void serverNewConnection() override;
    void clientDisconnected() override;
    void clientError(QAbstractSocket::SocketError err);
    void readFromClient() override;

private:
    struct Peer {
        QTcpSocket* socket = nullptr;
        LinkReader reader;
        QByteArray nonce; // the challenge sent to this peer
        QByteArray theirNonce; // the challenge this peer sent
        bool provedSecret = false; // its answer matched
        bool answered = false; // it has our answer
        quint16 id = 0; // server: slot index + 1; client: 0
        explicit Peer(const QByteArray& key)
            : reader(key)
        {
        }
    };

    void applyServerName(const QString& name);
    void dropClientSocket();
    // Handles what the peer's reader holds; false when the peer was dropped.
    bool readPeer(const std::shared_ptr<Peer>& peer);
    void sendChallenge(Peer& peer);
    // The answer of the server (asServer) or of the client: the HMAC of the role, the client's
    // and the server's challenge and the server's end of the connection.
    QByteArray answerFor(
        bool asServer, const QByteArray& clientNonce, const QByteArray& serverNonce, const QByteArray& serverEnd) const;
    QByteArray serverEndOf(const Peer& peer) const;
    int retryDelayMs() const;
    bool writeFrame(QTcpSocket* socket, quint16 dest, const QByteArray& data);
    void dropPeer(const std::shared_ptr<Peer>& peer, const char* why);
    std::shared_ptr<Peer> peerOf(QObject* socket);
    bool admitted(const QHostAddress& address) const;
    void updatePeerCount();
    void scheduleConnect(int ms);

    QString m_serverName; // host to connect to, or the listen address while serving
    QString m_givenName; // the name as last given ("ServeR", a host, or empty)
    int m_flags = 0;
    LinkSecurity m_security;
    QByteArray m_key; // the pipe key, empty with NoScramble
    ScrambleContext m_scramble;
    std::atomic<quint16> m_ownId { 0 };
    std::atomic<bool> m_isServer { false };
    std::atomic<int> m_peerCount { 0 };
    std::atomic<quint16> m_listenPort { 0 };
    std::shared_ptr<Peer> m_server; // a client's connection to its server
    QTcpServer* m_listener = nullptr;
    std::vector<std::shared_ptr<Peer>> m_clients; // slot index + 1 = id; null = free
    int m_failedLogins = 0; // client: connections in a row that ended without a login
    QThread* m_thread = nullptr;
    QString m_threadName;
};
