#pragma once
// Inside of the SIP layer: shared by the stack, its transports and its digest code.

#include "engine/sip/sipstack.h"

#include <ctime>
#include <osip2/osip.h>
#include <sys/time.h>

struct ssl_st;
struct ssl_ctx_st;
#include <osip2/osip_dialog.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sipstack_detail
{

int64_t now_ms();
constexpr int64_t kTimerT1 = 500; // [ms]
constexpr int64_t kTimer64T1 = 64 * kTimerT1; // [ms] a transaction's longest life
std::string random_token(size_t bytes); // hex text
std::string unquote(const char* s);

struct Registration {
    int rid = 0;
    osip_message_t* last = nullptr; // last REGISTER sent (owned)
    int expires = 600; // asked for [s]
    int granted = 0; // granted by the registrar [s]
    int64_t ok_at = 0; // [ms] monotonic time of the last 2xx; 0 = none
    int64_t keepalive_at = 0; // [ms] last keep-alive sent
    int tid = 0; // transaction of the last REGISTER
    int auth_tries[2] = {}; // challenges answered in a row: [0] 401, [1] 407
    bool retry_due = false; // a 401/407 waits for an authenticated retry
    osip_message_t* challenge[2] = {}; // last 401 and last 407 (owned): a refresh answers both
    int due_slot = 0; // which challenge waits for its answer
    int min_expires = 0; // [s] the registrar's Min-Expires, 0 = none learnt
    int failures = 0; // failed attempts in a row, for the back-off
    int64_t retry_at = 0; // [ms] monotonic time of the next attempt after a failure; 0 = none
    std::string next_hop; // numeric address of the registrar
    int next_port = 0;
};

struct AuthInfo {
    std::string username, userid, password;
    std::string realm; // given; empty: any realm that challenges a REGISTER of ours
    std::vector<std::string> learnt; // realms of the registrar and proxies on its path
};

// Uses of one nonce (RFC 7616 3.4: nc counts up per nonce).
struct NonceUse {
    std::string realm, nonce;
    uint32_t count = 0;
};
constexpr size_t kNoncesKept = 16;

struct TcpConn {
    int fd = -1;
    ssl_st* ssl = nullptr; // TLS session on top of the stream, when secure
    std::string peer; // numeric address
    int port = 0;
    std::string in; // bytes not yet framed
};

struct Call {
    int cid = 0;
    int did = 0; // 0 until a dialog exists
    bool outgoing = false;
    osip_dialog_t* dialog = nullptr;
    int invite_tid = 0; // last INVITE transaction, ours or the peer's
    osip_message_t* invite = nullptr; // our last INVITE (owned), for CANCEL and retries
    osip_message_t* ack = nullptr; // our last ACK (owned), repeated on 2xx retransmissions
    osip_message_t* answer_2xx = nullptr; // our last 2xx to an INVITE (owned), repeated until its ACK
    osip_message_t* challenge = nullptr; // last 401/407 to our INVITE (owned)
    int auth_tries = 0;
    std::string next_hop; // numeric address of the first hop
    int next_port = 0;
    int sock = -1; // stream of an incoming call
    bool confirmed = false; // 2xx sent or received
    bool closed = false; // BYE sent or received, or refused: release when idle
    bool retry_due = false; // a 401/407 waits for an authenticated retry
    bool cancel_pending = false; // CANCEL as soon as a provisional answer came
    int64_t unacked_since = 0; // [ms] our 2xx to an INVITE still waits for its ACK; 0 = none
    int64_t remote_cseq = -1; // CSeq of the peer's last request in the dialog; -1 = none yet
    std::string remote_sdp; // the peer's last session description
    std::vector<int> tids; // every transaction of the call
};

// The ACK of an outgoing call that is gone: repeated when its 2xx is, until 64*T1 passed.
struct LingeringAck {
    std::string call_id, local_tag, remote_tag;
    std::string text;
    std::string ip;
    int port = 0;
    int64_t until = 0; // [ms]
};

struct DnsEntry {
    std::string ip;
    int port = 0;
};

} // namespace sipstack_detail

struct SipStack {
    std::recursive_mutex lock;
    osip_t* osip = nullptr;
    bool initialised = false;

    // transport
    int transport = kSipUdp;
    int family = kSipFamilyIpv4;
    int udp = -1;
    int tcp_listen = -1;
    std::vector<sipstack_detail::TcpConn> tcp;
    bool secure = false; // TLS over the TCP transport
    ssl_ctx_st* tls_client = nullptr;
    std::map<std::string, std::string> tls_names; // numeric address -> the name it was reached by
    int wake = -1; // eventfd
    int port = 0;
    std::string bound_ip; // listen address, empty = any
    std::string masq_ip;
    int masq_port = 0;
    std::thread thread;
    bool stop = false;

    // options
    int outbound = 0;
    int dns_cache = 1;
    int keepalive_ms = 0; // [ms]
    int dns_caps = 0;
    int use_rport = 0;
    int dscp = 0;
    int session_timer = 0; // [s]
    int ipv6 = 0;
    int tls_verify = 1;
    std::string contact_display;
    std::string contact_user; // our account's user, in the Contact of calls we take
    std::string user_agent = "Brenva";

    // state
    int next_rid = 1;
    std::map<int, sipstack_detail::Registration> regs;
    std::vector<sipstack_detail::AuthInfo> auth;
    std::deque<sipstack_detail::NonceUse> nonces; // newest last, at most kNoncesKept
    std::map<std::string, sipstack_detail::DnsEntry> dns;
    std::vector<osip_transaction_t*> dead;
    std::map<int, std::string> to_tags; // server transaction -> our To tag
    int next_cid = 1;
    int next_did = 1;
    std::map<int, sipstack_detail::Call> calls;
    std::vector<sipstack_detail::LingeringAck> lingering_acks;

    // events
    std::mutex ev_lock;
    std::condition_variable ev_cond;
    std::deque<SipEvent*> events;
};

namespace sipstack_detail
{

// Next hop of a request: numeric address and port, resolved through DNS when needed.
// Called with the stack lock held; may block on DNS for a bounded time.
bool resolve_next_hop(SipStack* s, osip_message_t* req, std::string* ip, int* port);
bool resolve_host(SipStack* s, const char* host, int port, bool srv, std::string* ip, int* out_port);

// Digest: adds the Authorization or Proxy-Authorization answering `challenge` to `req`.
// False when no credentials fit the challenge's realm.
bool add_digest(SipStack* s, osip_message_t* req, const osip_message_t* challenge, bool from_registrar);

// Opens the listening socket(s). 0, or -2 when a socket cannot be opened or bound.
int transport_open(SipStack* s, int transport, const char* addr, int port, int family);
// TLS client context for the secure TCP transport, verifying servers against the system CA
// store unless verification is off. False when it cannot be set up.
bool transport_tls_setup(SipStack* s);
int transport_send(SipStack* s, const char* data, size_t len, const char* ip, int port, int sock);
void transport_close_all(SipStack* s);
void transport_poll(SipStack* s, int timeout_ms);

// Shared by the stack and its call part (all with the stack lock held).
void push_event(SipStack* s, SipEvent* ev);
SipEvent* new_event(int type, osip_transaction_t* tr, osip_message_t* response, const char* text);
osip_message_t* build_response(SipStack* s, osip_transaction_t* tr, int status);
void send_response(osip_transaction_t* tr, osip_message_t* r);
// Answers a request we must refuse before anything else looks at it (420 for a Require we do
// not keep, 415 for a body that is not SDP); true when it did.
bool refuse_request(SipStack* s, osip_transaction_t* tr, const osip_message_t* req);
void set_via(SipStack* s, osip_message_t* m, const std::string& towards);
// Our Contact with the given URI user ("" = none, else already escaped).
std::string contact_for(SipStack* s, const std::string& user);
// The user of a message's From ("" when it has none).
std::string user_of(const osip_message_t* m);
int send_request(SipStack* s, osip_message_t* m, const std::string& ip, int port, int* tid);
void bump_cseq(osip_message_t* m);
void remove_auth_headers(osip_message_t* m);
SipStack* stack_of(osip_transaction_t* tr);
osip_transaction_t* find_server_transaction(SipStack* s, int tid);
extern const char* const kAllowedMethods;

// Calls (sipcall.cpp).
void call_on_invite(SipStack* s, osip_transaction_t* tr, osip_message_t* invite);
void call_on_invite_answer(SipStack* s, int type, osip_transaction_t* tr, osip_message_t* resp);
bool call_on_request(SipStack* s, osip_transaction_t* tr, osip_message_t* req);
bool call_on_request_answer(SipStack* s, osip_transaction_t* tr, osip_message_t* resp);
void call_on_ack(SipStack* s, osip_message_t* ack);
void call_on_2xx_again(SipStack* s, osip_message_t* resp);
void call_on_transaction_end(SipStack* s, osip_transaction_t* tr);
void call_release_closed(SipStack* s);
// Dialogs whose 2xx was never acknowledged end with a BYE (RFC 3261 13.3.1.4).
void call_check_unacked(SipStack* s);
void call_free_all(SipStack* s);
void call_retry_with_auth(SipStack* s);

void handle_incoming(SipStack* s, const char* buf, size_t len, const char* ip, int port, int sock);
void wake_thread(SipStack* s);

} // namespace sipstack_detail
