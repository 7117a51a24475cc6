#pragma once
// Source client for Icecast (HTTP PUT) and Shoutcast v1 (ICY): logs in as a source, then sends
// every encoded frame from the sender as it stands. One small login of our own serves MPEG
// audio and AAC alike, so that each is announced with its own content type; TLS is offered
// where the server has it. Plain C++ on POSIX sockets and OpenSSL.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/tables.h"
#include "engine/transports/shout_framer.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// Connection types of the source client (also the login protocol).
constexpr int kShoutIcecast = CONN_ICECAST; // Icecast 2, HTTP PUT
constexpr int kShoutShoutcast = CONN_SHOUTCAST; // Shoutcast v1, ICY on the server port + 1
constexpr int kShoutDefaultPort = 8000;

// shout_connect results besides 0 (connected) and 1 (set-up failed)
constexpr int kShoutNotConnectedInTime = -1;
constexpr int kShoutRefused = -3; // nobody answered on the server's port
constexpr int kShoutLoginFailed = -13; // the server refused the login (password, mount)
constexpr int kShoutSocketError = -14; // the connection broke, or TLS failed
constexpr int kShoutUnsupported = -19; // the server's answer was not understood

// shout_send results
constexpr int kShoutSent = 0;
constexpr int kShoutDropped = -1; // not connected, stopping, or the server does not keep up
constexpr int kShoutBroken = -4; // the connection broke; the client is no longer connected

// What the connection record gives the source client.
struct ShoutSettings {
    int connection_type = kShoutIcecast;
    int codec = 0; // CodecId
    int bit_rate = 0; // [bit/s]
    const char* server = nullptr; // host, host:port or [IPv6]:port; port 8000 when missing
    const char* user = nullptr; // "source" when null or empty (Icecast only)
    const char* password = nullptr;
    const char* mount = nullptr;
    const char* description = nullptr;
    const char* stream_title = nullptr; // "song" metadata; "Tolmo" when null
    int tls = 0; // 0 plain; 1 TLS with the server's certificate checked
    const char* ca_file = nullptr; // PEM with the trusted certificates; null or empty: the system's
};

constexpr size_t kShoutPendingBytes = 65536; // [bytes] the server may lag behind

struct ShoutClient {
    std::atomic<bool> connected { false };
    std::atomic<int> state_code { 0 }; // 0, or the error that ended the connection
    // Guards the connection between the sender thread (send) and the controller (stop).
    std::mutex io;
    int fd = -1;
    SSL_CTX* ssl_ctx = nullptr;
    SSL* ssl = nullptr;

    int connection_type = kShoutIcecast;
    int codec = 0;
    int bit_rate = 0; // [bit/s]
    int tls = 0;
    // Texts of at most 255 characters; a pointer is null when the settings had no such text.
    char server_buf[256] = {}, user_buf[256] = {}, password_buf[256] = {}, mount_buf[256] = {},
         description_buf[256] = {}, title_buf[256] = {}, ca_file_buf[256] = {};
    const char* server = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    const char* mount = nullptr;
    const char* description = nullptr;
    const char* stream_title = nullptr;
    const char* ca_file = nullptr;

    uint8_t pending[kShoutPendingBytes]; // bytes the socket did not take yet
    size_t pending_length = 0; // [bytes]
    ShoutFramer framer; // play time of what was sent
    std::atomic<uint64_t> bytes_sent { 0 }; // [bytes]
    std::atomic<uint64_t> frames_dropped { 0 }; // [frames]
    char error[512] = {}; // last failure as a sentence for the user; empty when none
};

// Content type a codec is announced with, or null when listeners could not play it (AAC-LD and
// AAC-ELD, and codecs that are not MPEG audio or AAC).
const char* shout_content_type(int codec);

// Server text -> host and port. "[v6]:port" is an IPv6 address; otherwise the last ':'
// separates the port. No port gives 8000. 0, or -1 when the text is empty, too long or the port
// is not a number in 1..65535.
int shout_parse_server(const char* server, char* host, size_t host_size, int* port);

// Controller thread. No connection; copies the settings (a text of 256 characters or more
// becomes empty).
void shout_client_create(ShoutClient* client, const ShoutSettings* settings);

// Controller thread. Logs in, then sends the "song" metadata. Blocks for at most about 2 s
// (plus a host-name look-up). 0 connected; 1 a set-up step failed (reason in client->error);
// -3 nobody answered; -13 login refused; -14 connection or TLS failure; -19 an answer not
// understood; -1 no answer in time.
int shout_connect(ShoutClient* client);

// Sender thread. Sends one encoded frame; never blocks. What the socket does not take at once
// waits in the client; a frame that does not fit there is dropped whole, so the stream stays
// decodable. Returns 0, -1 (dropped) or -4 (the connection broke).
int shout_send(ShoutClient* client, const uint8_t* data, int length);

// Controller thread. Clears the connected flag, then closes the connection.
void shout_stop(ShoutClient* client);

// Any thread. 1 connected; 0 not connected; or the negative code that ended the connection.
int shout_client_state(const ShoutClient* client);
