// RFC 4475 style torture messages: what the parser makes of each, and a running stack that
// receives all of them over UDP and still answers afterwards.
#include "engine/sip/sipstack.h"
#include "peer.h"
#include "sip_test_util.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>

namespace
{

// Feeds valid and malformed SIP messages from fixture files to the parser, and then to a running
// stack over UDP. kTable drives both: the parser's verdict is compared entry by entry, while the
// stack must still answer an ordinary OPTIONS after receiving them all. RawPeer is a bare socket,
// so malformed bytes leave unchanged and replies are seen as raw text. fixture reads in binary
// mode to keep line ends and NUL bytes, and returns an empty string for a missing file, so callers
// that care must check.
std::string fixture(const std::string& name)
{
    std::ifstream in(data_file("../torture/") + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One fixture and whether sip_parse_checked accepts it. Acceptance is about syntax only: a message
// that parses may still be refused by the stack.
struct Expect {
    const char* file;
    bool parses;
};

// intmeth carries an escaped NUL inside a quoted string; libosip2 works on C strings and stops
// there, so that valid message is refused (and dropped, not mis-read).
const Expect kTable[] = {
    { "valid/wsinv.sip", true },
    { "valid/intmeth.sip", false },
    { "valid/esc01.sip", true },
    { "valid/escnull.sip", true },
    { "valid/esc02.sip", true },
    { "valid/lwsdisp.sip", true },
    { "valid/longreq.sip", true },
    { "valid/dblreq.sip", true },
    { "valid/semiuri.sip", true },
    { "valid/transports.sip", true },
    { "valid/unreason.sip", true },
    { "valid/noreason.sip", true },
    { "valid/regaut01.sip", true },
    { "valid/sdp01.sip", true },
    { "valid/zeromf.sip", true },
    { "invalid/badinv01.sip", false },
    { "invalid/clerr.sip", false },
    { "invalid/scalar02.sip", false },
    { "invalid/scalarlg.sip", false },
    { "invalid/quotbal.sip", false },
    { "invalid/ltgtruri.sip", false },
    { "invalid/lwsruri.sip", false },
    { "invalid/lwsstart.sip", false },
    { "invalid/trws.sip", false },
    { "invalid/badvers.sip", false },
    { "invalid/mismatch01.sip", false },
    { "invalid/mismatch02.sip", false },
    { "invalid/bigcode.sip", false },
    { "invalid/insuf.sip", false },
    { "invalid/multi01.sip", false },
    { "invalid/novelsc.sip", false },
    { "invalid/garbage.sip", false },
    { "invalid/headeronly.sip", false },
    // Parse, but get no service: an escaped header in the Request-URI is ignored, an unknown
    // scheme is answered 416.
    { "invalid/escruri.sip", true },
    { "invalid/unkscm.sip", true },
};

TEST(SipTorture, ParserVerdicts)
{
    for (const auto& e : kTable) {
        const std::string msg = fixture(e.file);
        // An empty message would be refused by the parser too, so without this check a missing
        // file would pass as a correct verdict for the invalid entries.
        ASSERT_FALSE(msg.empty()) << e.file;
        osip_message_t* m = nullptr;
        EXPECT_EQ(sip_parse_checked(msg.data(), msg.size(), &m) == 0, e.parses) << e.file;
        // A message is handed over only when parsing succeeds, and the caller then has to free it.
        if (m)
            osip_message_free(m);
        // Every prefix must be handled too (truncated datagrams).
        for (size_t cut = 1; cut < msg.size(); cut += 7) {
            // The cut points are 1, 8, 15 and so on. No verdict is expected for a prefix, as some
            // may be complete enough to parse; the point is that each one is handled within its
            // given length and that accepted ones are freed.
            if (sip_parse_checked(msg.data(), cut, &m) == 0)
                osip_message_free(m);
        }
    }
}

// A UDP endpoint on loopback without any SIP logic. It keeps one socket for sending and receiving,
// so its port can be written into a Via header and the answers come back to it.
class RawPeer
{
public:
    RawPeer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        // sin_port is still 0 from the initialiser, so the system assigns a port, which
        // getsockname then reads back.
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t l = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &l);
        port_ = ntohs(sa.sin_port);
    }
    ~RawPeer() { close(fd_); }
    int port() const { return port_; }
    void send_to(int port, const std::string& msg)
    {
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        // Sends by length and not up to a terminator, so NUL bytes inside a fixture are
        // transmitted as well.
        sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // Every datagram that arrives within ms.
    std::vector<std::string> receive(int ms)
    {
        std::vector<std::string> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // The remaining time is worked out anew in each round against a fixed end, so a steady
            // flow of datagrams cannot stretch the wait beyond ms.
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p { fd_, POLLIN, 0 };
            // A result of 0 means that the time is up and -1 an error; both end the collection
            // with what has arrived so far.
            if (poll(&p, 1, static_cast<int>(left)) != 1)
                break;
            // Larger than the biggest UDP payload, so no datagram is cut off.
            char buf[65536];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0)
                out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Builds a minimal OPTIONS whose Via names the sender's port, so the answer returns there. The
// call id also completes the branch after its fixed z9hG4bK start: a different callid gives a new
// transaction, while the same one would look like a retransmission.
std::string options(int from_port, const char* callid)
{
    std::string m = "OPTIONS sip:agent@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:"
        + std::to_string(from_port) + ";branch=z9hG4bK" + callid
        + "\r\n"
          "Max-Forwards: 70\r\nTo: <sip:agent@127.0.0.1>\r\nFrom: <sip:peer@127.0.0.1>;tag=1\r\n"
          "Call-ID: "
        + callid + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    return m;
}

TEST(SipTorture, RunningStackSurvivesAndAnswers)
{
    SipStack* s = sipstack_new();
    ASSERT_EQ(sipstack_init(s), 0);
    ASSERT_EQ(sipstack_listen(s, kSipUdp, false, "127.0.0.1", 0, 2), 0);
    const int port = sipstack_local_port(s);
    RawPeer peer;
    for (const auto& e : kTable) {
        // The text replaced below is 24 characters long. Its replacement carries 192.0.2 behind x=
        // instead of directly after the transport, so the search does not find it again and the
        // loop ends.
        std::string msg = fixture(e.file);
        // Send answers of bad requests to us rather than to the hosts the fixtures name.
        for (size_t p; (p = msg.find("Via: SIP/2.0/UDP 192.0.2")) != std::string::npos;)
            msg.replace(p, 24,
                "Via: SIP/2.0/UDP 127.0.0." + std::string(";received=127.0.0.1;rport=") + std::to_string(peer.port())
                    + ";x=192.0.2");
        peer.send_to(port, msg);
    }
    // Requests the application sees are answered by it, as the agent does.
    const auto seen = poll_until(s, 600, [&](SipEvent* ev) {
        if (ev->type == SIP_MESSAGE_NEW || ev->type == SIP_CALL_MESSAGE_NEW)
            sipstack_message_send_answer(s, ev->tid, 200, nullptr);
        // Polling is never ended early, so events that arrive late within the 600 ms are answered
        // too.
        return false;
    });
    (void)seen;
    // Empties the socket of answers to the fixtures; a leftover would be counted as a reply to the
    // OPTIONS below.
    peer.receive(200);

    // Still alive: an OPTIONS gets a 200 from the application.
    peer.send_to(port, options(peer.port(), "alive1"));
    int answered = 0;
    poll_until(s, 2000, [&](SipEvent* ev) {
        // A late event from one of the fixtures may still be of another type and is passed over.
        if (ev->type != SIP_MESSAGE_NEW)
            return false;
        EXPECT_EQ(sipstack_message_send_answer(s, ev->tid, 200, nullptr), 0);
        ++answered;
        return true;
    });
    EXPECT_EQ(answered, 1);
    const auto replies = peer.receive(500);
    // Exactly one reply is required, and its call id must be that of the probe, which ties the 200
    // to this request.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rfind("SIP/2.0 200", 0), 0u) << replies[0];
    EXPECT_NE(replies[0].find("Call-ID: alive1"), std::string::npos);
    sipstack_free(s);
}

TEST(SipTorture, BadRequestsAreAnswered)
{
    SipStack* s = sipstack_new();
    ASSERT_EQ(sipstack_init(s), 0);
    ASSERT_EQ(sipstack_listen(s, kSipUdp, false, "127.0.0.1", 0, 2), 0);
    const int port = sipstack_local_port(s);
    // A request and the start of the status line that must come back for it.
    struct Case {
        std::string msg;
        const char* status;
    };
    RawPeer peer;
    // Ends in the bare branch prefix; each case appends its own letter, which keeps the five
    // requests in separate transactions.
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK";
    const std::string common = "Max-Forwards: 70\r\nTo: <sip:agent@127.0.0.1>\r\nFrom: <sip:peer@127.0.0.1>;tag=1\r\n";
    // In turn: a CSeq method that differs from the request line, an unknown URI scheme, a method
    // not served here, a BYE outside any dialog, and a sound INVITE. The INVITE must stay last,
    // because it is left open for the step after the loop.
    const Case cases[] = {
        { "OPTIONS sip:agent@127.0.0.1 SIP/2.0\r\n" + via + "a\r\n" + common + "Call-ID: a\r\nCSeq: 8 INVITE\r\n\r\n",
            "SIP/2.0 400" },
        { "OPTIONS nobody:opaque SIP/2.0\r\n" + via + "b\r\n" + common + "Call-ID: b\r\nCSeq: 8 OPTIONS\r\n\r\n",
            "SIP/2.0 416" },
        { "REGISTER sip:agent@127.0.0.1 SIP/2.0\r\n" + via + "c\r\n" + common
                + "Call-ID: c\r\nCSeq: 8 REGISTER\r\n\r\n",
            "SIP/2.0 405" },
        { "BYE sip:agent@127.0.0.1 SIP/2.0\r\n" + via + "d\r\n" + common + "Call-ID: d\r\nCSeq: 8 BYE\r\n\r\n",
            "SIP/2.0 481" },
        { "INVITE sip:agent@127.0.0.1 SIP/2.0\r\n" + via + "e\r\n" + common + "Call-ID: e\r\nCSeq: 8 INVITE\r\n\r\n",
            "SIP/2.0 100" },
    };
    for (const auto& c : cases) {
        peer.send_to(port, c.msg);
        // No event is polled inside this loop, so these answers come from the stack itself and not
        // from the application side of the test.
        const auto replies = peer.receive(300);
        ASSERT_FALSE(replies.empty()) << c.msg;
        // Compares the last datagram received; position 0 makes rfind a test of the beginning.
        EXPECT_EQ(replies.back().rfind(c.status, 0), 0u) << replies.back();
    }
    // The INVITE waits for the application, which refuses it here.
    poll_until(s, 1000, [&](SipEvent* ev) {
        if (ev->type != SIP_CALL_INVITE)
            return false;
        // The 100 seen before was only provisional. This 486 is the final answer, and it is the
        // one expected at the peer below.
        EXPECT_EQ(sipstack_call_send_answer(s, ev->tid, 486, nullptr), 0);
        return true;
    });
    const auto replies = peer.receive(300);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().rfind("SIP/2.0 486", 0), 0u) << replies.back();
    sipstack_free(s);
}

TEST(SipText, QuotingAndStripping)
{
    char out[64];
    // Quotes gain a backslash while CR and LF are dropped, so the result fits inside a quoted
    // string and cannot begin a new header line.
    sip_quote_text("Studio \"A\"\r\nVia: evil", out, sizeof out);
    EXPECT_STREQ(out, "Studio \\\"A\\\"Via: evil");
    sip_quote_text("back\\slash", out, sizeof out);
    EXPECT_STREQ(out, "back\\\\slash");
    // Stripping removes the line break and leaves the other characters alone, as this text is not
    // meant for a quoted string.
    sip_strip_crlf("Brenva/1\r\nX-Evil: 1", out, sizeof out);
    EXPECT_STREQ(out, "Brenva/1X-Evil: 1");
    // Each quote needs two characters. Five bytes hold two escaped quotes and the terminator, 2 +
    // 2 + 1, so the other two quotes are left out.
    sip_quote_text("\"\"\"\"", out, 5); // never splits an escape
    EXPECT_STREQ(out, "\\\"\\\"");
}

} // namespace
