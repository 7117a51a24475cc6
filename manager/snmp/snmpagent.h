#pragma once
// The manager's SNMPv1 agent: answers GetRequest and SetRequest for all instances at once and
// sends a trap to every trap receiver when the manager asks. It knows no instance: per-instance
// variables carry the InstanceNumber in their object identifier, and the values come from the
// manager through getValue (answered by a direct connection before each binding is encoded) and
// go to it through setValue.
//
// Access: requests are answered only with the read community (Get) or the write community (Get
// and Set); both are empty, so nothing is answered, until the manager sets them, and writing
// stays off while the write community is empty. Requests are received and answered on one
// chosen address (loopback unless told otherwise). Traps leave from the address of the route to
// each receiver, through a socket connected to it for the one datagram, and carry the trap
// community.
//
// Only SNMPv1 GetRequest and SetRequest are served. With a valid community, other requests
// (GetNext, GetBulk, any SNMPv2c request) get a genErr answer, a Set naming an unknown object
// noSuchName and a Set of a value that is no integer badValue; a refused Set writes nothing.
// sysUpTime counts from the agent's creation.
//
// Everything runs in the manager's thread.

#include "manager/snmp/snmpmessage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <map>

class QTimer;
class QUdpSocket;

// One variable of the agent's table.
struct SnmpVariable {
    uint id = 0;
    bool inTrap = false;
    snmpmsg::Oid oid; // empty: none of its own
    snmpmsg::Value value;
};

class SNMP : public QObject
{
    Q_OBJECT
public:
    // Variable ids: 2 to 7 per instance (the manager adds them), 100 to 105 the agent's own.
    enum Variable : uint {
        kVarStatus = 2,
        kVarRowText = 3,
        kVarJitter = 4,
        kVarName = 5,
        kVarCallControl = 6,
        kVarWord852 = 7,
        kVarNoSuchName = 100,
        kVarTrapOid = 101,
        kVarUpTime = 102, // the agent counts it itself
        kVarDescription = 103,
        kVarSystemName = 104,
        kVarAgentAddress = 105,
    };
    static constexpr const char* kDefaultTrapCommunity = "vornix";

    explicit SNMP(QObject* parent = nullptr);
    ~SNMP() override;

    // Access settings. An empty community answers nothing.
    void setCommunities(const QByteArray& read, const QByteArray& write);
    void setTrapCommunity(const QByteArray& community);
    QByteArray readCommunity() const { return m_readCommunity; }
    QByteArray writeCommunity() const { return m_writeCommunity; }
    QByteArray trapCommunity() const { return m_trapCommunity; }
    // Where the receive socket listens; takes effect at the next setReceivePort with another
    // port, or at once when receiving.
    void setListenAddress(const QHostAddress& address);
    QHostAddress listenAddress() const { return m_listenAddress; }

    // A port that cannot be bound is kept, reported and tried again every kBindRetryMs.
    void setReceivePort(int port);
    int receivePort() const { return m_receivePort; }
    bool isReceiving() const { return m_receiveSocket != nullptr; }
    static constexpr int kBindRetryMs = 5000; // [ms]
    static constexpr int kReadBatch = 64; // datagrams read in one turn of the event loop
    void setTrapPort(int port);
    int trapPort() const { return m_trapPort; }
    void setTrapTarget(int index, const QString& text);
    void removeTrapTarget(int index);
    QList<QHostAddress> trapTargets() const { return m_trapTargets; }
    bool isInUse() const;

    void addVariable(uint id, bool inTrap);
    void setVB(uint id, int value);
    void setVB(uint id, const char* text);
    void setInstanceNumber(uint n);
    void sendTrap();

    const SnmpVariable* variable(uint id) const;
    // The answer to one request datagram; empty when none is due. The socket path and the tests
    // share it.
    QByteArray answerDatagram(const QByteArray& datagram);
    // The trap message as sendTrap sends it.
    QByteArray trapDatagram() const;

signals:
    void getValue(uint instance, uint id);
    void setValue(uint instance, uint id, uint value);

public slots:
    void readPendingDatagrams();

private:
    void addOwnVariable(uint id, snmpmsg::Oid oid, int type);
    // The variable a request names and the instance it names, or kVarNoSuchName.
    uint match(const snmpmsg::Oid& oid, uint* instance) const;
    snmpmsg::Binding bindingFor(uint id, uint instance, const snmpmsg::Oid& requested);
    void openReceiver();
    uint32_t upTime() const;
    QByteArray refusal(const snmpmsg::Request& request, int errorStatus, int errorIndex) const;

    int m_receivePort = 0;
    QUdpSocket* m_receiveSocket = nullptr;
    QTimer* m_bindRetry = nullptr; // runs while the receive port cannot be bound
    int m_trapPort = 0;
    QList<QHostAddress> m_trapTargets;
    std::map<uint, SnmpVariable> m_variables; // ascending id: the order of trap bindings
    QHostAddress m_listenAddress { QHostAddress::LocalHost };
    QByteArray m_readCommunity;
    QByteArray m_writeCommunity;
    QByteArray m_trapCommunity { kDefaultTrapCommunity };
    QElapsedTimer m_started;
};
