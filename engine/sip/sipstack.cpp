/*
 * Runs SIP transactions on libosip2: incoming text is checked and fed to osip's state machines,
 * whose callbacks update registrations and calls and queue events. sipstack_listen starts one
 * worker thread that alternates transport_poll with run_state_machines, while the public functions
 * run on the caller's thread; both share the SipStack under its recursive lock, and the event
 * queue has its own lock. A failed REGISTER leaves its follow-up marked as due, and
 * sipstack_automatic_action or sipstack_default_action sends it. The order is new, init, listen,
 * then requests; sipstack_quit joins the worker before freeing what it uses.
 */
#include "engine/sip/sipstack.h"
#include "engine/sip/sipstack_p.h"
#include "logging/log.h"

#include <osip2/osip_mt.h>
#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string_view>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sipstack_detail;

namespace sipstack_detail
{

// Taken from the steady clock, so a change of the system time does not disturb retry, refresh and
// look-up deadlines. The values can be compared with each other but are no calendar time.
int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives two hex digits per byte, so random_token(8) is 16 characters long. Requests above 32 bytes
// are cut to 32. Tags, branches, Call-IDs and cnonces are made from it.
std::string random_token(size_t bytes)
{
    uint8_t b[32];
    if (bytes > sizeof b)
        bytes = sizeof b;
    if (getrandom(b, bytes, 0) != static_cast<ssize_t>(bytes))
        for (size_t i = 0; i < bytes; ++i)
            b[i] = static_cast<uint8_t>(std::rand());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// Takes off one pair of outer quotes and leaves escapes inside as they are. Null gives an empty
// string, and a single quote character stays.
std::string unquote(const char* s)
{
    if (!s)
        return {};
    std::string v(s);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return v;
}

void wake_thread(SipStack* s)
{
    if (s->wake >= 0) {
        const uint64_t one = 1;
        // The result is dropped on purpose: the write fails when the counter is full, and then the
        // descriptor is readable anyway.
        [[maybe_unused]] ssize_t n = write(s->wake, &one, sizeof one);
    }
}

} // namespace sipstack_detail

// Removes line breaks so that text from outside cannot start a new header line. The size includes
// the terminator: with size 4, "ab", a line feed and "cd" become "abc". A null input gives an
// empty string.
void sip_strip_crlf(const char* in, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    size_t o = 0;
    for (const char* p = in ? in : ""; *p && o + 1 < size; ++p)
        if (*p != '\r' && *p != '\n')
            out[o++] = *p;
    out[o] = 0;
}

void sip_quote_text(const char* in, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    size_t o = 0;
    for (const char* p = in ? in : ""; *p; ++p) {
        if (*p == '\r' || *p == '\n')
            continue;
        const bool esc = *p == '"' || *p == '\\';
        // An escaped character needs two bytes besides the terminator. Stopping before it keeps a
        // lone backslash from ending the text, where it would escape the closing quote.
        if (o + (esc ? 2 : 1) + 1 > size)
            break;
        if (esc)
            out[o++] = '\\';
        out[o++] = *p;
    }
    out[o] = 0;
}

namespace
{

void osip_trace_to_log(const char* file, int line, osip_trace_level_t level, const char* fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const size_t n = std::strlen(text);
    if (n && text[n - 1] == '\n')
        text[n - 1] = 0;
    log_printf(4, "osip: %s", text);
}

// osip's parser tables are global to the process, so they are set up once however many stacks
// exist. parse_message calls it too, because sip_parse_checked needs no stack.
void parser_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        parser_init();
        osip_trace_initialize_func(OSIP_WARNING, osip_trace_to_log);
    });
}

// 0 = good, -1 = not a SIP message at all, -2 = parsed but not usable (message kept).
int parse_message(const char* buf, size_t len, osip_message_t** out)
{
    *out = nullptr;
    // On -1 the caller gets no message. On -2 it gets one it must free, which handle_incoming uses
    // to answer with 400.
    if (!buf || len == 0 || len > 65535)
        return -1;
    parser_once();
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return -1;
    if (osip_message_parse(m, buf, len) != 0) {
        osip_message_free(m);
        return -1;
    }
    *out = m;
    osip_via_t* via = nullptr;
    // These are the fields later code reads without a test of its own, for example build_response,
    // bump_cseq and cb_send.
    bool ok = m->call_id && m->call_id->number && m->cseq && m->cseq->method && m->cseq->number && m->from && m->to
        && osip_message_get_via(m, 0, &via) >= 0 && via && via->host && via->protocol;
    // The CSeq method must match the request method, because osip finds transactions by it.
    if (ok && MSG_IS_REQUEST(m))
        ok = m->sip_method && m->req_uri && m->req_uri->scheme && m->sip_version
            && osip_strcasecmp(m->sip_version, "SIP/2.0") == 0
            && (MSG_IS_ACK(m) || MSG_IS_CANCEL(m) ? true : osip_strcasecmp(m->sip_method, m->cseq->method) == 0)
            && (!MSG_IS_ACK(m) || osip_strcasecmp(m->cseq->method, "ACK") == 0)
            && (!MSG_IS_CANCEL(m) || osip_strcasecmp(m->cseq->method, "CANCEL") == 0);
    if (ok && MSG_IS_RESPONSE(m))
        ok = m->status_code >= 100 && m->status_code <= 699;
    if (ok) {
        // CSeq must be a 32-bit number.
        const char* n = m->cseq->number;
        // The length test comes first so that the conversion below cannot overflow: 4294967295
        // passes and 4294967296 is refused.
        ok = *n && std::strlen(n) <= 10;
        for (const char* p = n; ok && *p; ++p)
            ok = *p >= '0' && *p <= '9';
        ok = ok && std::strtoull(n, nullptr, 10) <= 0xFFFFFFFFull;
    }
    return ok ? 0 : -2;
}

} // namespace

// Strict form for callers that want a usable message or nothing: both failure kinds become -1, and
// *out is non-null only on 0.
int sip_parse_checked(const char* buf, size_t len, osip_message_t** out)
{
    const int r = parse_message(buf, len, out);
    if (r == 0)
        return 0;
    if (*out)
        osip_message_free(*out);
    *out = nullptr;
    return -1;
}

namespace sipstack_detail
{

// Finds the way back from an osip callback to our context. It relies on sipstack_init having
// stored the SipStack as osip's application context.
SipStack* stack_of(osip_transaction_t* tr)
{
    return static_cast<SipStack*>(osip_get_application_context(static_cast<osip_t*>(tr->config)));
}

constexpr size_t kMaxEvents = 512; // a request flood must not grow the queue without end

// Takes ownership of ev: it goes to whoever calls sipstack_event_wait, or is freed here when the
// queue is full. A full queue loses the new event, not the older ones.
void push_event(SipStack* s, SipEvent* ev)
{
    log_printf(4, "sip event %d %s tid=%d rid=%d", ev->type, ev->textinfo, ev->tid, ev->rid);
    {
        std::lock_guard<std::mutex> g(s->ev_lock);
        if (s->events.size() >= kMaxEvents) {
            log_printf(3, "sip: event queue full, event %d dropped", ev->type);
            sipstack_event_free(ev);
            return;
        }
        s->events.push_back(ev);
    }
    // Notified after ev_lock is released, so the woken thread does not run straight into a held
    // lock.
    s->ev_cond.notify_all();
}

// Request and response are cloned, because the transaction may be freed long before the
// application reads the event.
SipEvent* new_event(int type, osip_transaction_t* tr, osip_message_t* response, const char* text)
{
    auto* ev = new SipEvent;
    ev->type = type;
    std::snprintf(ev->textinfo, sizeof ev->textinfo, "%s", text);
    if (tr) {
        ev->tid = tr->transactionid;
        if (tr->orig_request)
            osip_message_clone(tr->orig_request, &ev->request);
    }
    if (response)
        osip_message_clone(response, &ev->response);
    return ev;
}

// Matches the latest transaction of a registration only. An answer to an earlier REGISTER finds
// nothing and is ignored by on_register_answer.
Registration* reg_of_tid(SipStack* s, int tid)
{
    for (auto& [rid, r] : s->regs)
        if (r.tid == tid)
            return &r;
    return nullptr;
}

// Granted expiry: our Contact's expires parameter, else the Expires header, else what we asked.
int granted_expiry(const osip_message_t* resp, int asked)
{
    osip_contact_t* c = nullptr;
    for (int i = 0; osip_message_get_contact(resp, i, &c) >= 0; ++i) {
        osip_generic_param_t* p = nullptr;
        if (c && osip_contact_param_get_byname(c, const_cast<char*>("expires"), &p) == 0 && p && p->gvalue)
            return std::atoi(p->gvalue);
    }
    osip_header_t* h = nullptr;
    if (osip_message_get_expires(resp, 0, &h) >= 0 && h && h->hvalue)
        return std::atoi(h->hvalue);
    return asked;
}

// Leading decimal number of a header value ("120 (maintenance)"), -1 when there is none.
long header_number(const osip_message_t* m, const char* name)
{
    osip_header_t* h = nullptr;
    if (!m || osip_message_header_get_byname(m, name, 0, &h) < 0 || !h || !h->hvalue)
        return -1;
    const char* p = h->hvalue;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return -1;
    long v = 0;
    // Larger numbers count as absent, which also keeps a long run of digits from overflowing the
    // variable.
    for (; *p >= '0' && *p <= '9'; ++p)
        if ((v = v * 10 + (*p - '0')) > 100000000)
            return -1;
    return v;
}

constexpr int kMaxExpires = 86400; // [s] larger Min-Expires values are refused
constexpr int kRetryAfterMax = 3600; // [s]
constexpr int kBackoffBase = 5; // [s] first wait after a failed REGISTER
constexpr int kBackoffMax = 300; // [s]

// Next attempt after a failed REGISTER: the registrar's Retry-After, else a doubling wait,
// shortened at random so that stations behind one registrar do not all come back at once.
void schedule_retry(Registration* r, const osip_message_t* resp)
{
    int64_t delay = 0;
    // Without a response, as after a timeout, this is -1 and the doubling wait below applies.
    const long after = header_number(resp, "retry-after");
    if (after > 0) {
        // A Retry-After of 7200 is cut to 3600 s.
        delay = int64_t(after < kRetryAfterMax ? after : kRetryAfterMax) * 1000;
    } else {
        // The waits run 5, 10, 20, 40 s and so on; the seventh would be 320 s and is cut to 300.
        // The factor of 75 to 100 % makes the first one 3750 to 5000 ms.
        const int shift = r->failures < 6 ? r->failures : 6;
        int64_t wait = int64_t(kBackoffBase << shift);
        if (wait > kBackoffMax)
            wait = kBackoffMax;
        delay = wait * 1000 * (75 + std::rand() % 26) / 100;
    }
    ++r->failures;
    r->retry_at = now_ms() + delay;
    log_printf(3, "sip: registration %d is tried again in %lld ms", r->rid, static_cast<long long>(delay));
}

// Books the outcome of a REGISTER. It runs inside the state machines with the lock held; resp is
// null after a timeout or a transport error. Nothing is sent from here: flags and times are set,
// and sipstack_automatic_action acts on them.
void on_register_answer(SipStack* s, osip_transaction_t* tr, osip_message_t* resp)
{
    Registration* r = reg_of_tid(s, tr->transactionid);
    if (!r)
        return;
    const int code = resp ? resp->status_code : 0;
    if (code >= 200 && code < 300) {
        r->auth_tries[0] = r->auth_tries[1] = 0;
        r->failures = 0;
        r->retry_at = 0;
        r->retry_due = false;
        // An answer to an unregister, sent with expires 0, leaves granted and ok_at at 0, which
        // stops both the refresh and the keep-alive.
        r->granted = r->expires > 0 ? granted_expiry(resp, r->expires) : 0;
        // A grant that is negative or longer than a day is replaced by what we asked for.
        if (r->granted < 0 || r->granted > kMaxExpires)
            r->granted = r->expires;
        r->ok_at = r->expires > 0 ? now_ms() : 0;
        auto* ev = new_event(SIP_REGISTRATION_SUCCESS, tr, resp, "User is successfully registered");
        ev->rid = r->rid;
        push_event(s, ev);
        return;
    }
    r->ok_at = 0; // the registrar no longer holds us: no refresh, a retry instead
    if (code == 401 || code == 407) {
        // Slot 0 holds the registrar's 401 and slot 1 a proxy's 407. Both stay stored, so
        // next_register can answer them in advance.
        const int k = code == 407 ? 1 : 0;
        if (r->challenge[k])
            osip_message_free(r->challenge[k]);
        osip_message_clone(resp, &r->challenge[k]);
        r->due_slot = k;
        r->retry_due = true;
    } else {
        // Any other failure ends the round of challenges, so the next attempt may answer one
        // again.
        r->auth_tries[0] = r->auth_tries[1] = 0;
    }
    if (code == 423 && r->expires > 0) {
        // Asked for less than the registrar allows: ask again at once with its minimum.
        const long least = header_number(resp, "min-expires");
        // The minimum must exceed what we asked, or the same request would be refused again and
        // again. Asked 600 with a minimum of 1800, the next pass of sipstack_automatic_action
        // sends 1800, and no failure event is queued.
        if (least > r->expires && least <= kMaxExpires) {
            log_printf(3, "sip: registrar wants at least %ld s", least);
            r->min_expires = static_cast<int>(least);
            r->expires = r->min_expires;
            r->retry_at = now_ms();
            return;
        }
    }
    // Queued for 401 and 407 as well, so that sipstack_default_action can answer the challenge
    // from the event.
    auto* ev = new_event(SIP_REGISTRATION_FAILURE, tr, resp, resp ? "Registration failed" : "No answer");
    ev->rid = r->rid;
    push_event(s, ev);
    // A refused identity (403, 404) is not tried again; everything else is, unregistering aside.
    if (code != 401 && code != 407 && code != 403 && code != 404 && r->expires > 0)
        schedule_retry(r, resp);
}

// Handles answers to requests other than INVITE. Registrations come first, then the call code,
// whose true result means it has dealt with the answer; what remains matters only for MESSAGE.
void cb_nict(int type, osip_transaction_t* tr, osip_message_t* sip)
{
    SipStack* s = stack_of(tr);
    const bool is_register = tr->orig_request && MSG_IS_REGISTER(tr->orig_request);
    if (type == OSIP_NICT_STATUS_1XX_RECEIVED)
        return;
    if (type == OSIP_NICT_STATUS_2XX_RECEIVED || type == OSIP_NICT_STATUS_3XX_RECEIVED
        || type == OSIP_NICT_STATUS_4XX_RECEIVED || type == OSIP_NICT_STATUS_5XX_RECEIVED
        || type == OSIP_NICT_STATUS_6XX_RECEIVED) {
        if (is_register) {
            on_register_answer(s, tr, sip);
            return;
        }
        if (call_on_request_answer(s, tr, sip))
            return;
        if (tr->orig_request && MSG_IS_MESSAGE(tr->orig_request)) {
            const int code = sip->status_code;
            // The event type follows the status class. A 401 or 407 thus arrives as
            // SIP_MESSAGE_REQUESTFAILURE, the type sipstack_default_action looks for when it
            // repeats a MESSAGE with credentials.
            const int t = code < 300 ? SIP_MESSAGE_ANSWERED
                : code < 400         ? SIP_MESSAGE_REDIRECTED
                : code < 500         ? SIP_MESSAGE_REQUESTFAILURE
                : code < 600         ? SIP_MESSAGE_SERVERFAILURE
                                     : SIP_MESSAGE_GLOBALFAILURE;
            push_event(s, new_event(t, tr, sip, "Message answered"));
        }
    }
}

// Treats silence like a failed answer with no response, so sipstack_event_status gives -1 for the
// event. cb_transport_error comes here too.
void cb_nict_timeout(int type, osip_transaction_t* tr, osip_message_t* sip)
{
    SipStack* s = stack_of(tr);
    if (tr->orig_request && MSG_IS_REGISTER(tr->orig_request))
        on_register_answer(s, tr, nullptr);
    else if (call_on_request_answer(s, tr, nullptr))
        return;
    else if (tr->orig_request && MSG_IS_MESSAGE(tr->orig_request))
        push_event(s, new_event(SIP_MESSAGE_REQUESTFAILURE, tr, nullptr, "No answer"));
}

void cb_transport_error(int type, osip_transaction_t* tr, int error)
{
    SipStack* s = stack_of(tr);
    log_printf(3, "sip transport error %d on transaction %d", error, tr->transactionid);
    // Only non-INVITE client transactions turn a transport error into "No answer"; for the other
    // kinds it is just logged here.
    if (type == OSIP_NICT_TRANSPORT_ERROR)
        cb_nict_timeout(0, tr, nullptr);
    (void)s;
}

void cb_kill(int type, osip_transaction_t* tr)
{
    SipStack* s = stack_of(tr);
    // osip is still walking its transaction lists when it calls this, so the transaction is only
    // noted. run_state_machines removes and frees it afterwards.
    s->dead.push_back(tr);
}

// Response to a server transaction's request, with our To tag on everything above 100.
osip_message_t* build_response(SipStack* s, osip_transaction_t* tr, int status)
{
    // The caller owns the result, which is null when the transaction has no request or memory runs
    // out.
    const osip_message_t* req = tr->orig_request;
    osip_message_t* r = nullptr;
    if (!req || osip_message_init(&r) != 0)
        return nullptr;
    osip_message_set_version(r, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(r, status);
    const char* reason = osip_message_get_reason(status);
    osip_message_set_reason_phrase(r, osip_strdup(reason ? reason : "Unknown"));
    osip_via_t* v = nullptr;
    // The whole Via list is copied in order, since proxies on the way back each find their next
    // hop in it.
    for (int i = 0; osip_message_get_via(req, i, &v) >= 0; ++i) {
        osip_via_t* c = nullptr;
        if (osip_via_clone(v, &c) == 0)
            osip_list_add(&r->vias, c, -1);
    }
    osip_from_clone(req->from, &r->from);
    osip_to_clone(req->to, &r->to);
    osip_call_id_clone(req->call_id, &r->call_id);
    osip_cseq_clone(req->cseq, &r->cseq);
    // A dialog's route set is the Record-Route of the request that makes it: the answers that
    // make or keep the dialog carry every one, in order, with all parameters (RFC 3261 12.1.1).
    if (status > 100 && status < 300)
        for (int i = 0; !osip_list_eol(&req->record_routes, i); ++i) {
            osip_record_route_t* copy = nullptr;
            if (osip_record_route_clone(static_cast<osip_record_route_t*>(osip_list_get(&req->record_routes, i)), &copy)
                == 0)
                osip_list_add(&r->record_routes, copy, -1);
        }
    osip_generic_param_t* tag = nullptr;
    // The tag is kept per transaction, so that a provisional and a final answer to one request
    // name the same dialog. A request that already has a To tag keeps its own.
    if (status > 100 && r->to && osip_to_get_tag(r->to, &tag) != 0) {
        auto& t = s->to_tags[tr->transactionid];
        if (t.empty())
            t = random_token(8);
        osip_to_set_tag(r->to, osip_strdup(t.c_str()));
    }
    char ua[256];
    sip_strip_crlf(s->user_agent.c_str(), ua, sizeof ua);
    if (ua[0])
        osip_message_set_user_agent(r, ua);
    return r;
}

// Takes ownership of r. The message is only queued on the transaction; the state machine sends it
// when it next runs.
void send_response(osip_transaction_t* tr, osip_message_t* r)
{
    osip_event_t* e = osip_new_outgoing_sipmessage(r);
    if (!e) {
        osip_message_free(r);
        return;
    }
    e->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, e);
}

const char* const kAllowedMethods = "INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, NOTIFY, MESSAGE, UPDATE, SUBSCRIBE";
const char* const kAllow = kAllowedMethods;

// A tag in To means that the sender believes a dialog exists; whether we hold it is not checked
// here.
bool in_dialog(const osip_message_t* req)
{
    osip_generic_param_t* tag = nullptr;
    return req->to && osip_to_get_tag(req->to, &tag) == 0 && tag && tag->gvalue;
}

bool known_scheme(const osip_message_t* req)
{
    const char* sc = req->req_uri ? req->req_uri->scheme : nullptr;
    return sc
        && (osip_strcasecmp(sc, "sip") == 0 || osip_strcasecmp(sc, "sips") == 0 || osip_strcasecmp(sc, "tel") == 0);
}

// Options of Require this agent keeps: session timers (refreshes are answered like any offer).
bool supported_option(std::string_view tag)
{
    // The length is tested first because a string_view has no terminator to stop the comparison.
    return tag.size() == 5 && strncasecmp(tag.data(), "timer", 5) == 0;
}

// The options a request requires that we do not keep, comma-separated; empty when none.
std::string unsupported_options(const osip_message_t* req)
{
    std::string out;
    osip_header_t* h = nullptr;
    // The look-up returns the position it found, so going on from the next one covers repeated
    // Require headers.
    for (int pos = 0; (pos = osip_message_header_get_byname(req, "require", pos, &h)) >= 0; ++pos) {
        const std::string_view v = h && h->hvalue ? h->hvalue : "";
        // Walks the comma-separated items: "timer, 100rel" leaves 100rel in the result. An empty
        // item, as after a trailing comma, is passed over.
        for (size_t at = 0; at <= v.size();) {
            size_t end = v.find(',', at);
            if (end == std::string_view::npos)
                end = v.size();
            std::string_view tag = v.substr(at, end - at);
            while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t'))
                tag.remove_prefix(1);
            while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t'))
                tag.remove_suffix(1);
            // No more items are added once 512 characters are reached, so a long list cannot swell
            // our answer.
            if (!tag.empty() && !supported_option(tag) && out.size() < 512)
                out += (out.empty() ? "" : ", ") + std::string(tag);
            at = end + 1;
        }
    }
    return out;
}

// A body we cannot read: anything but SDP where an offer or answer may come.
bool foreign_body(const osip_message_t* req)
{
    if (!MSG_IS_INVITE(req) && !MSG_IS_UPDATE(req))
        return false;
    osip_body_t* body = nullptr;
    const osip_content_type_t* ct = req->content_type;
    // A body without a Content-Type is not counted as foreign, so it passes on to the call code.
    return osip_message_get_body(req, 0, &body) >= 0 && body && body->length > 0 && ct && ct->type && ct->subtype
        && (osip_strcasecmp(ct->type, "application") != 0 || osip_strcasecmp(ct->subtype, "sdp") != 0);
}

// Returns true when the request must go no further, even if the refusal itself could not be built.
// Both cb_nist and cb_ist ask it before anything reaches the call code.
bool refuse_request(SipStack* s, osip_transaction_t* tr, const osip_message_t* req)
{
    // A hang-up is never refused for an extension: the caller ends its side in any case.
    if (!MSG_IS_BYE(req) && !MSG_IS_CANCEL(req) && !MSG_IS_ACK(req)) {
        const std::string unknown = unsupported_options(req);
        if (!unknown.empty()) {
            log_printf(3, "sip: %s requires what we do not keep (%s), refused", req->sip_method, unknown.c_str());
            if (osip_message_t* r = build_response(s, tr, 420)) {
                char clean[520];
                // The names come from the peer, hence the removal of line breaks before they enter
                // a header of ours.
                sip_strip_crlf(unknown.c_str(), clean, sizeof clean);
                osip_message_set_header(r, "Unsupported", clean);
                send_response(tr, r);
            }
            return true;
        }
    }
    if (foreign_body(req)) {
        log_printf(3, "sip: %s with a body that is not SDP refused", req->sip_method);
        if (osip_message_t* r = build_response(s, tr, 415)) {
            // Tells the caller which body type it may try instead.
            osip_message_set_accept(r, "application/sdp");
            send_response(tr, r);
        }
        return true;
    }
    return false;
}

// Sorts new requests other than INVITE and ACK. The order matters: the scheme and the required
// extensions are judged first, then the call code may claim the request, and only the remainder
// becomes an event or a fixed refusal.
void cb_nist(int type, osip_transaction_t* tr, osip_message_t* sip)
{
    SipStack* s = stack_of(tr);
    // osip repeats its last response to a retransmitted request by itself, so a second event would
    // only confuse the application.
    if (type == OSIP_NIST_REQUEST_RECEIVED_AGAIN || !sip)
        return;
    if (!known_scheme(sip)) {
        if (osip_message_t* r = build_response(s, tr, 416))
            send_response(tr, r);
        return;
    }
    if (refuse_request(s, tr, sip))
        return;
    if (call_on_request(s, tr, sip))
        return;
    const bool dialog = in_dialog(sip);
    if (MSG_IS_OPTIONS(sip) || MSG_IS_MESSAGE(sip) || MSG_IS_UPDATE(sip) || MSG_IS_INFO(sip) || MSG_IS_NOTIFY(sip)) {
        // The application answers these (by transaction id).
        push_event(s, new_event(dialog ? SIP_CALL_MESSAGE_NEW : SIP_MESSAGE_NEW, tr, nullptr, "New request"));
        return;
    }
    if (MSG_IS_SUBSCRIBE(sip)) {
        push_event(s, new_event(SIP_IN_SUBSCRIPTION_NEW, tr, nullptr, "New subscription"));
        return;
    }
    // Requests this agent does not serve, and requests for dialogs it does not hold.
    const int status = MSG_IS_BYE(sip) || MSG_IS_CANCEL(sip) || MSG_IS_PRACK(sip) ? 481
        : MSG_IS_REGISTER(sip) || MSG_IS_PUBLISH(sip) || MSG_IS_REFER(sip)        ? 405
                                                                                  : 501;
    osip_message_t* r = build_response(s, tr, status);
    if (r) {
        // A 405 has to name the methods that are allowed.
        if (status == 405)
            osip_message_set_allow(r, kAllow);
        send_response(tr, r);
    }
}

void cb_ist(int type, osip_transaction_t* tr, osip_message_t* sip)
{
    // A refused INVITE never reaches the call code, so no call is created for it.
    if (type == OSIP_IST_INVITE_RECEIVED && sip && !refuse_request(stack_of(tr), tr, sip))
        call_on_invite(stack_of(tr), tr, sip);
}

void cb_ict(int type, osip_transaction_t* tr, osip_message_t* sip)
{
    call_on_invite_answer(stack_of(tr), type, tr, sip);
}

void cb_ignore(int, osip_transaction_t*, osip_message_t*)
{
}

// The stack whose state machines run on this thread. cb_send needs it when osip sends a message
// without a transaction, as in the repeats of osip_retransmissions_execute.
thread_local SipStack* t_current = nullptr;

// Called by osip for each message it wants on the wire. Requests go to the host and port set by
// send_request; responses find their way from the top Via.
int cb_send(osip_transaction_t* tr, osip_message_t* sip, char* host, int port, int out_socket)
{
    SipStack* s = tr ? stack_of(tr) : t_current;
    if (!s)
        return -1;
    std::string ip = host ? host : "";
    int dport = port;
    if (MSG_IS_RESPONSE(sip)) {
        // Back to where the request came from: received and rport of the top Via.
        osip_via_t* via = nullptr;
        if (osip_message_get_via(sip, 0, &via) < 0 || !via || !via->host)
            return -1;
        osip_generic_param_t* p = nullptr;
        ip = via->host;
        // What was seen of the sender beats what it wrote. A Via with port 5060 and rport=40000
        // leads to port 40000, while an rport without a value leaves 5060.
        if (osip_via_param_get_byname(via, const_cast<char*>("received"), &p) == 0 && p && p->gvalue)
            ip = p->gvalue;
        dport = via->port ? std::atoi(via->port) : 5060;
        p = nullptr;
        if (osip_via_param_get_byname(via, const_cast<char*>("rport"), &p) == 0 && p && p->gvalue)
            dport = std::atoi(p->gvalue);
    }
    char* text = nullptr;
    size_t len = 0;
    if (osip_message_to_str(sip, &text, &len) != 0 || !text)
        return -1;
    int sock = out_socket > 0 ? out_socket : -1;
    // A transaction's own sockets take precedence, so an answer returns on the connection that
    // brought the request. With -1 the choice is left to transport_send.
    if (tr)
        sock = tr->out_socket > 0 ? tr->out_socket : (tr->in_socket > 0 ? tr->in_socket : -1);
    const int r = transport_send(s, text, len, ip.c_str(), dport, sock);
    osip_free(text);
    return r;
}

// One step of the transaction layer; the caller must hold the stack's lock. Timers run first
// because they queue the timeout events that the machines then consume.
void run_state_machines(SipStack* s)
{
    t_current = s;
    osip_t* o = s->osip;
    osip_timers_ict_execute(o);
    osip_timers_ist_execute(o);
    osip_timers_nict_execute(o);
    osip_timers_nist_execute(o);
    // A callback may queue a new event, such as a response, on a list that has already been worked
    // through. Repeating the round lets it go out now instead of at the next poll.
    for (int pass = 0; pass < 3; ++pass) {
        osip_ict_execute(o);
        osip_ist_execute(o);
        osip_nict_execute(o);
        osip_nist_execute(o);
    }
    osip_retransmissions_execute(o);
    // Freed only here, after osip has finished with its lists. The call code is told first, while
    // the pointer is still valid.
    for (osip_transaction_t* tr : s->dead) {
        s->to_tags.erase(tr->transactionid);
        call_on_transaction_end(s, tr);
        osip_remove_transaction(o, tr);
        osip_transaction_free2(tr);
    }
    s->dead.clear();
    call_check_unacked(s);
    call_release_closed(s);
}

// Body of the worker thread. The lock is dropped while waiting in transport_poll, so public
// functions can run meanwhile, and taken again for the state machines.
void stack_thread(SipStack* s)
{
    for (;;) {
        int timeout = 50;
        {
            std::lock_guard<std::recursive_mutex> g(s->lock);
            // Read under the lock, as sipstack_quit sets it there.
            if (s->stop)
                break;
            struct timeval tv {
                1, 0
            };
            osip_timers_gettimeout(s->osip, &tv);
            const long ms = tv.tv_sec * 1000 + tv.tv_usec / 1000;
            // The wait is 50 ms at most and shorter when an osip timer is due sooner: 20 ms to the
            // next timer gives 20, an overdue one gives 0.
            if (ms < timeout)
                timeout = ms < 0 ? 0 : static_cast<int>(ms);
        }
        transport_poll(s, timeout); // reads and hands each message to handle_incoming under the lock
        std::lock_guard<std::recursive_mutex> g(s->lock);
        run_state_machines(s);
    }
}

void free_registrations(SipStack* s)
{
    for (auto& [rid, r] : s->regs) {
        if (r.last)
            osip_message_free(r.last);
        for (osip_message_t* m : r.challenge)
            if (m)
                osip_message_free(m);
    }
    s->regs.clear();
}

// Via for a request we send, with a fresh branch.
void set_via(SipStack* s, osip_message_t* m, const std::string& towards)
{
    osip_via_t* old = nullptr;
    // The message is often a clone of an earlier request and still carries that one's Via, so the
    // list is emptied first. The removed item is no longer owned by the list and must be freed
    // here.
    while (osip_message_get_via(m, 0, &old) >= 0 && old) {
        osip_list_remove(&m->vias, 0);
        osip_via_free(old);
        old = nullptr;
    }
    char ip[128] = {};
    // The masqueraded public address comes first, then the bound one, then a guess, and loopback
    // if even that fails. contact_for uses the same order, so Via and Contact agree.
    if (!s->masq_ip.empty())
        std::snprintf(ip, sizeof ip, "%s", s->masq_ip.c_str());
    else if (!s->bound_ip.empty())
        std::snprintf(ip, sizeof ip, "%s", s->bound_ip.c_str());
    else if (sipstack_guess_localip(s, s->family, ip, sizeof ip) != 0)
        std::snprintf(ip, sizeof ip, "%s", s->family == kSipFamilyIpv6 ? "::1" : "127.0.0.1");
    (void)towards;
    const int port = s->masq_port ? s->masq_port : s->port;
    // A colon can only occur in an IPv6 address, which needs brackets before the port.
    const bool v6 = std::strchr(ip, ':') != nullptr;
    char via[512];
    // A new branch makes osip and the peer treat the message as a new transaction. The rport
    // parameter asks the peer to answer to the port it sees the request come from.
    std::snprintf(via, sizeof via, "SIP/2.0/%s %s%s%s:%d;rport;branch=z9hG4bK%s",
        s->transport == kSipTcp ? (s->secure ? "TLS" : "TCP") : "UDP", v6 ? "[" : "", ip, v6 ? "]" : "", port,
        random_token(10).c_str());
    osip_message_set_via(m, via);
}

std::string user_of(const osip_message_t* m)
{
    return m && m->from && m->from->url && m->from->url->username ? m->from->url->username : "";
}

// Builds the address at which we can be reached, with the configured display name in front if
// there is one. For user 200 over TLS it is sip:200@host:port;transport=tls in angle brackets; UDP
// adds no transport parameter.
std::string contact_for(SipStack* s, const std::string& user)
{
    char ip[128] = {};
    if (!s->masq_ip.empty())
        std::snprintf(ip, sizeof ip, "%s", s->masq_ip.c_str());
    else if (!s->bound_ip.empty())
        std::snprintf(ip, sizeof ip, "%s", s->bound_ip.c_str());
    else
        sipstack_guess_localip(s, s->family, ip, sizeof ip);
    const int port = s->masq_port ? s->masq_port : s->port;
    const bool v6 = std::strchr(ip, ':') != nullptr;
    std::string c;
    if (!s->contact_display.empty())
        c = s->contact_display + " ";
    c += "<sip:";
    if (!user.empty())
        c += user + "@";
    c += v6 ? "[" + std::string(ip) + "]" : std::string(ip);
    c += ":" + std::to_string(port);
    if (s->transport == kSipTcp)
        c += s->secure ? ";transport=tls" : ";transport=tcp";
    c += ">";
    return c;
}

void set_expires(osip_message_t* m, int expires)
{
    // osip_message_set_expires adds a header and does not replace one, so old ones are removed
    // first. The index stays put after a removal because the next header moves into its place.
    for (int i = 0; !osip_list_eol(&m->headers, i);) {
        auto* h = static_cast<osip_header_t*>(osip_list_get(&m->headers, i));
        if (h && h->hname && osip_strcasecmp(h->hname, "expires") == 0) {
            osip_list_remove(&m->headers, i);
            osip_header_free(h);
        } else {
            ++i;
        }
    }
    osip_message_set_expires(m, std::to_string(expires).c_str());
}

// A clone still has the answers to earlier challenges; left in, they would go out beside the new
// ones.
void remove_auth_headers(osip_message_t* m)
{
    osip_authorization_t* a = nullptr;
    while (!osip_list_eol(&m->authorizations, 0)) {
        a = static_cast<osip_authorization_t*>(osip_list_get(&m->authorizations, 0));
        osip_list_remove(&m->authorizations, 0);
        osip_authorization_free(a);
    }
    while (!osip_list_eol(&m->proxy_authorizations, 0)) {
        a = static_cast<osip_authorization_t*>(osip_list_get(&m->proxy_authorizations, 0));
        osip_list_remove(&m->proxy_authorizations, 0);
        osip_authorization_free(a);
    }
}

// A further request with the same Call-ID needs a higher number, or the server takes it for an old
// one. The number's text belongs to osip, so it is freed and copied with osip's functions.
void bump_cseq(osip_message_t* m)
{
    const unsigned long n = std::strtoul(m->cseq->number, nullptr, 10) + 1;
    osip_free(m->cseq->number);
    m->cseq->number = osip_strdup(std::to_string(n).c_str());
}

// Next REGISTER of a registration: the last one with a higher CSeq and a new branch.
osip_message_t* next_register(SipStack* s, Registration& r, int expires)
{
    osip_message_t* m = nullptr;
    // Without an earlier REGISTER there is nothing to build on. The stored message itself is not
    // touched; sipstack_register_send replaces it once the new one is queued.
    if (!r.last || osip_message_clone(r.last, &m) != 0)
        return nullptr;
    bump_cseq(m);
    set_via(s, m, r.next_hop);
    remove_auth_headers(m);
    set_expires(m, expires);
    osip_contact_t* c = nullptr;
    if (osip_message_get_contact(m, 0, &c) >= 0 && c) {
        osip_generic_param_t* p = nullptr;
        // An expires parameter on the Contact overrides the Expires header, so both must show the
        // same value.
        if (osip_contact_param_get_byname(c, const_cast<char*>("expires"), &p) == 0 && p) {
            osip_free(p->gvalue);
            p->gvalue = osip_strdup(std::to_string(expires).c_str());
        }
    }
    // Answer the last challenges right away so that a refresh costs one round trip.
    for (const osip_message_t* ch : r.challenge)
        if (ch)
            add_digest(s, m, ch, true);
    r.expires = expires;
    return m;
}

// Takes ownership of m, also on failure, and sets *tid only on 0. A result of 0 means queued: the
// worker sends it, and a network error shows up later through cb_transport_error.
int send_request(SipStack* s, osip_message_t* m, const std::string& ip, int port, int* tid)
{
    osip_transaction_t* tr = nullptr;
    const bool invite = MSG_IS_INVITE(m);
    if (osip_transaction_init(&tr, invite ? ICT : NICT, s->osip, m) != 0) {
        osip_message_free(m);
        return -1;
    }
    // The resolved address is handed to osip, so that it does not pick a destination from the
    // message itself. The copy is osip's to free.
    if (invite)
        osip_ict_set_destination(tr->ict_context, osip_strdup(ip.c_str()), port);
    else
        osip_nict_set_destination(tr->nict_context, osip_strdup(ip.c_str()), port);
    osip_event_t* e = osip_new_outgoing_sipmessage(m);
    e->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, e);
    *tid = tr->transactionid;
    wake_thread(s);
    return 0;
}

bool challenge_stale(const osip_message_t* ch)
{
    osip_www_authenticate_t* w = nullptr;
    if (ch->status_code == 407)
        osip_message_get_proxy_authenticate(ch, 0, &w);
    else
        osip_message_get_www_authenticate(ch, 0, &w);
    // stale=true means that the credentials were accepted but the nonce had expired, so another
    // try with the new nonce makes sense.
    return w && w->stale && osip_strcasecmp(unquote(w->stale).c_str(), "true") == 0;
}

// Repeats the last REGISTER with an answer to the challenge that on_register_answer stored.
// Returns 0 when it was queued and -1 when nothing was due or no answer was possible.
int retry_with_auth(SipStack* s, Registration& r)
{
    const int k = r.due_slot;
    if (!r.retry_due || !r.challenge[k])
        return -1;
    // Cleared before the checks, so a challenge we cannot answer is not taken up again at each
    // pass.
    r.retry_due = false;
    // One answer per challenge; a second one only when the server says the nonce went stale.
    // A registrar and a proxy may each challenge: the retry answers both.
    if (r.auth_tries[k] >= 1 && !challenge_stale(r.challenge[k]))
        return -1;
    osip_message_t* m = nullptr;
    if (osip_message_clone(r.last, &m) != 0)
        return -1;
    bump_cseq(m);
    set_via(s, m, r.next_hop);
    remove_auth_headers(m);
    // The challenge just received must be answered for the retry to be worth sending. The one in
    // the other slot is added if possible, and its failure is ignored.
    if (!add_digest(s, m, r.challenge[k], true)) {
        osip_message_free(m);
        return -1;
    }
    if (r.challenge[1 - k])
        add_digest(s, m, r.challenge[1 - k], true);
    ++r.auth_tries[k];
    osip_message_t* keep = nullptr;
    // send_request takes m, so the copy for later refreshes is made beforehand.
    osip_message_clone(m, &keep);
    int tid = 0;
    // Goes to the address used before, without a new look-up, since the nonce comes from that
    // server.
    if (send_request(s, m, r.next_hop, r.next_port, &tid) != 0) {
        osip_message_free(keep);
        return -1;
    }
    // The old message is given up only after the new one is queued; a failure above leaves the
    // registration as it was.
    osip_message_free(r.last);
    r.last = keep;
    r.tid = tid;
    return 0;
}

} // namespace sipstack_detail

// ---- life cycle -------------------------------------------------------------------------

SipStack* sipstack_new()
{
    return new SipStack;
}

// Shuts down first, because the worker thread uses the object. Null is accepted.
void sipstack_free(SipStack* s)
{
    if (!s)
        return;
    sipstack_quit(s);
    delete s;
}

// Sets up osip and its callbacks but opens no socket and starts no thread; sipstack_listen does
// that. A second call returns 0 and changes nothing.
int sipstack_init(SipStack* s)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (s->initialised)
        return 0;
    parser_once();
    if (osip_init(&s->osip) != 0)
        return -1;
    // stack_of depends on this, so it must be in place before a callback can run.
    osip_set_application_context(s->osip, s);
    osip_set_cb_send_message(s->osip, cb_send);
    for (int t = OSIP_NICT_STATUS_1XX_RECEIVED; t <= OSIP_NICT_STATUS_3456XX_RECEIVED_AGAIN; ++t)
        osip_set_message_callback(s->osip, t, cb_nict);
    // These must follow the loop above, which has put cb_nict on the same entries. Repeated final
    // answers would otherwise be handled as new ones.
    osip_set_message_callback(s->osip, OSIP_NICT_STATUS_2XX_RECEIVED_AGAIN, cb_ignore);
    osip_set_message_callback(s->osip, OSIP_NICT_STATUS_3456XX_RECEIVED_AGAIN, cb_ignore);
    osip_set_message_callback(s->osip, OSIP_NICT_STATUS_TIMEOUT, cb_nict_timeout);
    for (int t = OSIP_ICT_STATUS_1XX_RECEIVED; t <= OSIP_ICT_STATUS_6XX_RECEIVED; ++t)
        osip_set_message_callback(s->osip, t, cb_ict);
    osip_set_message_callback(s->osip, OSIP_ICT_STATUS_TIMEOUT, cb_ict);
    for (int t = OSIP_NIST_REGISTER_RECEIVED; t <= OSIP_NIST_REQUEST_RECEIVED_AGAIN; ++t)
        osip_set_message_callback(s->osip, t, cb_nist);
    osip_set_message_callback(s->osip, OSIP_IST_INVITE_RECEIVED, cb_ist);
    for (int t = OSIP_ICT_KILL_TRANSACTION; t <= OSIP_NIST_KILL_TRANSACTION; ++t)
        osip_set_kill_transaction_callback(s->osip, t, cb_kill);
    for (int t = OSIP_ICT_TRANSPORT_ERROR; t <= OSIP_NIST_TRANSPORT_ERROR; ++t)
        osip_set_transport_error_callback(s->osip, t, cb_transport_error);
    s->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s->stop = false;
    s->initialised = true;
    return 0;
}

bool sipstack_running(SipStack* s)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    return s->initialised;
}

// Stops the worker and returns the object to its state before sipstack_init, which may be called
// again. Options and credentials are kept. It must not be called on the worker thread, which it
// joins.
void sipstack_quit(SipStack* s)
{
    {
        std::lock_guard<std::recursive_mutex> g(s->lock);
        if (!s->initialised)
            return;
        s->stop = true;
        wake_thread(s);
    }
    // The lock has to be free here: the worker needs it to see the stop flag, and joining with it
    // held would wait forever.
    if (s->thread.joinable())
        s->thread.join();
    std::lock_guard<std::recursive_mutex> g(s->lock);
    transport_close_all(s);
    free_registrations(s);
    call_free_all(s);
    // Transactions still in the lists go with osip_release.
    for (osip_transaction_t* tr : s->dead) {
        // Transactions already reported as finished are removed before drop below walks the lists,
        // so none of them is freed twice.
        osip_remove_transaction(s->osip, tr);
        osip_transaction_free2(tr);
    }
    s->dead.clear();
    auto drop = [&](osip_list_t* l) {
        // Removing a transaction takes it off the list, so the first entry is a new one each time
        // until the list is empty.
        while (!osip_list_eol(l, 0)) {
            auto* tr = static_cast<osip_transaction_t*>(osip_list_get(l, 0));
            osip_remove_transaction(s->osip, tr);
            osip_transaction_free2(tr);
        }
    };
    drop(&s->osip->osip_ict_transactions);
    drop(&s->osip->osip_ist_transactions);
    drop(&s->osip->osip_nict_transactions);
    drop(&s->osip->osip_nist_transactions);
    osip_release(s->osip);
    s->osip = nullptr;
    if (s->wake >= 0)
        close(s->wake);
    s->wake = -1;
    s->to_tags.clear();
    s->dns.clear();
    s->masq_ip.clear();
    s->masq_port = 0;
    // sipstack_listen takes a non-zero port as a sign that it already listens, so this reset
    // permits a later start.
    s->port = 0;
    s->bound_ip.clear();
    s->initialised = false;
    std::lock_guard<std::mutex> e(s->ev_lock);
    for (SipEvent* ev : s->events)
        sipstack_event_free(ev);
    s->events.clear();
}

// The lock is recursive, so an application may hold it around several calls that each take it
// again.
void sipstack_lock(SipStack* s)
{
    s->lock.lock();
}
void sipstack_unlock(SipStack* s)
{
    s->lock.unlock();
}

// Returns -1 for an option it does not know, which includes the text options. The values are
// stored as given, without a range check.
int sipstack_set_option(SipStack* s, SipOption opt, int value)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    switch (opt) {
    case SIP_OPT_OUTBOUND:
        s->outbound = value;
        return 0;
    case SIP_OPT_DNS_CACHE:
        s->dns_cache = value;
        // Switching the cache off also forgets what it holds, so switching it on later starts with
        // new look-ups.
        if (!value)
            s->dns.clear();
        return 0;
    case SIP_OPT_UDP_KEEP_ALIVE:
        s->keepalive_ms = value;
        return 0;
    case SIP_OPT_DNS_CAPABILITIES:
        s->dns_caps = value;
        return 0;
    case SIP_OPT_USE_RPORT:
        s->use_rport = value;
        return 0;
    case SIP_OPT_DSCP:
        s->dscp = value;
        return 0;
    case SIP_OPT_SESSION_TIMERS:
        s->session_timer = value;
        return 0;
    case SIP_OPT_IPV6:
        s->ipv6 = value;
        // The family steers both the look-ups in resolve_host and the local address that set_via
        // and contact_for put into messages.
        s->family = value ? kSipFamilyIpv6 : kSipFamilyIpv4;
        return 0;
    case SIP_OPT_TLS_VERIFY:
        s->tls_verify = value;
        return 0;
    default:
        return -1;
    }
}

int sipstack_set_option_text(SipStack* s, SipOption opt, const char* value)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    char clean[256];
    // These texts end up in headers, so line breaks are removed and the length is limited to 255
    // characters.
    sip_strip_crlf(value, clean, sizeof clean);
    switch (opt) {
    case SIP_OPT_CONTACT_DISPLAY_NAME:
        s->contact_display = clean;
        return 0;
    case SIP_OPT_USER_AGENT:
        s->user_agent = clean;
        return 0;
    case SIP_OPT_CONTACT_USER:
        s->contact_user = clean;
        return 0;
    default:
        return -1;
    }
}

int sipstack_local_port(SipStack* s)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    return s->port;
}

// Makes new Via and Contact headers show another address, such as the public one. An empty or null
// ip and a port of 0 each go back to the local value. A REGISTER built from an earlier one keeps
// its old Contact.
void sipstack_masquerade_contact(SipStack* s, const char* ip, int port)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    s->masq_ip = ip ? ip : "";
    s->masq_port = port;
}

int sipstack_guess_localip(SipStack* s, int family, char* out, size_t size)
{
    // The address the kernel would send from towards a public address (nothing is sent).
    const bool v6 = family == kSipFamilyIpv6;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // out is left untouched in this case, so callers fill it beforehand.
    if (fd < 0)
        return -1;
    sockaddr_storage ss {};
    socklen_t sl;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(9);
        inet_pton(AF_INET6, "2001:db8::1", &a->sin6_addr);
        sl = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(9);
        inet_pton(AF_INET, "192.0.2.1", &a->sin_addr);
        sl = sizeof *a;
    }
    int r = -1;
    // Connecting a datagram socket makes the kernel choose a route and with it a source address,
    // which getsockname then reads back.
    if (connect(fd, reinterpret_cast<sockaddr*>(&ss), sl) == 0) {
        sockaddr_storage me {};
        socklen_t ml = sizeof me;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &ml) == 0) {
            const void* addr = v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&me)->sin6_addr)
                                  : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&me)->sin_addr);
            if (inet_ntop(v6 ? AF_INET6 : AF_INET, addr, out, static_cast<socklen_t>(size)))
                r = 0;
        }
    }
    close(fd);
    if (r != 0 && size > 0) // no route at all: loopback
        r = std::snprintf(out, size, "%s", v6 ? "::1" : "127.0.0.1") > 0 ? 0 : -1;
    (void)s;
    return r;
}

int sipstack_listen(SipStack* s, int transport, bool secure, const char* addr, int port, int family)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    // May succeed once per sipstack_init, as a non-zero port shows that a transport is open. The
    // result -1 means a wrong state and -3 a transport that cannot be had; other values come from
    // transport_open.
    if (!s->initialised || s->port != 0)
        return -1;
    if (transport != kSipUdp && transport != kSipTcp)
        return -3;
    if (secure && transport == kSipUdp) {
        log_printf(3, "sip: DTLS is not available");
        return -3;
    }
    // The TLS set-up has to succeed before a port is opened, so a failure leaves nothing behind to
    // close.
    if (secure && !transport_tls_setup(s))
        return -3;
    s->secure = secure;
    const int r = transport_open(s, transport, addr, port, family);
    if (r != 0)
        return r;
    s->stop = false;
    // Started with the lock held: the worker waits at its first lock until this function has
    // returned.
    s->thread = std::thread(stack_thread, s);
    return 0;
}

// ---- registrations ------------------------------------------------------------------------

int sipstack_register_build_initial(
    SipStack* s, const char* from, const char* proxy, const char* contact, int expires, osip_message_t** reg)
{
    // Builds the first REGISTER of an identity and returns its registration id. The message
    // belongs to the caller until it goes to sipstack_register_send. proxy is the request URI,
    // from serves as From and To.
    std::lock_guard<std::recursive_mutex> g(s->lock);
    *reg = nullptr;
    if (!s->initialised || !from || !proxy)
        return -1;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return -1;
    osip_uri_t* uri = nullptr;
    bool ok = osip_uri_init(&uri) == 0 && osip_uri_parse(uri, proxy) == 0;
    if (!ok) {
        // Until osip_message_set_uri takes it over, the URI is not part of the message and needs
        // its own free.
        if (uri)
            osip_uri_free(uri);
        osip_message_free(m);
        return -1;
    }
    osip_message_set_method(m, osip_strdup("REGISTER"));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_uri(m, uri);
    ok = osip_message_set_from(m, from) == 0 && osip_message_set_to(m, from) == 0;
    if (!ok || !m->from || !m->from->url) {
        osip_message_free(m);
        return -1;
    }
    // Only From gets a tag. Clones made by next_register keep this tag and the Call-ID, which lets
    // the registrar see later requests as one series.
    osip_from_set_tag(m->from, osip_strdup(random_token(8).c_str()));
    char ip[128] = "127.0.0.1";
    sipstack_guess_localip(s, s->family, ip, sizeof ip);
    osip_message_set_call_id(m, (random_token(12) + "@" + ip).c_str());
    osip_message_set_cseq(m, "1 REGISTER");
    osip_message_set_max_forwards(m, "70");
    set_via(s, m, "");
    // The string from contact_for is a temporary, but it lives to the end of this statement and so
    // through the call.
    osip_message_set_contact(m, contact && *contact ? contact : contact_for(s, user_of(m)).c_str());
    set_expires(m, expires);
    char ua[256];
    sip_strip_crlf(s->user_agent.c_str(), ua, sizeof ua);
    if (ua[0])
        osip_message_set_user_agent(m, ua);
    const int rid = s->next_rid++;
    // The new entry has no last message yet, so sipstack_register_build refuses it until
    // sipstack_register_send has stored one.
    Registration& r = s->regs[rid];
    r.rid = rid;
    r.expires = expires;
    *reg = m;
    return rid;
}

// Builds a refresh, or with expires 0 an unregister, from the last REGISTER sent. The stored
// expiry changes here already, before the message is sent.
int sipstack_register_build(SipStack* s, int rid, int expires, osip_message_t** reg)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    *reg = nullptr;
    auto it = s->regs.find(rid);
    if (it == s->regs.end() || !it->second.last)
        return -1;
    // A registrar's Min-Expires holds for every later REGISTER (unregistering aside).
    if (expires > 0 && expires < it->second.min_expires)
        expires = it->second.min_expires;
    *reg = next_register(s, it->second, expires);
    return *reg ? 0 : -1;
}

// Takes ownership of reg whatever the result. On success the registration remembers the message,
// its transaction and the resolved address; the repeat after a challenge and the keep-alive reuse
// that address.
int sipstack_register_send(SipStack* s, int rid, osip_message_t* reg)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    auto it = s->regs.find(rid);
    if (!reg)
        return -1;
    if (it == s->regs.end() || !s->initialised || s->port == 0) {
        osip_message_free(reg);
        return -1;
    }
    Registration& r = it->second;
    std::string ip;
    int port = 0;
    // The look-up can take seconds, and the lock is held during it, so the worker's state machines
    // stand still for that time.
    if (!resolve_next_hop(s, reg, &ip, &port)) {
        log_printf(3, "sip: cannot resolve the registrar");
        osip_message_free(reg);
        return -1;
    }
    osip_header_t* h = nullptr;
    // The header of the message itself decides, so a change the caller made after building it
    // counts.
    if (osip_message_get_expires(reg, 0, &h) >= 0 && h && h->hvalue)
        r.expires = std::atoi(h->hvalue);
    osip_message_t* keep = nullptr;
    // Copied first, since send_request consumes reg.
    if (osip_message_clone(reg, &keep) != 0) {
        osip_message_free(reg);
        return -1;
    }
    int tid = 0;
    if (send_request(s, reg, ip, port, &tid) != 0) {
        osip_message_free(keep);
        return -1;
    }
    if (r.last)
        osip_message_free(r.last);
    r.last = keep;
    r.tid = tid;
    r.next_hop = ip;
    r.next_port = port;
    r.retry_due = false;
    r.retry_at = 0;
    // With a challenge stored the counts stay as they are; on_register_answer resets them on a 2xx
    // and on failures other than 401 and 407.
    if (!r.challenge[0] && !r.challenge[1])
        r.auth_tries[0] = r.auth_tries[1] = 0;
    return 0;
}

// Forgets the registration without telling the registrar; an unregister has to be sent before. A
// late answer then finds no entry and is ignored.
int sipstack_register_remove(SipStack* s, int rid)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    auto it = s->regs.find(rid);
    if (it == s->regs.end())
        return -1;
    if (it->second.last)
        osip_message_free(it->second.last);
    for (osip_message_t* m : it->second.challenge)
        if (m)
            osip_message_free(m);
    s->regs.erase(it);
    return 0;
}

// Adds credentials or replaces those with the same username and realm. An empty realm means that
// they answer whatever realm challenges a REGISTER. The userid, when given, is the name used in
// the digest.
int sipstack_add_authentication_info(
    SipStack* s, const char* username, const char* userid, const char* password, const char* realm)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!username || !password)
        return -1;
    AuthInfo a;
    a.username = username;
    a.userid = userid && *userid ? userid : username;
    a.password = password;
    a.realm = realm ? realm : "";
    for (auto& e : s->auth)
        if (e.username == a.username && e.realm == a.realm) {
            // Realms already learnt survive a change of password, so requests other than REGISTER
            // can still be answered.
            a.learnt = e.learnt;
            e = a;
            return 0;
        }
    s->auth.push_back(a);
    return 0;
}

void sipstack_clear_authentication_info(SipStack* s)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    s->auth.clear();
    s->nonces.clear();
}

// Does the work that falls due with time, and has to be called regularly by the application. Per
// registration the order is an answer to a challenge, a planned retry, then refresh and
// keep-alive; the first two end the pass for it.
void sipstack_automatic_action(SipStack* s)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!s->initialised)
        return;
    const int64_t now = now_ms();
    call_retry_with_auth(s);
    for (auto& [rid, r] : s->regs) {
        if (r.retry_due) {
            retry_with_auth(s, r);
            continue;
        }
        if (r.retry_at && now >= r.retry_at && r.last) {
            // Cleared before sending, so the next pass does not send again while the answer is
            // still awaited.
            r.retry_at = 0;
            if (osip_message_t* m = next_register(s, r, r.expires))
                sipstack_register_send(s, rid, m);
            // Sending changes the entry but neither adds nor removes one, so the loop over the map
            // stays valid.
            continue;
        }
        // The factor 900 joins 90 % with the step from seconds to milliseconds: 600 s granted
        // makes the refresh due after 540000 ms.
        if (r.ok_at && r.granted > 0 && r.last && now - r.ok_at >= int64_t(r.granted) * 900) {
            // Refresh at 90 % of the granted time.
            r.ok_at = 0;
            osip_message_t* m = next_register(s, r, r.expires);
            if (m)
                sipstack_register_send(s, rid, m);
        }
        // Only for UDP and while a registration is granted: the regular packet keeps address
        // translators between us and the registrar from closing the path for incoming calls.
        if (s->keepalive_ms > 0 && r.granted > 0 && !r.next_hop.empty() && s->transport == kSipUdp
            && now - r.keepalive_at >= s->keepalive_ms) {
            r.keepalive_at = now;
            transport_send(s, "\r\n\r\n", 4, r.next_hop.c_str(), r.next_port, -1);
        }
    }
}

// Reacts to an event the application has just taken: a 401 or 407 is answered with credentials.
// The event stays the caller's. The result 0 means it was dealt with, -1 that nothing was done.
int sipstack_default_action(SipStack* s, const SipEvent* ev)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!ev || !s->initialised)
        return -1;
    const int status = sipstack_event_status(ev);
    if (ev->type == SIP_CALL_REQUESTFAILURE && (status == 401 || status == 407)) {
        call_retry_with_auth(s);
        return 0;
    }
    if (ev->type == SIP_REGISTRATION_FAILURE && (status == 401 || status == 407)) {
        auto it = s->regs.find(ev->rid);
        // If sipstack_automatic_action has already answered this challenge, the flag is down and
        // this returns -1 without sending twice.
        if (it != s->regs.end())
            return retry_with_auth(s, it->second);
    }
    if (ev->type == SIP_MESSAGE_REQUESTFAILURE && (status == 401 || status == 407) && ev->request && ev->response
        && MSG_IS_MESSAGE(ev->request)) {
        // One authenticated retry: a request that already carried credentials is not repeated.
        if (!osip_list_eol(&ev->request->authorizations, 0) || !osip_list_eol(&ev->request->proxy_authorizations, 0))
            return -1;
        osip_message_t* m = nullptr;
        if (osip_message_clone(ev->request, &m) != 0)
            return -1;
        bump_cseq(m);
        set_via(s, m, "");
        remove_auth_headers(m);
        // Called with from_registrar false, so only credentials for this realm, or ones that
        // learnt it from a REGISTER, are used.
        if (!add_digest(s, m, ev->response, false)) {
            osip_message_free(m);
            return -1;
        }
        return sipstack_message_send_request(s, m) > 0 ? 0 : -1;
    }
    return -1;
}

// ---- events -------------------------------------------------------------------------------

SipEvent* sipstack_event_wait(SipStack* s, int sec, int ms)
{
    // Uses the queue's own lock and not the stack's, so the worker can go on while the application
    // waits. With 1 and 500 it waits up to 1.5 s, with 0 and 0 it just looks. The caller must free
    // the event.
    std::unique_lock<std::mutex> g(s->ev_lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(sec) + std::chrono::milliseconds(ms);
    // The condition is tested again after each wake-up, which covers wake-ups without cause.
    s->ev_cond.wait_until(g, until, [&] { return !s->events.empty(); });
    if (s->events.empty())
        return nullptr;
    SipEvent* ev = s->events.front();
    s->events.pop_front();
    return ev;
}

void sipstack_event_free(SipEvent* ev)
{
    if (!ev)
        return;
    if (ev->request)
        osip_message_free(ev->request);
    if (ev->response)
        osip_message_free(ev->response);
    if (ev->ack)
        osip_message_free(ev->ack);
    delete ev;
}

// Gives -1 when the event holds no response, for example after a timeout or for an incoming
// request.
int sipstack_event_status(const SipEvent* ev)
{
    return ev && ev->response ? ev->response->status_code : -1;
}

// ---- answers ------------------------------------------------------------------------------

namespace sipstack_detail
{
// Looks through both kinds of server transactions. Null means that the transaction has ended, so
// an answer given too late fails in the callers.
osip_transaction_t* find_server_transaction(SipStack* s, int tid)
{
    for (osip_list_t* l : { &s->osip->osip_nist_transactions, &s->osip->osip_ist_transactions }) {
        osip_list_iterator_t it;
        for (auto* tr = static_cast<osip_transaction_t*>(osip_list_get_first(l, &it)); tr;
             tr = static_cast<osip_transaction_t*>(osip_list_get_next(&it)))
            if (tr->transactionid == tid)
                return tr;
    }
    return nullptr;
}
} // namespace sipstack_detail

// Builds an answer to a request that was reported as an event. The caller owns *answer and may add
// to it before sipstack_message_send_answer.
int sipstack_message_build_answer(SipStack* s, int tid, int status, osip_message_t** answer)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    *answer = nullptr;
    if (!s->initialised || status < 101 || status > 699)
        return -1;
    osip_transaction_t* tr = find_server_transaction(s, tid);
    // A completed transaction has had its final response, so a second one is refused. INVITEs are
    // not answered through this function.
    if (!tr || tr->ctx_type != NIST || tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED)
        return -1;
    *answer = build_response(s, tr, status);
    if (*answer && tr->orig_request && MSG_IS_OPTIONS(tr->orig_request) && status < 300)
        osip_message_set_allow(*answer, kAllow);
    return *answer ? 0 : -1;
}

// With a null answer a plain response of the given status is built. A given one is taken over,
// also on failure. The transaction is looked up anew, as it may have ended since the answer was
// built.
int sipstack_message_send_answer(SipStack* s, int tid, int status, osip_message_t* answer)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!answer && sipstack_message_build_answer(s, tid, status, &answer) != 0)
        return -1;
    osip_transaction_t* tr = s->initialised ? find_server_transaction(s, tid) : nullptr;
    if (!tr || tr->ctx_type != NIST) {
        osip_message_free(answer);
        return -1;
    }
    send_response(tr, answer);
    wake_thread(s);
    return 0;
}

// ---- incoming -----------------------------------------------------------------------------

namespace
{

// A bad request still gets an answer when it names where answers go (RFC 3261 8.2, 16.3).
void answer_statelessly(SipStack* s, osip_message_t* req, const char* ip, int port, int sock, int status)
{
    osip_via_t* via = nullptr;
    // Without these fields the response could not be matched by the sender, so none is sent.
    if (!req->from || !req->to || !req->call_id || !req->cseq || osip_message_get_via(req, 0, &via) < 0 || !via)
        return;
    osip_message_t* r = nullptr;
    if (osip_message_init(&r) != 0)
        return;
    osip_message_set_version(r, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(r, status);
    osip_message_set_reason_phrase(r, osip_strdup(osip_message_get_reason(status)));
    osip_via_t* v = nullptr;
    for (int i = 0; osip_message_get_via(req, i, &v) >= 0; ++i) {
        osip_via_t* c = nullptr;
        if (osip_via_clone(v, &c) == 0)
            osip_list_add(&r->vias, c, -1);
    }
    osip_from_clone(req->from, &r->from);
    osip_to_clone(req->to, &r->to);
    osip_call_id_clone(req->call_id, &r->call_id);
    osip_cseq_clone(req->cseq, &r->cseq);
    osip_message_set_content_length(r, "0");
    char* text = nullptr;
    size_t n = 0;
    if (osip_message_to_str(r, &text, &n) == 0 && text)
        transport_send(s, text, n, ip, port, sock);
    osip_free(text);
    osip_message_free(r);
}

// False when the message names a Content-Length that is not a decimal number or exceeds the
// body that came with it (RFC 3261 18.3); *header_end is where the body starts.
bool content_length_sound(const char* buf, size_t len, size_t* header_end)
{
    const std::string_view text(buf, len);
    // The body starts after the first empty line. Plain line feeds are accepted when no CRLF pair
    // is found.
    size_t end = text.find("\r\n\r\n");
    size_t body = end == std::string_view::npos ? std::string_view::npos : end + 4;
    if (end == std::string_view::npos) {
        end = text.find("\n\n");
        body = end == std::string_view::npos ? len : end + 2;
    }
    *header_end = body;
    if (end == std::string_view::npos)
        return true; // no body at all: nothing to compare
    size_t pos = 0;
    while (pos < end) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos || eol > end)
            eol = end;
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        // The header also exists in a one-letter form, l. Each line that matches is checked, not
        // just the first.
        if (!(name.size() == 1 && (name[0] == 'l' || name[0] == 'L'))
            && !(name.size() == 14 && strncasecmp(name.data(), "content-length", 14) == 0))
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        // Ten digits at most keep the sum below far from overflowing.
        if (value.empty() || value.size() > 10)
            return false;
        uint64_t n = 0;
        for (const char ch : value) {
            if (ch < '0' || ch > '9')
                return false;
            n = n * 10 + static_cast<uint64_t>(ch - '0');
        }
        // With 500 bytes received and the body at offset 480, a value of 25 is refused and 20
        // passes. A smaller value passes too.
        if (n > len - body)
            return false;
    }
    return true;
}

} // namespace

namespace sipstack_detail
{

// Takes one message from the transport to osip. The caller holds the lock; ip and port are the
// sender's, and sock is the socket it came on or -1. Nothing is processed yet at the end: the
// event waits for run_state_machines.
void handle_incoming(SipStack* s, const char* buf, size_t len, const char* ip, int port, int sock)
{
    osip_message_t* m = nullptr;
    size_t header_end = 0;
    if (!content_length_sound(buf, len, &header_end)) {
        // The body is cut or the length is nonsense: the request is refused, not left to be
        // retransmitted for 32 s. Its headers alone say where the answer goes.
        log_printf(3, "sip: message from %s:%d with a wrong Content-Length refused", ip, port);
        // Only the header part is kept, and the loop below takes the wrong length lines out, so
        // that the parser can still read the rest.
        std::string head(buf, header_end);
        // The search starts at the first line end, so the start line is not taken for a header.
        for (size_t at = 0; (at = head.find('\n', at)) != std::string::npos;) {
            const size_t next = at + 1;
            const size_t colon = head.find(':', next);
            const size_t eol = head.find('\n', next);
            if (colon != std::string::npos && colon < eol) {
                std::string name = head.substr(next, colon - next);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                    name.pop_back();
                if (strcasecmp(name.c_str(), "content-length") == 0 || strcasecmp(name.c_str(), "l") == 0) {
                    // The position is not moved on after an erase, because the following line now
                    // starts at the same place.
                    head.erase(next, eol == std::string::npos ? std::string::npos : eol - next + 1);
                    continue;
                }
            }
            at = next;
        }
        // A message that parses but fails our checks will do here, since it only has to say where
        // the answer goes. An ACK is never answered.
        if (parse_message(head.data(), head.size(), &m) != -1 && m && MSG_IS_REQUEST(m) && !MSG_IS_ACK(m))
            answer_statelessly(s, m, ip, port, sock, 400);
        if (m)
            osip_message_free(m);
        return;
    }
    const int parsed = parse_message(buf, len, &m);
    if (parsed != 0) {
        log_printf(3, "sip: dropped a malformed message of %zu bytes from %s:%d", len, ip, port);
        // Only -2 comes with a message; the test of parsed must stay first, as m is null after -1.
        if (parsed == -2 && MSG_IS_REQUEST(m) && !MSG_IS_ACK(m))
            answer_statelessly(s, m, ip, port, sock, 400);
        if (m)
            osip_message_free(m);
        return;
    }
    if (MSG_IS_REQUEST(m)) {
        // Notes the sender's address in the top Via where it differs. cb_send reads it from there,
        // because responses copy the Via list.
        osip_message_fix_last_via_header(m, ip, port);
        // With rport the source address goes into received even when it is the one in sent-by
        // (RFC 3581 4): the peer learns both halves of where it is seen from.
        osip_via_t* via = nullptr;
        osip_generic_param_t* p = nullptr;
        if (osip_message_get_via(m, 0, &via) >= 0 && via
            && osip_via_param_get_byname(via, const_cast<char*>("rport"), &p) == 0 && p) {
            p = nullptr;
            if (osip_via_param_get_byname(via, const_cast<char*>("received"), &p) != 0 || !p)
                osip_via_set_received(via, osip_strdup(ip));
        }
    }
    // Allocated with osip's function since osip_event_free releases it. From here on the event
    // owns the message.
    osip_event_t* e = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
    if (!e) {
        osip_message_free(m);
        return;
    }
    std::memset(e, 0, sizeof *e);
    e->sip = m;
    if (MSG_IS_REQUEST(m))
        e->type = MSG_IS_INVITE(m) ? RCV_REQINVITE : MSG_IS_ACK(m) ? RCV_REQACK : RCV_REQUEST;
    else
        e->type = m->status_code < 200 ? RCV_STATUS_1XX : m->status_code < 300 ? RCV_STATUS_2XX : RCV_STATUS_3456XX;
    // Covers answers to our requests and repeats of requests we already handle; osip then owns the
    // event. What comes after belongs to no transaction.
    if (osip_find_transaction_and_add_event(s->osip, e) == 0)
        return;
    if (MSG_IS_ACK(m)) {
        call_on_ack(s, m); // the ACK of a 2xx is a transaction of its own
        osip_event_free(e);
        return;
    }
    // An INVITE client transaction ends with its first 2xx, so repeats of that answer end up here
    // and go to the call code. Other stray responses are dropped.
    if (MSG_IS_RESPONSE(m)) {
        if (m->status_code >= 200 && m->status_code < 300 && MSG_IS_RESPONSE_FOR(m, "INVITE"))
            call_on_2xx_again(s, m);
        osip_event_free(e);
        return;
    }
    osip_transaction_t* tr = osip_create_transaction(s->osip, e);
    if (!tr) {
        osip_event_free(e);
        return;
    }
    // Remembered so that cb_send answers over the same socket.
    if (sock > 0) {
        osip_transaction_set_in_socket(tr, sock);
        osip_transaction_set_out_socket(tr, sock);
    }
    // Creating the transaction does not hand it the request, so the event is queued explicitly.
    osip_transaction_add_event(tr, e);
}

} // namespace sipstack_detail

// Runs parsing and the state machines on the calling thread, so the effects are there when it
// returns. With no socket given, answers leave by the address in the Via.
void sipstack_feed_for_test(SipStack* s, const char* buf, size_t len, const char* ip, int port)
{
    std::lock_guard<std::recursive_mutex> g(s->lock);
    if (!s->initialised)
        return;
    handle_incoming(s, buf, len, ip, port, -1);
    run_state_machines(s);
}
