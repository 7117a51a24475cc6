// The agent's calls (placing, taking, refusing, re-INVITEs, hanging up), its text messages and
// its answers to presence subscriptions.
#include "engine/sip/sipclient.h"
#include "engine/util.h"
#include "logging/log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace
{

// Peer texts that reach the user: no control characters.
template <size_t N> void copy_printable(char (&dst)[N], const char* src)
{
    copy_bounded(dst, src);
    for (char* p = dst; *p; ++p)
        if (static_cast<unsigned char>(*p) < ' ' || *p == 0x7f)
            *p = ' ';
}

void set_presence(SipClient* c, int state)
{
    c->presence_state = state;
}

bool is_current(const SipClient* c, const SipEvent* ev)
{
    return (ev->did > 0 && ev->did == c->dialog_id) || (ev->cid > 0 && ev->cid == c->call_id);
}

void forget_call(SipClient* c)
{
    c->call_id = c->dialog_id = c->transaction_id = -1;
    c->in_call = false;
    c->ringing = false;
}

void set_family_flag(SipClient* c, const char* session_name)
{
    const int32_t flags = initlive_load(c->record->peer_flags);
    initlive_store(c->record->peer_flags, sdp_family_peer(session_name) ? (flags & ~2) : (flags | 2));
}

std::string user_agent_text(const SipClient* c)
{
    std::string ua = c->record->sip_text && c->record->sip_text[0] ? c->record->sip_text : c->user_agent;
    for (char& ch : ua)
        if (ch == ',')
            ch = '.';
    return ua;
}

// Why an offer is refused (RFC 3261 20.43), so that the far end's engineer can read the cause.
enum class Refusal { Transport = 302, MediaType = 304, Format = 305 };

const char* refusal_text(Refusal why)
{
    switch (why) {
    case Refusal::Transport:
        return "Incompatible transport protocol: plain RTP/AVP only";
    case Refusal::MediaType:
        return "Media type not available: no audio offered";
    case Refusal::Format:
        return "Incompatible media format: no codec we can play";
    }
    return "";
}

// Answers the transaction with status and a Warning naming why.
int answer_with_warning(SipClient* c, int tid, int status, Refusal why)
{
    SipStack* s = c->stack;
    sipstack_lock(s);
    osip_message_t* m = nullptr;
    int r = -1;
    if (sipstack_call_build_answer(s, tid, status, &m) == 0 && m) {
        std::string agent = c->local_address[0] ? c->local_address : "-";
        if (agent.find(':') != std::string::npos)
            agent = "[" + agent + "]";
        const std::string w = std::to_string(static_cast<int>(why)) + " " + agent + " \"" + refusal_text(why) + "\"";
        osip_message_set_header(m, "Warning", w.c_str());
        r = sipstack_call_send_answer(s, tid, status, m);
    } else {
        r = sipstack_call_send_answer(s, tid, status, nullptr);
    }
    sipstack_unlock(s);
    return r;
}

Refusal refusal_of(const SdpPeer& peer)
{
    return peer.foreign_transport ? Refusal::Transport : peer.has_audio ? Refusal::Format : Refusal::MediaType;
}

// Writes our offer or answer into the SDP text. False when it cannot be written. A new call
// starts a new o= session; a later answer in the same call keeps it with the next version and
// the media ports already in use.
bool write_description(SipClient* c, bool offer, bool new_call = true)
{
    if (new_call) {
        // The engine's media socket set; the agent's own default when the record has none.
        sip_stun_prepare_media(c, -1, -1);
        c->sdp_session_id = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
        c->sdp_version = 0;
    } else {
        ++c->sdp_version;
    }
    if (c->local_streams.streams[0].port <= 0)
        c->local_streams.streams[0].port = 5004;
    SdpSession s;
    s.user = c->accounts && c->accounts[0].user[0] ? c->accounts[0].user : nullptr;
    const std::string ua = user_agent_text(c);
    s.user_agent = ua.c_str();
    s.local_address = c->local_address;
    s.session_id = c->sdp_session_id;
    s.session_version = c->sdp_version;
    s.offer = offer;
    s.peer = offer ? nullptr : &c->offer;
    s.answer_mode = c->answer_mode;
    s.clearmode = c->clearmode;
    s.local_streams = &c->local_streams;
    s.peer_streams = &c->peer_streams;
    s.negotiated = &c->negotiated;
    s.local = &c->local_payload;
    if (sdp_build_session(s, *c->record, c->sdp_text, sizeof c->sdp_text) < 0) {
        log_printf(3, "sdp: description does not fit");
        c->sdp_text[0] = 0;
        return false;
    }
    return true;
}

void set_sdp_body(SipClient* c, osip_message_t* m)
{
    osip_message_set_body(m, c->sdp_text, std::strlen(c->sdp_text));
    osip_message_set_content_type(m, "application/sdp");
    if (c->session_timer)
        osip_message_set_supported(m, "timer");
}

// Remote party of an incoming request from its From header.
void take_remote_party(SipClient* c, const osip_message_t* req)
{
    const osip_from_t* from = req ? req->from : nullptr;
    const char* user = from && from->url ? from->url->username : nullptr;
    const char* name = from ? from->displayname : nullptr;
    copy_printable(c->remote_user, user);
    if (name && name[0] && std::strcmp(name, "\"\"") != 0)
        copy_printable(c->remote_display, name);
    else if (c->remote_user[0])
        copy_bounded(c->remote_display, c->remote_user);
    else
        copy_bounded(c->remote_display, "Unknown");
}

// Reads the peer's description of a dialog; false when there is none or it has no audio.
bool read_sdp(SipClient* c, sdp_message_t* sdp, bool answer, SdpPeer* peer)
{
    if (!sdp)
        return false;
    const bool ok = sdp_read_peer(sdp, answer, peer);
    sdp_message_free(sdp);
    if (ok)
        set_family_flag(c, peer->session_name);
    return ok;
}

bool read_remote(SipClient* c, int did, bool answer, SdpPeer* peer)
{
    return read_sdp(c, sipstack_get_remote_sdp(c->stack, did), answer, peer);
}

void copy_offered(SipClient* c, const SdpPeer& peer)
{
    std::memcpy(c->offered, peer.offered, sizeof c->offered);
}

void take_peer_streams(SipClient* c, const SdpPeer& peer, const MediaStreamList& streams)
{
    copy_bounded(c->peer_address, peer.audio_address);
    c->peer_streams = streams;
    if (peer.hold)
        log_printf(3, "sip: peer holds the call (%s), nothing is sent", peer.audio_address);
}

// Ends a call whose 2xx we cannot use: RFC 3261 wants the ACK first.
void ack_and_bye(SipClient* c, int did)
{
    SipStack* s = c->stack;
    sipstack_lock(s);
    osip_message_t* ack = nullptr;
    if (sipstack_call_build_ack(s, did, &ack) == 0)
        sipstack_call_send_ack(s, did, ack);
    else
        log_printf(3, "build ack error");
    sipstack_call_terminate(s, c->call_id, did);
    sipstack_unlock(s);
    c->in_call = false;
}

int on_incoming_call(SipClient* c, const SipEvent* ev, int* status)
{
    SipStack* s = c->stack;
    // One call at a time: also while our 200 to the last caller waits for its ACK.
    if (c->in_call || c->ringing) {
        sipstack_call_send_answer(s, ev->tid, 486, nullptr);
        return -10;
    }
    c->transaction_id = ev->tid;
    c->dialog_id = ev->did;
    c->call_id = ev->cid;
    sipstack_lock(s);
    sipstack_call_send_answer(s, ev->tid, 180, nullptr);
    sipstack_unlock(s);
    for (JitterProfile& j : c->profiles)
        j = JitterProfile {};
    take_remote_party(c, ev->request);
    c->offered[0].payload_type = -1;
    SdpPeer peer;
    // The offer is read from the INVITE itself: a caller may cancel right after our 180, and
    // the call (with the offer it kept) can be gone before we get here.
    if (!read_sdp(c, ev->request ? sipstack_get_sdp_info(ev->request) : nullptr, false, &peer)) {
        // Without an offer there is nothing to answer (no delayed offer): refuse at once
        // rather than leave the caller waiting.
        answer_with_warning(c, ev->tid, 488, refusal_of(peer));
        log_printf(3, "sip: INVITE without usable SDP refused");
        forget_call(c);
        *status = 400;
        return SIP_CALL_REQUESTFAILURE;
    }
    copy_offered(c, peer);
    std::memcpy(c->profiles, peer.profiles, sizeof c->profiles);
    uint32_t word = 0;
    if (sdp_jitter_word(peer, &word))
        c->record->jitter = word;
    if (peer.ptime > 0)
        c->record->ptime = peer.ptime;
    if (peer.opus_cbr >= 0)
        c->record->opus_cbr = peer.opus_cbr;
    log_printf(4, "foundsendrecv,%d,%d", peer.direction, c->answer_mode);
    PayloadRecord chosen;
    if (sdp_choose_payload(peer, &chosen) < 0) {
        if (peer.bad_numbers) {
            // Clock rates or channel counts the engine cannot play: not acceptable here.
            answer_with_warning(c, ev->tid, 488, Refusal::Format);
            c->in_call = c->ringing = false;
        } else {
            sip_reject_not_acceptable(c);
        }
        forget_call(c);
        return peer.direction == SDP_RECVONLY ? -8 : peer.direction == SDP_SENDONLY ? -9 : -7;
    }
    c->offer = peer;
    // A sendonly offer is answered with the payload it sends us (never an old call's).
    c->negotiated = chosen;
    if (peer.direction != SDP_SENDONLY) {
        c->send_payload_type.store(chosen.payload_type, std::memory_order_release);
        if (c->answer_mode == 2 && (peer.direction == SDP_RECVONLY || !c->clearmode))
            sdp_offer_to_codec(chosen, *c->record);
    }
    take_peer_streams(c, peer, peer.audio_streams);
    c->ringing = true;
    set_presence(c, 10);
    return SIP_CALL_INVITE;
}

// A new offer inside the call (re-INVITE, or UPDATE with a body): answered against that offer.
// The running codec stays where the offer still has it (the peer may renumber it); an offer
// without it, or without usable audio, is refused with 488 and the call goes on as it was.
int answer_reoffer(SipClient* c, const SipEvent* ev, int* status)
{
    SipStack* s = c->stack;
    if (!c->reinvite) {
        sipstack_call_send_answer(s, ev->tid, 603, nullptr);
        set_presence(c, 5);
        return -11;
    }
    sdp_message_t* sdp = ev->request ? sipstack_get_sdp_info(ev->request) : nullptr;
    const bool has_offer = sdp != nullptr;
    SdpPeer peer;
    PayloadRecord kept;
    bool ok = true;
    if (has_offer) {
        ok = sdp_read_peer(sdp, false, &peer);
        sdp_message_free(sdp);
        if (ok && sdp_find_payload(peer, c->negotiated, &kept) < 0)
            ok = c->negotiated.payload_type < 0 && sdp_choose_payload(peer, &kept) >= 0;
    }
    if (!ok) {
        log_printf(3, "sip: new offer in the call not acceptable, refused");
        answer_with_warning(c, ev->tid, 488, has_offer ? refusal_of(peer) : Refusal::Format);
        *status = 488;
        set_presence(c, 5);
        return SIP_CALL_MESSAGE_NEW;
    }
    if (has_offer) {
        set_family_flag(c, peer.session_name);
        c->offer = peer;
        c->negotiated = kept;
        if (peer.direction != SDP_SENDONLY)
            c->send_payload_type.store(kept.payload_type, std::memory_order_release);
        copy_bounded(c->peer_address, peer.audio_address);
        MediaStream& st = c->peer_streams.streams[0];
        copy_bounded(st.address, peer.audio_address);
        st.port = peer.audio_streams.streams[0].port;
        c->peer_streams.streams[1].port = 0;
        if (peer.hold)
            log_printf(3, "sip: peer holds the call (%s), nothing is sent", peer.audio_address);
    }
    sipstack_lock(s);
    osip_message_t* answer = nullptr;
    int r = sipstack_call_build_answer(s, ev->tid, 200, &answer);
    // Without an offer, our last description goes out unchanged as the offer.
    if (r == 0 && has_offer && !write_description(c, false, false))
        r = -1;
    if (r == 0) {
        set_sdp_body(c, answer);
        r = sipstack_call_send_answer(s, ev->tid, 200, answer);
    } else if (answer) {
        osip_message_free(answer);
        sipstack_call_send_answer(s, ev->tid, 500, nullptr);
    }
    sipstack_unlock(s);
    log_printf(3, "Received re-invite, sent reply:%d", r);
    set_presence(c, 5);
    return SIP_CALL_REINVITE;
}

int on_reinvite(SipClient* c, const SipEvent* ev, int* status)
{
    return answer_reoffer(c, ev, status);
}

int on_answered(SipClient* c, const SipEvent* ev, int* status)
{
    c->dialog_id = ev->did;
    SdpPeer peer;
    if (!read_remote(c, ev->did, true, &peer)) {
        log_printf(3, "sip: answer without usable SDP, call ended");
        ack_and_bye(c, ev->did);
        set_presence(c, 1);
        *status = 400;
        return SIP_CALL_REQUESTFAILURE;
    }
    const osip_message_t* resp = ev->response;
    osip_contact_t* contact = nullptr;
    if (resp && osip_message_get_contact(resp, 0, &contact) >= 0 && contact && contact->displayname
        && contact->displayname[0] == '"')
        copy_printable(c->remote_display, contact->displayname);
    else
        c->remote_display[0] = 0;
    if (peer.video_port >= 0)
        c->record->peer_video_port = peer.video_port;
    copy_offered(c, peer);
    PayloadRecord chosen;
    if (sdp_choose_payload(peer, &chosen) < 0) {
        log_printf(3, "sip: answer without an acceptable codec, call ended");
        ack_and_bye(c, ev->did);
        set_presence(c, 1);
        return -5;
    }
    c->negotiated = chosen;
    c->send_payload_type.store(chosen.payload_type, std::memory_order_release);
    sdp_answer_to_codec(c->local_payload, *c->record);
    take_peer_streams(c, peer, peer.all_streams);
    SipStack* s = c->stack;
    sipstack_lock(s);
    osip_message_t* ack = nullptr;
    if (sipstack_call_build_ack(s, ev->did, &ack) == 0)
        sipstack_call_send_ack(s, ev->did, ack);
    else
        log_printf(3, "build ack error");
    sipstack_unlock(s);
    set_presence(c, 5);
    return SIP_CALL_ANSWERED;
}

bool is_text_plain(const osip_message_t* m)
{
    const osip_content_type_t* ct = m ? m->content_type : nullptr;
    return ct && ct->type && ct->subtype && osip_strcasecmp(ct->type, "text") == 0
        && osip_strcasecmp(ct->subtype, "plain") == 0;
}

// A received text is shown as it is: it keeps line breaks and tabs and nothing else below
// the space character.
void store_message(SipClient* c, const osip_message_t* req)
{
    SIPMessage& m = c->received_message;
    m = SIPMessage {};
    osip_body_t* body = nullptr;
    if (osip_message_get_body(req, 0, &body) >= 0 && body && body->body && body->length < sizeof m.text - 1) {
        size_t o = 0;
        for (size_t i = 0; i < body->length; ++i) {
            const unsigned char ch = static_cast<unsigned char>(body->body[i]);
            if (ch >= ' ' ? ch != 0x7f : (ch == '\n' || ch == '\t'))
                m.text[o++] = static_cast<char>(ch);
        }
        m.text[o] = 0;
    }
    const osip_from_t* from = req->from;
    const char* name = from ? from->displayname : nullptr;
    if (name && std::strlen(name) < 256 && std::strcmp(name, "\"\"") != 0)
        copy_printable(m.display, name);
    const char* user = from && from->url ? from->url->username : nullptr;
    if (user && std::strlen(user) < 256)
        copy_printable(m.address, user);
}

int on_request_outside(SipClient* c, const SipEvent* ev)
{
    const osip_message_t* req = ev->request;
    SipStack* s = c->stack;
    if (req && (MSG_IS_OPTIONS(req) || MSG_IS_UPDATE(req) || MSG_IS_MESSAGE(req))) {
        sipstack_lock(s);
        const int r = sipstack_message_send_answer(s, ev->tid, 200, nullptr);
        sipstack_unlock(s);
        log_printf(3, "Received message, sent reply:%d", r);
        if (MSG_IS_MESSAGE(req) && is_text_plain(req))
            store_message(c, req);
    } else {
        // Nothing else is served outside a call; no transaction stays unanswered.
        sipstack_message_send_answer(s, ev->tid, 405, nullptr);
    }
    return SIP_MESSAGE_NEW;
}

int on_request_inside(SipClient* c, const SipEvent* ev)
{
    const osip_message_t* req = ev->request;
    SipStack* s = c->stack;
    sipstack_lock(s);
    if (req && (MSG_IS_OPTIONS(req) || MSG_IS_UPDATE(req) || MSG_IS_MESSAGE(req) || MSG_IS_INFO(req))) {
        const int r = sipstack_call_send_answer(s, ev->tid, 200, nullptr);
        log_printf(3, "Received call message, sent reply:%d", r);
    } else {
        sipstack_call_send_answer(s, ev->tid, 501, nullptr);
    }
    sipstack_unlock(s);
    return SIP_CALL_MESSAGE_NEW;
}

int on_subscribe(SipClient* c, const SipEvent* ev)
{
    const osip_message_t* req = ev->request;
    osip_header_t* expires = nullptr;
    const bool ending = req && osip_message_header_get_byname(req, "expires", 0, &expires) >= 0 && expires
        && expires->hvalue && std::strcmp(expires->hvalue, "0") == 0;
    SipStack* s = c->stack;
    sipstack_lock(s);
    // Nobody is on our watch list, so a new subscription is refused (403: there is no
    // challenge to answer).
    sipstack_message_send_answer(s, ev->tid, ending ? 200 : 403, nullptr);
    sipstack_unlock(s);
    return SIP_IN_SUBSCRIPTION_NEW;
}

} // namespace

int sip_place_call(SipClient* c)
{
    SipStack* s = c->stack;
    sipstack_lock(s);
    copy_bounded(c->remote_display, c->call_target);
    copy_bounded(c->remote_user, std::strlen(c->call_target) > 4 ? c->call_target + 4 : "");
    log_printf(3, "invite to:%s from:%s", c->call_target, c->direct_from);
    osip_message_t* inv = nullptr;
    const int r
        = sipstack_call_build_initial_invite(s, &inv, c->call_target, c->direct_from, nullptr, "This is a D/ORUV call");
    if (r != 0 || !inv) {
        log_printf(3, "doruv build invite failed,error: %d", r);
        sipstack_unlock(s);
        return -1;
    }
    c->negotiated = PayloadRecord {};
    c->send_payload_type.store(-1, std::memory_order_release);
    if (!write_description(c, true)) {
        osip_message_free(inv);
        sipstack_unlock(s);
        return -1;
    }
    set_sdp_body(c, inv);
    if (c->accounts && c->accounts[0].route[0] && c->accounts[0].has_registration)
        osip_message_set_route(inv, c->accounts[0].route);
    const int cid = sipstack_call_send_initial_invite(s, inv);
    sipstack_unlock(s);
    if (cid <= 0) {
        log_printf(3, "send invite error: cid");
        return -1;
    }
    c->call_id = cid;
    c->dialog_id = c->transaction_id = -1;
    c->in_call = true;
    return 0;
}

const MediaStreamList* sip_answer(SipClient* c)
{
    if (!c || !c->running || !c->ringing)
        return nullptr;
    SipStack* s = c->stack;
    sipstack_lock(s);
    log_printf(3, "Taking call, tid= %d", c->transaction_id);
    osip_message_t* ok = nullptr;
    int r = sipstack_call_build_answer(s, c->transaction_id, 200, &ok);
    if (r != 0 || !ok) {
        log_printf(3, "Taking call, error1= %d", r);
        sipstack_call_send_answer(s, c->transaction_id, 400, nullptr);
        sipstack_unlock(s);
        forget_call(c);
        return nullptr;
    }
    if (!write_description(c, false)) {
        osip_message_free(ok);
        sipstack_call_send_answer(s, c->transaction_id, 500, nullptr);
        sipstack_unlock(s);
        forget_call(c);
        return nullptr;
    }
    set_sdp_body(c, ok);
    r = sipstack_call_send_answer(s, c->transaction_id, 200, ok);
    sipstack_unlock(s);
    log_printf(3, "Taking call, error2= %d", r);
    c->ringing = false;
    if (r != 0) {
        forget_call(c);
        return nullptr;
    }
    // The call is ours from the 200 on: until its ACK (or the end of waiting for it) a second
    // caller is busy, or it would take the line from this one.
    c->in_call = true;
    set_presence(c, 5);
    return &c->peer_streams;
}

namespace
{

void refuse(SipClient* c, int status, const char* text)
{
    if (!c || !c->running)
        return;
    SipStack* s = c->stack;
    sipstack_lock(s);
    log_printf(3, "Taking call, tid= %d", c->transaction_id);
    const int r = status == 606 ? answer_with_warning(c, c->transaction_id, status, Refusal::Format)
                                : sipstack_call_send_answer(s, c->transaction_id, status, nullptr);
    sipstack_unlock(s);
    log_printf(3, "%s%d", text, r);
    c->in_call = false;
    c->ringing = false;
}

} // namespace

void sip_decline_call(SipClient* c)
{
    refuse(c, 603, "Decline call, error2= ");
    if (c)
        set_presence(c, 1);
}

void sip_reject_not_acceptable(SipClient* c)
{
    refuse(c, 606, "Call Not acceptable, error2= ");
}

void sip_hangup(SipClient* c)
{
    if (!c || !c->running)
        return;
    SipStack* s = c->stack;
    sipstack_lock(s);
    const int r = sipstack_call_terminate(s, c->call_id, c->dialog_id);
    sipstack_unlock(s);
    c->in_call = false;
    c->ringing = false;
    if (r != 0) {
        log_printf(3, "call terminate error: %d,cid=%d,did=%d", r, c->call_id, c->dialog_id);
        return;
    }
    const int cid = c->call_id;
    c->dialog_id = -1;
    for (int pass = 0; pass < 40; ++pass) {
        SipEvent* ev = sipstack_event_wait(s, 0, 50);
        sipstack_lock(s);
        sipstack_automatic_action(s);
        sipstack_unlock(s);
        if (!ev) {
            log_printf(4, "No event");
            continue;
        }
        const int status = sipstack_event_status(ev);
        bool done = false;
        if (ev->type == SIP_CALL_MESSAGE_ANSWERED) {
            log_printf(3, "EXOSIP_BYE_ANSWERED");
            done = true;
        } else if ((ev->type == SIP_CALL_MESSAGE_REQUESTFAILURE || ev->type == SIP_CALL_REQUESTFAILURE)
            && (status == 401 || status == 407)) {
            sipstack_lock(s);
            sipstack_default_action(s, ev);
            sipstack_unlock(s);
        } else if (ev->type == SIP_CALL_INVITE) {
            // Not passed on: the caller must not wait for an answer that never comes.
            sipstack_call_send_answer(s, ev->tid, 486, nullptr);
        } else if (ev->type == SIP_CALL_RELEASED && ev->cid == cid) {
            done = true;
        } else {
            log_printf(3, "event:%d", ev->type);
        }
        sipstack_event_free(ev);
        if (done)
            break;
    }
    c->call_id = c->transaction_id = -1;
    set_presence(c, 1);
}

void sip_send_message(SipClient* c, const SIPMessage* msg)
{
    if (!c || !c->running || !msg)
        return;
    const char* dest = msg->address[0] ? msg->address : c->remote_user[0] ? c->remote_user : nullptr;
    std::string to;
    if (!dest) {
        to = c->call_target;
    } else {
        for (const char* p = dest; *p; ++p)
            if (static_cast<unsigned char>(*p) <= ' ' || std::strchr("<>\"", *p)) {
                log_printf(3, "sip: message address refused");
                return;
            }
        // The server's port goes with its host, or the message would go to 5060.
        std::string host = c->server_host;
        if (c->explicit_port)
            host += ":" + std::to_string(c->server_port);
        to = std::strchr(dest, '@') ? std::string("sip:") + dest : std::string("sip:") + dest + "@" + host;
    }
    size_t len = strnlen(msg->text, sizeof msg->text);
    if (len >= sizeof msg->text)
        return;
    c->received_message.display[0] = 0;
    SipStack* s = c->stack;
    sipstack_lock(s);
    osip_message_t* m = nullptr;
    if (sipstack_message_build_request(s, &m, "MESSAGE", to.c_str(), c->direct_from, nullptr) == 0 && m) {
        osip_message_set_body(m, msg->text, len);
        osip_message_set_content_type(m, "text/plain");
        sipstack_message_send_request(s, m);
    } else {
        log_printf(3, "sip: MESSAGE to %s cannot be built", to.c_str());
    }
    sipstack_unlock(s);
}

int sip_send_payload_type(void* client)
{
    auto* c = static_cast<SipClient*>(client);
    return c ? c->send_payload_type.load(std::memory_order_acquire) : -1;
}

SIPMessage* sip_received_message(SipClient* c)
{
    return c ? &c->received_message : nullptr;
}

int sip_agent_event(SipClient* c, const SipEvent* ev, int* status)
{
    switch (ev->type) {
    case SIP_CALL_INVITE:
        return on_incoming_call(c, ev, status);
    case SIP_CALL_REINVITE:
        return on_reinvite(c, ev, status);
    case SIP_CALL_RINGING:
        c->dialog_id = ev->did;
        set_presence(c, 5);
        return SIP_CALL_RINGING;
    case SIP_CALL_ANSWERED:
        return on_answered(c, ev, status);
    case SIP_CALL_NOANSWER:
    case SIP_CALL_REQUESTFAILURE:
    case SIP_CALL_SERVERFAILURE:
    case SIP_CALL_GLOBALFAILURE:
        if (ev->response) {
            log_printf(3, "call failure,status code: %d", *status);
            set_presence(c, 1);
        }
        // A challenge is answered by the layer; the call goes on.
        if (is_current(c, ev) && *status != 401 && *status != 407)
            c->in_call = false;
        return ev->type;
    case SIP_CALL_CANCELLED:
        if (is_current(c, ev)) {
            forget_call(c);
        } else if (c->in_call || c->ringing) {
            // A caller we refused as busy gave up (a forking proxy's losing branch): the call
            // that goes on, or rings, is not the one cancelled.
            return -6;
        }
        set_presence(c, 1);
        return SIP_CALL_CANCELLED;
    case SIP_CALL_ACK:
        set_presence(c, 5);
        if (c->dialog_id < 0)
            c->dialog_id = ev->did;
        if (ev->did != c->dialog_id)
            return -4;
        c->in_call = true;
        return SIP_CALL_ACK;
    case SIP_CALL_MESSAGE_NEW:
        if (ev->request && MSG_IS_UPDATE(ev->request) && is_current(c, ev)) {
            sdp_message_t* offer = sipstack_get_sdp_info(ev->request);
            if (offer) {
                sdp_message_free(offer);
                return answer_reoffer(c, ev, status);
            }
        }
        return on_request_inside(c, ev);
    case SIP_CALL_CLOSED:
    case SIP_CALL_RELEASED:
        if (!is_current(c, ev))
            return ev->type == SIP_CALL_CLOSED ? -3 : -2;
        c->in_call = false;
        c->ringing = false;
        set_presence(c, 1);
        if (ev->type == SIP_CALL_RELEASED)
            c->call_id = c->dialog_id = c->transaction_id = -1;
        return ev->type;
    case SIP_MESSAGE_NEW:
        return on_request_outside(c, ev);
    case SIP_IN_SUBSCRIPTION_NEW:
        return on_subscribe(c, ev);
    case SIP_MESSAGE_REQUESTFAILURE:
        if (*status == 401 || *status == 407)
            sipstack_default_action(c->stack, ev);
        return ev->type;
    case SIP_SUBSCRIPTION_ANSWERED:
        log_printf(3, "subscription answer:%d", *status);
        return ev->type;
    default:
        return ev->type;
    }
}
