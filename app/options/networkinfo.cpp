#include "app/options/networkinfo.h"

#include "controller/net/upnpparse.h"

#include <QCoreApplication>

namespace
{

QString tr(const char* text)
{
    return QCoreApplication::translate("Options", text);
}

QString bold(const char* format, const QString& value)
{
    return tr(format).arg(value.toHtmlEscaped());
}

} // namespace

QString networkInfoText(const NetworkInfoValues& v)
{
    QString t = bold("<b>Network Info for %1</b>", v.interfaceName);
    if (!v.client) {
        t += QStringLiteral("<br><br>") + bold("local IPv4: <b>%1</b>", v.localIpv4Text) + QStringLiteral("<br>")
            + bold("local IPv6: <b>%1</b>", v.localIpv6Text) + QStringLiteral("<br><br>")
            + tr("For Network Info, enable UPNP");
        return t;
    }
    const bool wanPrivate = upnp::isPrivateAddress(v.routerWanAddress);
    if (!v.errorText.isEmpty())
        t += QStringLiteral("<br>") + v.errorText.toHtmlEscaped();
    t += QStringLiteral("<br><br>") + bold("UPnP capable: <b>%1</b>", v.routerCount > 0 ? tr("yes") : tr("no"))
        + QStringLiteral("<br>");
    if (!v.publicIpv4OnInterface)
        t += bold("local IPv4: <b>%1</b>", v.localAddress) + QStringLiteral("<br>");
    t += bold("Global IPv4: <b>%1</b>", v.publicIpv4) + QStringLiteral("<br>");
    t += bold(v.publicIpv6OnInterface ? "Global IPv6: <b>%1</b>" : "local IPv6: <b>%1</b>", v.publicIpv6)
        + QStringLiteral("<br>");
    QString community;
    if (v.routerWanAddress.isEmpty())
        community = tr("unknown");
    else if (wanPrivate)
        community
            = QStringLiteral("<span style=\"color:red;\">") + tr("yes").toHtmlEscaped() + QStringLiteral("</span>");
    else
        community = tr("no");
    // community is markup of our own: not escaped again.
    t += tr("Network part of community router: <b>%1</b>").arg(community) + QStringLiteral("<br><br>");
    t += bold("Router Trace: <b>%1</b>", v.route);
    return t;
}
