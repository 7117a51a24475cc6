#pragma once
// Classic (RFC 3489 style) STUN client with the RFC 5389 magic cookie in its requests.
// Blocking: runs on the caller's thread with its own UDP sockets and its own timing. It writes
// no log lines; every failure shows only in the results.

#include <cstddef>
#include <cstdint>

struct StunAddress {
    uint16_t port = 0; // host order
    uint32_t addr = 0; // IPv4, host order
};

// NAT type found by stun_nat_type (RFC 3489 terms).
enum StunNatType {
    StunOpen = 1,
    StunFullCone = 2,
    StunRestrictedCone = 3,
    StunPortRestrictedCone = 4,
    StunSymmetric = 5,
    StunSymmetricFirewall = 6,
    StunBlocked = 7,
    StunFailure = 8,
};

constexpr size_t kStunMaxMessage = 2048; // [bytes]
constexpr uint32_t kStunMagicCookie = 0x2112A442u;

// One parsed STUN message. Addresses are 0 when the attribute was absent.
struct StunMessage {
    uint16_t type = 0;
    uint8_t id[12] = {}; // transaction id (byte 0 here is byte 8 of the message)
    bool has_cookie = false;
    StunAddress mapped; // MAPPED-ADDRESS
    StunAddress xor_mapped; // XOR-MAPPED-ADDRESS, XOR undone
    StunAddress changed; // CHANGED-ADDRESS
    // The reflexive address to use: XOR-MAPPED-ADDRESS when present (it survives address
    // rewriting gateways), else MAPPED-ADDRESS.
    StunAddress reflexive() const { return xor_mapped.addr ? xor_mapped : mapped; }
};

// Parses a STUN message of `size` bytes. False when it is malformed, too long, or carries an
// attribute the client does not know below 0x8000. `out` receives the header even then.
bool stun_parse_message(const uint8_t* data, size_t size, StunMessage* out);

// Builds a Binding Request into buf (at least 28 bytes): the id's first byte is the test
// number; change_flags 0 gives no CHANGE-REQUEST. Returns the length [bytes].
size_t stun_build_request(uint8_t* buf, const uint8_t id[12], uint32_t change_flags);

// Fills id with 12 unpredictable bytes and sets byte 0 to the test number.
void stun_new_transaction_id(uint8_t id[12], uint8_t test);

// "host" or "host:port"; the port must lie in 1024..65534 when it is a whole number, a port
// part with other characters keeps 3478. Names are resolved (first IPv4 address).
bool stun_parse_server(const char* text, StunAddress* out);

// Caller's thread, blocks about 1 to 1.5 s, at most 5 s. local_port 0 picks a random port in
// 16384..32767 (and the next one is used too). source, when given, receives test 1's mapped
// address.
int stun_nat_type(const StunAddress& server, bool* preserve_port, bool* hairpin, int local_port, StunAddress* source);

// Caller's thread, blocks at most 1 s. Sends one request with the given test number from the
// local port (random when 0) and returns the reflexive and CHANGED-ADDRESS of the answer.
// sock >= 0 sends from that already bound socket instead (the media port cannot be bound a
// second time while the RTP socket holds it); the caller must keep other readers off it for
// the duration. 0 on success, -1 on failure (time-out, bad answer, 0.0.0.0 answer).
int stun_map_port(
    const StunAddress& server, int test, StunAddress local, StunAddress* mapped, StunAddress* changed, int sock = -1);

// Socket helpers (IPv4 UDP).
int stun_open_socket(uint16_t port); // bound to any local address; -1 on failure
bool stun_send(int sock, const uint8_t* buf, size_t len, const StunAddress& to);
// Waits at most timeout_ms for one datagram; false on time-out, error, empty datagram.
bool stun_receive(int sock, uint8_t* buf, size_t* len, StunAddress* from, int timeout_ms);
