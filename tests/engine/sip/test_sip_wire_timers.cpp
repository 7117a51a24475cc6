// The SIP layer's longest timers against a scripted peer: a 2xx never acknowledged ends the call
// with a BYE after 64*T1, and a registration refresh that is never answered is reported and
// tried again until the registrar is back.
#include "engine/sip/sipstack.h"
#include "scriptpeer.h"
#include "sip_test_util.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{

// RFC 3261 13.3.1.4: our 200 is repeated, never acknowledged; after 64*T1 the call ends with a
// BYE, the application is told, and the next INVITE is taken as a new call.
TEST(SipWireTimers, UnacknowledgedAnswerEndsWithBye)
{
    ScriptPeer peer;
    WireStack st;
    const int port = st.port();
    auto answer = [&](SipEvent* ev) {
        if (ev->type != SIP_CALL_INVITE)
            return false;
        st.answer(ev->tid);
        return true;
    };
    peer.send(wire_invite(peer.port(), "noack"), port);
    poll_until(st.s, 2000, answer);
    EXPECT_TRUE(peer.expect_response(2000, 200, "INVITE").msg);
    std::vector<PolledEvent> seen;
    std::thread poller(
        [&] { seen = poll_until(st.s, 40000, [](SipEvent* ev) { return ev->type == SIP_CALL_RELEASED; }); });
    const auto start = std::chrono::steady_clock::now();
    const WireMessage bye = peer.expect_request(40000, "BYE");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(bye.msg);
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_EQ(bye.header("Call-ID"), "noack");
    peer.respond(bye, 200, "");
    poller.join();
    EXPECT_EQ(seen,
        (std::vector<PolledEvent> {
            { SIP_CALL_CLOSED, -1 }, { SIP_CALL_MESSAGE_ANSWERED, 200 }, { SIP_CALL_RELEASED, -1 } }));
    // The 200 was repeated meanwhile, and nothing but 200s and the BYE came.
    EXPECT_GE(std::count(peer.received.begin(), peer.received.end(), "200 INVITE"), 5);
    peer.send(wire_invite(peer.port(), "next"), port);
    const auto next = poll_until(st.s, 2000, answer);
    EXPECT_EQ(next, (std::vector<PolledEvent> { { SIP_CALL_INVITE, -1 } }));
}

// A refresh the registrar never answers: reported after the transaction's timeout (no longer
// registered), then tried again with a back-off until an answer comes.
TEST(SipWireTimers, UnansweredRefreshIsReportedAndTriedAgain)
{
    ScriptPeer peer;
    WireStack st;
    sipstack_add_authentication_info(st.s, "alice", "alice", "secret", nullptr);
    osip_message_t* m = nullptr;
    const std::string proxy = "sip:127.0.0.1:" + std::to_string(peer.port());
    const int rid = sipstack_register_build_initial(st.s, "<sip:alice@127.0.0.1>", proxy.c_str(), nullptr, 600, &m);
    ASSERT_EQ(sipstack_register_send(st.s, rid, m), 0);
    std::vector<PolledEvent> seen;
    std::thread poller([&] {
        int successes = 0;
        seen = poll_until(
            st.s, 55000, [&](SipEvent* ev) { return ev->type == SIP_REGISTRATION_SUCCESS && ++successes == 2; });
    });
    const WireMessage first = peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(first.msg);
    peer.respond(first, 200, "reg", "Expires: 2\n");
    const WireMessage refresh = peer.expect_request(4000, "REGISTER");
    ASSERT_TRUE(refresh.msg);
    // The registrar is gone: the refresh and its retransmissions stay unanswered.
    const auto start = std::chrono::steady_clock::now();
    const WireMessage again = peer.expect(50000,
        [&](const WireMessage& w) { return w.is_request("REGISTER") && w.header("CSeq") != refresh.header("CSeq"); });
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(again.msg);
    EXPECT_GE(waited, std::chrono::seconds(32));
    EXPECT_LE(waited, std::chrono::seconds(40));
    peer.respond(again, 200, "reg", "Expires: 600\n");
    poller.join();
    EXPECT_EQ(seen,
        (std::vector<PolledEvent> {
            { SIP_REGISTRATION_SUCCESS, 200 }, { SIP_REGISTRATION_FAILURE, -1 }, { SIP_REGISTRATION_SUCCESS, 200 } }));
}

} // namespace
