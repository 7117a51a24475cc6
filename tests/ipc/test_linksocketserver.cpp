// The TCP message link against a peer written in Python from the wire rules alone: the login
// with the shared secret, payloads both ways, the allow-list, a frame far too large, a peer
// that dies mid-frame; and two links of ours, server and client, on loopback.

#include "common/foreignpeer.h"
#include "common/linkpeer.h"
#include "common/testsupport.h"
#include "ipc/linksocketserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <mutex>

namespace
{

using testsupport::pump;
using testsupport::waitUntil;

QStringList g_warnings;
std::mutex g_warningsLock;
QtMessageHandler g_previous = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg) {
        std::lock_guard lock(g_warningsLock);
        g_warnings << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

bool warned(const QString& part)
{
    std::lock_guard lock(g_warningsLock);
    for (const QString& w : g_warnings)
        if (w.contains(part))
            return true;
    return false;
}

qint64 residentKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// A link in its own thread, as the program runs it; what it hands up is kept here, and
// "hello"-like payloads are answered.
struct Link {
    explicit Link(const QString& name, const LinkSecurity& security)
        : link(new LinkSocketServer(nullptr, name, LinkSocketServer::OwnThread, security))
    {
        QObject::connect(link, &LinkSocketServer::dataFromServer, &context, [this](QByteArray data, quint16 sender) {
            got.append({ sender, data });
            if (!data.endsWith("lost") && !data.startsWith("echo:") && !data.startsWith("pingrequest"))
                link->sendTextTo(sender, QString::fromLatin1("echo:" + data));
        });
    }
    ~Link() { link->dispose(); }
    bool received(const QByteArray& data, int sender = -1) const
    {
        for (const auto& g : got)
            if (g.second == data && (sender < 0 || g.first == sender))
                return true;
        return false;
    }
    QObject context;
    LinkSocketServer* link;
    QList<QPair<quint16, QByteArray>> got;
};

QByteArray runClient(const QString& scenario, int port, const QByteArray& secret, const QString& source = {})
{
    return testsupport::runLinkPeer(scenario, port, secret, source);
}

LinkSecurity security(int port, const QByteArray& secret = "s3cret-of-the-studio")
{
    LinkSecurity s;
    s.port = quint16(port);
    s.secret = secret;
    return s;
}

} // namespace

TEST(LinkSocketServer, PeerLogsInAndTalks)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    const QByteArray out = runClient("login", port, "s3cret-of-the-studio");
    EXPECT_TRUE(out.contains("server proved True")) << out.constData();
    EXPECT_TRUE(out.contains("id 1")) << out.constData();
    EXPECT_TRUE(out.contains("reply echo:hello")) << out.constData();
    EXPECT_TRUE(out.contains("reply echo:plain text")) << "a peer that does not scramble is understood";
    EXPECT_TRUE(server.received("hello", 1)) << "the id of the connection, not the one the peer wrote";
    EXPECT_FALSE(server.received("hello", 42));
    ASSERT_TRUE(waitUntil([&] { return server.received("clientlost", 1); }));
}

TEST(LinkSocketServer, WrongSecretAndDataBeforeTheLoginAreRefused)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    QByteArray out = runClient("wrongsecret", port, "s3cret-of-the-studio");
    EXPECT_TRUE(out.contains("closed True")) << out.constData();
    EXPECT_TRUE(warned("the shared secret does not match"));
    out = runClient("nologin", port, "s3cret-of-the-studio");
    EXPECT_TRUE(out.contains("closed True")) << out.constData();
    EXPECT_TRUE(warned("data before the login"));
    pump(100);
    EXPECT_TRUE(server.got.isEmpty()) << "nothing reached the owner";
}

TEST(LinkSocketServer, AllowList)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    LinkSecurity s = security(port);
    s.listenAddress = "0.0.0.0";
    s.allowedPeers = { "127.0.0.2" };
    Link server("ServeR", s);
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    QByteArray out = runClient("refused", port, "x");
    EXPECT_TRUE(out.contains("first None")) << out.constData();
    EXPECT_TRUE(warned("refused a connection from 127.0.0.1"));
    out = runClient("login", port, "s3cret-of-the-studio", "127.0.0.2");
    EXPECT_TRUE(out.contains("reply echo:hello")) << out.constData();

    // With no list, only loopback peers come in.
    s.allowedPeers.clear();
    server.link->setSecurity(s);
    pump(300); // the link starts again in its thread
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    out = runClient("login", port, "s3cret-of-the-studio", "127.0.0.2");
    EXPECT_TRUE(out.contains("reply echo:hello")) << out.constData();
}

// A connection reset before the link accepts it (its thread held, as a busy one is) has no peer
// address: refused, also beside an entry of the list that is no address.
TEST(LinkSocketServer, ConnectionResetBeforeItIsAcceptedIsRefused)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    LinkSecurity s = security(port);
    s.allowedPeers = { "127.0.0.1", "studio-mixer" };
    auto* link = new LinkSocketServer(nullptr, "ServeR", 0, s);
    ASSERT_TRUE(waitUntil([&] { return link->listenPort() == port; }));
    {
        testsupport::ForeignPeer reset;
        ASSERT_TRUE(reset.start(testsupport::ForeignPeer::Kind::TcpReset, quint16(port), "x", nullptr));
        ASSERT_TRUE(reset.waitFor('r')) << reset.reports();
    }
    EXPECT_TRUE(waitUntil([&] { return warned("refused a connection"); }));
    EXPECT_EQ(link->peerCount(), 0);
    link->dispose();
}

TEST(LinkSocketServer, OversizedFrameIsRefusedWithoutMemoryGrowth)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    const qint64 before = residentKb();
    const QByteArray out = runClient("huge", port, "s3cret-of-the-studio");
    EXPECT_TRUE(out.contains("closed True")) << out.constData();
    EXPECT_LT(residentKb() - before, 16 * 1024) << "kB more resident after a 100 MB frame was announced";
    EXPECT_TRUE(warned("out of range"));
    // The link serves on.
    EXPECT_TRUE(runClient("login", port, "s3cret-of-the-studio").contains("reply echo:hello"));
}

TEST(LinkSocketServer, PeerKilledMidFrame)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    const QByteArray out = runClient("midframe", port, "s3cret-of-the-studio");
    EXPECT_TRUE(out.contains("id 1")) << out.constData();
    ASSERT_TRUE(waitUntil([&] { return server.received("clientlost", 1); }));
    EXPECT_EQ(server.link->peerCount(), 0);
    // Its id goes to the next peer, with nothing of the half frame left.
    const QByteArray next = runClient("login", port, "s3cret-of-the-studio");
    EXPECT_TRUE(next.contains("id 1")) << next.constData();
    EXPECT_TRUE(next.contains("reply echo:hello")) << next.constData();
}

TEST(LinkSocketServer, OurServerAndClient)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    Link client("127.0.0.1", security(port));
    ASSERT_TRUE(waitUntil([&] { return client.link->ownId() == 1 && client.link->peerCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return server.received("pingrequest", 1); }));
    client.link->sendTextTo(0, "MASTERmixer");
    ASSERT_TRUE(waitUntil([&] { return client.received("echo:MASTERmixer", 0); }));
    // A second would-be server on the same port becomes a client of the first.
    Link second("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return second.link->ownId() == 2 && !second.link->isServer(); }, 8000));
    // The server goes: its clients hear so.
    server.link->setServerName(QString());
    ASSERT_TRUE(waitUntil([&] { return client.received("serverlost", 0); }));

    // A client with another secret never gets in.
    const int port2 = testsupport::freePort(SOCK_STREAM);
    Link server2("ServeR", security(port2));
    ASSERT_TRUE(waitUntil([&] { return server2.link->listenPort() == port2; }));
    Link stranger("127.0.0.1", security(port2, "another secret"));
    pump(2500);
    EXPECT_EQ(stranger.link->peerCount(), 0);
    EXPECT_EQ(server2.link->peerCount(), 0);
    EXPECT_TRUE(server2.got.isEmpty());
}

// Something that took the port the client dials (or sits between the two) passes the real
// server's challenge to our client and our client's challenge to the server. The server's proof
// names the server's own end, so the client refuses it and answers nothing: the relay learns no
// answer to log in with, and what it then says is refused. The client tries again ever more
// seldom.
TEST(LinkSocketServer, ARelayingPeerCannotLogIn)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    QProcess relay;
    relay.setProcessChannelMode(QProcess::MergedChannels);
    relay.start("/usr/bin/python3",
        { QString::fromLocal8Bit(qgetenv("BRENVA_SOURCE_DIR")) + "/tests/ipc/link_client.py", "relay",
            QString::number(port), "unused" });
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += relay.readAll();
            return out.contains("\n");
        },
        10000))
        << out.constData();
    const int relayPort = out.split(' ').value(1).trimmed().toInt();
    ASSERT_GT(relayPort, 0) << out.constData();
    QElapsedTimer clock;
    clock.start();
    {
        Link client("127.0.0.1", security(relayPort));
        ASSERT_TRUE(waitUntil(
            [&] {
                out += relay.readAll();
                return relay.state() == QProcess::NotRunning;
            },
            20000))
            << out.constData();
        out += relay.readAll();
        EXPECT_EQ(client.link->peerCount(), 0);
    }
    EXPECT_TRUE(out.contains("client answered False")) << out.constData();
    EXPECT_TRUE(out.contains("after closed")) << out.constData();
    EXPECT_FALSE(server.received("MASTERrelay"));
    EXPECT_EQ(server.link->peerCount(), 0);
    EXPECT_TRUE(warned("the shared secret does not match"));
}

TEST(LinkSocketServer, AClientWithAWrongSecretBacksOff)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port));
    ASSERT_TRUE(waitUntil([&] { return server.link->listenPort() == port; }));
    int inARow = 0; // the count the last warning gave
    {
        std::lock_guard lock(g_warningsLock);
        g_warnings.clear();
    }
    Link stranger("127.0.0.1", security(port, "another secret"));
    // 1 + 2 + 4 s of waits fit in 7.5 s: at most four tries, where one a second gave seven.
    pump(7500);
    int failures = 0;
    {
        std::lock_guard lock(g_warningsLock);
        for (const QString& w : g_warnings)
            failures += w.contains("failed logins in a row") ? 1 : 0;
        for (const QString& w : g_warnings)
            if (w.contains("failed logins in a row"))
                inARow = w.section("(", 1).section(' ', 0, 0).toInt();
    }
    EXPECT_GE(failures, 1);
    EXPECT_LE(failures, 3) << "warned seldom";
    EXPECT_LE(inARow, 4) << "tried seldom";
    EXPECT_EQ(stranger.link->peerCount(), 0);
}

TEST(LinkSocketServer, NoSecretNoLink)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    Link server("ServeR", security(port, {}));
    pump(200);
    EXPECT_FALSE(server.link->isServer());
    EXPECT_FALSE(testsupport::portInUse("127.0.0.1", port, SOCK_STREAM));
    EXPECT_TRUE(warned("no shared secret"));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_previous = qInstallMessageHandler(keepWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
