#pragma once
// A scripted SIP peer for wire tests: one UDP socket on loopback that sends the texts a test
// writes and hands back what the stack sends, in order, with a trace of both directions.

#include "engine/sip/sipstack.h"

#include <gtest/gtest.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

struct WireMessage {
    std::string text;
    std::shared_ptr<osip_message_t> msg; // parsed; null when it did not parse

    bool is_request(const char* method) const
    {
        return msg && MSG_IS_REQUEST(msg.get()) && osip_strcasecmp(msg->sip_method, method) == 0;
    }
    bool is_response(int code, const char* method) const
    {
        return msg && MSG_IS_RESPONSE(msg.get()) && msg->status_code == code && msg->cseq
            && osip_strcasecmp(msg->cseq->method, method) == 0;
    }
    // A header's value ("" when absent), found by name in the raw text.
    std::string header(const char* name) const
    {
        const std::string key = std::string("\r\n") + name + ":";
        size_t at = 0;
        for (size_t i = 0; i + key.size() <= text.size(); ++i)
            if (strncasecmp(text.c_str() + i, key.c_str(), key.size()) == 0) {
                at = i + key.size();
                while (at < text.size() && text[at] == ' ')
                    ++at;
                return text.substr(at, text.find("\r\n", at) - at);
            }
        return {};
    }
    std::string body() const
    {
        const size_t at = text.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : text.substr(at + 4);
    }
    // "INVITE" for a request, "200 BYE" for a response.
    std::string summary() const
    {
        if (!msg)
            return "?";
        if (MSG_IS_REQUEST(msg.get()))
            return msg->sip_method;
        return std::to_string(msg->status_code) + " " + (msg->cseq ? msg->cseq->method : "?");
    }
};

// The parser's tables are filled once, before any stack thread reads them: filling them again
// while a stack parses a message made that message look malformed now and then.
inline const bool kScriptPeerParserReady = (parser_init(), true);

class ScriptPeer
{
public:
    ScriptPeer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t l = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &l);
        port_ = ntohs(sa.sin_port);
    }
    ~ScriptPeer() { close(fd_); }
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    int port() const { return port_; }

    // Sends text to the stack at port; "\n" line ends become CRLF and the Content-Length is
    // that of the body unless the text sets one itself.
    void send(std::string text, int to)
    {
        std::string out;
        for (char ch : text) {
            if (ch == '\n')
                out += '\r';
            out += ch;
        }
        const size_t split = out.find("\r\n\r\n");
        const std::string body = split == std::string::npos ? "" : out.substr(split + 4);
        if (split != std::string::npos && out.find("\r\nContent-Length:") == std::string::npos)
            out.insert(split, "\r\nContent-Length: " + std::to_string(body.size()));
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(to));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        WireMessage w = parse(out);
        trace.push_back("> " + w.summary());
    }

    // The next message the stack sends within ms that `want` accepts; messages it does not
    // accept are skipped (retransmissions, 100 Trying) but stay in the trace when `keep`.
    template <class Want> WireMessage expect(int ms, Want want)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return {};
            pollfd p { fd_, POLLIN, 0 };
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                continue;
            WireMessage w = parse(std::string(buf, static_cast<size_t>(n)));
            received.push_back(w.summary());
            if (want(w)) {
                trace.push_back("< " + w.summary());
                return w;
            }
        }
    }
    WireMessage expect_request(int ms, const char* method)
    {
        return expect(ms, [&](const WireMessage& w) { return w.is_request(method); });
    }
    WireMessage expect_response(int ms, int code, const char* method)
    {
        return expect(ms, [&](const WireMessage& w) { return w.is_response(code, method); });
    }

    // Sends the response `code` to a request of the stack, copying its Via, From, To, Call-ID and
    // CSeq; `to_tag` is added to To when it has none; extra headers and body follow.
    void respond(const WireMessage& req, int code, const std::string& to_tag, const std::string& extra = "",
        const std::string& body = "")
    {
        std::string to = req.header("To");
        if (!to_tag.empty() && to.find(";tag=") == std::string::npos)
            to += ";tag=" + to_tag;
        std::string t = "SIP/2.0 " + std::to_string(code) + " Whatever\n";
        t += "Via: " + req.header("Via") + "\n";
        t += "From: " + req.header("From") + "\nTo: " + to + "\nCall-ID: " + req.header("Call-ID")
            + "\nCSeq: " + req.header("CSeq") + "\n";
        t += "Contact: <sip:peer@127.0.0.1:" + std::to_string(port_) + ">\n" + extra;
        if (!body.empty())
            t += "Content-Type: application/sdp\n";
        t += "\n" + body;
        send(t, via_port(req));
    }

    // Port of the stack from a request's top Via.
    static int via_port(const WireMessage& req)
    {
        const std::string via = req.header("Via");
        const size_t colon = via.find(':', via.find(' '));
        return colon == std::string::npos ? 5060 : std::atoi(via.c_str() + colon + 1);
    }

    std::vector<std::string> trace; // "> INVITE", "< 180 INVITE": what was sent and accepted
    std::vector<std::string> received; // every summary the stack sent, skipped ones included

private:
    static WireMessage parse(const std::string& text)
    {
        WireMessage w;
        w.text = text;
        osip_message_t* m = nullptr;
        if (osip_message_init(&m) == 0) {
            if (osip_message_parse(m, text.data(), text.size()) == 0)
                w.msg.reset(m, osip_message_free);
            else
                osip_message_free(m);
        }
        return w;
    }

    int fd_ = -1;
    int port_ = 0;
};

inline const char* const kWireSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                    "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// A SIP layer listening on a loopback UDP port of its own.
struct WireStack {
    SipStack* s = sipstack_new();
    WireStack()
    {
        EXPECT_EQ(sipstack_init(s), 0);
        EXPECT_EQ(sipstack_listen(s, kSipUdp, false, "127.0.0.1", 0, 2), 0);
    }
    ~WireStack() { sipstack_free(s); }
    WireStack(const WireStack&) = delete;
    WireStack& operator=(const WireStack&) = delete;
    int port() { return sipstack_local_port(s); }
    // Answers the transaction of an incoming INVITE with 200 and our SDP.
    void answer(int tid)
    {
        osip_message_t* ok = nullptr;
        EXPECT_EQ(sipstack_call_build_answer(s, tid, 200, &ok), 0);
        osip_message_set_body(ok, kWireSdp, std::strlen(kWireSdp));
        osip_message_set_content_type(ok, "application/sdp");
        EXPECT_EQ(sipstack_call_send_answer(s, tid, 200, ok), 0);
    }
};

// An INVITE of the peer at from_port, with an SDP offer.
inline std::string wire_invite(int from_port, const std::string& call_id, const std::string& body = kWireSdp)
{
    return "INVITE sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from_port)
        + ";branch=z9hG4bK-" + call_id + "\nFrom: <sip:peer@127.0.0.1>;tag=pt1\nTo: <sip:alice@127.0.0.1>\nCall-ID: "
        + call_id + "\nCSeq: 1 INVITE\nContact: <sip:peer@127.0.0.1:" + std::to_string(from_port)
        + ">\nMax-Forwards: 70\nContent-Type: application/sdp\n\n" + body;
}
