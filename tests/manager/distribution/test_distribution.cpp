// The distribution with the manager's core: status blocks of a stand-in instance go through the
// real Manager to a recording Ember+ provider, to OSC targets on loopback sockets and to SNMP;
// commands from OSC and SNMP reach the manager.
#include "common/foreignpeer.h"
#include "common/keptmessages.h"
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "ipc/secrets.h"
#include "manager/core/manager.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/osc/oscbridge.h"
#include "manager/osc/oscmessage.h"
#include "manager/snmp/snmpagent.h"
#include "manager/snmp/snmpmessage.h"
#include "tests/manager/inicopy.h"
#include "tests/manager/osc/osctree.h"
#include "tests/manager/snmp/ber.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

using testsupport::pump;
using testsupport::waitUntil;
namespace sb = statusblock;

namespace
{

class RecordingProvider : public InstanceProvider
{
public:
    void emberSocketInit(int port) override { listening = port > 0; }
    bool isListening() const override { return listening; }
    int consumerCount() const override { return 0; }
    void sendToEmber(int qirapar, int, const QByteArray&) override { sent.push_back(qirapar); }
    int count(int qirapar) const { return int(std::count(sent.begin(), sent.end(), qirapar)); }
    bool listening = false;
    std::vector<int> sent;
};

// A block as an instance sends it: format word, station, status, connection time, meters.
QByteArray block(int status, const QByteArray& connectionTime, char meter, int inputLevel = -3)
{
    QByteArray b(sb::kFullSize, '\0');
    const auto i32 = [&](int offset, qint32 v) { qToLittleEndian(v, reinterpret_cast<uchar*>(b.data()) + offset); };
    const auto text
        = [&](int offset, const QByteArray& t) { std::memcpy(b.data() + offset, t.constData(), size_t(t.size())); };
    i32(sb::kVersionWord, 4103);
    i32(sb::kStatus, status);
    text(sb::kStation, "Studio A");
    text(sb::kName, "Desk one");
    text(sb::kRowText, "row of desk one");
    text(sb::kConnectionTime, connectionTime);
    b[sb::kMeters] = meter;
    i32(sb::kInputLevel, inputLevel);
    return b;
}

// A control surface on loopback: an OSC target that can echo what it gets back to the bridge.
struct Surface {
    QUdpSocket socket;
    std::vector<QByteArray> received;
    int echoTo = 0; // the bridge's receive port; 0: no echo
    Surface()
    {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                received.push_back(d.data());
                if (echoTo)
                    socket.writeDatagram(d.data(), QHostAddress::LocalHost, quint16(echoTo));
            }
        });
    }
    int port() const { return socket.localPort(); }
    int count(const QByteArray& address) const
    {
        int n = 0;
        for (const QByteArray& d : received)
            n += d.startsWith(address + '\0');
        return n;
    }
};

class Distribution : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setKeyStoreFile(dir.filePath("installation.key"));
        global = std::make_unique<QSettings>(dir.filePath("BrenvaManager.ini"), QSettings::IniFormat);
        Manager::Options o;
        o.global = global.get();
        o.ownExecutable = dir.filePath("brenva-manager-service");
        o.providerFactory = [this](Manager&, InstanceKey key) {
            auto* p = new RecordingProvider;
            providers[key] = p;
            return p;
        };
        manager = std::make_unique<Manager>(o);
        distribution = std::make_unique<ParameterDistribution>(*manager, [](OSC& osc) { registerTestTree(osc); });
    }
    void TearDown() override
    {
        distribution.reset();
        manager.reset();
    }
    InstanceKey add(const QString& name, int port)
    {
        const QString settings = dir.filePath(name + ".brup");
        const InstanceKey key = Manager::instanceKey(settings);
        manager->addInstance(key, QString(), settings, port, 0, 0);
        return key;
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> global;
    std::map<InstanceKey, RecordingProvider*> providers;
    std::unique_ptr<Manager> manager;
    std::unique_ptr<ParameterDistribution> distribution;
};

const QByteArray kConnTime = "/br/0/ConnectionInfo/ConnectionTime";
const QByteArray kLiveVu = "/br/0/ConnectionInfo/LiveVuvalues";

} // namespace

TEST_F(Distribution, FilterKeepsChosenValuesFromOneSideOnly)
{
    const InstanceKey key = add("one", 9001);
    Surface desk;
    distribution->setOscTarget(-1, "127.0.0.1", desk.port());
    distribution->feedbackFilter = { 0x20A00 };
    struct Case {
        bool toEmber, toOsc;
        int emberExpected, oscExpected; // of three changes of the connection time
    };
    const Case cases[] = { { true, false, 0, 3 }, { false, true, 3, 0 }, { false, false, 3, 3 }, { true, true, 0, 0 } };
    for (const Case& c : cases) {
        providers[key]->sent.clear();
        desk.received.clear();
        distribution->applyToEmber = c.toEmber;
        distribution->applyToOsc = c.toOsc;
        for (const char* t : { "00:00:01", "00:00:02", "00:00:03" })
            ASSERT_TRUE(manager->parseStatusBlock(key, block(sb::kCallInProgress, t, 1)));
        // Something unfiltered goes out at every change: wait for it, then count.
        ASSERT_TRUE(manager->parseStatusBlock(key, block(sb::kCallInProgress, "00:00:03", 9)));
        ASSERT_TRUE(waitUntil([&] { return desk.count(kLiveVu) > 0; }));
        pump(50);
        EXPECT_EQ(providers[key]->count(0x20A00), c.emberExpected) << c.toEmber << c.toOsc;
        EXPECT_EQ(desk.count(kConnTime), c.oscExpected) << c.toEmber << c.toOsc;
        EXPECT_GT(providers[key]->count(0x20800), 0);
    }
}

TEST_F(Distribution, InstanceWithoutEmberPortIsNeitherPublishedNorTrapped)
{
    const InstanceKey none = add("none", 0);
    const InstanceKey one = add("one", 9001);
    Surface desk, trapReceiver;
    distribution->setOscTarget(-1, "127.0.0.1", desk.port());
    distribution->setSnmpTrapTarget(-1, "127.0.0.1");
    distribution->setSnmpTrapPort(trapReceiver.port());
    ASSERT_TRUE(manager->parseStatusBlock(none, block(sb::kCallInProgress, "00:00:01", 1)));
    ASSERT_TRUE(manager->parseStatusBlock(one, block(sb::kCallInProgress, "00:00:01", 1)));
    ASSERT_TRUE(
        waitUntil([&] { return !trapReceiver.received.empty() && desk.count("/br/1/ConnectionInfo/LiveVuvalues"); }));
    pump(100);
    for (const QByteArray& d : desk.received)
        EXPECT_TRUE(d.startsWith("/br/1/")) << d.toStdString();
    ASSERT_EQ(trapReceiver.received.size(), 1u);
    EXPECT_TRUE(trapReceiver.received[0].contains(ber::oid({ 1, 3, 6, 1, 4, 1, 39517, 32, 1 })));
    EXPECT_TRUE(trapReceiver.received[0].contains("vornix"));
}

TEST_F(Distribution, ACallThatEndsSendsATrapWithTheNewStatus)
{
    const InstanceKey key = add("one", 9001);
    Surface trapReceiver;
    distribution->setSnmpTrapTarget(-1, "localhost");
    distribution->setSnmpTrapPort(trapReceiver.port());
    ASSERT_TRUE(manager->parseStatusBlock(key, block(sb::kCallInProgress, "00:00:01", 1)));
    ASSERT_TRUE(waitUntil([&] { return trapReceiver.received.size() == 1; }));
    // Unchanged status: no trap. The call ends: a trap with "Stand By" (1).
    ASSERT_TRUE(manager->parseStatusBlock(key, block(sb::kCallInProgress, "00:00:02", 2)));
    ASSERT_TRUE(manager->parseStatusBlock(key, block(sb::kStandBy, "", 3)));
    ASSERT_TRUE(waitUntil([&] { return trapReceiver.received.size() == 2; }));
    pump(50);
    EXPECT_EQ(trapReceiver.received.size(), 2u);
    const QByteArray status = ber::oid({ 1, 3, 6, 1, 4, 1, 39517, 32, 0, 2 });
    EXPECT_TRUE(trapReceiver.received[0].contains(status + ber::integer(3, 0x47)));
    EXPECT_TRUE(trapReceiver.received[1].contains(status + ber::integer(1, 0x47)));
    EXPECT_TRUE(trapReceiver.received[1].contains(ber::tlv(0x04, "Desk one")));
}

TEST_F(Distribution, SnmpReadsTheCacheAndWritesReachTheManager)
{
    const InstanceKey key = add("one", 9001);
    ASSERT_TRUE(manager->parseStatusBlock(key, block(sb::kCallInProgress, "00:00:01", 1)));
    distribution->setSnmpAccess("r", "w", QHostAddress::LocalHost);
    distribution->startSnmp();
    SNMP& agent = *distribution->snmp();
    const auto ask = [&](uint8_t pdu, const QByteArray& community, std::vector<uint32_t> oid, QByteArray value) {
        const QByteArray answer = agent.answerDatagram(ber::message(pdu, community, 5, { { oid, value } }));
        return snmpmsg::parseRequest(answer);
    };
    auto r = ask(0xA0, "r", { 1, 3, 6, 1, 4, 1, 39517, 32, 0, 5 }, ber::null());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bindings[0].value.text, "Desk one");
    r = ask(0xA0, "r", { 1, 3, 6, 1, 4, 1, 39517, 32, 0, 2 }, ber::null());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bindings[0].value.number, 3u);
    // No instance 7: status 0, the name as it was.
    r = ask(0xA0, "r", { 1, 3, 6, 1, 4, 1, 39517, 32, 7, 2 }, ber::null());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bindings[0].value.number, 0u);
    // Writing the call control is answered with the value written; other variables are refused.
    r = ask(0xA3, "w", { 1, 3, 6, 1, 4, 1, 39517, 32, 0, 6 }, ber::integer(1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bindings[0].value.number, 1u);
    EXPECT_FALSE(ask(0xA3, "r", { 1, 3, 6, 1, 4, 1, 39517, 32, 0, 6 }, ber::integer(0)));
}

TEST_F(Distribution, OscCommandsGoToOneInstanceOrToEvery)
{
    add("one", 9001);
    add("two", 9002);
    distribution->startOsc();
    ASSERT_NE(distribution->osc()->entry(0x40300), nullptr) << "addresses are registered with the first instance";
    EXPECT_EQ(distribution->osc()->entry(0x40300)->path, "AudioIO/InputLevel");
    EXPECT_TRUE(distribution->osc()->entry(0x40300)->writable);
    EXPECT_FALSE(distribution->osc()->entry(0x20000)->writable);
    EXPECT_EQ(distribution->osc()->entry(0x10500)->tag, 'T');
    // A command resets the cached level so that the next block confirms it: seen in the cache.
    const auto levelOf = [&](const char* name) {
        return manager->findInstance(Manager::instanceKey(dir.filePath(QString(name) + ".brup")))->cache.inputLevel;
    };
    for (const char* n : { "one", "two" })
        ASSERT_TRUE(manager->parseStatusBlock(
            Manager::instanceKey(dir.filePath(QString(n) + ".brup")), block(sb::kStandBy, "", 1, -3)));
    ASSERT_EQ(levelOf("one"), -3);
    distribution->osc()->parseDatagram(
        oscmsg::buildMessage("/br/1/AudioIO/InputLevel", 'i', -6, nullptr), QHostAddress::LocalHost);
    EXPECT_EQ(levelOf("one"), -3);
    EXPECT_EQ(levelOf("two"), -200);
    distribution->osc()->parseDatagram(
        oscmsg::buildMessage("/br/*/AudioIO/InputLevel", 'i', -6, nullptr), QHostAddress::LocalHost);
    EXPECT_EQ(levelOf("one"), -200);
}

// Two control surfaces that send back everything they get (a mirrored desk, a loop through a
// router): with the changing values filtered for OSC, nothing bounces between them and the
// manager; without, every block bounces.
TEST_F(Distribution, FilterStopsTheEchoBetweenTwoSurfaces)
{
    const InstanceKey key = add("one", 9001);
    Surface a, b;
    distribution->setOscAccess(QHostAddress::LocalHost, {});
    const int port = testsupport::freePort(SOCK_DGRAM);
    ASSERT_GT(port, 0);
    distribution->setOscReceivePort(port);
    ASSERT_EQ(distribution->osc()->receivePort(), port);
    a.echoTo = b.echoTo = port;
    distribution->setOscTarget(-1, "127.0.0.1", a.port());
    distribution->setOscTarget(-1, "127.0.0.1", b.port());
    const auto run = [&](int blocks) {
        a.received.clear();
        b.received.clear();
        for (int i = 0; i < blocks; ++i) {
            manager->parseStatusBlock(key, block(sb::kCallInProgress, QByteArray::number(i), char(i)));
            pump(20);
        }
        pump(200);
        return a.count(kLiveVu) + a.count(kConnTime) + b.count(kLiveVu) + b.count(kConnTime);
    };
    EXPECT_GE(run(5), 10) << "unfiltered, both surfaces get and send back every change";
    distribution->feedbackFilter = ParameterDistribution::filterableValues();
    distribution->applyToEmber = false;
    distribution->applyToOsc = true;
    EXPECT_EQ(run(5), 0);
    EXPECT_GT(providers[key]->count(0x20800), 5) << "Ember+ still gets the meters";
}

// An OSC receiver on every address without allowed senders is open to any host: said at every start.
TEST_F(Distribution, OscOpenToAnyHostIsWarnedAtEachStart)
{
    const struct {
        const char* listen;
        const char* senders;
        bool warned;
    } cases[] = { { "0.0.0.0", "", true }, { "0.0.0.0", "127.0.0.1", false }, { "", "", false } };
    int n = 0;
    for (const auto& c : cases) {
        const QString file = dir.filePath(QStringLiteral("open%1.brma").arg(++n));
        const int port = testsupport::freePort(SOCK_DGRAM);
        ASSERT_GT(port, 0);
        {
            QSettings s(file, QSettings::IniFormat);
            s.setValue("OSC/ReceivePort", port);
            s.setValue("OSC/ListenAddress", c.listen);
            s.setValue("OSC/AllowedSenders", c.senders);
        }
        KeptMessages warnings(QtWarningMsg);
        manager->openConfiguration(file);
        ASSERT_NE(distribution->osc(), nullptr);
        EXPECT_EQ(warnings.texts.join('\n').contains("from any host"), c.warned) << c.listen << c.senders;
    }
}

namespace
{

void writeBytes(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Allow lists as a person writes them: quoted, unquoted, one item, with blanks, empty. Each is
// judged by real senders (one listed, one not: from another address, or of another user) before
// and after a save of the OSC wizard, and the line goes back as it was written.
TEST_F(Distribution, HandWrittenAllowListsAreReadAsWritten)
{
    testsupport::UserIds nobody;
    const bool root = testsupport::otherUser(nobody);
    // Whether a datagram from source (as user, or as the test's own) is obeyed: it is queued at
    // the bridge once the peer sent it, and judged once the bridge has read its queue.
    int value = 0;
    std::vector<int> obeyed;
    const auto judged = [&](uint32_t source, const testsupport::UserIds* as) {
        OSC* osc = distribution->osc();
        const int v = --value;
        testsupport::ForeignPeer peer;
        const testsupport::Source from { source };
        const QByteArray message = oscmsg::buildMessage("/br/1/AudioIO/InputLevel", 'i', v, nullptr);
        if (!osc
            || !peer.start(testsupport::ForeignPeer::Kind::Udp, quint16(osc->receivePort()),
                std::string(message.constData(), size_t(message.size())), as, &from)
            || !peer.waitReport())
            return -1;
        const auto queued = [&] {
            for (const QUdpSocket* s : osc->findChildren<QUdpSocket*>())
                if (s->localPort() == osc->receivePort() && s->hasPendingDatagrams())
                    return true;
            return false;
        };
        waitUntil([&] { return !queued(); }, 10000);
        pump(20);
        return int(std::count(obeyed.begin(), obeyed.end(), v));
    };
    constexpr uint32_t kListed = 0x7F000003, kOther = 0x7F000002; // 127.0.0.3, 127.0.0.2
    const struct {
        const char* line;
        bool other; // whether 127.0.0.2 (or the user nobody) is obeyed; the listed one always is
        bool none = false; // nobody is obeyed
    } cases[] = {
        { "[OSC]\nAllowedSenders=\"127.0.0.3,127.0.0.4\"", false },
        { "[OSC]\nAllowedSenders=127.0.0.4,127.0.0.3", false },
        { "[OSC]\nAllowedSenders=127.0.0.3", false },
        { "[OSC]\nAllowedSenders = 127.0.0.4 , 127.0.0.3 ", false },
        { "[OSC]\nAllowedSenders=127.0.0.4 127.0.0.3", false },
        { "[OSC]\nAllowedSenders=\"127.0.0.4\", \"127.0.0.3\"", false },
        { "[OSC]\nAllowedSenders=", true },
        { "[OSC]\nAllowedSenders=desk-one,desk-two", false, true },
        { "[Options]\nAllowedUsers=\"daemon,nobody\"", true },
        { "[Options]\nAllowedUsers=daemon,nobody", true },
        { "[Options]\nAllowedUsers=nobody", true },
        { "[Options]\nAllowedUsers = daemon , nobody ", true },
        { "[Options]\nAllowedUsers=daemon", false },
        { "[Options]\nAllowedUsers=", false },
    };
    int n = 0;
    for (const auto& c : cases) {
        const bool users = QByteArray(c.line).startsWith("[Options]");
        if (users && !root)
            continue; // another user is what judges these
        SCOPED_TRACE(c.line);
        const QString file = dir.filePath(QStringLiteral("lists%1.brma").arg(++n));
        const int port = testsupport::freePort(SOCK_DGRAM);
        ASSERT_GT(port, 0);
        const QByteArray text = QByteArray(c.line) + "\n[OSC]\nReceivePort=" + QByteArray::number(port) + "\n";
        writeBytes(file, text);
        for (const char* when : { "as written", "after a save of the wizard" }) {
            SCOPED_TRACE(when);
            distribution.reset();
            manager.reset();
            SetUp();
            manager->openConfiguration(file);
            add("one", 9001); // the bridge's addresses come with the first instance
            ASSERT_NE(distribution->osc(), nullptr);
            ASSERT_EQ(distribution->osc()->receivePort(), port);
            obeyed.clear();
            QObject::connect(distribution->osc(), &OSC::oscSendToInstance,
                [&](int, int, int v, const QByteArray&) { obeyed.push_back(v); });
            if (users) {
                EXPECT_EQ(judged(INADDR_LOOPBACK, &nobody), c.other ? 1 : 0);
                EXPECT_EQ(judged(INADDR_LOOPBACK, nullptr), 1) << "the manager's own user";
            } else {
                EXPECT_EQ(judged(kOther, nullptr), c.other ? 1 : 0);
                EXPECT_EQ(judged(kListed, nullptr), c.none ? 0 : 1);
            }
            // The wizard hands back what it showed; the file keeps the line as it was written.
            distribution->setOscAccess(distribution->oscListenAddress(), distribution->oscAllowedSenders());
            manager->saveSettings();
            EXPECT_TRUE(fileBytes(file).startsWith(c.line)) << fileBytes(file).constData();
        }
    }
}

TEST_F(Distribution, ConfigurationKeepsPortsTargetsFilterAndSealedCommunities)
{
    add("one", 9001);
    const QString file = dir.filePath("studio.brma");
    {
        QSettings c(file, QSettings::IniFormat);
        c.setValue("SNMP/ManagerIP", "127.0.0.1");
        c.setValue("SNMP/ManagerIP0", "10.0.0.2");
        c.setValue("OSC/TargetIP", "127.0.0.1");
        c.setValue("OSC/TargetPort", 9100);
        c.setValue("OSC/TargetIP0", "::1");
        c.setValue("OSC/TargetPort0", 9101);
        c.setValue("OSC/AllowedSenders", "192.0.2.1, nonsense,2001:db8::7");
        c.setValue("Filter/InfoMicvu", true);
        c.setValue("Filter/ApplyToOsc", false);
    }
    manager->openConfiguration(file);
    ASSERT_NE(distribution->snmp(), nullptr);
    EXPECT_EQ(distribution->snmp()->trapTargets().size(), 2);
    EXPECT_EQ(distribution->snmp()->trapPort(), 162);
    EXPECT_EQ(distribution->snmp()->trapCommunity(), "vornix");
    EXPECT_TRUE(distribution->snmp()->readCommunity().isEmpty()) << "no community: no requests answered";
    EXPECT_EQ(distribution->snmp()->listenAddress(), QHostAddress::LocalHost);
    ASSERT_NE(distribution->osc(), nullptr);
    EXPECT_EQ(distribution->osc()->targetPorts(), (QList<int> { 9100, 9101 }));
    EXPECT_EQ(distribution->osc()->allowedSenders(),
        (QList<QHostAddress> { QHostAddress("192.0.2.1"), QHostAddress("2001:db8::7") }));
    EXPECT_EQ(distribution->feedbackFilter, (QList<int> { 0x21100 }));
    EXPECT_FALSE(distribution->applyToOsc);

    distribution->setSnmpAccess("secret-read", "secret-write", QHostAddress("127.0.0.2"));
    manager->saveSettings();
    const QString text = QString::fromUtf8([&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    EXPECT_FALSE(text.contains("secret-read")) << "communities are stored sealed";
    EXPECT_FALSE(text.contains("secret-write"));
    // Another manager reads it back.
    distribution.reset();
    manager.reset();
    SetUp();
    manager->openConfiguration(file);
    ASSERT_NE(distribution->snmp(), nullptr);
    EXPECT_EQ(distribution->snmp()->readCommunity(), "secret-read");
    EXPECT_EQ(distribution->snmp()->writeCommunity(), "secret-write");
    EXPECT_EQ(distribution->snmp()->listenAddress(), QHostAddress("127.0.0.2"));
    EXPECT_EQ(distribution->snmp()->trapTargets().size(), 2);
    EXPECT_EQ(distribution->osc()->targetPorts(), (QList<int> { 9100, 9101 }));
    EXPECT_EQ(distribution->feedbackFilter, (QList<int> { 0x21100 }));
}

namespace
{

QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The line of an INI file that sets key, as it stands.
QString lineOf(const QString& path, const QString& key)
{
    for (const QString& l : fileText(path).split('\n'))
        if (l.startsWith(key + '='))
            return l;
    return {};
}

} // namespace

// A community sealed on another computer (or under a lost key) cannot be read here: it is
// reported once, taken as not set, and stays in the file as it stands until the user sets
// another.
TEST_F(Distribution, CommunitySealedWithAForeignKeyIsKeptByteForByte)
{
    const QString file = dir.filePath("studio.brma");
    setKeyStoreFile(dir.filePath("other-computer.key"));
    {
        QSettings c(file, QSettings::IniFormat);
        c.setValue("SNMP/ManagerIP", "127.0.0.1");
        c.setValue("SNMP/eTrapCommunity", encryptSecretString("trap-secret"));
        c.setValue("SNMP/eReadCommunity", encryptSecretString("read-secret"));
    }
    setKeyStoreFile(dir.filePath("installation.key"));
    const QString trapLine = lineOf(file, "eTrapCommunity"), readLine = lineOf(file, "eReadCommunity");
    ASSERT_FALSE(trapLine.isEmpty());
    ASSERT_FALSE(readLine.isEmpty());
    KeptMessages warnings(QtWarningMsg);
    const auto reports = [&] { return warnings.texts.filter("cannot be read here").size(); };

    manager->openConfiguration(file);
    ASSERT_NE(distribution->snmp(), nullptr);
    EXPECT_EQ(distribution->snmp()->trapCommunity(), "vornix") << "not set";
    EXPECT_TRUE(distribution->snmp()->readCommunity().isEmpty()) << "not set: no requests answered";
    EXPECT_EQ(reports(), 2);
    for (int i = 0; i < 2; ++i)
        manager->saveSettings();
    EXPECT_EQ(lineOf(file, "eTrapCommunity"), trapLine);
    EXPECT_EQ(lineOf(file, "eReadCommunity"), readLine);
    EXPECT_EQ(reports(), 2) << "reported once";
    // The SNMP wizard hands back what it showed: nothing changes.
    distribution->setSnmpAccess({}, {}, QHostAddress::LocalHost);
    distribution->setSnmpTrapCommunity("vornix");
    manager->saveSettings();
    EXPECT_EQ(lineOf(file, "eTrapCommunity"), trapLine);
    EXPECT_EQ(lineOf(file, "eReadCommunity"), readLine);

    // Where it was sealed it reads again.
    setKeyStoreFile(dir.filePath("other-computer.key"));
    distribution->loadSettings(*manager->configuration());
    ASSERT_NE(distribution->snmp(), nullptr);
    EXPECT_EQ(distribution->snmp()->trapCommunity(), "trap-secret");
    EXPECT_EQ(distribution->snmp()->readCommunity(), "read-secret");
    setKeyStoreFile(dir.filePath("installation.key"));

    // Here, a community the user sets takes its place.
    distribution.reset();
    manager.reset();
    SetUp();
    manager->openConfiguration(file);
    distribution->setSnmpTrapCommunity("new-trap");
    manager->saveSettings();
    EXPECT_NE(lineOf(file, "eTrapCommunity"), trapLine);
    EXPECT_EQ(lineOf(file, "eReadCommunity"), readLine);
    // On a copy: on this path the settings object would take the manager's parse.
    const testsupport::SettingsCopy rawCopy(file);
    QSettings& raw = *rawCopy;
    EXPECT_EQ(decryptSecretString(raw.value("SNMP/eTrapCommunity").toString()), "new-trap");
}

// A save writes only what changed: sealed communities that did not change keep their bytes (a
// new seal would differ each time), and a value that changes keeps the comment after it.
TEST_F(Distribution, UnchangedCommunitiesKeepTheirSealAndChangedValuesTheirComments)
{
    const QString file = dir.filePath("studio.brma");
    const int port = testsupport::freePort(SOCK_DGRAM), other = testsupport::freePort(SOCK_DGRAM, false, "127.0.0.1");
    ASSERT_GT(port, 0);
    testsupport::writeIni(file, [&](QSettings& c) {
        c.setValue("SNMP/ManagerIP", "127.0.0.1");
        c.setValue("SNMP/eReadCommunity", encryptSecretString("read-secret"));
        c.setValue("SNMP/eTrapCommunity", encryptSecretString("trap-secret"));
    });
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("[OSC]\nReceivePort=" + QByteArray::number(port) + "  ; the desk\n");
    }
    const QString readLine = lineOf(file, "eReadCommunity"), trapLine = lineOf(file, "eTrapCommunity");
    manager->openConfiguration(file);
    ASSERT_NE(distribution->snmp(), nullptr);
    EXPECT_EQ(distribution->snmp()->readCommunity(), "read-secret");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(manager->saveSettings());
        EXPECT_EQ(lineOf(file, "eReadCommunity"), readLine);
        EXPECT_EQ(lineOf(file, "eTrapCommunity"), trapLine);
    }
    // The SNMP wizard hands back what it showed: nothing changes.
    distribution->setSnmpAccess("read-secret", {}, QHostAddress::LocalHost);
    distribution->setSnmpTrapCommunity("trap-secret");
    distribution->setOscReceivePort(other == port ? port + 1 : other);
    ASSERT_TRUE(manager->saveSettings());
    EXPECT_EQ(lineOf(file, "eReadCommunity"), readLine);
    EXPECT_EQ(lineOf(file, "eTrapCommunity"), trapLine);
    EXPECT_EQ(lineOf(file, "ReceivePort"),
        QStringLiteral("ReceivePort=%1  ; the desk").arg(distribution->osc()->receivePort()));
    // A community that is set anew is sealed anew.
    distribution->setSnmpAccess("new-read", {}, QHostAddress::LocalHost);
    ASSERT_TRUE(manager->saveSettings());
    EXPECT_NE(lineOf(file, "eReadCommunity"), readLine);
    EXPECT_EQ(lineOf(file, "eTrapCommunity"), trapLine);
    const testsupport::SettingsCopy raw(file);
    EXPECT_EQ(decryptSecretString(raw->value("SNMP/eReadCommunity").toString()), "new-read");
}

// Keys of the control groups that the manager does not write itself (by hand, by a later
// version), and switches of the filter without a filter, survive saves.
TEST_F(Distribution, KeysOfOthersInTheControlGroupsSurviveSaves)
{
    add("one", 9001);
    const QString file = dir.filePath("studio.brma");
    {
        QSettings c(file, QSettings::IniFormat);
        c.setValue("SNMP/ManagerIP", "127.0.0.1");
        c.setValue("SNMP/Comment", "kept");
        c.setValue("SNMP/RetryCount", 3);
        c.setValue("OSC/TargetIP", "127.0.0.1");
        c.setValue("OSC/TargetPort", 9100);
        c.setValue("OSC/Note", "kept");
        c.setValue("Filter/ApplyToOsc", false);
        c.setValue("Filter/Note", "kept");
    }
    manager->openConfiguration(file);
    EXPECT_TRUE(distribution->feedbackFilter.isEmpty());
    EXPECT_FALSE(distribution->applyToOsc);
    manager->saveSettings();
    {
        // On a copy: on this path the settings object would take the manager's parse.
        const testsupport::SettingsCopy rawCopy(file);
        QSettings& raw = *rawCopy;
        EXPECT_EQ(raw.value("SNMP/Comment").toString(), "kept");
        EXPECT_EQ(raw.value("SNMP/RetryCount").toInt(), 3);
        EXPECT_EQ(raw.value("SNMP/ManagerIP").toString(), "127.0.0.1");
        EXPECT_EQ(raw.value("OSC/Note").toString(), "kept");
        EXPECT_EQ(raw.value("OSC/TargetPort").toInt(), 9100);
        EXPECT_EQ(raw.value("Filter/Note").toString(), "kept");
        ASSERT_TRUE(raw.contains("Filter/ApplyToOsc"));
        EXPECT_FALSE(raw.value("Filter/ApplyToOsc").toBool());
    }
    // What the manager writes itself still goes when it is gone.
    distribution->removeSnmpTrapTarget(0);
    distribution->removeOscTarget(0);
    manager->saveSettings();
    // On a copy: on this path the settings object would take the manager's parse.
    const testsupport::SettingsCopy rawCopy(file);
    QSettings& raw = *rawCopy;
    EXPECT_FALSE(raw.contains("SNMP/ManagerIP"));
    EXPECT_FALSE(raw.contains("OSC/TargetIP"));
    EXPECT_FALSE(raw.contains("OSC/TargetPort"));
    EXPECT_EQ(raw.value("SNMP/Comment").toString(), "kept");
    EXPECT_EQ(raw.value("OSC/Note").toString(), "kept");
}

namespace
{

// The lines of the group of an INI text, from its header to the next one.
QByteArray groupText(const QByteArray& text, const QByteArray& group)
{
    QByteArray out;
    bool in = false;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith('['))
            in = line == "[" + group + "]";
        else if (in)
            out += line + '\n';
    }
    return out;
}

// Whether every line of before is in after, as it was and in its order.
bool keptInOrder(const QByteArray& before, const QByteArray& after)
{
    const QList<QByteArray> now = after.split('\n');
    qsizetype at = 0;
    for (const QByteArray& line : before.split('\n')) {
        while (at < now.size() && now[at] != line)
            ++at;
        if (at++ == now.size())
            return false;
    }
    return true;
}

} // namespace

// Lines the manager does not own, between its own in every group it writes, go back byte for
// byte and in their order through a wizard's save and a restart: commas, semicolons, quotes, a
// tab, comments, a value over two lines, backslashes.
TEST_F(Distribution, LinesOfOthersGoBackByteForByte)
{
    struct Group {
        QByteArray name;
        std::vector<QByteArray> own; // the manager's lines, each followed by one of others
        std::vector<QByteArray> others;
    };
    const QByteArray settings = QFile::encodeName(dir.filePath("studio-a.brup"));
    QFile(dir.filePath("studio-a.brup")).open(QIODevice::WriteOnly);
    const int receive = testsupport::freePort(SOCK_DGRAM), changed = testsupport::freePort(SOCK_DGRAM);
    ASSERT_GT(receive, 0);
    ASSERT_GT(changed, 0);
    const std::vector<Group> groups = {
        { "Instances",
            { "Instance0=" + settings, "Instance0_exe=/usr/bin/true", "Instance0_emberport=9001",
                "Instance0_inactivitytime=0" },
            { "; studio A, by hand", "Comment=a,b", "Note=x;y", "Quoted=\"quoted\" tail", "Tabbed=a\tb c",
                "Backup=/srv/odd dir/back\\slash.brup", "Instance0_comment=console;desk 2" } },
        { "Options", { "EmberNetworkNIC=0" }, { "Note=console;desk 2", "Spaced = padded ; and a comment" } },
        { "SNMP", { "ManagerIP=127.0.0.1" }, { "Comment=a, b ,c", "; community set by ops" } },
        { "OSC", { "ReceivePort=" + QByteArray::number(receive), "TargetIP=127.0.0.1", "TargetPort=9100" },
            { "Note=console;desk 2", "Path=C:\\Program Files\\x", "# not a key" } },
        { "Filter", { "ApplyToOsc=false" }, { "Note=\"a;b\",c", "Multi=\"line one\nline two\"" } },
    };
    QByteArray text;
    for (const Group& g : groups) {
        text += "[" + g.name + "]\n";
        for (size_t i = 0; i < std::max(g.own.size(), g.others.size()); ++i) {
            if (i < g.own.size())
                text += g.own[i] + '\n';
            if (i < g.others.size())
                text += g.others[i] + '\n';
        }
        text += '\n';
    }
    const QString file = dir.filePath("studio.brma");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const auto othersKept = [&](const char* when) {
        const QByteArray now = fileText(file).toUtf8();
        for (const Group& g : groups) {
            QByteArray others;
            for (const QByteArray& line : g.others)
                others += line + '\n';
            EXPECT_TRUE(keptInOrder(others, groupText(now, g.name))) << when << ", [" << g.name.constData() << "]:\n"
                                                                     << now.constData();
        }
    };

    manager->openConfiguration(file);
    ASSERT_EQ(manager->instances().size(), 1u);
    // What a wizard does: a new instance, another receive port; then its save.
    const QString b = dir.filePath("studio-b.brup");
    manager->replaceInstance(
        0, Manager::instanceKey(b), "/usr/bin/true", b, 9002, 0, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    distribution->setOscReceivePort(changed);
    EXPECT_TRUE(manager->saveSettings());
    othersKept("after a save");
    {
        // On a copy: on this path the settings object would take the manager's parse.
        const testsupport::SettingsCopy rawCopy(file);
        QSettings& raw = *rawCopy;
        EXPECT_EQ(raw.value("Instances/Instance1").toString(), b);
        EXPECT_EQ(raw.value("OSC/ReceivePort").toInt(), changed);
    }

    distribution.reset();
    manager.reset();
    SetUp();
    manager->openConfiguration(file);
    EXPECT_EQ(manager->instances().size(), 2u);
    ASSERT_NE(distribution->osc(), nullptr);
    EXPECT_EQ(distribution->osc()->receivePort(), changed);
    EXPECT_TRUE(manager->saveSettings());
    othersKept("after a restart and a save");
}

// OSC keeps loopback when Ember+ is opened to a network: it has an address of its own.
TEST_F(Distribution, OscStaysOnLoopbackWhenEmberTakesAnInterface)
{
    int index = 0;
    for (const Manager::InterfaceChoice& c : Manager::interfaceChoices())
        if (c.index > 0)
            index = c.index;
    if (index == 0)
        GTEST_SKIP() << "no network interface here";
    distribution->setOscReceivePort(testsupport::freePort(SOCK_DGRAM));
    manager->selectEmberInterface(index);
    ASSERT_FALSE(manager->listenAddress().isLoopback());
    ASSERT_NE(distribution->osc(), nullptr);
    EXPECT_EQ(distribution->osc()->listenAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(testsupport::portInUse("127.0.0.1", distribution->osc()->receivePort()));
    manager->selectEmberInterface(-1);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
