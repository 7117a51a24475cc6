// Next-hop resolution of the SIP layer on c-ares: NAPTR and SRV when asked for, then A/AAAA.
#include "engine/sip/sipstack_p.h"
#include "logging/log.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sipstack_detail
{

namespace
{

constexpr int kDnsTimeout = 3000; // [ms] whole look-up, all queries together

// Result slot of one look-up. It lives on the stack of resolve_host, so its callback must have run
// before that function returns; wait_channel sees to it.
struct Query {
    bool done = false;
    std::vector<unsigned char> answer;
    std::string addr;
};

// Drives the channel until no query is open or the deadline has passed. The callbacks run inside
// this call, on the caller's thread.
void wait_channel(ares_channel ch, int64_t deadline)
{
    for (;;) {
        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        const int n = ares_fds(ch, &r, &w);
        if (n == 0)
            return;
        const int64_t left = deadline - now_ms();
        if (left <= 0) {
            // Cancelling calls back the pending queries with an error now, while their Query
            // objects still exist.
            ares_cancel(ch);
            return;
        }
        // With 2500 ms left this is 2 s and 500000 us. ares_timeout shortens it when c-ares wants
        // to resend a query earlier.
        timeval max { left / 1000, static_cast<suseconds_t>((left % 1000) * 1000) };
        timeval tv {};
        timeval* t = ares_timeout(ch, &max, &tv);
        select(n, &r, &w, nullptr, t);
        // Also called after a select that timed out, because c-ares does its resends and gives up
        // on servers here.
        ares_process(ch, &r, &w);
    }
}

void on_query(void* arg, int status, int, unsigned char* abuf, int alen)
{
    auto* q = static_cast<Query*>(arg);
    q->done = true;
    // The answer buffer belongs to c-ares and ends with the callback, hence the copy.
    if (status == ARES_SUCCESS && abuf && alen > 0)
        q->answer.assign(abuf, abuf + alen);
}

void on_addr(void* arg, int status, int, ares_addrinfo* res)
{
    auto* q = static_cast<Query*>(arg);
    q->done = true;
    if (status == ARES_SUCCESS && res) {
        // The first address that can be written as text wins; the rest of the list is not tried.
        for (ares_addrinfo_node* n = res->nodes; n && q->addr.empty(); n = n->ai_next) {
            char ip[64] = {};
            if (n->ai_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(n->ai_addr)->sin_addr, ip, sizeof ip);
            else if (n->ai_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(n->ai_addr)->sin6_addr, ip, sizeof ip);
            q->addr = ip;
        }
    }
    // The result list belongs to the callback and is freed even when the status was an error.
    if (res)
        ares_freeaddrinfo(res);
}

// An IPv6 address counts with or without its brackets, as URIs carry it in brackets.
bool is_numeric(const char* host)
{
    in_addr a;
    in6_addr b;
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    return inet_pton(AF_INET, h.c_str(), &a) == 1 || inet_pton(AF_INET6, h.c_str(), &b) == 1;
}

std::string strip_brackets(const char* host)
{
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    return h;
}

} // namespace

// Tries a literal address, then the cache, then NAPTR and SRV when allowed, and last A/AAAA. The
// outputs are written only on success. It blocks for up to kDnsTimeout, and sipstack_register_send
// calls it with the stack's lock held.
bool resolve_host(SipStack* s, const char* host, int port, bool srv, std::string* ip, int* out_port)
{
    if (!host || !*host)
        return false;
    if (is_numeric(host)) {
        *ip = strip_brackets(host);
        *out_port = port > 0 ? port : 5060;
        return true;
    }
    // The port and the SRV flag are part of the key, since the same host can lead to another
    // address and port when SRV is asked.
    const std::string key = std::string(host) + ":" + std::to_string(port) + (srv ? "/srv" : "");
    if (s->dns_cache) {
        auto it = s->dns.find(key);
        if (it != s->dns.end()) {
            // Set again on a cache hit: two hosts may share one address, and the name asked for
            // last is the one that counts.
            s->tls_names[it->second.ip] = host;
            *ip = it->second.ip;
            *out_port = it->second.port;
            return true;
        }
    }
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_channel ch;
    if (ares_init(&ch) != ARES_SUCCESS)
        return false;
    // Tests point the resolver at their own name server ("ip:port,...").
    if (const char* servers = std::getenv("BRENVA_SIP_DNS_SERVERS"))
        ares_set_servers_ports_csv(ch, servers);
    // One deadline serves the queries together: if NAPTR takes 2000 ms, SRV and the address query
    // share the remaining 1000 ms.
    const int64_t deadline = now_ms() + kDnsTimeout;
    std::string target = host;
    int target_port = port > 0 ? port : 5060;
    const bool tcp = s->transport == kSipTcp;
    // A port given in the URI rules out SRV, because an SRV record would bring a port of its own.
    if (srv && port <= 0) {
        std::string srv_name = std::string(tcp ? "_sip._tcp." : "_sip._udp.") + host;
        // NAPTR may name a different SRV owner for our transport.
        Query nq;
        ares_query(ch, host, ns_c_in, ns_t_naptr, on_query, &nq);
        wait_channel(ch, deadline);
        ares_naptr_reply* naptr = nullptr;
        if (!nq.answer.empty()
            && ares_parse_naptr_reply(nq.answer.data(), static_cast<int>(nq.answer.size()), &naptr) == ARES_SUCCESS) {
            const char* want = tcp ? "SIP+D2T" : "SIP+D2U";
            for (ares_naptr_reply* n = naptr; n; n = n->next)
                if (n->service && strcasecmp(reinterpret_cast<const char*>(n->service), want) == 0 && n->replacement
                    && *n->replacement) {
                    srv_name = n->replacement;
                    break;
                }
            ares_free_data(naptr);
        }
        Query sq;
        ares_query(ch, srv_name.c_str(), ns_c_in, ns_t_srv, on_query, &sq);
        wait_channel(ch, deadline);
        ares_srv_reply* list = nullptr;
        if (!sq.answer.empty()
            && ares_parse_srv_reply(sq.answer.data(), static_cast<int>(sq.answer.size()), &list) == ARES_SUCCESS) {
            ares_srv_reply* best = nullptr;
            // The lowest priority wins and the higher weight breaks a tie: of 10/5, 10/60 and
            // 20/100 the second is taken.
            for (ares_srv_reply* r = list; r; r = r->next)
                if (!best || r->priority < best->priority
                    || (r->priority == best->priority && r->weight > best->weight))
                    best = r;
            // Without a usable SRV record the target stays the host itself with port 5060.
            if (best && best->host) {
                target = best->host;
                target_port = best->port;
            }
            ares_free_data(list);
        }
    }
    Query aq;
    ares_addrinfo_hints hints {};
    // With IPv6 chosen both families are asked for, so a name that has only an IPv4 address still
    // resolves.
    hints.ai_family = s->family == kSipFamilyIpv6 ? AF_UNSPEC : AF_INET;
    ares_getaddrinfo(ch, target.c_str(), nullptr, &hints, on_addr, &aq);
    wait_channel(ch, deadline);
    ares_destroy(ch);
    if (aq.addr.empty()) {
        log_printf(3, "sip: no address for %s", host);
        return false;
    }
    *ip = aq.addr;
    *out_port = target_port;
    s->tls_names[*ip] = host; // a TLS server is checked against the name it was asked for
    // Entries carry no expiry here; switching the cache off or sipstack_quit clears them.
    if (s->dns_cache)
        s->dns[key] = DnsEntry { *ip, *out_port };
    return true;
}

// Picks the host a request goes to: the first Route when it has lr, else the request URI, and in
// either case a maddr parameter in place of the host.
bool resolve_next_hop(SipStack* s, osip_message_t* req, std::string* ip, int* port)
{
    osip_uri_t* uri = req->req_uri;
    osip_route_t* route = nullptr;
    if (osip_message_get_route(req, 0, &route) >= 0 && route && route->url) {
        osip_uri_param_t* lr = nullptr;
        osip_uri_uparam_get_byname(route->url, const_cast<char*>("lr"), &lr);
        if (lr)
            uri = route->url; // loose routing: the first Route is the next hop
    }
    if (!uri || !uri->host)
        return false;
    osip_uri_param_t* maddr = nullptr;
    osip_uri_uparam_get_byname(uri, const_cast<char*>("maddr"), &maddr);
    const char* host = maddr && maddr->gvalue ? maddr->gvalue : uri->host;
    // No port gives 0, which resolve_host reads as permission to use SRV and otherwise as 5060.
    const int p = uri->port ? std::atoi(uri->port) : 0;
    if (p < 0 || p > 65535)
        return false;
    return resolve_host(s, host, p, s->dns_caps != 0, ip, port);
}

} // namespace sipstack_detail
