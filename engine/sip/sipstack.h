#pragma once
// A compact SIP user-agent layer on libosip2: transports, the four transaction state
// machines, registrations with digest authentication and an event queue numbered like
// libexosip2 5.x (the SIP agent's controller relies on those numbers).
//
// Threads: a SipStack runs one thread of its own once it listens (sockets, timers,
// retransmissions). Every other entry point may be called from any thread; each takes the
// stack lock itself, and sipstack_lock()/sipstack_unlock() let a caller hold it across several
// calls (it is recursive). Messages handed out by build calls belong to the caller until they
// are passed to a send call, which takes them over in every case.

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstddef>
#include <cstdint>

struct SipStack;

// Event types, in libexosip2 5.x declaration order: the numbers are part of the contract.
enum SipEventType {
    SIP_REGISTRATION_SUCCESS = 0,
    SIP_REGISTRATION_FAILURE = 1,
    SIP_CALL_INVITE = 2,
    SIP_CALL_REINVITE = 3,
    SIP_CALL_NOANSWER = 4,
    SIP_CALL_PROCEEDING = 5,
    SIP_CALL_RINGING = 6,
    SIP_CALL_ANSWERED = 7,
    SIP_CALL_REDIRECTED = 8,
    SIP_CALL_REQUESTFAILURE = 9,
    SIP_CALL_SERVERFAILURE = 10,
    SIP_CALL_GLOBALFAILURE = 11,
    SIP_CALL_ACK = 12,
    SIP_CALL_CANCELLED = 13,
    SIP_CALL_MESSAGE_NEW = 14,
    SIP_CALL_MESSAGE_PROCEEDING = 15,
    SIP_CALL_MESSAGE_ANSWERED = 16,
    SIP_CALL_MESSAGE_REDIRECTED = 17,
    SIP_CALL_MESSAGE_REQUESTFAILURE = 18,
    SIP_CALL_MESSAGE_SERVERFAILURE = 19,
    SIP_CALL_MESSAGE_GLOBALFAILURE = 20,
    SIP_CALL_CLOSED = 21,
    SIP_CALL_RELEASED = 22,
    SIP_MESSAGE_NEW = 23,
    SIP_MESSAGE_PROCEEDING = 24,
    SIP_MESSAGE_ANSWERED = 25,
    SIP_MESSAGE_REDIRECTED = 26,
    SIP_MESSAGE_REQUESTFAILURE = 27,
    SIP_MESSAGE_SERVERFAILURE = 28,
    SIP_MESSAGE_GLOBALFAILURE = 29,
    SIP_SUBSCRIPTION_NOANSWER = 30,
    SIP_SUBSCRIPTION_PROCEEDING = 31,
    SIP_SUBSCRIPTION_ANSWERED = 32,
    SIP_SUBSCRIPTION_REDIRECTED = 33,
    SIP_SUBSCRIPTION_REQUESTFAILURE = 34,
    SIP_SUBSCRIPTION_SERVERFAILURE = 35,
    SIP_SUBSCRIPTION_GLOBALFAILURE = 36,
    SIP_SUBSCRIPTION_NOTIFY = 37,
    SIP_IN_SUBSCRIPTION_NEW = 38,
    SIP_NOTIFICATION_NOANSWER = 39,
    SIP_NOTIFICATION_PROCEEDING = 40,
    SIP_NOTIFICATION_ANSWERED = 41,
    SIP_NOTIFICATION_REDIRECTED = 42,
    SIP_NOTIFICATION_REQUESTFAILURE = 43,
    SIP_NOTIFICATION_SERVERFAILURE = 44,
    SIP_NOTIFICATION_GLOBALFAILURE = 45,
    SIP_EVENT_COUNT
};

// One event. Messages are copies owned by the event; ids are 0 when they do not apply.
struct SipEvent {
    int type = -1; // SipEventType
    char textinfo[256] = {};
    osip_message_t* request = nullptr;
    osip_message_t* response = nullptr;
    osip_message_t* ack = nullptr;
    int tid = 0; // transaction
    int did = 0; // dialog
    int rid = 0; // registration
    int cid = 0; // call
    int sid = 0; // outgoing subscription
    int nid = 0; // incoming subscription
};

enum SipOption {
    SIP_OPT_OUTBOUND = 1, // int: 1 = RFC 5626 ";ob" in REGISTER Contacts
    SIP_OPT_DNS_CACHE, // int: 1 = keep resolved names
    SIP_OPT_UDP_KEEP_ALIVE, // int [ms]: CRLF keep-alives to registrars, 0 = off
    SIP_OPT_DNS_CAPABILITIES, // int: 0 = A/AAAA only, 2 = SRV (and NAPTR) for names without port
    SIP_OPT_USE_RPORT, // int: learn the Contact from received/rport (only 0 supported)
    SIP_OPT_DSCP, // int: DSCP value of signalling packets
    SIP_OPT_CONTACT_DISPLAY_NAME, // text: display name of built Contacts (already quoted)
    SIP_OPT_SESSION_TIMERS, // int [s]: forced session timer for calls, 0 = off
    SIP_OPT_IPV6, // int: 2 = IPv6, 0 = IPv4
    SIP_OPT_TLS_VERIFY, // int: 1 = verify TLS peers against the system CA store
    SIP_OPT_USER_AGENT, // text: User-Agent header value
    SIP_OPT_CONTACT_USER, // text: URI user (escaped) of our Contact in calls we take; empty = none
};

// Transport protocol numbers as the agent stores them.
constexpr int kSipUdp = 17;
constexpr int kSipTcp = 6;

SipStack* sipstack_new();
// Stops a running stack first.
void sipstack_free(SipStack* s);
// 0, or -1 when the parser or transaction layer cannot start.
int sipstack_init(SipStack* s);
// Stops the thread, closes every socket and forgets every transaction, registration and
// event. sipstack_init may start it again.
void sipstack_quit(SipStack* s);
bool sipstack_running(SipStack* s);

void sipstack_lock(SipStack* s);
void sipstack_unlock(SipStack* s);

int sipstack_set_option(SipStack* s, SipOption opt, int value);
int sipstack_set_option_text(SipStack* s, SipOption opt, const char* value);

// Address families as this layer numbers them (the numbers of the platform the engine record
// comes from; callers and the connection record keep them).
constexpr int kSipFamilyIpv4 = 2;
constexpr int kSipFamilyIpv6 = 23;

// Listens on addr (null or empty = any address of family) at port (0 = the
// system picks one) and starts the stack thread. transport kSipUdp or kSipTcp; secure asks for
// TLS (TCP) or DTLS (UDP). 0, or a negative error (-3 unsupported, -2 socket or bind failed).
int sipstack_listen(SipStack* s, int transport, bool secure, const char* addr, int port, int family);
// The port actually bound, 0 before listening.
int sipstack_local_port(SipStack* s);
// Writes the local address used towards the outside for the family. 0 or -1.
int sipstack_guess_localip(SipStack* s, int family, char* out, size_t size);
// Writes ip (and port, unless 0) into every Contact and Via the stack builds.
void sipstack_masquerade_contact(SipStack* s, const char* ip, int port);

// Registrations. build_initial returns the registration id (> 0) or a negative error; the
// message is the caller's until it is sent. contact null = built from the local address.
int sipstack_register_build_initial(
    SipStack* s, const char* from, const char* proxy, const char* contact, int expires, osip_message_t** reg);
// A new REGISTER for the registration with the given expiry [s] (0 = unregister).
int sipstack_register_build(SipStack* s, int rid, int expires, osip_message_t** reg);
int sipstack_register_send(SipStack* s, int rid, osip_message_t* reg);
int sipstack_register_remove(SipStack* s, int rid);

// Credentials. With an empty realm they answer every realm that challenges a REGISTER (the
// registrar and the proxies on its path) and, from then on, requests challenged in those realms;
// other realms never receive an answer.
int sipstack_add_authentication_info(
    SipStack* s, const char* username, const char* userid, const char* password, const char* realm);
void sipstack_clear_authentication_info(SipStack* s);

// Registration refreshes, challenged-request retries and keep-alives that are due.
void sipstack_automatic_action(SipStack* s);
// What the stack does by default for an event (an authenticated retry for 401/407). 0 when
// something was done, -1 otherwise.
int sipstack_default_action(SipStack* s, const SipEvent* ev);

// Waits up to sec s + ms ms for the next event; null when none. Free with sipstack_event_free.
SipEvent* sipstack_event_wait(SipStack* s, int sec, int ms);
void sipstack_event_free(SipEvent* ev);

// Answers to incoming requests outside a call (OPTIONS, MESSAGE, UPDATE, NOTIFY...): build a
// response for the transaction and send it (msg null sends the built answer as it is).
int sipstack_message_build_answer(SipStack* s, int tid, int status, osip_message_t** answer);
int sipstack_message_send_answer(SipStack* s, int tid, int status, osip_message_t* answer);

// Calls. An INVITE is built for editing (body, headers) and then sent; the answer to it comes
// as events with call id (cid) and dialog id (did). Incoming INVITEs get 100 Trying at once and
// come as SIP_CALL_INVITE (or SIP_CALL_REINVITE) with a transaction id (tid) to answer.
int sipstack_call_build_initial_invite(
    SipStack* s, osip_message_t** invite, const char* to, const char* from, const char* route, const char* subject);
// The call id (> 0), or a negative error. The INVITE is taken over in every case.
int sipstack_call_send_initial_invite(SipStack* s, osip_message_t* invite);
// Answers to the peer's INVITE (or a request inside the call) by transaction id. A 2xx is
// repeated until its ACK arrives.
int sipstack_call_build_answer(SipStack* s, int tid, int status, osip_message_t** answer);
int sipstack_call_send_answer(SipStack* s, int tid, int status, osip_message_t* answer);
// ACK of a 2xx to our INVITE, by dialog id; repeated when the 2xx is.
int sipstack_call_build_ack(SipStack* s, int did, osip_message_t** ack);
int sipstack_call_send_ack(SipStack* s, int did, osip_message_t* ack);
// Requests inside a dialog (INFO, UPDATE, MESSAGE, OPTIONS, INVITE for re-offers).
int sipstack_call_build_request(SipStack* s, int did, const char* method, osip_message_t** request);
int sipstack_call_send_request(SipStack* s, int did, osip_message_t* request);
// Ends a call the right way for its state: CANCEL (outgoing, not answered), 603 (incoming, not
// answered) or BYE (answered). 0, or -1 when there is no such call.
int sipstack_call_terminate(SipStack* s, int cid, int did);
// The peer's last session description of a dialog, or of a message (free with
// sdp_message_free); null when there is none.
sdp_message_t* sipstack_get_remote_sdp(SipStack* s, int did);
sdp_message_t* sipstack_get_sdp_info(const osip_message_t* msg);

// Requests outside calls (MESSAGE, OPTIONS); answers come as SIP_MESSAGE_* events. The send
// call returns the transaction id (> 0) or a negative error.
int sipstack_message_build_request(
    SipStack* s, osip_message_t** request, const char* method, const char* to, const char* from, const char* route);
int sipstack_message_send_request(SipStack* s, osip_message_t* request);

// Status code of an event's response, -1 when it has none.
int sipstack_event_status(const SipEvent* ev);

// Header value text with CR and LF removed and '"' and '\' escaped, for quoted strings.
void sip_quote_text(const char* in, char* out, size_t size);
// Header value text with CR and LF removed (for tokens such as User-Agent).
void sip_strip_crlf(const char* in, char* out, size_t size);

// Parses one SIP message and checks what the stack needs of it (the mandatory headers,
// a CSeq method that matches the request). 0, or -1 with the message freed. For tests and
// fuzzing as much as for the transports.
int sip_parse_checked(const char* buf, size_t len, osip_message_t** out);

// Hands one received datagram to a stack that need not listen, and runs its state machines
// once (for fuzzing and tests).
void sipstack_feed_for_test(SipStack* s, const char* buf, size_t len, const char* ip, int port);
