#pragma once
// The message hub over a local socket for the processes of one user that share a logical
// name. The first participant that finds no hub listens and becomes it; every participant,
// the hub's own object included, is a client. The hub gives each client an id (1..99) and
// relays every whole frame to all clients, stamped with the sender's id.
//
// Sockets live in a private folder (mode 0700) of XDG_RUNTIME_DIR; both ends check the other's
// user id. A socket left behind by a crashed hub is removed by the next would-be hub after a
// refused probe, under a lock file so that only one participant takes over.

#include "ipc/pipeframe.h"
#include "ipc/scrambler.h"
#include "ipc/sockethub.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QLocalServer;
class QThread;

class MultiCastSocketServer : public SocketHub
{
    Q_OBJECT
public:
    enum Flags {
        ClientOnly = 1, // never becomes the hub; retries every 1000 ms
        NoScramble = 2, // frames are written plain, scrambled ones are not read
        OwnThread = 4, // the object and its sockets live in a thread of their own
    };

    // With OwnThread the object has no parent and must be ended with dispose().
    MultiCastSocketServer(QObject* parent, const QString& name, int flags);
    ~MultiCastSocketServer() override;

    // Owner's thread. Ends the object: with OwnThread it is deleted in its thread, then the
    // thread is stopped and waited for; otherwise it is deleted at once.
    void dispose();

    // The folder that holds the sockets; created private when missing.
    static QString socketFolder();
    QString socketPath() const; // full path of this pipe's socket, empty without a name

    void setPipeName(const QString& logicalName);
    QString pipeName() const { return m_pipeName; }
    void setScrambleKey(bool on);
    void createClientSocket(const QString& logicalName);
    // Object's thread.
    bool isConnectedToPipe() const;
    // Any thread.
    bool isHub() const { return m_listening.load(); }
    // Any thread. While this object is the hub: the process id of client id's peer as its
    // socket reports it (SO_PEERCRED), 0 when no such client is connected.
    qint64 peerProcessId(quint16 id) const;
    quint16 ownId() const { return m_ownId; }

    // Any thread: from another thread the frame is written later in the object's thread.
    // A message whose payload would exceed PipeFrame::maxPayload is refused with a log line.
    void sendData(const QByteArray& data) { sendDataTo(0, data); }
    void sendText(const QString& text) { sendDataTo(0, text.toLocal8Bit()); }
    void sendDataTo(quint16 dest, const QByteArray& data) override;
    using SocketHub::sendTextTo;
    // Object's thread. One frame from this object's own id.
    bool writeToSocket(QLocalSocket* socket, const QByteArray& data, quint16 dest);

public slots:
    void ping() override;
    void onThreadStarted() override;
    void ConnectToServer() override;
    void serverConnected() override;
    void serverDisconnected() override;
    void connectionError(QLocalSocket::LocalSocketError error);
    void readFromServer() override;
    void launchServer() override;
    void killServer() override;
    void serverNewConnection() override;
    void clientDisconnected() override;
    void clientError(QLocalSocket::LocalSocketError err);
    void readFromClient() override;
    void readClient(QObject* from);

private:
    struct Client {
        Client() = default;
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;
        ~Client();
        QLocalSocket* socket = nullptr;
        PipeFrameReader reader;
        // A second descriptor of the socket. A write to a client that closed makes Qt close
        // the socket at once, unread bytes and all; through this one, what the client wrote
        // before it went (an instance's "stopped" block) is still read.
        int keep = -1;
        bool relaying = false; // its frames are being passed on further up the stack
    };

    bool writeFrame(QLocalSocket* socket, quint16 dest, qint16 sender, const QByteArray& data);
    void handleFrame(const PipeFrame& frame);
    void dropClient(QLocalSocket* socket);
    void relayFrames(const std::shared_ptr<Client>& client, int index);
    static void takeRest(Client& client);
    Client* clientOf(QObject* socket, int* index);
    void scheduleConnect(int ms);

    QString m_pipeName; // 32 hex characters
    ScrambleContext m_scramble;
    int m_flags = 0;
    QLocalSocket* m_socket = nullptr; // this object's client socket
    quint16 m_ownId = 0;
    bool m_awaitingId = false; // the next frame must be the hub's "_passid"
    PipeFrameReader m_reader;
    QLocalServer* m_server = nullptr; // only while this object is the hub
    std::atomic<bool> m_listening { false }; // m_server listens, for readers in other threads
    std::vector<std::shared_ptr<Client>> m_clients; // slot index + 1 = client id; null = free
    QThread* m_thread = nullptr;
    mutable std::mutex m_peerLock;
    std::map<quint16, qint64> m_peerPids; // client id -> peer process id, under m_peerLock
};
