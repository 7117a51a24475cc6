/*
 * Carries packets over SRT in live mode, one packet per message, either as a transmitter that
 * calls a server or as a receiver that listens and serves one caller at a time. The order is
 * create, connect, then send or receive, then close; connect may be repeated, and cleanup ends the
 * library's use. The transmitter sends on its own socket, while the receiver finds its listening
 * socket and the accepted caller through one poll set. Socket and poll handles are atomics with -1
 * for none, and closing swaps in -1 first, so a handle is released once.
 */
#include "engine/transports/srt_transport.h"

#include <srt/srt.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/codec_description.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "logging/log.h"

namespace
{

// SRT's own diagnostics go to the standard error, as the transport's other messages do.
void srt_log_handler(void*, int, const char* file, int line, const char*, const char* message)
{
    std::fprintf(stderr, "%s #%d %s", file ? file : "", line, message ? message : "");
}

// The format takes at most one string. Messages without a detail end in %s and get the empty
// default.
void set_error(SrtTransport* t, const char* format, const char* detail = "")
{
    std::snprintf(t->error, sizeof t->error, format, detail);
}

bool set_flag(SRTSOCKET s, SRT_SOCKOPT opt, bool value)
{
    return srt_setsockflag(s, opt, &value, sizeof value) != SRT_ERROR;
}

bool set_int(SRTSOCKET s, SRT_SOCKOPT opt, int value)
{
    return srt_setsockflag(s, opt, &value, sizeof value) != SRT_ERROR;
}

// Options every new socket gets. An empty passphrase means no encryption.
bool set_common_options(SrtTransport* t, SRTSOCKET s)
{
    const char* pass = t->passphrase;
    // The key has to be in place before the socket connects or listens, as the handshake settles
    // the encryption.
    if (srt_setsockflag(s, SRTO_PASSPHRASE, pass, static_cast<int>(std::strlen(pass))) == SRT_ERROR)
        return false;
    // SRT packs a version as one byte per part, so this is 1.3.0; peers older than that are turned
    // away in the handshake.
    if (!set_int(s, SRTO_MINVERSION, 0x010300))
        return false;
    // Choosing the live type resets a group of other options to its defaults, the message API
    // among them, so options of our own that belong to that group have to follow it.
    if (!set_int(s, SRTO_TRANSTYPE, SRTT_LIVE))
        return false;
    // Message mode keeps packet borders: what one send call hands over arrives as one message in
    // one receive call.
    return set_flag(s, SRTO_MESSAGEAPI, true);
}

// Without RCVSYN srt_connect returns at once and the caller has to watch the socket state; without
// SNDSYN a full send buffer makes srt_sendmsg fail instead of wait.
bool set_transmitter_options(SRTSOCKET s)
{
    return set_flag(s, SRTO_RCVSYN, false) && set_flag(s, SRTO_SNDSYN, false) && set_flag(s, SRTO_SENDER, true);
}

void close_socket(std::atomic<int>& which, int epoll_id)
{
    // The exchange takes the handle away from other threads before it is closed; a second call
    // finds -1 and does nothing.
    const int s = which.exchange(-1);
    if (s < 0)
        return;
    // The socket leaves the poll set while its handle is still valid. A transmitter has no poll
    // set, so its id is -1 here.
    if (epoll_id >= 0)
        srt_epoll_remove_usock(epoll_id, s);
    std::fprintf(stderr, "srt_close\n");
    if (srt_close(s) == SRT_ERROR)
        std::fprintf(stderr, "srt_close error: %s\n", srt_getlasterror_str());
}

// The poll set goes last because closing the sockets still needs its id to take them out. Works on
// a half-opened transport too, since handles that are -1 are skipped, and so serves every failure
// path of connect.
void close_all(SrtTransport* t)
{
    close_socket(t->accepted_socket, t->epoll_id);
    close_socket(t->socket, t->epoll_id);
    const int eid = t->epoll_id.exchange(-1);
    if (eid >= 0)
        srt_epoll_release(eid);
}

// Words for the states that reach the default branch of srt_transport_receive; listening,
// connected and broken have branches of their own there.
const char* state_word(SRT_SOCKSTATUS st)
{
    switch (st) {
    case SRTS_INIT:
        return "inited";
    case SRTS_OPENED:
        return "opened";
    case SRTS_CONNECTING:
        return "connecting";
    case SRTS_CLOSING:
        return "closing";
    case SRTS_CLOSED:
        return "closed";
    case SRTS_NONEXIST:
        return "nonexist";
    default:
        return "in an unknown state";
    }
}

// Gives "address:port" for the log, or "?:0" for another address family. IPv6 addresses are
// written without brackets.
void describe_peer(const sockaddr_storage& addr, char* text, size_t size)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    std::snprintf(text, size, "%s:%d", host, port);
}

// A second caller while one is on air is turned away: the stream on air must not be taken
// over by whoever calls next.
void refuse_second_caller(SrtTransport* t)
{
    sockaddr_storage addr {};
    int len = sizeof addr;
    // The caller has to be accepted to be turned away: left in the queue, it would keep the
    // listening socket ready in every poll.
    const SRTSOCKET s = srt_accept(t->socket, reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == SRT_INVALID_SOCK)
        return;
    char peer[80];
    describe_peer(addr, peer, sizeof peer);
    log_printf(3, "SRT caller %s refused: a caller is already connected", peer);
    srt_close(s);
}

} // namespace

int srt_parse_server(const char* server, char* host, size_t host_size, int* port)
{
    *port = kSrtDefaultPort;
    host[0] = 0;
    if (!server)
        return 0;
    const char* colon = std::strchr(server, ':');
    const size_t n = colon ? static_cast<size_t>(colon - server) : std::strlen(server);
    // The terminating zero needs a place too, so a host of exactly host_size characters is
    // refused.
    if (n >= host_size)
        return -1;
    std::memcpy(host, server, n);
    host[n] = 0;
    if (colon) {
        char* end = nullptr;
        errno = 0;
        const long p = std::strtol(colon + 1, &end, 10);
        // Refuses a colon with nothing after it, trailing characters such as "9000x", and numbers
        // that are no port; port then keeps the default.
        if (errno || end == colon + 1 || *end || p < 1 || p > 65535)
            return -1;
        *port = static_cast<int>(p);
    }
    return 0;
}

// Starts the SRT library and copies the settings. The handles are set to -1 without closing
// anything, so the transport must have no open connection at this point.
void srt_transport_create(SrtTransport* t, const SrtSettings* settings)
{
    srt_startup();
    srt_setloglevel(4); // warnings
    srt_setloghandler(nullptr, srt_log_handler);
    t->started = true;
    t->connection_type = settings->connection_type;
    copy_bounded(t->server, sizeof t->server, settings->server);
    copy_bounded(t->passphrase, sizeof t->passphrase, settings->passphrase);
    t->socket = -1;
    t->accepted_socket = -1;
    t->epoll_id = -1;
    t->error[0] = 0;
    t->oversize_reported = false;
}

// Opens the link from scratch, closing a previous one first, so it also serves as reconnect.
// Returns 0, or 1 with the reason in t->error and no socket left open. As a transmitter it blocks
// until the handshake has succeeded or failed; as a receiver it returns once the port is
// listening, before there is a caller.
int srt_transport_connect(SrtTransport* t)
{
    t->error[0] = 0;
    t->oversize_reported = false;
    close_all(t);

    char host[256];
    int port = kSrtDefaultPort;
    if (srt_parse_server(t->server, host, sizeof host, &port) != 0) {
        std::fprintf(stderr, "srt: bad server text\n");
        set_error(t, "SRT: the server setting \"%s\" is not an address with a port.", t->server);
        return 1;
    }
    const size_t pass_len = std::strlen(t->passphrase);
    // SRT itself takes only 10 to 79 characters; checking here gives the user a clear reason.
    // Length 0 passes and means no encryption.
    if (pass_len > 0 && (pass_len < 10 || pass_len > 79)) {
        std::fprintf(stderr, "srt: passphrase length\n");
        set_error(t, "SRT: the passphrase must have 10 to 79 characters.%s");
        return 1;
    }

    const SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK) {
        std::fprintf(stderr, "srt_socket: %s\n", srt_getlasterror_str());
        set_error(t, "SRT: no socket: %s", srt_getlasterror_str());
        return 1;
    }
    // Stored before the options are set, so that close_all can release the socket when a later
    // step fails.
    t->socket = s;
    if (!set_common_options(t, s)) {
        std::fprintf(stderr, "srt_setsockflag: %s\n", srt_getlasterror_str());
        set_error(t, "SRT: socket options refused: %s", srt_getlasterror_str());
        close_all(t);
        return 1;
    }
    if (t->connection_type == kSrtTransmitter) {
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        // inet_pton reads only dotted IPv4 addresses and looks up no names, so a host name or an
        // empty host ends here.
        if (!set_transmitter_options(s) || inet_pton(AF_INET, host, &sa.sin_addr) != 1) {
            set_error(t, "SRT: the transmitter needs an IPv4 address, not \"%s\".", host);
            close_all(t);
            return 1;
        }
        std::fprintf(stderr, "srt connect: %s port: %d\n", host, port);
        // The socket does not block, so an error here is one SRT sees at once; a server that does
        // not answer shows up in the loop below.
        if (srt_connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SRT_ERROR) {
            std::fprintf(stderr, "srt_connect: %s\n", srt_getlasterror_str());
            set_error(t, "SRT: connect failed: %s", srt_getlasterror_str());
            close_all(t);
            return 1;
        }
        // SRT ends "connecting" with its own connection time-out. The state is read often so a
        // ready link is used at once; the progress line comes once a second.
        SRT_SOCKSTATUS st = srt_getsockstate(s);
        auto last_line = std::chrono::steady_clock::now();
        std::fprintf(stderr, "srt trying to connect\n");
        // Opened counts as still under way, next to connecting; any other state ends the wait, and
        // only connected is a success.
        while (st == SRTS_CONNECTING || st == SRTS_OPENED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            st = srt_getsockstate(s);
            const auto now = std::chrono::steady_clock::now();
            if (now - last_line >= std::chrono::seconds(1)) {
                std::fprintf(stderr, "srt trying to connect\n");
                last_line = now;
            }
        }
        if (st != SRTS_CONNECTED) {
            // The reason belongs to the socket, so it must be read before close_all.
            const int reason = srt_getrejectreason(s);
            std::fprintf(stderr, "srt_connect error: %s\n", srt_rejectreason_str(reason));
            std::fprintf(stderr, "srt failed to connect, st=%d\n", static_cast<int>(st));
            set_error(t, "SRT: could not connect: %s", srt_rejectreason_str(reason));
            log_printf(3, "SRT connect to %s:%d failed: %s", host, port, srt_rejectreason_str(reason));
            close_all(t);
            return 1;
        }
        std::fprintf(stderr, "connected !\n");
        log_printf(3, "SRT connected to %s:%d%s", host, port, pass_len ? " (encrypted)" : "");
        return 0;
    }

    // Receiver: listen on every IPv4 address; the poll set watches the listening socket and
    // later the accepted caller.
    t->epoll_id = srt_epoll_create();
    if (t->epoll_id < 0) {
        std::fprintf(stderr, "Can't initialize epoll\n");
        set_error(t, "SRT: Can't initialize epoll%s");
        close_all(t);
        return 1;
    }
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    // Only the port of the server text matters to a receiver; the host is parsed but not used for
    // the bind.
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // The datagram thread must never wait in accept or receive; accepted sockets inherit this.
    if (!set_flag(s, SRTO_RCVSYN, false) || !set_flag(s, SRTO_SNDSYN, false)) {
        std::fprintf(stderr, "srt_setsockflag: %s\n", srt_getlasterror_str());
        set_error(t, "SRT: socket options refused: %s", srt_getlasterror_str());
        close_all(t);
        return 1;
    }
    std::fprintf(stderr, "srt bind address\n");
    std::fprintf(stderr, "srt bind\n");
    if (srt_bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SRT_ERROR) {
        std::fprintf(stderr, "srt_bind: %s\n", srt_getlasterror_str());
        set_error(t, "SRT: cannot listen on the port: %s", srt_getlasterror_str());
        close_all(t);
        return 1;
    }
    std::fprintf(stderr, "srt listen\n");
    if (srt_listen(s, 1) == SRT_ERROR) {
        std::fprintf(stderr, "srt_listen: %s\n", srt_getlasterror_str());
        set_error(t, "SRT: cannot listen: %s", srt_getlasterror_str());
        close_all(t);
        return 1;
    }
    // On the listening socket "in" means that a caller is waiting, on an accepted one that a
    // message can be read; "err" reports a broken socket.
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    if (srt_epoll_add_usock(t->epoll_id, s, &events) == SRT_ERROR) {
        std::fprintf(stderr, "Failed to add SRT source to poll\n");
        set_error(t, "SRT: Failed to add SRT source to poll%s");
        close_all(t);
        return 1;
    }
    log_printf(3, "SRT listening on port %d%s", port, pass_len ? " (encrypted)" : "");
    return 0;
}

// Takes at most one message and never waits. Returns kSrtReceived with its length,
// kSrtCallerBroken when the stream on air has ended, or kSrtNothing. Accepting callers happens
// here as well, so a receiver gets no connection unless this is called regularly.
int srt_transport_receive(SrtTransport* t, uint8_t* buffer, size_t capacity, int* length)
{
    *length = 0;
    const int eid = t->epoll_id;
    // A buffer smaller than the largest message is refused outright, because the read below always
    // offers SRT kSrtMaxMessage bytes.
    if (eid < 0 || t->socket < 0 || capacity < static_cast<size_t>(kSrtMaxMessage))
        return kSrtNothing;
    // A handful of state changes can come in a row (accept, then data); a socket stuck in a
    // state must not hold the datagram thread.
    for (int round = 0; round < 4; ++round) {
        // Two places are enough: the set holds the listening socket and at most one accepted
        // caller.
        SRTSOCKET ready[2];
        int nready = 2;
        // Time-out 0 makes this a mere look at the set.
        if (srt_epoll_wait(eid, ready, &nready, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr) <= 0
            || nready <= 0)
            return kSrtNothing;
        // The stream first: a caller with data must not wait behind a refused second caller.
        SRTSOCKET s = ready[0];
        // The order within ready is not ours to choose, so the caller on air is picked by its
        // handle.
        if (nready > 1 && ready[1] == t->accepted_socket)
            s = ready[1];
        const bool listening = (s == t->socket);
        const SRT_SOCKSTATUS st = srt_getsockstate(s);
        const char* which = listening ? "connection" : "streaming";
        switch (st) {
        case SRTS_LISTENING: {
            if (t->accepted_socket >= 0) {
                refuse_second_caller(t);
                // The next round polls again, so data of the caller on air can still be read in
                // this call.
                continue;
            }
            std::fprintf(stderr, "srt accepting\n");
            sockaddr_storage addr {};
            int len = sizeof addr;
            const SRTSOCKET a = srt_accept(s, reinterpret_cast<sockaddr*>(&addr), &len);
            if (a == SRT_INVALID_SOCK) {
                std::fprintf(stderr, "srt_connect error: %s\n", srt_getlasterror_str());
                std::fprintf(stderr, "srt failed to connect, st=%d\n", static_cast<int>(st));
                return kSrtNothing;
            }
            char peer[80];
            describe_peer(addr, peer, sizeof peer);
            const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
            // A caller outside the poll set would never be read, so it is closed again and does
            // not become accepted_socket.
            if (srt_epoll_add_usock(eid, a, &events) == SRT_ERROR) {
                std::fprintf(stderr, "Failed to add SRT source to poll\n");
                srt_close(a);
                return kSrtNothing;
            }
            // From here on srt_transport_state reports this caller, and others are refused until
            // it is closed.
            t->accepted_socket = a;
            std::fprintf(stderr, "srt accepted\n");
            log_printf(3, "SRT caller %s accepted", peer);
            // The next round can already fetch the caller's first message.
            continue;
        }
        case SRTS_CONNECTED: {
            const int n = srt_recvmsg(s, reinterpret_cast<char*>(buffer), kSrtMaxMessage);
            if (n == SRT_ERROR) {
                // EASYNCRCV only says that no message is ready, which is normal for a socket that
                // does not block.
                if (srt_getlasterror(nullptr) != SRT_EASYNCRCV) // not just "nothing yet"
                    std::fprintf(stderr, "srt_recvmsg error: %s\n", srt_getlasterror_str());
                return kSrtNothing;
            }
            *length = n;
            return kSrtReceived;
        }
        case SRTS_BROKEN:
            if (listening) {
                std::fprintf(stderr, "connection socket broken\n");
                // With the listening socket gone, later calls return kSrtNothing until
                // srt_transport_connect opens a new one.
                close_socket(t->socket, eid);
                continue;
            }
            std::fprintf(stderr, "streaming socket broken\n");
            log_printf(3, "SRT caller's stream broke");
            // Only the caller's socket is closed; the listening one stays in the set, so the next
            // caller can be accepted.
            close_socket(t->accepted_socket, eid);
            return kSrtCallerBroken;
        default:
            std::fprintf(stderr, "%s socket %s\n", which, state_word(st));
            // Other states, such as closing, are only logged and looked at again in the next
            // round, at most four in all.
            if (st == SRTS_CLOSED || st == SRTS_NONEXIST) {
                // Gone without passing through "broken": drop it from the set so the poll
                // does not keep reporting it.
                if (listening)
                    close_socket(t->socket, eid);
                else if (s == t->accepted_socket) {
                    close_socket(t->accepted_socket, eid);
                    return kSrtCallerBroken;
                } else
                    srt_epoll_remove_usock(eid, s);
            }
            continue;
        }
    }
    return kSrtNothing;
}

// Sends one packet as one message without waiting. Returns the bytes SRT took, or 1 when the
// packet was not sent; nothing is kept for a second try.
int srt_transport_send(SrtTransport* t, const uint8_t* packet, int length)
{
    if (length > kSrtMaxMessage) {
        // The exchange lets only the first oversized packet write the log line;
        // srt_transport_connect clears the flag, so each new connection may report once more.
        if (!t->oversize_reported.exchange(true))
            log_printf(3,
                "SRT: packet of %d bytes is larger than the %d bytes one SRT message "
                "carries; such packets are dropped",
                length, kSrtMaxMessage);
        return 1;
    }
    // Read once, so the test and the send use the same handle even if another thread closes the
    // transport in between.
    const int s = t->socket;
    if (s < 0 || length <= 0)
        return 1;
    // A lifetime of -1 sets no time limit for the message. A full send buffer comes back as an
    // error here, and the packet is dropped.
    const int r = srt_sendmsg(s, reinterpret_cast<const char*>(packet), length, -1, 0);
    if (r == SRT_ERROR) {
        std::fprintf(stderr, "srt_sendmsg: %s\n", srt_getlasterror_str());
        return 1;
    }
    return r;
}

// Returns 1 when packets can flow. For a receiver the accepted caller counts, not the listening
// socket, so waiting for a caller gives 0. A connection type that is neither of the two gives 1.
int srt_transport_state(const SrtTransport* t)
{
    int s;
    if (t->connection_type == kSrtTransmitter)
        s = t->socket;
    else if (t->connection_type == kSrtReceiver)
        s = t->accepted_socket;
    else
        return 1;
    return s >= 0 && srt_getsockstate(s) == SRTS_CONNECTED ? 1 : 0;
}

// The library stays started, so srt_transport_connect can follow with the same settings.
void srt_transport_close(SrtTransport* t)
{
    close_all(t);
}

void srt_transport_cleanup(SrtTransport* t)
{
    close_all(t);
    // The flag pairs one srt_cleanup with the srt_startup in create; a second call only finds
    // nothing left to close.
    if (t->started) {
        std::fprintf(stderr, "srt cleanup\n");
        srt_cleanup();
        t->started = false;
    }
}

// Estimates the RTP packet that the codec settings lead to and returns -1, with a text for the
// user if message is given, when one SRT message cannot hold it. Returns 0 when it fits or when
// the codec's sizes are not known here.
int srt_check_payload(
    int codec_id, int sample_rate, int bit_rate, int frames_per_packet, char* message, size_t message_size)
{
    if (message && message_size)
        message[0] = 0;
    // RTP header, the largest header extension the sender adds and the 4-byte MPEG audio header.
    constexpr long kOverhead = 12 + 44 + 4;
    // The stand-by values for unset settings also keep the divisions below away from zero.
    const long rate = sample_rate > 0 ? sample_rate : 48000;
    const long br = bit_rate > 0 ? bit_rate : 64000;
    long frame = 0; // [bytes] of one frame, the largest or the average for variable codecs
    const CodecDescription* d = codec_description(codec_id);
    switch (d ? d->front : CodecFront::None) {
    case CodecFront::Mpeg:
        // At 128000 bit/s and 48000 Hz this is 384 + 1 = 385 bytes; the extra byte covers a padded
        // frame.
        frame = 144 * br / rate + 1;
        break; // Layer II, 1152 samples
    case CodecFront::Aac: {
        // ADTS headers are 7 bytes, LOAS (LD and ELD) 3.
        const bool loas = d->aac == AacKind::Ld || d->aac == AacKind::Eld || d->aac == AacKind::EldV2;
        // 1024 samples at 64000 bit/s and 48000 Hz give 170 bytes, 177 with the ADTS header. This
        // is an average, so single frames can be larger.
        frame = br * d->frame_length / rate / 8 + (loas ? 3 : 7);
        break;
    }
    case CodecFront::Linear:
        frame = long(d->frame_length) * d->sample_bits / 8 + 1;
        break; // the samples of all channels, format byte
    case CodecFront::G711:
    case CodecFront::G722:
        frame = 160;
        break;
    case CodecFront::Opus:
        // Opus frame lengths count at 48000 Hz whatever the sample rate setting is: 960 samples at
        // 64000 bit/s give 161 bytes.
        frame = br * d->frame_length / 48000 / 8 + 1;
        break; // 10 or 20 ms
    default:
        return 0; // sizes not known here
    }
    // ZIVE takes the frame count as a shorter frame instead.
    const int m = (frames_per_packet > 1 && d->front != CodecFront::Zive) ? frames_per_packet : 1;
    // Overhead counts once per packet and the frame size once per frame: three 385-byte frames
    // make 60 + 1155 = 1215 bytes.
    const long packet = kOverhead + frame * m;
    if (packet <= kSrtMaxMessage)
        return 0;
    if (message && message_size)
        std::snprintf(message, message_size,
            "These settings make RTP packets of about %ld bytes, but SRT carries at most "
            "%d bytes per packet. Choose a lower bit rate, a higher sample rate or fewer "
            "frames per packet for SRT.",
            packet, kSrtMaxMessage);
    return -1;
}
