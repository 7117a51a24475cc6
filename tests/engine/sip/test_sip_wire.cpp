// The SIP layer against a scripted peer, with the wire trace asserted: a 2xx that crosses our
// CANCEL, a BYE for another dialog, cut bodies, and a registrar that asks for more (423),
// for patience (503) or for credentials twice (401, then 407).
#include "engine/sip/sipstack.h"
#include "scriptpeer.h"
#include "sip_test_util.h"

#include <gtest/gtest.h>

namespace
{

// The stack places a call to the peer at port `to`; its call id.
int place_call(WireStack& st, int to)
{
    osip_message_t* inv = nullptr;
    const std::string uri = "<sip:peer@127.0.0.1:" + std::to_string(to) + ">";
    EXPECT_EQ(
        sipstack_call_build_initial_invite(st.s, &inv, uri.c_str(), "\"A\" <sip:alice@127.0.0.1>", nullptr, "t"), 0);
    osip_message_set_body(inv, kWireSdp, std::strlen(kWireSdp));
    osip_message_set_content_type(inv, "application/sdp");
    return sipstack_call_send_initial_invite(st.s, inv);
}

// A request of the peer inside the dialog the stack's 200 opened; `to_tag` empty = the right one.
std::string in_dialog(
    const char* method, int cseq, const WireMessage& ok, int from_port, const std::string& to_tag = "")
{
    std::string to = ok.header("To");
    if (!to_tag.empty())
        to = to.substr(0, to.find(";tag=")) + ";tag=" + to_tag;
    return std::string(method) + " sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from_port)
        + ";branch=z9hG4bK-" + method + std::to_string(cseq) + to_tag + "\nFrom: " + ok.header("From") + "\nTo: " + to
        + "\nCall-ID: " + ok.header("Call-ID") + "\nCSeq: " + std::to_string(cseq) + " " + method
        + "\nMax-Forwards: 70\n\n";
}

// RFC 3261 15: hung up while ringing, the peer's 200 crosses our CANCEL. We ACK and BYE it, and
// a repeated 200 gets the ACK again; the user who hung up never sees the call answered.
TEST(SipWire, AnswerCrossingCancelIsAcknowledgedAndEnded)
{
    ScriptPeer peer;
    WireStack st;
    const int cid = place_call(st, peer.port());
    ASSERT_GT(cid, 0);
    const WireMessage inv = peer.expect_request(2000, "INVITE");
    ASSERT_TRUE(inv.msg);
    peer.respond(inv, 180, "uas1");
    poll_until(st.s, 2000, [](SipEvent* ev) { return ev->type == SIP_CALL_RINGING; });
    ASSERT_EQ(sipstack_call_terminate(st.s, cid, 0), 0);
    const WireMessage cancel = peer.expect_request(2000, "CANCEL");
    ASSERT_TRUE(cancel.msg);
    peer.respond(inv, 200, "uas1", "", kWireSdp);
    peer.respond(cancel, 200, "uas1");
    const WireMessage ack = peer.expect_request(2000, "ACK");
    ASSERT_TRUE(ack.msg);
    EXPECT_EQ(ack.header("CSeq"), inv.header("CSeq").substr(0, inv.header("CSeq").find(' ')) + " ACK");
    const WireMessage bye = peer.expect_request(2000, "BYE");
    ASSERT_TRUE(bye.msg);
    EXPECT_NE(bye.header("To").find("tag=uas1"), std::string::npos);
    peer.respond(bye, 200, "");
    peer.respond(inv, 200, "uas1", "", kWireSdp); // our ACK was lost
    EXPECT_TRUE(peer.expect_request(2000, "ACK").msg);
    EXPECT_EQ(peer.trace,
        (std::vector<std::string> { "< INVITE", "> 180 INVITE", "< CANCEL", "> 200 INVITE", "> 200 CANCEL", "< ACK",
            "< BYE", "> 200 BYE", "> 200 INVITE", "< ACK" }));
    std::vector<int> types;
    poll_until(st.s, 1500, [&](SipEvent* ev) {
        types.push_back(ev->type);
        return ev->type == SIP_CALL_RELEASED;
    });
    EXPECT_EQ(std::count(types.begin(), types.end(), SIP_CALL_ANSWERED), 0);
    EXPECT_EQ(types.back(), SIP_CALL_RELEASED);
}

// A BYE whose To tag is not ours belongs to no dialog of ours: 481, and the call stays up.
TEST(SipWire, ByeWithAnotherToTagIsRefused)
{
    ScriptPeer peer;
    WireStack st;
    peer.send(wire_invite(peer.port(), "tagcall"), st.port());
    poll_until(st.s, 2000, [&](SipEvent* ev) {
        if (ev->type != SIP_CALL_INVITE)
            return false;
        st.answer(ev->tid);
        return true;
    });
    const WireMessage ok = peer.expect_response(2000, 200, "INVITE");
    ASSERT_TRUE(ok.msg);
    std::string ack = in_dialog("ACK", 1, ok, peer.port());
    peer.send(ack, st.port());
    poll_until(st.s, 1000, [](SipEvent* ev) { return ev->type == SIP_CALL_ACK; });
    peer.send(in_dialog("BYE", 2, ok, peer.port(), "not-ours"), st.port());
    EXPECT_TRUE(peer.expect_response(2000, 481, "BYE").msg);
    const auto none = poll_until(st.s, 500, [](SipEvent*) { return false; });
    EXPECT_TRUE(none.empty());
    peer.send(in_dialog("BYE", 3, ok, peer.port()), st.port());
    EXPECT_TRUE(peer.expect_response(2000, 200, "BYE").msg);
    const auto closed = poll_until(st.s, 2000, [](SipEvent* ev) { return ev->type == SIP_CALL_CLOSED; });
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.back().type, SIP_CALL_CLOSED);
}

// RFC 3261 18.3: a Content-Length beyond the datagram's body, or one that is not a number, is
// answered 400 at once instead of leaving the caller to retransmit.
TEST(SipWire, WrongContentLengthIsAnswered400)
{
    struct Case {
        const char* length;
        int status;
    };
    const Case cases[]
        = { { "9999", 400 }, { "-5", 400 }, { "99999999999999999999", 400 }, { "12x", 400 }, { "", 100 } };
    ScriptPeer peer;
    WireStack st;
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "cl" + std::to_string(n++);
        std::string text = wire_invite(peer.port(), id);
        if (c.length[0])
            text.insert(text.find("\n\n"), std::string("\nContent-Length: ") + c.length);
        peer.send(text, st.port());
        const WireMessage r = peer.expect(2000, [&](const WireMessage& w) { return w.header("Call-ID") == id; });
        ASSERT_TRUE(r.msg) << c.length;
        EXPECT_EQ(r.msg->status_code, c.status) << c.length;
    }
}

struct Registrar {
    ScriptPeer peer;
    WireStack st;
    int rid = 0;
    explicit Registrar(int expires = 600, const char* password = "secret")
    {
        sipstack_add_authentication_info(st.s, "alice", "alice", password, nullptr);
        osip_message_t* m = nullptr;
        const std::string proxy = "sip:127.0.0.1:" + std::to_string(peer.port());
        rid = sipstack_register_build_initial(st.s, "<sip:alice@127.0.0.1>", proxy.c_str(), nullptr, expires, &m);
        EXPECT_EQ(sipstack_register_send(st.s, rid, m), 0);
    }
    // Polls like the agent until the registration succeeds; the events seen.
    std::vector<PolledEvent> until_registered(int ms)
    {
        return poll_until(st.s, ms, [](SipEvent* ev) { return ev->type == SIP_REGISTRATION_SUCCESS; });
    }
};

// The registrar's lower bound (423 Min-Expires) is taken at once and kept for later REGISTERs.
TEST(SipWire, RegistrationTakesMinExpires)
{
    Registrar r(600);
    const WireMessage first = r.peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(first.msg);
    EXPECT_EQ(first.header("Expires"), "600");
    r.peer.respond(first, 423, "reg", "Min-Expires: 3600\n");
    std::vector<PolledEvent> seen;
    std::thread poller([&] { seen = r.until_registered(3000); });
    const WireMessage second = r.peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(second.msg);
    EXPECT_EQ(second.header("Expires"), "3600");
    r.peer.respond(second, 200, "reg", "Expires: 3600\n");
    poller.join();
    EXPECT_EQ(seen, (std::vector<PolledEvent> { { SIP_REGISTRATION_SUCCESS, 200 } }));
    osip_message_t* m = nullptr;
    ASSERT_EQ(sipstack_register_build(r.st.s, r.rid, 600, &m), 0);
    ASSERT_EQ(sipstack_register_send(r.st.s, r.rid, m), 0);
    const WireMessage refresh = r.peer.expect_request(2000, "REGISTER");
    EXPECT_EQ(refresh.header("Expires"), "3600");
}

// 503 with Retry-After: reported, then tried again after the time the registrar named.
TEST(SipWire, RegistrationWaitsForRetryAfter)
{
    Registrar r;
    const WireMessage first = r.peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(first.msg);
    r.peer.respond(first, 503, "reg", "Retry-After: 2\n");
    std::vector<PolledEvent> seen;
    std::thread poller([&] { seen = r.until_registered(6000); });
    const auto sent = std::chrono::steady_clock::now();
    const WireMessage again = r.peer.expect_request(5000, "REGISTER");
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(again.msg);
    EXPECT_GE(waited, std::chrono::milliseconds(1800));
    EXPECT_NE(again.header("CSeq"), first.header("CSeq"));
    r.peer.respond(again, 200, "reg", "Expires: 600\n");
    poller.join();
    EXPECT_EQ(
        seen, (std::vector<PolledEvent> { { SIP_REGISTRATION_FAILURE, 503 }, { SIP_REGISTRATION_SUCCESS, 200 } }));
}

// A proxy's 407 after the registrar's answered 401: the retry carries both answers.
TEST(SipWire, RegistrationAnswersBothChallenges)
{
    Registrar r;
    std::vector<PolledEvent> seen;
    std::thread poller([&] { seen = r.until_registered(5000); });
    const WireMessage first = r.peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(first.msg);
    r.peer.respond(first, 401, "reg", "WWW-Authenticate: Digest realm=\"test.local\", nonce=\"n401\"\n");
    const WireMessage second = r.peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(second.msg);
    EXPECT_NE(second.header("Authorization").find("nonce=\"n401\""), std::string::npos);
    r.peer.respond(second, 407, "reg", "Proxy-Authenticate: Digest realm=\"test.local\", nonce=\"n407\"\n");
    const WireMessage third = r.peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(third.msg);
    EXPECT_NE(third.header("Authorization").find("nonce=\"n401\""), std::string::npos);
    EXPECT_NE(third.header("Proxy-Authorization").find("nonce=\"n407\""), std::string::npos);
    r.peer.respond(third, 200, "reg", "Expires: 600\n");
    poller.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (PolledEvent { SIP_REGISTRATION_SUCCESS, 200 }));
    // A second 401 to an answered one means wrong credentials: no third try of the same.
    Registrar bad(600, "wrong");
    std::thread poller2([&] { poll_until(bad.st.s, 3000, [](SipEvent*) { return false; }); });
    const WireMessage b1 = bad.peer.expect_request(2000, "REGISTER");
    bad.peer.respond(b1, 401, "reg", "WWW-Authenticate: Digest realm=\"test.local\", nonce=\"a\"\n");
    const WireMessage b2 = bad.peer.expect_request(2000, "REGISTER");
    ASSERT_TRUE(b2.msg);
    bad.peer.respond(b2, 401, "reg", "WWW-Authenticate: Digest realm=\"test.local\", nonce=\"b\"\n");
    EXPECT_FALSE(bad.peer.expect_request(2000, "REGISTER").msg);
    poller2.join();
}

} // namespace
