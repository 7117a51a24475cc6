#pragma once
// The manager's OSC bridge: sends every changed value of a published instance to the OSC
// targets as "/br/<InstanceNumber>/<path>", and turns received messages that name a writable
// element into commands for one instance or, with "*" as the instance, for every instance.
//
// Access: the receive socket listens on the chosen address only; while the list of allowed
// senders holds any address, datagrams from other senders are dropped. An instance segment is
// a decimal InstanceNumber or "*", nothing else.
//
// Everything runs in the manager's thread.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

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
    explicit OSC(QObject* parent = nullptr);
    ~OSC() override;

    // Where the receive socket listens; rebinds at once while receiving.
    void setListenAddress(const QHostAddress& address);
    QHostAddress listenAddress() const { return m_listenAddress; }
    // Senders whose commands are obeyed; empty: every sender.
    void setAllowedSenders(const QList<QHostAddress>& senders);
    QList<QHostAddress> allowedSenders() const { return m_allowedSenders; }

    void setReceivePort(int port);
    int receivePort() const { return m_receivePort; }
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

signals:
    void oscSendToInstance(int instance, int qirapar, int value, QByteArray data);

public slots:
    void readPendingDatagrams();

private:
    void oscRecieveMessage(const QByteArray& address, int value, const QByteArray& data);
    bool senderAllowed(const QHostAddress& sender) const;
    void openReceiver();

    QUdpSocket* m_receiveSocket = nullptr;
    int m_receivePort = 0;
    QUdpSocket* m_sendSocket = nullptr;
    QList<QHostAddress> m_targetAddresses;
    QList<int> m_targetPorts;
    QHash<int, OscAddressEntry> m_addresses; // by qirapar
    QHash<QString, int> m_paths; // path to qirapar
    QHostAddress m_listenAddress { QHostAddress::AnyIPv4 };
    QList<QHostAddress> m_allowedSenders;
};
