// CLiveLib's side of UPnP: the client of the selected interface, the discovery step, the
// reachability test and its report, and the route log.

#include "controller/clivelib.h"

#include "controller/net/upnpio.h"

#include <QSettings>
#include <QtDebug>

namespace
{

// The network notices stand over every window until read.
HostNotice networkNotice(HostNotice::Kind kind, const QString& title, const QString& text)
{
    // The text is shown as rich text, so callers pass addresses and status lines through
    // toHtmlEscaped() before inserting them.
    HostNotice n;
    n.kind = kind;
    n.title = title;
    n.text = text;
    n.richText = true;
    n.modal = true;
    return n;
}

} // namespace

// Nothing is wired when select() gives no client. Otherwise the signals are connected before the
// address check, so a client without an address still reports later and the user only gets a
// warning now.
void CLiveLib::SelectNetworkInterface(int index, bool upnp)
{
    UPnPio* client = m_network.select(index, upnp);
    if (!client)
        return;
    // The IP-echo service is a setting; empty leaves the look-up off.
    if (QSettings* s = m_host.settings())
        client->setEchoService(s->value(QStringLiteral("Options/IpEchoService")).toString());
    connect(client, &UPnPio::newRouterForwarding, this, &CLiveLib::slot_NewPortForwardRules);
    connect(client, &UPnPio::forwardingFailed, this, [this](const QString& title, const QString& text) {
        HostNotice n;
        n.title = title;
        n.text = text;
        n.richText = true;
        m_host.showNotice(n);
    });
    if (!client->hasAddress())
        m_host.showNotice(networkNotice(HostNotice::Kind::Warning, tr("Network Error"),
            tr("Current Selected Network has no valid Internet connection")));
}

// Asks only for what is still missing, the outside IPv4 address or the router list, so repeated
// calls are fine: once both are known a call does nothing.
void CLiveLib::DiscoverUPnP()
{
    UPnPio* u = m_network.upnp();
    if (!u)
        return;
    if (u->externalAddress(false).isEmpty())
        u->requestWanAddress();
    // The target is the SSDP multicast group, on which UPnP devices listen for searches.
    if (u->routerList().isEmpty())
        u->discover(QStringLiteral("239.255.255.250"));
}

// The port must not be negative: the cast to unsigned would turn -1 into 4294967295.
void CLiveLib::TestServerPort(int port, bool tcp)
{
    UPnPio* u = m_network.upnp();
    if (!u)
        return;
    const QHostAddress local = m_network.selection().ipv4Bind;
    u->testPort(local, static_cast<unsigned>(port), tcp);
}

// True once the client knows an outside IPv4 address. Whether a port can be reached from outside
// is a separate question, for TestServerPort().
bool CLiveLib::HasPublicAddress()
{
    return m_network.upnp() && !m_network.upnp()->externalAddress(false).isEmpty();
}

void CLiveLib::slot_NewPortForwardRules(QString ip, QList<UPnPForward> fwds)
{
    (void)ip;
    (void)fwds;
    if (!m_network.upnp())
        return;
    // An empty route is not logged, but the window is still told to refresh.
    const QString route = m_network.upnp()->networkRoute();
    if (!route.isEmpty())
        qInfo().noquote() << "Network route: " + route;
    emit updateUpnpUi();
}

void CLiveLib::slot_testServerPortResult(bool ipv6, int port, bool result)
{
    if (!m_network.upnp())
        return;
    UPnPio& u = *m_network.upnp();
    if (result) {
        const QString text = tr("<b>Server reachable on:</b>")
            + QStringLiteral("<br><br>%1:%2<br>").arg(u.externalAddress(ipv6).toHtmlEscaped()).arg(port);
        qInfo().noquote() << "Network Test:" << text;
        m_host.showNotice(networkNotice(HostNotice::Kind::Information, tr("Network Test"), text));
        return;
    }
    const bool haveRouter = !u.routerList().isEmpty();
    const bool public4 = u.publicIPv4(), public6 = u.publicIPv6();
    // A router whose own outside address is private sits behind another router, so a forwarding in
    // it alone would not open the port to the Internet.
    const bool inPrivate = !ipv6 && haveRouter && UPnPio::isPrivateAddress(u.routerExternalAddress());
    const QString status = u.status();
    auto yesNo = [](bool b) { return b ? tr("yes") : tr("no"); };
    QString text = tr("<b>Port %1 is not reachable on IPv4</b>").arg(port) + QStringLiteral("<br>")
        + status.toHtmlEscaped() + QStringLiteral("<br><br>") + tr("<i>Network Diagnostic:</i>")
        + QStringLiteral("<br><br>") + tr("UPnP capable: <b>%1</b>").arg(yesNo(haveRouter)) + QStringLiteral("<br>")
        + tr("has Global IPv4: <b>%1</b>").arg(yesNo(public4)) + QStringLiteral("<br>");
    if (public4)
        text += tr("Server reachable on IPv4:<br><b>%1</b>").arg(u.externalAddress(false).toHtmlEscaped());
    else
        text += tr("Known Global IPv4: <b>%1</b>").arg(u.externalAddress(false).toHtmlEscaped())
            + QStringLiteral("<br>") + tr("local IPv4: <b>%1</b>").arg(u.localAddress().toHtmlEscaped());
    // Without a router nothing can be said here, hence unknown; with one the answer is a red yes
    // or a plain no.
    text += QStringLiteral("<br>")
        + tr("Network part of community router: <b>%1</b>")
              .arg(haveRouter ? (inPrivate ? QStringLiteral("<span style=\"color:red;\">yes</span>") : tr("no"))
                              : tr("unknown"))
        + QStringLiteral("<br><br>") + tr("has Global IPv6: <b>%1</b>").arg(yesNo(public6)) + QStringLiteral("<br>");
    if (public6)
        text += tr("Server reachable on IPv6:<br>")
            + QStringLiteral("<b>[%1]:%2</b><br>").arg(u.externalAddress(true).toHtmlEscaped()).arg(port);
    qInfo().noquote() << "Network Test:" << text;
    HostNotice report = networkNotice(HostNotice::Kind::Warning, tr("Network Error"), text);
    // The button appears only where a forwarding can help: a router was found, this machine has no
    // global IPv4 of its own, and the router is not behind another one.
    if (haveRouter && !public4 && !inPrivate) {
        report.actionText = tr("Set Port Forwarding in router");
        const bool tcp = u.lastTestWasTcp();
        // The notice can outlive the client, so the action holds a QPointer and does nothing once
        // that is null. The protocol is copied now because a later test may change what
        // lastTestWasTcp() returns.
        QPointer<UPnPio> client(&u);
        report.action = [client, port, tcp] {
            if (client)
                client->addForwarding(static_cast<unsigned>(port), tcp);
        };
    }
    m_host.showNotice(report);
}
