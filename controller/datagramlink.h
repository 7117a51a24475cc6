#pragma once
// The datagram link of a connection: its UDP sockets with their destinations, the ring the
// datagram thread reads them into, the destination list the engine's sender thread writes to,
// and the datagram thread itself ("workerPending"), whose mutex is the datagram lock.
//
// Threads: the socket lists change on the GUI thread under the datagram lock; the datagram
// thread reads the sockets and learns peers under the same lock; the sender thread only reads
// the last published destination list (no lock, no allocation).

#include "controller/udpsocket.h"

#include <QHostAddress>
#include <QList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TimerThread;

// Where one socket sends.
struct UdpDestination {
    QHostAddress address;
    quint16 port = 0;
    SocketAddress native; // the same, for sendto on the socket's family
};

// One socket of a connection and its destinations; the datagram sender writes every packet to
// every destination of every entry of the audio list.
struct UdpSocketEntry {
    std::shared_ptr<NativeUdpSocket> socket;
    QList<UdpDestination> destinations;
};

// One received datagram of the datagram ring.
struct DatagramSlot {
    int32_t socketIndex = 0; // entry of the audio socket list that received it
    uint8_t data[16384];
    int32_t size = 0; // [bytes]; 0 = empty slot
    sockaddr_storage sender; // raw: the datagram thread builds no toolkit objects per packet
};

class DatagramLink
{
public:
    static constexpr int kSlots = 32;
    static constexpr int kMaxDatagram = 16384; // [bytes]; larger datagrams are dropped
    static constexpr int kReadsPerTick = 128; // a flood must not hold the datagram thread
    static constexpr int kMaxDestinations = 4; // per socket: the first peer and further ports of it
    static constexpr int kRejectPause = 5; // datagrams between two rejection replies
    static constexpr int kScratchSize = 1700; // [bytes]
    static constexpr int kPortTries = 64; // ports tried by each hunt before giving up
    static constexpr int kVideoSendBuffer = 131072; // [bytes]

    DatagramLink();
    ~DatagramLink(); // ends the datagram thread first
    DatagramLink(const DatagramLink&) = delete;
    DatagramLink& operator=(const DatagramLink&) = delete;

    // ---- the datagram thread ------------------------------------------------------------
    TimerThread* thread() const { return m_thread.get(); }
    std::recursive_mutex& lock();
    // Makes the thread when there is none and lets it tick (every 10 ms unless set otherwise).
    void startThread();
    // The loop ends; the object stays, since its lock guards the socket lists.
    void stopThread();
    void setInterval(int ms);
    // Datagram thread: a tick that polled the engine (SRT) asks for the next one on time; with
    // neither sockets nor that, the thread sleeps until the sockets change or the interval does.
    void wantTicks() { m_ticksWanted.store(true, std::memory_order_relaxed); }

    // ---- sockets (GUI thread, datagram lock held by the caller) -----------------------
    QList<UdpSocketEntry>& audioSockets() { return m_audio; }
    const QList<UdpSocketEntry>& audioSockets() const { return m_audio; }
    QList<UdpSocketEntry>& videoSockets() { return m_video; }
    const QList<UdpSocketEntry>& videoSockets() const { return m_video; }
    // Drops every socket (a multicast receiver leaves its group first) and publishes an empty
    // destination list; a sender still holding the old list keeps those sockets open until it
    // lets go. False when there was nothing to drop.
    bool clear(bool leaveGroups);
    // Forgets every destination (the sockets stay) and publishes that.
    void forgetDestinations();
    // One socket per local address, each sending to its destination at port; the local port is
    // hunted from port in steps of 4. False when none could be opened or one could not bind.
    struct Route {
        QHostAddress local;
        QHostAddress destination;
    };
    bool openRoutes(QList<UdpSocketEntry>& list, const QList<Route>& routes, int port, const QosMarking& qos,
        bool video, const char* what);
    static bool addDestination(UdpSocketEntry& e, const QHostAddress& address, quint16 port);
    // Hands the current destinations to the sender thread.
    void publishSendTargets();
    QHostAddress multicastGroup; // the group or SIP peer the audio list was last pointed at

    // ---- sender thread ------------------------------------------------------------------
    // Writes one datagram to every published destination. No allocation, and no lock but a
    // spin held for the copy of a pointer.
    void send(const uint8_t* data, int length) const;

    // ---- datagram thread (datagram lock held) -----------------------------------------
    // Empties the ring and reads what waits on the audio sockets into it, at most
    // kReadsPerTick datagrams; returns how many were read.
    int readSockets();
    // The filled slots, oldest first.
    template <class F> void forEachDatagram(F&& f)
    {
        for (int k = 0; k < kSlots; ++k) {
            DatagramSlot& slot = m_ring[(m_write + k) % kSlots];
            if (slot.size > 0 && slot.size < kMaxDatagram)
                f(slot);
        }
    }
    // What a datagram the engine took on a listening connection made of its sender.
    enum class Sender {
        Known, // already a destination
        First, // the first peer: now the socket's destination
        Added, // another port of the first peer: added
        Foreign, // another host: ignored
        Full, // no room for another destination
        Unreadable, // an address family we do not speak
    };
    Sender learnSender(const DatagramSlot& slot, QHostAddress* address = nullptr, quint16* port = nullptr);
    // The engine's stream filter dropped slot: tells its sender once that the line is taken,
    // then stays quiet for kRejectPause datagrams. True when the reply went out.
    bool rejectSender(const DatagramSlot& slot);
    // A datagram that was not rejected: one step towards the next rejection reply.
    void countAccepted();
    int rejectCountdown() const { return m_rejectCountdown; }
    // Room for a datagram the engine polls with (the first takes SRT packets).
    uint8_t* scratch(int i) { return m_scratch[i & 1].get(); }

private:
    std::unique_ptr<TimerThread> m_thread;
    QList<UdpSocketEntry> m_audio;
    QList<UdpSocketEntry> m_video;
    std::unique_ptr<uint8_t[]> m_scratch[2];
    std::unique_ptr<DatagramSlot[]> m_ring;
    int m_write = 0; // modulo kSlots
    // Published destinations. Not an atomic shared_ptr: the one of this standard library lets
    // go of its reader's lock unordered, so the next swap races with the sender's read.
    void setTargets(std::shared_ptr<const SendTargets> t);
    std::shared_ptr<const SendTargets> targets() const;
    std::shared_ptr<const SendTargets> m_targets;
    mutable std::atomic_flag m_targetsBusy = ATOMIC_FLAG_INIT;
    int m_rejectCountdown = -1; // datagrams until the next rejection reply; -1: reply now

    // The datagram thread sleeps in poll() on the audio sockets, so a datagram is read as soon
    // as it comes rather than at the next tick. The descriptors are copied for it whenever the
    // socket list is published; m_kick (an eventfd) wakes it to take the new copy.
    bool sleep(const timespec& deadline);
    void publishWatch();
    void kick();
    int m_kick = -1;
    std::mutex m_watchLock;
    std::vector<int> m_watch; // under m_watchLock
    std::atomic<uint32_t> m_watchGeneration { 0 };
    std::atomic<bool> m_ticksWanted { false };
};
