// The SIP user agent: identities from the connection record, library start, listening, and
// registration against kamailio as the controller drives it.
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "engine/sip/stun.h"

#include "sip_test_util.h"
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

// Checks what the SIP client derives from a connection record, how it starts and how STUN changes
// its media address, without a registrar answering. Record fills the defaults and then the
// identity fields; sip_client_create turns them into server, account and user agent texts, and
// sip_init adds the proxy, route and From texts and opens the listener. NatServer answers STUN
// requests from its own thread during the last test. Clients are destroyed by hand, also after a
// failed start.
struct Record {
    initlive r {};
    Record(const char* dest, const char* registrar, const char* user, const char* password = "secret")
    {
        initlive_defaults(r);
        r.connection_type = 34;
        r.destination = dest;
        r.sip_registrar = registrar;
        r.user = user;
        r.password = password;
        r.local_ipv4 = "127.0.0.1";
        r.local_ipv6 = "::";
    }
};

TEST(SipClientIdentities, ServerTexts)
{
    {
        // The port is split off behind the closing bracket, so the colons of the address do not
        // disturb it, and server_host keeps its brackets.
        Record rec("studio", "[2001:db8::5]:5070", "alice");
        SipClient* c = sip_client_create(&rec.r);
        EXPECT_EQ(c->family, 23);
        EXPECT_EQ(c->server_port, 5070);
        EXPECT_STREQ(c->server_host, "[2001:db8::5]");
        EXPECT_TRUE(c->explicit_port);
        sip_client_destroy(c);
    }
    {
        // The name before the @ becomes server_user and does not replace the account's user, which
        // stays alice from the record. The account's domain is the host alone, without user or
        // port.
        Record rec("studio", "bob@sip.example.com:5070", "alice");
        SipClient* c = sip_client_create(&rec.r);
        EXPECT_STREQ(c->server_user, "bob");
        EXPECT_STREQ(c->server_host, "sip.example.com");
        EXPECT_EQ(c->server_port, 5070);
        EXPECT_STREQ(c->accounts[0].domain, "sip.example.com");
        EXPECT_STREQ(c->accounts[0].user, "alice");
        sip_client_destroy(c);
    }
    {
        Record rec("", "sip.example.com", "alice");
        SipClient* c = sip_client_create(&rec.r);
        EXPECT_EQ(c->server_host[0], 0); // no identity without a destination
        EXPECT_EQ(sip_build_target_uri(c), 1);
        sip_client_destroy(c);
    }
}

TEST(SipClientIdentities, CallTargets)
{
    struct Case {
        const char* dest;
        const char* registrar;
        const char* user;
        const char* target;
    };
    const Case cases[] = {
        { "codec.example.com", "", "", "sip:anonymous@codec.example.com" },
        { "bob@codec.example.com", "", "", "sip:bob@codec.example.com" },
        { "bob", "sip.example.com", "alice", "sip:bob@sip.example.com" },
        { "bob@other.example.com", "sip.example.com", "alice", "sip:bob@other.example.com" },
    };
    for (const auto& k : cases) {
        Record rec(k.dest, k.registrar, k.user);
        SipClient* c = sip_client_create(&rec.r);
        EXPECT_EQ(sip_build_target_uri(c), 0);
        EXPECT_STREQ(c->call_target, k.target) << k.dest;
        sip_client_destroy(c);
    }
}

TEST(SipClientIdentities, UserAgentText)
{
    Record rec("studio", "127.0.0.1", "alice");
    SipClient* c = sip_client_create(&rec.r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the version text open.
    EXPECT_EQ(std::string(c->user_agent).rfind("Tolmo/", 0), 0u);
    sip_client_destroy(c);
    rec.r.sip_text = "Brenva(_1,2_)Linux";
    c = sip_client_create(&rec.r);
    // A text from the record replaces the default whole, with the comma turned into a dot: _1,2_
    // becomes _1.2_.
    EXPECT_STREQ(c->user_agent, "Brenva(_1.2_)Linux");
    sip_client_destroy(c);
}

TEST(SipClientIdentities, DottedQuad)
{
    EXPECT_TRUE(is_dotted_quad("192.0.2.1"));
    // The check is on the shape, three dots and otherwise digits, so an empty part passes. A true
    // result does not promise a usable address.
    EXPECT_TRUE(is_dotted_quad("1..2.3"));
    EXPECT_FALSE(is_dotted_quad("1.2.3"));
    EXPECT_FALSE(is_dotted_quad("1.2.3.4.5"));
    EXPECT_FALSE(is_dotted_quad("a.b.c.d"));
    EXPECT_FALSE(is_dotted_quad("::1"));
}

TEST(SipClientStart, ProxyRouteAndFrom)
{
    Record rec("studio", "bob@127.0.0.1:5070", "alice");
    // The display name holds both characters that would end the quoted string early and a line
    // break that would start a new header. In the From text below the quotes are escaped and CR
    // and LF are gone, which leaves X: y as harmless text inside the name.
    rec.r.sip_display_name = "Studio \"A\"\r\nX: y";
    SipClient* c = sip_client_create(&rec.r);
    ASSERT_EQ(sip_init(c), 0);
    EXPECT_STREQ(c->accounts[0].proxy, "sip:127.0.0.1:5070");
    EXPECT_STREQ(c->accounts[0].route, "<sip:127.0.0.1:5070;lr>");
    EXPECT_STREQ(c->accounts[0].auth_user, "alice");
    EXPECT_STREQ(c->accounts[0].from, "\"Studio \\\"A\\\"X: y\"<sip:alice@127.0.0.1>");
    EXPECT_GT(sipstack_local_port(c->stack), 0);
    // A second start changes nothing but clears the call-back switch and the in-call flag.
    c->call_back = true;
    c->in_call = true;
    // The port is chosen by the system at the first start, so finding the same number after the
    // second sip_init shows that the listener was kept.
    const int port = sipstack_local_port(c->stack);
    EXPECT_EQ(sip_init(c), 0);
    EXPECT_FALSE(c->call_back);
    EXPECT_FALSE(c->in_call);
    EXPECT_EQ(sipstack_local_port(c->stack), port);
    sip_client_destroy(c);
}

TEST(SipClientStart, DtlsIsRefusedTlsListens)
{
    {
        Record rec("studio", "127.0.0.1", "alice");
        SipClient* c = sip_client_create(&rec.r);
        // Parameter 0 selects the transport and has to be set before sip_init reads it. Value 2
        // ends up as TCP with the secure flag set.
        sip_set_param(c, 0, 2);
        EXPECT_EQ(sip_init(c), 0);
        EXPECT_EQ(c->transport, kSipTcp);
        EXPECT_TRUE(c->secure);
        sip_client_destroy(c);
    }
    for (int transport : { 3 }) {
        Record rec("studio", "127.0.0.1", "alice");
        SipClient* c = sip_client_create(&rec.r);
        sip_set_param(c, 0, transport);
        EXPECT_EQ(sip_init(c), -1);
        EXPECT_FALSE(c->running);
        // After the refused start the client is not running, and polling returns -1 before it
        // needs the text buffers, so null is accepted here.
        EXPECT_EQ(sip_poll_event(c, nullptr, nullptr, nullptr), -1);
        sip_client_destroy(c);
    }
}

TEST(SipClientStart, PollWithoutLibrary)
{
    Record rec("studio", "127.0.0.1", "alice");
    SipClient* c = sip_client_create(&rec.r);
    char a[256], b[256], u[256];
    // The client exists but sip_init was never called; the result is the same -1 that a poll
    // without events gives.
    EXPECT_EQ(sip_poll_event(c, a, b, u), -1);
    sip_client_destroy(c);
}

// A STUN server behind which everyone appears as 203.0.113.5:40000 (a NAT); it has no second
// address, so change requests go unanswered.
class NatServer
{
public:
    NatServer()
    {
        sock_ = stun_open_socket(0);
        sockaddr_in sa {};
        socklen_t l = sizeof sa;
        getsockname(sock_, reinterpret_cast<sockaddr*>(&sa), &l);
        port_ = ntohs(sa.sin_port);
        // The thread starts last, once the socket and the port are set, because it uses the socket
        // at once.
        thread_ = std::thread([this] {
            uint8_t buf[2048];
            while (!stop_) {
                size_t len = sizeof buf;
                StunAddress from;
                // The 50 ms limit brings the loop back to the stop flag regularly. A STUN header
                // is 20 bytes, so a request of exactly that length has no attributes; a change
                // request is longer and is dropped.
                if (!stun_receive(sock_, buf, &len, &from, 50) || len != 20)
                    continue;
                // Header of a Binding success response with a body length of 12, which makes 20 +
                // 12 = 32 bytes in all.
                uint8_t r[32] = { 0x01, 0x01, 0x00, 0x0c };
                // Bytes 4 to 19 of the request, the cookie and the transaction id, are echoed,
                // since the client matches the answer to its request by them.
                std::memcpy(r + 4, buf + 4, 16);
                // A MAPPED-ADDRESS attribute with 8 bytes of value: family 1 for IPv4, port 0x9c40
                // = 40000, then the four address bytes.
                const uint8_t attr[] = { 0x00, 0x01, 0x00, 0x08, 0, 1, 0x9c, 0x40, 203, 0, 113, 5 };
                std::memcpy(r + 20, attr, sizeof attr);
                stun_send(sock_, r, 32, from);
            }
        });
    }
    ~NatServer()
    {
        // The order matters: the flag lets the loop end, join waits for it, and only then may the
        // socket be closed that the thread was reading.
        stop_ = true;
        thread_.join();
        close(sock_);
    }
    std::string text() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int sock_ = -1;
    uint16_t port_ = 0;
    // Written by the destructor and read by the server thread, hence atomic.
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

TEST(SipClientStun, MediaPortsMappedThroughTheMediaSocket)
{
    NatServer server;
    const std::string stun = server.text();
    Record rec("studio", "127.0.0.1", "alice");
    rec.r.stun_server = stun.c_str();
    // The media port is held by "the engine's" socket: the client must send through it.
    const int media = stun_open_socket(0);
    sockaddr_in sa {};
    socklen_t l = sizeof sa;
    getsockname(media, reinterpret_cast<sockaddr*>(&sa), &l);
    rec.r.local_streams.streams[0].port = ntohs(sa.sin_port);
    std::snprintf(rec.r.local_streams.streams[0].address, 64, "127.0.0.1");
    SipClient* c = sip_client_create(&rec.r);
    // The first stream is given with its open socket, and -1 says that the second has none. The
    // client then takes over the address and port the server reported instead of the local ones.
    sip_stun_prepare_media(c, media, -1);
    EXPECT_STREQ(c->local_address, "203.0.113.5");
    EXPECT_EQ(c->local_streams.streams[0].port, 40000);
    close(media);

    // Connection type 44 uses no STUN server.
    rec.r.connection_type = 44;
    SipClient* sc = sip_client_create(&rec.r);
    // No sockets are passed, and the address and port stay as the record gave them although a STUN
    // server is still set.
    sip_stun_prepare_media(sc, -1, -1);
    EXPECT_STREQ(sc->local_address, "127.0.0.1");
    EXPECT_EQ(sc->local_streams.streams[0].port, rec.r.local_streams.streams[0].port);
    sip_client_destroy(sc);
    sip_client_destroy(c);
}

} // namespace
