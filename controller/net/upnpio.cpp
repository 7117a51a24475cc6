/*
 * Finds UPnP routers by SSDP search, has them forward ports to this computer, works out the public
 * address and tests whether a port can be reached through it. Routers are kept in the order they
 * answered, and the code treats that list as a chain: the first is next to us, the last faces the
 * internet. A router whose outer address is private triggers a search for the one beyond it.
 * Mappings that were confirmed are remembered, renewed by a timer and removed in the destructor.
 * Search, mapping, echo look-up and test report by signals, so their results come after the calls
 * have returned.
 */
#include "controller/net/upnpio.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QtDebug>

#include <algorithm>

UPnPio::UPnPio(const QNetworkInterface& interface, QObject* parent)
    : QUdpSocket(parent)
{
    scan(interface);
    // Needs the entries gathered just before: the bind picks its address from them.
    bindSocket();
    wire();
}

UPnPio::UPnPio(const QList<QNetworkAddressEntry>& entries, QObject* parent)
    : QUdpSocket(parent)
{
    takeEntries(entries);
    bindSocket();
    wire();
}

UPnPio::~UPnPio()
{
    // Our mappings go with us: a router does not keep forwarding to a program that is gone.
    for (const Made& m : std::as_const(m_made)) {
        if (!m.router)
            continue;
        // This must come before the routers are deleted below, because the removal request goes
        // through the router object.
        const bool removed = m.router->removePortMappingNow(m.mapping, kRemoveTimeoutMs);
        qInfo("UPnP: %s %s port %s on router %s", removed ? "removed" : "could not remove",
            qPrintable(m.mapping.protocol), qPrintable(m.mapping.externalPort), qPrintable(m.router->host()));
    }
    for (auto& s : m_testServers)
        delete s.data();
    // UDP test listeners are created without a parent, so they are deleted here; the TCP test
    // clients are children of this object and go with it.
    for (const PortTest& t : std::as_const(pendingTests))
        if (t.socket && !t.socket->parent())
            delete t.socket;
    while (!routers.isEmpty())
        delete routers.takeLast();
}

void UPnPio::wire()
{
    connect(this, &QUdpSocket::readyRead, this, &UPnPio::onReadyRead);
    connect(this, &QUdpSocket::errorOccurred, this, &UPnPio::onSocketError);
    connect(this, &QUdpSocket::bytesWritten, this, &UPnPio::onBytesWritten);
    // Half the lease time, so a renewal is due well before the mapping runs out. The timer is
    // started by the first confirmed mapping that has a lease.
    m_renew.setInterval(kLeaseSeconds * 1000 / 2);
    connect(&m_renew, &QTimer::timeout, this, &UPnPio::renewMappings);
}

void UPnPio::scan(const QNetworkInterface& interface)
{
    QList<QNetworkAddressEntry> entries;
    const auto mask = QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::IsLoopBack
        | QNetworkInterface::IsPointToPoint;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (i.type() == QNetworkInterface::Unknown || i.type() == QNetworkInterface::Loopback
            || i.type() == QNetworkInterface::Ppp)
            continue;
        // The mask also holds the loopback and point-to-point bits, so this asks for an interface
        // that is up and running and has neither of those two.
        if ((i.flags() & mask) != (QNetworkInterface::IsUp | QNetworkInterface::IsRunning))
            continue;
        // An invalid interface stands for no choice: the suitable ones are then all taken.
        if (interface.isValid() && interface.index() != i.index())
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.dnsEligibility() != QNetworkAddressEntry::DnsIneligible)
                entries.append(e);
    }
    takeEntries(entries);
}

void UPnPio::takeEntries(const QList<QNetworkAddressEntry>& entries)
{
    for (const QNetworkAddressEntry& e : entries) {
        const auto proto = e.ip().protocol();
        if (proto != QAbstractSocket::IPv4Protocol && proto != QAbstractSocket::IPv6Protocol)
            continue;
        addressEntries.append(e);
        // The conditional picks which of the two flags is set. They only ever go to true here, so
        // one public address among several is enough.
        if (!e.ip().isLoopback() && !isPrivateAddress(e.ip().toString()))
            (proto == QAbstractSocket::IPv4Protocol ? hasPublicIPv4 : hasPublicIPv6) = true;
    }
}

void UPnPio::bindSocket()
{
    // With no entries the system chooses the address, and boundEntry stays empty; MiniGetter then
    // skips its own bind as well.
    if (addressEntries.isEmpty()) {
        if (!bind(QHostAddress::Any, 0)) {
            statusText = tr("Cannot bind to UDP port: %1").arg(errorString());
            qWarning().noquote() << statusText;
        }
        return;
    }
    for (const QNetworkAddressEntry& e : std::as_const(addressEntries)) {
        // Only the first IPv4 entry is tried, whether its bind works or not. boundEntry is filled
        // on success alone, and the routers and the echo look-up are handed it later.
        if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (bind(e.ip(), 0)) {
            boundEntry = e;
        } else {
            statusText = tr("Cannot bind %1 to UDP port: %2").arg(e.ip().toString(), errorString());
            qWarning().noquote() << statusText;
        }
        break;
    }
}

void UPnPio::setEchoService(const QString& service)
{
    const QString s = service.trimmed();
    if (s.isEmpty()) {
        m_echoUrl.clear();
        return;
    }
    QUrl url = s.contains(QLatin1String("://")) ? QUrl(s) : QUrl(QStringLiteral("http://") + s + QStringLiteral("/ip"));
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        qWarning().noquote() << "UPnP: IP-echo service not usable:" << s;
        m_echoUrl.clear();
        return;
    }
    if (url.port() < 0)
        url.setPort(80);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/ip"));
    m_echoUrl = url;
}

// ---- discovery ------------------------------------------------------------------------------

void UPnPio::sendSearch(const QHostAddress& to)
{
    writeDatagram(upnp::searchRequest(), to, 1900);
}

void UPnPio::discover(const QString& destip)
{
    // Cleared first, so that a text found afterwards belongs to this search or to something later.
    statusText.clear();
    sendSearch(QHostAddress(destip));
}

void UPnPio::onSocketError(QAbstractSocket::SocketError err)
{
    (void)err;
    statusText = tr("UPnP Error: %1").arg(errorString());
    qWarning().noquote() << statusText;
}

bool UPnPio::answerAllowed(const QHostAddress& sender, const QUrl& location) const
{
    // An IPv4 sender can be reported in its IPv6-mapped form; it is brought back to plain IPv4 so
    // that the comparison, the set look-up and the subnet test below can match.
    QHostAddress from = sender;
    bool ok = false;
    const quint32 v4 = sender.toIPv4Address(&ok);
    if (ok)
        from = QHostAddress(v4);
    // A router describes itself: the description lies on the address that answered.
    if (QHostAddress(location.host()) != from)
        return false;
    // Routers further out are not on our subnets. They are accepted only because
    // slot_newForwarding noted their address before asking them.
    if (m_askedDirectly.contains(from.toString()))
        return true;
    // A negative prefix length means that it is unknown, and such an entry cannot vouch for a
    // sender.
    for (const QNetworkAddressEntry& e : addressEntries)
        if (e.prefixLength() >= 0 && from.isInSubnet(e.ip(), e.prefixLength()))
            return true;
    return false;
}

void UPnPio::onReadyRead()
{
    // Read until nothing is left: Qt does not signal readyRead again for further datagrams while
    // one is still waiting.
    while (hasPendingDatagrams()) {
        const QNetworkDatagram d = receiveDatagram();
        if (!d.isValid()) {
            statusText = tr("Error Reading UDP Datagram: %1").arg(errorString());
            qWarning().noquote() << statusText;
            return;
        }
        const upnp::SsdpAnswer a = upnp::parseSsdpAnswer(d.data());
        if (!a.accepted)
            continue;
        if (!answerAllowed(d.senderAddress(), a.location)) {
            qInfo().noquote() << "UPnP: answer from" << d.senderAddress().toString()
                              << "ignored:" << a.location.toString();
            continue;
        }
        const QString host = a.location.host();
        // A router may answer a search several times, so one object per host is kept.
        if (std::any_of(routers.begin(), routers.end(), [&](UPnPRouter* r) { return r->host() == host; }))
            continue;
        statusText.clear();
        auto* router = new UPnPRouter(a.server, a.location.toString(), boundEntry);
        connect(router, &UPnPRouter::newRouterForwarding, this, &UPnPio::slot_newForwarding);
        connect(router, &UPnPRouter::mappingAdded, this, &UPnPio::mappingAnswered);
        connect(router, &UPnPRouter::forwardingFailed, this, &UPnPio::forwardingFailed);
        routers.append(router);
        // The number is the router's index in the list, so the append has to come before the
        // signal.
        emit newRouterDiscovered(static_cast<int>(routers.size() - 1));
    }
}

void UPnPio::slot_newForwarding(QString ip, QList<UPnPForward> fwds)
{
    emit newRouterForwarding(ip, fwds);
    // A private outer address means that the last router sits behind another one. For a.b.c.d the
    // usual places of that router, a.b.c.1 and a.b.c.254, are asked directly. An address that does
    // not split into four parts, such as IPv6, ends the search here.
    const QString wan = routerExternalAddress();
    if (wan.isEmpty() || !isPrivateAddress(wan))
        return;
    QStringList parts = wan.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return;
    for (const char* last : { "1", "254" }) {
        parts[3] = QLatin1String(last);
        const QString dest = parts.join(QLatin1Char('.'));
        // Noted before the search goes out, otherwise answerAllowed would turn down the answer
        // from outside our subnets.
        m_askedDirectly.insert(dest);
        statusText.clear();
        sendSearch(QHostAddress(dest));
    }
}

QString UPnPio::routerExternalAddress()
{
    if (routers.isEmpty()) {
        statusText = tr("No UPNP router response");
        qWarning().noquote() << statusText;
        return {};
    }
    // The last router found counts as the outermost one. Its address may be private or not known
    // yet, so callers check for both.
    const QHostAddress wan = routers.last()->wan();
    return wan.isNull() ? QString() : wan.toString();
}

// ---- mappings -------------------------------------------------------------------------------

void UPnPio::addForwarding(unsigned port, bool tcp)
{
    // Builds the chain from the inside out: for port 5004 the first router forwards 5004 to our
    // local address, the next one forwards 5004 to the first router's outer address, and so on.
    // The outcome of each request arrives in mappingAnswered.
    if (routers.isEmpty())
        return;
    UPnPForward m;
    m.externalPort = m.internalPort = QString::number(port);
    m.protocol = tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    m.internalClient = routers.first()->local().toString();
    m.enabled = QStringLiteral("1");
    m.description = QStringLiteral("qira%1%2").arg(port).arg(tcp ? QLatin1Char('t') : QLatin1Char('u'));
    m.leaseDuration = QString::number(kLeaseSeconds);
    const QString firstHost = routers.first()->host();
    bool passed = false;
    for (UPnPRouter* r : std::as_const(routers)) {
        // The chain has to begin at the first router. If that one fails the subnet check below,
        // passed stays false and no router is asked for a mapping.
        if (!passed && r->host() != firstHost)
            continue;
        // A router can only forward to a client on its own inner network, so one that does not
        // share the client's subnet is left out and the client stays as it is.
        if (!upnp::sameMaskedIPv4(r->host(), m.internalClient, r->mask().toString()))
            continue;
        r->addPortMapping(m);
        passed = true;
        // For the next router, the client is this router's outer side.
        m.internalClient = r->wan().toString();
        m.internalPort = m.externalPort;
    }
}

void UPnPio::mappingAnswered(UPnPForward mapping, bool ok, QString errorText)
{
    // The router is known only as the sender of the signal; when the slot is called directly there
    // is none and nothing happens.
    auto* router = qobject_cast<UPnPRouter*>(sender());
    if (!router)
        return;
    if (!ok) {
        // A router that takes only permanent mappings gets one, removed again when we go.
        if (errorText.contains(QLatin1String("725")) && mapping.leaseDuration != QLatin1String("0")) {
            // The zero lease also ends the retrying: a second refusal with the same code no longer
            // passes the test above.
            mapping.leaseDuration = QStringLiteral("0");
            router->addPortMapping(mapping);
        }
        return;
    }
    const auto same = [&](const Made& m) {
        return m.router == router && m.mapping.externalPort == mapping.externalPort
            && m.mapping.protocol == mapping.protocol;
    };
    // The same mapping can be confirmed more than once, for example after a renewal. Router,
    // external port and protocol identify it, so it is listed, and later removed, once.
    const bool known = std::any_of(m_made.begin(), m_made.end(), same);
    if (!known) {
        m_made.append({ router, mapping });
        qInfo("UPnP: router %s forwards %s port %s to %s:%s (lease %s s)", qPrintable(router->host()),
            qPrintable(mapping.protocol), qPrintable(mapping.externalPort), qPrintable(mapping.internalClient),
            qPrintable(mapping.internalPort), qPrintable(mapping.leaseDuration));
    }
    // Permanent mappings do not need the timer, and a running timer is not restarted, as that
    // would put off the renewals already due.
    if (mapping.leaseDuration != QLatin1String("0") && !m_renew.isActive())
        m_renew.start();
}

void UPnPio::renewMappings()
{
    for (const Made& m : std::as_const(m_made))
        if (m.router && m.mapping.leaseDuration != QLatin1String("0"))
            m.router->addPortMapping(m.mapping, true);
}

QStringList UPnPio::mappingsMade() const
{
    QStringList out;
    for (const Made& m : m_made)
        if (m.router)
            out << QStringLiteral("%1 %2:%3 -> %4:%5")
                       .arg(m.mapping.protocol, m.router->host(), m.mapping.externalPort, m.mapping.internalClient,
                           m.mapping.internalPort);
    return out;
}

int UPnPio::forwardedPort(unsigned localPort) const
{
    // Follows a port outwards through the routers' tables. If the first router maps 6000 to our
    // 5004 and the second maps 7000 to the first one's outer address at 6000, the result is 7000.
    // A hop without a matching enabled rule gives 0.
    if (routers.isEmpty())
        return 0;
    QString port = QString::number(localPort);
    QString address = routers.first()->local().toString();
    for (UPnPRouter* r : routers) {
        const auto& table = r->table();
        const auto it = std::find_if(table.begin(), table.end(), [&](const UPnPForward& f) {
            return (f.protocol.contains(QLatin1String("UDP"), Qt::CaseInsensitive)
                       || f.protocol.contains(QLatin1String("TCP"), Qt::CaseInsensitive))
                && f.enabled.contains(QLatin1Char('1')) && f.internalPort == port && f.internalClient == address;
        });
        if (it == table.end())
            return 0;
        // What this router shows outside is what the next one must have as its internal client and
        // port. The walk ends at the first outer address that is not private.
        port = it->externalPort;
        address = r->wan().toString();
        if (!isPrivateAddress(address))
            break;
    }
    return port.toInt();
}

// ---- public address -------------------------------------------------------------------------

QString UPnPio::externalAddress(bool ipv6)
{
    // For IPv6 an interface's own public address comes before the echoed one. For IPv4 the order
    // is the last router's outer address, an own public address, then the echoed one. The result
    // is empty when none fits.
    if (ipv6) {
        if (hasPublicIPv6)
            for (const QNetworkAddressEntry& e : std::as_const(addressEntries))
                if (e.ip().protocol() == QAbstractSocket::IPv6Protocol && !isPrivateAddress(e.ip().toString()))
                    return e.ip().toString();
        return echoAddress.protocol() == QAbstractSocket::IPv6Protocol ? echoAddress.toString() : QString();
    }
    const QString wan = routerExternalAddress();
    if (!wan.isEmpty() && !isPrivateAddress(wan))
        return wan;
    if (hasPublicIPv4)
        for (const QNetworkAddressEntry& e : std::as_const(addressEntries))
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !isPrivateAddress(e.ip().toString()))
                return e.ip().toString();
    return echoAddress.protocol() == QAbstractSocket::IPv4Protocol ? echoAddress.toString() : QString();
}

QString UPnPio::localAddress() const
{
    // Without a router this is empty until an echo look-up has ended, because ownAddress is set
    // only there.
    const QHostAddress a = routers.isEmpty() ? ownAddress : routers.first()->local();
    return a.isNull() ? QString() : a.toString();
}

QString UPnPio::networkRoute() const
{
    auto text = [](const QHostAddress& a) { return a.isNull() ? QString() : a.toString(); };
    if (routers.isEmpty())
        return text(ownAddress) + QStringLiteral(" -> ") + text(echoAddress);
    // Reads from the inside out, for instance "local -> router 1 -> its outer address -> router 2
    // -> its outer address".
    QString route = text(routers.first()->local());
    for (UPnPRouter* r : routers)
        route += QStringLiteral(" -> ") + r->host() + QStringLiteral(" -> ") + text(r->wan());
    return route;
}

void UPnPio::requestWanAddress()
{
    if (m_echoUrl.isEmpty())
        return; // no service set: the look-up is off
    auto* getter = new MiniGetter(boundEntry);
    getter->setParent(this); // an exchange still under way goes with us
    connect(getter, &MiniGetter::finished, this, &UPnPio::slot_downloadedWAN);
    getter->get(m_echoUrl);
}

void UPnPio::slot_downloadedWAN(QPointer<MiniGetter> getter)
{
    if (!getter)
        return;
    getter->deleteLater();
    // The bound address is the fallback; a usable reply replaces it with the local address the
    // connection really ran from.
    ownAddress = boundEntry.ip();
    if (getter->statusCode == 200) {
        const QHostAddress a = upnp::echoAddress(getter->body);
        if (!a.isNull()) {
            echoAddress = a;
            ownAddress = getter->QAbstractSocket::localAddress();
        }
    }
    // Sent after a failed look-up too, with no address and no rules. An echoed address from an
    // earlier look-up is then kept.
    emit newRouterForwarding(QString(), {});
}

// ---- reachability test ----------------------------------------------------------------------

void UPnPio::testPort(const QHostAddress& local, unsigned port, bool tcp)
{
    lastTestTcp = tcp;
    const bool ipv6 = local.protocol() == QAbstractSocket::IPv6Protocol;
    const QString pub = externalAddress(ipv6);
    // The probe goes from here to our own public address and has to come back in, so without a
    // public address the test fails at once. That result carries the local port.
    if (pub.isEmpty() || isPrivateAddress(pub)) {
        emit portTestresult(ipv6, static_cast<int>(port), false);
        return;
    }
    const int forwarded = forwardedPort(port);
    // If local port 5004 is forwarded from 6000, the probe goes to 6000, and 6000 is also the port
    // reported. Without a known forwarding the port itself is probed.
    const int probed = forwarded != 0 ? forwarded : static_cast<int>(port);
    if (tcp) {
        auto* client = new QTcpSocket(this);
        pendingTests.append({ client, probed, ipv6 });
        auto* server = new QTcpServer(this);
        // A failed listen is only logged; this server then accepts nothing and the time-out ends
        // the test.
        if (!server->listen(local, static_cast<quint16>(port)))
            qWarning().noquote()
                << QStringLiteral("+++++ Cannot listen to TCP test port: %1").arg(server->errorString());
        connect(server, &QTcpServer::newConnection, this, &UPnPio::slot_testPortTCP);
        m_testServers.append(server);
        QTimer::singleShot(kTestTimeoutMs, this, &UPnPio::slot_testPortTimeOut);
        client->connectToHost(QHostAddress(pub), static_cast<quint16>(probed));
    } else {
        auto* sender = new QUdpSocket(this);
        auto* listener = new QUdpSocket;
        pendingTests.append({ listener, probed, ipv6 });
        if (!listener->bind(local, static_cast<quint16>(port)))
            qWarning().noquote()
                << QStringLiteral("+++++ Cannot bind to UDP test port: %1").arg(listener->errorString());
        connect(listener, &QUdpSocket::readyRead, this, &UPnPio::slot_testPortUDP);
        QTimer::singleShot(kTestTimeoutMs, this, &UPnPio::slot_testPortTimeOut);
        // The search text serves as a recognisable payload: slot_testPortUDP looks for its first
        // word.
        sender->writeDatagram(upnp::searchRequest(), QHostAddress(pub), static_cast<quint16>(probed));
        sender->flush();
        sender->deleteLater();
    }
}

void UPnPio::endTest(qsizetype index, bool result)
{
    // Taken out of the list before the signal, so a slot that runs on it no longer finds this test
    // and it cannot end twice. The socket is deleted later because its own signal may still be
    // running.
    const PortTest t = pendingTests.takeAt(index);
    emit portTestresult(t.ipv6, t.port, result);
    if (t.socket)
        t.socket->deleteLater();
}

void UPnPio::slot_testPortTCP()
{
    auto* server = qobject_cast<QTcpServer*>(sender());
    if (!server)
        return;
    while (QTcpSocket* c = server->nextPendingConnection()) {
        const int port = c->localPort();
        c->deleteLater();
        // Runs backwards since endTest removes the entry at i. The cast tells TCP tests from UDP
        // tests on the same port.
        for (qsizetype i = pendingTests.size() - 1; i >= 0; --i)
            if (pendingTests[i].port == port && qobject_cast<QTcpSocket*>(pendingTests[i].socket))
                endTest(i, true);
    }
    if (pendingTests.isEmpty()) {
        server->close();
        server->deleteLater();
    }
}

void UPnPio::slot_testPortUDP()
{
    auto* listener = qobject_cast<QUdpSocket*>(sender());
    if (!listener)
        return;
    // Eight bytes are just enough for "M-SEARCH"; the rest of the datagram is dropped. A failed
    // read returns -1, which leaves the head empty.
    QByteArray head(8, 0);
    QHostAddress from;
    const qint64 n = listener->readDatagram(head.data(), head.size(), &from);
    head.truncate(std::max<qint64>(n, 0));
    for (qsizetype i = 0; i < pendingTests.size(); ++i) {
        if (pendingTests[i].socket != listener)
            continue;
        bool ok = false;
        const quint32 v4 = from.toIPv4Address(&ok);
        const QString fromText = ok ? QHostAddress(v4).toString() : from.toString();
        // Passing takes both the probe's text and our public address as the source, which shows
        // that it went out through the router and back. Other datagrams end the test with false.
        const bool back = head.contains("M-SEARCH") && fromText == externalAddress(pendingTests[i].ipv6);
        endTest(i, back);
        return;
    }
}

void UPnPio::slot_testPortTimeOut()
{
    // Ends whatever is still pending, not just the test that set the timer. Index 0 is right each
    // time because endTest removes the entry.
    while (!pendingTests.isEmpty())
        endTest(0, false);
    // The test servers stop listening with their tests.
    for (auto& s : m_testServers)
        if (s) {
            // Servers already deleted after a successful test read as null here and are passed
            // over.
            s->close();
            s->deleteLater();
        }
    m_testServers.clear();
}
