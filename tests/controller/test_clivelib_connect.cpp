// Connect, the sockets of a connection and the datagram thread, on loopback against plain
// sockets and against a second controller; the engine is a recording facade whose receive
// result the test chooses.

#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/timerthread.h"
#include "controller/udpsocket.h"
#include "datagramlock.h"
#include "fakehost.h"
#include "fakevideo.h"
#include "jackloop.h"
#include "stubengine.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace stub;

// What the fake engine answers to each datagram. It is atomic because a test sets it while the
// datagram thread may already be calling fReceive.
std::atomic<int> g_receiveResult { 0 };
std::mutex g_lock;
// Shared by all engines in the process and filled from whichever thread delivers a datagram, so
// reads and writes hold g_lock. Both controllers of a two-sided test end up in this one list.
std::vector<std::pair<LiveLibHandle*, int>> g_received; // (engine, length)
std::atomic<int> g_connectOn { 0 }, g_connectOff { 0 };

// Returning 0 lets the connect go ahead. Refusals with negative codes are tested on the recording
// facade instead.
int fConnectOn(LiveLibHandle*)
{
    g_connectOn.fetch_add(1);
    return 0;
}
void fConnectOff(LiveLibHandle*)
{
    g_connectOff.fetch_add(1);
}
// The bytes are ignored, so tests tell packets apart by length (100, 200, 40, 172). The entry is
// added before the result is returned, so rejected datagrams count as well, and a test that sees
// the count rise may still be ahead of the controller's reaction.
int fReceive(LiveLibHandle* h, uint8_t*, int length)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_received.emplace_back(h, length);
    return g_receiveResult.load();
}

// Starts from the quiet table and replaces three entries. Controllers get the address of this
// object, so it has to outlive them, which namespace scope ensures.
const LiveLibApi kFake = [] {
    LiveLibApi a = quietApi();
    a.connect_on = fConnectOn;
    a.connect_off = fConnectOff;
    a.receive_datagram = fReceive;
    return a;
}();

int receivedCount()
{
    std::lock_guard<std::mutex> l(g_lock);
    return static_cast<int>(g_received.size());
}

// Polls done() while running the Qt event loop, because signals queued from other threads are
// delivered only when events are processed. The condition is tested before the deadline, so it
// runs at least once even with ms = 0. Don't hold g_lock when calling this: the conditions take it
// themselves and std::mutex is not recursive.
bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    QDeadlineTimer t(ms);
    while (!done()) {
        if (t.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// A plain UDP peer on a loopback address.
struct Peer {
    // Owned by the Peer and closed in its destructor, so a Peer must not be copied.
    int fd = -1;
    quint16 port = 0;
    explicit Peer(const char* address = "127.0.0.1")
    {
        // Non-blocking, so that take() can poll against its own deadline instead of hanging in
        // recv when nothing arrives.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port was left at 0 for the bind, which makes the kernel pick a free one; getsockname
        // reads back which.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Peer() { ::close(fd); }
    void sendTo(quint16 p, int length = 100)
    {
        std::vector<uint8_t> b(static_cast<size_t>(length), 0x80);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(p);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Lengths of what arrived within ms.
    std::vector<int> take(int ms = 300)
    {
        // Runs for the whole of ms even after something has arrived. A comparison with { 172 }
        // thus proves that exactly one datagram came in that time, not merely that the first was
        // right.
        std::vector<int> got;
        QDeadlineTimer t(ms);
        while (!t.hasExpired()) {
            uint8_t b[2048];
            const ssize_t n = recv(fd, b, sizeof b, 0);
            // Zero is a valid result here, an empty datagram; a negative one means nothing is
            // waiting yet, so the loop sleeps briefly.
            if (n >= 0)
                got.push_back(static_cast<int>(n));
            else
                QThread::msleep(2);
        }
        return got;
    }
};

// The port is read before the Peer's destructor closes the socket, so on return the number is free
// for the controller under test to bind.
quint16 freePort()
{
    Peer p;
    return p.port;
}

StationProfile station(int protocol, const QString& server)
{
    // Zeroing the whole profile matters: the memcpy below copies no terminator, so the server text
    // ends at a zero byte left from here. The server must be shorter than the field. An empty one
    // copies nothing and leaves an empty string.
    StationProfile p {};
    std::strcpy(p.name, "Studio B");
    std::strcpy(p.user, "Default user");
    const QByteArray s = server.toUtf8();
    std::memcpy(p.server, s.constData(), static_cast<size_t>(s.size()));
    p.protocol = protocol;
    p.encoder = 4;
    p.mode = 2;
    p.sample_rate = 48000;
    p.bitrate = 128000;
    return p;
}

class Connect : public ::testing::Test
{
protected:
    // The recording state is global and outlives a test, so counts from the previous one would
    // otherwise satisfy waits such as receivedCount() >= 1 at once.
    void SetUp() override
    {
        g_receiveResult = 0;
        g_connectOn = 0;
        g_connectOff = 0;
        std::lock_guard<std::mutex> l(g_lock);
        g_received.clear();
    }
};

// Tests look for the length, 172, which differs from the 100 bytes a Peer sends by default.
const uint8_t kPacket[172] = { 0x80 };

// Starts the fake engine, with an SC-RTP station to server when one is given, and keeps the
// controller's own addresses on loopback.
void onLoopback(CLiveLib& lib, const QString& server = QString())
{
    lib.setEngineApi(&kFake);
    if (!server.isEmpty()) {
        StationProfile p = station(36, server);
        lib.NewProfile(&p);
    }
    lib.StartLivelib(0);
    pinToLoopback(lib);
}

TEST(UdpSocket, QosMarkingByStoredSetting)
{
    // The stored setting is not the DSCP value itself: 64 is expected to give 40, 128 to give 56
    // and 46 to give 8. DSCP fills the upper six bits of the TOS byte, hence the shift by two, so
    // setting 128 ends up as 56 << 2 = 224.
    struct Case {
        int dscp;
        bool on;
        int tos;
        int priority;
    } cases[] = { { 0, false, 0, 0 }, { 64, true, 40 << 2, 5 }, { 128, true, 56 << 2, 6 }, { 46, true, 8 << 2, 2 } };
    for (const Case& c : cases) {
        const QosMarking q = qosForDscpSetting(c.dscp);
        EXPECT_EQ(q.on, c.on) << c.dscp;
        EXPECT_EQ(q.tos, c.tos) << c.dscp;
        EXPECT_EQ(q.priority, c.priority) << c.dscp;
    }
    // The marking reaches both families' sockets.
    for (const QHostAddress& a : { QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6) }) {
        NativeUdpSocket s;
        if (!s.bind(a, 0))
            continue; // no IPv6 loopback here
        const QosMarking q = qosForDscpSetting(128);
        ASSERT_TRUE(s.setQos(q.tos, q.priority));
        int v = 0;
        socklen_t len = sizeof v;
        if (s.family() == AF_INET)
            getsockopt(s.fd(), IPPROTO_IP, IP_TOS, &v, &len);
        else
            getsockopt(s.fd(), IPPROTO_IPV6, IPV6_TCLASS, &v, &len);
        EXPECT_EQ(v, q.tos);
        // On Linux, setting IP_TOS also resets the socket's priority, so reading 6 back on IPv4
        // shows that the marking left the priority in force after the TOS was applied. 6 is the
        // highest value a process may set without extra privileges.
        getsockopt(s.fd(), SOL_SOCKET, SO_PRIORITY, &v, &len);
        EXPECT_EQ(v, 6);
    }
}

TEST(UdpSocket, ExclusiveBindAndBoundedHunt)
{
    const QHostAddress lo(QHostAddress::LocalHost);
    NativeUdpSocket first;
    ASSERT_TRUE(first.bind(lo, 0));
    const int p = first.localPort();
    NativeUdpSocket second;
    EXPECT_FALSE(second.bind(lo, static_cast<quint16>(p))) << "a taken port must not be shared";

    // Port p is still held by first, so the hunt has to move on in steps of 4. With p = 40000, a
    // result of 40004 or 40008 passes and 40001 does not.
    auto hunted = bindHunting(lo, p, 4, 8);
    ASSERT_TRUE(hunted);
    EXPECT_NE(hunted->localPort(), p);
    EXPECT_EQ((hunted->localPort() - p) % 4, 0);
    // A single attempt covers just the taken start port, so the result is empty.
    EXPECT_FALSE(bindHunting(lo, p, 4, 1)) << "the hunt is bounded";
    // 65536 does not fit in 16 bits; cut down to quint16 it would become 0, which asks the kernel
    // for an arbitrary port.
    EXPECT_FALSE(bindHunting(lo, 65536, 4, 8)) << "no port past the last";
}

TEST_F(Connect, NoStationSendsNothingWithoutTestServer)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    // The fake host is shared by the tests and holds a plain pointer to this local object, so the
    // pointer is cleared at the end of the test, before settings goes out of scope.
    fakeHost().settingsObject = &settings;
    {
        CLiveLib lib { fakeHost() };
        lib.setEngineApi(&kFake);
        // Connect returns a message for the user: empty means success, anything else says why it
        // did not connect.
        const QString msg = lib.Connect(true);
        EXPECT_FALSE(msg.isEmpty());
        EXPECT_TRUE(CLiveLibTestAccess::audioSockets(lib).isEmpty());
        EXPECT_EQ(g_connectOn.load(), 0);
        EXPECT_NE(lib.connectState(), ConnectStreaming);
    }
    // Named by the user: it is used, with the service's port.
    Peer server;
    settings.setValue("Options/TestServer", QStringLiteral("127.0.0.1:%1").arg(server.port));
    {
        CLiveLib lib { fakeHost() };
        onLoopback(lib);
        // No station was added, so there is no profile to supply the protocol; 36 is the same
        // SC-RTP type that onLoopback gives its stations.
        setConnectionType(lib, 36);
        EXPECT_EQ(lib.Connect(true), QString());
        EXPECT_EQ(lib.connectState(), ConnectStreaming);
        lib.sendDatagram(kPacket, sizeof kPacket);
        EXPECT_EQ(server.take(), std::vector<int> { 172 });
        lib.Connect(false);
    }
    fakeHost().settingsObject = nullptr;
}

TEST_F(Connect, EmptyServerIsRefused)
{
    CLiveLib lib { fakeHost() };
    lib.setEngineApi(&kFake);
    StationProfile p = station(36, QString());
    lib.NewProfile(&p);
    // Only the start of the message is fixed here, so text may follow it.
    EXPECT_TRUE(lib.Connect(true).startsWith("No server address filled in."));
    EXPECT_TRUE(CLiveLibTestAccess::audioSockets(lib).isEmpty());
}

TEST_F(Connect, OutgoingRtpSendsToServerAndCloses)
{
    Peer server;
    CLiveLib lib { fakeHost() };
    onLoopback(lib, QStringLiteral("127.0.0.1:%1").arg(server.port));
    // Set between adding the station and connecting, since the marking is checked on the socket
    // that Connect opens. By the table in QosMarkingByStoredSetting, 128 must arrive as TOS 224.
    CLiveLibTestAccess::connectionRecord(lib).dscp = 128; // voice
    QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
    ASSERT_EQ(lib.Connect(true), QString());
    EXPECT_EQ(lib.connectState(), ConnectStreaming);
    ASSERT_EQ(CLiveLibTestAccess::audioSockets(lib).size(), 1);
    int tos = 0;
    socklen_t tosLen = sizeof tos;
    getsockopt(CLiveLibTestAccess::audioSockets(lib).first().socket->fd(), IPPROTO_IP, IP_TOS, &tos, &tosLen);
    EXPECT_EQ(tos, qosForDscpSetting(128).tos);
    // The second argument of UpdateCall is the event code. The vector is compared as a whole, so
    // order and number of events count too.
    std::vector<int> codes;
    for (const auto& c : calls)
        codes.push_back(c.at(1).toInt());
    EXPECT_EQ(codes, (std::vector<int> { CallSendingStarted, CallConnecting }));

    // A static function that is handed no controller, as an engine calling a plain C callback
    // would use it; it has to find the live controller itself.
    CLiveLib::DatagramSender(kPacket, sizeof kPacket); // the engine's callback
    EXPECT_EQ(server.take(), std::vector<int> { 172 });

    // Mic on: what the server sends back reaches the engine through the datagram thread.
    lib.setMicOn(true);
    const quint16 local = CLiveLibTestAccess::audioSockets(lib).first().socket->localPort();
    server.sendTo(local, 200);
    server.sendTo(local, 20000); // oversized: dropped
    EXPECT_TRUE(waitFor([] { return receivedCount() >= 1; }));
    // The first datagram has been seen; this gives the oversized one time to show up if it were
    // passed on. Without the pause the size check could succeed simply by running too early.
    QThread::msleep(50);
    {
        std::lock_guard<std::mutex> l(g_lock);
        ASSERT_EQ(g_received.size(), 1u);
        EXPECT_EQ(g_received[0].second, 200);
    }

    // Drops the events of the connect, so that first() below is the first event of the disconnect.
    calls.clear();
    EXPECT_EQ(lib.Connect(false), QString());
    EXPECT_EQ(lib.connectState(), ConnectIdle);
    EXPECT_TRUE(CLiveLibTestAccess::audioSockets(lib).isEmpty());
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first().at(1).toInt(), CallDisconnected);
    // Sending after the disconnect must be harmless: no socket is left, and the server hears
    // nothing for 100 ms.
    lib.sendDatagram(kPacket, sizeof kPacket);
    EXPECT_TRUE(server.take(100).empty());
}

TEST_F(Connect, ListeningTakesFirstPeerAndOnlyItsOtherPorts)
{
    const quint16 port = freePort();
    CLiveLib lib { fakeHost() };
    onLoopback(lib, QStringLiteral("0.0.0.0:%1").arg(port));
    QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
    ASSERT_EQ(lib.Connect(true), QString());
    EXPECT_EQ(lib.connectState(), ConnectWaitingStream);
    EXPECT_TRUE(lib.listening());
    EXPECT_EQ(lib.localAudioPort(), port);

    Peer first, firstVideo, stranger("127.0.0.2");
    first.sendTo(port);
    ASSERT_TRUE(waitFor([&] { return lib.connectState() == ConnectStreaming; }));
    // Waited for separately from the state, because the signal may need a further turn of the
    // event loop to reach the spy.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& c : calls)
            if (c.at(1).toInt() == CallAutoAnswered)
                return true;
        return false;
    }));
    EXPECT_EQ(lib.getLastConnected(), QStringLiteral("127.0.0.1:%1").arg(first.port));

    firstVideo.sendTo(port);
    stranger.sendTo(port);
    EXPECT_TRUE(waitFor([] { return receivedCount() >= 3; }));
    // The count rises inside fReceive, before the controller has seen the result. The pause lets
    // it finish handling the last datagram before its list of destinations is put to the test.
    QThread::msleep(40);
    // One call is expected to reach both ports of the accepted host. The stranger's datagram did
    // get to the engine, as the count of 3 shows, yet earns it no sound in return.
    lib.sendDatagram(kPacket, sizeof kPacket);
    EXPECT_EQ(first.take(), std::vector<int> { 172 });
    EXPECT_EQ(firstVideo.take(100), std::vector<int> { 172 });
    EXPECT_TRUE(stranger.take(100).empty()) << "a third party never gets the microphone";
    lib.Connect(false);
}

TEST_F(Connect, RejectedSenderGetsOneReplyThenAPause)
{
    const quint16 port = freePort();
    CLiveLib lib { fakeHost() };
    // An empty host before the colon also means listening.
    onLoopback(lib, QStringLiteral(":%1").arg(port));
    ASSERT_EQ(lib.Connect(true), QString());
    // From here on the fake engine answers 5 to every datagram, which the controller treats as a
    // rejection.
    g_receiveResult = 5;
    Peer intruder;
    for (int i = 0; i < 3; ++i)
        intruder.sendTo(port);
    EXPECT_TRUE(waitFor([] { return receivedCount() >= 3; }));
    // take() listens for its full 300 ms, so a second reply would show up in the vector. The 12
    // bytes are the controller's own answer, as no test packet has that length.
    EXPECT_EQ(intruder.take(), std::vector<int> { 12 }) << "one reply, not one per packet or destination";
    EXPECT_EQ(lib.rejectCountdown(), 5) << "two further rejections do not count down";
    lib.Connect(false);
}

// Two controllers on loopback: one calls, the other listens and answers to whoever calls.
TEST_F(Connect, TwoControllersExchangeDatagrams)
{
    const quint16 port = freePort();
    // Must be constructed before the caller: the static DatagramSender reaches the controller made
    // last, and the listener is therefore driven through its own sendDatagram.
    CLiveLib listener { fakeHost() };
    onLoopback(listener, QStringLiteral(":%1").arg(port));
    ASSERT_EQ(listener.Connect(true), QString());

    CLiveLib caller { fakeHost() }; // the engine's callback now reaches the caller
    onLoopback(caller, QStringLiteral("127.0.0.1:%1").arg(port));
    ASSERT_EQ(caller.Connect(true), QString());
    caller.setMicOn(true);

    CLiveLib::DatagramSender(kPacket, sizeof kPacket);
    ASSERT_TRUE(waitFor([&] { return listener.connectState() == ConnectStreaming; }));
    // Both engines record into g_received, which already holds the 172-byte packet the listener
    // got. The odd length of 40 marks the one travelling back to the caller.
    listener.sendDatagram(kPacket, 40);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(g_lock);
        for (const auto& r : g_received)
            if (r.second == 40)
                return true;
        return false;
    }));
    caller.Connect(false);
    listener.Connect(false);
}

TEST_F(Connect, RedialSettingsDriveTheMicButton)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    settings.setValue("Redial/Enabled", 1);
    settings.setValue("Redial/Tries", 4);
    fakeHost().settingsObject = &settings;
    CLiveLib lib { fakeHost() };
    // Cleared after construction and before loading, so that a callback found below can only have
    // been installed since then.
    fakeHost().redialTimeout = nullptr;
    lib.LoadRedialSettings();
    EXPECT_FALSE(lib.redialActive()) << "the station's own flag switches it on";
    QSignalSpy calls(&lib, &CLiveLib::UpdateCall);
    // The countdown the program made runs out.
    ASSERT_TRUE(fakeHost().redialTimeout);
    // Fires the time-out by hand instead of waiting for a real timer.
    fakeHost().redialTimeout();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().at(1).toInt(), CallPressMic);
    fakeHost().settingsObject = nullptr;
}

// ---- connect and disconnect on the recording facade ----------------------------------------

// A controller on the recording facade, its own addresses on loopback, with a station.
struct Recorded {
    // Does not call StartLivelib as onLoopback does; Connect is left to bring the engine up, and
    // the tests check engineRunning() after the disconnect.
    CLiveLib lib { fakeHost() };
    StationProfile profile;
    Recorded(int protocol, const QString& server)
        : profile(station(protocol, server))
    {
        // The recorder is shared by the whole process. Building a Recorded wipes it, so results a
        // test wants from the engine have to be set afterwards.
        stub::recorder().clear();
        lib.setEngineApi(&stub::recordingApi());
        lib.SetDefaultUser("me@sip.example.test", "", "");
        lib.NewProfile(&profile);
        pinToLoopback(lib);
        lib.SetLibTimerPeriod(100);
    }
    // Fits spies on UpdateCall, whose code is argument 1; other signals carry their value
    // elsewhere, such as SendToRemote in argument 0.
    std::vector<int> codes(const QSignalSpy& spy) const
    {
        std::vector<int> c;
        for (const auto& a : spy)
            c.push_back(a.at(1).toInt());
        return c;
    }
};

TEST_F(Connect, OffWhileRecordingKeepsEngineAndAudio)
{
    Peer server;
    for (bool recording : { true, false }) {
        Recorded r(36, QStringLiteral("127.0.0.1:%1").arg(server.port));
        ASSERT_EQ(r.lib.Connect(true), QString());
        // With a recording active, hanging up must leave the engine running, because the recording
        // still needs it; without one the same call stops it. The state becomes idle in both
        // cases.
        r.lib.setRecordActive(recording);
        QSignalSpy remote(&r.lib, &CLiveLib::SendToRemote);
        EXPECT_EQ(r.lib.Connect(false), QString());
        EXPECT_EQ(r.lib.connectState(), ConnectIdle);
        EXPECT_EQ(r.lib.engineRunning(), recording);
        ASSERT_FALSE(remote.isEmpty());
        EXPECT_EQ(remote.last().at(0).toInt(), RemoteStatusChanged);
        r.lib.setRecordActive(false);
    }
}

TEST_F(Connect, EngineRefusalsBecomeMessages)
{
    // Some codes have their own text, such as -8 for a busy codec, while others are put into a
    // general message with the number. "Studio B" in the first text is the station name filled in
    // by station().
    struct Case {
        int protocol;
        const char* server;
        int connect, reg;
        const char* want;
    } cases[] = {
        { 0, "icecast.example.test:8000", -13, 0, "Can not logon to: Studio B\nError nr:-13" },
        { 43, "127.0.0.1:9000", -8, 0, "Codec busy." },
        { 42, "127.0.0.1:9000", -3, 0, "Connect error: -3" },
        { 34, "studio@sip.example.test", 0, -5, "Can not Register to SIP server.\nUsername or password wrong ?" },
    };
    for (const Case& c : cases) {
        Recorded r(c.protocol, QString::fromLatin1(c.server));
        // Set after r is built, since its constructor clears the recorder.
        stub::recorder().connectResult = c.connect;
        stub::recorder().registerResult = c.reg;
        EXPECT_EQ(r.lib.Connect(true), QString::fromLatin1(c.want)) << c.protocol;
        EXPECT_NE(r.lib.connectState(), ConnectStreaming);
        r.lib.Connect(false);
    }
}

TEST_F(Connect, SrtReceiverWaitsForItsStream)
{
    Recorded r(43, QStringLiteral("127.0.0.1:9000"));
    QSignalSpy calls(&r.lib, &CLiveLib::UpdateCall);
    ASSERT_EQ(r.lib.Connect(true), QString());
    EXPECT_EQ(r.lib.connectState(), ConnectWaitingStream);
    EXPECT_EQ(r.codes(calls), std::vector<int> { CallConnecting });
    // The engine is already connected although the state says waiting: a receiver counts as
    // streaming once its stream arrives, not when connect_on succeeds.
    EXPECT_EQ(stub::recorder().count("connect_on"), 1);
    r.lib.Connect(false);
    EXPECT_EQ(stub::recorder().count("connect_off"), 1);
    EXPECT_FALSE(r.lib.engineRunning());
}

TEST_F(Connect, SipRegistersOrCallsDirectly)
{
    {
        // An address of the form user@host goes through registration first, so the state stops at
        // registering and the call is not yet placed.
        Recorded r(34, QStringLiteral("studio@sip.example.test"));
        QSignalSpy calls(&r.lib, &CLiveLib::UpdateCall);
        ASSERT_EQ(r.lib.Connect(true), QString());
        EXPECT_EQ(r.lib.connectState(), ConnectSipRegistering);
        EXPECT_EQ(r.codes(calls), std::vector<int> { CallRegistrationStarted });
        EXPECT_EQ(stub::recorder().count("sip_register"), 1);
        EXPECT_STREQ(r.lib.connectionRecord().destination, "studio@sip.example.test");
    }
    {
        // A direct call with the mic already on rings with the call's own time-out, not the
        // registration's six seconds.
        Recorded r(34, QStringLiteral("127.0.0.1"));
        r.lib.SetNetworkOptions(QStringLiteral("5004"), QString(), 0, 0, 0, 0, {}, 3, 20, false);
        r.lib.setMicOn(true);
        ASSERT_EQ(r.lib.Connect(true), QString());
        EXPECT_EQ(r.lib.connectState(), ConnectOutgoingCall);
        EXPECT_EQ(stub::recorder().count("connect_on"), 1);
        // Created after Connect, so it holds just the events raised by the polls below. 80 polls
        // at the period of 100 set in Recorded come to 8000, which in milliseconds is beyond the
        // registration's six seconds.
        QSignalSpy calls(&r.lib, &CLiveLib::UpdateCall);
        for (int i = 0; i < 80; ++i)
            r.lib.PollSip();
        for (int c : r.codes(calls))
            EXPECT_NE(c, CallNotAnswered);
        r.lib.setMicOn(false);
        r.lib.Connect(false);
    }
}

TEST_F(Connect, SipOffInACallHangsUpAndRestoresTheAccount)
{
    Recorded r(36, QStringLiteral("guest@sip.example.test"));
    // The station itself is SC-RTP (36) and merely borrows the default SIP account for this call.
    // Profile and connection record must both read 36 again after hanging up.
    r.lib.UseDefaultSipAccount(true);
    ASSERT_EQ(r.lib.Connect(true), QString());
    // Nobody answers on the recording facade, so the test puts the controller into a running call
    // by hand.
    r.lib.setConnectState(ConnectStreaming);
    // Forgets the calls made while connecting, so that the count below belongs to the hang-up.
    stub::recorder().calls.clear();
    EXPECT_EQ(r.lib.Connect(false), QString());
    EXPECT_EQ(stub::recorder().count("connect_off"), 1);
    EXPECT_EQ(r.lib.connectState(), ConnectIdle);
    EXPECT_EQ(r.lib.sipStatus(), 0);
    EXPECT_EQ(r.lib.currentProfile().protocol, 36);
    EXPECT_EQ(r.lib.connectionRecord().connection_type, 36);
    EXPECT_FALSE(r.lib.engineRunning());
}

TEST_F(Connect, ListeningWithVideoOpensAndClosesTheReceiver)
{
    const quint16 port = freePort();
    Recorded r(40, QStringLiteral(":%1").arg(port));
    QSignalSpy window(&r.lib, &CLiveLib::ShowVideoPlayWindow);
    ASSERT_EQ(r.lib.Connect(true), QString());
    EXPECT_EQ(r.lib.connectState(), ConnectWaitingStream);
    // The counters run on from test to test, so the difference is used: it gives the number of
    // receivers alive now.
    EXPECT_EQ(g_fakeVideo.receiversMade - g_fakeVideo.receiversDeleted, 1);
    // The video port lies two above the audio port, for example 5006 for sound on 5004.
    EXPECT_EQ(g_fakeVideo.receiverPort, port + 2);
    EXPECT_EQ(g_fakeVideo.receiverOutput, QStringLiteral("NDI\u00AE@System default")) << "nothing chosen: NDI";
    EXPECT_EQ(g_fakeVideo.receiverNdi, r.lib.ndiBase());
    r.lib.Connect(false);
    EXPECT_EQ(g_fakeVideo.receiversMade - g_fakeVideo.receiversDeleted, 0);
    ASSERT_EQ(window.size(), 2);
    EXPECT_TRUE(window.at(0).at(0).toBool());
    EXPECT_FALSE(window.at(1).at(0).toBool());

    // Audio only: no receiver.
    Recorded a(36, QStringLiteral(":%1").arg(port));
    ASSERT_EQ(a.lib.Connect(true), QString());
    EXPECT_EQ(g_fakeVideo.receiversMade - g_fakeVideo.receiversDeleted, 0);
    a.lib.Connect(false);
}

// The video receiver learns the caller's host from the sound, so that no other datagram on the
// video port (an RTCP report from another port first) makes its sender the peer.
TEST_F(Connect, ListeningWithVideoTellsTheReceiverTheCallersHost)
{
    // Clears what earlier tests left behind, so that peerHost really starts at 0 and the receiver
    // counters start level.
    g_fakeVideo = {};
    const quint16 port = freePort();
    CLiveLib lib { fakeHost() };
    // Done by hand in the order of onLoopback, because that helper makes an audio-only station
    // (36) and this test needs the video type, 40.
    lib.setEngineApi(&kFake);
    StationProfile p = station(40, QStringLiteral("0.0.0.0:%1").arg(port));
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    pinToLoopback(lib);
    ASSERT_EQ(lib.Connect(true), QString());
    ASSERT_EQ(g_fakeVideo.receiversMade - g_fakeVideo.receiversDeleted, 1);
    EXPECT_EQ(g_fakeVideo.peerHost, 0u) << "no caller yet";
    Peer caller;
    caller.sendTo(port);
    EXPECT_TRUE(waitFor([] { return g_fakeVideo.peerHost != 0; }, 20000));
    EXPECT_EQ(g_fakeVideo.peerHost, 0x7F000001u);
    lib.Connect(false);
}

TEST_F(Connect, ReceivedVideoGoesIntoTheRecording)
{
    QTemporaryDir dir;
    g_fakeVideo = {};
    // Switched on before Connect, so that the receiver made there comes with a recording tap.
    g_fakeVideo.recordingVideos = true;
    Recorded r(40, QStringLiteral(":%1").arg(freePort()));
    // Reports 2^40 bytes free, so that the result does not depend on the disk of the machine
    // running the test.
    r.lib.setFreeBytesProbe([](const QString&) { return qint64(1) << 40; });
    ASSERT_EQ(r.lib.Connect(true), QString());
    ASSERT_TRUE(g_fakeVideo.recordingTap);
    // One-byte H.264 units; the low five bits give the type: 7 for the parameter set, 5 for the
    // key frame, 1 for an ordinary slice. The fake logs them in decimal, as 103, 101 and 65.
    const uint8_t sps = 0x67, idr = 0x65, slice = 0x41;

    g_fakeVideo.recordingTap(&sps, 1, 1000); // nothing records yet
    EXPECT_TRUE(g_fakeVideo.mp4Calls.empty());

    ASSERT_EQ(r.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), 1, QStringLiteral("%b_%n")), 0);
    ASSERT_EQ(r.lib.Record(true), 0);
    r.lib.NoteVideoSize(640, 360);
    // Cleared after NoteVideoSize, so the "format 640x360" expected below has to come from the
    // first unit opening the file.
    g_fakeVideo.mp4Calls.clear();
    // The first unit opens the MP4 with the size the view learnt and is the time base; the
    // RTP timestamp wraps in between.
    g_fakeVideo.recordingTap(&sps, 1, 0xFFFFFF00u);
    g_fakeVideo.recordingTap(&idr, 1, 0xFFFFFF00u);
    // The value is 3600 - 256 + 3600 = 6944. The base 0xFFFFFF00 lies 256 before the wrap, so the
    // unsigned 32-bit difference is 6944 + 256 = 7200, which is the 0xE10 * 2 expected below. A
    // signed or wider subtraction would give a large negative time.
    g_fakeVideo.recordingTap(&slice, 1, 0x00000E10u - 0x100u + 0xE10u);
    r.lib.NoteVideoSize(1280, 720); // a new size reaches the open file
    const std::vector<std::string> expected = { "format 640x360", "open", "unit 103 0", "unit 101 0",
        "unit 65 " + std::to_string(0xE10 * 2), "format 1280x720" };
    EXPECT_EQ(g_fakeVideo.mp4Calls, expected);

    r.lib.Record(false);
    // Ending the recording may log calls of its own; they are dropped so that the check sees just
    // the late unit.
    g_fakeVideo.mp4Calls.clear();
    g_fakeVideo.recordingTap(&slice, 1, 5000); // the recording is over
    EXPECT_TRUE(g_fakeVideo.mp4Calls.empty());
    r.lib.Connect(false);
    // The flag is global and would otherwise give the receivers of later tests a tap.
    g_fakeVideo.recordingVideos = false;
}

TEST_F(Connect, OffEndsAComrexMute)
{
    Peer server;
    Recorded r(36, QStringLiteral("127.0.0.1:%1").arg(server.port));
    // With this mode Connect adds CallPressMic to the two events of a plain outgoing call, so the
    // microphone opens on its own.
    CLiveLibTestAccess::connectionRecord(r.lib).comp_mode = 3;
    QSignalSpy calls(&r.lib, &CLiveLib::UpdateCall);
    ASSERT_EQ(r.lib.Connect(true), QString());
    EXPECT_EQ(r.codes(calls), (std::vector<int> { CallSendingStarted, CallConnecting, CallPressMic }));
    // SetMicOn and setMicOn are two different methods. This one acts like the button and returns a
    // message. Switching it off during such a call mutes instead of hanging up, and that mute must
    // not survive the disconnect.
    ASSERT_EQ(r.lib.SetMicOn(true), QString());
    r.lib.SetMicOn(false);
    ASSERT_TRUE(r.lib.muteInsteadOfHangup());
    r.lib.Connect(false);
    EXPECT_FALSE(r.lib.muteInsteadOfHangup());
    EXPECT_FALSE(r.lib.micOn());
    EXPECT_FALSE(r.lib.engineRunning());
}

TEST_F(Connect, ConnectAndDisconnectSounds)
{
    QTemporaryDir dir;
    const QString on = dir.filePath("on.wav"), off = dir.filePath("off.wav");
    for (const QString& f : { on, off }) {
        // The files exist but hold just 64 zero bytes; the fake host notes the paths in its list.
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, '\0'));
    }
    Peer server;
    Recorded r(36, QStringLiteral("127.0.0.1:%1").arg(server.port));
    r.lib.options().sounds = true;
    r.lib.options().connectSound = on;
    r.lib.options().disconnectSound = off;
    QStringList& played = fakeHost().sounds;
    played.clear();
    ASSERT_EQ(r.lib.Connect(true), QString());
    r.lib.Connect(false);
    // Sounds must stay off the air while the microphone is live. The second round therefore adds
    // nothing, and two connects still leave one on and one off in the list.
    r.lib.setMicOn(true); // live: no sounds
    ASSERT_EQ(r.lib.Connect(true), QString());
    r.lib.Connect(false);
    r.lib.setMicOn(false);
    EXPECT_EQ(played, (QStringList { on, off }));
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first and lives until the tests are done, since waitFor and queued signals need an
    // application object. It takes argc by reference and removes the Qt options it knows before
    // the test framework reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
