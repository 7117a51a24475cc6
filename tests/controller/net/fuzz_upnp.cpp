// What routers and the network send the UPnP client: SSDP datagrams, device descriptions,
// SOAP answers and HTTP replies. Whatever the bytes, every reader ends and its results stay
// within what it was given.

#include "controller/net/upnpparse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const upnp::SsdpAnswer a = upnp::parseSsdpAnswer(bytes);
    if (a.accepted && (a.location.scheme() != QLatin1String("http") || a.server.isEmpty()))
        std::abort();
    const upnp::DeviceDescription d = upnp::parseDescription(bytes);
    if (!d.serviceName.isEmpty() && d.serviceName != QLatin1String("WANIPConnection")
        && d.serviceName != QLatin1String("WANPPPConnection"))
        std::abort();
    UPnPForward f;
    upnp::parseMappingEntry(bytes, f);
    upnp::parseExternalAddress(bytes);
    // The fault text goes into rich text: no markup of the router's may survive.
    const QString fault = upnp::soapFaultText(bytes, QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1"));
    if (fault.contains(QLatin1String("<a")) || fault.contains(QLatin1String("<script")))
        std::abort();
    const upnp::HttpReply r = upnp::parseHttpReply(bytes);
    if (r.body.size() > bytes.size())
        std::abort();
    upnp::echoAddress(r.body);
    return 0;
}
