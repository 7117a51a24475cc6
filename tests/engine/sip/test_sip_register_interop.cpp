// Registrations of the SIP layer against real registrars: sipp with a digest challenge checked
// by verifyauth, and kamailio with digest authentication.
#include "engine/sip/sipstack.h"
#include "kamailio.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

// Registers with sipp and kamailio over UDP, TCP and TLS and compares the resulting events, and
// for kamailio also the stored contacts. Each Stack owns one listener, and register_once stores
// credentials and sends the first REGISTER; the repeat that answers the challenge comes from the
// stack while poll_until runs. Events therefore show a 401 failure before the success, and
// final_answer polls past it. The registration id that register_once returns is needed for a later
// refresh or removal.
struct Stack {
    SipStack* s = sipstack_new();
    explicit Stack(int transport = kSipUdp, bool secure = false, bool verify = true)
    {
        EXPECT_EQ(sipstack_init(s), 0);
        // The option is set before the listener is opened, so that it is in force for the first
        // connection.
        sipstack_set_option(s, SIP_OPT_TLS_VERIFY, verify ? 1 : 0);
        EXPECT_EQ(sipstack_listen(s, transport, secure, "127.0.0.1", 0, 2), 0);
    }
    ~Stack() { sipstack_free(s); }
    // Holds the stack's lock from storing the credentials until the REGISTER is sent, so nothing
    // else that takes the lock can come between building the message and changing it. The user
    // name serves as the authentication name too, and no realm is given. An expiry of 600 seconds
    // is long enough that no refresh falls into a test unless it asks for a shorter one.
    int register_once(const char* user, const char* password, int port, int expires = 600)
    {
        sipstack_lock(s);
        EXPECT_EQ(sipstack_add_authentication_info(s, user, user, password, nullptr), 0);
        osip_message_t* reg = nullptr;
        const std::string from = std::string("\"Test\" <sip:") + user + "@127.0.0.1>";
        const std::string proxy = "sip:127.0.0.1:" + std::to_string(port);
        const int rid = sipstack_register_build_initial(s, from.c_str(), proxy.c_str(), nullptr, expires, &reg);
        EXPECT_GT(rid, 0);
        osip_message_set_allow(reg, "INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, NOTIFY, MESSAGE, UPDATE, SUBSCRIBE");
        EXPECT_EQ(sipstack_register_send(s, rid, reg), 0);
        sipstack_unlock(s);
        return rid;
    }
};

// Tells poll_until when a registration is decided. A 401 or 407 is a challenge that may still be
// answered, so polling goes on; a success, a 403 or an event without a status (-1) ends it. A
// refused password that is met with another 401 never satisfies it, and polling then runs to its
// time limit.
auto final_answer = [](SipEvent* ev) {
    const int st = sipstack_event_status(ev);
    return ev->type == SIP_REGISTRATION_SUCCESS || (st != 401 && st != 407);
};

TEST(SipRegisterInterop, SippRegistrarChecksTheDigest)
{
    struct Case {
        const char* password;
        std::vector<PolledEvent> events;
        int sipp_exit;
    };
    // The scenario answers a bad digest with 403 and counts the call as failed, so sipp exits with
    // 1 there; the exit code is part of the expectation.
    const Case cases[] = {
        { "secret", { { SIP_REGISTRATION_FAILURE, 401 }, { SIP_REGISTRATION_SUCCESS, 200 } }, 0 },
        { "wrong", { { SIP_REGISTRATION_FAILURE, 401 }, { SIP_REGISTRATION_FAILURE, 403 } }, 1 },
    };
    for (const auto& c : cases) {
        const int port = free_port_block("127.0.0.1", 1);
        const std::string dir = temp_dir();
        TestPeer sipp;
        ASSERT_TRUE(sipp.start({ "timeout", "-k", "2", "20", "sipp", "-sf", data_file("reg_uas.xml"), "-i", "127.0.0.1",
                                   "-p", std::to_string(port), "-m", "1", "-nostdin", "-timeout", "10s",
                                   "-timeout_error", "-trace_logs", "-log_file", dir + "/sipp.log" },
            dir + "/sipp.out"));
        ASSERT_TRUE(wait_port("127.0.0.1", port, 15000));
        Stack st;
        st.register_once("alice", c.password, port);
        const auto seen = poll_until(st.s, 5000, final_answer);
        EXPECT_EQ(seen, c.events) << "password " << c.password;
        EXPECT_EQ(sipp.wait_exit(5000), c.sipp_exit) << read_all(dir + "/sipp.out");
        const std::string log = read_all(dir + "/sipp.log");
        // Expected for the wrong password as well: it shows that the digest was sent and reached
        // the check, rather than the REGISTER having been refused unauthenticated.
        EXPECT_NE(log.find("auth user=alice"), std::string::npos) << log;
    }
}

} // namespace

namespace
{

TEST(SipRegisterInterop, KamailioRegisterRefreshUnregister)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    Stack st;
    // The id is kept because the steps below act on this same registration instead of creating
    // another one.
    const int rid = st.register_once("alice", "secret", kam.port());
    auto seen = poll_until(st.s, 5000, final_answer);
    EXPECT_EQ(seen, (std::vector<PolledEvent> { { SIP_REGISTRATION_FAILURE, 401 }, { SIP_REGISTRATION_SUCCESS, 200 } }))
        << kam.log();
    EXPECT_NE(kam.contacts().find("alice"), std::string::npos);

    // A refresh answers the last challenge at once.
    struct Step {
        int expires;
        bool registered_after;
    };
    // The order counts: 600 renews a binding that still exists, then 0 removes it. An expiry of 0
    // in a REGISTER means removal, and the registrar answers it with 200 like a renewal.
    for (const Step step : { Step { 600, true }, Step { 0, false } }) {
        sipstack_lock(st.s);
        osip_message_t* reg = nullptr;
        ASSERT_EQ(sipstack_register_build(st.s, rid, step.expires, &reg), 0);
        ASSERT_EQ(sipstack_register_send(st.s, rid, reg), 0);
        sipstack_unlock(st.s);
        seen = poll_until(st.s, 5000, final_answer);
        ASSERT_FALSE(seen.empty());
        // Looks at the last event only, so the step also holds if the registrar asks for a fresh
        // digest first.
        EXPECT_EQ(seen.back(), (PolledEvent { SIP_REGISTRATION_SUCCESS, 200 })) << "expires " << step.expires;
        EXPECT_EQ(kam.contacts().find("alice") != std::string::npos, step.registered_after) << kam.contacts();
    }
}

TEST(SipRegisterInterop, KamailioWrongPasswordIsAnsweredOnce)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    Stack st;
    st.register_once("alice", "wrong", kam.port());
    // The predicate never ends the polling, so the full 2.5 seconds are observed. The first 401 is
    // the challenge and the second refuses the answer; any further attempt would show up as a
    // third entry and fail the comparison.
    const auto seen = poll_until(st.s, 2500, [](SipEvent*) { return false; });
    EXPECT_EQ(
        seen, (std::vector<PolledEvent> { { SIP_REGISTRATION_FAILURE, 401 }, { SIP_REGISTRATION_FAILURE, 401 } }));
    EXPECT_EQ(kam.contacts().find("alice"), std::string::npos);
}

TEST(SipRegisterInterop, KamailioAutomaticRefresh)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    Stack st;
    // With an expiry of 2 seconds the refresh is due well inside the 4.5 seconds polled below.
    // Nothing here sends a second REGISTER, so the second success can come only from the stack's
    // own timer.
    st.register_once("bob", "secret", kam.port(), 2);
    int successes = 0;
    // The counter is raised just for success events, because the && stops at other types before it
    // reaches the increment.
    poll_until(st.s, 4500, [&](SipEvent* ev) { return ev->type == SIP_REGISTRATION_SUCCESS && ++successes == 2; });
    EXPECT_EQ(successes, 2);
}

TEST(SipRegisterInterop, KamailioOverTcp)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start(true));
    Stack st(kSipTcp);
    const int rid = st.register_once("alice", "secret", kam.port());
    auto seen = poll_until(st.s, 5000, final_answer);
    EXPECT_EQ(seen, (std::vector<PolledEvent> { { SIP_REGISTRATION_FAILURE, 401 }, { SIP_REGISTRATION_SUCCESS, 200 } }))
        << kam.log();
    const std::string ul = kam.contacts();
    EXPECT_NE(ul.find("alice"), std::string::npos) << ul; // the stack has no UDP socket at all
    sipstack_lock(st.s);
    osip_message_t* reg = nullptr;
    // Removing the binding goes through the same registration id, again with build and send under
    // one lock.
    ASSERT_EQ(sipstack_register_build(st.s, rid, 0, &reg), 0);
    ASSERT_EQ(sipstack_register_send(st.s, rid, reg), 0);
    sipstack_unlock(st.s);
    seen = poll_until(st.s, 5000, final_answer);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (PolledEvent { SIP_REGISTRATION_SUCCESS, 200 }));
}

TEST(SipRegisterInterop, KamailioOverTlsChecksTheServer)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start(false, true));
    struct Case {
        bool verify;
        std::vector<PolledEvent> events;
    };
    // A self-signed server fails verification against the system CA store: no REGISTER leaves.
    const Case cases[] = {
        { true, { { SIP_REGISTRATION_FAILURE, -1 } } },
        { false, { { SIP_REGISTRATION_FAILURE, 401 }, { SIP_REGISTRATION_SUCCESS, 200 } } },
    };
    for (const auto& c : cases) {
        // Each case gets a new stack, so no connection accepted without verification can serve the
        // other case.
        Stack st(kSipTcp, true, c.verify);
        st.register_once("alice", "secret", kam.port());
        const auto seen = poll_until(st.s, 5000, final_answer);
        EXPECT_EQ(seen, c.events) << "verify " << c.verify << kam.log();
    }
    // Only the unverified case can have left this contact, since the verified one never got as far
    // as a REGISTER.
    EXPECT_NE(kam.contacts().find("alice"), std::string::npos);
}

TEST(SipRegisterInterop, RegistrarFoundThroughNaptrAndSrv)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    const int dns_port = free_port_block("127.0.0.1", 1);
    const std::string dir = temp_dir();
    TestPeer dns;
    // The records form a chain: NAPTR leads from example.test to the SRV name, SRV gives
    // reg.example.test with kamailio's port, and the host record gives 127.0.0.1. The port appears
    // nowhere else, so reaching the registrar proves that the SRV step was taken.
    ASSERT_TRUE(dns.start(
        { "timeout", "-k", "2", "30", "/usr/sbin/dnsmasq", "--keep-in-foreground", "--port=" + std::to_string(dns_port),
            "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts", "--user=root",
            "--pid-file=" + dir + "/dns.pid", "--naptr-record=example.test,10,50,s,SIP+D2U,,_sip._udp.sip.example.test",
            "--srv-host=_sip._udp.sip.example.test,reg.example.test," + std::to_string(kam.port()) + ",0,0",
            "--host-record=reg.example.test,127.0.0.1" },
        dir + "/dns.log"));
    ASSERT_TRUE(wait_port("127.0.0.1", dns_port, 15000));
    // Set before the stacks are created and removed at the end, as the environment is shared by
    // the whole process and would redirect lookups in later tests.
    setenv("BRENVA_SIP_DNS_SERVERS", ("127.0.0.1:" + std::to_string(dns_port)).c_str(), 1);
    for (int caps : { 2, 0 }) {
        Stack st;
        sipstack_set_option(st.s, SIP_OPT_DNS_CAPABILITIES, caps);
        sipstack_lock(st.s);
        sipstack_add_authentication_info(st.s, "alice", "alice", "secret", nullptr);
        osip_message_t* reg = nullptr;
        ASSERT_GT(
            sipstack_register_build_initial(st.s, "<sip:alice@example.test>", "sip:example.test", nullptr, 600, &reg),
            0);
        // Each pass has a new stack, whose first registration has id 1.
        const int sent = sipstack_register_send(st.s, 1, reg);
        sipstack_unlock(st.s);
        // With capabilities 2 the lookup follows the chain and the send succeeds. With 0 the send
        // itself fails, so there are no events to wait for.
        if (caps == 2) {
            ASSERT_EQ(sent, 0);
            const auto seen = poll_until(st.s, 5000, final_answer);
            EXPECT_EQ(seen,
                (std::vector<PolledEvent> { { SIP_REGISTRATION_FAILURE, 401 }, { SIP_REGISTRATION_SUCCESS, 200 } }));
        } else {
            EXPECT_EQ(sent, -1); // without SRV the name has no address of its own
        }
    }
    unsetenv("BRENVA_SIP_DNS_SERVERS");
}

} // namespace
