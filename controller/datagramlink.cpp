/*
 * Carries a connection's datagrams between its UDP sockets and the engine, and runs the thread
 * that waits for them. Socket and destination changes are made in the lists first and then
 * published as two copies: a target list that send() reads without the datagram lock, and a
 * descriptor list that sleep() polls. A wake-up leads to a tick, in which readSockets() fills the
 * ring; learnSender() can then turn a sender into a destination, which publishes again. Code that
 * edits the lists directly must call publishSendTargets() afterwards, or sending and waiting go on
 * with the old state.
 */
#include "controller/datagramlink.h"

#include "controller/timerthread.h"
#include "logging/log.h"

#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

DatagramLink::DatagramLink()
    : m_thread(std::make_unique<TimerThread>(0))
{
    m_thread->setObjectName(QStringLiteral("workerPending"));
    m_kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without the eventfd the thread keeps its plain ticks.
    if (m_kick >= 0)
        m_thread->setSleeper([this](const timespec& deadline) { return sleep(deadline); });
    // The buffers are made once here, so receiving needs no allocation per datagram.
    m_scratch[0].reset(new uint8_t[kScratchSize]());
    m_scratch[1].reset(new uint8_t[kScratchSize]());
    m_ring.reset(new DatagramSlot[kSlots]);
}

DatagramLink::~DatagramLink()
{
    // The thread first: its tick reads the sockets and the ring.
    if (m_thread) {
        m_thread->setInterval(0);
        // The thread may be in a poll without time-out; without this kick it would not notice the
        // interval of 0 and the reset below would wait on.
        kick();
        m_thread.reset(); // waits for its loop to end
    }
    // Closed last, because sleep() polls and reads this descriptor for as long as the thread runs.
    if (m_kick >= 0)
        close(m_kick);
}

std::recursive_mutex& DatagramLink::lock()
{
    return m_thread->mutex();
}

void DatagramLink::startThread()
{
    // stopThread() leaves the interval at 0, so a restart has to set it again. A positive interval
    // set earlier is kept.
    if (m_thread->interval() <= 0)
        m_thread->setInterval(10);
    if (!m_thread->isRunning())
        m_thread->start(QThread::HighestPriority);
}

void DatagramLink::stopThread()
{
    if (m_thread) {
        m_thread->setInterval(0);
        kick();
        m_thread->stop();
    }
}

void DatagramLink::setInterval(int ms)
{
    if (m_thread)
        m_thread->setInterval(ms);
    // The engine came or went: one tick at once, which asks for more if it needs them.
    kick();
}

void DatagramLink::kick()
{
    if (m_kick < 0)
        return;
    // An eventfd adds up what is written, so several kicks before the next read become a single
    // wake-up.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_kick, &one, sizeof one);
}

// Copies the descriptors of the open audio sockets for the datagram thread. An unchanged list
// returns early, so publishing new destinations on the same sockets does not wake the thread.
void DatagramLink::publishWatch()
{
    std::vector<int> fds;
    for (const UdpSocketEntry& e : m_audio)
        if (e.socket && e.socket->fd() >= 0)
            fds.push_back(e.socket->fd());
    {
        std::lock_guard lock(m_watchLock);
        if (fds == m_watch)
            return;
        m_watch.swap(fds);
    }
    // The kick follows the swap, so the woken thread finds the new list when it next goes to
    // sleep.
    m_watchGeneration.fetch_add(1);
    kick();
}

// Returns true when a socket or a kick ended the wait early, and false when the tick is due as
// planned. The lock is held only while the list is copied, so publishWatch() never waits for a
// poll to end.
bool DatagramLink::sleep(const timespec& deadline)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    auto ms_until = [&now](const timespec& t) {
        // Rounds up to whole milliseconds, so poll does not return just before the deadline: 2.3
        // ms left become 3. A deadline already past is raised to 0 below.
        return (int64_t(t.tv_sec) - now.tv_sec) * 1000 + (int64_t(t.tv_nsec) - now.tv_nsec + 999999) / 1000000;
    };
    std::vector<pollfd> fds;
    {
        std::lock_guard lock(m_watchLock);
        for (int fd : m_watch)
            fds.push_back({ fd, POLLIN, 0 });
    }
    // Sockets and the kick wake it, with no time-out: an idle program stays asleep. The engine's
    // SRT transport has no socket here and is polled on the interval.
    int64_t timeout = -1;
    // The wish for ticks is used up by this exchange, so a tick that still needs polling has to
    // call wantTicks() again. With sockets in the list it is not looked at and the wait has no
    // time-out.
    if (fds.empty() && m_ticksWanted.exchange(false, std::memory_order_relaxed))
        timeout = std::max<int64_t>(ms_until(deadline), 0);
    // The kick goes in last, which is why fds.back() identifies it after the poll.
    fds.push_back({ m_kick, POLLIN, 0 });
    const int n = poll(fds.data(), fds.size(), int(timeout));
    if (n <= 0)
        return false; // the deadline, or a signal: the tick as planned
    if (fds.back().revents & POLLIN) {
        uint64_t count = 0;
        // One read sets the counter back to 0; otherwise each following poll would return at once.
        [[maybe_unused]] ssize_t r = read(m_kick, &count, sizeof count);
        return true;
    }
    for (const pollfd& p : fds)
        if (p.revents & (POLLIN | POLLERR | POLLHUP))
            return true;
    // Only a closed descriptor of an old list (POLLNVAL): its kick is on the way; until it
    // comes, tick on the interval rather than spin.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    return false;
}

// ---- sockets ----------------------------------------------------------------------------

bool DatagramLink::addDestination(UdpSocketEntry& e, const QHostAddress& address, quint16 port)
{
    UdpDestination d;
    d.address = address;
    d.port = port;
    // Fails without a socket or when the address cannot be expressed in the socket's family; the
    // entry then stays as it was.
    if (!e.socket || !toSocketAddress(address, port, e.socket->family(), d.native))
        return false;
    e.destinations.append(d);
    return true;
}

bool DatagramLink::clear(bool leaveGroups)
{
    QList<UdpSocketEntry> audio;
    // The local list keeps the sockets alive until the return, so the target and watch lists are
    // replaced before this list lets go of them. The result looks at the audio sockets alone; a
    // call that dropped only video sockets returns false.
    audio.swap(m_audio);
    if (leaveGroups)
        for (UdpSocketEntry& e : audio)
            if (e.socket && !e.destinations.isEmpty())
                e.socket->leaveGroup(e.destinations.first().address);
    m_video.clear();
    setTargets(nullptr);
    publishWatch();
    return !audio.isEmpty();
}

void DatagramLink::forgetDestinations()
{
    for (UdpSocketEntry& e : m_audio)
        e.destinations.clear();
    for (UdpSocketEntry& e : m_video)
        e.destinations.clear();
    publishSendTargets();
}

// A route without a destination, or with one that does not fit its socket, is skipped. A failed
// bind ends the call with false, and entries added before it stay in the list, so the caller has
// to clear them.
bool DatagramLink::openRoutes(QList<UdpSocketEntry>& list, const QList<Route>& routes, int port, const QosMarking& qos,
    bool video, const char* what)
{
    int q = port;
    for (const Route& r : routes) {
        if (r.destination.isNull())
            continue;
        std::shared_ptr<NativeUdpSocket> s = bindHunting(r.local, q, 4, kPortTries);
        if (!s)
            return false;
        // The next route starts its hunt at the port just bound. With port 5004 and 5004 taken,
        // the first route may get 5008 and the second begins there, while both still send to 5004.
        q = s->localPort();
        if (qos.on && !s->setQos(qos.tos, qos.priority))
            log_printf(3, "QoS marking refused on %s", r.local.toString().toUtf8().constData());
        if (video)
            s->setSendBuffer(kVideoSendBuffer);
        UdpSocketEntry e;
        e.socket = s;
        if (!addDestination(e, r.destination, static_cast<quint16>(port)))
            continue;
        qInfo("%s %s:%d", what, r.local.toString().toUtf8().constData(), q);
        list.append(e);
    }
    return !list.isEmpty();
}

// Flattens the audio list into one target per socket and destination: two sockets with two
// destinations each give four. Each target shares ownership of its socket, so the descriptor stays
// open while a sender holds the list.
void DatagramLink::publishSendTargets()
{
    auto t = std::make_shared<SendTargets>();
    for (const UdpSocketEntry& e : m_audio)
        for (const UdpDestination& d : e.destinations)
            if (e.socket)
                t->targets.push_back({ e.socket, d.native });
    setTargets(std::move(t));
    publishWatch();
}

void DatagramLink::setTargets(std::shared_ptr<const SendTargets> t)
{
    // The flag guards only the pointer swap, so the wait in either thread is short.
    while (m_targetsBusy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    m_targets.swap(t);
    m_targetsBusy.clear(std::memory_order_release);
    // The old list goes here, outside the spin; a sender still holding it keeps it alive.
}

std::shared_ptr<const SendTargets> DatagramLink::targets() const
{
    while (m_targetsBusy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    std::shared_ptr<const SendTargets> t = m_targets;
    m_targetsBusy.clear(std::memory_order_release);
    return t;
}

// ---- sender thread ------------------------------------------------------------------------

void DatagramLink::send(const uint8_t* data, int length) const
{
    if (!data || length <= 0)
        return;
    const std::shared_ptr<const SendTargets> t = targets();
    if (!t)
        return;
    // MSG_DONTWAIT keeps the sender thread from blocking on a full socket buffer; a datagram that
    // cannot be sent is lost without a retry.
    for (const SendTarget& x : t->targets)
        sendto(x.socket->fd(), data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL,
            reinterpret_cast<const sockaddr*>(&x.to.storage), x.to.length);
}

// ---- datagram thread ------------------------------------------------------------------------

int DatagramLink::readSockets()
{
    // Sizes from the last call are cleared first, so forEachDatagram() does not hand out old
    // datagrams. The write position is kept and goes on round the ring.
    for (int i = 0; i < kSlots; ++i)
        m_ring[i].size = 0;
    int reads = 0;
    for (int e = 0; e < m_audio.size(); ++e) {
        const NativeUdpSocket* sock = m_audio[e].socket.get();
        if (!sock || sock->fd() < 0)
            continue;
        // The limit is shared by all sockets: if the first one delivers 128 datagrams, the others
        // wait for the next call.
        while (reads < kReadsPerTick) {
            DatagramSlot& slot = m_ring[m_write];
            socklen_t len = sizeof slot.sender;
            // MSG_TRUNC makes recvfrom return the real length even when the buffer is shorter,
            // which is how an oversized datagram is noticed.
            const ssize_t n = recvfrom(sock->fd(), slot.data, sizeof slot.data, MSG_DONTWAIT | MSG_TRUNC,
                reinterpret_cast<sockaddr*>(&slot.sender), &len);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // ICMP errors of earlier sends surface here; they end this socket's turn.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    log_printf(4, "UDP receive: %s", strerror(errno));
                break;
            }
            ++reads;
            // A datagram of exactly 16384 bytes is dropped too. Dropped and empty ones count
            // towards the limit but do not advance the write position, so the slot is used again.
            if (n == 0 || n >= kMaxDatagram) {
                if (n > 0)
                    log_printf(4, "UDP datagram of %d bytes dropped", static_cast<int>(n));
                continue;
            }
            slot.size = static_cast<int32_t>(n);
            slot.socketIndex = e;
            m_write = (m_write + 1) % kSlots;
        }
    }
    return reads;
}

// Compares the raw addresses first, so datagrams from known peers need no toolkit objects. The
// output arguments are written only after the address was decoded; for Known and Unreadable they
// stay untouched.
DatagramLink::Sender DatagramLink::learnSender(const DatagramSlot& slot, QHostAddress* addressOut, quint16* portOut)
{
    if (slot.socketIndex < 0 || slot.socketIndex >= m_audio.size())
        return Sender::Unreadable;
    UdpSocketEntry& entry = m_audio[slot.socketIndex];
    for (const UdpDestination& d : entry.destinations)
        if (sameEndpoint(d.native.storage, slot.sender))
            return Sender::Known;
    QHostAddress address;
    quint16 port = 0;
    if (!fromSocketAddress(slot.sender, address, port))
        return Sender::Unreadable;
    if (addressOut)
        *addressOut = address;
    if (portOut)
        *portOut = port;
    if (entry.destinations.isEmpty()) {
        addDestination(entry, address, port);
        publishSendTargets();
        return Sender::First;
    }
    // Another port of the first peer (its video or a second stream) may join; nobody else
    // gets the microphone.
    if (!sameHost(entry.destinations.first().native.storage, slot.sender)) {
        log_printf(
            4, "datagram from %s:%d ignored: not the connected peer", address.toString().toUtf8().constData(), port);
        return Sender::Foreign;
    }
    if (entry.destinations.size() >= kMaxDestinations)
        return Sender::Full;
    addDestination(entry, address, port);
    publishSendTargets();
    log_printf(3, "added destination %s:%d", address.toString().toUtf8().constData(), port);
    return Sender::Added;
}

bool DatagramLink::rejectSender(const DatagramSlot& slot)
{
    // Replies only while the countdown is at -1. A reply sets it to 5, and six calls of
    // countAccepted() bring it back to -1.
    if (m_rejectCountdown >= 0 || slot.socketIndex < 0 || slot.socketIndex >= m_audio.size())
        return false;
    const NativeUdpSocket* sock = m_audio[slot.socketIndex].socket.get();
    if (!sock)
        return false;
    static const uint8_t reply[12] = { 0x80 };
    // The length has to match the address family, not the larger storage the address was received
    // in.
    const socklen_t len = slot.sender.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sendto(sock->fd(), reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr*>(&slot.sender), len);
    m_rejectCountdown = kRejectPause;
    return true;
}

void DatagramLink::countAccepted()
{
    if (m_rejectCountdown >= 0)
        --m_rejectCountdown;
}
