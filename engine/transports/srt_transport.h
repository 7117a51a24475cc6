#pragma once
// RTP over SRT: the transmitter calls a listener and sends each RTP packet as one SRT message;
// the receiver listens, accepts one caller and reads one message per poll. Live mode, message
// API. Plain C++ on libsrt; no toolkit types.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/tables.h"

// Connection types that use this transport.
constexpr int kSrtTransmitter = CONN_SRT_TX; // caller, sends
constexpr int kSrtReceiver = CONN_SRT_RX; // listener, receives

// Largest RTP packet carried as one SRT live message (the usual 7 x 188 chunk). Larger
// messages are refused by SRT in live mode and by every common SRT peer.
constexpr int kSrtMaxMessage = 1316; // [bytes]
constexpr int kSrtDefaultPort = 5004;

// receive results
constexpr int kSrtReceived = 0;
constexpr int kSrtNothing = 1;
constexpr int kSrtCallerBroken = 2;

// What the connection record gives the transport.
struct SrtSettings {
    int connection_type = kSrtTransmitter;
    const char* server = nullptr; // "a.b.c.d:port"; no port gives 5004
    const char* passphrase = nullptr; // null or empty: no encryption; else 10..79 characters
};

struct SrtTransport {
    std::atomic<int> socket { -1 }; // caller socket (42) or listening socket (43); -1 none
    std::atomic<int> accepted_socket { -1 }; // the accepted caller (43); -1 none
    int connection_type = kSrtTransmitter;
    char server[256] = {};
    char passphrase[80] = {};
    std::atomic<int> epoll_id { -1 }; // poll set of the receiver; -1 none
    bool started = false; // the SRT library was started for this transport
    std::atomic<bool> oversize_reported { false };
    char error[512] = {}; // last failure as a sentence for the user; empty when none
};

// Server text -> host and port (port 5004 when missing). The host is the part before the first
// ':'. Returns 0, or -1 when the host does not fit or the port is not a number in 1..65535.
int srt_parse_server(const char* server, char* host, size_t host_size, int* port);

// Controller thread. Starts the SRT library (reference counted by libsrt), installs the log
// handler, copies the settings (texts of 256 characters or more become empty; a passphrase
// longer than 79 characters too) and clears the sockets.
void srt_transport_create(SrtTransport* transport, const SrtSettings* settings);

// Controller thread. Transmitter: calls the listener and waits while SRT reports "connecting"
// (SRT's own connection time-out ends it). Receiver: binds all IPv4 addresses on the port and
// listens. 0 = ready, 1 = failed (no socket left; the reason is in transport->error).
int srt_transport_connect(SrtTransport* transport);

// Datagram thread. Never blocks. Accepts a waiting caller (its address goes to the log) and
// reads one message into buffer (capacity at least kSrtMaxMessage). Returns 0 with *length set,
// 1 when there is nothing to read or on an error, 2 when the accepted caller's socket broke.
int srt_transport_receive(SrtTransport* transport, uint8_t* buffer, size_t capacity, int* length);

// Sender thread. Sends one packet as one message. A packet larger than kSrtMaxMessage is
// refused (1, reported once per connection) rather than failing inside SRT. Otherwise SRT's
// result on success, 1 on failure.
int srt_transport_send(SrtTransport* transport, const uint8_t* packet, int length);

// Controller thread. 1 when the caller socket (42) or the accepted socket (43) is connected,
// else 0; 1 for any other connection type.
int srt_transport_state(const SrtTransport* transport);

// Controller thread. Closes the accepted and the own socket and the epoll set.
void srt_transport_close(SrtTransport* transport);

// Controller thread, when the connection parts are released. Closes what is open and stops
// the SRT library (once per create).
void srt_transport_cleanup(SrtTransport* transport);

// Set-up check for SRT connections: estimates the largest RTP packet the sender will make for
// the codec, rate, bit rate and frames per packet, and refuses settings whose packets cannot
// travel as one SRT message. 0 = fits (or the codec's size is not known here), -1 = refused
// with a sentence for the user in message.
int srt_check_payload(
    int codec_id, int sample_rate, int bit_rate, int frames_per_packet, char* message, size_t message_size);
