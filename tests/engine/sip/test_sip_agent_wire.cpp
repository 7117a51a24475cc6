// The SIP agent, driven as the controller drives it, against scripted peers on loopback with
// the wire trace asserted: one call at a time until the ACK, REGISTER through the challenges of
// a registrar and a proxy in two realms with nonce counts, offers over transports we do not
// speak, refusals that say why, and the answers to UPDATE and to offers in answer mode 0.
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "engine/tables.h"
#include "scriptpeer.h"
#include "sip_test_util.h"

#include <openssl/evp.h>

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <thread>

namespace
{

// Wraps one SipClient together with the settings it is created from. The strings sit beside r so
// that the c_str() results assigned into r stay valid for the whole life of the client: ~Agent
// destroys the client first, and the members go only after that.
struct Agent {
    initlive r {};
    std::string dest = "127.0.0.1";
    std::string registrar;
    // Owned: made in the constructor and destroyed in ~Agent. The tests read its flags (ringing,
    // in_call, registration_state) directly.
    SipClient* c = nullptr;
    // registrar_port > 0: the agent registers as alice there.
    explicit Agent(int registrar_port = 0, int answer_mode = 2)
    {
        initlive_defaults(r);
        r.connection_type = CONN_SIP;
        r.destination = dest.c_str();
        // This must be filled before the next line takes its c_str(), because a later assignment
        // to the string could invalidate that pointer.
        registrar = registrar_port > 0 ? "127.0.0.1:" + std::to_string(registrar_port) : "";
        r.sip_registrar = registrar.c_str();
        r.user = registrar_port > 0 ? "alice" : "";
        r.password = registrar_port > 0 ? "secret" : "";
        r.local_ipv4 = "127.0.0.1";
        r.local_ipv6 = "::";
        r.codec = CODEC_G711U;
        r.sample_rate = 48000;
        r.channels = 1;
        r.bitrate = 64000;
        r.req_codec = CODEC_G711U;
        r.req_sample_rate = 8000;
        r.req_channels = 1;
        r.req_bitrate = 64000;
        // The port our answers have to offer: the SDP checks below look for "m=audio 5004" in the
        // agent's 200.
        r.local_streams.streams[0].port = 5004;
        c = sip_client_create(&r);
        // Parameter 4 carries the answer mode and is set between creation and sip_init. Tests that
        // do not name a mode run with 2; the test of answer mode 0 passes 0.
        sip_set_param(c, 4, answer_mode);
        // EXPECT rather than ASSERT, since ASSERT_* returns from the enclosing function and cannot
        // be used in a constructor.
        EXPECT_EQ(sip_init(c), 0);
    }
    ~Agent() { sip_client_destroy(c); }
    // A copy would hold the same c, and both destructors would destroy it.
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    int port() const { return sipstack_local_port(c->stack); }
    // Polls until an event `code` is reported; every event seen.
    std::vector<int> until(int code, int ms = 3000)
    {
        // Raw event words go through event_of before the comparison. The tests look at back() for
        // the awaited code, so they have to rule out an empty result first where a timeout is
        // possible.
        return poll_agent(c, ms, [&](int w) { return event_of(w) == code; });
    }
};

std::string offer(const std::string& media)
{
    // The c= line stands at session level and therefore covers each media line appended. `media`
    // has to consist of whole lines ending in a newline, since nothing is added after it.
    return "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=peer\nc=IN IP4 127.0.0.1\nt=0 0\n" + media;
}

// A request of the peer inside the dialog our 200 opened.
std::string in_dialog(const char* method, int cseq, const WireMessage& ok, int from_port, const std::string& body = "")
{
    // The peer is the caller, so From and To can be copied from our 200 as they stand: To already
    // carries our tag, and with both tags and the Call-ID the request falls into the dialog. The
    // branch joins method and CSeq, for example z9hG4bK-UPDATE2, so each new request opens its own
    // transaction. An ACK of the 200 must repeat the CSeq number of the INVITE.
    std::string t = std::string(method)
        + " sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from_port) + ";branch=z9hG4bK-"
        + method + std::to_string(cseq) + "\nFrom: " + ok.header("From") + "\nTo: " + ok.header("To")
        + "\nCall-ID: " + ok.header("Call-ID") + "\nCSeq: " + std::to_string(cseq) + " " + method
        + "\nContact: <sip:peer@127.0.0.1:" + std::to_string(from_port) + ">\nMax-Forwards: 70\n";
    if (!body.empty())
        t += "Content-Type: application/sdp\n";
    // The empty line that ends the headers is needed even when no body follows.
    return t + "\n" + body;
}

// Payload type 0 is statically PCMU, so the offer needs no rtpmap line. Port 5004 is what the
// tests expect to find in peer_streams for a caller that sent this.
const std::string kPcmu = offer("m=audio 5004 RTP/AVP 0\n");

// The ACK of a final answer above 299: hop by hop, in the INVITE's transaction.
std::string ack_of_refusal(const WireMessage& answer, int from_port, const std::string& call_id)
{
    // The branch is rebuilt from the Call-ID and has to equal that of the INVITE: call "busy"
    // gives z9hG4bK-busy, just as CalledParty::invite writes it. To comes from the answer because
    // the refusal added a tag to it. The CSeq is fixed at 1, so this fits only an INVITE sent with
    // CSeq 1.
    return "ACK sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from_port)
        + ";branch=z9hG4bK-" + call_id + "\nFrom: " + answer.header("From") + "\nTo: " + answer.header("To")
        + "\nCall-ID: " + call_id + "\nCSeq: 1 ACK\nMax-Forwards: 70\n\n";
}

// An incoming call taken by the agent: the peer's INVITE, our 180 and 200.
WireMessage take_call(Agent& a, ScriptPeer& peer, const std::string& call_id, const std::string& body)
{
    // Event 2 reports the ringing call, and only then is sip_answer called. The peer reads the 180
    // and the 200 afterwards from what has arrived. The call is left without its ACK: the test
    // sends that itself with in_dialog, using the returned 200, and must check msg before doing
    // so.
    peer.send(wire_invite(peer.port(), call_id, body), a.port());
    a.until(2);
    EXPECT_TRUE(a.c->ringing);
    EXPECT_NE(sip_answer(a.c), nullptr);
    EXPECT_TRUE(peer.expect_response(2000, 180, "INVITE").msg);
    return peer.expect_response(2000, 200, "INVITE");
}

int count_of(const std::string& text, const std::string& what)
{
    // The search resumes one character after each hit, so overlapping matches count too. With "m="
    // the result is the number of media lines in an SDP text such as those used here.
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// ---- one call at a time ----------------------------------------------------------------------

TEST(SipAgentWire, SecondCallerIsBusyWhileOurAnswerAwaitsItsAck)
{
    // Covers the gap between our 200 and its ACK, when ringing is over but in_call is not yet
    // confirmed. The first call must survive a second INVITE in that gap and then run through ACK
    // and BYE as usual.
    Agent a;
    ScriptPeer first, second;
    const WireMessage ok = take_call(a, first, "first-call", kPcmu);
    ASSERT_TRUE(ok.msg);
    // The first caller's ACK is not there yet: a second caller must not take the line.
    second.send(wire_invite(second.port(), "second-call", offer("m=audio 6100 RTP/AVP 0\n")), a.port());
    // Event -10 tells the controller that a caller was turned away as busy; the 486 on the wire
    // belongs to the same refusal.
    const auto busy = a.until(-10);
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.back(), -10);
    const WireMessage refused = second.expect_response(2000, 486, "INVITE");
    ASSERT_TRUE(refused.msg);
    // Over UDP an unacknowledged final answer to an INVITE is repeated, so the ACK lets the
    // refused transaction come to rest.
    second.send(ack_of_refusal(refused, second.port(), "second-call"), a.port());
    // The first caller offered port 5004 and the second 6100. Seeing 6100 here would mean that the
    // refused offer had overwritten the peer's media address.
    EXPECT_EQ(a.c->peer_streams.streams[0].port, 5004) << "media stays with the first caller";

    // CSeq 1 again, the number of the INVITE; the BYE below then takes 2, because a new request in
    // the dialog must count upwards.
    first.send(in_dialog("ACK", 1, ok, first.port()), a.port());
    const auto acked = a.until(12);
    ASSERT_FALSE(acked.empty());
    EXPECT_EQ(acked.back(), 12);
    EXPECT_TRUE(a.c->in_call);
    first.send(in_dialog("BYE", 2, ok, first.port()), a.port());
    EXPECT_TRUE(first.expect_response(2000, 200, "BYE").msg);
    EXPECT_EQ(a.until(21).back(), 21);
    EXPECT_FALSE(a.c->in_call);
    // Traces are written from the peer's side: ">" is what it sent, "<" what it received. The
    // whole list is compared, so an extra or missing entry fails as well as a wrong one.
    EXPECT_EQ(first.trace,
        (std::vector<std::string> { "> INVITE", "< 180 INVITE", "< 200 INVITE", "> ACK", "> BYE", "< 200 BYE" }));
    EXPECT_EQ(second.trace, (std::vector<std::string> { "> INVITE", "< 486 INVITE", "> ACK" }));
}

// Sixteen callers at once to an agent that takes every call as soon as it rings: one answer.
TEST(SipAgentWire, SimultaneousCallersGetOneAnswer)
{
    // The INVITEs are all sent before the agent is polled, so they compete for the line. Which
    // caller wins is not fixed; the test checks only the totals, first in the events and then on
    // the wire.
    Agent a;
    constexpr int kCallers = 16;
    std::vector<std::unique_ptr<ScriptPeer>> peers;
    for (int i = 0; i < kCallers; ++i) {
        peers.push_back(std::make_unique<ScriptPeer>());
        peers.back()->send(wire_invite(peers.back()->port(), "flood-" + std::to_string(i), kPcmu), a.port());
    }
    int rang = 0, busy = 0;
    // The call is answered from inside the event callback, at the moment it rings. Polling ends
    // once each caller is accounted for, as rung or as busy, so 1 + 15 = 16 ends it early and the
    // 4000 ms are only a limit.
    poll_agent(a.c, 4000, [&](int w) {
        if (event_of(w) == 2) {
            ++rang;
            EXPECT_NE(sip_answer(a.c), nullptr);
        }
        busy += event_of(w) == -10;
        return rang + busy == kCallers;
    });
    EXPECT_EQ(rang, 1);
    EXPECT_EQ(busy, kCallers - 1);
    int answered = 0, refused = 0;
    for (auto& p : peers) {
        // The predicate takes either final answer, since a given peer may be the winner or one of
        // the refused. A 180 satisfies neither half.
        const WireMessage w = p->expect(
            2000, [](const WireMessage& m) { return m.is_response(200, "INVITE") || m.is_response(486, "INVITE"); });
        ASSERT_TRUE(w.msg);
        answered += w.msg->status_code == 200;
        refused += w.msg->status_code == 486;
    }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(refused, kCallers - 1);
}

// ---- registration: two realms, nonce counts ---------------------------------------------------

std::string md5_hex(const std::string& in)
{
    // Gives lower-case hex, high nibble first: byte 0xaf becomes "af", and the 16 bytes of an MD5
    // become 32 characters. The case matters, because digest authentication hashes this text again
    // and the result is compared as a string.
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_md5(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        static const char* hex = "0123456789abcdef";
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

// The parameters of a Digest answer.
std::map<std::string, std::string> digest_params(const std::string& header)
{
    std::map<std::string, std::string> out;
    // A value is either quoted (group 2) or bare up to a comma or space (group 3):
    // realm="reg.test" gives reg.test and nc=00000001 gives 00000001. The scheme word Digest has
    // no "=" and is skipped. The delimiter "re" is needed because the pattern itself contains a
    // parenthesis followed by a quote, which would end a plain raw string.
    static const std::regex param(R"re((\w+)=(?:"([^"]*)"|([^,\s]*)))re");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), param); it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    // Should a name occur twice, the later value has replaced the earlier one.
    return out;
}

// The realm, nonce and count an answer carries, after checking its response for alice/secret.
std::string answered(const WireMessage& req, const char* header)
{
    // Recomputes the digest independently of the agent and compares it with what was sent, then
    // condenses the header to a string like "reg.test n1 00000001". A request without the header
    // gives "none", which lets the first, unauthenticated REGISTER be listed in the same form.
    const std::string h = req.header(header);
    if (h.empty())
        return "none";
    // Not const, because operator[] inserts an empty string for a parameter that is missing. The
    // digest is then computed over that empty value.
    auto p = digest_params(h);
    const std::string ha1 = md5_hex(p["username"] + ":" + p["realm"] + ":secret");
    const std::string ha2 = md5_hex("REGISTER:" + p["uri"]);
    // The method REGISTER, the password and qop "auth" are fixed in these hashes, so the helper
    // fits only REGISTER requests answering a qop=auth challenge.
    const std::string want = md5_hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    EXPECT_EQ(p["response"], want) << h;
    EXPECT_EQ(p["username"], "alice");
    return p["realm"] + " " + p["nonce"] + " " + p["nc"];
}

// One scripted peer plays both the registrar (401) and the proxy (407). Seven REGISTERs are drawn
// out of the agent and the credentials of each are noted in `seen`; the comparison at the end then
// shows that each nonce has a counter of its own and that a challenge from one realm leaves the
// other's counter running.
TEST(SipAgentWire, RegisterThroughRegistrarAndProxyRealmsCountingEachNonce)
{
    // The peer must exist before the agent, which needs its port as the registrar address.
    // Destruction runs the other way, so the peer outlives the agent.
    ScriptPeer reg;
    Agent a(reg.port());
    ASSERT_EQ(sip_register(a.c), 0);
    // The controller's ticks go on while the registrar waits for the next REGISTER.
    auto next = [&] {
        // Alternates between polling the agent and looking for a request, 20 ms each, for up to
        // 100 rounds, or about 4 seconds. The predicate that returns false keeps a poll from
        // ending early on an event.
        for (int i = 0; i < 100; ++i) {
            poll_agent(a.c, 20, [](int) { return false; });
            WireMessage m = reg.expect_request(20, "REGISTER");
            if (m.msg)
                return m;
        }
        // A timeout is told by a null msg, so each caller asserts on msg before using the request.
        return WireMessage {};
    };
    // Has to run between a 200 and the next sip_register: the agent must first take in the answer
    // and reach state 2. The wait can also time out, which is why the state is asserted
    // afterwards.
    auto registered = [&] { poll_agent(a.c, 2000, [&](int) { return a.c->registration_state == 2; }); };
    const std::string www = "WWW-Authenticate: Digest realm=\"reg.test\", nonce=\"n1\", qop=\"auth\"\n";
    const std::string proxy = "Proxy-Authenticate: Digest realm=\"proxy.test\", nonce=\"p1\", qop=\"auth\"\n";
    std::vector<std::string> seen;
    auto note = [&](const WireMessage& m) {
        seen.push_back(answered(m, "Authorization") + " | " + answered(m, "Proxy-Authorization"));
    };

    WireMessage m = next();
    ASSERT_TRUE(m.msg);
    note(m);
    reg.respond(m, 401, "r", www);
    m = next();
    ASSERT_TRUE(m.msg);
    note(m);
    // The REGISTER that follows has to carry both credentials. The proxy's nonce p1 starts at 1,
    // while n1 is used a second time and goes to 2.
    reg.respond(m, 407, "r", proxy);
    m = next();
    ASSERT_TRUE(m.msg) << "no REGISTER after the proxy's challenge";
    note(m);
    reg.respond(m, 200, "r", "Expires: 600\n");
    // Refreshes answer both challenges again, each nonce counting on.
    for (int refresh = 0; refresh < 2; ++refresh) {
        registered();
        ASSERT_EQ(a.c->registration_state, 2);
        // The two passes use n1 with counts 3 and 4 and p1 with counts 2 and 3.
        ASSERT_EQ(sip_register(a.c), 0);
        m = next();
        ASSERT_TRUE(m.msg);
        note(m);
        reg.respond(m, 200, "r", "Expires: 600\n");
    }
    registered();
    // The registrar wants a fresh nonce: the next REGISTER takes it, counting from 1.
    ASSERT_EQ(sip_register(a.c), 0);
    m = next();
    ASSERT_TRUE(m.msg);
    note(m);
    // This rejects the REGISTER that used n1 with count 5 and p1 with count 4. Only the
    // registrar's nonce is replaced, so the repeat must show n2 at 1 while p1 moves on to 5.
    reg.respond(m, 401, "r", "WWW-Authenticate: Digest realm=\"reg.test\", nonce=\"n2\", qop=\"auth\", stale=true\n");
    m = next();
    ASSERT_TRUE(m.msg);
    note(m);
    reg.respond(m, 200, "r", "Expires: 600\n");
    registered();
    EXPECT_EQ(a.c->registration_state, 2);
    EXPECT_EQ(seen,
        (std::vector<std::string> {
            "none | none",
            "reg.test n1 00000001 | none",
            "reg.test n1 00000002 | proxy.test p1 00000001",
            "reg.test n1 00000003 | proxy.test p1 00000002",
            "reg.test n1 00000004 | proxy.test p1 00000003",
            "reg.test n1 00000005 | proxy.test p1 00000004",
            "reg.test n2 00000001 | proxy.test p1 00000005",
        }));
    // Seven requests and seven answers in strict alternation, so the agent neither sent a REGISTER
    // early nor gave up after a challenge.
    EXPECT_EQ(reg.trace,
        (std::vector<std::string> { "< REGISTER", "> 401 REGISTER", "< REGISTER", "> 407 REGISTER", "< REGISTER",
            "> 200 REGISTER", "< REGISTER", "> 200 REGISTER", "< REGISTER", "> 200 REGISTER", "< REGISTER",
            "> 401 REGISTER", "< REGISTER", "> 200 REGISTER" }));
}

// ---- offers we cannot take, and why -----------------------------------------------------------

TEST(SipAgentWire, RefusedOffersSayWhy)
{
    const std::string crypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n";
    // Status and event go together: the cases refused for transport or media type expect 488 and
    // event 9, the one without a usable codec expects 606 and event -7. The warning is compared as
    // a prefix, which leaves the rest of its wording free.
    struct Case {
        const char* what;
        std::string body;
        int status;
        int event;
        const char* warning; // the start of the Warning header
    } cases[] = {
        { "SRTP only", offer("m=audio 5004 RTP/SAVP 0\n" + crypto), 488, 9, "302 127.0.0.1 \"Incompatible transport" },
        { "SRTP with feedback only", offer("m=audio 5004 RTP/SAVPF 0\n" + crypto), 488, 9, "302 127.0.0.1 " },
        { "video only", offer("m=video 5006 RTP/AVP 96\na=rtpmap:96 H264/90000\n"), 488, 9, "304 127.0.0.1 " },
        { "no codec we play", offer("m=audio 5004 RTP/AVP 96\na=rtpmap:96 H264/90000\n"), 606, -7,
            "305 127.0.0.1 \"Incompatible media format" },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh agent and peer for each case, so the same Call-ID can be used again and no state
        // carries over.
        Agent a;
        ScriptPeer peer;
        peer.send(wire_invite(peer.port(), "refused", k.body), a.port());
        const auto events = a.until(k.event);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), k.event);
        const WireMessage w = peer.expect_response(2000, k.status, "INVITE");
        ASSERT_TRUE(w.msg);
        // rfind with position 0 can match only at the start, which makes this a prefix test. A
        // missing header yields no match and fails too.
        EXPECT_EQ(w.header("Warning").rfind(k.warning, 0), 0u) << w.header("Warning");
        EXPECT_FALSE(a.c->ringing);
        EXPECT_FALSE(a.c->in_call);
    }
}

// An SRTP line beside a plain one: the SRTP line is refused (port 0) and the call runs on the
// plain line.
TEST(SipAgentWire, SrtpLineBesidePlainRtpIsRefusedByPortZero)
{
    Agent a;
    ScriptPeer peer;
    const WireMessage ok = take_call(a, peer, "mixed",
        offer("m=audio 6200 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9\n"
              "m=audio 6300 RTP/AVP 0\n"));
    ASSERT_TRUE(ok.msg);
    const std::string body = ok.body();
    // An SDP answer has to keep one m= line per offered line, in the offer's order, so the refused
    // line stays in place with port 0. The search text spans both lines, which also proves that no
    // attribute stands between them.
    EXPECT_NE(body.find("m=audio 0 RTP/SAVP 0\r\nm=audio 5004 RTP/AVP 0\r\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("crypto"), std::string::npos);
    // Index 0 holds the line that was taken (6300), not the first one offered (6200).
    EXPECT_EQ(a.c->peer_streams.streams[0].port, 6300);
    peer.send(in_dialog("ACK", 1, ok, peer.port()), a.port());
    EXPECT_EQ(a.until(12).back(), 12);
}

// ---- answers inside the call ------------------------------------------------------------------

TEST(SipAgentWire, AnswerToUpdateNamesOurContact)
{
    // Three UPDATEs with rising CSeq 2, 3 and 4 go through one established call: with a good
    // offer, with no offer, and with an offer that must be refused. The Contact of the INVITE's
    // 200 is the reference for both successful answers.
    Agent a;
    ScriptPeer peer;
    const WireMessage ok = take_call(a, peer, "update", kPcmu);
    ASSERT_TRUE(ok.msg);
    peer.send(in_dialog("ACK", 1, ok, peer.port()), a.port());
    a.until(12);
    const std::string contact = ok.header("Contact");
    ASSERT_FALSE(contact.empty());
    // With an offer, and without one (a session refresh).
    peer.send(in_dialog("UPDATE", 2, ok, peer.port(), offer("m=audio 7000 RTP/AVP 0\n")), a.port());
    // An UPDATE that brings a usable offer is reported as event 3; the one without an offer and
    // the refused one below are both awaited as event 14.
    a.until(3);
    const WireMessage with_offer = peer.expect_response(2000, 200, "UPDATE");
    ASSERT_TRUE(with_offer.msg);
    EXPECT_EQ(with_offer.header("Contact"), contact);
    EXPECT_NE(with_offer.body().find("m=audio 5004 RTP/AVP 0"), std::string::npos);
    peer.send(in_dialog("UPDATE", 3, ok, peer.port()), a.port());
    a.until(14);
    const WireMessage refresh = peer.expect_response(2000, 200, "UPDATE");
    ASSERT_TRUE(refresh.msg);
    EXPECT_EQ(refresh.header("Contact"), contact);
    // A new offer we cannot take: 488 with the reason, and the call goes on.
    peer.send(in_dialog("UPDATE", 4, ok, peer.port(), offer("m=audio 7000 RTP/SAVP 0\n")), a.port());
    a.until(14);
    // No ACK follows this 488, since only INVITE has one; the expected trace therefore ends with
    // the refusal.
    const WireMessage refused = peer.expect_response(2000, 488, "UPDATE");
    ASSERT_TRUE(refused.msg);
    EXPECT_EQ(refused.header("Warning").rfind("302 ", 0), 0u) << refused.header("Warning");
    EXPECT_TRUE(a.c->in_call);
    EXPECT_EQ(peer.trace,
        (std::vector<std::string> { "> INVITE", "< 180 INVITE", "< 200 INVITE", "> ACK", "> UPDATE", "< 200 UPDATE",
            "> UPDATE", "< 200 UPDATE", "> UPDATE", "< 488 UPDATE" }));
}

// Answer mode 0 (separate send and receive descriptions) answers one line per offered line, in
// the offer's order, each direction mirrored.
TEST(SipAgentWire, AnswerModeZeroKeepsTheOffersLines)
{
    // Directions are seen from our side: an offered sendonly must come back as recvonly and the
    // reverse, while sendrecv stays. In the last case the video line is answered with port 0 and
    // no direction line is expected for it.
    struct Case {
        const char* what;
        std::string media;
        std::vector<std::string> lines; // m= and direction lines of our answer
    } cases[] = {
        { "one sendrecv line", "m=audio 6000 RTP/AVP 0\n", { "m=audio 5004 RTP/AVP 0", "a=sendrecv" } },
        { "one sendonly line", "m=audio 6000 RTP/AVP 0\na=sendonly\n", { "m=audio 5004 RTP/AVP 0", "a=recvonly" } },
        { "send and receive lines", "m=audio 6000 RTP/AVP 0\na=sendonly\nm=audio 6000 RTP/AVP 0\na=recvonly\n",
            { "m=audio 5004 RTP/AVP 0", "a=recvonly", "m=audio 5004 RTP/AVP 0", "a=sendonly" } },
        { "receive line first", "m=audio 6000 RTP/AVP 0\na=recvonly\nm=audio 6000 RTP/AVP 0\na=sendonly\n",
            { "m=audio 5004 RTP/AVP 0", "a=sendonly", "m=audio 5004 RTP/AVP 0", "a=recvonly" } },
        { "audio and video", "m=audio 6000 RTP/AVP 0\nm=video 6002 RTP/AVP 96\na=rtpmap:96 H264/90000\n",
            { "m=audio 5004 RTP/AVP 0", "a=sendrecv", "m=video 0 RTP/AVP 96" } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The first 0 leaves out the registrar, the second selects answer mode 0.
        Agent a(0, 0);
        ScriptPeer peer;
        const WireMessage ok = take_call(a, peer, "mode0", offer(k.media));
        ASSERT_TRUE(ok.msg);
        std::vector<std::string> lines;
        const std::string body = ok.body();
        // Keeps only the media lines and the direction attributes. Group 1 stops before the
        // carriage return, so the collected strings can be compared with the plain ones in the
        // table.
        static const std::regex line(R"(^(m=.*|a=(sendrecv|sendonly|recvonly|inactive))\r$)", std::regex::multiline);
        for (auto it = std::sregex_iterator(body.begin(), body.end(), line); it != std::sregex_iterator(); ++it)
            lines.push_back((*it)[1]);
        EXPECT_EQ(lines, k.lines) << body;
        // Counts over the raw text as a second check, independent of the regex, that no line was
        // added or dropped.
        EXPECT_EQ(count_of(body, "m="), count_of(k.media, "m=")) << body;
    }
}

// ---- the called party's rules ----------------------------------------------------------------

// Every value of a header in the raw text, in order.
std::vector<std::string> header_values(const WireMessage& w, const char* name)
{
    std::vector<std::string> out;
    // The leading line break ties the match to the start of a header line, so the name cannot
    // match inside another header's value. The comparison is case-sensitive and does not know
    // compact header names.
    const std::string key = std::string("\r\n") + name + ":";
    // The search goes on just after the colon, not after the value, so the line break ending this
    // header can also begin the match of the next one. Two adjacent Record-Route lines are both
    // found that way.
    for (size_t at = 0; (at = w.text.find(key, at)) != std::string::npos; at += key.size()) {
        size_t v = at + key.size();
        while (v < w.text.size() && w.text[v] == ' ')
            ++v;
        out.push_back(w.text.substr(v, w.text.find("\r\n", v) - v));
    }
    return out;
}

// The user of a message's first Contact; "(none)" without one.
std::string contact_user(const WireMessage& w)
{
    // A missing Contact and a Contact without a user give different strings, so a test expecting
    // "(none)" cannot pass on a message that has no Contact. The pointer obtained here still
    // belongs to the message.
    osip_contact_t* c = nullptr;
    if (!w.msg || osip_message_get_contact(w.msg.get(), 0, &c) < 0 || !c || !c->url)
        return "(no Contact)";
    return c->url->username ? c->url->username : "(none)";
}

// An agent with the account alice (never registered) called by scripted callers straight on
// loopback, as a proxy would hand their requests on.
struct CalledParty {
    // Must stay declared ahead of `a`: members are built in this order, and the constructor takes
    // registrar.port() to create the agent.
    ScriptPeer registrar; // named in the account, never asked
    std::unique_ptr<Agent> a;
    ScriptPeer caller, other;
    static constexpr int kWait = 10000; // [ms] a bound, never a pace: every wait ends at its message

    explicit CalledParty(bool account)
        : a(std::make_unique<Agent>(account ? registrar.port() : 0))
    {
    }
    // The caller's INVITE: extra header lines, CSeq number, a body of a content type.
    std::string invite(const std::string& call_id, const std::string& extra, int cseq = 1,
        const std::string& type = "application/sdp", const std::string& body = kPcmu) const
    {
        // The branch is derived from the Call-ID, and both ack_of_refusal and the CANCEL written
        // by hand below rely on that form. `extra` must be empty or made of whole header lines
        // ending in a newline, because Content-Type follows directly.
        const std::string port = std::to_string(caller.port());
        return "INVITE sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + port + ";rport;branch=z9hG4bK-"
            + call_id + "\nFrom: \"Peer\" <sip:peer@127.0.0.1>;tag=pt1\nTo: <sip:alice@127.0.0.1>\nCall-ID: " + call_id
            + "\nCSeq: " + std::to_string(cseq) + " INVITE\nContact: <sip:peer@127.0.0.1:" + port
            + ">\nMax-Forwards: 70\n" + extra + "Content-Type: " + type + "\n\n" + body;
    }
    // The caller's INVITE rings and is answered: our 180 and 200.
    std::pair<WireMessage, WireMessage> answered(const std::string& text)
    {
        // Like take_call, but it also hands back the 180 so that both answers can be checked. The
        // ACK is again left to the test.
        caller.send(text, a->port());
        const auto events = a->until(2, kWait);
        EXPECT_TRUE(a->c->ringing) << ::testing::PrintToString(events);
        EXPECT_NE(sip_answer(a->c), nullptr);
        WireMessage ringing = caller.expect_response(kWait, 180, "INVITE");
        WireMessage ok = caller.expect_response(kWait, 200, "INVITE");
        return { ringing, ok };
    }
    // A final refusal by the layer itself: the agent never hears of the call.
    WireMessage refused(const std::string& call_id, const std::string& text, int status)
    {
        caller.send(text, a->port());
        // The agent is not polled before this wait, so the refusal has to come from the layer
        // below without the controller's help.
        WireMessage w = caller.expect_response(kWait, status, "INVITE");
        if (w.msg)
            caller.send(ack_of_refusal(w, caller.port(), call_id), a->port());
        // Gives the agent 100 ms to take up anything that did reach it; checking the flags at once
        // could miss a call reported late.
        poll_agent(a->c, 100, [](int) { return false; });
        EXPECT_FALSE(a->c->ringing);
        EXPECT_FALSE(a->c->in_call);
        return w;
    }
};

TEST(SipAgentWire, CalledPartyKeepsTheRulesOfTheCallee)
{
    struct Row {
        const char* rule;
        bool account;
        // Returns void because ASSERT_* needs that. A failed ASSERT leaves only its own lambda,
        // and the remaining rows still run.
        std::function<void(CalledParty&)> run;
    } rows[] = {
        { "the 180 and the 200 copy every Record-Route, in order, with their parameters", true,
            [](CalledParty& f) {
                const std::vector<std::string> route { "<sip:127.0.0.1:" + std::to_string(f.other.port())
                        + ";lr;ftag=pt1;did=a1>",
                    "<sip:proxy2.invalid;lr;nat=yes>" };
                const auto [ringing, ok]
                    = f.answered(f.invite("rr", "Record-Route: " + route[0] + "\nRecord-Route: " + route[1] + "\n"));
                ASSERT_TRUE(ringing.msg);
                ASSERT_TRUE(ok.msg);
                // Whole strings are compared in order, so a lost parameter, a swapped pair or a
                // merged header would each show up.
                EXPECT_EQ(header_values(ringing, "Record-Route"), route) << ringing.text;
                EXPECT_EQ(header_values(ok, "Record-Route"), route) << ok.text;
            } },
        { "Require of an option we do not keep: 420 naming it", true,
            [](CalledParty& f) {
                const WireMessage w
                    = f.refused("req", f.invite("req", "Require: timer, foo-bar\nSession-Expires: 1800\n"), 420);
                ASSERT_TRUE(w.msg);
                // The request required both timer and foo-bar; only the option that is not kept
                // may be named.
                EXPECT_EQ(w.header("Unsupported"), "foo-bar");
            } },
        { "Require of an option we keep (timer): the call goes on", true,
            [](CalledParty& f) {
                const auto [ringing, ok] = f.answered(f.invite("timer", "Require: timer\nSession-Expires: 1800\n"));
                EXPECT_TRUE(ringing.msg);
                EXPECT_TRUE(ok.msg);
            } },
        { "a request inside the dialog with a lower CSeq: 500", true,
            [](CalledParty& f) {
                // The INVITE starts at CSeq 10, so the INFO with 5 is out of order and gets 500,
                // while 11 is accepted. The refused request must not end the call or stop the
                // later INFO from being taken.
                const auto [ringing, ok] = f.answered(f.invite("cseq", "", 10));
                ASSERT_TRUE(ok.msg);
                f.caller.send(in_dialog("ACK", 10, ok, f.caller.port()), f.a->port());
                const auto acked = f.a->until(12, CalledParty::kWait);
                ASSERT_FALSE(acked.empty());
                ASSERT_EQ(acked.back(), 12);
                f.caller.send(in_dialog("INFO", 5, ok, f.caller.port()), f.a->port());
                // Read without polling the agent first, unlike the accepted INFO, for which event
                // 14 is awaited.
                EXPECT_TRUE(f.caller.expect_response(CalledParty::kWait, 500, "INFO").msg);
                f.caller.send(in_dialog("INFO", 11, ok, f.caller.port()), f.a->port());
                f.a->until(14, CalledParty::kWait);
                EXPECT_TRUE(f.caller.expect_response(CalledParty::kWait, 200, "INFO").msg);
                EXPECT_TRUE(f.a->c->in_call);
                EXPECT_EQ(f.caller.trace,
                    (std::vector<std::string> { "> INVITE", "< 180 INVITE", "< 200 INVITE", "> ACK", "> INFO",
                        "< 500 INFO", "> INFO", "< 200 INFO" }));
            } },
        { "our Contact names our account's user, not the caller's", true,
            [](CalledParty& f) {
                const auto [ringing, ok] = f.answered(f.invite("contact", ""));
                EXPECT_EQ(contact_user(ringing), "alice") << ringing.text;
                EXPECT_EQ(contact_user(ok), "alice") << ok.text;
            } },
        { "without an account our Contact names no user", false,
            [](CalledParty& f) {
                const auto [ringing, ok] = f.answered(f.invite("nouser", ""));
                // The INVITE is still addressed to sip:alice, so "(none)" shows that the user is
                // not borrowed from the request URI or To.
                EXPECT_EQ(contact_user(ringing), "(none)") << ringing.text;
                EXPECT_EQ(contact_user(ok), "(none)") << ok.text;
            } },
        { "CANCEL after our 486, while the INVITE's transaction lives: 200", true,
            [](CalledParty& f) {
                // Another call rings, so the caller is busy.
                f.other.send(wire_invite(f.other.port(), "ringing", kPcmu), f.a->port());
                f.a->until(2, CalledParty::kWait);
                ASSERT_TRUE(f.a->c->ringing);
                f.caller.send(f.invite("busy", ""), f.a->port());
                f.a->until(-10, CalledParty::kWait);
                const WireMessage busy = f.caller.expect_response(CalledParty::kWait, 486, "INVITE");
                ASSERT_TRUE(busy.msg);
                // A CANCEL finds its INVITE through the same Via branch, and it repeats the
                // Call-ID, From, To and CSeq number. The ACK of the 486 is held back until after
                // this exchange, so that the INVITE's transaction is still there to be matched.
                const std::string port = std::to_string(f.caller.port());
                f.caller.send("CANCEL sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + port
                        + ";rport;branch=z9hG4bK-busy\nFrom: \"Peer\" <sip:peer@127.0.0.1>;tag=pt1\n"
                          "To: <sip:alice@127.0.0.1>\nCall-ID: busy\nCSeq: 1 CANCEL\nMax-Forwards: 70\n\n",
                    f.a->port());
                // Selects by the CSeq method, because the unacknowledged 486 may be repeated in
                // the meantime and must not be taken for the answer to the CANCEL.
                const WireMessage answer = f.caller.expect(CalledParty::kWait, [](const WireMessage& w) {
                    return w.msg && MSG_IS_RESPONSE(w.msg.get()) && w.msg->cseq
                        && osip_strcasecmp(w.msg->cseq->method, "CANCEL") == 0;
                });
                ASSERT_TRUE(answer.msg);
                EXPECT_EQ(answer.msg->status_code, 200);
                f.caller.send(ack_of_refusal(busy, f.caller.port(), "busy"), f.a->port());
                EXPECT_TRUE(f.a->c->ringing) << "the ringing call stays";
            } },
        { "a body that is not SDP: 415 with Accept: application/sdp", true,
            [](CalledParty& f) {
                const WireMessage w
                    = f.refused("text", f.invite("text", "", 1, "text/plain", "Line check, please call back\n"), 415);
                ASSERT_TRUE(w.msg);
                EXPECT_EQ(w.header("Accept"), "application/sdp");
            } },
        { "the top Via of our answers has received beside rport", true,
            [](CalledParty& f) {
                const auto [ringing, ok] = f.answered(f.invite("via", ""));
                // Even though the address is the one in sent-by (RFC 3581 4).
                for (const WireMessage* w : { &ringing, &ok }) {
                    const std::string via = w->header("Via");
                    // The INVITE sent rport without a value; the answer has to fill in the port
                    // the request really came from.
                    EXPECT_NE(via.find(";rport=" + std::to_string(f.caller.port())), std::string::npos) << via;
                    EXPECT_NE(via.find(";received=127.0.0.1"), std::string::npos) << via;
                }
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Each row gets its own agent and peers, so calls, traces and CSeq numbers start afresh.
        CalledParty f(row.account);
        row.run(f);
    }
}

} // namespace
