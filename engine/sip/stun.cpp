/*
 * Sends STUN binding requests over UDP and reads the answers to learn the public IPv4 address of a
 * socket and the kind of NAT in front of it. stun_nat_type runs five tests on two sockets and
 * draws its verdict from the answers that arrive; stun_map_port asks once for the mapping of a
 * single socket. Both accept a parsed reply only if its type, transaction id and source fit the
 * request. Addresses and ports are held in host byte order and converted at the system calls. Name
 * lookup and both queries block the calling thread.
 */
#include "engine/sip/stun.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "engine/util.h"

namespace
{

bool parse_address(const uint8_t* v, uint16_t len, StunAddress* a)
{
    if (len != 8 || v[1] != 1) // IPv4 only
        return false;
    a->port = get_be16(v + 2);
    a->addr = get_be32(v + 4);
    return true;
}

// Largest value allowed per known attribute type; -1 = unknown, -2 = address attribute,
// otherwise exact lengths are checked separately.
int max_length(uint16_t type)
{
    switch (type) {
    case 0x0001:
    case 0x0002:
    case 0x0004:
    case 0x0005:
    case 0x000B:
    case 0x0012:
    case 0x0016:
    case 0x0020:
    case 0x8020:
        return -2;
    case 0x0003:
        return 4; // CHANGE-REQUEST
    case 0x0008:
        return 20; // MESSAGE-INTEGRITY
    case 0x0009:
        return 261; // ERROR-CODE
    case 0x0006:
    case 0x0007:
    case 0x0014:
    case 0x0015:
    case 0x8022:
        return 255;
    case 0x0013:
        return 1499; // DATA
    case 0x0019:
        return 4; // REQUESTED-TRANSPORT
    case 0x8028:
        return 4; // FINGERPRINT
    case 0x000A:
    case 0x000C:
    case 0x000D:
    case 0x001A:
    case 0x0022:
    case 0x0024:
    case 0x0025:
    case 0x8029:
    case 0x802A:
        return 0xFFFF;
    case 0x0010:
    case 0x0018:
    case 0x0021:
    case 0x0050:
        return 0xFFFF; // skipped
    default:
        // Types from 0x8000 up are optional for the reader and pass at any length; an unknown type
        // below that, such as 0x0030, rejects the whole message.
        return type >= 0x8000 ? 0xFFFF : -1;
    }
}

bool exact_length(uint16_t type)
{
    return type == 0x0003 || type == 0x0008 || type == 0x0019 || type == 0x8028;
}

// Keeping 14 random bits and setting bit 14 gives 16384 to 32767: 0xFFFF becomes 0x7FFF. The port
// after it is therefore valid too, which stun_nat_type needs for its second socket.
uint16_t random_port()
{
    uint16_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r)
        r = static_cast<uint16_t>(std::rand());
    return static_cast<uint16_t>((r & 0x3FFF) | 0x4000);
}

bool same(const StunAddress& a, const StunAddress& b)
{
    return a.addr == b.addr && a.port == b.port;
}

sockaddr_in to_sockaddr(const StunAddress& a)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    sa.sin_addr.s_addr = htonl(a.addr);
    return sa;
}

} // namespace

// One bad attribute anywhere makes the result false. Type, id and some addresses may already be
// filled in by then, so out is usable only after true. If an attribute is repeated, the last one
// counts.
bool stun_parse_message(const uint8_t* data, size_t size, StunMessage* out)
{
    *out = StunMessage {};
    if (!data || size < 20)
        return false;
    out->type = get_be16(data);
    out->has_cookie = get_be32(data + 4) == kStunMagicCookie;
    std::memcpy(out->id, data + 8, 12);
    if (size > kStunMaxMessage || get_be16(data + 2) != size - 20)
        return false;
    size_t pos = 20;
    while (pos < size) {
        if (size - pos < 4)
            return false;
        const uint16_t type = get_be16(data + pos);
        const uint16_t len = get_be16(data + pos + 2);
        // Values are padded to a multiple of four: a length of 5 occupies 8 bytes. The limits
        // below are checked against the unpadded length, the remaining space against the padded
        // one.
        const size_t padded = (size_t(len) + 3) & ~size_t(3);
        pos += 4;
        if (padded > size - pos)
            return false;
        const uint8_t* v = data + pos;
        const int limit = max_length(type);
        if (limit == -1)
            return false;
        if (limit == -2) {
            StunAddress a;
            if (!parse_address(v, len, &a))
                return false;
            if (type == 0x0001) {
                out->mapped = a;
            } else if (type == 0x0005) {
                out->changed = a;
            } else if ((type == 0x0020 || type == 0x8020) && out->has_cookie) {
                // The sender combined the port with the upper half of the cookie and the address
                // with all of it; repeating the XOR restores both. Without the cookie the
                // attribute is checked but ignored.
                a.port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
                a.addr ^= kStunMagicCookie;
                out->xor_mapped = a;
            }
        } else if (exact_length(type) ? len != limit : len > limit) {
            return false;
        }
        pos += padded;
    }
    return pos == size;
}

// buf needs room for 28 bytes when change_flags is set, 20 otherwise; the return value is the
// length to send.
size_t stun_build_request(uint8_t* buf, const uint8_t id[12], uint32_t change_flags)
{
    put_be16(buf, 0x0001);
    put_be16(buf + 2, change_flags ? 8 : 0);
    put_be32(buf + 4, kStunMagicCookie);
    std::memcpy(buf + 8, id, 12);
    if (!change_flags)
        return 20;
    put_be16(buf + 20, 0x0003);
    put_be16(buf + 22, 4);
    put_be32(buf + 24, change_flags);
    return 28;
}

void stun_new_transaction_id(uint8_t id[12], uint8_t test)
{
    if (getrandom(id, 12, 0) != 12)
        for (int i = 0; i < 12; ++i)
            id[i] = static_cast<uint8_t>(std::rand());
    id[0] = test;
}

// Takes host or host:port and leaves out untouched on failure. A numeric port must lie between
// 1024 and 65534; a suffix that is empty or not all digits is dropped, so "host:abc" means port
// 3478. Names go through getaddrinfo, which can block, and the first IPv4 result is taken.
bool stun_parse_server(const char* text, StunAddress* out)
{
    if (!text || !out)
        return false;
    const size_t n = strnlen(text, 512);
    if (n == 0 || n > 511)
        return false;
    char host[512];
    std::memcpy(host, text, n);
    host[n] = 0;
    uint16_t port = 3478;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        const char* p = colon + 1;
        bool digits = *p != 0;
        for (const char* q = p; *q; ++q)
            digits = digits && *q >= '0' && *q <= '9';
        if (digits) {
            if (std::strlen(p) > 5)
                return false;
            const long v = std::strtol(p, nullptr, 10);
            if (v < 1024 || v > 65534)
                return false;
            port = static_cast<uint16_t>(v);
        }
    }
    if (!host[0])
        return false;
    bool dotted = true;
    for (const char* q = host; *q; ++q)
        dotted = dotted && ((*q >= '0' && *q <= '9') || *q == '.');
    in_addr a {};
    if (dotted) {
        if (inet_pton(AF_INET, host, &a) != 1)
            return false;
    } else {
        addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
            return false;
        a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    out->addr = ntohl(a.s_addr);
    out->port = port;
    return true;
}

int stun_open_socket(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool stun_send(int sock, const uint8_t* buf, size_t len, const StunAddress& to)
{
    if (sock < 0 || to.addr == 0 || to.port == 0)
        return false;
    const sockaddr_in sa = to_sockaddr(to);
    const ssize_t n = sendto(sock, buf, len, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n == static_cast<ssize_t>(len);
}

bool stun_receive(int sock, uint8_t* buf, size_t* len, StunAddress* from, int timeout_ms)
{
    pollfd p { sock, POLLIN, 0 };
    int r;
    do {
        r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    sockaddr_in sa {};
    socklen_t sl = sizeof sa;
    // A datagram reported by poll can still be discarded by the kernel, and sockets from
    // stun_open_socket are blocking; MSG_DONTWAIT keeps the read from hanging.
    const ssize_t n = recvfrom(sock, buf, *len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &sl);
    if (n <= 0)
        return false;
    *len = static_cast<size_t>(n);
    if (from) {
        from->addr = ntohl(sa.sin_addr.s_addr);
        from->port = ntohs(sa.sin_port);
    }
    return true;
}

namespace
{

// id is uninitialised until stun_new_transaction_id fills it, which has to happen before the probe
// is sent or compared.
struct Probe {
    uint8_t id[12];
    bool answered = false;
};

// True when a datagram on our socket is the answer to probe `p` from an address it may come
// from. Matching the whole id and the source keeps off-path packets from steering the result.
bool is_answer(const StunMessage& m, const Probe& p, uint16_t want_type)
{
    // Covers type and id only; the callers compare the source themselves, because the expected one
    // differs between the tests.
    return m.type == want_type && std::memcmp(m.id, p.id, 12) == 0;
}

} // namespace

// Socket s1 asks the server (t1), then its second address (t10) and its own mapped address (t11).
// Socket s2 sends to the server only, asking for answers from another address (t2) or another port
// (t3). Keeping them apart matters: t10 opens the way from the second address to s1, so on that
// socket t2 would no longer show what the NAT lets in unasked. The output flags are set to false
// first, and source is written only once t1 is answered.
int stun_nat_type(
    const StunAddress& server, bool* preserve_port, bool* hairpin_out, int local_port, StunAddress* source)
{
    using clock = std::chrono::steady_clock;
    bool preserve = false, hairpin = false;
    if (preserve_port)
        *preserve_port = false;
    if (hairpin_out)
        *hairpin_out = false;
    const uint16_t port = local_port > 0 && local_port < 65535 ? uint16_t(local_port) : random_port();
    const int s1 = stun_open_socket(port);
    const int s2 = stun_open_socket(static_cast<uint16_t>(port + 1));
    if (s1 < 0 || s2 < 0) {
        if (s1 >= 0)
            close(s1);
        if (s2 >= 0)
            close(s2);
        return StunFailure;
    }
    Probe t1, t2, t3, t10, t11;
    stun_new_transaction_id(t1.id, 1);
    stun_new_transaction_id(t2.id, 2);
    stun_new_transaction_id(t3.id, 3);
    stun_new_transaction_id(t10.id, 10);
    stun_new_transaction_id(t11.id, 11);
    StunAddress mapped1, changed;
    bool mapped_same = true;
    int silent = 0;
    const auto start = clock::now();
    uint8_t buf[kStunMaxMessage + 1];
    uint8_t req[28];
    while (clock::now() - start < std::chrono::seconds(5) && silent < 3) {
        pollfd p[2] = { { s1, POLLIN, 0 }, { s2, POLLIN, 0 } };
        // The first pass does not wait, so the first requests leave at once. With no reply, rounds
        // go out at about 0, 500 and 1000 ms and the loop ends. An answer to t1 sets silent back
        // to 0, which sends the tests depending on it without a long wait.
        int r = poll(p, 2, silent == 0 ? 0 : 500);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            close(s1);
            close(s2);
            return StunFailure;
        }
        if (r > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                size_t len = kStunMaxMessage;
                StunAddress from;
                if (!stun_receive(p[i].fd, buf, &len, &from, 0))
                    continue;
                StunMessage m;
                if (!stun_parse_message(buf, len, &m))
                    continue; // a rejected message is no answer
                if (is_answer(m, t1, 0x0101) && same(from, server)) {
                    if (!t1.answered && m.reflexive().addr != 0) {
                        mapped1 = m.reflexive();
                        preserve = mapped1.port == port;
                        changed = m.changed;
                        if (source)
                            *source = mapped1;
                        silent = 0;
                        t1.answered = true;
                    }
                } else if (is_answer(m, t2, 0x0101) && from.addr != server.addr
                    && (!changed.addr || from.addr == changed.addr)) {
                    t2.answered = true;
                } else if (is_answer(m, t3, 0x0101) && from.addr == server.addr && from.port != server.port) {
                    t3.answered = true;
                } else if (is_answer(m, t10, 0x0101) && from.addr == changed.addr && from.port == server.port) {
                    if (!t10.answered && m.reflexive().addr != 0) {
                        // Same socket, second destination: a differing address or port here means
                        // the NAT makes a new mapping for each destination.
                        mapped_same = same(m.reflexive(), mapped1);
                        t10.answered = true;
                    }
                } else if (is_answer(m, t11, 0x0001) && t1.answered && same(from, mapped1)) {
                    // The type is that of a request, not a response: our own packet has come back
                    // through the NAT, with the mapped address as its source.
                    hairpin = true;
                    t11.answered = true;
                }
            }
            continue;
        }
        ++silent;
        auto send_wait = [&](int s, const Probe& pr, uint32_t flags, const StunAddress& to) {
            const size_t n = stun_build_request(req, pr.id, flags);
            stun_send(s, req, n, to);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        if (!t1.answered)
            send_wait(s1, t1, 0, server);
        if (t1.answered && !t10.answered && changed.addr && changed.port)
            send_wait(s1, t10, 0, StunAddress { server.port, changed.addr });
        if (!t2.answered)
            send_wait(s2, t2, 4, server);
        if (!t3.answered)
            send_wait(s2, t3, 2, server);
        if (t1.answered && !t11.answered && mapped1.addr && mapped1.port)
            send_wait(s1, t11, 0, mapped1);
    }
    close(s1);
    close(s2);
    if (preserve_port)
        *preserve_port = preserve;
    if (hairpin_out)
        *hairpin_out = hairpin;
    if (!t1.answered)
        return StunBlocked;
    // No NAT when the mapped address is one of ours.
    bool local = false;
    {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s >= 0) {
            // Binding to an address normally succeeds only when this machine has it; port 0 keeps
            // the test independent of ports in use.
            sockaddr_in sa = to_sockaddr(StunAddress { 0, mapped1.addr });
            local = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
            close(s);
        }
    }
    if (local)
        return t2.answered ? StunOpen : StunSymmetricFirewall;
    if (t2.answered)
        return StunFullCone;
    // If t1 saw port 40000 and t10 saw 40001, the result is StunSymmetric whatever t3 gave. With
    // t10 unanswered the two mappings cannot be compared, so t3 alone decides.
    if (t10.answered && !mapped_same)
        return StunSymmetric;
    return t3.answered ? StunRestrictedCone : StunPortRestrictedCone;
}

// Sends one request without repeating it and waits up to one second. Returns 0 on success,
// otherwise -1 with mapped and changed untouched; both may be null. Of local only the port is
// used, and only when sock is negative. A socket passed in stays open, and datagrams on it that do
// not match are read and dropped while waiting.
int stun_map_port(
    const StunAddress& server, int test, StunAddress local, StunAddress* mapped, StunAddress* changed, int sock)
{
    using clock = std::chrono::steady_clock;
    const bool own = sock < 0;
    if (own) {
        sock = stun_open_socket(local.port ? local.port : random_port());
        if (sock < 0)
            return -1;
    }
    Probe pr;
    stun_new_transaction_id(pr.id, static_cast<uint8_t>(test));
    uint8_t req[28];
    const size_t n = stun_build_request(req, pr.id, 0);
    int result = -1;
    if (stun_send(sock, req, n, server)) {
        const auto deadline = clock::now() + std::chrono::seconds(1);
        uint8_t buf[kStunMaxMessage + 1];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0)
                break;
            size_t len = kStunMaxMessage;
            StunAddress from;
            if (!stun_receive(sock, buf, &len, &from, static_cast<int>(left)))
                break;
            StunMessage m;
            if (!same(from, server) || !stun_parse_message(buf, len, &m) || !is_answer(m, pr, 0x0101))
                continue;
            if (m.reflexive().addr == 0)
                break; // 0.0.0.0 is no answer
            if (mapped)
                *mapped = m.reflexive();
            if (changed)
                *changed = m.changed;
            result = 0;
            break;
        }
    }
    if (own)
        close(sock);
    return result;
}
