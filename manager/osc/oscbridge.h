#pragma once
// The manager's OSC bridge: sends every changed value of a published instance to the OSC
// targets as "/br/<InstanceNumber>/<path>", and turns received messages that name a writable
// element into commands for one instance or, with "*" as the instance, for every instance.
//
// Access: the receive socket listens on the chosen address only (loopback unless told
// otherwise) and the send socket sends from it; while the list of allowed senders holds any
// address, datagrams from other senders are dropped. That list is a check of the source
// address, which a host on the same network can forge: OSC belongs on loopback or a control
// network. A sender on this computer (loopback above all) is obeyed only when its socket
// belongs to the user the manager runs as or to one of the allowed users; a sender whose
// socket is gone by the time its datagram is read cannot be told and is not obeyed. An
// instance segment is a decimal InstanceNumber or "*", nothing else.
//
// A bundle whose time tag lies in the future is applied at that time, when that is at most
// kMaxAhead away; at most kMaxWaiting messages wait at once, and a newcomer beyond that is
// refused. The tag 1 and past times mean at once: such messages never wait behind later ones,
// however full the queue.
//
// What a sender can cause as often as it sends (refusals, dropped messages) is logged through a
// RateLimitedLog: one line per sender and kind at once, then one line with the count a minute.
//
// Everything runs in the manager's thread.

#include "platform/peers/peerowner.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <sys/types.h>

class RateLimitedLog;
class QTimer;
class QUdpSocket;

// One registered element of the parameter tree.
struct OscAddressEntry {
    int qirapar = 0;
    QString path;
    char kind = 'P'; // 'P' parameter, 'C' function (a command)
    char tag = 'N'; // OSC type tag of its value (of its first argument for a function)
    bool writable = false;
};

class OSC : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxWaiting = 256; // messages of future bundles held at once
    static constexpr qint64 kMaxAhead = 60 * 1000; // [ms] the furthest a bundle may be due
    static constexpr int kReadBatch = 64; // datagrams read in one turn of the event loop
    static constexpr int kLookUpBudget = 16; // senders of one turn the kernel is asked about
    static constexpr int kReceiveBuffer = 1 << 20; // [bytes] asked for the receive socket

    explicit OSC(QObject* parent = nullptr);
    ~OSC() override;

    // Where the receive socket listens; rebinds at once while receiving.
    void setListenAddress(const QHostAddress& address);
    QHostAddress listenAddress() const { return m_listenAddress; }
    // Senders whose commands are obeyed; empty: every sender.
    void setAllowedSenders(const QList<QHostAddress>& senders);
    QList<QHostAddress> allowedSenders() const { return m_allowedSenders; }
    // Users besides this process's own whose senders on this computer are obeyed.
    void setAllowedUsers(const std::vector<uid_t>& users);
    // Who holds a local sender's socket (tests replace its lookup).
    peerowner::LocalPeerRule& peerRule() { return *m_peerRule; }

    // A port that cannot be bound is kept, reported and tried again every kBindRetryMs.
    void setReceivePort(int port);
    int receivePort() const { return m_receivePort; }
    static constexpr int kBindRetryMs = 5000; // [ms]
    void setTarget(int index, const QString& host, int port);
    void removeTarget(int index);
    QList<QHostAddress> targetAddresses() const { return m_targetAddresses; }
    QList<int> targetPorts() const { return m_targetPorts; }
    bool isActive() const;

    void addAddress(OscAddressEntry entry);
    bool hasAddresses() const { return !m_addresses.isEmpty(); }
    const OscAddressEntry* entry(int qirapar) const;

    void sendParameter(int instanceNumber, int qirapar, int value, const char* data);
    // The message sendParameter sends; empty for commands and unknown identifiers.
    QByteArray packetBuild(int instanceNumber, int qirapar, int value, const char* data) const;
    // One received datagram from sender (the socket path, the tests and the fuzzer share it).
    void parseDatagram(const QByteArray& datagram, const QHostAddress& sender);
    int waitingCount() const { return int(m_waiting.size()); }

signals:
    void oscSendToInstance(int instance, int qirapar, int value, QByteArray data);

public slots:
    void readPendingDatagrams();

private:
    // sender: who sent it, for the log.
    void oscRecieveMessage(const QByteArray& address, int value, const QByteArray& data, const QString& sender);
    bool senderAllowed(const QHostAddress& sender) const;
    bool localSenderAdmitted(const QNetworkDatagram& d, peerowner::LocalPeerRule::Read& read) const;
    void openReceiver();
    void openSender();
    // Applies the waiting messages due by until (all due now without an argument).
    void applyDue(qint64 until = -1);

    QUdpSocket* m_receiveSocket = nullptr;
    QTimer* m_bindRetry = nullptr; // runs while the receive port cannot be bound
    int m_receivePort = 0;
    QUdpSocket* m_sendSocket = nullptr; // bound to the listen address, or null
    QTimer* m_sendRetry = nullptr; // runs while the send socket cannot be bound
    QList<QHostAddress> m_targetAddresses;
    QList<int> m_targetPorts;
    QHash<int, OscAddressEntry> m_addresses; // by qirapar
    QHash<QString, int> m_paths; // path to qirapar
    QHostAddress m_listenAddress { QHostAddress::LocalHost };
    QList<QHostAddress> m_allowedSenders;
    std::unique_ptr<peerowner::LocalPeerRule> m_peerRule;
    // Messages of future bundles by the time they are due [ms since 1970], in arrival order.
    struct Waiting {
        QByteArray address;
        int value;
        QByteArray data;
        QString sender;
    };
    std::multimap<qint64, Waiting> m_waiting;
    QTimer* m_dueTimer = nullptr;
    std::unique_ptr<RateLimitedLog> m_peerLog;
    std::vector<QNetworkDatagram> m_batch; // the datagrams of one read, kept for its storage
};
