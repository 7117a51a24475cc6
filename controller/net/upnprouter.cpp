/*
 * Drives one router through a chain of HTTP exchanges in which each reply starts the next:
 * description, external address, then the mapping table entry by entry until the router refuses an
 * index. Each slot checks its getter, schedules its deletion and moves the chain on. nextIndex is
 * shared by the table methods and doubles as the mark that a read is under way, with 0 meaning
 * none. Adding a mapping runs beside this chain and triggers a fresh read when it succeeds.
 * Removal blocks on a socket of its own instead.
 */
#include "controller/net/upnprouter.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QtDebug>

namespace
{
// Shared by all routers; it holds back only the forwardingFailed notice, while mappingAdded is
// still emitted.
bool g_quiet = false;
} // namespace

void UPnPRouter::setQuiet(bool quiet)
{
    g_quiet = quiet;
}

UPnPRouter::UPnPRouter(const QString& server, const QString& location, const QNetworkAddressEntry& boundEntry)
    : entry(boundEntry)
    , serverText(server)
    , descriptionUrl(location)
{
    auto* getter = new MiniGetter(entry);
    getter->setParent(this); // an exchange still under way goes with the router
    connect(getter, &MiniGetter::finished, this, &UPnPRouter::slot_downloadedXmlFile);
    getter->get(descriptionUrl);
}

// Needs serviceName and controlUrl, so it is usable only after the description was read. The
// caller connects finished to the slot for this action, and that slot disposes of the getter; the
// parent covers a router deleted first.
MiniGetter* UPnPRouter::soap(const QString& action, const QString& arguments)
{
    auto* getter = new MiniGetter(entry);
    getter->setParent(this);
    getter->post(descriptionUrl, QUrl(controlUrl), upnp::soapAction(serviceName, action),
        upnp::soapBody(serviceName, action, arguments));
    return getter;
}

void UPnPRouter::slot_downloadedXmlFile(QPointer<MiniGetter> getter)
{
    if (!getter)
        return;
    // The getter is still emitting its signal here, so it must not be deleted on the spot.
    getter->deleteLater();
    if (getter->statusCode != 200)
        return;
    const upnp::DeviceDescription d = upnp::parseDescription(getter->body);
    serviceName = d.serviceName;
    controlUrl = d.controlUrl;
    // The chain ends here for a device without a WAN connection service. The object stays, but
    // addPortMapping then returns without any signal and removePortMappingNow returns false.
    if (serviceName.isEmpty() || controlUrl.isEmpty())
        return;
    localAddress = getter->localAddress();
    // A v4-mapped local address compares as its IPv4 form.
    bool ok = false;
    const quint32 v4 = localAddress.toIPv4Address(&ok);
    if (ok)
        localAddress = QHostAddress(v4);
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip() == localAddress)
                netmask = e.netmask();
    requestWan();
}

void UPnPRouter::requestWan()
{
    MiniGetter* g = soap(QStringLiteral("GetExternalIPAddress"), QString());
    connect(g, &MiniGetter::finished, this, &UPnPRouter::slot_downloadedWAN);
}

void UPnPRouter::slot_downloadedWAN(QPointer<MiniGetter> getter)
{
    if (!getter)
        return;
    getter->deleteLater();
    if (getter->statusCode == 200)
        wanAddress = QHostAddress(upnp::parseExternalAddress(getter->body));
    // The table is read even when the address request failed; wanAddress then keeps its earlier
    // value.
    requestEntry();
}

void UPnPRouter::requestEntry()
{
    if (nextIndex == 0)
        forwards.clear();
    MiniGetter* g = soap(QStringLiteral("GetGenericPortMappingEntry"),
        QStringLiteral("<NewPortMappingIndex>%1</NewPortMappingIndex>").arg(nextIndex));
    // Counts the requests sent in this read, so it is at least 1 until the read ends.
    ++nextIndex;
    connect(g, &MiniGetter::finished, this, &UPnPRouter::slot_downloadedFwd);
}

void UPnPRouter::slot_downloadedFwd(QPointer<MiniGetter> getter)
{
    if (!getter)
        return;
    getter->deleteLater();
    // UPnP has no call that tells the table's size: an error for an index past the end is the
    // normal finish. With two mappings, indexes 0 and 1 answer 200 and index 2 fails, leaving two
    // entries in forwards.
    if (getter->statusCode == 200 && nextIndex < kMaxTableEntries) {
        UPnPForward f;
        if (upnp::parseMappingEntry(getter->body, f))
            forwards.append(f);
        requestEntry();
        return;
    }
    if (getter->statusCode == 200)
        qWarning("UPnP router %s: table read stopped after %u entries", qPrintable(host()), nextIndex);
    // The reset has to come before a reread, which would otherwise go on from the old index and
    // keep the old entries. The flag holds one reread, however many mappings were added meanwhile.
    nextIndex = 0;
    emit newRouterForwarding(host(), forwards);
    if (m_rereadPending) {
        m_rereadPending = false;
        requestEntry();
    }
}

void UPnPRouter::addPortMapping(const UPnPForward& mapping, bool quiet)
{
    if (serviceName.isEmpty() || controlUrl.isEmpty())
        return;
    MiniGetter* g = soap(QStringLiteral("AddPortMapping"), upnp::addMappingArguments(mapping));
    // Several additions can be under way at once, so the getter's address is the key that leads
    // the reply back to its mapping.
    m_adding.insert(g, mapping);
    if (quiet)
        m_quiet.insert(g);
    connect(g, &MiniGetter::finished, this, &UPnPRouter::slot_addedFwd);
}

void UPnPRouter::slot_addedFwd(QPointer<MiniGetter> getter)
{
    if (!getter)
        return;
    getter->deleteLater();
    // Both entries are removed before the outcome is looked at, because a later getter may be
    // created at the same address.
    const UPnPForward mapping = m_adding.take(getter.data());
    const bool quiet = m_quiet.remove(getter.data());
    if (getter->statusCode == 200) {
        emit mappingAdded(mapping, true, QString());
        // One read at a time: a read under way is followed by a fresh one.
        if (nextIndex == 0)
            requestEntry();
        else
            m_rereadPending = true;
        return;
    }
    errorText = upnp::soapFaultText(getter->body, localAddress.toString(), host());
    if (getter->statusCode == 0 && errorText.isEmpty())
        errorText = tr("<i>no answer from the router</i>");
    emit mappingAdded(mapping, false, errorText);
    if (quiet || g_quiet)
        return;
    emit forwardingFailed(tr("UPnP"),
        tr("<b>Unable to add Port-Forwarding:</b><br><br>%1<br><br>You can try setting the "
           "<a href=\"https://www.brenva.example/help/port-forwarding\">port-forward rule</a> yourself in "
           "<a href=\"http://%2/\">your router</a>")
            .arg(errorText, host().toHtmlEscaped()));
}

bool UPnPRouter::removePortMappingNow(const UPnPForward& mapping, int timeoutMs)
{
    if (serviceName.isEmpty() || controlUrl.isEmpty())
        return false;
    QElapsedTimer clock;
    clock.start();
    // One time budget covers connecting and reading: if connecting takes 300 of 1000 ms, 700
    // remain. It never drops below 1 because Qt takes -1 as waiting without limit.
    auto left = [&] { return std::max<qint64>(1, timeoutMs - clock.elapsed()); };
    QTcpSocket s;
    if (!entry.ip().isNull())
        s.bind(entry.ip(), 0);
    const QString action = QStringLiteral("DeletePortMapping");
    const QString request = upnp::postRequest(descriptionUrl, QUrl(controlUrl), upnp::soapAction(serviceName, action),
        upnp::soapBody(serviceName, action, upnp::deleteMappingArguments(mapping)));
    s.connectToHost(descriptionUrl.host(), static_cast<quint16>(descriptionUrl.port(80)));
    if (!s.waitForConnected(static_cast<int>(left())))
        return false;
    s.write(request.toUtf8() + "\r\n");
    QByteArray reply;
    while (s.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs && reply.size() < 65536) {
        if (s.waitForReadyRead(static_cast<int>(left())))
            reply += s.readAll();
        // Ends the wait early for a router that leaves the connection open after its answer. With
        // another prefix on the envelope, the loop runs until the connection closes, the time is
        // up or 64 KB have arrived.
        if (reply.contains("</s:Envelope>"))
            break;
    }
    reply += s.readAll();
    s.abort();
    return upnp::parseHttpReply(reply).status == 200;
}
