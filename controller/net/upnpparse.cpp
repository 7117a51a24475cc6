/*
 * Turns the bytes routers send into small structs and strings, and builds the request texts sent
 * to them, without opening a socket. A search answer goes through parseSsdpAnswer, and its
 * location leads to the description that parseDescription reads. The service name and control URL
 * found there feed soapAction, soapBody and postRequest for the later actions. parseHttpReply cuts
 * a raw reply into status and body, and the XML readers work on such a body. Unusable input gives
 * an empty, null or unaccepted result instead of an exception, so callers have to test what they
 * get.
 */
#include "controller/net/upnpparse.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <cctype>
#include <cstdio>

namespace upnp
{

namespace
{

const char* const kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";

QString headerValue(const QString& line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : line.mid(colon + 1).trimmed();
}

bool startsWithAny(const QString& line, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (line.startsWith(QLatin1String(w)))
            return true;
    return false;
}

// Routers are loose with namespace declarations: names are taken as written.
void prepare(QXmlStreamReader& xml)
{
    xml.setNamespaceProcessing(false);
}

// The element's text; a reading error or a nested element gives what was read.
QString elementText(QXmlStreamReader& xml)
{
    return xml.readElementText(QXmlStreamReader::SkipChildElements);
}

// Free functions have no tr of their own; this one looks texts up in the UPnPRouter context, the
// one that class's own tr uses.
QString tr(const char* text)
{
    return QCoreApplication::translate("UPnPRouter", text);
}

} // namespace

QByteArray searchRequest()
{
    return QByteArrayLiteral("M-SEARCH * HTTP/1.1\r\n"
                             "Host: 239.255.255.250:1900\r\n"
                             "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                             "Man: \"ssdp:discover\"\r\n"
                             "MX: 3\r\n"
                             "\r\n");
}

// Works in three passes: the first line decides whether this is an answer or announcement, then a
// gateway line is looked for, then Location and Server are collected. An early return can leave
// location or server already filled, so only accepted tells whether the result may be used.
SsdpAnswer parseSsdpAnswer(const QByteArray& datagram)
{
    SsdpAnswer a;
    const QStringList lines = QString::fromUtf8(datagram).split(QStringLiteral("\r\n"));
    const QString& first = lines.first();
    // Searches sent by other clients also contain "HTTP" and can name InternetGatewayDevice, so
    // they must be turned away before the looser test below.
    if (first.contains(QLatin1String("M-SEARCH")))
        return a;
    if (!first.contains(QLatin1String("HTTP")) && !first.contains(QLatin1String("NOTIFY"))
        && !first.contains(QLatin1String("200")))
        return a;
    bool gateway = false;
    for (const QString& l : lines)
        if ((l.contains(QLatin1String("ST:")) || l.contains(QLatin1String("NT:")))
            && l.contains(QLatin1String("InternetGatewayDevice"))) {
            gateway = true;
            break;
        }
    if (!gateway)
        return a;
    bool haveLocation = false, haveServer = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& l = lines[i];
        // Header names are matched in three spellings only. If a header is repeated, the last one
        // wins, while an invalid Location or an empty Server ends the parse unaccepted.
        if (startsWithAny(l, { "Location", "LOCATION", "location" })) {
            const QUrl url(headerValue(l), QUrl::StrictMode);
            if (!url.isValid())
                return a;
            a.location = url;
            haveLocation = true;
        } else if (startsWithAny(l, { "Server", "server", "SERVER" })) {
            a.server = headerValue(l);
            if (a.server.isEmpty())
                return a;
            haveServer = true;
        }
    }
    // Only a plain description on a router's own address is fetched: no other scheme, no name
    // to look up.
    if (!haveLocation || !haveServer || a.location.scheme() != QLatin1String("http")
        || QHostAddress(a.location.host()).isNull())
        return a;
    a.accepted = true;
    return a;
}

// Relies on document order: a controlURL counts only after a WAN connection serviceType has been
// seen. The control URLs of services listed earlier, such as one for layer 3 forwarding, are
// passed over because serviceName is still empty, and the first one after the match ends the
// search. A description without such a service leaves both fields empty.
DeviceDescription parseDescription(const QByteArray& data)
{
    DeviceDescription d;
    QXmlStreamReader xml(data);
    prepare(xml);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name.compare(QLatin1String("serviceType"), Qt::CaseInsensitive) == 0) {
            const QString text = elementText(xml);
            if (text.contains(QLatin1String("WANIPConnection"), Qt::CaseInsensitive))
                d.serviceName = QStringLiteral("WANIPConnection");
            else if (text.contains(QLatin1String("WANPPPConnection"), Qt::CaseInsensitive))
                d.serviceName = QStringLiteral("WANPPPConnection");
        } else if (!d.serviceName.isEmpty() && name.compare(QLatin1String("controlURL"), Qt::CaseInsensitive) == 0) {
            d.controlUrl = elementText(xml);
            break;
        }
    }
    return d;
}

// Fields the answer doesn't carry keep the value they had in out, so callers pass a fresh struct.
// The result tells only that the response element was found, not that all eight arguments were
// there.
bool parseMappingEntry(const QByteArray& data, UPnPForward& out)
{
    QXmlStreamReader xml(data);
    prepare(xml);
    bool inResponse = false;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (!inResponse) {
            inResponse = name.contains(QLatin1String("GetGenericPortMappingEntryResponse"), Qt::CaseInsensitive);
            // The text of the elements down to the response must not be read: elementText consumes
            // a whole element, and the arguments nested inside would be skipped with it.
            continue;
        }
        const QString text = elementText(xml);
        QString* field = name == QLatin1String("NewRemoteHost")  ? &out.remoteHost
            : name == QLatin1String("NewExternalPort")           ? &out.externalPort
            : name == QLatin1String("NewProtocol")               ? &out.protocol
            : name == QLatin1String("NewInternalPort")           ? &out.internalPort
            : name == QLatin1String("NewInternalClient")         ? &out.internalClient
            : name == QLatin1String("NewEnabled")                ? &out.enabled
            : name == QLatin1String("NewPortMappingDescription") ? &out.description
            : name == QLatin1String("NewLeaseDuration")          ? &out.leaseDuration
                                                                 : nullptr;
        // Unknown elements were still read to their end above, so their children are not mistaken
        // for arguments.
        if (field)
            *field = text;
    }
    return inResponse;
}

QString parseExternalAddress(const QByteArray& data)
{
    QXmlStreamReader xml(data);
    prepare(xml);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name().compare(QLatin1String("NewExternalIPAddress"), Qt::CaseInsensitive) == 0)
            return elementText(xml);
    }
    return {};
}

// An error code 718 with the description "Conflict" gives "<i>718</i> <i>Conflict</i> ". Router
// text is escaped because the result is shown as rich text. A body without fault elements gives an
// empty string, which slot_addedFwd uses to tell a silent router from one that explained itself.
QString soapFaultText(const QByteArray& data, const QString& localAddress, const QString& host)
{
    QString text;
    QXmlStreamReader xml(data);
    prepare(xml);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name.contains(QLatin1String("errorDescription"), Qt::CaseInsensitive)
            || name.contains(QLatin1String("errorCode"), Qt::CaseInsensitive))
            text += QStringLiteral("<i>") + elementText(xml).toHtmlEscaped() + QStringLiteral("</i> ");
    }
    if (text.contains(QLatin1String("unknown"), Qt::CaseInsensitive))
        text += tr("<br>Check if this PC (<i>%1</i> ) has port-forward privileges on your router (<i>%2</i> )")
                    .arg(localAddress.toHtmlEscaped(), host.toHtmlEscaped());
    return text;
}

// The quotes belong to the header value. WANIPConnection with AddPortMapping gives
// "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping", quotes included.
QString soapAction(const QString& service, const QString& action)
{
    return QStringLiteral("\"urn:schemas-upnp-org:service:%1:1#%2\"").arg(service, action);
}

QString soapBody(const QString& service, const QString& action, const QString& arguments)
{
    // An action without arguments, such as GetExternalIPAddress, becomes a self-closing element.
    // The strings go in with a single arg call, which replaces all places in one pass, so a "%1"
    // inside a mapping description stays as it is.
    const QString element = arguments.isEmpty()
        ? QStringLiteral("<u:%1 xmlns:u=\"urn:schemas-upnp-org:service:%2:1\"/>").arg(action, service)
        : QStringLiteral("<u:%1 xmlns:u=\"urn:schemas-upnp-org:service:%2:1\">%3</u:%1>")
              .arg(action, service, arguments);
    return QStringLiteral("<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"%1\" s:encodingStyle=\"%2\"><s:Body>%3"
                          "</s:Body></s:Envelope>")
        .arg(QLatin1String(kEnvelopeNs), QLatin1String(kEncodingNs), element);
}

namespace
{
// Escaping here keeps a value containing "<" or "&" from breaking the envelope; callers therefore
// pass plain, unescaped text.
QString arg(const char* name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value.toHtmlEscaped());
}
} // namespace

// Keep this order: UPnP expects the arguments of an action in the order in which the service
// defines them.
QString addMappingArguments(const UPnPForward& f)
{
    return arg("NewRemoteHost", f.remoteHost) + arg("NewExternalPort", f.externalPort) + arg("NewProtocol", f.protocol)
        + arg("NewInternalPort", f.internalPort) + arg("NewInternalClient", f.internalClient)
        + arg("NewEnabled", f.enabled) + arg("NewPortMappingDescription", f.description)
        + arg("NewLeaseDuration", f.leaseDuration);
}

// Remote host, external port and protocol together identify a mapping in the router's table, so
// the internal side isn't sent.
QString deleteMappingArguments(const UPnPForward& f)
{
    return arg("NewRemoteHost", f.remoteHost) + arg("NewExternalPort", f.externalPort) + arg("NewProtocol", f.protocol);
}

QString getRequest(const QUrl& url)
{
    return QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2:%3\r\nConnection: Close\r\n")
        .arg(QString::fromLatin1(url.path(QUrl::FullyEncoded).toLatin1()), url.host())
        .arg(url.port(80));
}

// content is joined on after the last arg call, so percent signs in the SOAP body can't be taken
// for places to fill. Port 80 stands in when the location names none.
QString postRequest(const QUrl& location, const QUrl& control, const QString& soapActionValue, const QString& content)
{
    return QStringLiteral("POST %1 HTTP/1.1\r\nHOST: %2:%3\r\nContent-length: %4\r\nContent-Type: text/xml\r\n"
                          "Connection: Close\r\nSOAPAction: %5\r\n\r\n")
               .arg(control.toDisplayString(), location.host())
               .arg(location.port(80))
               .arg(content.size())
               .arg(soapActionValue)
        + content;
}

// "HTTP/1.1 200 OK", a header, an empty line, "<x>" and "</x>", each ended by CR LF, give status
// 200 and the body "<x></x>". Empty input gives 417 and an empty body, so a connection that closed
// without a word reads as a failure.
HttpReply parseHttpReply(const QByteArray& raw)
{
    HttpReply r;
    const QList<QByteArray> parts = raw.split('\n');
    // Split at CR LF: a part counts only when the one before it ended with CR.
    QList<QByteArray> lines;
    QByteArray current;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += parts[i];
        if (i + 1 < parts.size()) {
            if (current.endsWith('\r')) {
                current.chop(1);
                lines.append(current);
                current.clear();
            } else {
                // A bare line feed is part of the line and is put back. A reply that uses only
                // bare line feeds stays one single line, which the status pattern doesn't match,
                // since its dot stops at a line feed; the status then stays 417.
                current += '\n';
            }
        }
    }
    lines.append(current);
    static const QRegularExpression statusLine(QRegularExpression::anchoredPattern(QStringLiteral("HTTP/.*")));
    bool statusSeen = false, inBody = false;
    for (const QByteArray& l : lines) {
        // The empty line itself adds nothing to the body. Later empty lines fall into the same
        // branch and vanish too.
        if (!inBody && l.isEmpty())
            inBody = true;
        if (inBody) {
            r.body += QString::fromUtf8(l).toLatin1();
            continue;
        }
        if (!statusSeen && statusLine.match(QString::fromUtf8(l)).hasMatch()) {
            statusSeen = true;
            int code = 0;
            // The starred word is skipped and not counted, so 1 means that a number followed it.
            // Without a number the status stays 417, and no later line is tried.
            if (std::sscanf(l.constData(), "%*s %d", &code) == 1)
                r.status = code;
        }
    }
    return r;
}

// Expects the address as text, with IPv6 in lower case as QHostAddress writes it. Text with fewer
// than four dotted parts, such as a host name, counts as public.
bool isPrivateAddress(const QString& address)
{
    if (address.contains(QLatin1Char(':')))
        return address.startsWith(QLatin1Char('f'));
    const QStringList p = address.split(QLatin1Char('.'));
    if (p.size() < 4)
        return false;
    const int second = p[1].toInt();
    return p[0] == QLatin1String("0") || p[0] == QLatin1String("10")
        || (p[0] == QLatin1String("100") && second >= 64 && second <= 127)
        || (p[0] == QLatin1String("169") && p[1] == QLatin1String("254"))
        || (p[0] == QLatin1String("172") && second >= 16 && second <= 31)
        || (p[0] == QLatin1String("192") && p[1] == QLatin1String("168"))
        || (p[0] == QLatin1String("198") && (second == 18 || second == 19));
}

QHostAddress echoAddress(const QByteArray& body)
{
    qsizetype n = 0;
    while (n < body.size() && n < 64
        && (std::isxdigit(static_cast<unsigned char>(body[n])) || body[n] == '.' || body[n] == ':'))
        ++n;
    QHostAddress a;
    if (!a.setAddress(QString::fromLatin1(body.left(n))))
        return {};
    return a;
}

bool sameMaskedIPv4(const QString& a, const QString& b, const QString& netmask)
{
    const QStringList x = a.split(QLatin1Char('.')), y = b.split(QLatin1Char('.')), m = netmask.split(QLatin1Char('.'));
    if (x.size() < 4 || y.size() < 4 || m.size() < 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if ((x[i].toInt() & m[i].toInt()) != (y[i].toInt() & m[i].toInt()))
            return false;
    return true;
}

} // namespace upnp
