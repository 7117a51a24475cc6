// The datagram link alone: datagrams read into the ring, the first peer of a listening socket
// learnt (and only further ports of that host after it), the rejection reply paced, the send
// list published whole, oversized datagrams and floods bounded. Loopback sockets only.

#include "controller/datagramlink.h"
#include "controller/timerthread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace
{

// A plain UDP socket on a loopback address, standing in for a peer.
struct Peer {
    int fd = -1;
    sockaddr_in self {};
    explicit Peer(const char* ip = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        self.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &self.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
        socklen_t len = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
    }
    ~Peer() { close(fd); }
    quint16 port() const { return ntohs(self.sin_port); }
    void sendTo(quint16 port, const std::vector<uint8_t>& data) const
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next datagram within ms, or an empty one.
    std::vector<uint8_t> receive(int ms = 1000) const
    {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, ms) != 1)
            return {};
        std::vector<uint8_t> b(2048);
        const ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
};

// The link with one listening socket on a free loopback port.
struct Listening {
    DatagramLink link;
    quint16 port = 0;
    Listening()
    {
        auto s = std::make_shared<NativeUdpSocket>();
        EXPECT_TRUE(s->bind(QHostAddress(QHostAddress::LocalHost), 0));
        port = s->localPort();
        UdpSocketEntry e;
        e.socket = s;
        link.audioSockets().append(e);
    }
    // Reads until want datagrams are in the ring (they travel through the kernel).
    int readAtLeast(int want)
    {
        int got = 0;
        for (int i = 0; i < 100 && got < want; ++i) {
            got += link.readSockets();
            if (got < want)
                usleep(2000);
        }
        return got;
    }
    std::vector<DatagramSlot*> ring()
    {
        std::vector<DatagramSlot*> v;
        link.forEachDatagram([&](DatagramSlot& s) { v.push_back(&s); });
        return v;
    }
};

TEST(DatagramLink, ReadsInOrderAndDropsWhatIsTooLarge)
{
    Listening l;
    Peer a;
    a.sendTo(l.port, { 1 });
    a.sendTo(l.port, std::vector<uint8_t>(DatagramLink::kMaxDatagram + 100, 7)); // too large
    a.sendTo(l.port, { 2, 2 });
    ASSERT_EQ(l.readAtLeast(3), 3);
    const auto ring = l.ring();
    ASSERT_EQ(ring.size(), 2u) << "the oversized datagram is read and dropped";
    EXPECT_EQ(ring[0]->size, 1);
    EXPECT_EQ(ring[0]->data[0], 1);
    EXPECT_EQ(ring[1]->size, 2);
    EXPECT_EQ(ring[0]->socketIndex, 0);
    // The next read starts from an empty ring.
    EXPECT_EQ(l.link.readSockets(), 0);
    EXPECT_TRUE(l.ring().empty());
}

TEST(DatagramLink, AFloodIsReadInBoundedTurns)
{
    Listening l;
    Peer a;
    for (int i = 0; i < DatagramLink::kReadsPerTick + 40; ++i)
        a.sendTo(l.port, { uint8_t(i) });
    usleep(20000);
    EXPECT_EQ(l.link.readSockets(), DatagramLink::kReadsPerTick);
    EXPECT_EQ(l.ring().size(), size_t(DatagramLink::kSlots)) << "the ring keeps the newest";
    EXPECT_EQ(l.readAtLeast(40), 40);
}

TEST(DatagramLink, TheFirstPeerIsLearntAndOnlyItsHostMayAddPorts)
{
    Listening l;
    Peer first, secondPort, stranger("127.0.0.2");
    first.sendTo(l.port, { 1 });
    ASSERT_EQ(l.readAtLeast(1), 1);
    QHostAddress address;
    quint16 port = 0;
    EXPECT_EQ(l.link.learnSender(*l.ring()[0], &address, &port), DatagramLink::Sender::First);
    EXPECT_EQ(port, first.port());
    EXPECT_EQ(address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(l.link.learnSender(*l.ring()[0]), DatagramLink::Sender::Known);

    // What the link sends now reaches the peer it learnt.
    l.link.send(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(first.receive().size(), 3u);

    stranger.sendTo(l.port, { 2 });
    secondPort.sendTo(l.port, { 3 });
    ASSERT_EQ(l.readAtLeast(2), 2);
    std::vector<DatagramLink::Sender> seen;
    for (DatagramSlot* s : l.ring())
        seen.push_back(l.link.learnSender(*s));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<DatagramLink::Sender> { DatagramLink::Sender::Added, DatagramLink::Sender::Foreign }));
    EXPECT_EQ(l.link.audioSockets()[0].destinations.size(), 2);
    l.link.send(reinterpret_cast<const uint8_t*>("de"), 2);
    EXPECT_EQ(first.receive().size(), 2u);
    EXPECT_EQ(secondPort.receive().size(), 2u);
    EXPECT_TRUE(stranger.receive(100).empty()) << "a stranger never gets the microphone";

    // Room for a few ports of the peer, no more.
    std::vector<std::unique_ptr<Peer>> more;
    for (int i = 0; i < DatagramLink::kMaxDestinations; ++i) {
        more.push_back(std::make_unique<Peer>());
        more.back()->sendTo(l.port, { 4 });
    }
    ASSERT_EQ(l.readAtLeast(DatagramLink::kMaxDestinations), DatagramLink::kMaxDestinations);
    int full = 0;
    for (DatagramSlot* s : l.ring())
        full += l.link.learnSender(*s) == DatagramLink::Sender::Full;
    EXPECT_EQ(full, 2);
    EXPECT_EQ(l.link.audioSockets()[0].destinations.size(), DatagramLink::kMaxDestinations);

    // Forgotten destinations: the sockets stay, nothing is sent.
    l.link.forgetDestinations();
    EXPECT_EQ(l.link.audioSockets().size(), 1);
    l.link.send(reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_TRUE(first.receive(100).empty());
}

TEST(DatagramLink, RejectionRepliesArePaced)
{
    Listening l;
    Peer stray;
    stray.sendTo(l.port, { 9 });
    ASSERT_EQ(l.readAtLeast(1), 1);
    DatagramSlot& slot = *l.ring()[0];
    EXPECT_TRUE(l.link.rejectSender(slot));
    EXPECT_EQ(stray.receive().size(), 12u) << "the line-taken reply";
    EXPECT_FALSE(l.link.rejectSender(slot)) << "quiet until enough other datagrams went by";
    for (int i = 0; i < DatagramLink::kRejectPause; ++i)
        l.link.countAccepted();
    EXPECT_FALSE(l.link.rejectSender(slot));
    l.link.countAccepted();
    EXPECT_TRUE(l.link.rejectSender(slot));
    EXPECT_EQ(stray.receive().size(), 12u);
}

TEST(DatagramLink, ClearDropsSocketsAndTheSendList)
{
    DatagramLink link;
    Peer far;
    QList<DatagramLink::Route> routes { { QHostAddress(QHostAddress::LocalHost),
        QHostAddress(QHostAddress::LocalHost) } };
    ASSERT_TRUE(link.openRoutes(link.audioSockets(), routes, far.port(), QosMarking {}, false, "test socket"));
    link.publishSendTargets();
    link.send(reinterpret_cast<const uint8_t*>("hi"), 2);
    EXPECT_EQ(far.receive().size(), 2u);
    EXPECT_TRUE(link.clear(false));
    EXPECT_FALSE(link.clear(false)) << "nothing left";
    link.send(reinterpret_cast<const uint8_t*>("hi"), 2);
    EXPECT_TRUE(far.receive(100).empty());
    link.send(nullptr, 5); // nothing to send: nothing happens
}

// Ticks counted under the datagram lock, the way the controller reads its sockets.
struct Ticking : Listening {
    std::atomic<int> ticks { 0 };
    std::atomic<int> read { 0 };
    Ticking()
    {
        QObject::connect(
            link.thread(), &TimerThread::tick, link.thread(),
            [this] {
                std::lock_guard lock(link.lock());
                read += link.readSockets();
                ++ticks;
            },
            Qt::DirectConnection);
        link.publishSendTargets();
    }
    bool waitRead(int want)
    {
        for (int i = 0; i < 2000 && read.load() < want; ++i)
            usleep(1000);
        return read.load() >= want;
    }
};

TEST(DatagramLink, TheThreadTicksUnderTheLock)
{
    Ticking l;
    Peer a;
    l.link.startThread();
    for (int i = 1; i <= 3; ++i) {
        a.sendTo(l.port, { uint8_t(i) });
        ASSERT_TRUE(l.waitRead(i));
    }
    EXPECT_GE(l.ticks.load(), 3);
    l.link.stopThread();
    const int stopped = l.ticks.load();
    a.sendTo(l.port, { 9 });
    usleep(30000);
    EXPECT_EQ(l.ticks.load(), stopped) << "no tick after the stop";
}

// The thread sleeps until a datagram comes, whatever its interval: each is read on its own
// wake-up, and nothing wakes it in between.
TEST(DatagramLink, DatagramsWakeTheThreadAndNothingElseDoes)
{
    Ticking l;
    Peer a;
    l.link.startThread();
    l.link.setInterval(1);
    usleep(20000);
    const int quiet = l.ticks.load();
    usleep(100000);
    EXPECT_LE(l.ticks.load() - quiet, 1) << "it ticked with nothing to read";
    const int before = l.ticks.load();
    for (int i = 1; i <= 10; ++i) {
        a.sendTo(l.port, { uint8_t(i) });
        ASSERT_TRUE(l.waitRead(i)) << "datagram " << i << " not read";
    }
    EXPECT_LE(l.ticks.load() - before, 10 + 1);
    l.link.stopThread();
}

// Listening with nothing arriving, the thread sleeps on, past any safety-net time-out.
TEST(DatagramLink, AQuietLinkSleepsUntilADatagramComes)
{
    Ticking l;
    Peer a;
    l.link.startThread();
    usleep(50000);
    const int quiet = l.ticks.load();
    usleep(1300000);
    EXPECT_EQ(l.ticks.load(), quiet) << "it ticked with nothing to read";
    a.sendTo(l.port, { 1 });
    EXPECT_TRUE(l.waitRead(1));
    l.link.stopThread();
}

// With no socket and no engine to poll, the thread sleeps; an engine that is polled on every
// tick (SRT) gets its ticks on the interval.
TEST(DatagramLink, IdleWithoutSocketsTicksForAnEngineThatAsks)
{
    DatagramLink link;
    std::atomic<int> ticks { 0 };
    std::atomic<bool> asks { false };
    QObject::connect(
        link.thread(), &TimerThread::tick, link.thread(),
        [&] {
            std::lock_guard lock(link.lock());
            if (asks.load())
                link.wantTicks();
            ++ticks;
        },
        Qt::DirectConnection);
    link.startThread();
    usleep(20000);
    const int quiet = ticks.load();
    usleep(150000);
    EXPECT_LE(ticks.load() - quiet, 1) << "an idle link ticked";
    asks = true;
    link.setInterval(5); // the engine came: one tick at once, then the interval
    for (int i = 0; i < 2000 && ticks.load() < quiet + 10; ++i)
        usleep(1000);
    EXPECT_GE(ticks.load(), quiet + 10);
    link.stopThread();
}

} // namespace
