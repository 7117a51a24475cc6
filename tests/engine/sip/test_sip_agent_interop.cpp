// The SIP agent's calls, messages and subscription answers against sipp, driven as the
// controller drives it: sipp checks what we answer, the poll results show what we report.
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "engine/tables.h"
#include "peer.h"
#include "sip_test_util.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace
{

struct Agent {
    initlive r {};
    std::string dest;
    SipClient* c = nullptr;
    explicit Agent(const std::string& destination = "127.0.0.1")
    {
        initlive_defaults(r);
        dest = destination;
        r.connection_type = CONN_SIP;
        r.destination = dest.c_str();
        r.sip_registrar = "";
        r.user = "";
        r.password = "";
        r.local_ipv4 = "127.0.0.1";
        r.local_ipv6 = "::";
        r.codec = CODEC_G722;
        r.sample_rate = 48000;
        r.channels = 1;
        r.bitrate = 64000;
        r.local_streams.streams[0].port = 5004;
        c = sip_client_create(&r);
        EXPECT_EQ(sip_init(c), 0);
    }
    ~Agent() { sip_client_destroy(c); }
    int port() const { return sipstack_local_port(c->stack); }
};

std::string sdp(const std::string& media)
{
    return "v=0\no=- 1 1 IN IP4 [local_ip]\ns=peer\nc=IN IP4 [local_ip]\nt=0 0\n" + media;
}

// A caller scenario: INVITE (with body when given), the final answer we must give, then ACK
// and, after a 2xx, BYE from the caller.
std::string caller_scenario(const std::string& body, int final_status, const std::string& extra_in_call = "")
{
    std::string x = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
  <send retrans="500"><![CDATA[
      INVITE sip:agent@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:agent@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
)";
    if (!body.empty())
        x += "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + body + "\n  ]]></send>\n";
    else
        x += "      Content-Length: 0\n  ]]></send>\n";
    x += "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" optional=\"true\" />\n";
    x += "  <recv response=\"" + std::to_string(final_status) + "\"" + (final_status < 300 ? " rrs=\"true\"" : "")
        + " />\n";
    if (final_status >= 300) {
        x += R"(  <send><![CDATA[
      ACK sip:agent@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
</scenario>
)";
        return x;
    }
    x += R"(  <send><![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <pause milliseconds="300" />
)" + extra_in_call
        + R"(
  <send retrans="500"><![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 9 BYE
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <recv response="200" />
</scenario>
)";
    return x;
}

// The body check of a response: the scenario fails unless the body matches `regexp`.
std::string body_check(const std::string& regexp)
{
    return regexp.empty() ? std::string()
                          : "><action><ereg regexp=\"" + regexp
            + "\" search_in=\"body\" check_it=\"true\" assign_to=\"m\" /></action></recv>\n"
              "  <Reference variables=\"m\" />\n";
}

// An UPDATE with an offer inside the call that must get `status`, its answer matching `expect`.
std::string update(int status, const std::string& media, const std::string& expect = "")
{
    std::string x = R"(  <send retrans="500"><![CDATA[
      UPDATE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 3 UPDATE
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

v=0
o=- 1 3 IN IP4 [local_ip]
s=peer
c=IN IP4 127.0.0.3
t=0 0
)" + media
        + "  ]]></send>\n";
    x += "  <recv response=\"" + std::to_string(status) + "\"" + (expect.empty() ? " />\n" : body_check(expect));
    return x;
}

// A request inside the call that must get `status`, acknowledged when it is an INVITE; with a
// media part of its own, and `expect` a pattern the answer's body must match.
std::string reinvite(int status, const std::string& media = "m=audio 7000 RTP/AVP 0\n", const std::string& expect = "")
{
    std::string x = R"(  <send retrans="500"><![CDATA[
      INVITE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 INVITE
      Contact: <sip:caller@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

v=0
o=- 1 2 IN IP4 [local_ip]
s=peer
c=IN IP4 127.0.0.2
t=0 0
)" + media
        + R"(  ]]></send>
  <recv response="100" optional="true" />
)";
    x += "  <recv response=\"" + std::to_string(status) + "\"" + (expect.empty() ? " />\n" : body_check(expect));
    x += std::string(R"(  <send><![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=)")
        + (status < 300 ? "[branch]" : "[last_branch]") + R"(
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
)";
    return x;
}

struct Sipp {
    TestPeer peer;
    std::string dir = temp_dir();
    int port = free_port_block("127.0.0.1", 1);
    // Runs a scenario text against the agent at agent_port (client) or waits for it (server).
    void client(const std::string& xml, int agent_port)
    {
        std::ofstream(dir + "/s.xml") << xml;
        peer.start({ "timeout", "-k", "2", "40", "sipp", "-sf", dir + "/s.xml",
                       "127.0.0.1:" + std::to_string(agent_port), "-i", "127.0.0.1", "-p", std::to_string(port), "-m",
                       "1", "-nostdin", "-timeout", "30s", "-timeout_error", "-trace_err", "-error_file",
                       dir + "/err.log", "-trace_msg", "-message_file", dir + "/msg.log" },
            dir + "/sipp.out");
    }
    void server(const std::string& xml)
    {
        std::ofstream(dir + "/s.xml") << xml;
        peer.start({ "timeout", "-k", "2", "20", "sipp", "-sf", dir + "/s.xml", "-i", "127.0.0.1", "-p",
                       std::to_string(port), "-m", "1", "-nostdin", "-timeout", "10s", "-timeout_error", "-trace_err",
                       "-error_file", dir + "/err.log" },
            dir + "/sipp.out");
        EXPECT_TRUE(wait_port("127.0.0.1", port, 15000));
    }
    std::string errors()
    {
        std::ifstream f(dir + "/err.log");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

bool has(const std::vector<int>& v, int e)
{
    return std::find(v.begin(), v.end(), e) != v.end();
}

// A caller that cancels its INVITE once it has the provisional answers `wait` asks for.
std::string cancelling_caller(const std::string& wait)
{
    std::string x = caller_scenario(sdp("m=audio 6000 RTP/AVP 0\n"), 487);
    const std::string provisional
        = "  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" optional=\"true\" />\n";
    x.replace(x.find(provisional), provisional.size(), wait + R"(  <send><![CDATA[
      CANCEL sip:agent@[remote_ip]:[remote_port] SIP/2.0
      [last_Via:]
      From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:agent@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 CANCEL
      Max-Forwards: 70
      Content-Length: 0
  ]]></send>
  <recv response="200" />
)");
    return x;
}

TEST(SipAgentInterop, IncomingCalls)
{
    struct Case {
        const char* what;
        std::string body;
        int final_status; // what sipp must receive
        int event; // what the poll must report for the INVITE
        bool take;
    } cases[] = {
        { "0 8 9 selects PCMU", sdp("m=audio 6000 RTP/AVP 0 8 9\n"), 200, 2, true },
        { "video only offer", sdp("m=video 6002 RTP/AVP 96\na=rtpmap:96 H264/90000\n"), 488, 9, false },
        { "no acceptable codec", sdp("m=audio 6000 RTP/AVP 96\na=rtpmap:96 H264/90000\n"), 606, -7, false },
        { "recvonly offer, declined", sdp("m=audio 6000 RTP/AVP 8\na=recvonly\n"), 603, 2, false },
        { "no SDP", "", 488, 9, false },
        { "jbdef and opus",
            sdp("m=audio 6000 RTP/AVP 111\na=rtpmap:111 opus/48000/2\na=fmtp:111 sprop-stereo=1\n"
                "a=ebuacip:jbdef 0 auto 40-200\na=ptime:999\n"),
            200, 2, true },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Agent a;
        Sipp sipp;
        sipp.client(caller_scenario(k.body, k.final_status), a.port());
        const auto events = poll_agent(a.c, 6000, [&](int w) {
            if (event_of(w) == 2) {
                if (k.take)
                    EXPECT_NE(sip_answer(a.c), nullptr);
                else
                    sip_decline_call(a.c);
            }
            return event_of(w) == 22 || event_of(w) == -2;
        });
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), k.event) << ::testing::PrintToString(events);
        EXPECT_EQ(sipp.peer.wait_exit(5000), 0) << sipp.errors();
        if (k.take) {
            EXPECT_TRUE(has(events, 12)) << ::testing::PrintToString(events);
            EXPECT_TRUE(has(events, 21)) << "BYE";
            EXPECT_FALSE(a.c->in_call);
        }
    }
}

TEST(SipAgentInterop, AnswerCarriesTheChosenCodecAndPeerValues)
{
    Agent a;
    Sipp sipp;
    sipp.client(caller_scenario(sdp("m=audio 6000 RTP/AVP 111 0\na=rtpmap:111 opus/48000/2\na=fmtp:111 "
                                    "sprop-stereo=1\na=ebuacip:jbdef 0 auto 40-200\na=ptime:999\n"),
                    200),
        a.port());
    std::string answer;
    poll_agent(a.c, 6000, [&](int w) {
        if (event_of(w) == 2) {
            EXPECT_EQ(a.r.jitter, 40u | (160u << 16));
            EXPECT_EQ(a.r.ptime, 200);
            EXPECT_EQ(a.r.codec, CODEC_OPUS_AUDIO);
            EXPECT_EQ(a.r.channels, 2);
            const MediaStreamList* peer = sip_answer(a.c);
            EXPECT_NE(peer, nullptr);
            if (peer) {
                EXPECT_EQ(peer->streams[0].port, 6000);
                EXPECT_STREQ(peer->streams[0].address, "127.0.0.1");
            }
            answer = a.c->sdp_text;
        }
        return event_of(w) == 22;
    });
    EXPECT_NE(answer.find("m=audio 5004 RTP/AVP 111\r\na=rtpmap:111 OPUS/48000/2\r\n"), std::string::npos) << answer;
    EXPECT_EQ(a.r.req_codec, CODEC_OPUS_AUDIO);
    EXPECT_EQ(sipp.peer.wait_exit(5000), 0) << sipp.errors();
}

TEST(SipAgentInterop, ReInviteAcceptedOrRefused)
{
    for (int allow : { 1, 0 }) {
        SCOPED_TRACE(allow);
        Agent a;
        sip_set_param(a.c, 12, allow);
        Sipp sipp;
        sipp.client(caller_scenario(sdp("m=audio 6000 RTP/AVP 0\n"), 200, reinvite(allow ? 200 : 603)), a.port());
        const auto events = poll_agent(a.c, 6000, [&](int w) {
            if (event_of(w) == 2) {
                EXPECT_NE(sip_answer(a.c), nullptr);
            }
            return event_of(w) == 22;
        });
        EXPECT_TRUE(has(events, allow ? 3 : -11));
        if (allow) {
            EXPECT_STREQ(a.c->peer_streams.streams[0].address, "127.0.0.2");
            EXPECT_EQ(a.c->peer_streams.streams[0].port, 7000);
        }
        EXPECT_EQ(sipp.peer.wait_exit(5000), 0) << sipp.errors();
    }
}

// New offers inside a PCMU call, by re-INVITE and by UPDATE: each answered against that offer
// (every m= line, the direction mirrored, the running codec kept) or refused with 488 while the
// call goes on.
TEST(SipAgentInterop, NewOffersInTheCallAreAnswered)
{
    struct Case {
        const char* what;
        std::string in_call;
        int event; // what the poll reports for it
    } cases[] = {
        { "re-INVITE, same codec", reinvite(200, "m=audio 7000 RTP/AVP 0\n", "m=audio 5004 RTP/AVP 0.*a=sendrecv"), 3 },
        { "re-INVITE puts the call on hold", reinvite(200, "m=audio 7000 RTP/AVP 0\na=sendonly\n", "a=recvonly"), 3 },
        { "re-INVITE adds video",
            reinvite(200, "m=audio 7000 RTP/AVP 0\nm=video 7002 RTP/AVP 96\na=rtpmap:96 H264/90000\n",
                "m=audio 5004 RTP/AVP 0.*m=video 0 RTP/AVP 96"),
            3 },
        { "re-INVITE changes the codec", reinvite(488, "m=audio 7000 RTP/AVP 8\n"), 14 },
        { "UPDATE with an offer", update(200, "m=audio 7000 RTP/AVP 8 0\na=inactive\n", "RTP/AVP 0.*a=inactive"), 3 },
        { "UPDATE changes the codec", update(488, "m=audio 7000 RTP/AVP 8\n"), 14 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Agent a;
        Sipp sipp;
        sipp.client(caller_scenario(sdp("m=audio 6000 RTP/AVP 0\n"), 200, k.in_call), a.port());
        const auto events = poll_agent(a.c, 6000, [&](int w) {
            if (event_of(w) == 2) {
                EXPECT_NE(sip_answer(a.c), nullptr);
            }
            return event_of(w) == 22;
        });
        EXPECT_TRUE(has(events, k.event)) << ::testing::PrintToString(events);
        EXPECT_TRUE(has(events, 21)) << "the call went on until the caller's BYE";
        EXPECT_EQ(sipp.peer.wait_exit(5000), 0) << sipp.errors();
    }
}

TEST(SipAgentInterop, BusyWhileInCallAndCancelWhileRinging)
{
    Agent a;
    // The first caller stays in the call until we hang up, which we do only once the second
    // caller has had its busy: however slowly the second sipp starts, it calls during the call.
    std::string inCall = caller_scenario(sdp("m=audio 6000 RTP/AVP 0\n"), 200);
    inCall.erase(inCall.find("  <pause milliseconds=\"300\" />"));
    inCall += R"(  <recv request="BYE" />
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
  ]]></send>
</scenario>
)";
    Sipp first;
    first.client(inCall, a.port());
    Sipp second;
    bool started = false;
    const auto events = poll_agent(a.c, 30000, [&](int w) {
        if (event_of(w) == 2) {
            EXPECT_NE(sip_answer(a.c), nullptr);
        }
        if (event_of(w) == 12 && !started) {
            started = true;
            second.client(caller_scenario(sdp("m=audio 6100 RTP/AVP 0\n"), 486), a.port());
        }
        return event_of(w) == -10;
    });
    ASSERT_TRUE(has(events, -10));
    EXPECT_EQ(second.peer.wait_exit(30000), 0) << second.errors();
    EXPECT_TRUE(a.c->in_call);
    // A caller that cancels at once during the call (a forking proxy's losing branch): its
    // CANCEL is not reported as the end of our call, which goes on.
    Sipp fork;
    fork.client(cancelling_caller("  <recv response=\"100\" />\n"), a.port());
    ASSERT_EQ(fork.peer.wait_exit(30000), 0) << fork.errors();
    bool busy = false;
    const auto forked = poll_agent(a.c, 5000, [&](int w) {
        if (busy)
            return true; // the event that follows the refusal: the CANCEL's
        busy = event_of(w) == -10;
        return false;
    });
    EXPECT_TRUE(busy) << ::testing::PrintToString(forked);
    EXPECT_FALSE(has(forked, 13)) << ::testing::PrintToString(forked);
    EXPECT_TRUE(a.c->in_call);
    sip_hangup(a.c);
    EXPECT_EQ(first.peer.wait_exit(30000), 0) << first.errors();

    Sipp cancel;
    cancel.client(
        cancelling_caller("  <recv response=\"100\" optional=\"true\" />\n  <recv response=\"180\" />\n"), a.port());
    const auto ev2 = poll_agent(a.c, 30000, [&](int w) { return event_of(w) == 13; });
    EXPECT_TRUE(has(ev2, 2)) << ::testing::PrintToString(ev2);
    EXPECT_TRUE(has(ev2, 13)) << ::testing::PrintToString(ev2);
    EXPECT_EQ(cancel.peer.wait_exit(30000), 0) << cancel.errors();
    EXPECT_FALSE(a.c->ringing);

    // A caller that cancels before the agent's tick has looked at its INVITE (as on a busy
    // machine): the call is shown and then cancelled, not refused for want of an offer.
    Sipp early;
    early.client(cancelling_caller("  <recv response=\"100\" />\n"), a.port());
    ASSERT_EQ(early.peer.wait_exit(30000), 0) << early.errors();
    const auto ev3 = poll_agent(a.c, 30000, [&](int w) { return event_of(w) == 13; });
    EXPECT_TRUE(has(ev3, 2)) << ::testing::PrintToString(ev3);
    EXPECT_FALSE(has(ev3, 9)) << ::testing::PrintToString(ev3);
    EXPECT_FALSE(a.c->ringing);
}

TEST(SipAgentInterop, OptionsMessageAndSubscribe)
{
    Agent a;
    auto request = [](const char* method, const std::string& headers, const std::string& body, int status) {
        std::string x = std::string(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="request">
  <send retrans="500"><![CDATA[
      )") + method
            + R"( sip:agent@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "Studio 2" <sip:studio2@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:agent@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 )"
            + method + R"(
      Contact: <sip:studio2@[local_ip]:[local_port]>
      Max-Forwards: 70
)" + headers;
        x += "      Content-Length: [len]\n\n" + body + "\n  ]]></send>\n";
        x += "  <recv response=\"" + std::to_string(status) + "\" />\n</scenario>\n";
        return x;
    };
    struct Case {
        const char* method;
        std::string headers, body;
        int status, event;
        const char* stored;
    } cases[] = {
        { "OPTIONS", "", "", 200, 23, "" },
        { "MESSAGE", "      Content-Type: text/plain\n", "On air in 5\x01", 200, 23, "On air in 5\n" },
        { "MESSAGE", "      Content-Type: text/html\n", "<b>x</b>", 200, 23, "On air in 5\n" },
        { "SUBSCRIBE", "      Event: presence\n      Expires: 0\n", "", 200, 38, "On air in 5\n" },
        { "SUBSCRIBE", "      Event: presence\n      Expires: 300\n", "", 403, 38, "On air in 5\n" },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " " + k.headers);
        Sipp sipp;
        sipp.client(request(k.method, k.headers, k.body, k.status), a.port());
        const auto events = poll_agent(a.c, 4000, [&](int w) { return event_of(w) == k.event; });
        EXPECT_TRUE(has(events, k.event));
        EXPECT_EQ(sipp.peer.wait_exit(5000), 0) << sipp.errors();
        EXPECT_STREQ(sip_received_message(a.c)->text, k.stored);
    }
    EXPECT_STREQ(sip_received_message(a.c)->display, "\"Studio 2\"");
    EXPECT_STREQ(sip_received_message(a.c)->address, "studio2");
}

// ---- we call ---------------------------------------------------------------------------------

std::string callee_scenario(int status, const std::string& body, bool expect_bye_from_us)
{
    std::string x = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee">
  <recv request="INVITE" />
  <send><![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Length: 0
  ]]></send>
  <send retrans="500"><![CDATA[
      SIP/2.0 )"
        + std::to_string(status) + R"( Answer
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: "Far End" <sip:[local_ip]:[local_port];transport=[transport]>
)";
    if (!body.empty())
        x += "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" + body + "\n  ]]></send>\n";
    else
        x += "      Content-Length: 0\n  ]]></send>\n";
    x += "  <recv request=\"ACK\" />\n";
    if (expect_bye_from_us)
        x += R"(  <recv request="BYE" />
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
  ]]></send>
)";
    return x + "</scenario>\n";
}

TEST(SipAgentInterop, OutgoingCalls)
{
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::vector<int> events; // up to the answer
        bool hang_up; // we end an established call
    } cases[] = {
        { "180 then 200", 200, sdp("m=audio 6000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"), { 6, 7 }, true },
        { "answer without SDP", 200, "", { 6, 9 }, false },
        { "answer without usable codec", 200, sdp("m=audio 6000 RTP/AVP 3\n"), { 6, -5 }, false },
        { "busy", 486, "", { 6, 9 }, false },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Sipp sipp;
        sipp.server(callee_scenario(k.status, k.body, k.status < 300));
        Agent a("service@127.0.0.1:" + std::to_string(sipp.port));
        ASSERT_EQ(sip_connect(a.c), 0);
        EXPECT_NE(std::string(a.c->sdp_text).find("m=audio 5004 RTP/AVP 9 8 0\r\n"), std::string::npos);
        std::vector<int> events = poll_agent(a.c, 5000, [&](int w) {
            const int e = event_of(w);
            return e == 7 || e == 9 || e == -5;
        });
        EXPECT_EQ(events, k.events);
        if (k.hang_up) {
            EXPECT_EQ(a.c->negotiated.payload_type, 0);
            EXPECT_STREQ(a.c->remote_display, "\"Far End\"");
            EXPECT_EQ(a.c->peer_streams.streams[0].port, 6000);
            EXPECT_TRUE(a.c->in_call);
            sip_hangup(a.c);
            EXPECT_FALSE(a.c->in_call);
        }
        if (k.status == 486) {
            EXPECT_FALSE(a.c->in_call);
        }
        EXPECT_EQ(sipp.peer.wait_exit(5000), 0) << sipp.errors();
    }
}

TEST(SipAgentInterop, MessageOut)
{
    Sipp sipp;
    sipp.server(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="message sink">
  <recv request="MESSAGE" />
  <send><![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0
  ]]></send>
</scenario>
)");
    Agent a;
    SIPMessage m {};
    std::snprintf(m.text, sizeof m.text, "Ready");
    std::snprintf(m.address, sizeof m.address, "desk@127.0.0.1:%d", sipp.port);
    sip_send_message(a.c, &m);
    const auto events = poll_agent(a.c, 4000, [](int w) { return event_of(w) == 25; });
    EXPECT_TRUE(has(events, 25));
    EXPECT_EQ(sipp.peer.wait_exit(5000), 0) << sipp.errors();
    // An address that would break the header is not sent.
    std::snprintf(m.address, sizeof m.address, "x>\r\nVia: evil");
    sip_send_message(a.c, &m);
}

} // namespace
