// The UPnP client on loopback: the readers of SSDP, descriptions, SOAP and HTTP replies as
// tables; the getter's end in every case; a router simulated here (slow, garbage, endless
// tables, faults); the public address from an IP-echo server and the reachability test.

#include "controller/net/minigetter.h"
#include "controller/net/upnpio.h"
#include "controller/net/upnpparse.h"
#include "controller/netns.h"
#include "fakehttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace
{

QNetworkAddressEntry loopbackEntry()
{
    QNetworkAddressEntry e;
    e.setIp(QHostAddress::LocalHost);
    e.setPrefixLength(8);
    return e;
}

// Builds an SSDP datagram from complete header lines, so a test can misspell a header name as well
// as its value. A null location or server leaves that line out.
QByteArray ssdp(const QByteArray& first, const QByteArray& st, const QByteArray& location, const QByteArray& server)
{
    QByteArray d = first + "\r\n" + "CACHE-CONTROL: max-age=120\r\n" + st + "\r\n";
    // The test is for null, not for empty: an empty but non-null text would add a bare line end,
    // which closes the header block early.
    if (!location.isNull())
        d += location + "\r\n";
    if (!server.isNull())
        d += server + "\r\n";
    return d + "\r\n";
}

} // namespace

TEST(UpnpParse, SearchAnswers)
{
    const QByteArray st = "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1";
    const QByteArray loc = "LOCATION: http://192.168.1.1:5000/rootDesc.xml";
    const QByteArray srv = "SERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1";
    struct Case {
        const char* what;
        QByteArray datagram;
        bool accepted;
    } cases[] = {
        { "answer", ssdp("HTTP/1.1 200 OK", st, loc, srv), true },
        { "notify", ssdp("NOTIFY * HTTP/1.1", "NT: urn:schemas-upnp-org:device:InternetGatewayDevice:1", loc, srv),
            true },
        { "own search", ssdp("M-SEARCH * HTTP/1.1", st, loc, srv), false },
        { "other first line", ssdp("HELLO", st, loc, srv), false },
        { "only a WAN device",
            ssdp("HTTP/1.1 200 OK", "ST: urn:schemas-upnp-org:device:WANConnectionDevice:1", loc, srv), false },
        { "lower-case st", ssdp("HTTP/1.1 200 OK", "st: urn:schemas-upnp-org:device:InternetGatewayDevice:1", loc, srv),
            false },
        { "invalid location", ssdp("HTTP/1.1 200 OK", st, "Location: http://[bad", srv), false },
        { "empty server", ssdp("HTTP/1.1 200 OK", st, loc, "Server:   "), false },
        { "no location", ssdp("HTTP/1.1 200 OK", st, QByteArray(), srv), false },
        { "https location", ssdp("HTTP/1.1 200 OK", st, "Location: https://192.168.1.1/d.xml", srv), false },
        { "file location", ssdp("HTTP/1.1 200 OK", st, "Location: file:///etc/passwd", srv), false },
        { "named host", ssdp("HTTP/1.1 200 OK", st, "Location: http://router.example:80/d.xml", srv), false },
        { "garbage", QByteArray("\xff\xfe\x00\x01 ST: InternetGatewayDevice", 27), false },
        { "empty", QByteArray(), false },
    };
    // The accepted rows share one location and one server text, so the expected values can be
    // fixed here. For refused rows only the flag is checked.
    for (const Case& c : cases) {
        const upnp::SsdpAnswer a = upnp::parseSsdpAnswer(c.datagram);
        EXPECT_EQ(a.accepted, c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(a.location, QUrl(QStringLiteral("http://192.168.1.1:5000/rootDesc.xml")));
            EXPECT_EQ(a.server, QStringLiteral("Debian/12 UPnP/1.1 MiniUPnPd/2.3.1"));
        }
    }
    // Pins the exact length of the search text, so a lost line end or a changed header shows up
    // here.
    EXPECT_EQ(upnp::searchRequest().size(), 137);
}

TEST(UpnpParse, DescriptionEntriesAndFaults)
{
    const QByteArray desc = "<?xml version=\"1.0\"?><root><device><serviceList>"
                            "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
                            "<controlURL>/ctl/L3F</controlURL></service>"
                            "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
                            "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>";
    // The forwarding service comes first and also has a control URL. The result must pair the WAN
    // service with its own URL, not with the first one in the text.
    upnp::DeviceDescription d = upnp::parseDescription(desc);
    EXPECT_EQ(d.serviceName, QStringLiteral("WANIPConnection"));
    EXPECT_EQ(d.controlUrl, QStringLiteral("/ctl/IPConn"));
    // The root and x elements are left open: what was read before the text breaks off still
    // counts. In the next text the break comes before a control URL, which therefore stays empty.
    d = upnp::parseDescription("<root><serviceType>WANPPPConnection</serviceType><x><controlURL>/p</controlURL>");
    EXPECT_EQ(d.serviceName, QStringLiteral("WANPPPConnection"));
    EXPECT_EQ(d.controlUrl, QStringLiteral("/p"));
    d = upnp::parseDescription("<root><serviceType>WANIPConnection</serviceType><<<");
    EXPECT_TRUE(d.controlUrl.isEmpty());

    UPnPForward f;
    // The trailing lower-case newprotocol element holds TCP while the result below keeps UDP, so a
    // mapping entry's names are matched with their case. The external address further down is
    // found under a lower-case name.
    EXPECT_TRUE(upnp::parseMappingEntry(
        "<s:Envelope><s:Body><u:GetGenericPortMappingEntryResponse><NewRemoteHost></NewRemoteHost>"
        "<NewExternalPort>6000</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>5004</NewInternalPort>"
        "<NewInternalClient>192.168.1.10</NewInternalClient><NewEnabled>1</NewEnabled>"
        "<NewPortMappingDescription>qira5004u</NewPortMappingDescription><NewLeaseDuration>3600</NewLeaseDuration>"
        "<newprotocol>TCP</newprotocol></u:GetGenericPortMappingEntryResponse></s:Body></s:Envelope>",
        f));
    EXPECT_EQ(f, (UPnPForward { "", "6000", "UDP", "5004", "192.168.1.10", "1", "qira5004u", "3600" }));
    UPnPForward none;
    // An entry without its response element is refused, and the output argument keeps its empty
    // fields.
    EXPECT_FALSE(upnp::parseMappingEntry("<s:Envelope><NewExternalPort>1</NewExternalPort></s:Envelope>", none));
    EXPECT_TRUE(none.externalPort.isEmpty());

    EXPECT_EQ(upnp::parseExternalAddress("<a><newexternalipaddress>11.1.1.5</newexternalipaddress></a>"),
        QStringLiteral("11.1.1.5"));

    // Fault texts go into rich text: the router's words are escaped.
    EXPECT_EQ(upnp::soapFaultText("<s:Fault><detail><UPnPError><errorCode>718</errorCode>"
                                  "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail>"
                                  "</s:Fault>",
                  "192.168.1.10", "192.168.1.1"),
        QStringLiteral("<i>718</i> <i>ConflictInMappingEntry</i> "));
    // The XML reader turns the router's &lt; back into a real angle bracket, so the text has to be
    // escaped again before display. This fault also brings a hint about privileges, which the
    // exact comparison for 718 above shows is not added there.
    const QString hostile = upnp::soapFaultText(
        "<x><errorDescription>Unknown &lt;a href='http://evil'&gt;click&lt;/a&gt;</errorDescription></x>", "10.0.0.2",
        "10.0.0.1");
    EXPECT_FALSE(hostile.contains(QLatin1String("<a href")));
    EXPECT_TRUE(hostile.contains(QLatin1String("&lt;a href")));
    EXPECT_TRUE(hostile.contains(QLatin1String("port-forward privileges")));
}

TEST(UpnpParse, HttpRequestsAndReplies)
{
    upnp::HttpReply r = upnp::parseHttpReply("HTTP/1.1 200 OK\r\nServer: x\r\n\r\nline one\r\nline two\r\n");
    EXPECT_EQ(r.status, 200);
    // Line ends inside the body are dropped, so the two lines run together.
    EXPECT_EQ(r.body, QByteArray("line oneline two"));
    r = upnp::parseHttpReply("HTTP/1.1 200 OK\nServer: x\n\nbody\n");
    // Bare line feeds do not count as line ends: the status line is not recognised, and 417 marks
    // a reply that could not be read.
    EXPECT_EQ(r.status, 417);
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(upnp::parseHttpReply("garbage\r\n\r\nbody").status, 417);
    EXPECT_EQ(upnp::parseHttpReply("HTTP/1.0 500 Internal\r\n\r\n").status, 500);

    // The query and the fragment are left out of the request line, and the port is written into
    // Host even when it is 80.
    EXPECT_TRUE(upnp::getRequest(QUrl(QStringLiteral("http://192.0.2.1:80/ip?x=1#f")))
                    .startsWith(QLatin1String("GET /ip HTTP/1.1\r\nHost: 192.0.2.1:80\r\n")));
    const QString content(246, QLatin1Char('a'));
    const QString post = upnp::postRequest(QUrl(QStringLiteral("http://192.168.1.1:5000/rootDesc.xml")),
                             QUrl(QStringLiteral("/ctl/IPConn")), upnp::soapAction("WANIPConnection", "X"), content)
        + QStringLiteral("\r\n");
    EXPECT_TRUE(post.startsWith(
        QLatin1String("POST /ctl/IPConn HTTP/1.1\r\nHOST: 192.168.1.1:5000\r\nContent-length: 246\r\n")));
    // The first blank line ends the headers, and 4 skips its two line ends. What remains is 248
    // bytes: 246 of content plus the line end added above, so postRequest itself puts nothing
    // after the content and Content-length counts the content alone.
    EXPECT_EQ(post.size() - post.indexOf(QLatin1String("\r\n\r\n")) - 4, 248);

    // Mapping texts are escaped into the request.
    UPnPForward f { "", "5004", "UDP", "5004", "10.0.0.2", "1", "a<b>&c", "3600" };
    EXPECT_TRUE(upnp::addMappingArguments(f).contains(QLatin1String("<NewPortMappingDescription>a&lt;b&gt;&amp;c<")));
}

TEST(UpnpParse, Addresses)
{
    for (const char* a : { "100.64.0.1", "198.19.255.1", "fe80::1", "fd00::1", "10.0.0.17", "192.168.1.1", "0.1.2.3",
             "172.16.0.1", "172.31.255.1", "169.254.1.1" })
        EXPECT_TRUE(upnp::isPrivateAddress(QString::fromLatin1(a))) << a;
    for (const char* a : { "100.128.0.1", "127.0.0.1", "2001:db8::1", "10.1", "172.32.0.1", "11.1.1.5", "" })
        EXPECT_FALSE(upnp::isPrivateAddress(QString::fromLatin1(a))) << a;
    EXPECT_TRUE(upnp::sameMaskedIPv4("192.168.1.1", "192.168.1.77", "255.255.255.0"));
    EXPECT_FALSE(upnp::sameMaskedIPv4("192.168.2.1", "192.168.1.77", "255.255.255.0"));
    EXPECT_FALSE(upnp::sameMaskedIPv4("192.168.1.1", "", "255.255.255.0"));
    EXPECT_EQ(upnp::echoAddress("203.0.113.9"), QHostAddress(QStringLiteral("203.0.113.9")));
    // Only the leading address is taken, so markup that follows it does no harm; a text that
    // starts with markup gives a null address.
    EXPECT_EQ(upnp::echoAddress("203.0.113.9<html>"), QHostAddress(QStringLiteral("203.0.113.9")));
    EXPECT_TRUE(upnp::echoAddress("<html>").isNull());
}

// ---- the getter -----------------------------------------------------------------------------

TEST(MiniGetter, EveryExchangeEndsOnce)
{
    // One exchange: how the server answers, how long the getter may wait, and the status and body
    // it must end with. Status 0 means that no usable reply came, whether through silence or an
    // oversized reply; 417 means a reply came whose status line could not be read.
    struct Case {
        const char* what;
        std::function<FakeHttp::Answer(const QByteArray&)> handler;
        int timeoutMs;
        int status;
        QByteArray body;
    } cases[] = {
        { "reply", [](const QByteArray&) { return FakeHttp::Answer { httpOk("a\r\nb") }; }, 3000, 200, "ab" },
        { "envelope, connection kept open",
            [](const QByteArray&) {
                return FakeHttp::Answer { httpOk("<s:Envelope></s:Envelope>"), false };
            },
            3000, 200, "<s:Envelope></s:Envelope>" },
        { "silent server",
            [](const QByteArray&) {
                return FakeHttp::Answer { {}, false };
            },
            300, 0, "" },
        { "endless reply",
            [](const QByteArray&) {
                // The body alone is ten bytes over the getter's limit and the connection stays
                // open, so the getter has to stop by itself. It then reports neither the status
                // 200 nor the part already received.
                return FakeHttp::Answer { httpOk(QByteArray(MiniGetter::kMaxReplyBytes + 10, 'x')), false };
            },
            3000, 0, "" },
        { "no status line", [](const QByteArray&) { return FakeHttp::Answer { "hello\r\n\r\nbody" }; }, 3000, 417,
            "body" },
    };
    for (const Case& c : cases) {
        FakeHttp server(c.handler);
        // The getter is created anew for each row and deleted at the end of the loop body, after
        // the checks have read its status and body.
        auto* g = new MiniGetter(loopbackEntry(), c.timeoutMs);
        // The spy is attached before get() is called, so an end reported at once is counted too.
        QSignalSpy done(g, &MiniGetter::finished);
        g->get(QUrl(QStringLiteral("http://127.0.0.1:%1/desc.xml?q=1").arg(server.port())));
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }, 5000)) << c.what;
        EXPECT_EQ(g->statusCode, c.status) << c.what;
        EXPECT_EQ(g->body, c.body) << c.what;
        QCoreApplication::processEvents();
        // A condition that stays false turns waitFor into a pause with events still running. A
        // second finished signal, for example from a late time-out or disconnect, would arrive in
        // this time and fail the count below.
        waitFor([] { return false; }, 100);
        EXPECT_EQ(done.count(), 1) << c.what;
        if (!server.requests().isEmpty()) {
            EXPECT_TRUE(server.requests()[0].startsWith("GET /desc.xml HTTP/1.1\r\n")) << c.what;
        }
        delete g;
    }
    // Nobody listening: refused, still one end.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the probe again leaves a number on which
    // nobody listens.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    auto* g = new MiniGetter(loopbackEntry(), 2000);
    QSignalSpy done(g, &MiniGetter::finished);
    g->get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort)));
    ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
    EXPECT_EQ(g->statusCode, 0);
    delete g;
}

// A getter deleted with its connection open (its router goes) ends silently: the socket's own
// destructor closes the connection, after the getter's part is gone.
TEST(MiniGetter, DeletedWhileConnectedSaysNothing)
{
    // An empty answer with the connection kept open holds the getter in the connected state for
    // the deletion below.
    FakeHttp server([](const QByteArray&) { return FakeHttp::Answer { {}, false }; });
    auto* g = new MiniGetter(loopbackEntry(), 5000);
    g->get(QUrl(QStringLiteral("http://127.0.0.1:%1/desc.xml").arg(server.port())));
    // The request must have reached the server first; otherwise the deletion might hit a getter
    // that is still connecting, which is a different case.
    ASSERT_TRUE(waitFor([&] { return !server.requests().isEmpty(); }, 5000));
    ASSERT_EQ(g->state(), QAbstractSocket::ConnectedState);
    QObject watcher;
    int ends = 0;
    // The connection is made only now and has its own context object, so it counts just the ends
    // reported from the deletion onwards.
    QObject::connect(g, &MiniGetter::finished, &watcher, [&] { ++ends; });
    delete g;
    QCoreApplication::processEvents();
    EXPECT_EQ(ends, 0);
}

// ---- a router simulated here ----------------------------------------------------------------

namespace
{

// A function object that serves as FakeHttp handler. GET returns the description; any other
// request is taken as SOAP and answered by its action name from the table. The test sets up the
// table and the fault switches, then reads back what was asked in soapCalls, indexes and actions.
struct SimRouter {
    QList<UPnPForward> table;
    QByteArray addFault; // an errorCode/errorDescription pair to answer AddPortMapping with
    bool endless = false; // every index answers 200
    bool garbage = false; // the description is not XML
    int soapCalls = 0;
    // The table indexes asked for, in order, including the one past the end that finishes a read.
    QList<int> indexes;
    QList<QByteArray> actions;

    // SOAP faults travel with HTTP status 500, so the client has to read the body of a failed
    // reply as well.
    static QByteArray fault(const QByteArray& detail)
    {
        return httpOk("<s:Envelope><s:Body><s:Fault><detail><UPnPError>" + detail
                + "</UPnPError></detail></s:Fault></s:Body></s:Envelope>",
            500);
    }
    // Returns the raw text between the opening tag and the next closing tag, without decoding
    // escapes; a missing element gives a null array. If "<NewExternalPort>" (17 characters) starts
    // at 100 and "</" follows at 121, the result is the 4 characters from 117.
    static QByteArray field(const QByteArray& req, const char* name)
    {
        const QByteArray open = QByteArray("<") + name + ">";
        const qsizetype a = req.indexOf(open);
        return a < 0 ? QByteArray() : req.mid(a + open.size(), req.indexOf("</", a) - a - open.size());
    }
    FakeHttp::Answer operator()(const QByteArray& req)
    {
        if (req.startsWith("GET")) {
            if (garbage)
                return { httpOk("\x01\x02<<<>>>not xml") };
            return { httpOk("<?xml version=\"1.0\"?><root><device><serviceList><service>"
                            "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                            "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></root>") };
        }
        ++soapCalls;
        // The action name stands between the # of the SOAPAction header and the closing quote.
        // With # at 200 and the quote at 215, the 14 characters between them are "AddPortMapping".
        const qsizetype a = req.indexOf("#");
        const QByteArray action = req.mid(a + 1, req.indexOf('"', a) - a - 1);
        actions.append(action);
        if (action == "GetExternalIPAddress")
            return { httpOk("<s:Envelope><s:Body><u:R><NewExternalIPAddress>11.1.1.5</NewExternalIPAddress>"
                            "</u:R></s:Body></s:Envelope>") };
        if (action == "GetGenericPortMappingEntry") {
            const int i = field(req, "NewPortMappingIndex").toInt();
            indexes.append(i);
            // The fault for an index past the end is how the client learns that the table is
            // finished, so a table of n rows costs n + 1 requests.
            if (!endless && i >= table.size())
                return { fault(
                    "<errorCode>713</errorCode><errorDescription>SpecifiedArrayIndexInvalid</errorDescription>") };
            const UPnPForward f = endless ? UPnPForward { "", "1", "UDP", "1", "127.0.0.1", "1", "x", "0" } : table[i];
            // The entry is written with the client's own argument writer, which uses the same
            // element names as the reply.
            return { httpOk("<s:Envelope><s:Body><u:GetGenericPortMappingEntryResponse>"
                + upnp::addMappingArguments(f).toUtf8()
                + "</u:GetGenericPortMappingEntryResponse></s:Body></s:Envelope>") };
        }
        if (action == "AddPortMapping") {
            // The fault is returned before anything is stored, so the table stays as it was.
            if (!addFault.isEmpty())
                return { fault(addFault) };
            // The remote host is not copied from the request, so a stored row has it empty, as the
            // comparison in the lease test expects.
            UPnPForward f;
            f.externalPort = QString::fromUtf8(field(req, "NewExternalPort"));
            f.protocol = QString::fromUtf8(field(req, "NewProtocol"));
            f.internalPort = QString::fromUtf8(field(req, "NewInternalPort"));
            f.internalClient = QString::fromUtf8(field(req, "NewInternalClient"));
            f.enabled = QString::fromUtf8(field(req, "NewEnabled"));
            f.description = QString::fromUtf8(field(req, "NewPortMappingDescription"));
            f.leaseDuration = QString::fromUtf8(field(req, "NewLeaseDuration"));
            table.append(f);
            return { httpOk("<s:Envelope><s:Body><u:AddPortMappingResponse/></s:Body></s:Envelope>") };
        }
        if (action == "DeletePortMapping") {
            const QString port = QString::fromUtf8(field(req, "NewExternalPort"));
            // Rows are matched by external port alone, whatever their protocol.
            table.removeIf([&](const UPnPForward& f) { return f.externalPort == port; });
            return { httpOk("<s:Envelope><s:Body><u:DeletePortMappingResponse/></s:Body></s:Envelope>") };
        }
        return { fault("<errorCode>401</errorCode>") };
    }
};

// Gives each test a fresh simulated router, its HTTP server and a client bound on loopback. The
// members are destroyed in reverse order: the client goes first while its router can still be
// reached, then the server, whose handler uses sim.
class UpnpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UPnPRouter::setQuiet(true);
        // The handler refers to the fixture's sim and does not copy it, so a test can change the
        // table or the switches after SetUp and the next request sees it.
        server = std::make_unique<FakeHttp>([this](const QByteArray& r) { return sim(r); });
        client = std::make_unique<UPnPio>(QList<QNetworkAddressEntry> { loopbackEntry() }, nullptr);
        // Without a bound socket the client has no port that announce could send to.
        ASSERT_EQ(client->state(), QAbstractSocket::BoundState);
    }
    QByteArray answer(quint16 port) const
    {
        return ssdp("HTTP/1.1 200 OK", "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1",
            "LOCATION: http://127.0.0.1:" + QByteArray::number(port) + "/rootDesc.xml", "SERVER: sim/1 UPnP/1.1");
    }
    // Sends a datagram to the client from 127.0.0.1.
    void announce(const QByteArray& d)
    {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0);
        s.writeDatagram(d, QHostAddress::LocalHost, client->localPort());
        // Gives the client time to read the datagram, so callers can check the router list
        // straight away, also when the datagram must have no effect.
        waitFor([] { return false; }, 50);
    }
    // The table reports of the client, last one first.
    void discovered(QSignalSpy& reports)
    {
        announce(answer(server->port()));
        ASSERT_EQ(client->routerList().size(), 1);
        ASSERT_TRUE(waitFor([&] { return reports.count() > 0; }));
    }

    SimRouter sim;
    std::unique_ptr<FakeHttp> server;
    std::unique_ptr<UPnPio> client;
};

} // namespace

TEST_F(UpnpClientTest, DiscoversReadsTheTableAndMapsWithALease)
{
    sim.table = { { "", "7000", "TCP", "7000", "127.0.0.5", "1", "other", "0" },
        { "", "7001", "UDP", "7001", "127.0.0.5", "1", "other", "0" },
        { "", "6000", "UDP", "5004", "127.0.0.1", "1", "qira", "0" } };
    QSignalSpy reports(client.get(), &UPnPio::newRouterForwarding);
    discovered(reports);
    // The same answer again, and an answer naming another host than its sender: no router.
    announce(answer(server->port()));
    announce(ssdp("HTTP/1.1 200 OK", "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1",
        "LOCATION: http://127.0.0.2:" + QByteArray::number(server->port()) + "/rootDesc.xml", "SERVER: sim/1"));
    EXPECT_EQ(client->routerList().size(), 1);

    UPnPRouter* r = client->routerList().first();
    EXPECT_EQ(r->service(), QStringLiteral("WANIPConnection"));
    EXPECT_EQ(r->control(), QStringLiteral("/ctl/IPConn"));
    EXPECT_EQ(r->wan(), QHostAddress(QStringLiteral("11.1.1.5")));
    EXPECT_EQ(r->local(), QHostAddress::LocalHost);
    // Three rows take four requests; index 3 draws the fault that ends the read.
    EXPECT_EQ(sim.indexes, (QList<int> { 0, 1, 2, 3 }));
    EXPECT_EQ(reports.last().at(1).value<QList<UPnPForward>>().size(), 3);
    EXPECT_EQ(client->forwardedPort(5004), 6000);
    // 0 means that no mapping leads to this port.
    EXPECT_EQ(client->forwardedPort(5006), 0);
    EXPECT_EQ(client->externalAddress(false), QStringLiteral("11.1.1.5"));
    // The route runs from the client's address over the router's host to the router's WAN address.
    EXPECT_EQ(client->networkRoute(), QStringLiteral("127.0.0.1 -> 127.0.0.1 -> 11.1.1.5"));

    // A mapping: a finite lease, the table read again from index 0, and what was mapped is known.
    sim.indexes.clear();
    client->addForwarding(5006, false);
    // The table now has four rows, so a complete second read asks for indexes 0 to 4, five
    // requests. Waiting for both conditions makes sure that the read has finished, not only the
    // mapping.
    ASSERT_TRUE(waitFor([&] { return sim.table.size() == 4 && sim.indexes.size() == 5; }));
    EXPECT_EQ(sim.table.last(), (UPnPForward { "", "5006", "UDP", "5006", "127.0.0.1", "1", "qira5006u", "3600" }));
    EXPECT_EQ(sim.indexes.first(), 0);
    EXPECT_EQ(client->mappingsMade(), QStringList { "UDP 127.0.0.1:5006 -> 127.0.0.1:5006" });

    // The removal at the end waits for the router's answer; this router lives on the same
    // thread, so the wait runs out and stays bounded (the interop test sees the removal).
    QElapsedTimer t;
    t.start();
    // Destroyed here and not by the fixture, so that the time of the removal can be measured. The
    // extra 500 ms below allow for scheduling.
    client.reset();
    EXPECT_LT(t.elapsed(), UPnPio::kRemoveTimeoutMs + 500);
}

TEST_F(UpnpClientTest, FaultsAreShownEscapedAndNothingIsReread)
{
    // The angle brackets are escaped once, as XML requires. The client decodes them while reading
    // and escapes them again for display, so lastError shows the same &lt;b&gt; as written here.
    sim.addFault
        = "<errorCode>718</errorCode><errorDescription>Conflict&lt;b&gt;InMappingEntry&lt;/b&gt;</errorDescription>";
    QSignalSpy reports(client.get(), &UPnPio::newRouterForwarding);
    discovered(reports);
    UPnPRouter* r = client->routerList().first();
    QSignalSpy added(r, &UPnPRouter::mappingAdded);
    // The count after the first table read. It must be unchanged at the end, because a refused
    // mapping gives no reason to read the table again.
    const int reads = static_cast<int>(sim.indexes.size());
    client->addForwarding(5004, true);
    ASSERT_TRUE(waitFor([&] { return added.count() == 1; }));
    EXPECT_FALSE(added.first().at(1).toBool());
    EXPECT_EQ(r->lastError(), QStringLiteral("<i>718</i> <i>Conflict&lt;b&gt;InMappingEntry&lt;/b&gt;</i> "));
    // Leaves time for a repeated read to show itself before the count is compared.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(sim.indexes.size(), reads);
    EXPECT_TRUE(client->mappingsMade().isEmpty());
}

TEST_F(UpnpClientTest, EndlessTableIsCut)
{
    sim.endless = true;
    QSignalSpy reports(client.get(), &UPnPio::newRouterForwarding);
    announce(answer(server->port()));
    // Each entry is a request of its own, so reading up to the limit needs far more time than the
    // other waits.
    ASSERT_TRUE(waitFor([&] { return reports.count() > 0; }, 20000));
    // The last request allowed is still sent and answered, but its entry is not kept:
    // kMaxTableEntries requests give one entry fewer.
    EXPECT_EQ(reports.first().at(1).value<QList<UPnPForward>>().size(), UPnPRouter::kMaxTableEntries - 1);
    EXPECT_EQ(sim.indexes.size(), UPnPRouter::kMaxTableEntries);
}

TEST_F(UpnpClientTest, GarbageDescriptionLeavesTheRouterIdle)
{
    sim.garbage = true;
    QSignalSpy reports(client.get(), &UPnPio::newRouterForwarding);
    announce(answer(server->port()));
    // The search answer alone puts the router on the list; its description is fetched afterwards.
    ASSERT_EQ(client->routerList().size(), 1);
    waitFor([] { return false; }, 300);
    // Without a readable description there is no control URL, so not a single SOAP call can be
    // sent and no table is reported.
    EXPECT_EQ(sim.soapCalls, 0);
    EXPECT_EQ(reports.count(), 0);
    EXPECT_TRUE(client->routerExternalAddress().isEmpty());
    client->addForwarding(5004, false); // nowhere to send it
    EXPECT_EQ(sim.soapCalls, 0);
}

TEST_F(UpnpClientTest, SlowRouterTimesOutAndStops)
{
    FakeHttp slow([](const QByteArray&) { return FakeHttp::Answer { {}, false }; });
    QSignalSpy reports(client.get(), &UPnPio::newRouterForwarding);
    // The location points to the silent server and not to the fixture's, so the description
    // request is the one that gets no answer.
    announce(answer(slow.port()));
    ASSERT_EQ(client->routerList().size(), 1);
    ASSERT_TRUE(waitFor([&] { return slow.requests().size() == 1; }));
    // Waits past the getter's own time-out, so a repeated request would have been sent by then.
    // The count staying at 1 shows that the client does not try again.
    waitFor([] { return false; }, MiniGetter::kTimeoutMs + 500);
    EXPECT_EQ(slow.requests().size(), 1);
    EXPECT_EQ(reports.count(), 0);
}

// ---- public address and reachability --------------------------------------------------------

TEST(UpnpReach, NoPublicAddressFailsAtOnce)
{
    QNetworkAddressEntry privateEntry;
    privateEntry.setIp(QHostAddress(QStringLiteral("192.168.254.254"))); // not ours: the bind fails
    privateEntry.setPrefixLength(24);
    UPnPio client(QList<QNetworkAddressEntry> { privateEntry }, nullptr);
    EXPECT_TRUE(client.status().startsWith(QLatin1String("Cannot bind 192.168.254.254 to UDP port")));
    QSignalSpy result(&client, &UPnPio::portTestresult);
    client.testPort(QHostAddress::LocalHost, 5004, false);
    // The result is checked without waiting: with no public address to probe, testPort has to
    // report failure before it returns.
    ASSERT_EQ(result.count(), 1);
    // The second value is the port tested and the third tells whether it was reached.
    EXPECT_EQ(result.first(), (QList<QVariant> { false, 5004, false }));
    EXPECT_EQ(client.status(), QStringLiteral("No UPNP router response"));
    EXPECT_EQ(client.pendingTestCount(), 0);
}

TEST(UpnpReach, EchoAddressAndProbes)
{
    // The IP-echo service answers with the caller's address.
    FakeHttp echo([](const QByteArray&) { return FakeHttp::Answer { "HTTP/1.1 200 OK\r\n\r\n127.0.0.1\r\n" }; });
    UPnPio client(QList<QNetworkAddressEntry> { loopbackEntry() }, nullptr);
    client.requestWanAddress(); // not set: nothing asked
    EXPECT_TRUE(client.echo().isNull());
    // Host and port are enough: the client adds the scheme and the path /ip, as the request line
    // below shows. The last UpnpReach test passes a complete URL instead.
    client.setEchoService(QStringLiteral("127.0.0.1:%1").arg(echo.port()));
    QSignalSpy route(&client, &UPnPio::newRouterForwarding);
    client.requestWanAddress();
    // The arrival of the echo address is announced by the same signal as a router's table, since
    // both can change the route.
    ASSERT_TRUE(waitFor([&] { return route.count() == 1; }));
    EXPECT_TRUE(echo.requests().first().startsWith("GET /ip HTTP/1.1\r\n"));
    EXPECT_EQ(client.echo(), QHostAddress::LocalHost);
    EXPECT_EQ(client.externalAddress(false), QStringLiteral("127.0.0.1"));
    // With no router known, the route has just the local address and the public one.
    EXPECT_EQ(client.networkRoute(), QStringLiteral("127.0.0.1 -> 127.0.0.1"));

    QSignalSpy result(&client, &UPnPio::portTestresult);
    QUdpSocket spare;
    // Finds a free UDP port and gives it back, because the client must be able to bind it itself
    // for the test. The TCP port below is found in the same way.
    spare.bind(QHostAddress::LocalHost, 0);
    const quint16 udpPort = spare.localPort();
    spare.close();
    client.testPort(QHostAddress::LocalHost, udpPort, false); // reachable: the probe comes back
    ASSERT_TRUE(waitFor([&] { return result.count() == 1; }));
    EXPECT_EQ(result.last(), (QList<QVariant> { false, int(udpPort), true }));

    QTcpServer spareTcp;
    spareTcp.listen(QHostAddress::LocalHost, 0);
    const quint16 tcpPort = spareTcp.serverPort();
    spareTcp.close();
    // The last argument selects TCP.
    client.testPort(QHostAddress::LocalHost, tcpPort, true);
    ASSERT_TRUE(waitFor([&] { return result.count() == 2; }));
    EXPECT_EQ(result.last(), (QList<QVariant> { false, int(tcpPort), true }));
    waitFor([] { return false; }, 50);
    // Listening on the same address and port works only if the client has released them, so
    // success shows that its listener is closed.
    EXPECT_TRUE(spareTcp.listen(QHostAddress::LocalHost, tcpPort)); // the test server is gone
    spareTcp.close();

    // Not reachable: the listener sits on another address; the time-out ends the test and its
    // server stops listening.
    client.testPort(QHostAddress(QStringLiteral("127.0.0.2")), tcpPort, true);
    ASSERT_TRUE(waitFor([&] { return result.count() == 3; }));
    EXPECT_EQ(result.last(), (QList<QVariant> { false, int(tcpPort), false }));
    waitFor([] { return false; }, 50);
    EXPECT_TRUE(spareTcp.listen(QHostAddress(QStringLiteral("127.0.0.2")), tcpPort));
    spareTcp.close();
    client.testPort(QHostAddress(QStringLiteral("127.0.0.2")), udpPort, false);
    ASSERT_TRUE(waitFor([&] { return result.count() == 4; }));
    EXPECT_EQ(result.last(), (QList<QVariant> { false, int(udpPort), false }));
    // Tests that ended by time-out must be removed from the pending list just like those that
    // succeeded.
    EXPECT_EQ(client.pendingTestCount(), 0);
}

TEST(UpnpReach, EchoThatNeverAnswersStillEnds)
{
    FakeHttp echo([](const QByteArray&) { return FakeHttp::Answer { {}, false }; });
    UPnPio client(QList<QNetworkAddressEntry> { loopbackEntry() }, nullptr);
    client.setEchoService(QStringLiteral("http://127.0.0.1:%1/ip").arg(echo.port()));
    QSignalSpy route(&client, &UPnPio::newRouterForwarding);
    client.requestWanAddress();
    // The signal comes even when the request fails, so whoever waits for the address is released.
    // The limit is the getter's time-out plus a margin.
    ASSERT_TRUE(waitFor([&] { return route.count() == 1; }, MiniGetter::kTimeoutMs + 2000));
    EXPECT_TRUE(client.echo().isNull());
}

// ---- two routers in a row ---------------------------------------------------------------------
// Inside a namespace of its own (the upstream search goes to x.x.x.1 and x.x.x.254 of a private
// WAN address): the client on 192.168.77.10, the first router on 192.168.77.1 with the WAN
// address 10.0.0.17, the second on 10.0.0.1 with the WAN address 11.1.1.5, all on one link.

TEST(UpnpChainInNs, UpstreamRouterIsFoundAndMapsToTheOneBelow)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    UPnPRouter::setQuiet(true);
    SimRouter first, second;
    FakeHttp firstHttp(
        [&](const QByteArray& r) {
            auto a = first(r);
            a.bytes.replace("11.1.1.5", "10.0.0.17");
            return a;
        },
        QHostAddress(QStringLiteral("192.168.77.1")));
    FakeHttp secondHttp([&](const QByteArray& r) { return second(r); }, QHostAddress(QStringLiteral("10.0.0.1")));
    // The upstream router answers searches sent to it.
    QUdpSocket ssdpSecond;
    ASSERT_TRUE(ssdpSecond.bind(QHostAddress(QStringLiteral("10.0.0.1")), 1900));
    int searchesSeen = 0;
    QObject::connect(&ssdpSecond, &QUdpSocket::readyRead, [&] {
        // Reads everything that is pending, because one readyRead can stand for several datagrams.
        while (ssdpSecond.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray d(2048, 0);
            d.truncate(ssdpSecond.readDatagram(d.data(), d.size(), &from, &port));
            if (!d.startsWith("M-SEARCH"))
                continue;
            ++searchesSeen;
            // The answer goes back to the address and port the search came from, and its location
            // names this socket's own address, as the client demands.
            ssdpSecond.writeDatagram(
                ssdp("HTTP/1.1 200 OK", "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                    "LOCATION: http://10.0.0.1:" + QByteArray::number(secondHttp.port()) + "/d.xml", "SERVER: sim/2"),
                from, port);
        }
    });

    // The interface exists only because UpnpChain.InNamespace created it before it started this
    // test.
    const QNetworkInterface link = QNetworkInterface::interfaceFromName(QStringLiteral("brvdummy"));
    ASSERT_TRUE(link.isValid());
    UPnPio client(link, nullptr);
    QSignalSpy reports(&client, &UPnPio::newRouterForwarding);
    QUdpSocket announcer;
    // Sends as the first router, so that the sender and the host in the location agree.
    announcer.bind(QHostAddress(QStringLiteral("192.168.77.1")), 0);
    announcer.writeDatagram(
        ssdp("HTTP/1.1 200 OK", "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1",
            "LOCATION: http://192.168.77.1:" + QByteArray::number(firstHttp.port()) + "/d.xml", "SERVER: sim/1"),
        QHostAddress(QStringLiteral("192.168.77.10")), client.localPort());
    // Two routers and two reports mean that both tables have been read. The second router is not
    // announced by the test; it can appear only through the client's own search.
    ASSERT_TRUE(waitFor([&] { return client.routerList().size() == 2 && reports.count() >= 2; }, 8000))
        << client.routerList().size();
    EXPECT_GE(searchesSeen, 1);
    // The list runs from the client outwards: index 0 is the router next to it, index 1 the one
    // above.
    EXPECT_EQ(client.routerList()[0]->wan(), QHostAddress(QStringLiteral("10.0.0.17")));
    EXPECT_EQ(client.routerList()[1]->host(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(client.externalAddress(false), QStringLiteral("11.1.1.5"));
    EXPECT_EQ(
        client.networkRoute(), QStringLiteral("192.168.77.10 -> 192.168.77.1 -> 10.0.0.17 -> 10.0.0.1 -> 11.1.1.5"));

    // The mapping goes up the chain: the upper router forwards to the lower one's WAN side.
    client.addForwarding(5004, false);
    ASSERT_TRUE(waitFor([&] { return first.table.size() == 1 && second.table.size() == 1; }));
    EXPECT_EQ(first.table[0].internalClient, QStringLiteral("192.168.77.10"));
    EXPECT_EQ(second.table[0].internalClient, QStringLiteral("10.0.0.17"));
    EXPECT_EQ(second.table[0].internalPort, QStringLiteral("5004"));
    // The simulated tables fill up before the client has read them again, so its own view needs a
    // separate wait.
    ASSERT_TRUE(waitFor([&] { return client.forwardedPort(5004) == 5004; }));
    // The re-read tables are reported again; no router is added twice.
    EXPECT_EQ(client.routerList().size(), 2);
    // One mapping on each of the two routers.
    EXPECT_EQ(client.mappingsMade().size(), 2);
}

// The outer half of the chain test: it builds the link and its addresses, then runs this program
// again inside the namespace with only UpnpChainInNs selected.
TEST(UpnpChain, InNamespace)
{
    if (testns::inChild())
        GTEST_SKIP();
    testns::NetNs ns("up");
    if (ns.name().empty())
        GTEST_SKIP() << "needs root and network namespaces";
    // A veth pair with both ends inside: one link that is up and running.
    ASSERT_EQ(ns.ip({ "link", "add", "brvdummy", "type", "veth", "peer", "name", "brvpeer" }), 0);
    // A veth end has a carrier only while its peer is up, so both ends must be brought up for
    // brvdummy to count as running.
    ASSERT_EQ(ns.ip({ "link", "set", "brvpeer", "up" }), 0);
    for (const char* a : { "192.168.77.10/24", "192.168.77.1/24", "10.0.0.1/24" })
        ASSERT_EQ(ns.ip({ "addr", "add", a, "dev", "brvdummy" }), 0);
    ASSERT_EQ(ns.ip({ "link", "set", "brvdummy", "up" }), 0);
    EXPECT_EQ(ns.runSelf("UpnpChainInNs.*", 40), 0);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // QSignalSpy stores signal arguments as QVariant and needs their types registered. Without
    // this the tests could not read the forwarding lists out of the recorded reports.
    qRegisterMetaType<UPnPForward>();
    qRegisterMetaType<QList<UPnPForward>>();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
