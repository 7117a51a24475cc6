#pragma once
// Native UDP sockets of a connection. They are read on the datagram thread and written on the
// engine's sender thread, so they are plain descriptors rather than toolkit sockets (which
// belong to the thread that made them). A socket closes when its last holder lets go: a
// sender still holding an old destination list never writes to a reused descriptor.

#include <QHostAddress>
#include <QString>

#include <sys/socket.h>

#include <memory>
#include <vector>

class NativeUdpSocket
{
public:
    NativeUdpSocket() = default;
    ~NativeUdpSocket();
    NativeUdpSocket(const NativeUdpSocket&) = delete;
    NativeUdpSocket& operator=(const NativeUdpSocket&) = delete;

    // Binds address:port. Exclusive unless share is set (then SO_REUSEADDR, for multicast).
    // False and errorText() on failure; the socket is then closed.
    bool bind(const QHostAddress& address, quint16 port, bool share = false);
    int fd() const { return fd_; }
    int family() const { return family_; }
    quint16 localPort() const; // 0 when not bound
    const QString& errorText() const { return error_; }
    // Marks outgoing packets with the TOS/traffic class and the queue priority.
    bool setQos(int tos, int priority);
    bool setSendBuffer(int bytes);
    bool joinGroup(const QHostAddress& group);
    bool leaveGroup(const QHostAddress& group);

private:
    int fd_ = -1;
    int family_ = AF_UNSPEC;
    QString error_;
};

// Binds at start, start + step, ... for at most tries ports. Null when none binds.
std::shared_ptr<NativeUdpSocket> bindHunting(const QHostAddress& address, int start, int step, int tries);

// The socket marking for the connection's DSCP setting (0: none). The setting keeps the
// values the stations store: 64 = audio/video, 128 = voice, anything else = excellent effort.
struct QosMarking {
    bool on = false;
    int tos = 0; // IP_TOS / IPV6_TCLASS byte (DSCP << 2)
    int priority = 0; // SO_PRIORITY (0..6, higher needs privileges)
};
QosMarking qosForDscpSetting(int dscp);

// A socket address ready for sendto.
struct SocketAddress {
    sockaddr_storage storage {};
    socklen_t length = 0;
};
bool toSocketAddress(const QHostAddress& address, quint16 port, int socketFamily, SocketAddress& out);
// Address and port of a received sender; false for a family we do not speak.
bool fromSocketAddress(const sockaddr_storage& s, QHostAddress& address, quint16& port);
// Same address and port, without building toolkit objects (datagram thread).
bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b);
bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b);

// What the sender thread writes to: each (socket, destination) of the audio list, in order.
// Built whole and swapped in; never changed after publication.
struct SendTarget {
    std::shared_ptr<NativeUdpSocket> socket;
    SocketAddress to;
};
struct SendTargets {
    std::vector<SendTarget> targets;
};
