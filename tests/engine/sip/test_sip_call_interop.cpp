// Calls of the SIP layer against sipp: placing a call, taking one, and CANCEL both ways; the
// event sequences as tables.
#include "engine/sip/sipstack.h"
#include "peer.h"
#include "sip_test_util.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace
{

// Runs real calls between the SIP stack and sipp processes on loopback and compares the polled
// events, in order, with a fixed list. Stack owns one UDP listener and can send an INVITE carrying
// kSdp; the tests steer a call from inside the poll_until callback where it must be acted on while
// events still arrive. When sipp is the callee, its port is awaited before the INVITE; when it is
// the caller, the stack listens first. The exit code of sipp adds the peer's own verdict on the
// exchange.
const char* kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                   "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

struct Stack {
    SipStack* s = sipstack_new();
    Stack()
    {
        EXPECT_EQ(sipstack_init(s), 0);
        // Port 0 lets the system pick a free port, so a test that needs the number asks
        // sipstack_local_port for it afterwards.
        EXPECT_EQ(sipstack_listen(s, kSipUdp, false, "127.0.0.1", 0, 2), 0);
    }
    ~Stack() { sipstack_free(s); }
    // Builds the INVITE, attaches kSdp as the offer and sends it to the sipp on the given port.
    // The result is the call id; no dialog id is known yet, which is why callers pick up did from
    // a later event or pass 0.
    int call(int port)
    {
        osip_message_t* inv = nullptr;
        const std::string to = "<sip:service@127.0.0.1:" + std::to_string(port) + ">";
        EXPECT_EQ(
            sipstack_call_build_initial_invite(s, &inv, to.c_str(), "\"A\" <sip:alice@127.0.0.1>", nullptr, "test"), 0);
        osip_message_set_body(inv, kSdp, std::strlen(kSdp));
        // A body without its content type would not be recognisable as SDP to the peer, so the two
        // calls belong together.
        osip_message_set_content_type(inv, "application/sdp");
        const int cid = sipstack_call_send_initial_invite(s, inv);
        EXPECT_GT(cid, 0);
        return cid;
    }
};

TEST(SipCallInterop, PlaceAnsweredCallAndHangUp)
{
    const int port = free_port_block("127.0.0.1", 1);
    const std::string dir = temp_dir();
    TestPeer sipp;
    // The outer timeout command ends sipp after 20 seconds and kills it 2 seconds later if it
    // lingers, so a stuck peer cannot outlive the test run for long. Within that, -m 1 makes sipp
    // stop after one call, and -timeout_error turns its own 10 second limit into a failing exit
    // code.
    sipp.start({ "timeout", "-k", "2", "20", "sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-m",
                   "1", "-nostdin", "-timeout", "10s", "-timeout_error" },
        dir + "/sipp.out");
    ASSERT_TRUE(wait_port("127.0.0.1", port, 15000));
    Stack st;
    const int cid = st.call(port);
    int did = 0;
    auto seen = poll_until(st.s, 4000, [&](SipEvent* ev) {
        // The dialog id is taken from the answer event because the ACK, the remote SDP and the
        // hang-up below are all addressed by it.
        if (ev->type == SIP_CALL_ANSWERED) {
            did = ev->did;
            EXPECT_EQ(ev->cid, cid);
            return true;
        }
        return false;
    });
    // The second number of each pair is the SIP status, and -1 stands in events that carry none.
    // The event that ends the polling is part of the list, so 200 appears last here.
    EXPECT_EQ(seen, (std::vector<PolledEvent> { { SIP_CALL_RINGING, 180 }, { SIP_CALL_ANSWERED, 200 } }));
    ASSERT_GT(did, 0);
    sdp_message_t* sdp = sipstack_get_remote_sdp(st.s, did);
    ASSERT_NE(sdp, nullptr);
    EXPECT_NE(sdp_message_m_media_get(sdp, 0), nullptr);
    sdp_message_free(sdp);
    osip_message_t* ack = nullptr;
    // The stack leaves the ACK for a 200 to its user: it is built for the dialog and then sent as
    // a separate step.
    ASSERT_EQ(sipstack_call_build_ack(st.s, did, &ack), 0);
    ASSERT_EQ(sipstack_call_send_ack(st.s, did, ack), 0);
    // Leaves the call up for a moment, so that the ACK and the BYE that follows do not reach sipp
    // back to back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(sipstack_call_terminate(st.s, cid, did), 0);
    seen = poll_until(st.s, 4000, [](SipEvent* ev) { return ev->type == SIP_CALL_RELEASED; });
    // The 200 here answers the BYE, not the INVITE; the release follows it and ends the polling.
    EXPECT_EQ(seen, (std::vector<PolledEvent> { { SIP_CALL_MESSAGE_ANSWERED, 200 }, { SIP_CALL_RELEASED, -1 } }));
    EXPECT_EQ(sipp.wait_exit(5000), 0);
}

TEST(SipCallInterop, TakeCallAndPeerHangsUp)
{
    Stack st;
    const int port = sipstack_local_port(st.s);
    const int sport = free_port_block("127.0.0.1", 1);
    const std::string dir = temp_dir();
    TestPeer sipp;
    // No wait for a port is needed in this direction: the stack is already listening when sipp
    // starts. With -d 300 the caller holds the answered call for 300 ms and then hangs up itself.
    sipp.start(
        { "timeout", "-k", "2", "20", "sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(port), "-i", "127.0.0.1",
            "-p", std::to_string(sport), "-m", "1", "-d", "300", "-nostdin", "-timeout", "10s", "-timeout_error" },
        dir + "/sipp.out");
    const auto seen = poll_until(st.s, 6000, [&](SipEvent* ev) {
        if (ev->type == SIP_CALL_INVITE) {
            // Both answers go out within the one INVITE event, 180 first and then 200 with the
            // SDP. They are addressed by the transaction id, while the offer is read through the
            // dialog id. A null message asks for a plain answer without a prepared body.
            EXPECT_EQ(sipstack_call_send_answer(st.s, ev->tid, 180, nullptr), 0);
            osip_message_t* ok = nullptr;
            EXPECT_EQ(sipstack_call_build_answer(st.s, ev->tid, 200, &ok), 0);
            osip_message_set_body(ok, kSdp, std::strlen(kSdp));
            osip_message_set_content_type(ok, "application/sdp");
            EXPECT_EQ(sipstack_call_send_answer(st.s, ev->tid, 200, ok), 0);
            sdp_message_t* offer = sipstack_get_remote_sdp(st.s, ev->did);
            EXPECT_NE(offer, nullptr);
            if (offer)
                sdp_message_free(offer);
        }
        return ev->type == SIP_CALL_RELEASED;
    });
    // The answers sent by this side leave no event of their own; the list holds just what the peer
    // causes, its INVITE, ACK and BYE, and the final release.
    EXPECT_EQ(seen,
        (std::vector<PolledEvent> {
            { SIP_CALL_INVITE, -1 }, { SIP_CALL_ACK, -1 }, { SIP_CALL_CLOSED, -1 }, { SIP_CALL_RELEASED, -1 } }));
    EXPECT_EQ(sipp.wait_exit(5000), 0);
}

TEST(SipCallInterop, CancelBothWays)
{
    {
        const int port = free_port_block("127.0.0.1", 1);
        const std::string dir = temp_dir();
        TestPeer sipp;
        sipp.start({ "timeout", "-k", "2", "20", "sipp", "-sf", data_file("uas_cancel.xml"), "-i", "127.0.0.1", "-p",
                       std::to_string(port), "-m", "1", "-nostdin", "-timeout", "10s", "-timeout_error" },
            dir + "/sipp.out");
        ASSERT_TRUE(wait_port("127.0.0.1", port, 15000));
        Stack st;
        const int cid = st.call(port);
        const auto seen = poll_until(st.s, 4000, [&](SipEvent* ev) {
            if (ev->type == SIP_CALL_RINGING) {
                // Dialog id 0 goes with a call that is not answered yet, so terminating it cancels
                // the INVITE. Doing this at the 180 matters: the expected 487 is the final answer
                // to a cancelled INVITE, whereas after a 200 the call would have to end with a
                // BYE.
                EXPECT_EQ(sipstack_call_terminate(st.s, cid, 0), 0);
            }
            return ev->type == SIP_CALL_RELEASED;
        });
        EXPECT_EQ(seen,
            (std::vector<PolledEvent> {
                { SIP_CALL_RINGING, 180 }, { SIP_CALL_REQUESTFAILURE, 487 }, { SIP_CALL_RELEASED, -1 } }));
        EXPECT_EQ(sipp.wait_exit(5000), 0);
    }
    {
        Stack st;
        const int port = sipstack_local_port(st.s);
        const int sport = free_port_block("127.0.0.1", 1);
        const std::string dir = temp_dir();
        TestPeer sipp;
        sipp.start({ "timeout", "-k", "2", "20", "sipp", "-sf", data_file("uac_cancel.xml"),
                       "127.0.0.1:" + std::to_string(port), "-i", "127.0.0.1", "-p", std::to_string(sport), "-m", "1",
                       "-nostdin", "-timeout", "10s", "-timeout_error" },
            dir + "/sipp.out");
        const auto seen = poll_until(st.s, 6000, [&](SipEvent* ev) {
            if (ev->type == SIP_CALL_INVITE) {
                // Only 180 is sent, which keeps the INVITE pending so that the CANCEL from sipp
                // still finds something to cancel.
                EXPECT_EQ(sipstack_call_send_answer(st.s, ev->tid, 180, nullptr), 0);
            }
            return ev->type == SIP_CALL_RELEASED;
        });
        EXPECT_EQ(seen,
            (std::vector<PolledEvent> {
                { SIP_CALL_INVITE, -1 }, { SIP_CALL_CANCELLED, -1 }, { SIP_CALL_RELEASED, -1 } }));
        EXPECT_EQ(sipp.wait_exit(5000), 0);
    }
}

// Reads a whole file into a string; a file that cannot be opened gives an empty string instead of
// an error.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Credentials given without a realm answer the registrar's realm only: a peer that challenges a
// call with another realm learns nothing.
TEST(SipCallInterop, CredentialsOnlyForTheRegistrarsRealm)
{
    // One stack serves the registration and both calls, because the credentials and what it
    // learned from the registrar have to persist into the challenges that follow.
    Stack st;
    {
        const int port = free_port_block("127.0.0.1", 1);
        const std::string dir = temp_dir();
        TestPeer reg;
        reg.start({ "timeout", "-k", "2", "20", "sipp", "-sf", data_file("reg_uas.xml"), "-i", "127.0.0.1", "-p",
                      std::to_string(port), "-m", "1", "-nostdin", "-timeout", "10s", "-timeout_error" },
            dir + "/reg.out");
        ASSERT_TRUE(wait_port("127.0.0.1", port, 15000));
        // The null realm is the case under test: the credentials are stored without saying which
        // realm they are for.
        sipstack_add_authentication_info(st.s, "alice", "alice", "secret", nullptr);
        osip_message_t* m = nullptr;
        const std::string proxy = "sip:127.0.0.1:" + std::to_string(port);
        const int rid = sipstack_register_build_initial(st.s, "<sip:alice@127.0.0.1>", proxy.c_str(), nullptr, 600, &m);
        ASSERT_EQ(sipstack_register_send(st.s, rid, m), 0);
        const auto seen = poll_until(st.s, 4000, [](SipEvent* ev) { return ev->type == SIP_REGISTRATION_SUCCESS; });
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), (PolledEvent { SIP_REGISTRATION_SUCCESS, 200 }));
        EXPECT_EQ(reg.wait_exit(3000), 0);
    }
    struct Case {
        const char* realm;
        const char* verdict;
    };
    for (const Case c : { Case { "evil.example", "verdict=noretry" }, Case { "test.local", "verdict=retry" } }) {
        const int port = free_port_block("127.0.0.1", 1);
        const std::string dir = temp_dir();
        std::string scenario = slurp(data_file("uas_challenge.xml.in"));
        // The marker is 7 characters long, hence the count. It has to be present in the template,
        // since replace throws when find returns npos, and just its first occurrence is filled in.
        scenario.replace(scenario.find("@REALM@"), 7, c.realm);
        // The temporary stream is flushed and closed at the end of this statement, so the scenario
        // is complete on disk before sipp opens it.
        std::ofstream(dir + "/uas.xml") << scenario;
        TestPeer sipp;
        sipp.start({ "timeout", "-k", "2", "20", "sipp", "-sf", dir + "/uas.xml", "-i", "127.0.0.1", "-p",
                       std::to_string(port), "-m", "1", "-nostdin", "-timeout", "10s", "-timeout_error", "-trace_logs",
                       "-log_file", dir + "/log.txt" },
            dir + "/sipp.out");
        ASSERT_TRUE(wait_port("127.0.0.1", port, 15000));
        st.call(port);
        poll_until(st.s, 2500, [&](SipEvent* ev) {
            // Passing the failure to the default action is what gives the stack the chance to
            // repeat the INVITE with credentials. The event list is ignored here, as the verdict
            // comes from the peer's log.
            if (ev->type == SIP_CALL_REQUESTFAILURE)
                sipstack_default_action(st.s, ev);
            return ev->type == SIP_CALL_RELEASED;
        });
        EXPECT_EQ(sipp.wait_exit(5000), 0) << slurp(dir + "/sipp.out");
        const std::string log = slurp(dir + "/log.txt");
        // The two verdicts cannot be confused by the substring search: verdict=retry does not
        // occur inside verdict=noretry. The log is read after sipp has exited, when it has
        // finished writing.
        EXPECT_NE(log.find(c.verdict), std::string::npos) << c.realm << ": " << log;
    }
}

} // namespace
