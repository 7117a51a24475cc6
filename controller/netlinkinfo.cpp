/*
 * Asks the Linux kernel over netlink for IPv4 default routes and IPv6 address flags, and through a
 * UDP socket for the source address it would pick. Both dumps run through one helper, whose
 * callback filters the messages, walks their attributes and fills a hash. A failed dump is not
 * reported further: the hash then holds just the entries that arrived before the failure.
 */
#include "controller/netlinkinfo.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace
{

// Sends one dump request and hands each answer message to fn. False on a socket error.
bool netlinkDump(int type, int family, const std::function<void(const nlmsghdr*)>& fn)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr nh;
        rtgenmsg g;
    } req;
    std::memset(&req, 0, sizeof req);
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.nh.nlmsg_type = static_cast<unsigned short>(type);
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.g.rtgen_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        close(fd);
        return false;
    }
    // One buffer per thread keeps 32 KB off the stack, aligned because headers are read in place.
    // The next recv overwrites it, so fn must copy what it keeps and must not start another dump.
    alignas(nlmsghdr) static thread_local char buf[32768];
    bool ok = true, done = false;
    // A dump may span several datagrams, so reading goes on until NLMSG_DONE; stopping after one
    // recv would lose the later entries.
    while (!done) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = static_cast<int>(n);
        for (auto* nh = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(nh, left); nh = NLMSG_NEXT(nh, left)) {
            if (nh->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (nh->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                done = true;
                break;
            }
            fn(nh);
        }
    }
    close(fd);
    return ok;
}

// Hash key for an address: rebuilding it from its 16 bytes drops the scope id, so fe80::1%eth0 and
// fe80::1 give the same text. Storing and lookup must both use it.
QString scopeless(const QHostAddress& a)
{
    return QHostAddress(a.toIPv6Address()).toString();
}

} // namespace

QHash<int, quint32> defaultRouteMetrics()
{
    QHash<int, quint32> metrics;
    netlinkDump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr* nh) {
        if (nh->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(nh));
        // A destination length of 0 marks a default route; the unicast test leaves out blackhole
        // and unreachable defaults, which lead nowhere.
        if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST)
            return;
        // rtm_table has only 8 bits, so the 32-bit RTA_TABLE attribute replaces it when present. A
        // route without RTA_PRIORITY keeps metric 0.
        unsigned table = rt->rtm_table;
        int oif = 0;
        quint32 priority = 0;
        QList<int> hops;
        int len = static_cast<int>(RTM_PAYLOAD(nh));
        for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4)
                std::memcpy(&table, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4)
                std::memcpy(&oif, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_PRIORITY && RTA_PAYLOAD(a) >= 4)
                std::memcpy(&priority, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_MULTIPATH) {
                // A multipath route lists its interfaces here instead of in RTA_OIF; each hop gets
                // the route's one metric.
                int hl = static_cast<int>(RTA_PAYLOAD(a));
                for (auto* h = static_cast<rtnexthop*>(RTA_DATA(a)); RTNH_OK(h, hl);
                     hl -= NLMSG_ALIGN(h->rtnh_len), h = RTNH_NEXT(h))
                    hops.append(h->rtnh_ifindex);
            }
        }
        if (table != RT_TABLE_MAIN)
            return;
        if (oif > 0)
            hops.append(oif);
        for (int index : hops) {
            // With metrics 600 and then 100 for one interface, 100 replaces 600; in the reverse
            // order 100 stays.
            auto it = metrics.find(index);
            if (it == metrics.end() || priority < it.value())
                metrics.insert(index, priority);
        }
    });
    return metrics;
}

QString ownIpv4Address()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString();
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, "192.0.2.1", &to.sin_addr); // TEST-NET-1: routed like any outside address
    QString text;
    sockaddr_in local {};
    socklen_t len = sizeof local;
    // Connecting a UDP socket makes the kernel choose route and source address without a packet;
    // getsockname must follow it, as the local address is still zero before.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0) {
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
        text = QString::fromLatin1(buf);
    }
    close(fd);
    return text;
}

Ipv6Eligibility::Ipv6Eligibility()
{
    netlinkDump(RTM_GETADDR, AF_INET6, [&](const nlmsghdr* nh) {
        if (nh->nlmsg_type != RTM_NEWADDR)
            return;
        const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(nh));
        quint32 flags = ifa->ifa_flags;
        const void* addr = nullptr;
        int len = static_cast<int>(IFA_PAYLOAD(nh));
        for (auto* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4)
                std::memcpy(&flags, RTA_DATA(a), 4);
            else if ((a->rta_type == IFA_ADDRESS || a->rta_type == IFA_LOCAL) && RTA_PAYLOAD(a) >= 16)
                addr = RTA_DATA(a);
        }
        if (!addr)
            return;
        const QHostAddress ha(static_cast<const quint8*>(addr));
        const bool ok
            = ifa->ifa_scope == RT_SCOPE_UNIVERSE && !(flags & IFA_F_TEMPORARY) && !(flags & IFA_F_DEPRECATED);
        known_.insert(scopeless(ha), ok);
    });
}

bool Ipv6Eligibility::eligible(const QHostAddress& a) const
{
    auto it = known_.find(scopeless(a));
    if (it != known_.end())
        return it.value();
    // Reached for an address added after the snapshot or lost to a failed dump; with no flags
    // known, scope alone decides.
    return a.isGlobal() && !a.isUniqueLocalUnicast();
}
