#pragma once
// What the UPnP client reads from and writes to routers, as pure functions: the SSDP search
// and its answers, the device description, the SOAP requests and their answers, the HTTP reply
// of the minimal getter, and the address classification. Nothing here touches a socket; every
// reader takes bytes from the network and never trusts them.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

// One router port mapping: the eight SOAP arguments, as text.
struct UPnPForward {
    QString remoteHost; // NewRemoteHost
    QString externalPort; // NewExternalPort
    QString protocol; // NewProtocol
    QString internalPort; // NewInternalPort
    QString internalClient; // NewInternalClient
    QString enabled; // NewEnabled
    QString description; // NewPortMappingDescription
    QString leaseDuration; // NewLeaseDuration [s]; "0" permanent
    bool operator==(const UPnPForward&) const = default;
};
Q_DECLARE_METATYPE(UPnPForward)

namespace upnp
{

// The SSDP search for Internet gateway devices: 137 bytes, also the UDP reachability probe.
QByteArray searchRequest();

// A datagram that answers or announces an Internet gateway device. accepted only with an
// "InternetGatewayDevice" ST or NT line, a Location that is an http URL whose host is an IP
// address, and a Server text.
struct SsdpAnswer {
    bool accepted = false;
    QUrl location;
    QString server;
};
SsdpAnswer parseSsdpAnswer(const QByteArray& datagram);

// The WAN connection service of a device description; usable when both are set.
struct DeviceDescription {
    QString serviceName; // "WANIPConnection" or "WANPPPConnection"
    QString controlUrl;
};
DeviceDescription parseDescription(const QByteArray& xml);

// A GetGenericPortMappingEntry answer; false when it held no response element.
bool parseMappingEntry(const QByteArray& xml, UPnPForward& out);
// The text of the first NewExternalIPAddress element; empty when none.
QString parseExternalAddress(const QByteArray& xml);
// The fault of a SOAP answer as rich text: each errorCode and errorDescription in italics, in
// document order, escaped. With "unknown" in them the hint about port-forward privileges of
// localAddress on host follows.
QString soapFaultText(const QByteArray& xml, const QString& localAddress, const QString& host);

// The SOAP request body and SOAPAction header value of action on service, with the action
// element's inner XML (arguments, already escaped).
QString soapBody(const QString& service, const QString& action, const QString& arguments);
QString soapAction(const QString& service, const QString& action);
// The arguments of AddPortMapping, and of DeletePortMapping, escaped.
QString addMappingArguments(const UPnPForward& f);
QString deleteMappingArguments(const UPnPForward& f);

// The request texts of the minimal getter (without the final empty line).
QString getRequest(const QUrl& url);
QString postRequest(const QUrl& location, const QUrl& control, const QString& soapActionValue, const QString& content);

// The end of an exchange: the status of the first "HTTP/..." line (417 without one), and the
// body: every line from the first empty one on, joined without line breaks, in Latin-1.
struct HttpReply {
    int status = 417;
    QByteArray body;
};
HttpReply parseHttpReply(const QByteArray& raw);

// Private, shared and special-use ranges as the client counts them; IPv6 private when it
// starts with "f". Loopback counts as public.
bool isPrivateAddress(const QString& address);

// An address from the start of an IP-echo body; null when it starts with none.
QHostAddress echoAddress(const QByteArray& body);

// Whether two dotted IPv4 texts are equal under the netmask (all three need four parts).
bool sameMaskedIPv4(const QString& a, const QString& b, const QString& netmask);

} // namespace upnp
