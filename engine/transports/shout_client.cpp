/*
 * Logs in to an Icecast or Shoutcast server as a stream source and passes encoded frames to it. A
 * client is filled by shout_client_create, connected by shout_connect, fed by shout_send and
 * closed by shout_stop. The socket is non-blocking: the login steps wait with poll up to a
 * deadline, while shout_send does not wait and keeps what did not fit in a pending buffer. The
 * lock io guards the socket, the TLS objects and the pending bytes, and the connected flag turns a
 * sender away before it reaches the lock.
 */
#include "engine/transports/shout_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/codec_description.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "logging/log.h"

namespace
{

using Clock = std::chrono::steady_clock;

// The login waits as long as 40 polls of 50 ms.
constexpr auto kLoginBudget = std::chrono::milliseconds(40 * 50);
constexpr auto kMetadataBudget = std::chrono::milliseconds(2000);
constexpr const char* kUserAgent = "Brenva/0.1";
constexpr const char* kGenre = "Live Radio";
constexpr const char* kDefaultTitle = "Tolmo";

// A write to a socket the server closed raises SIGPIPE; TLS writes cannot pass MSG_NOSIGNAL,
// so the signal is held back in this thread and a pending one taken away afterwards.
class SigpipeGuard
{
public:
    // Notes whether a SIGPIPE was already waiting before it blocks the signal. Without that note
    // the destructor could not tell a signal raised by the guarded call from one that was there
    // before, and would swallow the latter.
    SigpipeGuard()
    {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        blocked_ = pthread_sigmask(SIG_BLOCK, &block, &old_) == 0;
    }
    ~SigpipeGuard()
    {
        if (!blocked_)
            return;
        // The signal must be taken off before the old mask comes back; unblocking with it still
        // pending would deliver it, and its default action ends the process. The zero time-out
        // makes sigtimedwait return at once.
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                const timespec zero { 0, 0 };
                sigtimedwait(&only, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
    bool blocked_ = false;
    bool was_pending_ = false;
};

// One TCP connection, plain or TLS, with a non-blocking socket.
struct Link {
    // A Link has no destructor and can be copied, so one holder must call link_close or hand both
    // members over to the client.
    int fd = -1;
    SSL* ssl = nullptr;
};

// TLS is ended before the socket is closed, because SSL_shutdown still writes its closing message
// there. It does not wait for the server's reply. Both fields are reset, so a second call on the
// same Link does nothing.
void link_close(Link& l)
{
    if (l.ssl) {
        SigpipeGuard g;
        SSL_shutdown(l.ssl);
        SSL_free(l.ssl);
        l.ssl = nullptr;
    }
    if (l.fd >= 0) {
        ::close(l.fd);
        l.fd = -1;
    }
}

// Must not go negative, because poll takes a negative time-out as waiting without end. A deadline
// that has passed gives 0, which makes poll look once and return.
int ms_left(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// True means only that poll reported something, which includes an error or a hang-up; the read or
// write that follows finds out which. An interrupted poll starts again with the time still left,
// so signals do not stretch the wait.
bool wait_fd(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p { fd, events, 0 };
        const int r = ::poll(&p, 1, ms_left(deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Bytes written (0 when the socket is full), or -1 when the connection is broken.
long link_write(Link& l, const uint8_t* data, size_t n)
{
    if (n == 0)
        return 0;
    if (l.ssl) {
        SigpipeGuard g;
        size_t written = 0;
        const int r = SSL_write_ex(l.ssl, data, n, &written);
        if (r == 1)
            return static_cast<long>(written);
        const int e = SSL_get_error(l.ssl, r);
        return (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) ? 0 : -1;
    }
    for (;;) {
        const ssize_t r = ::send(l.fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// Bytes read; 0 when nothing is there yet; -1 on error; -2 when the server closed.
long link_read(Link& l, uint8_t* data, size_t n)
{
    if (l.ssl) {
        SigpipeGuard g;
        size_t got = 0;
        const int r = SSL_read_ex(l.ssl, data, n, &got);
        if (r == 1)
            return static_cast<long>(got);
        const int e = SSL_get_error(l.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return 0;
        // Only a proper TLS closing message counts as the server closing. A connection that ends
        // without one is reported as an error.
        return e == SSL_ERROR_ZERO_RETURN ? -2 : -1;
    }
    for (;;) {
        const ssize_t r = ::recv(l.fd, data, n, MSG_DONTWAIT);
        if (r > 0)
            return r;
        if (r == 0)
            return -2;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

// Writes everything before the deadline. False on error or time-out.
bool link_write_all(Link& l, const char* text, size_t n, Clock::time_point deadline)
{
    size_t done = 0;
    // Each round sends what the socket takes and waits for room before the next. The deadline is
    // shared by all rounds. On false, part of the text may already be out, so the caller can only
    // give up the link.
    while (done < n) {
        const long w = link_write(l, reinterpret_cast<const uint8_t*>(text) + done, n - done);
        if (w < 0)
            return false;
        done += static_cast<size_t>(w);
        if (done < n && !wait_fd(l.fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

// Reads until the blank line that ends a header block (or, for ICY, a first line), the server
// closing, or the deadline. Returns the byte count; with nothing read -1 on error, -2 when the
// server closed without a word, -3 on time-out.
long read_answer(Link& l, char* buf, size_t size, bool first_line_is_enough, Clock::time_point deadline)
{
    size_t have = 0;
    for (;;) {
        const long r = link_read(l, reinterpret_cast<uint8_t*>(buf) + have, size - 1 - have);
        if (r > 0) {
            have += static_cast<size_t>(r);
            buf[have] = 0;
            if (std::strstr(buf, "\r\n\r\n") || std::strstr(buf, "\n\n"))
                return static_cast<long>(have);
            if (first_line_is_enough && std::strchr(buf, '\n'))
                return static_cast<long>(have);
            // A full buffer ends the reading with what is there. Going on would ask for zero
            // bytes, and a result of 0 from recv would read as the server having closed.
            if (have + 1 >= size)
                return static_cast<long>(have);
            continue;
        }
        if (r == -2)
            return have ? static_cast<long>(have) : -2;
        if (r == -1)
            return have ? static_cast<long>(have) : -1;
        // Bytes that OpenSSL has already taken off the socket do not wake poll, so they must be
        // read before waiting; otherwise the call could sit until the deadline with the answer in
        // hand.
        if (l.ssl && SSL_pending(l.ssl) > 0)
            continue;
        if (!wait_fd(l.fd, POLLIN, deadline))
            return have ? static_cast<long>(have) : -3;
    }
}

// Opens a TCP connection. 0, or kShoutRefused / kShoutNotConnectedInTime.
int tcp_open(Link& l, const char* host, int port, Clock::time_point deadline, char* why, size_t why_size)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    const int g = ::getaddrinfo(host, service, &hints, &list);
    if (g != 0) {
        std::snprintf(why, why_size, "cannot resolve %s: %s", host, gai_strerror(g));
        return kShoutRefused;
    }
    int result = kShoutRefused;
    std::snprintf(why, why_size, "no answer from %s port %d", host, port);
    for (addrinfo* a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            // A time-out ends the search instead of moving on, because all addresses share one
            // deadline and nothing is left of it. A refused address does lead to the next one, and
            // the text of the last failure stays in why.
            if (!wait_fd(fd, POLLOUT, deadline)) {
                ::close(fd);
                result = kShoutNotConnectedInTime;
                std::snprintf(why, why_size, "%s port %d did not answer in time", host, port);
                break;
            }
            // poll also reports a failed connect as ready, so the real outcome is fetched from
            // SO_ERROR. It goes into errno because the message below takes its text from there.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err ? -1 : 0;
            errno = err;
        }
        if (r == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            l.fd = fd;
            result = 0;
            break;
        }
        std::snprintf(why, why_size, "%s port %d: %s", host, port, std::strerror(errno));
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return result;
}

// TLS on an open link; the server's certificate must be valid for host.
bool tls_open(Link& l, SSL_CTX* ctx, const char* host, Clock::time_point deadline, char* why, size_t why_size)
{
    // The SSL object is put into the link at once, so after a false result the caller's link_close
    // frees it along with the socket.
    l.ssl = SSL_new(ctx);
    if (!l.ssl) {
        std::snprintf(why, why_size, "TLS: out of memory");
        return false;
    }
    SSL_set_fd(l.ssl, l.fd);
    // Bytes that TLS could not take are copied to the client's pending buffer and tried again from
    // there. OpenSSL by default insists on the same address for a repeated write, so a moving
    // buffer must be allowed. Partial writes let link_write report how much of a frame went out.
    SSL_set_mode(l.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    in6_addr any;
    // The kind of host decides what the certificate is checked against: an IP literal against its
    // address entries, a name against its host names. A name also goes out as SNI, which does not
    // take IP literals. One in6_addr has room for either inet_pton result.
    const bool is_ip = inet_pton(AF_INET, host, &any) == 1 || inet_pton(AF_INET6, host, &any) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(l.ssl);
    if (is_ip)
        X509_VERIFY_PARAM_set1_ip_asc(param, host);
    else {
        SSL_set_tlsext_host_name(l.ssl, host);
        X509_VERIFY_PARAM_set1_host(param, host, 0);
    }
    SigpipeGuard g;
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so remains of an earlier call must
        // go before this handshake step is judged.
        ERR_clear_error();
        const int r = SSL_connect(l.ssl);
        if (r == 1)
            return true;
        const int e = SSL_get_error(l.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (wait_fd(l.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                continue;
            std::snprintf(why, why_size, "TLS: no handshake in time");
            return false;
        }
        const long v = SSL_get_verify_result(l.ssl);
        if (v != X509_V_OK)
            std::snprintf(why, why_size, "TLS: server certificate not accepted: %s", X509_verify_cert_error_string(v));
        else {
            char text[160] = "handshake failed";
            const unsigned long code = ERR_peek_last_error();
            if (code)
                ERR_error_string_n(code, text, sizeof text);
            std::snprintf(why, why_size, "TLS: %s", text);
        }
        return false;
    }
}

// Keeps a settings text in the client's own field; a missing one stays null, one that does not
// fit is kept empty.
const char* keep_text(char* to, size_t size, const char* from)
{
    copy_bounded(to, size, from);
    return from ? to : nullptr;
}

// Texts that go into header lines must not be able to add lines of their own.
bool header_safe(const char* text)
{
    // A null text passes. Bytes from 0x80 up pass too, so UTF-8 is accepted; 0x01 to 0x1F and 0x7F
    // are refused, CR and LF among them.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
        if (*p < 0x20 || *p == 0x7F)
            return false;
    return true;
}

// Turns three bytes into four characters and fills up a short last group with '='. For "ab" the 24
// bits are 0x616200, which split into 24, 22, 8 and a filler and give "YWI=". A group is started
// only while it and the closing 0 fit, so too long a text is cut at a whole group.
void base64(const char* in, size_t n, char* out, size_t out_size)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < n && o + 5 < out_size; i += 3) {
        const uint32_t b0 = static_cast<uint8_t>(in[i]);
        const uint32_t b1 = i + 1 < n ? static_cast<uint8_t>(in[i + 1]) : 0;
        const uint32_t b2 = i + 2 < n ? static_cast<uint8_t>(in[i + 2]) : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = t[(v >> 18) & 63];
        out[o++] = t[(v >> 12) & 63];
        out[o++] = i + 1 < n ? t[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? t[v & 63] : '=';
    }
    out[o] = 0;
}

// Letters, digits and - _ . ~ stay as they are; other bytes become % and two hex digits, so a
// space gives %20 and a slash %2F. UTF-8 is escaped byte by byte. The 769-byte buffers in
// send_metadata hold 255 bytes even if each one needs escaping; what does not fit is cut off.
void url_encode(const char* in, char* out, size_t out_size)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p && o + 4 < out_size; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_'
            || *p == '.' || *p == '~') {
            out[o++] = static_cast<char>(*p);
        } else {
            out[o++] = '%';
            out[o++] = hex[*p >> 4];
            out[o++] = hex[*p & 15];
        }
    }
    out[o] = 0;
}

// shout_parse_server strips the brackets of an IPv6 address, and a Host header needs them back:
// "::1" with port 8000 becomes "[::1]:8000".
void host_for_header(const char* host, int port, char* out, size_t size)
{
    if (std::strchr(host, ':'))
        std::snprintf(out, size, "[%s]:%d", host, port);
    else
        std::snprintf(out, size, "%s:%d", host, port);
}

// Reads the number after the first space. An answer that starts with neither HTTP/ nor ICY, or
// that has no space, gives -1, which shout_connect reports as not being an Icecast answer.
int http_status(const char* answer)
{
    // "HTTP/1.0 200 OK" or "ICY 200 OK"
    const char* sp = std::strchr(answer, ' ');
    if (!sp || (std::strncmp(answer, "HTTP/", 5) != 0 && std::strncmp(answer, "ICY", 3) != 0))
        return -1;
    return std::atoi(sp + 1);
}

// The answer's first line, for the log and the user.
void first_line(const char* answer, char* out, size_t size)
{
    size_t n = std::strcspn(answer, "\r\n");
    if (n >= size)
        n = size - 1;
    std::memcpy(out, answer, n);
    out[n] = 0;
}

// The format must hold exactly one %s for detail; callers with a fixed text put it at the end and
// pass an empty string.
void fail(ShoutClient* c, const char* format, const char* detail)
{
    std::snprintf(c->error, sizeof c->error, format, detail);
}

// Both are closed by the caller with the client's lock held.
void close_connection(ShoutClient* c)
{
    Link l { c->fd, c->ssl };
    link_close(l);
    c->fd = -1;
    c->ssl = nullptr;
    if (c->ssl_ctx) {
        SSL_CTX_free(c->ssl_ctx);
        c->ssl_ctx = nullptr;
    }
    // Dropping the pending bytes keeps the tail of a frame from this connection out of the next
    // one.
    c->pending_length = 0;
}

// The caller owns the result and frees it with SSL_CTX_free. Without a ca_file the default
// certificate paths of OpenSSL are used. SSL_VERIFY_PEER makes the handshake fail on a certificate
// that does not check out; a client without it would go on regardless.
SSL_CTX* make_tls_context(const char* ca_file, char* why, size_t why_size)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        std::snprintf(why, why_size, "TLS set-up failed");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const int ok = (ca_file && *ca_file) ? SSL_CTX_load_verify_locations(ctx, ca_file, nullptr)
                                         : SSL_CTX_set_default_verify_paths(ctx);
    if (ok != 1) {
        std::snprintf(why, why_size, "cannot read the trusted certificates %s", ca_file ? ca_file : "");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Sends the stream title as "song" on a connection of its own. Failure is logged only: the
// stream itself runs on.
void send_metadata(
    ShoutClient* c, const char* host, int port, const char* user, const char* mount_path, const char* title)
{
    const auto deadline = Clock::now() + kMetadataBudget;
    char song[3 * 256 + 1];
    url_encode(title, song, sizeof song);
    char request[4096];
    char host_header[300];
    host_for_header(host, port, host_header, sizeof host_header);
    // Both requests go to the port from the settings, also for Shoutcast, where the stream itself
    // uses the next port up.
    if (c->connection_type == kShoutShoutcast) {
        char pass[3 * 256 + 1];
        url_encode(c->password ? c->password : "", pass, sizeof pass);
        // Shoutcast v1 takes the password in the query; no other form exists.
        std::snprintf(request, sizeof request,
            "GET /admin.cgi?pass=%s&mode=updinfo&song=%s HTTP/1.0\r\n"
            "Host: %s\r\nUser-Agent: %s (Mozilla compatible)\r\n\r\n",
            pass, song, host_header, kUserAgent);
    } else {
        char mount[3 * 256 + 1];
        url_encode(mount_path, mount, sizeof mount);
        char credentials[600];
        std::snprintf(credentials, sizeof credentials, "%s:%s", user, c->password ? c->password : "");
        char auth[900];
        base64(credentials, std::strlen(credentials), auth, sizeof auth);
        std::snprintf(request, sizeof request,
            "GET /admin/metadata?mode=updinfo&mount=%s&song=%s&charset=UTF-8 HTTP/1.0\r\n"
            "Host: %s\r\nUser-Agent: %s\r\nAuthorization: Basic %s\r\n\r\n",
            mount, song, host_header, kUserAgent, auth);
        // A plain memset on a buffer that is not read again may be dropped by the compiler, which
        // would leave the password on the stack.
        OPENSSL_cleanse(credentials, sizeof credentials);
        OPENSSL_cleanse(auth, sizeof auth);
    }
    Link l;
    char why[200];
    int r = tcp_open(l, host, port, deadline, why, sizeof why);
    if (r == 0 && c->ssl_ctx && !tls_open(l, c->ssl_ctx, host, deadline, why, sizeof why))
        r = kShoutSocketError;
    if (r != 0) {
        log_printf(3, "Shout metadata not sent: %s", why);
        link_close(l);
        OPENSSL_cleanse(request, sizeof request);
        return;
    }
    const bool written = link_write_all(l, request, std::strlen(request), deadline);
    OPENSSL_cleanse(request, sizeof request);
    char answer[1024];
    const long n = written ? read_answer(l, answer, sizeof answer, true, deadline) : -1;
    link_close(l);
    if (n <= 0) {
        log_printf(3, "Shout metadata: no answer");
        return;
    }
    const int status = http_status(answer);
    char line[128];
    first_line(answer, line, sizeof line);
    if (status >= 200 && status < 300)
        log_printf(3, "Shout metadata sent");
    else
        log_printf(3, "Shout metadata refused: %s", line);
}

// Flushes pending bytes. False when the connection broke.
bool flush_pending(ShoutClient* c)
{
    if (c->pending_length == 0)
        return true;
    Link l { c->fd, c->ssl };
    const long w = link_write(l, c->pending, c->pending_length);
    if (w < 0)
        return false;
    if (w > 0) {
        // The framer and bytes_sent are fed only with bytes the socket took, here and in
        // shout_send, so they follow what went out and not what is queued. The rest moves to the
        // front so that new frames can be appended behind it.
        shout_framer_feed(&c->framer, c->pending, static_cast<size_t>(w));
        c->bytes_sent += static_cast<uint64_t>(w);
        c->pending_length -= static_cast<size_t>(w);
        std::memmove(c->pending, c->pending + w, c->pending_length);
    }
    return true;
}

} // namespace

const char* shout_content_type(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d ? d->shout_type : nullptr;
}

// "[::1]:8000" gives "::1" and 8000, and "radio:8000" gives "radio" and 8000; without a port the
// default stays. An IPv6 address needs the brackets, since a text without them is split at its
// last colon. After -1 the values in host and port must not be used.
int shout_parse_server(const char* server, char* host, size_t host_size, int* port)
{
    *port = kShoutDefaultPort;
    host[0] = 0;
    if (!server || !*server)
        return -1;
    const char* port_text = nullptr;
    const char* begin = server;
    size_t n;
    if (server[0] == '[') {
        const char* close = std::strchr(server, ']');
        if (!close)
            return -1;
        begin = server + 1;
        n = static_cast<size_t>(close - begin);
        if (close[1] == ':')
            port_text = close + 2;
        else if (close[1] != 0)
            return -1;
    } else {
        const char* colon = std::strrchr(server, ':');
        n = colon ? static_cast<size_t>(colon - server) : std::strlen(server);
        if (colon)
            port_text = colon + 1;
    }
    if (n == 0 || n >= host_size)
        return -1;
    std::memcpy(host, begin, n);
    host[n] = 0;
    if (port_text) {
        char* end = nullptr;
        errno = 0;
        const long p = std::strtol(port_text, &end, 10);
        if (errno || end == port_text || *end || p < 1 || p > 65535)
            return -1;
        *port = static_cast<int>(p);
    }
    return 0;
}

// Only fills the fields and opens nothing. It overwrites fd, ssl and ssl_ctx without closing them,
// so a client that has been connected must go through shout_stop first.
void shout_client_create(ShoutClient* c, const ShoutSettings* s)
{
    c->connected = false;
    c->state_code = 0;
    c->fd = -1;
    c->ssl = nullptr;
    c->ssl_ctx = nullptr;
    c->connection_type = s->connection_type;
    c->codec = s->codec;
    c->bit_rate = s->bit_rate;
    c->tls = s->tls;
    c->server = keep_text(c->server_buf, sizeof c->server_buf, s->server);
    c->user = keep_text(c->user_buf, sizeof c->user_buf, s->user);
    c->password = keep_text(c->password_buf, sizeof c->password_buf, s->password);
    c->mount = keep_text(c->mount_buf, sizeof c->mount_buf, s->mount);
    c->description = keep_text(c->description_buf, sizeof c->description_buf, s->description);
    c->stream_title = keep_text(c->title_buf, sizeof c->title_buf, s->stream_title);
    c->ca_file = keep_text(c->ca_file_buf, sizeof c->ca_file_buf, s->ca_file);
    c->pending_length = 0;
    shout_framer_reset(&c->framer);
    c->bytes_sent = 0;
    c->frames_dropped = 0;
    c->error[0] = 0;
}

// Returns 0 when connected, 1 when a setting is refused before a socket is opened, and otherwise
// one of the kShout codes, with a text for the user in c->error. The new socket stays in a local
// link until the login has succeeded, so shout_send does not see a half-open connection.
int shout_connect(ShoutClient* c)
{
    // Closes what an earlier connection left, a broken one included; otherwise its socket and TLS
    // context would be lost when new ones are stored.
    shout_stop(c);
    c->error[0] = 0;
    c->state_code = 0;
    log_printf(3, "Do shout init\n");

    char host[256];
    int port = kShoutDefaultPort;
    if (!c->server || !c->server[0]) {
        log_printf(3, "Please setup\nserver first.");
        fail(c, "Please setup\nserver first.%s", "");
        return 1;
    }
    if (shout_parse_server(c->server, host, sizeof host, &port) != 0) {
        log_printf(3, "Error setting hostname: %s\n", "not a host with a port");
        fail(c, "The server \"%s\" is not a host with an optional port.", c->server);
        return 1;
    }
    log_printf(3, "host ok:%s", host);
    if (c->connection_type != kShoutIcecast && c->connection_type != kShoutShoutcast) {
        log_printf(3, "Error setting protocol: %s\n", "not Icecast or Shoutcast");
        fail(c, "Only Icecast and Shoutcast servers take a source stream.%s", "");
        return 1;
    }
    log_printf(3, "protocol ok");
    log_printf(3, "port ok:%d", port);
    if (c->password && !header_safe(c->password)) {
        log_printf(3, "Error setting password: %s\n", "control characters");
        fail(c, "The password holds control characters.%s", "");
        return 1;
    }
    log_printf(3, "password ok:%s", c->password && *c->password ? "********" : "");
    char mount[258] = "/";
    if (c->mount && c->mount[0])
        std::snprintf(mount, sizeof mount, "%s%s", c->mount[0] == '/' ? "" : "/", c->mount);
    // The mount goes into the PUT line unescaped. A space or control character would break up that
    // line, and ? or # would start a query or a fragment.
    for (const char* p = mount; *p; ++p) {
        if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F || *p == '?' || *p == '#') {
            log_printf(3, "Error setting mount: %s\n", mount);
            fail(c, "The mount point \"%s\" holds characters a URL path cannot hold.", mount);
            return 1;
        }
    }
    log_printf(3, "mount ok:%s", mount);
    const char* user = (c->user && c->user[0]) ? c->user : "source";
    // Basic authentication splits the login at the first colon, so a colon in the name would move
    // part of it into the password.
    if (!header_safe(user) || std::strchr(user, ':')) {
        log_printf(3, "Error setting user: %s\n", "not a valid user name");
        fail(c, "The user name holds characters a login cannot hold.%s", "");
        return 1;
    }
    log_printf(3, "user ok:%s", user);
    if (c->description && !header_safe(c->description)) {
        log_printf(3, "Error setting name: %s\n", "control characters");
        fail(c, "The description holds control characters.%s", "");
        return 1;
    }
    if (c->description)
        log_printf(3, "name ok:%s", c->description);
    const char* content_type = shout_content_type(c->codec);
    if (!content_type) {
        const CodecDescription* d = codec_description(c->codec);
        const bool low_delay = d && d->front == CodecFront::Aac
            && (d->aac == AacKind::Ld || d->aac == AacKind::Eld || d->aac == AacKind::EldV2);
        log_printf(3, "Error setting format: %s\n", low_delay ? "AAC-LD/ELD" : "codec");
        fail(c, "%s",
            low_delay ? "AAC-LD and AAC-ELD cannot be streamed to a streaming server: listeners "
                        "cannot play them. Choose MP2, AAC-LC, AAC-HE or AAC-HEv2."
                      : "A streaming server takes MP2, AAC-LC, AAC-HE or AAC-HEv2 only.");
        return 1;
    }
    log_printf(3, "format ok");
    const int kbps = c->bit_rate / 1000;
    log_printf(3, "setting bitrate ok");
    log_printf(3, "nonblocking ok");
    log_printf(3, "set url and genre Ok");

    if (c->tls) {
        char why[200];
        c->ssl_ctx = make_tls_context(c->ca_file, why, sizeof why);
        if (!c->ssl_ctx) {
            log_printf(3, "Error setting TLS: %s\n", why);
            fail(c, "TLS: %s", why);
            return 1;
        }
    }
    log_printf(3, "Ready shout init\n");

    // Shoutcast v1 takes its source one port above the listeners' port.
    const int login_port = c->connection_type == kShoutShoutcast ? port + 1 : port;
    // One deadline for the connect, the TLS handshake, the login and its answer together.
    const auto deadline = Clock::now() + kLoginBudget;
    Link l;
    char why[200] = "";
    int result = tcp_open(l, host, login_port, deadline, why, sizeof why);
    log_printf(3, "shout_open error=%s", result ? why : "none");
    log_printf(3, "shout_open ok,ret=%d", result);
    if (result == 0 && c->ssl_ctx && !tls_open(l, c->ssl_ctx, host, deadline, why, sizeof why))
        result = kShoutSocketError;

    char request[2048];
    request[0] = 0;
    if (result == 0) {
        const char* name = c->description ? c->description : "";
        // Shoutcast gets the password alone, and the stream's headers follow once it has answered
        // OK. Icecast gets the login and the headers in one request.
        if (c->connection_type == kShoutShoutcast) {
            std::snprintf(request, sizeof request, "%s\r\n", c->password ? c->password : "");
        } else {
            char credentials[600];
            std::snprintf(credentials, sizeof credentials, "%s:%s", user, c->password ? c->password : "");
            char auth[900];
            base64(credentials, std::strlen(credentials), auth, sizeof auth);
            char host_header[300];
            host_for_header(host, port, host_header, sizeof host_header);
            std::snprintf(request, sizeof request,
                "PUT %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n"
                "Authorization: Basic %s\r\nContent-Type: %s\r\n"
                "Ice-Public: 0\r\nIce-Name: %s\r\nIce-Genre: %s\r\n"
                "Ice-Audio-Info: bitrate=%d\r\n\r\n",
                mount, host_header, kUserAgent, auth, content_type, name, kGenre, kbps);
            OPENSSL_cleanse(credentials, sizeof credentials);
            OPENSSL_cleanse(auth, sizeof auth);
        }
        if (!link_write_all(l, request, std::strlen(request), deadline)) {
            result = kShoutSocketError;
            std::snprintf(why, sizeof why, "the server closed the connection during the login");
        }
        OPENSSL_cleanse(request, sizeof request);
    }
    if (result == 0) {
        char answer[2048];
        const bool icy = c->connection_type == kShoutShoutcast;
        const long n = read_answer(l, answer, sizeof answer, icy, deadline);
        char line[128] = "";
        if (n > 0)
            first_line(answer, line, sizeof line);
        if (n == -3) {
            result = kShoutNotConnectedInTime;
            std::snprintf(why, sizeof why, "no answer to the login in time");
        } else if (icy) {
            // A wrong password is answered with a text, or the server just hangs up.
            if (n > 0 && std::strncmp(answer, "OK", 2) == 0) {
                char headers[1200];
                std::snprintf(headers, sizeof headers,
                    "icy-name:%s\r\nicy-genre:%s\r\nicy-pub:0\r\nicy-br:%d\r\n"
                    "content-type:%s\r\n\r\n",
                    c->description ? c->description : "", kGenre, kbps, content_type);
                if (!link_write_all(l, headers, std::strlen(headers), deadline)) {
                    result = kShoutSocketError;
                    std::snprintf(why, sizeof why, "the server closed the connection during the login");
                }
            } else {
                result = kShoutLoginFailed;
                std::snprintf(why, sizeof why, "login refused%s%s", n > 0 ? ": " : "", line);
            }
        } else if (n < 0) {
            // A server that hangs up without a word counts as a refused login, a read error as a
            // socket error.
            result = n == -2 ? kShoutLoginFailed : kShoutSocketError;
            std::snprintf(why, sizeof why, "the server closed the connection during the login");
        } else {
            const int status = http_status(answer);
            if (status >= 200 && status < 300) {
                // connected
            } else if (status >= 300) {
                result = kShoutLoginFailed;
                std::snprintf(why, sizeof why, "login refused: %s", line);
            } else {
                result = kShoutUnsupported;
                std::snprintf(why, sizeof why, "not an Icecast answer: %s", line);
            }
        }
    }

    if (result != 0) {
        log_printf(3, "QiraError:%d", result);
        log_printf(3, "Shout login to %s port %d failed: %s", host, login_port, why);
        fail(c, "%s", why);
        // c->fd is still -1 here, so the local link closes the socket, and close_connection is
        // left with the TLS context.
        link_close(l);
        std::lock_guard<std::mutex> lock(c->io);
        close_connection(c);
        return result;
    }

    {
        // From here the client owns the socket and the SSL object, and l must not be closed any
        // more. connected is set last, when the other fields are ready, because shout_send tests
        // it before it takes the lock.
        std::lock_guard<std::mutex> lock(c->io);
        c->fd = l.fd;
        c->ssl = l.ssl;
        c->pending_length = 0;
        shout_framer_reset(&c->framer);
        c->bytes_sent = 0;
        c->frames_dropped = 0;
        c->connected = true;
    }
    log_printf(3, "Shout connected");
    // Comes after connected is set, so another thread can already send audio while the title goes
    // out.
    send_metadata(c, host, port, user, mount, c->stream_title ? c->stream_title : kDefaultTitle);
    return 0;
}

// Takes one frame without waiting for the server. kShoutSent means the frame was accepted, though
// some or all of it may still be in pending. A dropped frame is dropped whole, so the stream is
// not cut inside a frame.
int shout_send(ShoutClient* c, const uint8_t* data, int length)
{
    if (!c->connected || length <= 0)
        return kShoutDropped;
    // The caller is not held up behind a stop or a connect that has the lock; its frame is dropped
    // instead. The flag is tested again because it may have changed since the first test.
    std::unique_lock<std::mutex> lock(c->io, std::try_to_lock);
    if (!lock.owns_lock() || !c->connected || c->fd < 0)
        return kShoutDropped; // stopping
    const size_t n = static_cast<size_t>(length);
    // Older bytes go first. New data may go straight to the socket only once pending is empty, or
    // the stream would get out of order.
    if (!flush_pending(c))
        goto broken;
    if (c->pending_length == 0) {
        Link l { c->fd, c->ssl };
        const long w = link_write(l, data, n);
        if (w < 0)
            goto broken;
        shout_framer_feed(&c->framer, data, static_cast<size_t>(w));
        c->bytes_sent += static_cast<uint64_t>(w);
        if (static_cast<size_t>(w) == n)
            return kShoutSent;
        // The rest of this frame must follow, or the stream would break mid-frame.
        std::memcpy(c->pending, data + w, n - static_cast<size_t>(w));
        c->pending_length = n - static_cast<size_t>(w);
        return kShoutSent;
    }
    // The frame must fit behind the queued bytes as a whole. Each drop is counted, but only the
    // first one after a connect is logged, so a slow server does not fill the log.
    if (c->pending_length + n > sizeof c->pending) {
        if (c->frames_dropped++ == 0)
            log_printf(3, "Shout: the server does not keep up; frames are dropped");
        return kShoutDropped;
    }
    std::memcpy(c->pending + c->pending_length, data, n);
    c->pending_length += n;
    return kShoutSent;

broken:
    // The socket is not closed here; it stays with the client until shout_stop or the next
    // shout_connect. Until then further calls return kShoutDropped.
    c->connected = false;
    c->state_code = kShoutBroken;
    log_printf(3, "Shout connection broken");
    return kShoutBroken;
}

// Can be called again, or on a created client that was not connected. Clearing connected first
// turns new sends away before they reach the lock; taking the lock then waits for a send that is
// already running, so the socket is not closed under it.
void shout_stop(ShoutClient* c)
{
    const bool was = c->connected.exchange(false);
    std::lock_guard<std::mutex> lock(c->io);
    if (c->fd < 0 && !c->ssl_ctx)
        return;
    log_printf(3, "Shout stopping");
    (void)was;
    close_connection(c);
    log_printf(3, "Shout stopped");
}

// Gives 1 while connected, and otherwise 0 or kShoutBroken. The broken state outlasts shout_stop
// and is cleared by the next shout_connect or shout_client_create. A failed login leaves 0 here;
// its reason is in the result of shout_connect and in c->error.
int shout_client_state(const ShoutClient* c)
{
    if (c->connected)
        return 1;
    return c->state_code;
}
