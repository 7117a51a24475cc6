#pragma once
// UPnPio: the client that makes the program's receiving ports reachable through the routers
// between the PC and the internet. For one network interface it searches for Internet gateway
// devices with SSDP, keeps one UPnPRouter per device, adds port mappings along the chain of
// routers, tells the public address (a router's WAN address, a public address of the
// interface, or an IP-echo service's answer) and tests whether a port comes back through the
// router's public side.
//
// Mappings are made with a finite lease, renewed while the object lives and removed when it
// goes; every mapping made is logged. Descriptions are fetched only from http URLs on the
// address that answered, and only from the interface's own subnet or from a router asked
// directly in the upstream search.
//
// GUI thread only.

#include "controller/net/minigetter.h"
#include "controller/net/upnpparse.h"
#include "controller/net/upnprouter.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

struct PortTest {
    QObject* socket = nullptr; // TCP: the probing client; UDP: the listener
    int port = 0; // the public port probed
    bool ipv6 = false;
};

class UPnPio : public QUdpSocket
{
    Q_OBJECT
public:
    static constexpr int kLeaseSeconds = 3600; // [s] of every mapping we make
    static constexpr int kTestTimeoutMs = 100; // [ms]
    static constexpr int kRemoveTimeoutMs = 1000; // [ms] per mapping removed at the end

    UPnPio(const QNetworkInterface& interface, QObject* parent);
    // Tests: the client on given address entries (the first IPv4 one is bound).
    UPnPio(const QList<QNetworkAddressEntry>& entries, QObject* parent);
    ~UPnPio() override;

    // The IP-echo service: "host", "host:port" or a whole http URL; empty switches the
    // look-up off. A bare host gets port 80 and the path "/ip".
    void setEchoService(const QString& service);

    static bool isPrivateAddress(const QString& address) { return upnp::isPrivateAddress(address); }
    QString routerExternalAddress();
    void addForwarding(unsigned port, bool tcp);
    int forwardedPort(unsigned localPort) const;

    QString externalAddress(bool ipv6);
    QString localAddress() const;
    QString networkRoute() const;
    void requestWanAddress();
    void testPort(const QHostAddress& local, unsigned port, bool tcp);

    const QList<UPnPRouter*>& routerList() const { return routers; }
    QString status() const { return statusText; }
    bool publicIPv4() const { return hasPublicIPv4; }
    bool publicIPv6() const { return hasPublicIPv6; }
    bool lastTestWasTcp() const { return lastTestTcp; }
    bool hasAddress() const { return !addressEntries.isEmpty(); }
    QHostAddress echo() const { return echoAddress; }
    int pendingTestCount() const { return static_cast<int>(pendingTests.size()); }
    // What this client mapped, one line each, for the user.
    QStringList mappingsMade() const;

signals:
    void newRouterDiscovered(int num);
    void newRouterForwarding(QString ip, QList<UPnPForward> fwds);
    void portTestresult(bool ipv6, int port, bool result);
    // A router's failure to add a mapping the user asked for: title and rich text for a notice.
    void forwardingFailed(QString title, QString text);

public slots:
    void discover(const QString& destip);
    void onSocketError(QAbstractSocket::SocketError err);
    void onReadyRead();
    void onBytesWritten(qint64 send) { (void)send; }
    void slot_newForwarding(QString ip, QList<UPnPForward> fwds);
    void slot_testPortUDP();
    void slot_testPortTCP();
    void slot_testPortTimeOut();
    void slot_downloadedWAN(QPointer<MiniGetter> getter);

private:
    struct Made {
        QPointer<UPnPRouter> router;
        UPnPForward mapping;
    };
    void scan(const QNetworkInterface& interface);
    void takeEntries(const QList<QNetworkAddressEntry>& entries);
    void bindSocket();
    void wire();
    void sendSearch(const QHostAddress& to);
    bool answerAllowed(const QHostAddress& sender, const QUrl& location) const;
    void mappingAnswered(UPnPForward mapping, bool ok, QString errorText);
    void renewMappings();
    void endTest(qsizetype index, bool result);

    bool hasPublicIPv4 = false;
    bool hasPublicIPv6 = false;
    bool lastTestTcp = false;
    QList<QNetworkAddressEntry> addressEntries;
    QList<UPnPRouter*> routers;
    QString statusText;
    QList<PortTest> pendingTests;
    QHostAddress ownAddress;
    QHostAddress echoAddress;
    QNetworkAddressEntry boundEntry;

    QUrl m_echoUrl;
    QSet<QString> m_askedDirectly; // routers searched by unicast (upstream), as text
    QList<Made> m_made;
    QTimer m_renew;
    QList<QPointer<QTcpServer>> m_testServers;
    QTimer* m_testTimer = nullptr;
};
