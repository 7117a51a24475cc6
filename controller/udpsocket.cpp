/*
 * Wraps a non-blocking UDP descriptor and converts between Qt addresses and the kernel's socket
 * addresses. bind fixes the descriptor and its family together, and the option and group calls
 * choose the IPv4 or IPv6 variant by that family, so they fail until a bind has succeeded.
 * bindHunting tries ports on one such object until one binds. The comparison functions work on the
 * raw kernel structures without any conversion.
 */
#include "controller/udpsocket.h"

#include "logging/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

NativeUdpSocket::~NativeUdpSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool NativeUdpSocket::bind(const QHostAddress& address, quint16 port, bool share)
{
    SocketAddress sa;
    // Everything that is not IPv6 is tried as IPv4; toSocketAddress then refuses what has no IPv4
    // form, before a descriptor is opened.
    const int family = address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
    if (!toSocketAddress(address, port, family, sa)) {
        error_ = QStringLiteral("unusable address %1").arg(address.toString());
        return false;
    }
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // Both options have to be set before the bind call, which is where they take effect.
    const int one = 1;
    if (share)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // An IPv6 socket keeps to IPv6; IPv4 peers get a socket of their own.
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa.storage), sa.length) != 0) {
        // The error text is read before close, which may overwrite errno.
        error_ = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return false;
    }
    // The earlier descriptor is given up only now that the new one is bound, so a failed call
    // leaves an existing binding in place.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    family_ = family;
    return true;
}

quint16 NativeUdpSocket::localPort() const
{
    if (fd_ < 0)
        return 0;
    // Asking the kernel instead of remembering the argument also gives the real port after a bind
    // to port 0, where the system picks one.
    sockaddr_storage s {};
    socklen_t len = sizeof s;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len) != 0)
        return 0;
    QHostAddress a;
    quint16 p = 0;
    return fromSocketAddress(s, a, p) ? p : 0;
}

bool NativeUdpSocket::setQos(int tos, int priority)
{
    if (fd_ < 0)
        return false;
    // The priority is attempted even if the marking failed; true means both were accepted.
    bool ok = family_ == AF_INET6 ? setsockopt(fd_, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0
                                  : setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
    if (setsockopt(fd_, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority) != 0)
        ok = false;
    return ok;
}

bool NativeUdpSocket::setSendBuffer(int bytes)
{
    // Linux silently caps the size at its system limit, so true does not promise the full amount.
    return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

// Joins or leaves on the interface the system picks: INADDR_ANY for IPv4, the zeroed interface
// index for IPv6. The family is the socket's, and the group has to be of the same one.
static bool groupRequest(int fd, int family, const QHostAddress& group, bool join)
{
    if (family == AF_INET6) {
        ipv6_mreq m {};
        const Q_IPV6ADDR a = group.toIPv6Address();
        std::memcpy(&m.ipv6mr_multiaddr, a.c, 16);
        return setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof m) == 0;
    }
    ip_mreq m {};
    m.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m) == 0;
}

bool NativeUdpSocket::joinGroup(const QHostAddress& group)
{
    return fd_ >= 0 && groupRequest(fd_, family_, group, true);
}

bool NativeUdpSocket::leaveGroup(const QHostAddress& group)
{
    return fd_ >= 0 && groupRequest(fd_, family_, group, false);
}

std::shared_ptr<NativeUdpSocket> bindHunting(const QHostAddress& address, int start, int step, int tries)
{
    auto s = std::make_shared<NativeUdpSocket>();
    // Start 5004, step 2 and 3 tries give 5004, 5006 and 5008. The port is an int so that stepping
    // past 65535 ends the loop instead of wrapping round. Any bind failure moves on to the next
    // port, and the log line below carries the last error only.
    for (int i = 0, port = start; i < tries && port > 0 && port <= 65535; ++i, port += step) {
        if (s->bind(address, static_cast<quint16>(port)))
            return s;
    }
    log_printf(2, "no free UDP port on %s from %d (step %d, %d tries): %s", address.toString().toUtf8().constData(),
        start, step, tries, s->errorText().toUtf8().constData());
    return nullptr;
}

QosMarking qosForDscpSetting(int dscp)
{
    QosMarking q;
    if (dscp == 0)
        return q;
    q.on = true;
    // The classes the platform QoS service gives its traffic types.
    if (dscp == 64) { // audio/video: CS5
        // The DSCP fills the upper six bits of the byte, hence the shift: 40 << 2 is 160.
        q.tos = 40 << 2;
        q.priority = 5;
    } else if (dscp == 128) { // voice: CS7 (queue priority 6, the highest without privileges)
        q.tos = 56 << 2;
        q.priority = 6;
    } else { // excellent effort: CS1
        q.tos = 8 << 2;
        q.priority = 2;
    }
    return q;
}

bool toSocketAddress(const QHostAddress& address, quint16 port, int socketFamily, SocketAddress& out)
{
    // Cleared before any check, so a refused address leaves length 0 and no stale bytes.
    out = SocketAddress {};
    bool isV4 = false;
    // Also succeeds for an IPv4-mapped IPv6 address, which can therefore be used on an IPv4
    // socket. The reverse is refused below: an IPv6 socket takes IPv6 addresses only.
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (socketFamily == AF_INET) {
        if (!isV4)
            return false;
        auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        // Qt returns the IPv4 address as a number in host order, so it needs htonl; the IPv6 bytes
        // further down are already in network order and are copied as they are.
        a->sin_addr.s_addr = htonl(v4);
        out.length = sizeof(sockaddr_in);
        return true;
    }
    if (socketFamily != AF_INET6 || address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    const Q_IPV6ADDR b = address.toIPv6Address();
    std::memcpy(&a->sin6_addr, b.c, 16);
    out.length = sizeof(sockaddr_in6);
    return true;
}

// On false, address and port keep the values the caller had in them.
bool fromSocketAddress(const sockaddr_storage& s, QHostAddress& address, quint16& port)
{
    if (s.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
        address = QHostAddress(ntohl(a->sin_addr.s_addr));
        port = ntohs(a->sin_port);
        return true;
    }
    if (s.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&s);
        address = QHostAddress(reinterpret_cast<const quint8*>(&a->sin6_addr));
        port = ntohs(a->sin6_port);
        return true;
    }
    return false;
}

bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    // The same IPv4 host seen once as IPv4 and once in mapped IPv6 form counts as two different
    // hosts.
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                   &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, 16)
            == 0;
    return false;
}

bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (!sameHost(a, b))
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a)->sin_port == reinterpret_cast<const sockaddr_in*>(&b)->sin_port;
    // Only IPv6 is left here, because sameHost is false for other families. Ports are compared in
    // network order, which is enough for equality.
    return reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port == reinterpret_cast<const sockaddr_in6*>(&b)->sin6_port;
}
