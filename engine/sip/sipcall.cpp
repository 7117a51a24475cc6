// Calls of the SIP layer: INVITE client and server transactions tied to dialogs, ACK, CANCEL,
// BYE, 2xx retransmission and ACK matching, requests inside dialogs, and MESSAGE outside them.
#include "engine/sip/sdp.h"
#include "engine/sip/sipstack_p.h"
#include "logging/log.h"

#include <algorithm>
#include <cstring>

namespace sipstack_detail
{

namespace
{

// Bounds two things: the calls held when a new INVITE comes in (the next one gets 486) and the
// ACKs kept after calls have ended. Calls we start ourselves are not checked against it, but they
// do count towards it for incoming ones.
constexpr size_t kMaxCalls = 16;

// A call's tids hold its transactions in both directions until call_on_transaction_end takes them
// out, so a finished transaction finds nothing. The pointer refers into s->calls and must not be
// kept past call_release_closed, which erases entries.
Call* call_of_tid(SipStack* s, int tid)
{
    for (auto& [cid, c] : s->calls)
        if (std::find(c.tids.begin(), c.tids.end(), tid) != c.tids.end())
            return &c;
    return nullptr;
}

Call* call_of_did(SipStack* s, int did)
{
    // A did of 0 means the call has no dialog yet. Without the test for did > 0, a caller passing
    // 0 would get the first call still without a dialog.
    for (auto& [cid, c] : s->calls)
        if (did > 0 && c.did == did)
            return &c;
    return nullptr;
}

const char* tag_of(const osip_from_t* f)
{
    // The returned text belongs to the header, so it must not be freed and lasts only as long as
    // the message. Null stands for a missing header, a missing tag and a tag without a value
    // alike.
    osip_generic_param_t* tag = nullptr;
    return f && osip_from_get_tag(const_cast<osip_from_t*>(f), &tag) == 0 && tag ? tag->gvalue : nullptr;
}

// A request of the peer belongs to a dialog when Call-ID, its From tag (the remote tag) and its
// To tag (our local tag) all match; a wrong To tag is another dialog (RFC 3261 12.2.2).
bool dialog_matches(const osip_dialog_t* d, const osip_message_t* req)
{
    // A dialog that lacks its Call-ID or one of its tags matches nothing, which also keeps null
    // pointers out of the strcmp calls below.
    if (!d || !d->call_id || !d->local_tag || !d->remote_tag || !req->call_id)
        return false;
    char* id = nullptr;
    if (osip_call_id_to_str(req->call_id, &id) != 0 || !id)
        return false;
    const bool same_id = std::strcmp(id, d->call_id) == 0;
    osip_free(id);
    const char* from_tag = tag_of(req->from);
    const char* to_tag = tag_of(req->to);
    return same_id && from_tag && to_tag && std::strcmp(from_tag, d->remote_tag) == 0
        && std::strcmp(to_tag, d->local_tag) == 0;
}

Call* call_of_request(SipStack* s, osip_message_t* req)
{
    for (auto& [cid, c] : s->calls)
        if (dialog_matches(c.dialog, req))
            return &c;
    return nullptr;
}

// A request of the peer inside the dialog with a lower CSeq than its last one is out of order
// (RFC 3261 12.2.2): false for it; otherwise its number becomes the last one. A BYE is taken
// all the same: the peer has ended its side, and refusing it would leave a call to nobody.
bool cseq_in_order(Call& c, const osip_message_t* req)
{
    // A missing CSeq reads as -1, and a negative remote_cseq lets any number through. With
    // remote_cseq at 5, an INFO with CSeq 4 is refused, while 5 and 6 pass.
    const int64_t n = req->cseq && req->cseq->number ? std::strtoll(req->cseq->number, nullptr, 10) : -1;
    if (c.remote_cseq >= 0 && n < c.remote_cseq && !MSG_IS_BYE(req))
        return false;
    c.remote_cseq = n;
    return true;
}

void refuse_out_of_order(SipStack* s, osip_transaction_t* tr, const Call& c, const osip_message_t* req)
{
    log_printf(3, "sip: call %d: %s with CSeq %s after %lld, refused", c.cid, req->sip_method, req->cseq->number,
        static_cast<long long>(c.remote_cseq));
    // RFC 3261 12.2.2 names 500 as the answer to a lower CSeq. The request changes nothing in the
    // call: its transaction is not added to tids and no event is pushed.
    if (osip_message_t* r = build_response(s, tr, 500))
        send_response(tr, r);
}

SipEvent* call_event(int type, const Call& c, osip_transaction_t* tr, osip_message_t* resp, const char* text)
{
    // The ids are copied at this moment, so an event pushed before the dialog exists carries a did
    // of 0 and can be tied to its call by cid alone.
    SipEvent* ev = new_event(type, tr, resp, text);
    ev->cid = c.cid;
    ev->did = c.did;
    return ev;
}

// Used both ways: in a request, a To tag means it belongs to an existing dialog; in an answer to
// our INVITE, it means the peer has created one.
bool has_tag(const osip_message_t* m)
{
    osip_generic_param_t* tag = nullptr;
    return m->to && osip_to_get_tag(m->to, &tag) == 0 && tag && tag->gvalue;
}

// Where requests inside the dialog go: the first Route with lr, else the remote target.
bool dialog_next_hop(SipStack* s, osip_message_t* req, Call& c)
{
    // Resolved into locals first, so a failure leaves the hop stored in the call as it was. The
    // stored hop is also where CANCEL and repeated ACKs go.
    std::string ip;
    int port = 0;
    if (!resolve_next_hop(s, req, &ip, &port))
        return false;
    c.next_hop = ip;
    c.next_port = port;
    return true;
}

// Builds a request from the dialog state alone: target from the remote Contact, To and From from
// the dialog's URIs, Route from its route set. The caller owns the result; null means there is no
// dialog, no remote Contact or no message. Building already uses up a CSeq number, whether or not
// the request is sent.
osip_message_t* dialog_request(SipStack* s, Call& c, const char* method)
{
    osip_dialog_t* d = c.dialog;
    if (!d || !d->remote_contact_uri || !d->remote_contact_uri->url)
        return nullptr;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return nullptr;
    osip_message_set_method(m, osip_strdup(method));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_uri_t* uri = nullptr;
    osip_uri_clone(d->remote_contact_uri->url, &uri);
    osip_message_set_uri(m, uri);
    osip_to_clone(d->remote_uri, &m->to);
    osip_from_clone(d->local_uri, &m->from);
    osip_generic_param_t* tag = nullptr;
    // The stored URIs may or may not carry a tag already. It is added only when the lookup fails,
    // since a second tag parameter would make the header ambiguous for the peer.
    if (m->to && osip_to_get_tag(m->to, &tag) != 0 && d->remote_tag)
        osip_to_set_tag(m->to, osip_strdup(d->remote_tag));
    tag = nullptr;
    if (m->from && osip_from_get_tag(m->from, &tag) != 0 && d->local_tag)
        osip_from_set_tag(m->from, osip_strdup(d->local_tag));
    osip_message_set_call_id(m, d->call_id);
    // ACK and CANCEL do not open a new number. With local_cseq at 20, a BYE gets 21 and the dialog
    // stays at 21, while an ACK gets 20, which sipstack_call_build_ack then replaces with the
    // number of its INVITE.
    int cseq = d->local_cseq;
    if (std::strcmp(method, "ACK") != 0 && std::strcmp(method, "CANCEL") != 0)
        cseq = ++d->local_cseq;
    osip_message_set_cseq(m, (std::to_string(cseq) + " " + method).c_str());
    osip_route_t* r = nullptr;
    // The order of the route set is kept, because the first Route decides the next hop in
    // dialog_next_hop.
    for (int i = 0; !osip_list_eol(&d->route_set, i); ++i) {
        r = static_cast<osip_route_t*>(osip_list_get(&d->route_set, i));
        osip_route_t* copy = nullptr;
        if (osip_route_clone(r, &copy) == 0)
            osip_list_add(&m->routes, copy, -1);
    }
    osip_message_set_max_forwards(m, "70");
    set_via(s, m, "");
    // INVITE and UPDATE can move the dialog's remote target, so they must name our Contact. On
    // outgoing calls its user part is taken from the request itself, on incoming ones from the
    // configured contact user.
    if (std::strcmp(method, "INVITE") == 0 || std::strcmp(method, "UPDATE") == 0)
        osip_message_set_contact(m, contact_for(s, c.outgoing ? user_of(m) : s->contact_user).c_str());
    return m;
}

// Sends without an osip transaction, as the ACK of a 2xx needs: it has no answer, and nothing
// repeats it but another 2xx. The message stays with the caller, which lets call_on_2xx_again send
// the same ACK as often as required.
void send_stateless(SipStack* s, osip_message_t* m, const std::string& ip, int port, int sock)
{
    char* text = nullptr;
    size_t len = 0;
    if (osip_message_to_str(m, &text, &len) == 0 && text)
        transport_send(s, text, len, ip.c_str(), port, sock);
    osip_free(text);
}

// CANCEL of our INVITE (RFC 3261 9.1): same branch, request URI, Call-ID, From, To and Route.
void send_cancel(SipStack* s, Call& c)
{
    // Works from the stored copy of the latest INVITE. call_retry_with_auth replaces that copy, so
    // after a retry the CANCEL carries the branch and CSeq number of the second INVITE and not
    // those of the one already refused.
    const osip_message_t* inv = c.invite;
    osip_message_t* m = nullptr;
    if (!inv || osip_message_init(&m) != 0)
        return;
    osip_message_set_method(m, osip_strdup("CANCEL"));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_uri_t* uri = nullptr;
    osip_uri_clone(inv->req_uri, &uri);
    osip_message_set_uri(m, uri);
    osip_to_clone(inv->to, &m->to);
    osip_from_clone(inv->from, &m->from);
    osip_call_id_clone(inv->call_id, &m->call_id);
    osip_message_set_cseq(m, (std::string(inv->cseq->number) + " CANCEL").c_str());
    osip_via_t* via = nullptr;
    // Only the top Via is copied, unchanged: its branch is what lets the peer find the INVITE to
    // cancel. Calling set_via here would break that match.
    if (osip_message_get_via(inv, 0, &via) >= 0 && via) {
        osip_via_t* copy = nullptr;
        osip_via_clone(via, &copy);
        osip_list_add(&m->vias, copy, -1);
    }
    for (int i = 0; !osip_list_eol(&inv->routes, i); ++i) {
        osip_route_t* copy = nullptr;
        if (osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&inv->routes, i)), &copy) == 0)
            osip_list_add(&m->routes, copy, -1);
    }
    osip_message_set_max_forwards(m, "70");
    int tid = 0;
    // Goes to the hop stored for the call, the one the INVITE used. Recording the tid keeps the
    // call from being released while the CANCEL still waits for its answer.
    if (send_request(s, m, c.next_hop, c.next_port, &tid) == 0)
        c.tids.push_back(tid);
}

// Makes one attempt and reports nothing: without a remote Contact or a next hop no BYE goes out,
// and the callers close the call in either case.
void send_bye(SipStack* s, Call& c)
{
    osip_message_t* bye = dialog_request(s, c, "BYE");
    if (!bye || !dialog_next_hop(s, bye, c)) {
        if (bye)
            osip_message_free(bye);
        return;
    }
    int tid = 0;
    // send_request takes over the message even when it fails, so no caller frees it afterwards.
    // Whoever needs the message later must clone it before this call.
    if (send_request(s, bye, c.next_hop, c.next_port, &tid) == 0)
        c.tids.push_back(tid);
}

std::string sdp_body(const osip_message_t* m)
{
    osip_body_t* body = nullptr;
    if (!m || osip_message_get_body(m, 0, &body) < 0 || !body || !body->body)
        return {};
    // Only the first body part is looked at. A body without Content-Type is taken as SDP, and any
    // declared type other than application/sdp, compared without regard to case, gives an empty
    // string.
    const osip_content_type_t* ct = m->content_type;
    if (ct && ct->type && ct->subtype
        && (osip_strcasecmp(ct->type, "application") != 0 || osip_strcasecmp(ct->subtype, "sdp") != 0))
        return {};
    return std::string(body->body, body->length);
}

// Frees what the call owns but leaves its entry in s->calls to the caller. The pointers are
// cleared at the end, so a second run on the same call frees nothing twice.
void free_call(SipStack* s, Call& c)
{
    // The peer may repeat its 2xx after the call is gone if our ACK was lost. The ACK is therefore
    // saved as plain text with the ids of its dialog, for call_on_2xx_again to find without a
    // call.
    if (c.outgoing && c.ack && c.dialog && c.dialog->call_id && c.dialog->local_tag && c.dialog->remote_tag) {
        char* text = nullptr;
        size_t len = 0;
        if (osip_message_to_str(c.ack, &text, &len) == 0 && text) {
            const int64_t now = now_ms();
            // Expired entries are dropped first to make room. If the list is still full, the new
            // ACK is simply not kept, so a series of short calls cannot grow it without bound.
            std::erase_if(s->lingering_acks, [&](const LingeringAck& a) { return a.until <= now; });
            if (s->lingering_acks.size() < kMaxCalls)
                s->lingering_acks.push_back(LingeringAck { c.dialog->call_id, c.dialog->local_tag, c.dialog->remote_tag,
                    std::string(text, len), c.next_hop, c.next_port, now + kTimer64T1 });
        }
        osip_free(text);
    }
    if (c.dialog) {
        // osip's list of repeating 2xx answers refers to the dialog, so it has to be cleared
        // before the dialog is freed. In the other order a later repeat would use freed memory.
        osip_stop_retransmissions_from_dialog(s->osip, c.dialog);
        osip_dialog_free(c.dialog);
    }
    for (osip_message_t* m : { c.invite, c.ack, c.challenge, c.answer_2xx })
        if (m)
            osip_message_free(m);
    c.dialog = nullptr;
    c.invite = c.ack = c.challenge = c.answer_2xx = nullptr;
}

} // namespace

void call_on_invite(SipStack* s, osip_transaction_t* tr, osip_message_t* invite)
{
    if (Call* c = has_tag(invite) ? call_of_request(s, invite) : nullptr) {
        // A re-offer inside a dialog we hold.
        if (!cseq_in_order(*c, invite)) {
            refuse_out_of_order(s, tr, *c, invite);
            return;
        }
        // invite_tid now names the re-INVITE. Its tid must also be in tids, since
        // sipstack_call_send_answer finds the call through that list.
        c->invite_tid = tr->transactionid;
        c->tids.push_back(tr->transactionid);
        osip_dialog_update_osip_cseq_as_uas(c->dialog, invite);
        c->remote_sdp = sdp_body(invite);
        push_event(s, call_event(SIP_CALL_REINVITE, *c, tr, nullptr, "New re-INVITE"));
        return;
    }
    if (has_tag(invite)) { // a dialog we do not know
        // A To tag that matches none of our dialogs must not start a new call; 481 tells the peer
        // that the dialog does not exist here.
        if (osip_message_t* r = build_response(s, tr, 481))
            send_response(tr, r);
        return;
    }
    if (s->calls.size() >= kMaxCalls) { // a flood of INVITEs must not pile up calls
        if (osip_message_t* r = build_response(s, tr, 486))
            send_response(tr, r);
        return;
    }
    Call c;
    c.cid = s->next_cid++;
    c.invite_tid = tr->transactionid;
    c.tids.push_back(tr->transactionid);
    c.sock = tr->in_socket;
    c.remote_sdp = sdp_body(invite);
    cseq_in_order(c, invite);
    // The dialog exists from the start, with the To tag our answers will carry.
    osip_message_t* probe = build_response(s, tr, 180);
    // The 180 is never sent: osip takes the local tag of the dialog from an answer, and this one
    // only supplies it. If the dialog cannot be made, did stays 0 and the call is still announced
    // under its cid.
    if (probe && osip_dialog_init_as_uas(&c.dialog, invite, probe) == 0)
        c.did = s->next_did++;
    if (probe)
        osip_message_free(probe);
    // A provisional answer stops the peer from repeating the INVITE over UDP while the application
    // decides about the call.
    if (osip_message_t* trying = build_response(s, tr, 100))
        send_response(tr, trying);
    // From here the entry in the map owns the dialog pointer, so the local copy must not be passed
    // to free_call. Later changes also have to go through the entry.
    auto [it, ok] = s->calls.emplace(c.cid, c);
    push_event(s, call_event(SIP_CALL_INVITE, it->second, tr, nullptr, "New call received"));
}

void call_on_invite_answer(SipStack* s, int type, osip_transaction_t* tr, osip_message_t* resp)
{
    Call* c = call_of_tid(s, tr->transactionid);
    if (!c)
        return;
    // Clearing cancel_pending matters here: no provisional answer will come to trigger the CANCEL,
    // and call_release_closed keeps a call for as long as the flag is set.
    if (type == OSIP_ICT_STATUS_TIMEOUT || !resp) {
        c->closed = true;
        c->cancel_pending = false;
        push_event(s, call_event(SIP_CALL_NOANSWER, *c, tr, nullptr, "No answer"));
        return;
    }
    const int code = resp->status_code;
    // A provisional or 2xx answer with a To tag creates the dialog, so 180 with a tag does and a
    // plain 100 does not. The did is given out once and then stays; a later answer that matches
    // the same dialog only refreshes its route set.
    if (code < 300 && has_tag(resp)) {
        if (!c->dialog) {
            if (osip_dialog_init_as_uac(&c->dialog, resp) == 0 && c->did == 0)
                c->did = s->next_did++;
        } else if (osip_dialog_match_as_uac(c->dialog, resp) == 0) {
            osip_dialog_update_route_set_as_uac(c->dialog, resp);
        }
    }
    if (code < 200) {
        // The hang-up came while the INVITE had no answer at all, when CANCEL is not allowed yet.
        // This first provisional answer permits it, and clearing the flag keeps a second 18x from
        // sending another.
        if (c->cancel_pending) {
            c->cancel_pending = false;
            send_cancel(s, *c);
        }
        const bool ringing = code == 180 || code == 183;
        push_event(s,
            call_event(ringing ? SIP_CALL_RINGING : SIP_CALL_PROCEEDING, *c, tr, resp,
                ringing ? "Ringing" : "Call proceeding"));
        return;
    }
    if (code < 300) {
        if (c->dialog) {
            osip_dialog_update_tag_as_uac(c->dialog, resp);
            osip_dialog_set_state(c->dialog, DIALOG_CONFIRMED);
        }
        c->confirmed = true;
        // A 2xx without SDP leaves the description received earlier in place.
        c->remote_sdp = sdp_body(resp).empty() ? c->remote_sdp : sdp_body(resp);
        if (c->cancel_pending || c->closed) {
            // Answered although we hung up (before our CANCEL could go, or crossing it): the
            // dialog exists all the same, so it is acknowledged and ended (RFC 3261 15).
            log_printf(3, "sip: call %d answered after hang-up, ACK and BYE", c->cid);
            osip_message_t* ack = nullptr;
            c->cancel_pending = false;
            // sipstack_call_build_ack refuses a call that is not confirmed and looks it up by did,
            // so both must be set before this point. The ACK goes first because it completes the
            // INVITE that the BYE then ends.
            if (sipstack_call_build_ack(s, c->did, &ack) == 0)
                sipstack_call_send_ack(s, c->did, ack);
            send_bye(s, *c);
            c->closed = true;
            return;
        }
        push_event(s, call_event(SIP_CALL_ANSWERED, *c, tr, resp, "Call answered"));
        return;
    }
    // Remembered before the flag is cleared: a call the user has given up must not be dialled
    // again with credentials.
    const bool cancelled = c->cancel_pending;
    c->cancel_pending = false;
    if (code == 401 || code == 407) {
        if (c->challenge)
            osip_message_free(c->challenge);
        osip_message_clone(resp, &c->challenge);
        // One retry at most. The first 401 finds auth_tries at 0 and arms the retry; after
        // call_retry_with_auth has raised it to 1, a second 401 closes the call.
        c->retry_due = c->auth_tries < 1 && !cancelled && !c->closed;
    }
    if (!c->retry_due)
        c->closed = true;
    // So 302 is reported as redirected, 486 as request failure, 503 as server failure and 603 as
    // global failure. A 401 that will be retried is reported as request failure too, though the
    // call stays open.
    const int t = code < 400 ? SIP_CALL_REDIRECTED
        : code < 500         ? SIP_CALL_REQUESTFAILURE
        : code < 600         ? SIP_CALL_SERVERFAILURE
                             : SIP_CALL_GLOBALFAILURE;
    push_event(s, call_event(t, *c, tr, resp, "Call failed"));
}

bool call_on_request(SipStack* s, osip_transaction_t* tr, osip_message_t* req)
{
    if (MSG_IS_CANCEL(req)) {
        // The INVITE server transaction with the same top Via branch. It lives on after our
        // final answer until the ACK (or its timer): a CANCEL then gets 200 and changes nothing
        // (RFC 3261 9.2), though the call it belonged to may be gone already.
        osip_via_t* via = nullptr;
        osip_generic_param_t* branch = nullptr;
        if (osip_message_get_via(req, 0, &via) >= 0 && via)
            osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
        osip_transaction_t* ist = nullptr;
        osip_list_iterator_t it;
        for (auto* t = static_cast<osip_transaction_t*>(osip_list_get_first(&s->osip->osip_ist_transactions, &it));
             t && !ist && branch && branch->gvalue; t = static_cast<osip_transaction_t*>(osip_list_get_next(&it))) {
            osip_via_t* iv = nullptr;
            osip_generic_param_t* ib = nullptr;
            // A CANCEL is matched by branch and not by dialog, since the INVITE it refers to may
            // have no dialog the peer knows of. Terminated transactions are passed over, because
            // they can no longer be answered.
            if (t->state != IST_TERMINATED && t->orig_request && osip_message_get_via(t->orig_request, 0, &iv) >= 0
                && iv && osip_via_param_get_byname(iv, const_cast<char*>("branch"), &ib) == 0 && ib && ib->gvalue
                && std::strcmp(ib->gvalue, branch->gvalue) == 0)
                ist = t;
        }
        if (!ist) {
            if (osip_message_t* r = build_response(s, tr, 481))
                send_response(tr, r);
            return true;
        }
        if (osip_message_t* ok = build_response(s, tr, 200))
            send_response(tr, ok);
        // Two transactions are answered here: the CANCEL gets its 200 in any case, and the INVITE
        // gets 487 only while it has no final answer. If we have already sent 200 to the INVITE,
        // the call goes on and the peer has to send BYE.
        Call* c = call_of_tid(s, ist->transactionid);
        if (!c || c->outgoing || c->confirmed || (ist->state != IST_PRE_PROCEEDING && ist->state != IST_PROCEEDING))
            return true;
        if (osip_message_t* r = build_response(s, ist, 487))
            send_response(ist, r);
        c->closed = true;
        push_event(s, call_event(SIP_CALL_CANCELLED, *c, tr, nullptr, "Call cancelled"));
        return true;
    }
    // False means the request was not consumed and is left to the caller: it has no To tag, or it
    // fits no dialog held here.
    if (!has_tag(req))
        return false;
    Call* c = call_of_request(s, req);
    if (!c)
        return false;
    if (!cseq_in_order(*c, req)) {
        refuse_out_of_order(s, tr, *c, req);
        return true;
    }
    // Keeps the call alive until this request is answered, even if the call is closed meanwhile.
    c->tids.push_back(tr->transactionid);
    osip_dialog_update_osip_cseq_as_uas(c->dialog, req);
    if (MSG_IS_BYE(req)) {
        if (osip_message_t* ok = build_response(s, tr, 200))
            send_response(tr, ok);
        c->closed = true;
        // A BYE can arrive while our 2xx still waits for its ACK; repeating it to a peer that has
        // left would be pointless.
        osip_stop_retransmissions_from_dialog(s->osip, c->dialog);
        push_event(s, call_event(SIP_CALL_CLOSED, *c, tr, nullptr, "Call closed"));
        return true;
    }
    push_event(s, call_event(SIP_CALL_MESSAGE_NEW, *c, tr, nullptr, "New request in call"));
    return true;
}

bool call_on_request_answer(SipStack* s, osip_transaction_t* tr, osip_message_t* resp)
{
    Call* c = call_of_tid(s, tr->transactionid);
    if (!c)
        return false;
    // The answer to our CANCEL is consumed without an event: the outcome of the call is reported
    // by the final answer to the INVITE itself.
    if (tr->orig_request && MSG_IS_CANCEL(tr->orig_request))
        return true;
    // No response means the transaction timed out. It is treated as 408 and so reported as a
    // request failure, with no message attached.
    const int code = resp ? resp->status_code : 408;
    const int t = code < 300 ? SIP_CALL_MESSAGE_ANSWERED
        : code < 400         ? SIP_CALL_MESSAGE_REDIRECTED
        : code < 500         ? SIP_CALL_MESSAGE_REQUESTFAILURE
        : code < 600         ? SIP_CALL_MESSAGE_SERVERFAILURE
                             : SIP_CALL_MESSAGE_GLOBALFAILURE;
    push_event(s, call_event(t, *c, tr, resp, resp ? "Request answered" : "No answer"));
    return true;
}

void call_on_ack(SipStack* s, osip_message_t* ack)
{
    // Ends the repetition of our 2xx and returns the dialog it belonged to. For a second copy of
    // the same ACK nothing is being repeated any more, so the result is null and no second event
    // is pushed.
    osip_dialog_t* d = osip_stop_200ok_retransmissions(s->osip, ack);
    Call* c = nullptr;
    for (auto& [cid, call] : s->calls)
        if ((d && call.dialog == d) || (!d && dialog_matches(call.dialog, ack)))
            c = &call;
    if (!c || !d) // repeated ACKs of a 2xx already acknowledged are absorbed
        return;
    // Stops the clock that would otherwise make call_check_unacked end the call with a BYE.
    c->unacked_since = 0;
    SipEvent* ev = call_event(SIP_CALL_ACK, *c, nullptr, nullptr, "ACK received");
    osip_message_clone(ack, &ev->ack);
    const std::string sdp = sdp_body(ack);
    // When the INVITE had no SDP, our 2xx carried the offer and the peer's answer comes in the
    // ACK. An ACK without a body keeps the description already held.
    if (!sdp.empty())
        c->remote_sdp = sdp;
    push_event(s, ev);
}

void call_on_2xx_again(SipStack* s, osip_message_t* resp)
{
    // While the call exists, its own ACK is sent again unchanged. No event is pushed, so the
    // application sees the answer once.
    for (auto& [cid, c] : s->calls)
        if (c.outgoing && c.dialog && c.ack && osip_dialog_match_as_uac(c.dialog, resp) == 0) {
            send_stateless(s, c.ack, c.next_hop, c.next_port, -1);
            return;
        }
    // A 2xx repeated after its call ended: our ACK was lost, send it again.
    char* id = nullptr;
    if (!resp->call_id || osip_call_id_to_str(resp->call_id, &id) != 0 || !id)
        return;
    const std::string call_id = id;
    osip_free(id);
    // This is an answer to our own INVITE, so From holds our tag and To the peer's, the reverse of
    // the order in dialog_matches.
    const char* local = tag_of(resp->from);
    const char* remote = tag_of(resp->to);
    const int64_t now = now_ms();
    for (const LingeringAck& a : s->lingering_acks)
        if (a.until > now && a.call_id == call_id && local && remote && a.local_tag == local
            && a.remote_tag == remote) {
            transport_send(s, a.text.data(), a.text.size(), a.ip.c_str(), a.port, -1);
            return;
        }
}

void call_on_transaction_end(SipStack* s, osip_transaction_t* tr)
{
    // Besides ending the lookup by tid, this removes a reason for call_release_closed to wait.
    if (Call* c = call_of_tid(s, tr->transactionid))
        c->tids.erase(std::remove(c->tids.begin(), c->tids.end(), tr->transactionid), c->tids.end());
}

namespace
{

// A transaction still waiting for its final answer (ours or the peer's).
bool busy(SipStack* s, int tid)
{
    // Completed transactions do not count, although osip keeps them for its timers, so a closed
    // call is not held back by them. A tid found in none of the four lists is not busy either. The
    // states come from one osip enum, so a single test serves all four kinds.
    for (osip_list_t* l : { &s->osip->osip_ict_transactions, &s->osip->osip_ist_transactions,
             &s->osip->osip_nict_transactions, &s->osip->osip_nist_transactions }) {
        osip_list_iterator_t it;
        for (auto* tr = static_cast<osip_transaction_t*>(osip_list_get_first(l, &it)); tr;
             tr = static_cast<osip_transaction_t*>(osip_list_get_next(&it)))
            if (tr->transactionid == tid)
                return tr->state == ICT_CALLING || tr->state == ICT_PROCEEDING || tr->state == IST_PRE_PROCEEDING
                    || tr->state == IST_PROCEEDING || tr->state == NICT_PRE_TRYING || tr->state == NICT_TRYING
                    || tr->state == NICT_PROCEEDING || tr->state == NIST_PRE_TRYING || tr->state == NIST_TRYING
                    || tr->state == NIST_PROCEEDING;
    }
    return false;
}

} // namespace

void call_release_closed(SipStack* s)
{
    for (auto it = s->calls.begin(); it != s->calls.end();) {
        Call& c = it->second;
        const bool waiting = std::any_of(c.tids.begin(), c.tids.end(), [&](int tid) { return busy(s, tid); });
        // A closed call stays while something is still to come: a retry with credentials, a
        // postponed CANCEL or a final answer. A call hung up before any provisional answer
        // therefore remains here until its INVITE has been cancelled, answered or timed out.
        if (!c.closed || c.retry_due || c.cancel_pending || waiting) {
            ++it;
            continue;
        }
        // The event reads the ids from the call, so it has to be built before the call is freed
        // and erased.
        push_event(s, call_event(SIP_CALL_RELEASED, c, nullptr, nullptr, "Call released"));
        free_call(s, c);
        it = s->calls.erase(it);
    }
}

void call_check_unacked(SipStack* s)
{
    const int64_t now = now_ms();
    for (auto& [cid, c] : s->calls) {
        // An unacked_since of 0 means no 2xx of ours is waiting. Closed calls are skipped, since
        // their end has already been dealt with.
        if (!c.unacked_since || c.closed || now - c.unacked_since < kTimer64T1)
            continue;
        // RFC 3261 13.3.1.4: a 2xx without ACK after 64*T1 ends the dialog.
        log_printf(3, "sip: call %d: no ACK for our 2xx, BYE", c.cid);
        // Cleared before the BYE, so the next pass does not end the same call again.
        c.unacked_since = 0;
        if (c.dialog)
            osip_stop_retransmissions_from_dialog(s->osip, c.dialog);
        send_bye(s, c);
        c.closed = true;
        push_event(s, call_event(SIP_CALL_CLOSED, c, nullptr, nullptr, "No ACK received"));
    }
}

void call_free_all(SipStack* s)
{
    s->lingering_acks.clear();
    for (auto& [cid, c] : s->calls)
        free_call(s, c);
    s->calls.clear();
}

void call_retry_with_auth(SipStack* s)
{
    for (auto& [cid, c] : s->calls) {
        if (!c.retry_due || !c.challenge || !c.invite)
            continue;
        // Cleared before anything can fail. Each failure below closes the call instead, which lets
        // call_release_closed remove it rather than have it tried again on every pass.
        c.retry_due = false;
        osip_message_t* m = nullptr;
        if (osip_message_clone(c.invite, &m) != 0) {
            c.closed = true;
            continue;
        }
        // The retry is a new transaction, so it needs a new CSeq number and a new Via. Old
        // credentials are removed before the digest for the fresh challenge is added, or both
        // would be sent.
        bump_cseq(m);
        set_via(s, m, c.next_hop);
        remove_auth_headers(m);
        if (!add_digest(s, m, c.challenge, false)) {
            osip_message_free(m);
            c.closed = true;
            continue;
        }
        ++c.auth_tries;
        osip_message_t* keep = nullptr;
        // send_request takes over m, so the copy for later CANCEL and ACK is made before it. It
        // replaces c.invite only once the request is on its way.
        osip_message_clone(m, &keep);
        int tid = 0;
        if (send_request(s, m, c.next_hop, c.next_port, &tid) != 0) {
            osip_message_free(keep);
            c.closed = true;
            continue;
        }
        osip_message_free(c.invite);
        c.invite = keep;
        c.invite_tid = tid;
        c.tids.push_back(tid);
    }
}

} // namespace sipstack_detail

using namespace sipstack_detail;

namespace
{

// A request of our own outside any dialog: From with a tag, To, Call-ID, CSeq, Via, Contact.
int build_out_of_dialog(
    SipStack* s, osip_message_t** out, const char* method, const char* to, const char* from, const char* route)
{
    *out = nullptr;
    // On success the caller owns *out; on every failure it is null and nothing is left to free.
    if (!s->initialised || !to || !from)
        return -1;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return -1;
    osip_message_set_method(m, osip_strdup(method));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    // The headers are parsed from caller text, and a value can parse without giving a usable URI,
    // so the parsed parts are checked as well as the return codes.
    if (osip_message_set_to(m, to) != 0 || !m->to || !m->to->url || osip_message_set_from(m, from) != 0 || !m->from
        || !m->from->url) {
        osip_message_free(m);
        return -1;
    }
    osip_uri_t* uri = nullptr;
    if (osip_uri_clone(m->to->url, &uri) != 0) {
        osip_message_free(m);
        return -1;
    }
    osip_message_set_uri(m, uri);
    osip_from_set_tag(m->from, osip_strdup(random_token(8).c_str()));
    // The loopback address stands in if no local address can be found. Here it only completes the
    // Call-ID, whose uniqueness comes from the random part.
    char ip[128] = "127.0.0.1";
    sipstack_guess_localip(s, s->family, ip, sizeof ip);
    osip_message_set_call_id(m, (random_token(12) + "@" + ip).c_str());
    osip_message_set_cseq(m, (std::string("20 ") + method).c_str());
    osip_message_set_max_forwards(m, "70");
    set_via(s, m, "");
    if (route && *route && osip_message_set_route(m, route) != 0) {
        osip_message_free(m);
        return -1;
    }
    if (std::strcmp(method, "INVITE") == 0)
        osip_message_set_contact(m, contact_for(s, user_of(m)).c_str());
    char ua[256];
    // A line break inside a header value would begin a new header, so it is taken out of
    // configured text. The subject of an INVITE gets the same treatment.
    sip_strip_crlf(s->user_agent.c_str(), ua, sizeof ua);
    if (ua[0])
        osip_message_set_user_agent(m, ua);
    *out = m;
    return 0;
}

} // namespace

int sipstack_call_build_initial_invite(
    SipStack* s, osip_message_t** invite, const char* to, const char* from, const char* route, const char* subject)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (build_out_of_dialog(s, invite, "INVITE", to, from, route) != 0)
        return -1;
    if (subject && *subject) {
        char clean[256];
        sip_strip_crlf(subject, clean, sizeof clean);
        osip_message_set_subject(*invite, clean);
    }
    osip_message_set_allow(*invite, kAllowedMethods);
    // A session timer of 0 or less leaves out both headers; they belong together, as
    // Session-Expires announces the interval and Supported the extension.
    if (s->session_timer > 0) {
        osip_message_set_header(*invite, "Session-Expires", std::to_string(s->session_timer).c_str());
        osip_message_set_supported(*invite, "timer");
    }
    return 0;
}

// Takes over the INVITE whatever the outcome, except that null is simply refused. It returns the
// cid; the did follows later, when an answer with a To tag creates the dialog.
int sipstack_call_send_initial_invite(SipStack* s, osip_message_t* invite)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!invite)
        return -1;
    std::string ip;
    int port = 0;
    if (!s->initialised || s->port == 0 || !MSG_IS_INVITE(invite) || !resolve_next_hop(s, invite, &ip, &port)) {
        osip_message_free(invite);
        return -1;
    }
    Call c;
    c.cid = s->next_cid++;
    c.outgoing = true;
    c.next_hop = ip;
    c.next_port = port;
    osip_message_clone(invite, &c.invite);
    int tid = 0;
    if (send_request(s, invite, ip, port, &tid) != 0) {
        // The call has not reached the map yet, so only its copy of the INVITE has to go. The
        // number in next_cid is not given back.
        free_call(s, c);
        return -1;
    }
    c.invite_tid = tid;
    c.tids.push_back(tid);
    s->calls.emplace(c.cid, c);
    return c.cid;
}

int sipstack_call_build_answer(SipStack* s, int tid, int status, osip_message_t** answer)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    *answer = nullptr;
    // 100 is excluded because call_on_invite sends it by itself.
    if (!s->initialised || status < 101 || status > 699)
        return -1;
    osip_transaction_t* tr = find_server_transaction(s, tid);
    if (!tr)
        return -1;
    if (tr->ctx_type == NIST) {
        const int r = sipstack_message_build_answer(s, tid, status, answer);
        // RFC 3311 5.2: a 2xx to UPDATE names our Contact, as a 2xx to INVITE does.
        if (r == 0 && *answer && status < 300 && tr->orig_request && MSG_IS_UPDATE(tr->orig_request))
            osip_message_set_contact(*answer, contact_for(s, s->contact_user).c_str());
        return r;
    }
    // An INVITE can be answered only until its first final answer; after that the application gets
    // -1.
    if (tr->state != IST_PRE_PROCEEDING && tr->state != IST_PROCEEDING)
        return -1;
    *answer = build_response(s, tr, status);
    if (*answer && status < 300) {
        osip_message_set_contact(*answer, contact_for(s, s->contact_user).c_str());
        osip_message_set_allow(*answer, kAllowedMethods);
    }
    return *answer ? 0 : -1;
}

int sipstack_call_send_answer(SipStack* s, int tid, int status, osip_message_t* answer)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    // A null answer is built here from status. A supplied one is judged by its own status_code
    // further down, not by the status argument.
    if (!answer && sipstack_call_build_answer(s, tid, status, &answer) != 0)
        return -1;
    osip_transaction_t* tr = s->initialised ? find_server_transaction(s, tid) : nullptr;
    if (tr && tr->ctx_type == NIST)
        return sipstack_message_send_answer(s, tid, status, answer);
    Call* c = tr ? call_of_tid(s, tid) : nullptr;
    if (!tr || !c || (tr->state != IST_PRE_PROCEEDING && tr->state != IST_PROCEEDING)) {
        osip_message_free(answer);
        return -1;
    }
    const int code = answer->status_code;
    if (code >= 200 && code < 300 && c->dialog) {
        osip_dialog_set_state(c->dialog, DIALOG_CONFIRMED);
        c->confirmed = true;
        // The 2xx is repeated by us until its ACK arrives (the transaction ends with it).
        osip_stop_retransmissions_from_dialog(s->osip, c->dialog);
        if (c->answer_2xx)
            osip_message_free(c->answer_2xx);
        c->answer_2xx = nullptr;
        // The repeats need their own copy, since send_response takes over the original below. The
        // earlier repetition is stopped first because a re-INVITE can bring a second 2xx in the
        // same dialog.
        if (osip_message_clone(answer, &c->answer_2xx) == 0)
            osip_start_200ok_retransmissions(s->osip, c->dialog, c->answer_2xx, c->sock);
        c->unacked_since = now_ms();
    } else if (code >= 300 && !c->confirmed) {
        c->closed = true;
    }
    send_response(tr, answer);
    wake_thread(s);
    return 0;
}

int sipstack_call_build_ack(SipStack* s, int did, osip_message_t** ack)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    *ack = nullptr;
    Call* c = call_of_did(s, did);
    if (!c || !c->outgoing || !c->confirmed || !c->invite)
        return -1;
    osip_message_t* m = dialog_request(s, *c, "ACK");
    if (!m)
        return -1;
    // The ACK carries the CSeq number of the INVITE it acknowledges.
    osip_free(m->cseq->number);
    // The dialog's own counter may have moved on. If the INVITE had CSeq 20 and another request
    // has since used 21, the ACK must still say 20.
    m->cseq->number = osip_strdup(c->invite->cseq->number);
    *ack = m;
    return 0;
}

int sipstack_call_send_ack(SipStack* s, int did, osip_message_t* ack)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    Call* c = call_of_did(s, did);
    if (!ack)
        return -1;
    if (!c || !dialog_next_hop(s, ack, *c)) {
        osip_message_free(ack);
        return -1;
    }
    send_stateless(s, ack, c->next_hop, c->next_port, -1);
    if (c->ack)
        osip_message_free(c->ack);
    // The call keeps the ACK it has sent, so the caller must not free or reuse it. It is needed
    // again when the peer repeats its 2xx and when free_call saves it.
    c->ack = ack;
    return 0;
}

int sipstack_call_build_request(SipStack* s, int did, const char* method, osip_message_t** request)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    *request = nullptr;
    Call* c = call_of_did(s, did);
    // Requests are allowed only between confirmation and hang-up. Each successful build takes the
    // next CSeq number, so a request built and dropped leaves a gap, which the protocol permits.
    if (!c || !method || !c->confirmed || c->closed)
        return -1;
    *request = dialog_request(s, *c, method);
    return *request ? 0 : -1;
}

int sipstack_call_send_request(SipStack* s, int did, osip_message_t* request)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    Call* c = call_of_did(s, did);
    if (!request)
        return -1;
    if (!c || !dialog_next_hop(s, request, *c)) {
        osip_message_free(request);
        return -1;
    }
    const bool invite = MSG_IS_INVITE(request);
    osip_message_t* keep = nullptr;
    // A re-INVITE becomes the call's current INVITE, so that sipstack_call_build_ack takes the
    // right CSeq number for its 2xx. Other methods need no copy.
    if (invite)
        osip_message_clone(request, &keep);
    int tid = 0;
    if (send_request(s, request, c->next_hop, c->next_port, &tid) != 0) {
        if (keep)
            osip_message_free(keep);
        return -1;
    }
    c->tids.push_back(tid);
    if (invite) {
        if (c->invite)
            osip_message_free(c->invite);
        c->invite = keep;
        c->invite_tid = tid;
    }
    return tid;
}

// How a call ends depends on how far it has come: BYE once confirmed, CANCEL for our unanswered
// INVITE, 603 for one of the peer. The entry itself stays until call_release_closed finds nothing
// left to wait for. A call already closed gives -1.
int sipstack_call_terminate(SipStack* s, int cid, int did)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    Call* c = nullptr;
    // The cid is tried first and the did is only a fallback, so a call without a dialog can be
    // ended as well.
    if (auto it = s->calls.find(cid); cid > 0 && it != s->calls.end())
        c = &it->second;
    if (!c)
        c = call_of_did(s, did);
    if (!c || c->closed)
        return -1;
    if (c->confirmed) {
        send_bye(s, *c);
        c->closed = true;
    } else if (c->outgoing) {
        osip_transaction_t* ict = nullptr;
        osip_list_iterator_t it;
        for (auto* tr = static_cast<osip_transaction_t*>(osip_list_get_first(&s->osip->osip_ict_transactions, &it)); tr;
             tr = static_cast<osip_transaction_t*>(osip_list_get_next(&it)))
            if (tr->transactionid == c->invite_tid)
                ict = tr;
        if (ict && ict->state == ICT_PROCEEDING)
            send_cancel(s, *c);
        else if (ict && ict->state == ICT_CALLING)
            c->cancel_pending = true; // a CANCEL may only follow a provisional answer
        // A hang-up between a 401 and the retry would otherwise be followed by a new INVITE.
        c->retry_due = false;
        c->closed = true;
    } else {
        osip_transaction_t* ist = find_server_transaction(s, c->invite_tid);
        if (ist && (ist->state == IST_PRE_PROCEEDING || ist->state == IST_PROCEEDING))
            if (osip_message_t* r = build_response(s, ist, 603))
                send_response(ist, r);
        c->closed = true;
    }
    wake_thread(s);
    return 0;
}

sdp_message_t* sipstack_get_sdp_info(const osip_message_t* msg)
{
    const std::string body = sdp_body(msg);
    sdp_message_t* sdp = nullptr;
    // The caller owns the parsed description and has to free it. A missing or foreign body reaches
    // the parser as empty text.
    return sdp_parse_checked(body.c_str(), body.size(), &sdp) ? sdp : nullptr;
}

sdp_message_t* sipstack_get_remote_sdp(SipStack* s, int did)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    Call* c = call_of_did(s, did);
    sdp_message_t* sdp = nullptr;
    // Parsed anew on each call from the last description stored, whether it came in an INVITE, a
    // 2xx or an ACK. The result is the caller's own and does not change with the call.
    if (!c || !sdp_parse_checked(c->remote_sdp.c_str(), c->remote_sdp.size(), &sdp))
        return nullptr;
    return sdp;
}

int sipstack_message_build_request(
    SipStack* s, osip_message_t** request, const char* method, const char* to, const char* from, const char* route)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    *request = nullptr;
    // These methods depend on state that a plain request lacks: INVITE needs a call, ACK and
    // CANCEL refer to an earlier INVITE, and REGISTER belongs to a registration.
    if (!method || std::strcmp(method, "INVITE") == 0 || std::strcmp(method, "ACK") == 0
        || std::strcmp(method, "CANCEL") == 0 || std::strcmp(method, "REGISTER") == 0)
        return -1;
    return build_out_of_dialog(s, request, method, to, from, route);
}

int sipstack_message_send_request(SipStack* s, osip_message_t* request)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!request)
        return -1;
    std::string ip;
    int port = 0;
    // An INVITE is refused because no call would be there to receive its answers. The request is
    // taken over in every case, and the tid returned identifies the transaction that will bring
    // the answer.
    if (!s->initialised || s->port == 0 || MSG_IS_INVITE(request) || !resolve_next_hop(s, request, &ip, &port)) {
        osip_message_free(request);
        return -1;
    }
    int tid = 0;
    if (send_request(s, request, ip, port, &tid) != 0)
        return -1;
    return tid;
}
