// The SIP user agent: identities from the connection record, library start, listening, and
// registration against kamailio as the controller drives it.
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "sip_test_util.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

struct Record {
    initlive r{};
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
        Record rec("studio", "[2001:db8::5]:5070", "alice");
        SipClient* c = sip_client_create(&rec.r);
        EXPECT_EQ(c->family, 23);
        EXPECT_EQ(c->server_port, 5070);
        EXPECT_STREQ(c->server_host, "[2001:db8::5]");
        EXPECT_TRUE(c->explicit_port);
        sip_client_destroy(c);
    }
    {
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
        {"codec.example.com", "", "", "sip:anonymous@codec.example.com"},
        {"bob@codec.example.com", "", "", "sip:bob@codec.example.com"},
        {"bob", "sip.example.com", "alice", "sip:bob@sip.example.com"},
        {"bob@other.example.com", "sip.example.com", "alice", "sip:bob@other.example.com"},
    };
    for (const auto& k : cases) {
        Record rec(k.dest, k.registrar, k.user);
        SipClient* c = sip_client_create(&rec.r);
        EXPECT_EQ(sip_build_target_uri(c), 0);
        EXPECT_STREQ(c->call_target, k.target) << k.dest;
        sip_client_destroy(c);
    }
}

TEST(SipClientIdentities, DottedQuad)
{
    EXPECT_TRUE(is_dotted_quad("192.0.2.1"));
    EXPECT_TRUE(is_dotted_quad("1..2.3"));
    EXPECT_FALSE(is_dotted_quad("1.2.3"));
    EXPECT_FALSE(is_dotted_quad("1.2.3.4.5"));
    EXPECT_FALSE(is_dotted_quad("a.b.c.d"));
    EXPECT_FALSE(is_dotted_quad("::1"));
}

TEST(SipClientStart, ProxyRouteAndFrom)
{
    Record rec("studio", "bob@127.0.0.1:5070", "alice");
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
    const int port = sipstack_local_port(c->stack);
    EXPECT_EQ(sip_init(c), 0);
    EXPECT_FALSE(c->call_back);
    EXPECT_FALSE(c->in_call);
    EXPECT_EQ(sipstack_local_port(c->stack), port);
    sip_client_destroy(c);
}

TEST(SipClientStart, SecureTransportIsRefused)
{
    for (int transport : {2, 3}) {
        Record rec("studio", "127.0.0.1", "alice");
        SipClient* c = sip_client_create(&rec.r);
        sip_set_param(c, 0, transport);
        EXPECT_EQ(sip_init(c), -1);
        EXPECT_FALSE(c->running);
        EXPECT_EQ(sip_poll_event(c, nullptr, nullptr, nullptr), -1);
        sip_client_destroy(c);
    }
}

TEST(SipClientStart, PollWithoutLibrary)
{
    Record rec("studio", "127.0.0.1", "alice");
    SipClient* c = sip_client_create(&rec.r);
    char a[256], b[256], u[256];
    EXPECT_EQ(sip_poll_event(c, a, b, u), -1);
    sip_client_destroy(c);
}

} // namespace
