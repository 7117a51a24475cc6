// CLiveLib's side of UPnP: the client of the selected interface, the discovery step, the
// reachability test and its report, and the route log.

#include "controller/clivelib.h"

#include "controller/net/upnpio.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QtDebug>

namespace
{

bool haveWindows()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// An application-modal box with an Ok button that deletes itself; the caller shows it.
QMessageBox* box(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* b = new QMessageBox(icon, title, text, QMessageBox::Ok);
    b->setTextFormat(Qt::RichText);
    b->setAttribute(Qt::WA_DeleteOnClose);
    b->setWindowModality(Qt::ApplicationModal);
    return b;
}

} // namespace

void CLiveLib::SelectNetworkInterface(int index, bool upnp)
{
    m_net.selectedIndex = index;
    ScanNetworkInterfaces();
    delete m_upnp;
    m_upnp = nullptr;
    if (!upnp)
        return;
    m_upnp = new UPnPio(m_net.selected, this);
    // The IP-echo service is a setting; empty leaves the look-up off.
    if (QSettings* s = programHost().settings())
        m_upnp->setEchoService(s->value(QStringLiteral("Options/IpEchoService")).toString());
    connect(m_upnp, &UPnPio::newRouterForwarding, this, &CLiveLib::slot_NewPortForwardRules);
    if (!m_upnp->hasAddress() && haveWindows()) {
        box(QMessageBox::Warning, tr("Network Error"), tr("Current Selected Network has no valid Internet connection"))
            ->show();
    }
}

void CLiveLib::DiscoverUPnP()
{
    if (!m_upnp)
        return;
    if (m_upnp->externalAddress(false).isEmpty())
        m_upnp->requestWanAddress();
    if (m_upnp->routerList().isEmpty())
        m_upnp->discover(QStringLiteral("239.255.255.250"));
}

void CLiveLib::TestServerPort(int port, bool tcp)
{
    if (!m_upnp)
        return;
    const QHostAddress local = m_net.ipv4Bind;
    m_upnp->testPort(local, static_cast<unsigned>(port), tcp);
}

bool CLiveLib::HasPublicAddress()
{
    return m_upnp && !m_upnp->externalAddress(false).isEmpty();
}

void CLiveLib::slot_NewPortForwardRules(QString ip, QList<UPnPForward> fwds)
{
    (void)ip;
    (void)fwds;
    if (!m_upnp)
        return;
    const QString route = m_upnp->networkRoute();
    if (!route.isEmpty())
        qInfo().noquote() << "Network route: " + route;
    emit updateUpnpUi();
}

void CLiveLib::slot_testServerPortResult(bool ipv6, int port, bool result)
{
    if (!m_upnp)
        return;
    UPnPio& u = *m_upnp;
    if (result) {
        const QString text = tr("<b>Server reachable on:</b>")
            + QStringLiteral("<br><br>%1:%2<br>").arg(u.externalAddress(ipv6).toHtmlEscaped()).arg(port);
        qInfo().noquote() << "Network Test:" << text;
        if (!haveWindows())
            return;
        box(QMessageBox::Information, tr("Network Test"), text)->show();
        return;
    }
    const bool haveRouter = !u.routerList().isEmpty();
    const bool public4 = u.publicIPv4(), public6 = u.publicIPv6();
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
    text += QStringLiteral("<br>")
        + tr("Network part of community router: <b>%1</b>")
              .arg(haveRouter ? (inPrivate ? QStringLiteral("<span style=\"color:red;\">yes</span>") : tr("no"))
                              : tr("unknown"))
        + QStringLiteral("<br><br>") + tr("has Global IPv6: <b>%1</b>").arg(yesNo(public6)) + QStringLiteral("<br>");
    if (public6)
        text += tr("Server reachable on IPv6:<br>")
            + QStringLiteral("<b>[%1]:%2</b><br>").arg(u.externalAddress(true).toHtmlEscaped()).arg(port);
    qInfo().noquote() << "Network Test:" << text;
    if (!haveWindows())
        return;
    QMessageBox* report = box(QMessageBox::Warning, tr("Network Error"), text);
    if (haveRouter && !public4 && !inPrivate) {
        QPushButton* forward = report->addButton(tr("Set Port Forwarding in router"), QMessageBox::AcceptRole);
        const bool tcp = u.lastTestWasTcp();
        QPointer<UPnPio> client(m_upnp);
        connect(forward, &QPushButton::clicked, this, [client, port, tcp] {
            if (client)
                client->addForwarding(static_cast<unsigned>(port), tcp);
        });
    }
    report->show();
}
