// UDP and TCP transports of the SIP layer: sockets, framing of stream input, and the poll
// step of the stack thread.
#include "engine/sip/sipstack_p.h"
#include "logging/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sipstack_detail
{

namespace
{

constexpr size_t kMaxMessage = 65535; // [bytes] largest SIP message accepted
// Applied separately to the TCP connect and to the TLS handshake, so connect_to can block its
// caller for about four seconds on a secure connection.
constexpr int kConnectTimeout = 2000; // [ms]

// Accepts numeric addresses only; a host name gives false. The argument want_family is the family
// of the socket that will use the result: AF_INET6 turns IPv4 text into a mapped address, AF_INET
// refuses IPv6 text, and 0 takes the family from the text, as connect_to needs because it creates
// its socket afterwards.
bool to_sockaddr(const char* ip, int port, sockaddr_storage* ss, socklen_t* len, int want_family)
{
    std::memset(ss, 0, sizeof *ss);
    in_addr a4 {};
    in6_addr a6 {};
    if (inet_pton(AF_INET, ip, &a4) == 1) {
        if (want_family == AF_INET6) { // v4-mapped on a dual-stack socket
            auto* sa = reinterpret_cast<sockaddr_in6*>(ss);
            sa->sin6_family = AF_INET6;
            sa->sin6_port = htons(static_cast<uint16_t>(port));
            sa->sin6_addr.s6_addr[10] = 0xff;
            sa->sin6_addr.s6_addr[11] = 0xff;
            std::memcpy(&sa->sin6_addr.s6_addr[12], &a4, 4);
            *len = sizeof *sa;
            return true;
        }
        auto* sa = reinterpret_cast<sockaddr_in*>(ss);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(static_cast<uint16_t>(port));
        sa->sin_addr = a4;
        *len = sizeof *sa;
        return true;
    }
    std::string host(ip);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1 && want_family != AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port));
        sa->sin6_addr = a6;
        *len = sizeof *sa;
        return true;
    }
    return false;
}

// Writes a mapped IPv6 source as plain dotted IPv4, so a peer reads the same whether it arrived on
// an IPv4 or a dual-stack socket. transport_send depends on that form, because it finds an open
// connection by comparing the address text.
void from_sockaddr(const sockaddr_storage& ss, char* ip, size_t size, int* port)
{
    if (ss.ss_family == AF_INET6) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&sa->sin6_addr))
            inet_ntop(AF_INET, &sa->sin6_addr.s6_addr[12], ip, static_cast<socklen_t>(size));
        else
            inet_ntop(AF_INET6, &sa->sin6_addr, ip, static_cast<socklen_t>(size));
        *port = ntohs(sa->sin6_port);
    } else {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &sa->sin_addr, ip, static_cast<socklen_t>(size));
        *port = ntohs(sa->sin_port);
    }
}

int family_of_socket(int fd)
{
    sockaddr_storage ss {};
    socklen_t l = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &l);
    return ss.ss_family;
}

// The code point sits in the upper six bits of the traffic class byte, hence the shift: 46 becomes
// 46 * 4 = 184. Zero or a negative value leaves the system default. An IPv6 socket gets both
// options, since IP_TOS covers its IPv4-mapped traffic.
void set_dscp(SipStack* s, int fd)
{
    if (s->dscp <= 0)
        return;
    const int tos = (s->dscp & 0x3F) << 2;
    if (family_of_socket(fd) == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

// The SSL object works on the descriptor but does not own it, as SSL_set_fd leaves closing to the
// caller; both have to be released here. Erasing moves the later entries down by one, which is why
// callers leave their loop over s->tcp right after the call.
void close_conn(SipStack* s, size_t i)
{
    if (s->tcp[i].ssl)
        SSL_free(s->tcp[i].ssl);
    close(s->tcp[i].fd);
    s->tcp.erase(s->tcp.begin() + static_cast<long>(i));
}

// Takes complete messages off a stream buffer. False when the stream is beyond repair.
bool frame_stream(SipStack* s, TcpConn& c)
{
    // One read can hold several messages, or the end of one and the start of the next, so the loop
    // goes on until the rest is incomplete. Returning true then means wait for more bytes; c.in
    // keeps the partial message for the next call.
    for (;;) {
        size_t lead = 0;
        while (lead < c.in.size() && (c.in[lead] == '\r' || c.in[lead] == '\n'))
            ++lead; // keep-alives
        // Stripping has to come before the search: a keep-alive of two CRLF pairs would otherwise
        // be found as the end of an empty header.
        c.in.erase(0, lead);
        const size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos)
            return c.in.size() <= kMaxMessage;
        // Content-Length (or "l") is mandatory on streams.
        long body = -1;
        size_t pos = 0;
        while (pos < end) {
            size_t eol = c.in.find("\r\n", pos);
            if (eol == std::string::npos || eol > end)
                eol = end;
            const std::string line = c.in.substr(pos, eol - pos);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                    name.pop_back();
                if (strcasecmp(name.c_str(), "content-length") == 0 || strcasecmp(name.c_str(), "l") == 0) {
                    char* stop = nullptr;
                    body = std::strtol(line.c_str() + colon + 1, &stop, 10);
                }
            }
            pos = eol + 2;
        }
        // body is still -1 when the header was absent. Without a length the start of the next
        // message cannot be found, so the stream is given up.
        if (body < 0 || static_cast<size_t>(body) > kMaxMessage)
            return false;
        // The 4 is the blank line: with end at 300 and a body of 142 bytes, total is 446, and the
        // next message starts at that offset.
        const size_t total = end + 4 + static_cast<size_t>(body);
        if (c.in.size() < total)
            return total <= kMaxMessage + 4096;
        handle_incoming(s, c.in.data(), total, c.peer.c_str(), c.port, c.fd);
        c.in.erase(0, total);
    }
}

// Returns a bound, non-blocking descriptor that the caller owns, or -1 with nothing left open. A
// null or empty addr binds to every local address. With the IPv6 family an IPv4 literal is bound
// in mapped form; with any other family value the socket is IPv4 and IPv6 text fails.
int open_socket(SipStack* s, int type, const char* addr, int port, int family)
{
    const bool v6 = family == kSipFamilyIpv6;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss {};
    socklen_t sl = 0;
    if (addr && *addr) {
        if (!to_sockaddr(addr, port, &ss, &sl, v6 ? AF_INET6 : AF_INET)) {
            close(fd);
            return -1;
        }
    } else if (v6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port));
        sa->sin6_addr = in6addr_any;
        sl = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(static_cast<uint16_t>(port));
        sl = sizeof *sa;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    set_dscp(s, fd);
    return fd;
}

// Client handshake on a connected stream; the server must prove the name (or address) it was
// reached by unless verification is off.
bool tls_handshake(SipStack* s, TcpConn& c)
{
    SSL* ssl = SSL_new(s->tls_client);
    if (!ssl)
        return false;
    SSL_set_fd(ssl, c.fd);
    auto name = s->tls_names.find(c.peer);
    const std::string host = name != s->tls_names.end() ? name->second : c.peer;
    in6_addr any;
    const bool numeric = inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
    // Server name indication carries host names only, so a numeric host skips it and is compared
    // with the certificate's IP entries instead.
    if (!numeric) {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }
    // The socket is non-blocking, so SSL_connect returns whenever it would have to wait. The
    // deadline is fixed once and each poll gets only the remaining time, so a server that answers
    // in small pieces cannot stretch the handshake.
    const int64_t end = now_ms() + kConnectTimeout;
    for (;;) {
        const int r = SSL_connect(ssl);
        if (r == 1)
            break;
        const int e = SSL_get_error(ssl, r);
        const int64_t left = end - now_ms();
        if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || left <= 0) {
            log_printf(3, "sip: TLS handshake with %s:%d failed (%s)", c.peer.c_str(), c.port,
                X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
            SSL_free(ssl);
            ERR_clear_error();
            return false;
        }
        pollfd p { c.fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0 };
        poll(&p, 1, static_cast<int>(left));
    }
    c.ssl = ssl;
    return true;
}

// Returns the descriptor of a connection already stored in s->tcp, or -1 with nothing left open.
// The address text is stored unchanged as peer, so a later transport_send with the same text and
// port finds the connection again.
int connect_to(SipStack* s, const char* ip, int port)
{
    sockaddr_storage ss {};
    socklen_t sl = 0;
    if (!to_sockaddr(ip, port, &ss, &sl, 0))
        return -1;
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    set_dscp(s, fd);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        // A finished connect makes the socket writable whether it succeeded or not; SO_ERROR tells
        // the two apart. A poll result other than 1 is a timeout or an error.
        pollfd p { fd, POLLOUT, 0 };
        int err = 0;
        socklen_t el = sizeof err;
        if (poll(&p, 1, kConnectTimeout) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
            close(fd);
            return -1;
        }
    }
    TcpConn c;
    c.fd = fd;
    c.peer = ip;
    c.port = port;
    if (s->secure && !tls_handshake(s, c)) {
        close(fd);
        return -1;
    }
    s->tcp.push_back(c);
    // A poll already under way in transport_poll uses a descriptor list built without this
    // connection; waking the thread makes it build a new one.
    wake_thread(s);
    return fd;
}

// Sends everything or fails. The wait budget covers the whole call: up to 99 polls of 20 ms, about
// two seconds, and then it returns false. Part of the data may be on the wire by that time.
bool send_all(int fd, SSL* ssl, const char* data, size_t len)
{
    size_t off = 0;
    int spins = 0;
    while (off < len) {
        if (ssl) {
            // After a want-read or want-write result OpenSSL expects the same call again; off
            // changes only on success, so the retry passes the same data and length.
            const int n = SSL_write(ssl, data + off, static_cast<int>(len - off));
            if (n > 0) {
                off += static_cast<size_t>(n);
                continue;
            }
            const int e = SSL_get_error(ssl, n);
            if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && ++spins < 100) {
                pollfd p { fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0 };
                poll(&p, 1, 20);
                continue;
            }
            return false;
        }
        const ssize_t n = send(fd, data + off, len - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++spins < 100) {
            pollfd p { fd, POLLOUT, 0 };
            poll(&p, 1, 20);
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

int transport_open(SipStack* s, int transport, const char* addr, int port, int family)
{
    const int type = transport == kSipTcp ? SOCK_STREAM : SOCK_DGRAM;
    const int fd = open_socket(s, type, addr, port, family);
    if (fd < 0)
        return -2;
    // Port 0 makes the kernel pick a port, so the real number is read back and stored in s->port.
    sockaddr_storage ss {};
    socklen_t l = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &l);
    char ip[64];
    int bound = 0;
    from_sockaddr(ss, ip, sizeof ip, &bound);
    if (transport == kSipTcp)
        s->tcp_listen = fd;
    else
        s->udp = fd;
    s->transport = transport;
    s->family = family == kSipFamilyIpv6 ? kSipFamilyIpv6 : kSipFamilyIpv4;
    s->port = bound;
    s->bound_ip = addr && *addr && std::strcmp(addr, "0.0.0.0") != 0 && std::strcmp(addr, "::") != 0 ? addr : "";
    log_printf(3, "sip: listening on %s port %d (%s)", s->bound_ip.empty() ? "any" : s->bound_ip.c_str(), bound,
        transport == kSipTcp ? "TCP" : "UDP");
    return 0;
}

// Returns 0 when the whole message was sent, otherwise -1. On streams sock names a preferred
// connection; -1 or a descriptor that is no longer listed falls back to a connection with the same
// address and port, then to a new one, which may block in connect_to.
int transport_send(SipStack* s, const char* data, size_t len, const char* ip, int port, int sock)
{
    if (!ip || !*ip || port <= 0 || port > 65535)
        return -1;
    if (s->transport == kSipUdp) {
        if (s->udp < 0)
            return -1;
        sockaddr_storage ss {};
        socklen_t sl = 0;
        if (!to_sockaddr(ip, port, &ss, &sl, family_of_socket(s->udp)))
            return -1;
        const ssize_t n = sendto(s->udp, data, len, 0, reinterpret_cast<sockaddr*>(&ss), sl);
        log_printf(4, "sip: sent %zu bytes to %s:%d", len, ip, port);
        return n == static_cast<ssize_t>(len) ? 0 : -1;
    }
    int fd = -1;
    SSL* ssl = nullptr;
    // An address match is only remembered while the search goes on, since the connection named by
    // sock may come later in the list and takes precedence.
    for (const auto& c : s->tcp)
        if (c.fd == sock || (c.peer == ip && c.port == port)) {
            fd = c.fd;
            ssl = c.ssl;
            if (c.fd == sock)
                break;
        }
    if (fd < 0) {
        fd = connect_to(s, ip, port);
        for (const auto& c : s->tcp)
            if (c.fd == fd)
                ssl = c.ssl;
    }
    if (fd < 0)
        return -1;
    if (!send_all(fd, ssl, data, len)) {
        // The message may have been cut off midway, and the peer would read the next one as its
        // remainder. Dropping the connection makes the next send open a new one.
        for (size_t i = 0; i < s->tcp.size(); ++i)
            if (s->tcp[i].fd == fd) {
                close_conn(s, i);
                break;
            }
        return -1;
    }
    return 0;
}

// Has to succeed before connect_to runs with s->secure set, since tls_handshake takes its SSL
// objects from this context. It can be repeated to apply a changed tls_verify: open connections
// keep the old context alive through their own reference.
bool transport_tls_setup(SipStack* s)
{
    if (s->tls_client)
        SSL_CTX_free(s->tls_client);
    s->tls_client = SSL_CTX_new(TLS_client_method());
    if (!s->tls_client)
        return false;
    SSL_CTX_set_min_proto_version(s->tls_client, TLS1_2_VERSION);
    if (s->tls_verify) {
        if (SSL_CTX_set_default_verify_paths(s->tls_client) != 1) {
            log_printf(3, "sip: the system CA store cannot be read");
            return false;
        }
        SSL_CTX_set_verify(s->tls_client, SSL_VERIFY_PEER, nullptr);
    } else {
        log_printf(3, "sip: TLS server verification is off");
        SSL_CTX_set_verify(s->tls_client, SSL_VERIFY_NONE, nullptr);
    }
    return true;
}

// Resetting the descriptors to -1 and the context to null makes a second call harmless. s->secure
// is cleared too and has to be set again for TLS. The wake descriptor stays open.
void transport_close_all(SipStack* s)
{
    if (s->udp >= 0)
        close(s->udp);
    if (s->tcp_listen >= 0)
        close(s->tcp_listen);
    for (auto& c : s->tcp) {
        if (c.ssl)
            SSL_free(c.ssl);
        close(c.fd);
    }
    s->tcp.clear();
    if (s->tls_client)
        SSL_CTX_free(s->tls_client);
    s->tls_client = nullptr;
    s->secure = false;
    s->udp = -1;
    s->tcp_listen = -1;
}

// The lock is released during the wait so that other threads can send, and held again for all
// handling, including the calls into handle_incoming. The descriptor list is therefore a snapshot
// that may be out of date after the wait. A timeout or an interrupted poll returns without doing
// anything.
void transport_poll(SipStack* s, int timeout_ms)
{
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::recursive_mutex> g(s->lock);
        fds.push_back({ s->wake, POLLIN, 0 });
        if (s->udp >= 0)
            fds.push_back({ s->udp, POLLIN, 0 });
        if (s->tcp_listen >= 0)
            fds.push_back({ s->tcp_listen, POLLIN, 0 });
        for (const auto& c : s->tcp)
            fds.push_back({ c.fd, POLLIN, 0 });
    }
    const int r = poll(fds.data(), fds.size(), timeout_ms);
    if (r <= 0)
        return;
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = read(s->wake, &v, sizeof v);
    }
    static thread_local char buf[kMaxMessage + 1];
    for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents)
            continue;
        const int fd = fds[i].fd;
        if (fd == s->udp) {
            // At most 64 datagrams per step keep a busy socket from holding the lock. What remains
            // makes the next poll return at once.
            for (int k = 0; k < 64; ++k) {
                sockaddr_storage ss {};
                socklen_t sl = sizeof ss;
                const ssize_t n = recvfrom(fd, buf, kMaxMessage, 0, reinterpret_cast<sockaddr*>(&ss), &sl);
                if (n <= 0)
                    break;
                char ip[64];
                int port = 0;
                from_sockaddr(ss, ip, sizeof ip, &port);
                bool blank = true;
                for (ssize_t j = 0; j < n && blank; ++j)
                    blank = buf[j] == '\r' || buf[j] == '\n' || buf[j] == ' ' || buf[j] == 0;
                if (!blank) // keep-alives
                    handle_incoming(s, buf, static_cast<size_t>(n), ip, port, -1);
            }
        } else if (fd == s->tcp_listen) {
            sockaddr_storage ss {};
            socklen_t sl = sizeof ss;
            // A connection that will be refused is still accepted first: left in the queue, it
            // would keep the listener readable and poll would return without pause.
            const int c = accept4(fd, reinterpret_cast<sockaddr*>(&ss), &sl, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0) {
                // No certificate is configured for us, so incoming TLS cannot be served.
                if (s->tcp.size() >= 64 || s->secure) { // and a flood must not starve us of descriptors
                    close(c);
                    continue;
                }
                TcpConn conn;
                conn.fd = c;
                char ip[64];
                from_sockaddr(ss, ip, sizeof ip, &conn.port);
                conn.peer = ip;
                s->tcp.push_back(conn);
            }
        } else {
            for (size_t j = 0; j < s->tcp.size(); ++j) {
                if (s->tcp[j].fd != fd)
                    continue;
                ssize_t n;
                bool broken;
                if (SSL* ssl = s->tcp[j].ssl) {
                    // Records already decrypted do not wake poll again: drain them all now.
                    n = 0;
                    broken = false;
                    for (;;) {
                        const int r = SSL_read(ssl, buf, static_cast<int>(kMaxMessage));
                        if (r > 0) {
                            s->tcp[j].in.append(buf, static_cast<size_t>(r));
                            continue;
                        }
                        const int e = SSL_get_error(ssl, r);
                        broken = e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
                        ERR_clear_error();
                        break;
                    }
                    // For TLS the bytes are already in the buffer, so n is only a flag that leads
                    // to frame_stream; the append below is skipped.
                    if (!broken && !s->tcp[j].in.empty())
                        n = 1; // something to frame
                    if (s->tcp[j].in.size() > kMaxMessage + 4096)
                        broken = true;
                } else {
                    n = recv(fd, buf, kMaxMessage, 0);
                    broken = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
                if (broken) {
                    close_conn(s, j);
                } else if (n > 0) {
                    if (!s->tcp[j].ssl)
                        s->tcp[j].in.append(buf, static_cast<size_t>(n));
                    TcpConn& c = s->tcp[j];
                    if (!frame_stream(s, c)) {
                        log_printf(3, "sip: closing a stream from %s:%d that does not frame", c.peer.c_str(), c.port);
                        for (size_t k = 0; k < s->tcp.size(); ++k)
                            if (s->tcp[k].fd == fd) {
                                close_conn(s, k);
                                break;
                            }
                    }
                }
                break;
            }
        }
    }
}

} // namespace sipstack_detail
