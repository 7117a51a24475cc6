// STUN client: RFC 5769 sample messages, the parser's rules, and the NAT test against a fake
// server on loopback.
#include "engine/sip/stun.h"
#include "engine/util.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <thread>
#include <vector>

namespace
{

// RFC 5769 2.1: sample request (short-term credentials, password "VOgYmcXo6WrTqBz/QlBxDz").
const std::vector<uint8_t> kRequest = { 0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc,
    0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00,
    0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68,
    0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78,
    0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf };

// RFC 5769 2.2: sample IPv4 response, XOR-MAPPED-ADDRESS 192.0.2.1:32853.
const std::vector<uint8_t> kResponse4 = { 0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc,
    0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00,
    0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b,
    0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96 };

// RFC 5769 2.3: sample IPv6 response, XOR-MAPPED-ADDRESS [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const std::vector<uint8_t> kResponse6 = { 0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc,
    0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1,
    0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6,
    0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8,
    0xfb, 0x0b, 0x4c };

// Checks FINGERPRINT and MESSAGE-INTEGRITY of a fixture so that a mistyped byte shows here.
void verify_fixture(const std::vector<uint8_t>& m)
{
    const size_t n = m.size();
    // 52 is the least that holds the 20-byte header, MESSAGE-INTEGRITY (4 + 20) and FINGERPRINT (4
    // + 4); the offsets from the end used below rely on those two attributes coming last.
    ASSERT_GE(n, 52u);
    // FINGERPRINT is the CRC-32 of everything before its own 8 bytes, XORed with the ASCII bytes
    // "STUN". The header's length field already counts the attribute, so nothing is patched for
    // this check.
    const uint32_t fp = crc32_of_text(m.data(), n - 8) ^ 0x5354554eu;
    EXPECT_EQ(fp, (uint32_t(m[n - 4]) << 24 | uint32_t(m[n - 3]) << 16 | uint32_t(m[n - 2]) << 8 | m[n - 1]));
    // Cuts off both closing attributes, 24 + 8 = 32 bytes, because the HMAC covers only what
    // stands before MESSAGE-INTEGRITY.
    std::vector<uint8_t> head(m.begin(), m.end() - 32);
    // The HMAC is taken with a length field that counts MESSAGE-INTEGRITY but not FINGERPRINT. For
    // the 108-byte request, head is 76 bytes and the field becomes 76 + 24 - 20 = 80 instead of
    // the 88 in the sample.
    const size_t len_to_mi = head.size() + 24 - 20;
    head[2] = uint8_t(len_to_mi >> 8);
    head[3] = uint8_t(len_to_mi);
    const char* key = "VOgYmcXo6WrTqBz/QlBxDz";
    unsigned char mac[20];
    unsigned int maclen = 0;
    HMAC(EVP_sha1(), key, int(std::strlen(key)), head.data(), head.size(), mac, &maclen);
    // The 20-byte MAC starts 28 bytes from the end: itself plus the 8 bytes of FINGERPRINT.
    EXPECT_EQ(0, std::memcmp(mac, m.data() + n - 28, 20));
}

TEST(StunFixtures, Rfc5769SamplesAreIntact)
{
    verify_fixture(kRequest);
    verify_fixture(kResponse4);
    verify_fixture(kResponse6);
}

TEST(StunParse, Rfc5769Ipv4ResponseDecodesXorMapped)
{
    StunMessage m;
    ASSERT_TRUE(stun_parse_message(kResponse4.data(), kResponse4.size(), &m));
    EXPECT_EQ(m.type, 0x0101);
    EXPECT_TRUE(m.has_cookie);
    // Addresses and ports come out in host order. The sample's e1 12 a6 43 XOR the cookie 21 12 a4
    // 42 gives c0 00 02 01, and its port a147 XOR 2112 gives 8055, which is 32853.
    EXPECT_EQ(m.reflexive().addr, 0xC0000201u);
    EXPECT_EQ(m.reflexive().port, 32853);
    // The sample has no plain MAPPED-ADDRESS, so mapped stays zero and reflexive() must draw on
    // the XORed one.
    EXPECT_EQ(m.mapped.addr, 0u);
    EXPECT_EQ(m.id[0], 0xb7);
}

TEST(StunParse, Rfc5769RequestParses)
{
    StunMessage m;
    // The sample carries attribute 0x0024, from the comprehension-required range, and still has to
    // parse, unlike the 0x0030 in the rules table.
    ASSERT_TRUE(stun_parse_message(kRequest.data(), kRequest.size(), &m));
    EXPECT_EQ(m.type, 0x0001);
}

TEST(StunParse, Rfc5769Ipv6ResponseIsRejectedButKeepsHeader)
{
    StunMessage m;
    EXPECT_FALSE(stun_parse_message(kResponse6.data(), kResponse6.size(), &m));
    // Type and id are filled in although the parse fails on the IPv6 address, so a caller can
    // still tell which message was rejected.
    EXPECT_EQ(m.type, 0x0101);
    EXPECT_EQ(m.id[0], 0xb7);
}

// Puts a 20-byte header before attrs, which must already be padded, as attr() leaves them. The
// length field counts the attributes only: one 12-byte address attribute gives length 12 and a
// 32-byte message. The id is always 1 to 12.
std::vector<uint8_t> message(uint16_t type, std::vector<uint8_t> attrs, bool cookie = true)
{
    std::vector<uint8_t> m = { uint8_t(type >> 8), uint8_t(type), uint8_t(attrs.size() >> 8), uint8_t(attrs.size()) };
    if (cookie)
        m.insert(m.end(), { 0x21, 0x12, 0xa4, 0x42 });
    else
        m.insert(m.end(), { 0, 0, 0, 0 });
    for (int i = 0; i < 12; ++i)
        m.push_back(uint8_t(i + 1));
    m.insert(m.end(), attrs.begin(), attrs.end());
    return m;
}

// Encodes one attribute. The length field holds the size of the value without padding, so a
// 255-byte value is announced as 255 but takes 260 bytes: 4 + 255 + 1 of padding.
std::vector<uint8_t> attr(uint16_t type, std::vector<uint8_t> value)
{
    std::vector<uint8_t> a = { uint8_t(type >> 8), uint8_t(type), uint8_t(value.size() >> 8), uint8_t(value.size()) };
    a.insert(a.end(), value.begin(), value.end());
    // The attribute header is itself 4 bytes, so padding the whole is the same as padding the
    // value.
    while (a.size() % 4)
        a.push_back(0);
    return a;
}

const std::vector<uint8_t> kAddr = { 0, 1, 0x13, 0x88, 10, 0, 0, 1 }; // 10.0.0.1:5000

TEST(StunParse, RulesTable)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> msg;
        bool ok;
    };
    // The rules are tried on a success response, 0x0101, with a valid cookie, so that the
    // attributes alone decide.
    auto with = [](std::vector<uint8_t> a) { return message(0x0101, a); };
    const std::vector<Case> cases = {
        { "empty attribute part", with({}), true },
        { "mapped address", with(attr(0x0001, kAddr)), true },
        { "mapped address IPv6 family", with(attr(0x0001, { 0, 2, 0x13, 0x88, 10, 0, 0, 1 })), false },
        { "mapped address family 3", with(attr(0x0001, { 0, 3, 0x13, 0x88, 10, 0, 0, 1 })), false },
        { "address too short", with(attr(0x0005, { 0, 1, 0x13, 0x88 })), false },
        { "unknown comprehension-required", with(attr(0x0030, { 1, 2, 3, 4 })), false },
        { "unknown comprehension-optional", with(attr(0x8030, { 1, 2, 3, 4 })), true },
        { "skipped 0x0021", with(attr(0x0021, { 1, 2, 3, 4 })), true },
        { "change-request length 4", with(attr(0x0003, { 0, 0, 0, 6 })), true },
        { "change-request length 8", with(attr(0x0003, { 0, 0, 0, 6, 0, 0, 0, 0 })), false },
        { "software 255", with(attr(0x8022, std::vector<uint8_t>(255, 'a'))), true },
        { "software 256", with(attr(0x8022, std::vector<uint8_t>(256, 'a'))), false },
        { "fingerprint length 8", with(attr(0x8028, std::vector<uint8_t>(8, 0))), false },
        { "header length too long",
            [] {
                auto m = message(0x0101, attr(0x0001, kAddr));
                // The header now announces 16 bytes of attributes while only 12 follow.
                m[3] += 4;
                return m;
            }(),
            false },
        { "attribute runs past end",
            [] {
                auto m = message(0x0101, attr(0x8022, { 1, 2, 3, 4 }));
                // Byte 23 is the low byte of the first attribute's length: 20 of header, 2 of
                // type, 1 high byte. It claims 8 bytes where 4 are left, while the header's own
                // length stays right.
                m[23] = 8;
                return m;
            }(),
            false },
        { "short header", { 0x01, 0x01, 0, 0, 0x21, 0x12 }, false },
    };
    for (const auto& c : cases) {
        StunMessage m;
        EXPECT_EQ(stun_parse_message(c.msg.data(), c.msg.size(), &m), c.ok) << c.name;
    }
}

TEST(StunParse, XorMappedNeedsTheCookie)
{
    // 10.0.0.1:5000 XORed with the cookie.
    const std::vector<uint8_t> x = { 0, 1, 0x13 ^ 0x21, 0x88 ^ 0x12, 10 ^ 0x21, 0 ^ 0x12, 0 ^ 0xa4, 1 ^ 0x42 };
    StunMessage m;
    // Type 0x8020 is decoded in the same way as the 0x0020 of the RFC sample.
    auto with = message(0x0101, attr(0x8020, x));
    ASSERT_TRUE(stun_parse_message(with.data(), with.size(), &m));
    EXPECT_EQ(m.reflexive().addr, 0x0A000001u);
    EXPECT_EQ(m.reflexive().port, 5000);
    auto without = message(0x0101, attr(0x0020, x), false);
    ASSERT_TRUE(stun_parse_message(without.data(), without.size(), &m));
    EXPECT_EQ(m.reflexive().addr, 0u);
}

TEST(StunRequest, LayoutOfTests)
{
    uint8_t id[12];
    stun_new_transaction_id(id, 2);
    // The test number passed in becomes the first byte of the id, so an answer can be matched to
    // its test.
    EXPECT_EQ(id[0], 2);
    uint8_t buf[28];
    // 28 is the 20-byte header plus one CHANGE-REQUEST of 4 + 4 bytes; the last argument, 4, shows
    // up as its flags in the tail below.
    ASSERT_EQ(stun_build_request(buf, id, 4), 28u);
    const uint8_t head[] = { 0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 2 };
    EXPECT_EQ(0, std::memcmp(buf, head, sizeof head));
    const uint8_t tail[] = { 0x00, 0x03, 0x00, 0x04, 0, 0, 0, 4 };
    EXPECT_EQ(0, std::memcmp(buf + 20, tail, sizeof tail));
    // With no flags the attribute is left out altogether. FakeServer relies on this: it knows test
    // 1 by its bare 20 bytes.
    EXPECT_EQ(stun_build_request(buf, id, 0), 20u);
    // buf still holds the 8 of the request before, so the length must be written anew.
    EXPECT_EQ(buf[3], 0);
}

TEST(StunServerText, Parsing)
{
    StunAddress a;
    EXPECT_TRUE(stun_parse_server("127.0.0.1", &a));
    EXPECT_EQ(a.addr, 0x7F000001u);
    EXPECT_EQ(a.port, 3478);
    EXPECT_TRUE(stun_parse_server("127.0.0.1:3480", &a));
    EXPECT_EQ(a.port, 3480);
    // A number outside the accepted range is refused, not replaced by the default port.
    EXPECT_FALSE(stun_parse_server("127.0.0.1:80", &a));
    EXPECT_FALSE(stun_parse_server("127.0.0.1:65535", &a));
    // A port with trailing text is a different case: the server is accepted, but with the default
    // 3478, not 3479.
    EXPECT_TRUE(stun_parse_server("127.0.0.1:3479x", &a));
    EXPECT_EQ(a.port, 3478);
    EXPECT_TRUE(stun_parse_server("localhost:4000", &a));
    EXPECT_EQ(a.addr, 0x7F000001u);
    EXPECT_FALSE(stun_parse_server("no-such-host.invalid", &a));
    EXPECT_FALSE(stun_parse_server("", &a));
    // An overlong name has to fail cleanly, too.
    EXPECT_FALSE(stun_parse_server(std::string(600, 'a').c_str(), &a));
}

// A fake STUN server on 127.0.0.1 that answers test-1 requests in a chosen way.
class FakeServer
{
public:
    enum Mode { Silent, Normal, XorOnly, WrongId, ErrorResponse, Zero };
    explicit FakeServer(Mode mode)
        : mode_(mode)
    {
        sock_ = stun_open_socket(0);
        sockaddr_in sa {};
        socklen_t l = sizeof sa;
        getsockname(sock_, reinterpret_cast<sockaddr*>(&sa), &l);
        port_ = ntohs(sa.sin_port);
        // Started last, since run() uses the socket; the port is known by then, so address() is
        // valid as soon as the constructor returns.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer()
    {
        // The order matters: the thread sees the flag after at most one receive timeout of 50 ms,
        // and the socket may be closed only once nobody reads from it.
        stop_ = true;
        thread_.join();
        close(sock_);
    }
    StunAddress address() const { return { port_, 0x7F000001u }; }
    int requests() const { return requests_; }

private:
    void run()
    {
        uint8_t buf[2048];
        while (!stop_) {
            // len is the room in buf going in and the size of the datagram coming out, so it is
            // set again each round.
            size_t len = sizeof buf;
            StunAddress from;
            if (!stun_receive(sock_, buf, &len, &from, 50))
                continue;
            // Counted before any filtering, so requests() includes those that get no answer.
            ++requests_;
            StunMessage req;
            if (!stun_parse_message(buf, len, &req) || len != 20)
                continue; // CHANGE-REQUESTs go unanswered: a server without a second address
            if (mode_ == Silent)
                continue;
            std::vector<uint8_t> a;
            const uint8_t p0 = uint8_t(from.port >> 8), p1 = uint8_t(from.port);
            if (mode_ == XorOnly || mode_ == Normal) {
                auto x
                    = attr(0x0020, { 0, 1, uint8_t(p0 ^ 0x21), uint8_t(p1 ^ 0x12), 127 ^ 0x21, 0x12, 0xa4, 1 ^ 0x42 });
                a.insert(a.end(), x.begin(), x.end());
            }
            if (mode_ == Normal || mode_ == WrongId || mode_ == ErrorResponse) {
                auto m = attr(0x0001, { 0, 1, p0, p1, 127, 0, 0, 1 });
                a.insert(a.end(), m.begin(), m.end());
            }
            if (mode_ == Zero) {
                auto m = attr(0x0001, { 0, 1, p0, p1, 0, 0, 0, 0 });
                a.insert(a.end(), m.begin(), m.end());
            }
            // The error response carries a usable address as well, so only its type can make the
            // client refuse it.
            auto resp = message(mode_ == ErrorResponse ? 0x0111 : 0x0101, a);
            // The id follows type, length and cookie, 8 bytes in; the client takes an answer only
            // with its own id.
            std::memcpy(resp.data() + 8, req.id, 12);
            // Only the last byte of the id is changed, so a client that compared just the
            // beginning would be caught.
            if (mode_ == WrongId)
                resp[19] ^= 0x55;
            stun_send(sock_, resp.data(), resp.size(), from);
        }
    }
    Mode mode_;
    int sock_ = -1;
    uint16_t port_ = 0;
    // Shared between the test's thread and the server's, as is the counter below; hence atomic.
    std::atomic<bool> stop_ { false };
    std::atomic<int> requests_ { 0 };
    std::thread thread_;
};

TEST(StunNatTest, ResultsAgainstFakeServer)
{
    struct Case {
        FakeServer::Mode mode;
        int nat;
    };
    // Loopback is local, so an answered test 1 without test 2 is a symmetric firewall.
    const Case cases[] = {
        { FakeServer::Silent, StunBlocked },
        { FakeServer::Normal, StunSymmetricFirewall },
        { FakeServer::XorOnly, StunSymmetricFirewall },
        { FakeServer::WrongId, StunBlocked },
        { FakeServer::ErrorResponse, StunBlocked },
        { FakeServer::Zero, StunBlocked },
    };
    for (const auto& c : cases) {
        FakeServer server(c.mode);
        bool preserve = true, hairpin = true;
        StunAddress src;
        const auto t0 = std::chrono::steady_clock::now();
        const int nat = stun_nat_type(server.address(), &preserve, &hairpin, 0, &src);
        const auto ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(nat, c.nat) << "mode " << c.mode;
        // Bounds the whole test, with its waits for answers that never come.
        EXPECT_LT(ms, 5500);
        if (c.nat == StunSymmetricFirewall) {
            EXPECT_EQ(src.addr, 0x7F000001u);
            EXPECT_TRUE(preserve);
            EXPECT_TRUE(hairpin); // loopback hairpins to ourselves
        }
        if (c.mode == FakeServer::Silent) {
            // Silence must not be taken for a result at once: the client has to wait and send at
            // least three requests before it reports the way as blocked.
            EXPECT_GE(ms, 900);
            EXPECT_GE(server.requests(), 3);
        }
    }
}

TEST(StunMapPort, MapsAndRefusesBadAnswers)
{
    for (auto mode : { FakeServer::Normal, FakeServer::XorOnly, FakeServer::WrongId, FakeServer::Zero }) {
        FakeServer server(mode);
        StunAddress mapped, changed;
        const int sock = stun_open_socket(0);
        sockaddr_in sa {};
        socklen_t l = sizeof sa;
        getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &l);
        // The caller's own socket is handed in and stays the caller's to close. The mapping asked
        // for is that of this socket, so the port is compared with its local one below.
        const int r = stun_map_port(server.address(), 1, {}, &mapped, &changed, sock);
        close(sock);
        if (mode == FakeServer::Normal || mode == FakeServer::XorOnly) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(mapped.addr, 0x7F000001u);
            // No NAT lies between the two, so the mapped port is the local one; sockaddr_in keeps
            // it in network order, StunAddress in host order.
            EXPECT_EQ(mapped.port, ntohs(sa.sin_port));
        } else {
            EXPECT_EQ(r, -1) << "mode " << mode;
        }
    }
}

TEST(StunNatTest, FailsWhenThePortIsTaken)
{
    // Keeps a port occupied until the end of the test; closing it earlier would let the NAT test
    // bind it.
    const int s = stun_open_socket(0);
    sockaddr_in sa {};
    socklen_t l = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &l);
    FakeServer server(FakeServer::Normal);
    // The server would answer normally, so StunFailure can only come from the taken port, and it
    // is distinct from StunBlocked. The results not wanted may be passed as null.
    EXPECT_EQ(stun_nat_type(server.address(), nullptr, nullptr, ntohs(sa.sin_port), nullptr), StunFailure);
    close(s);
}

} // namespace
