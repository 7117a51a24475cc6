/*
 * Builds the rich text that the Options dialog sets as HTML on its network page. networkInfoText
 * goes through a filled NetworkInfoValues once, from top to bottom, and appends one translated
 * line after another. Without a UPnP client it stops after the interface's own addresses. Each
 * line is translated and filled separately, so a %1 inside a value is not taken for a placeholder.
 */
#include "app/options/networkinfo.h"

#include "controller/net/upnpparse.h"

#include <QCoreApplication>

namespace
{

// The texts are the Options dialog's. Each is marked for lupdate, which reads no tr() outside
// a class (nor a helper of that name: it took the marked texts for its own).
QString optionsText(const char* text)
{
    return QCoreApplication::translate("Options", text);
}

// The bold tags come from the translated format; only the value is escaped, so an ampersand or
// angle bracket in an interface name shows literally.
QString bold(const char* format, const QString& value)
{
    return optionsText(format).arg(value.toHtmlEscaped());
}

} // namespace

QString networkInfoText(const NetworkInfoValues& v)
{
    QString t = bold(QT_TRANSLATE_NOOP("Options", "<b>Network Info for %1</b>"), v.interfaceName);
    if (!v.client) {
        t += QStringLiteral("<br><br>") + bold(QT_TRANSLATE_NOOP("Options", "local IPv4: <b>%1</b>"), v.localIpv4Text)
            + QStringLiteral("<br>") + bold(QT_TRANSLATE_NOOP("Options", "local IPv6: <b>%1</b>"), v.localIpv6Text)
            + QStringLiteral("<br><br>") + optionsText(QT_TRANSLATE_NOOP("Options", "For Network Info, enable UPNP"));
        return t;
    }
    const bool wanPrivate = upnp::isPrivateAddress(v.routerWanAddress);
    if (!v.errorText.isEmpty())
        t += QStringLiteral("<br>") + v.errorText.toHtmlEscaped();
    t += QStringLiteral("<br><br>")
        + bold(QT_TRANSLATE_NOOP("Options", "UPnP capable: <b>%1</b>"),
            v.routerCount > 0 ? optionsText(QT_TRANSLATE_NOOP("Options", "yes"))
                              : optionsText(QT_TRANSLATE_NOOP("Options", "no")))
        + QStringLiteral("<br>");
    // With the public IPv4 on the interface itself a local line would add nothing, so it is left
    // out.
    if (!v.publicIpv4OnInterface)
        t += bold(QT_TRANSLATE_NOOP("Options", "local IPv4: <b>%1</b>"), v.localAddress) + QStringLiteral("<br>");
    t += bold(QT_TRANSLATE_NOOP("Options", "Global IPv4: <b>%1</b>"), v.publicIpv4) + QStringLiteral("<br>");
    t += bold(v.publicIpv6OnInterface ? QT_TRANSLATE_NOOP("Options", "Global IPv6: <b>%1</b>")
                                      : QT_TRANSLATE_NOOP("Options", "local IPv6: <b>%1</b>"),
             v.publicIpv6)
        + QStringLiteral("<br>");
    // A private WAN address means that the router itself sits behind another one: a red yes. The
    // empty address is tested first, since without a router's answer neither yes nor no is known.
    QString community;
    if (v.routerWanAddress.isEmpty())
        community = optionsText(QT_TRANSLATE_NOOP("Options", "unknown"));
    else if (wanPrivate)
        community = QStringLiteral("<span style=\"color:red;\">")
            + optionsText(QT_TRANSLATE_NOOP("Options", "yes")).toHtmlEscaped() + QStringLiteral("</span>");
    else
        community = optionsText(QT_TRANSLATE_NOOP("Options", "no"));
    // community is markup of our own: not escaped again.
    t += optionsText(QT_TRANSLATE_NOOP("Options", "Network part of community router: <b>%1</b>")).arg(community)
        + QStringLiteral("<br><br>");
    t += bold(QT_TRANSLATE_NOOP("Options", "Router Trace: <b>%1</b>"), v.route);
    return t;
}
