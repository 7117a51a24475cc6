// Two SIP agents registered at kamailio (digest authentication): one calls the other through
// the proxy, they exchange a MESSAGE and hang up. And a call through kamailio's record_route()
// whose caller cannot reach the callee's Contact straight (a firewall rule in a network
// namespace of the test's own): its ACK and BYE must pass the proxy.
#include "controller/netns.h"
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "engine/tables.h"
#include "kamailio.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace
{

struct Agent {
    initlive r {};
    std::string registrar;
    std::string dest;
    std::string user;
    SipClient* c = nullptr;
    Agent(const std::string& reg, const char* name, const char* callee, int media_port)
        : registrar(reg)
        , dest(callee)
        , user(name)
    {
        initlive_defaults(r);
        r.connection_type = CONN_SIP;
        r.destination = dest.c_str();
        r.sip_registrar = registrar.c_str();
        r.user = user.c_str();
        r.password = "secret";
        r.local_ipv4 = "127.0.0.1";
        r.local_ipv6 = "::";
        r.codec = CODEC_G711A;
        r.sample_rate = 48000;
        r.channels = 1;
        r.bitrate = 64000;
        r.local_streams.streams[0].port = media_port;
        c = sip_client_create(&r);
    }
    ~Agent() { sip_client_destroy(c); }
    // One controller tick: the event code, -1000 when nothing was pending.
    int tick()
    {
        char d[256], t[256], u[256];
        const int w = sip_poll_event(c, d, t, u);
        return w == -1 ? -1000 : static_cast<int16_t>(w & 0xFFFF);
    }
};

// Ticks both agents until `done` holds or the time is up; `on` sees (agent index, event).
template <class On, class Done> void run(Agent& a, Agent& b, int ms, On on, Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !done()) {
        const int ea = a.tick(), eb = b.tick();
        if (ea != -1000)
            on(0, ea);
        if (eb != -1000)
            on(1, eb);
        if (ea == -1000 && eb == -1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(SipAgentKamailio, RegisterCallMessageHangUp)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    const std::string reg = "127.0.0.1:" + std::to_string(kam.port());
    Agent alice(reg, "alice", "bob", 15004);
    Agent bob(reg, "bob", "alice", 16004);
    ASSERT_EQ(sip_register(alice.c), 0);
    ASSERT_EQ(sip_register(bob.c), 0);
    run(
        alice, bob, 5000, [](int, int) {},
        [&] { return alice.c->registration_state == 2 && bob.c->registration_state == 2; });
    ASSERT_EQ(alice.c->registration_state, 2);
    ASSERT_EQ(bob.c->registration_state, 2);

    ASSERT_EQ(sip_connect(alice.c), 0);
    std::vector<int> ea, eb;
    bool answered = false, acked = false;
    run(
        alice, bob, 8000,
        [&](int who, int e) {
            (who ? eb : ea).push_back(e);
            if (who == 1 && e == 2) {
                const MediaStreamList* peer = sip_answer(bob.c);
                ASSERT_NE(peer, nullptr);
                EXPECT_EQ(peer->streams[0].port, 15004);
            }
            answered = answered || (who == 0 && e == 7);
            acked = acked || (who == 1 && e == 12);
        },
        [&] { return answered && acked; });
    ASSERT_TRUE(answered) << ::testing::PrintToString(ea);
    ASSERT_TRUE(acked) << ::testing::PrintToString(eb);
    EXPECT_EQ(alice.c->peer_streams.streams[0].port, 16004);
    EXPECT_EQ(alice.c->negotiated.payload_type, 8);
    EXPECT_STREQ(bob.c->remote_user, "alice");

    // A text message from bob to alice, addressed by the caller's user.
    SIPMessage m {};
    std::snprintf(m.text, sizeof m.text, "Line check");
    sip_send_message(bob.c, &m);
    bool got = false, confirmed = false;
    run(
        alice, bob, 5000,
        [&](int who, int e) {
            got = got || (who == 0 && e == 23);
            confirmed = confirmed || (who == 1 && e == 25);
        },
        [&] { return got && confirmed; });
    EXPECT_TRUE(got);
    EXPECT_TRUE(confirmed);
    EXPECT_STREQ(sip_received_message(alice.c)->text, "Line check");
    EXPECT_STREQ(sip_received_message(alice.c)->address, "bob");

    sip_hangup(alice.c);
    EXPECT_FALSE(alice.c->in_call);
    bool closed = false;
    run(
        alice, bob, 4000, [&](int who, int e) { closed = closed || (who == 1 && e == 21); }, [&] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(bob.c->in_call);
    EXPECT_EQ(sip_disconnect(alice.c), 0);
    EXPECT_EQ(sip_disconnect(bob.c), 0);
}

// The packets the firewall rule between two ports dropped, from nft's counters; -1 unknown.
std::vector<long> dropped(const std::string& dir)
{
    TestPeer list;
    list.start({ "nft", "list", "table", "inet", "brvdirect" }, dir + "/nft.txt");
    list.wait_exit(5000);
    std::vector<long> out;
    const std::string text = read_all(dir + "/nft.txt");
    static const std::regex counter(R"(counter packets (\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), counter); it != std::sregex_iterator(); ++it)
        out.push_back(std::stol((*it)[1]));
    return out;
}

TEST(SipAgentKamailio, RecordRoutedCallWithTheDirectPathClosed)
{
    if (!testns::inChild()) {
        testns::NetNs ns("rr");
        if (ns.name().empty())
            GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(ns.addInterface("10.77.1.1/24"));
        std::string transcript;
        EXPECT_EQ(ns.runSelf("SipAgentKamailio.RecordRoutedCallWithTheDirectPathClosed", 100, &transcript), 0);
        EXPECT_NE(transcript.find("[       OK ]"), std::string::npos);
        return;
    }
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    const std::string reg = "127.0.0.1:" + std::to_string(kam.port());
    Agent alice(reg, "alice", "bob", 15004);
    Agent bob(reg, "bob", "alice", 16004);
    ASSERT_EQ(sip_register(alice.c), 0);
    ASSERT_EQ(sip_register(bob.c), 0);
    constexpr int kWait = 20000; // [ms] a bound only: each step ends as soon as it happened
    run(
        alice, bob, kWait, [](int, int) {},
        [&] { return alice.c->registration_state == 2 && bob.c->registration_state == 2; });
    ASSERT_EQ(alice.c->registration_state, 2);
    ASSERT_EQ(bob.c->registration_state, 2);

    // Nothing passes straight between the two agents' SIP ports, either way: only the proxy
    // connects them, as behind address translation or a session border controller.
    const std::string dir = temp_dir();
    const int pa = sipstack_local_port(alice.c->stack), pb = sipstack_local_port(bob.c->stack);
    std::ofstream(dir + "/rules.nft") << "table inet brvdirect {\n chain out {\n"
                                         "  type filter hook output priority 0; policy accept;\n"
                                         "  udp sport "
                                      << pa << " udp dport " << pb << " counter drop\n  udp sport " << pb
                                      << " udp dport " << pa << " counter drop\n }\n}\n";
    TestPeer nft;
    ASSERT_TRUE(nft.start({ "nft", "-f", dir + "/rules.nft" }, dir + "/nft.log"));
    ASSERT_EQ(nft.wait_exit(5000), 0) << read_all(dir + "/nft.log");
    ASSERT_EQ(dropped(dir).size(), 2u) << read_all(dir + "/nft.txt");

    ASSERT_EQ(sip_connect(alice.c), 0);
    std::vector<int> ea, eb;
    bool answered = false, acked = false, closed = false;
    run(
        alice, bob, kWait,
        [&](int who, int e) {
            (who ? eb : ea).push_back(e);
            if (who == 1 && e == 2) {
                EXPECT_NE(sip_answer(bob.c), nullptr);
            }
            answered = answered || (who == 0 && e == 7);
            acked = acked || (who == 1 && e == 12);
        },
        [&] { return answered && acked; });
    ASSERT_TRUE(answered) << ::testing::PrintToString(ea);
    // Without the proxy's Record-Route in our 200 the caller's ACK goes straight to our
    // Contact and is lost; the 200 would be repeated for 32 s and the call ended.
    ASSERT_TRUE(acked) << ::testing::PrintToString(eb) << " dropped " << ::testing::PrintToString(dropped(dir));
    EXPECT_TRUE(bob.c->in_call);

    sip_hangup(alice.c);
    EXPECT_FALSE(alice.c->in_call);
    run(
        alice, bob, kWait, [&](int who, int e) { closed = closed || (who == 1 && e == 21); }, [&] { return closed; });
    EXPECT_TRUE(closed) << "the caller's BYE did not reach us through the proxy";
    EXPECT_FALSE(bob.c->in_call);
    EXPECT_EQ(dropped(dir), (std::vector<long> { 0, 0 })) << "something went around the proxy";
    EXPECT_EQ(sip_disconnect(alice.c), 0);
    EXPECT_EQ(sip_disconnect(bob.c), 0);
}

} // namespace
