/*
 * Chooses the local addresses the program binds to and turns them, with the configured ports, into
 * lists of media streams. scan resets the selection, lets findDefaultNic propose an IPv4 address
 * from the route metrics, then walks the interfaces to fill the address lists and settle the final
 * choice. It puts the chosen addresses first, an order buildLocalMediaList depends on when it
 * hands out addresses. In the stream lists a port of 0 marks the end, for writer and readers
 * alike.
 */
#include "controller/netinterfaces.h"

#include "controller/netlinkinfo.h"
#include "engine/tables.h"

#include <QNetworkAddressEntry>
#include <QtDebug>

#include <algorithm>
#include <cstring>

// Text starting with "f" covers link-local (fe80), unique local (fc and fd) and multicast (ff)
// addresses, none of which can be reached from the internet.
bool usableIpv6(const QHostAddress& a, bool dnsEligible)
{
    return !dnsEligible && !a.toString().startsWith(QLatin1Char('f'), Qt::CaseInsensitive);
}

namespace
{

bool usableInterface(const QNetworkInterface& i)
{
    const auto f = i.flags();
    return !i.addressEntries().isEmpty() && (f & QNetworkInterface::IsUp) && (f & QNetworkInterface::IsRunning)
        && !(f & QNetworkInterface::IsLoopBack);
}

bool isIpv4(const QHostAddress& a)
{
    return a.protocol() == QAbstractSocket::IPv4Protocol;
}
bool isIpv6(const QHostAddress& a)
{
    return a.protocol() == QAbstractSocket::IPv6Protocol;
}

// The other entries keep their order. An address that isn't in the list, or is already first,
// changes nothing.
void moveToFront(QList<InterfaceAddress>& list, const QHostAddress& a)
{
    for (qsizetype i = 1; i < list.size(); ++i) {
        if (list.at(i).address == a) {
            list.move(i, 0);
            return;
        }
    }
}

} // namespace

// Starts from the address ownIpv4Address gives and leaves it only for a usable interface with a
// strictly lower route metric. With 25 for the first address, an interface with 10 takes over,
// while another with 25 does not.
void NetworkSelection::findDefaultNic()
{
    const QString first = ownIpv4Address();
    const QHash<int, quint32> routes = defaultRouteMetrics();
    auto metricOf = [&](const QNetworkInterface& i) {
        // An interface without a default route gets the cap, and a real metric is cut to it, so
        // having a route never ranks worse than having none.
        return std::min<quint32>(routes.value(i.index(), kNoDefaultRouteMetric), kNoDefaultRouteMetric);
    };
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();

    quint32 best = UINT_MAX;
    for (const QNetworkInterface& i : all)
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (isIpv4(e.ip()) && e.ip().toString() == first)
                best = metricOf(i);

    QString choice = first;
    for (const QNetworkInterface& i : all) {
        if (!usableInterface(i))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            if (!isIpv4(e.ip()) || e.ip().toString() == first)
                continue;
            const quint32 m = metricOf(i);
            if (m < best) {
                best = m;
                choice = e.ip().toString();
            }
        }
    }
    // Without any address the any-address stays, rather than a null one.
    if (!choice.isEmpty()) {
        ipv4Text = choice.toLatin1();
        ipv4Bind = QHostAddress(choice);
    }
    qInfo().noquote() << "Default NIC:" << choice;
}

void NetworkSelection::scan()
{
    ipv6Bind = QHostAddress(QHostAddress::AnyIPv6);
    ipv4Bind = QHostAddress(QHostAddress::AnyIPv4);
    ipv4Text.clear();
    ipv6Text.clear();
    // Has to run after the reset, since it writes nothing when it finds no address, and before the
    // loop, which compares each address with ipv4Bind.
    findDefaultNic();

    ipv4List.clear();
    ipv6List.clear();
    const Ipv6Eligibility dns;

    auto takeIpv6Of = [&](const QNetworkInterface& i) {
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            if (isIpv6(e.ip()) && usableIpv6(e.ip(), dns.eligible(e.ip()))) {
                qInfo().noquote() << "Found Default NICipv6:" << e.ip().toString();
                ipv6Bind = e.ip();
                ipv6Text = e.ip().toString().toLatin1();
            }
        }
    };
    auto select = [&](const QNetworkInterface& i, const QHostAddress& a) {
        ipv4Bind = a;
        ipv4Text = a.toString().toLatin1();
        selected = i;
        takeIpv6Of(i);
    };

    bool haveCandidate = false;
    QNetworkInterface candidate;
    QHostAddress candidateAddress;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        qInfo().noquote() << "Network interface:" << i.index() << "flags:" << int(i.flags())
                          << "name:" << i.humanReadableName() << "type:" << int(i.type());
        if (!usableInterface(i))
            continue;
        bool haveV4 = false, haveV6 = false;
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            const QHostAddress a = e.ip();
            if (isIpv4(a) && !haveV4) {
                haveV4 = true;
                ipv4List.append({ i.humanReadableName(), a });
                // The fallback is the first interface with an IPv4 address, but an Ethernet one
                // replaces it, so the last Ethernet interface wins. It is used only if ipv4Text is
                // still empty after the loop.
                if (!haveCandidate || i.type() == QNetworkInterface::Ethernet) {
                    haveCandidate = true;
                    candidate = i;
                    candidateAddress = a;
                }
                // An interface with selectedIndex beats the default in either order. If it comes
                // later, select overwrites the default; if it comes first, ipv4Bind has already
                // changed and the default address no longer matches.
                if (a == ipv4Bind || i.index() == selectedIndex) {
                    qInfo().noquote() << "Found NICipv4" << a.toString();
                    select(i, a);
                }
            } else if (isIpv6(a) && !haveV6 && usableIpv6(a, dns.eligible(a))) {
                haveV6 = true;
                ipv6List.append({ i.humanReadableName(), a });
            }
        }
    }
    if (ipv4Text.isEmpty() && haveCandidate)
        select(candidate, candidateAddress);
    // Entry 0 is what buildLocalMediaList gives to the first stream, so the bound address has to
    // stand there.
    moveToFront(ipv4List, ipv4Bind);
    moveToFront(ipv6List, ipv6Bind);
}

// For SIP, one IPv6 address against two IPv4 addresses gives false, because IPv4 then has more
// local addresses to spread streams over. One against one, or two against two, gives true.
bool offerIpv6(int ipv6Enabled, const NetworkSelection& net, int connectionType)
{
    return ipv6Enabled && !net.ipv6Text.isEmpty()
        && !(connectionType == CONN_SC_SIP && net.ipv6List.size() < 2 && net.ipv4List.size() > 1);
}

// "5004@eth0;5008" gives port 5004 with "eth0" and port 5008 without an address. Text that isn't a
// number reads as 0 and is dropped. The result is never empty, as 5004 stands in when nothing
// valid was given.
QList<LocalPort> parseLocalPorts(const QString& text)
{
    QList<LocalPort> out;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QStringList pieces = part.split(QLatin1Char('@'));
        LocalPort p;
        p.port = pieces.first().toInt();
        if (pieces.size() == 2)
            p.address = pieces.at(1);
        // A port outside 1..65535 cannot be bound; it counts as no port.
        if (p.port > 0 && p.port <= 65535)
            out.append(p);
    }
    if (out.isEmpty())
        out.append({ 5004, QString() });
    return out;
}

// Builds the candidates first, then writes at most eight of them. Ports tied to an interface go
// ahead of the free ones, so they are kept when the list is cut.
void buildLocalMediaList(MediaStreamList& out, const QList<LocalPort>& ports, const NetworkSelection& net,
    bool peerIpv6, int connectionType, bool match, const MediaStreamList& peer)
{
    const QList<InterfaceAddress>& locals = peerIpv6 ? net.ipv6List : net.ipv4List;
    QList<LocalPort> cands;
    for (const LocalPort& p : ports)
        if (!p.address.isEmpty())
            cands.append(p);
    for (const LocalPort& p : ports)
        if (p.address.isEmpty())
            cands.append(p);

    if ((connectionType == CONN_SC_SIP || connectionType == CONN_SC_RTP || connectionType == CONN_SC_AVRTP)
        && cands.size() <= 1 && locals.size() >= 2) {
        int port = cands.isEmpty() ? 5004 : cands.first().port + 4;
        // Adds one port for each further local address: 5004 with three addresses gives 5004, 5008
        // and 5012.
        for (qsizetype i = 1; i < locals.size(); ++i, port += 4)
            cands.append({ port, QString() });
    }

    if (match) {
        int peerCount = 0;
        // The bound is tested first, so a full peer list isn't read past its eighth stream.
        while (peerCount < 8 && peer.streams[peerCount].port != 0)
            ++peerCount;
        int highest = 5000;
        for (const LocalPort& p : cands)
            highest = std::max(highest, p.port);
        while (cands.size() < peerCount) {
            // Counting up from the highest port avoids clashes with those already listed. With
            // 5004 alone and three peer streams, 5008 and 5012 are added.
            highest += 4;
            cands.append({ highest, QString() });
        }
    }

    // The peer list has been read by now, so out may be the same object. The zeros also end the
    // list after the last stream and terminate each address.
    std::memset(&out, 0, sizeof out);
    const QHostAddress& bind = peerIpv6 ? net.ipv6Bind : net.ipv4Bind;
    const int n = static_cast<int>(std::min<qsizetype>(cands.size(), 8));
    for (int i = 0; i < n; ++i) {
        const LocalPort& c = cands.at(i);
        QString address;
        if (locals.isEmpty()) {
            address = bind.toString();
        } else {
            // Addresses are dealt out in turn: three ports on two addresses use 0, 1 and 0. A name
            // given with the port overrides this when an interface has it, ignoring case; an
            // unknown name keeps the address dealt.
            address = locals.at(i % locals.size()).address.toString();
            for (const InterfaceAddress& l : locals) {
                if (!c.address.isEmpty() && l.name.compare(c.address, Qt::CaseInsensitive) == 0) {
                    address = l.address.toString();
                    break;
                }
            }
        }
        out.streams[i].port = c.port;
        const QByteArray text = address.toLatin1().left(sizeof out.streams[i].address - 1);
        std::memcpy(out.streams[i].address, text.constData(), static_cast<size_t>(text.size()));
    }
}

QList<SipMediaTarget> buildSipMediaTargets(const MediaStreamList& peer)
{
    QList<SipMediaTarget> out;
    for (int i = 0; i < 8 && peer.streams[i].port != 0; ++i) {
        const MediaStream& s = peer.streams[i];
        // strnlen stops at the end of the field, so an address that fills it without a terminating
        // zero is still read within bounds. Text that is no IP address gives a null QHostAddress,
        // and the target is kept with its port.
        const QString text
            = QString::fromLatin1(s.address, static_cast<qsizetype>(strnlen(s.address, sizeof s.address)));
        out.append({ QHostAddress(text), s.port });
    }
    return out;
}
