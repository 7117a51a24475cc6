#pragma once
// The engine's SIP user agent for the SIP connection types: identities built from the
// connection record, start of the SIP layer, listening, registration and its refresh, the event
// pass the controller polls, and connect-off.
//
// Threads: every entry point is called from the engine controller's thread; the agent takes
// the SIP layer's lock around layer calls and waits for events outside it.

#include "engine/initlive.h"
#include "engine/sip/sdp.h"
#include "engine/sip/sipmessage.h"
#include "engine/sip/sipstack.h"

#include <atomic>
#include <cstdint>

struct SipAccount {
    int registration_id = -1;
    bool has_registration = false; // a REGISTER was built and sent for this account
    char from[4096] = {};
    char proxy[4096] = {};
    char route[4096] = {};
    char auth_user[4096] = {};
    char user[256] = {};
    char domain[256] = {};
    char password[256] = {};
    char* config = nullptr; // owned copy of a further account's text, cut at commas
    const char* items[5] = {}; // items 1..5 of that text (null when absent)
};

struct SipClient {
    initlive* record = nullptr;
    int account_count = 0;
    SipAccount* accounts = nullptr; // owned, account_count entries
    const char* const* account_texts = nullptr;
    int server_port = 5060;
    char user_agent[256] = {};
    char server_host[512] = {};
    char server_user[256] = {};
    char stun_server[512] = {};
    char direct_from[256] = {};
    char call_target[4096] = {};
    char sdp_text[4096] = {};
    char message_target[4096] = {};
    int call_id = -1;
    int dialog_id = -1;
    int transaction_id = -1;
    bool in_call = false;
    char local_address[128] = {};
    char local_ipv4[128] = {};
    char local_ipv6[128] = {};
    MediaStreamList local_streams {};
    int registration_state = 0; // 0 none, 1 registering, 2 registered
    int presence_state = 0; // own PresenceState: 1 registered, 10 ringing, 5 in a call, 0 closed
    int subscription_expiry = 300; // [s]
    int family = kSipFamilyIpv4; // or kSipFamilyIpv6
    int dns_cache = 1; // PARAM_SIP_DNS_CACHE
    int reinvite = 1; // PARAM_SIP_REINVITE
    bool call_back = false; // PARAM_CALL_BACK
    int registration_expiry = 600; // [s]
    SipStack* stack = nullptr; // the SIP layer's context; its lock guards every call
    bool running = false;
    char remote_display[256] = {};
    char remote_user[256] = {};
    int second_media_port = 0;
    int transport = kSipUdp; // 17 UDP, 6 TCP
    bool secure = false; // TLS over TCP or DTLS over UDP
    int ipv6_preference = 0; // PARAM_SIP_IPV6_PREFERENCE
    int inert = 0; // stored, without effect
    int answer_mode = 2; // PARAM_ANSWER_MODE
    int sip_dscp = 0; // PARAM_SIP_DSCP
    bool explicit_port = false;
    int dns_lookups = 0; // PARAM_SIP_DNS_LOOKUPS
    int session_timer = 0; // PARAM_SIP_SESSION_TIMER [s]
    char display_name[256] = {}; // quoted, escaped
    char peer_address[256] = {};
    MediaStreamList peer_streams {};
    int clearmode = 0; // PARAM_CLEARMODE
    bool tls_verify = true; // verify TLS servers against the system CA store
    // Calls, session descriptions and messages.
    PayloadRecord negotiated; // the payload chosen from the peer's description
    PayloadRecord local_payload; // what we wrote into our own description last
    PayloadRecord offered[kSdpMaxOffered + 1];
    JitterProfile profiles[kSdpProfiles];
    bool ringing = false; // an incoming call waits for take or dismiss
    std::atomic<int> send_payload_type { -1 }; // the negotiated payload type, for the sender thread
    SIPMessage received_message {}; // last text MESSAGE received outside a call
    SdpPeer offer {}; // the peer's last offer: our answer has one m= line for each of its lines
    unsigned long sdp_session_id = 0; // o= of our descriptions in the current call
    unsigned long sdp_version = 0;
};

// Builds the identities and allocates the SIP layer's context without starting it.
SipClient* sip_client_create(initlive* record);
void sip_client_destroy(SipClient* c);
void sip_set_param(SipClient* c, int id, int value);
// Off only by explicit choice: TLS peers are verified against the system CA store.
void sip_set_tls_verify(SipClient* c, bool verify);

int sip_init(SipClient* c);
int sip_register(SipClient* c);
int sip_connect(SipClient* c);
int sip_disconnect(SipClient* c);
int sip_build_target_uri(SipClient* c);
// One non-blocking event pass: (status << 16) | (event code & 0xFFFF), -1 when nothing is
// pending or the layer does not run. Outputs hold at least 256 chars each (may be null).
int sip_poll_event(SipClient* c, char* display_name, char* event_text, char* user);

// Before every offer and answer: takes the local media streams and the second media port from
// the record and, with a STUN server set, learns the public address and ports of the media
// ports. media_socket / second_socket: the engine's sockets bound to those ports (-1: the client
// binds its own, which fails while another socket holds the port); the caller keeps other
// readers off them meanwhile. Blocks up to about 7 s.
void sip_stun_prepare_media(SipClient* c, int media_socket, int second_socket);

// Places the call of the next connect (INVITE with our offer). 0 or -1.
int sip_place_call(SipClient* c);
// Accepts the ringing call with our answer; the peer's media streams, or null when there is no
// ringing call or the answer cannot be sent.
const MediaStreamList* sip_answer(SipClient* c);
// Refuses the ringing call with 603 / 606.
void sip_decline_call(SipClient* c);
void sip_reject_not_acceptable(SipClient* c);
// Ends the current call (BYE, CANCEL or 603) and waits up to 2 s for its end.
void sip_hangup(SipClient* c);
// Sends msg's text as a MESSAGE to msg's address (or the peer of the current or last call).
void sip_send_message(SipClient* c, const SIPMessage* msg);
// The payload type our RTP packets carry (any thread); negative when none was negotiated.
int sip_send_payload_type(void* client);
// The last text MESSAGE received outside a call.
SIPMessage* sip_received_message(SipClient* c);
// Call, message and subscription events of one poll: answers them and returns the event code;
// *status may be replaced.
int sip_agent_event(SipClient* c, const SipEvent* ev, int* status);

// Host text helpers (changed in place).
void sip_parse_host(SipClient* c, char* text);
bool is_dotted_quad(const char* text);
void sip_select_local_address(SipClient* c);
