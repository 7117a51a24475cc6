// Two SIP stacks on loopback talking to each other: MESSAGE outside a call, and a call with a
// request inside the dialog and a hang-up by the callee.
#include "engine/sip/sipstack.h"
#include "sip_test_util.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{

// Runs two SIP stacks in one process and lets them talk over loopback UDP, so that both ends of an
// exchange can be checked. Each test takes two of these fixtures, sends from one and polls the
// other until the awaited event comes, answering from inside the poll callback while the event's
// ids are at hand. One thread polls the stacks in turn, so the order of the polls has to follow
// the order of the messages. The lists compared afterwards hold the events that led up to the
// awaited one too, so an unexpected extra event fails the test.
struct Stack {
    SipStack* s = sipstack_new();
    Stack()
    {
        EXPECT_EQ(sipstack_init(s), 0);
        // Port 0 lets the system pick a free port, so two stacks can listen side by side; uri()
        // reads the real number back.
        EXPECT_EQ(sipstack_listen(s, kSipUdp, false, "127.0.0.1", 0, 2), 0);
    }
    ~Stack() { sipstack_free(s); }
    std::string uri(const char* user) const
    {
        return std::string("<sip:") + user + "@127.0.0.1:" + std::to_string(sipstack_local_port(s)) + ">";
    }
};

const char* kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                   "m=audio 5004 RTP/AVP 0\r\n";

TEST(SipTwoStacks, MessageOutsideACall)
{
    Stack a, b;
    osip_message_t* m = nullptr;
    ASSERT_EQ(sipstack_message_build_request(a.s, &m, "MESSAGE", b.uri("b").c_str(), a.uri("a").c_str(), nullptr), 0);
    osip_message_set_body(m, "hello", 5);
    osip_message_set_content_type(m, "text/plain");
    ASSERT_GT(sipstack_message_send_request(a.s, m), 0);
    std::string text;
    poll_until(b.s, 2000, [&](SipEvent* ev) {
        if (ev->type != SIP_MESSAGE_NEW)
            return false;
        osip_body_t* body = nullptr;
        // Without a body text stays empty, and the comparison after the poll fails.
        if (osip_message_get_body(ev->request, 0, &body) >= 0 && body)
            text.assign(body->body, body->length);
        EXPECT_EQ(sipstack_message_send_answer(b.s, ev->tid, 200, nullptr), 0);
        return true;
    });
    EXPECT_EQ(text, "hello");
    const auto seen = poll_until(a.s, 2000, [](SipEvent* ev) { return ev->type == SIP_MESSAGE_ANSWERED; });
    EXPECT_EQ(seen, (std::vector<PolledEvent> { { SIP_MESSAGE_ANSWERED, 200 } }));
    // INVITE is refused here: a call has its own builder, which the next test uses.
    EXPECT_EQ(sipstack_message_build_request(a.s, &m, "INVITE", b.uri("b").c_str(), a.uri("a").c_str(), nullptr), -1);
}

TEST(SipTwoStacks, CallWithInfoAndCalleeHangsUp)
{
    Stack a, b;
    osip_message_t* inv = nullptr;
    ASSERT_EQ(
        sipstack_call_build_initial_invite(a.s, &inv, b.uri("b").c_str(), a.uri("a").c_str(), nullptr, nullptr), 0);
    osip_message_set_body(inv, kSdp, std::strlen(kSdp));
    osip_message_set_content_type(inv, "application/sdp");
    const int cid = sipstack_call_send_initial_invite(a.s, inv);
    ASSERT_GT(cid, 0);

    int b_did = 0;
    auto b_seen = poll_until(b.s, 2000, [&](SipEvent* ev) {
        if (ev->type != SIP_CALL_INVITE)
            return false;
        // Kept for later: the INFO must arrive in this same dialog, and the hang-up names it.
        b_did = ev->did;
        osip_message_t* ok = nullptr;
        EXPECT_EQ(sipstack_call_build_answer(b.s, ev->tid, 200, &ok), 0);
        osip_message_set_body(ok, kSdp, std::strlen(kSdp));
        osip_message_set_content_type(ok, "application/sdp");
        EXPECT_EQ(sipstack_call_send_answer(b.s, ev->tid, 200, ok), 0);
        return true;
    });
    ASSERT_GT(b_did, 0);
    int a_did = 0;
    auto a_seen = poll_until(a.s, 2000, [&](SipEvent* ev) {
        if (ev->type != SIP_CALL_ANSWERED)
            return false;
        a_did = ev->did;
        osip_message_t* ack = nullptr;
        // The ACK to a 2xx is the application's job, so it is built and sent here; b's
        // SIP_CALL_ACK below depends on it.
        EXPECT_EQ(sipstack_call_build_ack(a.s, ev->did, &ack), 0);
        EXPECT_EQ(sipstack_call_send_ack(a.s, ev->did, ack), 0);
        return true;
    });
    // The test only ever answers 200, so the 100 comes from b's stack by itself.
    EXPECT_EQ(a_seen, (std::vector<PolledEvent> { { SIP_CALL_PROCEEDING, 100 }, { SIP_CALL_ANSWERED, 200 } }));
    b_seen = poll_until(b.s, 2000, [](SipEvent* ev) { return ev->type == SIP_CALL_ACK; });
    // -1 stands in the status place of an event that carries no response.
    EXPECT_EQ(b_seen, (std::vector<PolledEvent> { { SIP_CALL_ACK, -1 } }));

    osip_message_t* info = nullptr;
    ASSERT_EQ(sipstack_call_build_request(a.s, a_did, "INFO", &info), 0);
    ASSERT_GT(sipstack_call_send_request(a.s, a_did, info), 0);
    b_seen = poll_until(b.s, 2000, [&](SipEvent* ev) {
        if (ev->type != SIP_CALL_MESSAGE_NEW)
            return false;
        EXPECT_EQ(ev->did, b_did);
        EXPECT_EQ(sipstack_call_send_answer(b.s, ev->tid, 200, nullptr), 0);
        return true;
    });
    a_seen = poll_until(a.s, 2000, [](SipEvent* ev) { return ev->type == SIP_CALL_MESSAGE_ANSWERED; });
    EXPECT_EQ(a_seen, (std::vector<PolledEvent> { { SIP_CALL_MESSAGE_ANSWERED, 200 } }));

    // Call id 0 with a dialog id: b knows the call by its dialog only. The last check does the
    // reverse, with a's call id and dialog 0.
    ASSERT_EQ(sipstack_call_terminate(b.s, 0, b_did), 0);
    a_seen = poll_until(a.s, 2000, [](SipEvent* ev) { return ev->type == SIP_CALL_RELEASED; });
    EXPECT_EQ(a_seen, (std::vector<PolledEvent> { { SIP_CALL_CLOSED, -1 }, { SIP_CALL_RELEASED, -1 } }));
    b_seen = poll_until(b.s, 2000, [](SipEvent* ev) { return ev->type == SIP_CALL_RELEASED; });
    // The 200 is the answer to b's own BYE; a's stack sent it without any call from the test.
    EXPECT_EQ(b_seen, (std::vector<PolledEvent> { { SIP_CALL_MESSAGE_ANSWERED, 200 }, { SIP_CALL_RELEASED, -1 } }));
    EXPECT_EQ(sipstack_call_terminate(a.s, cid, 0), -1); // already gone
}

} // namespace
