/*
 * Runs one SIP client on top of the sipstack layer, from a settings record to headers,
 * registration, calls and shutdown. sip_client_create parses the record into accounts, where slot
 * 0 is the main user and later slots come from the extra rows. sip_register and sip_connect both
 * go through sip_init, which opens the transport and builds the From, proxy and route texts that
 * the REGISTER requests use. The caller then polls sip_poll_event, which handles at most one event
 * per call and moves registration_state between 0 (none), 1 (sent, waiting) and 2 (registered).
 * sip_disconnect ends the call first, then unregisters, then quits the stack, so that the next
 * sip_init starts afresh. Calls into the stack that build or send requests are made between
 * sipstack_lock and sipstack_unlock.
 */
#include "engine/sip/sipclient.h"
#include "engine/sip/stun.h"
#include "engine/util.h"
#include "logging/log.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace
{

const char* kAllow = "INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, NOTIFY, MESSAGE, UPDATE, SUBSCRIBE";

// Declared apart from its definition because the attribute, which lets the compiler check
// arguments from the third on against the format, cannot follow the declarator of a definition.
template <size_t N> void format_bounded(char (&dst)[N], const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes all or nothing: a text that does not fit leaves an empty string, since a cut URI could
// still look valid and name another host. N comes from the array type, so a plain pointer does not
// compile here.
template <size_t N> void format_bounded(char (&dst)[N], const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(dst, N, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it needed without the terminator, so n == N already means that
    // one character was lost.
    if (n < 0 || static_cast<size_t>(n) >= N)
        dst[0] = 0;
}

// The user part of a SIP URI: characters outside RFC 3261's user set are %-escaped so that a
// user text cannot break the header it goes into.
template <size_t N> void escape_user(char (&dst)[N], const char* src)
{
    // '%' is not in the set, so text that is already escaped gets escaped again: "a%20" becomes
    // "a%2520".
    static const char* allowed = "-_.!~*'()&=+$,;?/";
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src ? src : ""); *p; ++p) {
        const bool plain = std::isalnum(*p) || std::strchr(allowed, *p);
        // Counts the terminator too. With N = 256 and o = 253, a plain character still fits (255),
        // but an escaped one needs 257, and the whole result is emptied rather than cut.
        if (o + (plain ? 1 : 3) + 1 > N) {
            dst[0] = 0;
            return;
        }
        if (plain) {
            dst[o++] = static_cast<char>(*p);
        } else {
            // The size of 4 covers "%XX" and a terminator, which the next character or the final
            // one overwrites.
            std::snprintf(dst + o, 4, "%%%02X", *p);
            o += 3;
        }
    }
    dst[o] = 0;
}

// Host text for a URI: brackets around an IPv6 address; CR, LF, spaces and angle brackets
// never reach a header.
std::string uri_host(const char* host)
{
    std::string h;
    for (const char* p = host ? host : ""; *p; ++p)
        if (*p != '\r' && *p != '\n' && *p != ' ' && *p != '<' && *p != '>' && *p != '"')
            h += *p;
    // Any colon marks the text as an IPv6 address: "::1" becomes "[::1]", while "[::1]" stays as
    // it is. A colon was found, so h is not empty and front() is valid.
    if (h.find(':') != std::string::npos && h.front() != '[')
        h = "[" + h + "]";
    return h;
}

bool has_text(const char* t)
{
    return t && *t;
}

// Goes through "%s" so that a percent sign in the text is not read as a format.
void log_text(const char* text)
{
    log_printf(3, "%s", text);
}

void build_account_uris(
    SipClient* c, SipAccount& a, const char* host, int port, bool explicit_port, const char* auth_when_foreign)
{
    char user[256];
    escape_user(user, a.user);
    const std::string dom = uri_host(a.domain);
    const std::string srv = uri_host(host);
    format_bounded(a.from, "%s<sip:%s@%s>", c->display_name, user, dom.c_str());
    if (strcasecmp(a.domain, host) != 0) {
        format_bounded(a.proxy, "sip:%s", dom.c_str());
        // A foreign domain may need the login given in front of the server name; without one the
        // account's own user serves.
        copy_bounded(a.auth_user, has_text(auth_when_foreign) ? auth_when_foreign : a.user);
    } else {
        if (explicit_port)
            format_bounded(a.proxy, "sip:%s:%d", srv.c_str(), port);
        else
            format_bounded(a.proxy, "sip:%s", srv.c_str());
        copy_bounded(a.auth_user, a.user);
    }
    // The port is written only when the settings named one, so that otherwise the default lookup
    // for the host applies. "lr" asks for loose routing, which keeps the request URI unchanged on
    // the way.
    if (explicit_port)
        format_bounded(a.route, "<sip:%s:%d;lr>", srv.c_str(), port);
    else
        format_bounded(a.route, "<sip:%s;lr>", srv.c_str());
}

// "user@domain" cuts into user and domain; the domain stays when the text has no '@'.
void take_user(SipAccount& a, const char* text)
{
    // Cuts in the copy, so the source text stays whole. Only the first '@' counts.
    copy_bounded(a.user, text);
    if (char* at = std::strchr(a.user, '@')) {
        *at = 0;
        copy_bounded(a.domain, at + 1);
    }
}

// The settings store a field that holds a comma as "%%" and the field with '%' and ','
// percent-encoded; only that exact form is decoded (in place: never longer), any other text
// stays as written.
void decode_row_field(char* field)
{
    // "%%Smith%2C J" becomes "Smith, J". "%%100%25" stays as written because it holds no comma,
    // and "%%a%41" stays because %41 is not one of the two accepted escapes; lower-case "%2c" is
    // refused as well.
    if (field[0] != '%' || field[1] != '%')
        return;
    std::string out;
    bool comma = false;
    for (const char* p = field + 2; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // p[2] is read only after p[1] matched '2', so a '%' at the very end does not read past
        // the terminator.
        if (p[1] == '2' && p[2] == '5')
            out += '%';
        else if (p[1] == '2' && p[2] == 'C') {
            out += ',';
            comma = true;
        } else
            return;
        p += 2;
    }
    // The field is written only here, after the whole text proved valid, so the early return above
    // leaves it untouched. The copied size includes the terminator.
    if (comma)
        std::memcpy(field, out.c_str(), out.size() + 1);
}

// A row of five comma-joined fields, cut in place; absent fields stay null.
void split_identity_row(char* row, const char* items[5])
{
    // "a,b,,d" gives "a", "b", "", "d" and null: an empty field differs from an absent one. The
    // fifth field takes the rest of the row with its commas. Decoding comes after the cutting, so
    // a decoded comma never splits a field.
    char* fields[5] = {};
    char* p = row;
    fields[0] = p;
    for (int i = 1; i < 5 && p; ++i) {
        p = std::strchr(p, ',');
        if (p) {
            *p++ = 0;
            fields[i] = p;
        }
    }
    for (int i = 0; i < 5; ++i) {
        if (fields[i])
            decode_row_field(fields[i]);
        items[i] = fields[i];
    }
}

// The items of an extra account point into its config text, so they die with it. Clearing the
// pointer and the count makes a second call do nothing.
void free_accounts(SipClient* c)
{
    for (int i = 0; i < c->account_count; ++i)
        std::free(c->accounts[i].config);
    delete[] c->accounts;
    c->accounts = nullptr;
    c->account_count = 0;
}

// Step 1: identities from the record.
void build_identities(SipClient* c)
{
    initlive* r = c->record;
    // A null list or a count of zero or less means no extra accounts; two rows give three
    // accounts, as slot 0 is always there.
    const int extra = r->extra_accounts && r->extra_account_count > 0 ? r->extra_account_count : 0;
    c->account_texts = r->extra_accounts;
    c->account_count = 1 + extra;
    c->accounts = new SipAccount[c->account_count];
    for (int k = 1; k <= extra; ++k) {
        SipAccount& a = c->accounts[k];
        const char* text = r->extra_accounts[k - 1];
        // A null row keeps its slot, so account k still matches row k - 1.
        if (!text)
            continue;
        // Splitting writes terminators into the text, so it works on a copy that the account owns
        // and free_accounts releases.
        a.config = strdup(text);
        split_identity_row(a.config, a.items);
    }
    copy_bounded(c->local_ipv4, r->local_ipv4 && std::strcmp(r->local_ipv4, "0.0.0.0") != 0 ? r->local_ipv4 : nullptr);
    copy_bounded(c->local_address, c->local_ipv4);
    copy_bounded(c->local_ipv6, r->local_ipv6 && std::strcmp(r->local_ipv6, "::") != 0 ? r->local_ipv6 : nullptr);
    // Display name in double quotes; its text is escaped so that it stays one quoted string.
    c->display_name[0] = 0;
    if (has_text(r->sip_display_name)) {
        char q[250];
        sip_quote_text(r->sip_display_name, q, sizeof q);
        format_bounded(c->display_name, "\"%s\"", q);
    }
    // Returns with the accounts allocated but their users and domains not filled in; the client is
    // still created.
    if (!has_text(r->destination)) {
        log_text("Please setup\nserver first.");
        return;
    }
    SipAccount& a0 = c->accounts[0];
    // SIP server setting: [user@]host[:port].
    const char* reg = r->sip_registrar ? r->sip_registrar : "";
    // "joe@pbx:5070" gives server_user "joe" and server_host "pbx:5070", which sip_parse_host then
    // cuts to "pbx" with port 5070.
    const char* at = std::strchr(reg, '@');
    c->server_user[0] = 0;
    if (at) {
        const std::string u(reg, static_cast<size_t>(at - reg));
        copy_bounded(c->server_user, u.c_str());
        copy_bounded(c->server_host, at + 1);
    } else {
        copy_bounded(c->server_host, reg);
    }
    // Copied before the port is cut off, so the domain still carries it until the sip_parse_host
    // call on the domain below.
    copy_bounded(a0.domain, c->server_host);
    sip_parse_host(c, c->server_host);
    const char* dest_at = std::strchr(r->destination, '@');
    // With a user, a domain in the user text wins over the server's, and the destination's comes
    // last. Without a user the client makes direct calls and the domain is the destination's host.
    // A port found in the chosen domain replaces the one read from the server setting.
    if (has_text(r->user)) {
        take_user(a0, r->user);
        if (!a0.domain[0] && dest_at)
            copy_bounded(a0.domain, dest_at + 1);
        if (a0.domain[0])
            sip_parse_host(c, a0.domain);
    } else {
        a0.user[0] = 0;
        copy_bounded(a0.domain, dest_at ? dest_at + 1 : r->destination);
        sip_parse_host(c, a0.domain);
    }
    // Runs after the domain lost its port, so a server taken from it is a bare host as well.
    if (!c->server_host[0])
        copy_bounded(c->server_host, a0.domain);
    copy_bounded(a0.password, r->password);
    // Of a row's five fields, field 1 is the server, field 3 the user and field 4 the password. A
    // user without "@domain" takes the server text as its domain.
    for (int k = 1; k < c->account_count; ++k) {
        SipAccount& a = c->accounts[k];
        take_user(a, a.items[3]);
        if (!a.domain[0])
            copy_bounded(a.domain, a.items[1]);
        copy_bounded(a.password, a.items[4]);
    }
    copy_bounded(c->stun_server, r->connection_type == 44 ? nullptr : r->stun_server);
}

} // namespace

// Looks at the shape only: digits and exactly three dots, with no range check on the numbers. Host
// names, IPv6 text and null give false.
bool is_dotted_quad(const char* text)
{
    if (!text)
        return false;
    int dots = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '.') {
            ++dots;
        } else if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return dots == 3;
}

// Cuts the port off in place and stores it in the client. Text without a port leaves server_port
// and explicit_port as an earlier call set them, so the order of calls decides which port stays.
// An IPv6 address must be in brackets, since otherwise its last group would be taken as the port.
void sip_parse_host(SipClient* c, char* text)
{
    if (!text)
        return;
    if (text[0] == '[') {
        c->family = kSipFamilyIpv6;
        char* close = std::strchr(text, ']');
        if (!close)
            return;
        // "[::1]:5070" sets port 5070 and leaves "[::1]"; the brackets stay, and anything after
        // them is dropped.
        if (close[1] == ':') {
            c->server_port = std::atoi(close + 2);
            c->explicit_port = true;
        }
        close[1] = 0;
        return;
    }
    char* colon = std::strrchr(text, ':');
    if (colon && colon != text) {
        c->server_port = std::atoi(colon + 1);
        c->explicit_port = true;
        *colon = 0;
        if (is_dotted_quad(text))
            c->family = kSipFamilyIpv4;
    }
}

// Reads c->family, so the family must be settled first. With no configured address it asks the
// stack for one and, if that fails, keeps the previous local_address.
void sip_select_local_address(SipClient* c)
{
    if (!c->local_ipv4[0] && !c->local_ipv6[0]) {
        char ip[128] = {};
        if (c->stack && sipstack_guess_localip(c->stack, c->family, ip, sizeof ip) == 0)
            copy_bounded(c->local_address, ip);
        return;
    }
    if (c->family == kSipFamilyIpv6 && c->local_ipv6[0])
        copy_bounded(c->local_address, c->local_ipv6);
    else
        copy_bounded(c->local_address, c->local_ipv4);
}

// Gives null only for a null record. When the stack cannot be allocated the client is still
// returned, and sip_init then fails with -1. The record is kept by pointer, read and written
// later, so it must outlive the client.
SipClient* sip_client_create(initlive* record)
{
    if (!record)
        return nullptr;
    auto* c = new SipClient;
    c->record = record;
    c->local_streams.streams[0].port = 5004;
    const char* build = __DATE__; // "Sep 17 2026" (day padded with a space below 10)
    char date[16];
    size_t o = 0;
    // Skips a space that is followed by another, so "Sep  7 2026" becomes "Sep 7 2026".
    for (const char* p = build; *p && o + 1 < sizeof date; ++p)
        if (!(*p == ' ' && p[1] == ' '))
            date[o++] = *p;
    date[o] = 0;
    format_bounded(c->user_agent, "Tolmo/%s", date);
    if (has_text(record->sip_text))
        copy_bounded(c->user_agent, record->sip_text);
    for (char* p = c->user_agent; *p; ++p)
        if (*p == ',')
            *p = '.';
    build_identities(c);
    c->stack = sipstack_new();
    if (!c->stack) {
        log_text("Can not allocate ctx");
        return c;
    }
    log_text("Doruv made");
    return c;
}

// Sends nothing to the server itself; unregistering is the work of sip_disconnect, which has to
// run before this while the client is still running.
void sip_client_destroy(SipClient* c)
{
    if (!c)
        return;
    if (c->stack) {
        sipstack_free(c->stack);
        c->stack = nullptr;
    }
    c->running = false;
    free_accounts(c);
    delete c;
}

// Only stores values. sip_init passes the transport, DNS, DSCP and session timer settings on to
// the stack, and it returns early while the client runs, so a change to those waits for the next
// start.
void sip_set_param(SipClient* c, int id, int value)
{
    if (!c)
        return;
    switch (id) {
    case PARAM_SIP_TRANSPORT:
        // 0 is UDP, 1 TCP, 2 TCP with security and 3 UDP with security; other values keep the
        // current choice.
        if (value >= 0 && value <= 3) {
            c->transport = value == 1 || value == 2 ? kSipTcp : kSipUdp;
            c->secure = value >= 2;
        }
        break;
    case PARAM_SIP_IPV6_PREFERENCE:
        c->ipv6_preference = value;
        break;
    case PARAM_SIP_INERT:
        c->inert = value;
        break;
    case PARAM_ANSWER_MODE:
        c->answer_mode = value;
        break;
    case PARAM_SIP_DSCP:
        c->sip_dscp = value;
        break;
    case PARAM_SIP_DNS_LOOKUPS:
        c->dns_lookups = value;
        break;
    case PARAM_SIP_SESSION_TIMER:
        c->session_timer = value;
        break;
    case PARAM_SIP_DNS_CACHE:
        c->dns_cache = value;
        break;
    case PARAM_SIP_REINVITE:
        c->reinvite = value;
        break;
    case PARAM_CLEARMODE:
        c->clearmode = value;
        break;
    case PARAM_CALL_BACK:
        c->call_back = value != 0;
        break;
    default:
        break;
    }
}

void sip_set_tls_verify(SipClient* c, bool verify)
{
    if (c)
        c->tls_verify = verify;
}

// Returns 0 when call_target was built and 1 when no destination is set.
int sip_build_target_uri(SipClient* c)
{
    const initlive* r = c->record;
    if (!has_text(r->destination)) {
        log_text("Please setup\nserver first.");
        return 1;
    }
    // A call-back goes to the last remote user if one is known, otherwise to the configured
    // destination.
    const char* text = c->call_back && c->remote_user[0] ? c->remote_user : r->destination;
    char clean[4096];
    sip_strip_crlf(text, clean, sizeof clean);
    const bool at = std::strchr(clean, '@') != nullptr;
    if (c->accounts && c->accounts[0].user[0]) {
        if (at)
            format_bounded(c->call_target, "sip:%s", clean);
        else
            format_bounded(c->call_target, "sip:%s@%s", clean, uri_host(c->server_host).c_str());
    } else {
        if (at)
            format_bounded(c->call_target, "sip:%s", clean);
        else
            format_bounded(c->call_target, "sip:anonymous@%s", clean);
    }
    return 0;
}

int sip_init(SipClient* c)
{
    // These resets happen even when the client is already running, so each new register or connect
    // starts without the marks and streams of the previous call.
    c->call_back = false;
    c->in_call = false;
    std::memset(&c->peer_streams, 0, sizeof c->peer_streams);
    if (!c->stack)
        return -1;
    if (c->running)
        return 0;
    copy_bounded(c->peer_address, c->server_host);
    c->remote_display[0] = 0;
    c->remote_user[0] = 0;
    // Registration ids belong to one run of the stack. As this is skipped while running, a flag
    // still set after sip_init means that the account registered in the current run.
    for (int i = 0; i < c->account_count; ++i)
        c->accounts[i].has_registration = false;
    log_text("doruv connect");
    if (sipstack_init(c->stack) != 0) {
        log_text("Can not initialize exosip");
        return -1;
    }
    SipStack* s = c->stack;
    // IPv6 needs all three: a server that is not a dotted IPv4 address, a local IPv6 address, and
    // either the preference or a server setting that starts with '['.
    const bool v6 = !is_dotted_quad(c->server_host) && c->local_ipv6[0]
        && (c->ipv6_preference || (c->record->sip_registrar && c->record->sip_registrar[0] == '['));
    sipstack_set_option(s, SIP_OPT_IPV6, v6 ? 2 : 0);
    c->family = v6 ? kSipFamilyIpv6 : kSipFamilyIpv4;
    sipstack_set_option_text(s, SIP_OPT_USER_AGENT, c->user_agent); // the layer strips CR and LF
    sipstack_set_option(s, SIP_OPT_OUTBOUND, 1);
    sipstack_set_option(s, SIP_OPT_DNS_CACHE, c->dns_cache);
    sipstack_set_option(s, SIP_OPT_UDP_KEEP_ALIVE, 75000);
    sipstack_set_option(s, SIP_OPT_DNS_CAPABILITIES, c->dns_lookups ? 2 : 0);
    sipstack_set_option(s, SIP_OPT_USE_RPORT, 0);
    // Zero leaves the stack's own value in place, here and for the session timers below.
    if (c->sip_dscp)
        sipstack_set_option(s, SIP_OPT_DSCP, c->sip_dscp);
    if (c->display_name[0])
        sipstack_set_option_text(s, SIP_OPT_CONTACT_DISPLAY_NAME, c->display_name);
    if (c->session_timer)
        sipstack_set_option(s, SIP_OPT_SESSION_TIMERS, c->session_timer);
    SipAccount& a0 = c->accounts[0];
    // Calls we take name our own account in their Contact, never the caller's user.
    char contact_user[256];
    escape_user(contact_user, a0.user);
    sipstack_set_option_text(s, SIP_OPT_CONTACT_USER, contact_user);
    // An empty main user means direct calls without a registrar.
    if (!a0.user[0]) {
        // Direct calls: the public address goes into every Contact.
        if (is_dotted_quad(c->server_host))
            c->family = kSipFamilyIpv4;
        sip_select_local_address(c);
        StunAddress server;
        // Only the mapped address is used; the port goes in as 0. A failed lookup leaves the
        // Contact unchanged and does not stop the start.
        if (c->stun_server[0] && c->family == kSipFamilyIpv4 && stun_parse_server(c->stun_server, &server)) {
            StunAddress mapped, changed;
            if (stun_map_port(server, 1, {}, &mapped, &changed) == 0) {
                // StunAddress holds the address in host byte order, while inet_ntop wants network
                // order.
                in_addr a { htonl(mapped.addr) };
                char ip[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &a, ip, sizeof ip);
                sipstack_masquerade_contact(s, ip, 0);
            }
        }
    }
    // This From suits direct calls; sip_register and sip_connect replace it with the account's own
    // when they register.
    format_bounded(c->direct_from, "%s<sip:%s>", c->display_name, uri_host(c->local_address).c_str());
    log_printf(3, "from: %s", c->direct_from);
    build_account_uris(c, a0, c->server_host, c->server_port, c->explicit_port, c->server_user);
    sip_build_target_uri(c);
    // Ports of the extra accounts are parsed here and not by sip_parse_host, which would overwrite
    // the main server's port and family in the client.
    for (int k = 1; k < c->account_count; ++k) {
        SipAccount& a = c->accounts[k];
        char host[512] = {};
        copy_bounded(host, a.items[1]);
        int port = 5060;
        bool named = false;
        if (host[0] == '[') {
            char* close = std::strchr(host, ']');
            if (close) {
                if (close[1] == ':') {
                    port = std::atoi(close + 2);
                    named = true;
                }
                *close = 0;
                // The brackets go because uri_host adds them again. After the cut "[::1" has
                // length 4, and moving 4 bytes from host + 1 brings "::1" with its terminator.
                std::memmove(host, host + 1, std::strlen(host));
            }
        } else if (char* colon = std::strrchr(host, ':')) {
            port = std::atoi(colon + 1);
            named = true;
            *colon = 0;
        }
        build_account_uris(c, a, host, port, named, nullptr);
        copy_bounded(a.auth_user, a.user);
    }
    log_text("doruv inited");
    sipstack_set_option(s, SIP_OPT_TLS_VERIFY, c->tls_verify ? 1 : 0);
    // Starts as a failure so that, with both local addresses set, IPv4 is tried when IPv6 was not
    // wanted as well as when listening on it failed.
    int r = -1;
    if (c->local_ipv4[0] && c->local_ipv6[0]) {
        if (c->family == kSipFamilyIpv6)
            r = sipstack_listen(s, c->transport, c->secure, c->local_ipv6, 0, kSipFamilyIpv6);
        if (r != 0)
            r = sipstack_listen(s, c->transport, c->secure, c->local_ipv4, 0, kSipFamilyIpv4);
    } else if (c->local_ipv6[0] && c->family == kSipFamilyIpv6) {
        r = sipstack_listen(s, c->transport, c->secure, c->local_ipv6, 0, kSipFamilyIpv6);
    } else if (c->local_ipv4[0]) {
        r = sipstack_listen(s, c->transport, c->secure, c->local_ipv4, 0, kSipFamilyIpv4);
    } else {
        // No address was configured: the guessed one only goes into local_address, while the
        // listener gets null instead of an address.
        char ip[128] = {};
        sipstack_guess_localip(s, c->family, ip, sizeof ip);
        copy_bounded(c->local_address, ip);
        r = sipstack_listen(s, c->transport, c->secure, nullptr, 0, c->family);
    }
    // The stack was initialised above, so it is quit here; running stays false and a later call
    // can start again.
    if (r != 0) {
        log_printf(3, "could not initialize transport layer,error:%d , probably already there", r);
        sipstack_quit(s);
        return -1;
    }
    c->running = true;
    // -1 stands for no call, dialog or transaction.
    c->call_id = c->dialog_id = c->transaction_id = -1;
    return 0;
}

namespace
{

// Sends the first REGISTER of each account in one locked pass. If one cannot be built it returns
// -11, and the accounts before it stay sent and flagged.
int start_registration(SipClient* c)
{
    log_text("Int register");
    SipStack* s = c->stack;
    sipstack_lock(s);
    for (int i = 0; i < c->account_count; ++i) {
        SipAccount& a = c->accounts[i];
        osip_message_t* reg = nullptr;
        const int rid = sipstack_register_build_initial(s, a.from, a.proxy, nullptr, c->registration_expiry, &reg);
        log_text("register build");
        if (rid < 0 || !reg) {
            log_text("could not start registration");
            sipstack_unlock(s);
            return -11;
        }
        a.registration_id = rid;
        if (a.route[0])
            osip_message_set_route(reg, a.route);
        // Credentials are stored before sending so that they are there when the server answers
        // with a challenge.
        sipstack_add_authentication_info(s, a.auth_user, a.auth_user, a.password, nullptr);
        osip_message_set_allow(reg, kAllow);
        sipstack_register_send(s, rid, reg);
        a.has_registration = true;
    }
    sipstack_unlock(s);
    c->registration_state = 1;
    return 0;
}

// Unregisters every account that still has a registration. -1 when a REGISTER cannot be built.
int unregister_all(SipClient* c)
{
    // The caller must hold the stack lock. An expiry of 0 asks the server to drop the binding. The
    // flags stay set here; sip_disconnect clears each one when its answer arrives.
    for (int i = 0; i < c->account_count; ++i) {
        SipAccount& a = c->accounts[i];
        if (!a.has_registration)
            continue;
        osip_message_t* reg = nullptr;
        if (sipstack_register_build(c->stack, a.registration_id, 0, &reg) != 0)
            return -1;
        sipstack_register_send(c->stack, a.registration_id, reg);
    }
    log_text("Unregister");
    c->registration_state = 0;
    return 0;
}

// A non-null buffer must hold 256 bytes, which also binds the three text buffers passed to
// sip_poll_event.
void copy_out(char* out, const char* text)
{
    if (!out)
        return;
    std::snprintf(out, 256, "%s", text ? text : "");
}

} // namespace

// Returns 0 when a REGISTER went out, -1 when the start failed and -11 when the request could not
// be built.
int sip_register(SipClient* c)
{
    if (sip_init(c) != 0)
        return -1;
    SipAccount& a0 = c->accounts[0];
    // Already registered in this run: only the main account is refreshed, under its existing id.
    if (a0.has_registration) {
        sipstack_lock(c->stack);
        osip_message_t* reg = nullptr;
        int r = sipstack_register_build(c->stack, a0.registration_id, c->registration_expiry, &reg);
        if (r == 0)
            sipstack_register_send(c->stack, a0.registration_id, reg);
        sipstack_unlock(c->stack);
        return r == 0 ? 0 : -11;
    }
    copy_bounded(c->direct_from, a0.from);
    return start_registration(c);
}

// Calls at once when registered or when there is no user. With a user not yet registered it only
// sends the REGISTER and returns 0, without placing a call.
int sip_connect(SipClient* c)
{
    if (sip_init(c) != 0)
        return -1;
    SipAccount& a0 = c->accounts[0];
    if (a0.has_registration)
        return sip_place_call(c);
    if (a0.user[0]) {
        copy_bounded(c->direct_from, a0.from);
        return start_registration(c) == 0 ? 0 : -1;
    }
    return sip_place_call(c);
}

// Returns -1 when not running or without an event, leaving the buffers untouched. Otherwise the
// SIP status is in the upper 16 bits and the event code in the lower: a registration refused with
// 404 gives 404 * 65536 + 1 = 26476545.
int sip_poll_event(SipClient* c, char* display_name, char* event_text, char* user)
{
    if (!c || !c->running)
        return -1;
    SipEvent* ev = sipstack_event_wait(c->stack, 0, 0);
    // Done before the test for an event, so the stack's own pending work runs on each poll, even a
    // quiet one.
    sipstack_lock(c->stack);
    sipstack_automatic_action(c->stack);
    sipstack_unlock(c->stack);
    if (!ev)
        return -1;
    copy_out(event_text, ev->textinfo);
    int status = sipstack_event_status(ev);
    int code = ev->type;
    switch (ev->type) {
    case SIP_REGISTRATION_SUCCESS:
        // Skipped for a refresh while already registered, so the address and presence are set up
        // once per registration.
        if (c->registration_state != 2) {
            osip_via_t* via = nullptr;
            // The Via in the answer shows the address our request went out with, so its form tells
            // the family in use. A missing response or Via counts as IPv6.
            const bool v4
                = ev->response && osip_message_get_via(ev->response, 0, &via) >= 0 && via && is_dotted_quad(via->host);
            c->family = v4 ? kSipFamilyIpv4 : kSipFamilyIpv6;
            if (v4)
                c->record->peer_flags &= ~4;
            else
                c->record->peer_flags |= 4;
            // Must follow the family change, which decides the address it picks.
            sip_select_local_address(c);
            log_text("Registered Ok,Sending subscriptions");
            // Registered again after a failure: a call running meanwhile keeps its presence.
            if (!c->in_call && !c->ringing)
                c->presence_state = 1;
            c->registration_state = 2;
        }
        code = 0;
        break;
    case SIP_REGISTRATION_FAILURE:
        log_printf(3, "regfailure,status code: %d", status);
        // 404 ends the registration. 401 and 407 only ask for credentials and do not change the
        // state. Other failures count only for the main account; back in state 1, the next success
        // runs the setup above again.
        if (status == 404)
            c->registration_state = 0;
        else if (c->registration_state == 2 && status != 401 && status != 407
            && ev->rid == c->accounts[0].registration_id)
            c->registration_state = 1; // the layer tries again; registered no longer
        code = 1;
        break;
    default:
        // Status goes by pointer, so the handler can change the value packed into the result.
        code = sip_agent_event(c, ev, &status);
        break;
    }
    copy_out(display_name, c->remote_display);
    copy_out(user, c->remote_user);
    sipstack_event_free(ev);
    return static_cast<int>((static_cast<uint32_t>(status) << 16) | (static_cast<uint32_t>(code) & 0xFFFF));
}

// Returns 0 after a shutdown or when nothing runs. When an unregister request cannot be built it
// returns -1 without quitting the stack, and the client still counts as running.
int sip_disconnect(SipClient* c)
{
    log_text("Begin of Connect Off");
    if (!c || !c->running)
        return 0;
    SipStack* s = c->stack;
    sipstack_lock(s);
    c->presence_state = 0;
    log_printf(3, "cid=%d,did=%d", c->call_id, c->dialog_id);
    const int terminated = sipstack_call_terminate(s, c->call_id, c->dialog_id);
    // With a call ended, the unregistering waits for the answer to its BYE.
    bool bye_pending = terminated == 0 && (c->call_id > 0 || c->dialog_id > 0);
    // True means that no unregister answer is awaited; it is worked out again when unregister_all
    // is about to run.
    bool unregistered = true;
    if (!bye_pending) {
        if (terminated != 0)
            log_printf(3, "call terminate error: %d,cid=%d,did=%d", terminated, c->call_id, c->dialog_id);
        unregistered = !c->accounts[0].has_registration;
        if (unregister_all(c) != 0) {
            sipstack_unlock(s);
            return -1;
        }
    }
    sipstack_unlock(s);
    c->dialog_id = -1;
    // Ends early once the BYE is answered and the registrations are gone; the limit of 60 rounds
    // keeps a silent server from blocking the shutdown for good.
    for (int pass = 0; pass < 60 && !(unregistered && !bye_pending); ++pass) {
        SipEvent* ev = sipstack_event_wait(s, 0, 50);
        sipstack_lock(s);
        sipstack_automatic_action(s);
        sipstack_unlock(s);
        if (!ev) {
            log_text("No event");
            continue;
        }
        const int status = sipstack_event_status(ev);
        if (ev->type == SIP_REGISTRATION_SUCCESS) {
            // Answers are matched to accounts by id, and the wait ends only when no account is
            // left registered.
            bool left = false;
            for (int i = 0; i < c->account_count; ++i) {
                if (c->accounts[i].registration_id == ev->rid)
                    c->accounts[i].has_registration = false;
                left = left || c->accounts[i].has_registration;
            }
            if (!left) {
                unregistered = true;
                log_text("EXOSIP_REGISTRATION_TERMINATED");
            }
        } else if (bye_pending && (ev->type == SIP_CALL_REQUESTFAILURE || ev->type == SIP_CALL_MESSAGE_ANSWERED)) {
            // The BYE is answered, so the unregistering put off above starts now and the loop goes
            // on to wait for its answers.
            log_text("EXOSIP_BYE_ANSWERED");
            unregistered = !c->accounts[0].has_registration;
            sipstack_lock(s);
            const int r = unregister_all(c);
            sipstack_unlock(s);
            if (r != 0) {
                sipstack_event_free(ev);
                return -1;
            }
            bye_pending = false;
        } else if (bye_pending && ev->type == SIP_CALL_MESSAGE_SERVERFAILURE) {
            bye_pending = false;
        } else if (((ev->type == SIP_CALL_MESSAGE_REQUESTFAILURE || ev->type == SIP_CALL_REQUESTFAILURE)
                       && (status == 401 || status == 407))
            || ev->type == SIP_SUBSCRIPTION_NOTIFY) {
            // A challenge is not a final answer: the stack deals with it and bye_pending stays as
            // it is, so the loop keeps waiting.
            sipstack_lock(s);
            sipstack_default_action(s, ev);
            sipstack_unlock(s);
        } else {
            log_printf(3, "event:%d", ev->type);
        }
        sipstack_event_free(ev);
    }
    log_text("End of Connect Off");
    sipstack_quit(s);
    c->running = false;
    c->registration_state = 0;
    return 0;
}

namespace
{

std::string dotted(uint32_t addr)
{
    in_addr a { htonl(addr) };
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    return ip;
}

// Maps one local media port; true when the server answered with a usable address.
bool map_media_port(const StunAddress& server, int port, int sock, StunAddress* mapped)
{
    // Passes on the media socket along with its port, because a NAT mapping belongs to the local
    // port that sent the request.
    StunAddress changed;
    const bool ok
        = stun_map_port(server, 1, StunAddress { static_cast<uint16_t>(port), 0 }, mapped, &changed, sock) == 0;
    log_printf(3, "mapped.addr is %s,mapped.port=%d", dotted(mapped->addr).c_str(), mapped->port);
    log_printf(3, "changed.addr is %s,changed.port=%d", dotted(changed.addr).c_str(), changed.port);
    return ok;
}

} // namespace

void sip_stun_prepare_media(SipClient* c, int media_socket, int second_socket)
{
    if (!c)
        return;
    // Starts again from the record's local ports each time, so a port mapped by an earlier call is
    // never mapped a second time.
    c->local_streams = c->record->local_streams;
    c->second_media_port = c->record->second_media_port;
    if (!c->stun_server[0])
        return;
    StunAddress server;
    const bool parsed = stun_parse_server(c->stun_server, &server);
    // 0 means not tested yet. The second port reuses the result of the first and tests only when
    // it is still 0.
    int nat = 0;
    auto detect = [&] {
        log_printf(3, "Stunserver:%s ,Stun addr:0X%X , port:%d", c->stun_server, server.addr, server.port);
        bool preserve = false, hairpin = false;
        nat = parsed ? stun_nat_type(server, &preserve, &hairpin, 0, nullptr) : 0;
        log_printf(3, "NATtype,presPort=%d,hairpin=%d", preserve ? 1 : 0, hairpin ? 1 : 0);
        if (nat == 0 || nat == StunBlocked || nat == StunFailure)
            log_text("Nat detection failure");
        else if (nat == StunOpen)
            log_text("No Nat detected");
        else
            log_text("Nat detected, masquerading");
    };
    MediaStream& s0 = c->local_streams.streams[0];
    if (c->family == kSipFamilyIpv4 && s0.port > 0) {
        detect();
        StunAddress mapped;
        // Address and port are replaced together, as both must describe the same mapping; if the
        // lookup fails both stay local.
        if (nat >= 2 && nat <= 6 && map_media_port(server, s0.port, media_socket, &mapped)) {
            copy_bounded(c->local_address, dotted(mapped.addr).c_str());
            s0.port = mapped.port;
        }
    }
    // Only the port is taken from this answer; local_address keeps what the first stream set.
    if (c->second_media_port > 0) {
        if (nat == 0)
            detect();
        StunAddress mapped;
        if (nat >= 2 && nat <= 6 && map_media_port(server, c->second_media_port, second_socket, &mapped))
            c->second_media_port = mapped.port;
    }
}
