// Source client without a real server: server texts, content types, refused settings, frame
// counting, and a server that does not keep up.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/transports/peers.h"
#include "engine/transports/shout_client.h"
#include "engine/transports/shout_framer.h"

namespace
{

// One MPEG-1 Layer II frame at 48000 Hz, 384 kbit/s: 1152 bytes, body filled with n.
std::vector<uint8_t> mp2_frame(int n)
{
    // The length follows from the header set below: 144 x 384000 / 48000 = 1152 bytes. Masking
    // with 0x7F keeps the filler below 0x80, so it holds no 0xFF that could pass for the start of
    // another header.
    std::vector<uint8_t> f(1152, static_cast<uint8_t>(n & 0x7F));
    f[0] = 0xFF;
    f[1] = 0xFD; // MPEG-1, Layer II, no CRC
    f[2] = 0xE4; // 384 kbit/s, 48000 Hz, no padding
    f[3] = 0x04;
    // Bytes 4 and 5 carry the frame number, high byte first, so that SlowServerGetsWholeFramesOnly
    // can read it back from the received stream. Number 300 becomes 0x01 0x2C; above 65535 the
    // number would wrap.
    f[4] = static_cast<uint8_t>(n >> 8);
    f[5] = static_cast<uint8_t>(n);
    return f;
}

// ADTS frame of the given length and sampling-frequency index.
std::vector<uint8_t> adts_frame(int length, int sf_index)
{
    std::vector<uint8_t> f(static_cast<size_t>(length), 0x21);
    f[0] = 0xFF;
    // 0xF1 means no CRC, so the header is exactly the seven bytes filled in here and length counts
    // them too.
    f[1] = 0xF1;
    // The profile field holds the object type minus one, hence 1 for LC. With sf_index 7 the byte
    // is 0x40 | 0x1C = 0x5C.
    f[2] = static_cast<uint8_t>((1 << 6) | (sf_index << 2)); // LC
    // The 13-bit frame length is spread over three bytes: the top two bits here, the middle eight
    // in f[4], the low three at the top of f[5]. A length of 200 gives 0, 25 and 0. The 0x80 is
    // the low part of the channel configuration, two channels.
    f[3] = static_cast<uint8_t>(0x80 | ((length >> 11) & 3));
    f[4] = static_cast<uint8_t>(length >> 3);
    f[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    f[6] = 0xFC;
    return f;
}

// Only sets the client up; tests that need a connection call shout_connect themselves, so they can
// check its result. The settings come in by value, but the texts in them are plain pointers into
// strings the test owns.
std::unique_ptr<ShoutClient> make_client(ShoutSettings s)
{
    auto c = std::make_unique<ShoutClient>();
    shout_client_create(c.get(), &s);
    return c;
}

} // namespace

// Covers the default port 8000 when the text names none, the brackets that keep the colons of an
// IPv6 address apart from the port, and the refusal of port 0, a port that is no number, an
// unclosed bracket and an empty text.
TEST(ShoutServerText, HostAndPort)
{
    struct Case {
        const char* text;
        int result;
        const char* host;
        int port;
    } cases[] = {
        { "192.0.2.10:8010", 0, "192.0.2.10", 8010 },
        { "192.0.2.10", 0, "192.0.2.10", 8000 },
        { "[2001:db8::1]:9000", 0, "2001:db8::1", 9000 },
        { "[2001:db8::1]", 0, "2001:db8::1", 8000 },
        { "radio.example.org:80", 0, "radio.example.org", 80 },
        { "[2001:db8::1", -1, "", 8000 },
        { "host:0", -1, "host", 8000 },
        { "host:x", -1, "host", 8000 },
        { "", -1, "", 8000 },
    };
    for (const auto& c : cases) {
        char host[64];
        int port = 0;
        EXPECT_EQ(shout_parse_server(c.text, host, sizeof host, &port), c.result) << c.text;
        // Host and port are compared on success alone; what a refused text leaves in them is not
        // part of the contract tested here.
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// A null content type marks a codec that cannot be sent to such a server; the loop at the end goes
// through codec numbers that must give null.
TEST(ShoutContentType, ByCodec)
{
    EXPECT_STREQ(shout_content_type(0), "audio/mpeg"); // MP2
    EXPECT_STREQ(shout_content_type(31), "audio/mpeg"); // MP2 dual mono
    EXPECT_STREQ(shout_content_type(25), "audio/aac"); // AAC-LC
    EXPECT_STREQ(shout_content_type(3), "audio/aacp"); // AAC-HE
    EXPECT_STREQ(shout_content_type(4), "audio/aacp"); // AAC-HEv2
    for (int codec : { 26, 27, 28, 29, 30, 7, 9, 10, 12, 22, 34 })
        EXPECT_EQ(shout_content_type(codec), nullptr) << codec;
}

// Each row breaks one setting, and error_part is a piece of the message that shows which check
// refused it. The rows with a line break matter most: put into the request as they are, they would
// add a header line of their own.
TEST(ShoutConnect, RefusedSettingsLeaveNoConnection)
{
    struct Case {
        int codec;
        const char* server;
        const char* mount;
        const char* description;
        const char* error_part;
    } cases[] = {
        { 26, "127.0.0.1:9", "/live", nullptr, "AAC-LD and AAC-ELD" },
        { 28, "127.0.0.1:9", "/live", nullptr, "AAC-LD and AAC-ELD" },
        { 22, "127.0.0.1:9", "/live", nullptr, "MP2, AAC-LC" },
        { 0, "", "/live", nullptr, "server" },
        { 0, nullptr, "/live", nullptr, "server" },
        { 0, "127.0.0.1:x", "/live", nullptr, "not a host" },
        { 0, "127.0.0.1:9", "/live\r\nX-Evil: 1", nullptr, "mount point" },
        { 0, "127.0.0.1:9", "/a b", nullptr, "mount point" },
        { 0, "127.0.0.1:9", "/live", "name\r\nX-Evil: 1", "description" },
    };
    for (const auto& c : cases) {
        ShoutSettings s;
        s.codec = c.codec;
        s.server = c.server;
        s.mount = c.mount;
        s.description = c.description;
        s.bit_rate = 128000;
        auto client = make_client(s);
        // After a refusal the client must look unconnected in each way a caller can see: no
        // descriptor, state 0, and a frame handed to shout_send is reported as dropped, not as a
        // broken connection.
        EXPECT_EQ(shout_connect(client.get()), 1) << c.error_part;
        EXPECT_NE(std::strstr(client->error, c.error_part), nullptr) << client->error;
        EXPECT_EQ(client->fd, -1);
        EXPECT_EQ(shout_client_state(client.get()), 0);
        const auto f = mp2_frame(1);
        EXPECT_EQ(shout_send(client.get(), f.data(), static_cast<int>(f.size())), kShoutDropped);
    }
}

// The port was free a moment ago and nothing here listens on it, so loopback turns the connection
// down at once. Both protocols must report that with the same code.
TEST(ShoutConnect, NobodyListeningIsRefused)
{
    const int port = peers::free_port(SOCK_STREAM);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    for (int type : { kShoutIcecast, kShoutShoutcast }) {
        ShoutSettings s;
        s.connection_type = type;
        s.server = server.c_str();
        s.mount = "/live";
        auto client = make_client(s);
        EXPECT_EQ(shout_connect(client.get()), kShoutRefused) << type;
        EXPECT_EQ(client->fd, -1);
    }
}

// A title of 256 characters is too long and is replaced by an empty text, not cut to fit. Empty
// and unset stay distinct: the title is "" while the user, which was not given, stays null.
TEST(ShoutConnect, LongTextBecomesEmpty)
{
    const std::string long_title(256, 't');
    ShoutSettings s;
    s.stream_title = long_title.c_str();
    s.mount = "/m";
    auto client = make_client(s);
    ASSERT_NE(client->stream_title, nullptr);
    EXPECT_STREQ(client->stream_title, "");
    EXPECT_STREQ(client->mount, "/m");
    EXPECT_EQ(client->user, nullptr);
}

// A frame of 1024 samples at 22050 Hz is reported as 2048 samples at 44100 Hz. Both describe the
// same play time, so the clock is right either way.
TEST(ShoutFramer, AdtsBelow32kHzCountsAsTwiceTheRate)
{
    ShoutFramer f;
    const auto frame = adts_frame(200, 7); // 22050 Hz
    int len, samples, rate;
    ASSERT_TRUE(shout_frame_header(frame.data(), &len, &samples, &rate));
    EXPECT_EQ(len, 200);
    EXPECT_EQ(samples, 2048);
    EXPECT_EQ(rate, 44100);
    // 441 frames make the total a whole number of microseconds. One frame lasts 46439.9 us, so a
    // clock that cut the fraction off at each frame would end at 20479599, 401 us short of the
    // value expected below.
    for (int i = 0; i < 441; ++i)
        shout_framer_feed(&f, frame.data(), frame.size());
    EXPECT_EQ(f.frames, 441u);
    EXPECT_EQ(f.clock_us, 20480000u); // 441 x 2048 / 44100 s
}

// Lengths are rounded down: 128 kbit/s at 44100 Hz gives 144 x 128000 / 44100 = 417.96, so 417
// bytes, and 418 with the padding bit. MPEG-2 Layer III has half the samples and so half the
// factor: 72 x 64000 / 24000 = 192.
TEST(ShoutFramer, MpegHeaders)
{
    struct Case {
        uint8_t b1, b2;
        int length, samples, rate;
    } cases[] = {
        { 0xFD, 0xE4, 1152, 1152, 48000 }, // MPEG-1 Layer II 384k 48 kHz
        { 0xFD, 0x80, 417, 1152, 44100 }, // MPEG-1 Layer II 128k 44.1 kHz
        { 0xFD, 0x82, 418, 1152, 44100 }, // with padding
        { 0xF5, 0x84, 384, 1152, 24000 }, // MPEG-2 Layer II 64k 24 kHz: 1152 samples
        { 0xFB, 0x94, 384, 1152, 48000 }, // MPEG-1 Layer III 128k
        { 0xF3, 0x84, 192, 576, 24000 }, // MPEG-2 Layer III 64k
    };
    for (const auto& c : cases) {
        // An MPEG header needs four bytes, but the same function also reads ADTS headers, which
        // take seven, so it is given seven here too.
        const uint8_t h[7] = { 0xFF, c.b1, c.b2, 0x04, 0, 0, 0 };
        int len = 0, samples = 0, rate = 0;
        ASSERT_TRUE(shout_frame_header(h, &len, &samples, &rate)) << std::hex << int(c.b1) << " " << int(c.b2);
        EXPECT_EQ(len, c.length) << std::hex << int(c.b2);
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(rate, c.rate);
    }
    for (const uint8_t b2 : { 0x00, 0xF4, 0x0C }) { // free format, bad bit rate, bad rate
        const uint8_t h[7] = { 0xFF, 0xFD, b2, 0, 0, 0, 0 };
        int len, samples, rate;
        EXPECT_FALSE(shout_frame_header(h, &len, &samples, &rate)) << int(b2);
    }
}

// However the stream is cut into calls, the same frames and play time come out.
TEST(ShoutFramer, SplitsDoNotChangeTheCount)
{
    // Neither junk byte is 0xFF, so the framer has to skip both and still count the first real
    // frame.
    std::vector<uint8_t> stream = { 0x00, 0x12 }; // junk before the first header
    int expected = 0;
    for (int i = 0; i < 60; ++i, ++expected) {
        // Every third frame is Layer II and the others are ADTS of changing length, 157 to 563
        // bytes, so the framer has to take each length from the header and cannot rely on a fixed
        // one.
        const auto f = (i % 3) ? adts_frame(150 + i * 7, 3) : mp2_frame(i);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    ShoutFramer whole;
    shout_framer_feed(&whole, stream.data(), stream.size());
    EXPECT_EQ(whole.frames, static_cast<uint64_t>(expected));
    // A fixed seed makes the cuts the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Pieces of a few bytes cut through the headers themselves, which must then be put together
    // over several calls; with 2000 one call can also hold the end of one frame and several more.
    for (int max_piece : { 1, 2, 3, 5, 8, 100, 2000 }) {
        ShoutFramer f;
        size_t pos = 0;
        while (pos < stream.size()) {
            const size_t n = std::min(stream.size() - pos, static_cast<size_t>(1 + rng() % max_piece));
            shout_framer_feed(&f, stream.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(f.frames, whole.frames) << max_piece;
        EXPECT_EQ(f.clock_us, whole.clock_us) << max_piece;
    }
}

// Three bytes in four are forced to 0xFF, so beginnings of headers turn up all the time and the
// framer keeps being led into false frames.
TEST(ShoutFramer, GarbageIsHarmless)
{
    std::mt19937 rng(11);
    ShoutFramer f;
    std::vector<uint8_t> junk(100000);
    for (auto& b : junk)
        b = static_cast<uint8_t>((rng() % 4) ? 0xFF : rng());
    for (size_t pos = 0; pos < junk.size();) {
        const size_t n = std::min(junk.size() - pos, static_cast<size_t>(1 + rng() % 300));
        shout_framer_feed(&f, junk.data() + pos, n);
        pos += n;
        // Checked after each call because this state is carried into the next one: a negative owed
        // or more than seven carried bytes, the size of the longest header, would spoil the calls
        // that follow.
        EXPECT_GE(f.owed, 0);
        EXPECT_LE(f.carry_count, 7);
    }
}

// A server that stops reading: frames that do not fit are dropped whole, and what arrives is a
// stream of whole frames.
TEST(ShoutSend, SlowServerGetsWholeFramesOnly)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one at bind and getsockname reads it back. Test
    // runs side by side therefore do not collide.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t alen = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &alen);
    const int small = 4096;
    // The small buffer is set before listen so that the accepted sockets inherit it. It makes the
    // sender feel a reader that has stopped much sooner.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    listen(listener, 4);
    const int port = ntohs(a.sin_port);

    std::atomic<bool> drain { false };
    // The server thread writes body and request without a lock. The test reads them only after
    // server.join(), and that order has to stay.
    std::vector<uint8_t> body;
    std::string request;
    std::thread server([&] {
        const int source = accept(listener, nullptr, nullptr);
        char buf[65536];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(source, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, static_cast<size_t>(n));
        }
        const char ok[] = "HTTP/1.0 200 OK\r\n\r\n";
        send(source, ok, sizeof ok - 1, MSG_NOSIGNAL);
        // The stream connection stays open while this second one is accepted and answered; the
        // thread expects the two in this order.
        const int meta = accept(listener, nullptr, nullptr); // the metadata request
        recv(meta, buf, sizeof buf, 0);
        send(meta, ok, sizeof ok - 1, MSG_NOSIGNAL);
        close(meta);
        // Reads do not stop at the blank line, so bytes behind it already belong to the stream.
        // They start the body; without them the walk over the frames below could begin in the
        // middle of one.
        const size_t head = request.find("\r\n\r\n") + 4;
        body.assign(request.begin() + static_cast<long>(head), request.end());
        // Until drain is set nothing is read, so the socket buffers fill up and shout_send has to
        // start dropping.
        while (!drain)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (;;) {
            const ssize_t n = recv(source, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            body.insert(body.end(), buf, buf + n);
        }
        close(source);
    });

    const std::string server_text = "127.0.0.1:" + std::to_string(port);
    ShoutSettings s;
    s.server = server_text.c_str();
    // Given without a slash on purpose; the request checked below must name /live.
    s.mount = "live";
    s.password = "pw";
    s.description = "Desk";
    s.bit_rate = 384000;
    auto client = make_client(s);
    ASSERT_EQ(shout_connect(client.get()), 0) << client->error;
    EXPECT_EQ(shout_client_state(client.get()), 1);
    int dropped = 0;
    // 12000 frames of 1152 bytes are 13.8 MB, pushed without a pause at a server that reads
    // nothing. Drops are expected, but a full socket must not count as a broken connection.
    const int total = 12000;
    for (int n = 0; n < total; ++n) {
        const auto f = mp2_frame(n);
        const int r = shout_send(client.get(), f.data(), static_cast<int>(f.size()));
        ASSERT_NE(r, kShoutBroken);
        dropped += r == kShoutDropped;
    }
    EXPECT_GT(dropped, 0);
    drain = true;
    // Further frames push the waiting rest out first.
    int sent_total = total;
    // Runs for at most 400 rounds of 5 ms, about two seconds, and sends at least five frames even
    // if nothing is waiting. The numbers go on from 12000, so the order check on the received
    // frames still holds.
    for (int i = 0; i < 400 && (client->pending_length || i < 5); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto f = mp2_frame(sent_total++);
        dropped += shout_send(client.get(), f.data(), static_cast<int>(f.size())) == kShoutDropped;
    }
    // Nothing may be waiting before the stop, or the last frame could reach the server cut short
    // and fail the walk below.
    EXPECT_EQ(client->pending_length, 0u);
    // Ending the connection is what makes the server's recv return 0 and leave its loop, so the
    // stop has to come before the join.
    shout_stop(client.get());
    server.join();
    close(listener);

    EXPECT_NE(request.find("PUT /live HTTP/1.1\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Content-Type: audio/mpeg\r\n"), std::string::npos);
    EXPECT_NE(request.find("Authorization: Basic c291cmNlOnB3\r\n"), std::string::npos); // source:pw
    EXPECT_NE(request.find("Ice-Name: Desk\r\n"), std::string::npos);
    EXPECT_NE(request.find("Ice-Audio-Info: bitrate=384\r\n"), std::string::npos);
    size_t pos = 0;
    int last = -1;
    int whole = 0;
    while (pos < body.size()) {
        int len, samples, rate;
        ASSERT_TRUE(shout_frame_header(body.data() + pos, &len, &samples, &rate)) << "at byte " << pos;
        ASSERT_LE(pos + len, body.size()) << "a frame cut short";
        // The numbers must rise strictly: a gap is a dropped frame, while an equal or lower number
        // would be one sent twice or out of order.
        const int n = (body[pos + 4] << 8) | body[pos + 5];
        EXPECT_GT(n, last);
        last = n;
        pos += static_cast<size_t>(len);
        ++whole;
    }
    // Each frame offered either arrived whole or was reported as dropped, so the two counts
    // together give the number offered.
    EXPECT_EQ(whole + dropped, sent_total);
}

namespace
{

// A server that answers the login with a canned text (or nothing) and, after a 200, answers
// the metadata request too. Listens on loopback (IPv4 or IPv6) on a port of its own.
class CannedServer
{
public:
    CannedServer(std::string answer, bool ipv6 = false)
        : answer_(std::move(answer))
    {
        fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (ipv6) {
            sockaddr_in6 a {};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            // A failed bind, for example where IPv6 is missing, is only remembered in ok_; the
            // test asks ok() and fails or skips by itself.
            ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            socklen_t len = sizeof a;
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin6_port);
        } else {
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            socklen_t len = sizeof a;
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
        listen(fd_, 4);
        // Started last, when the socket listens and the port is known, so a client can connect as
        // soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        // The order matters: done_ ends the wait of a silent server, shutdown wakes a thread still
        // blocked in accept, and the descriptor is closed only after the join, when the thread no
        // longer uses it.
        done_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string request() const { return request_; }
    std::string metadata_request() const { return metadata_; }

private:
    static std::string read_head(int s)
    {
        std::string text;
        char buf[4096];
        while (text.find("\r\n\r\n") == std::string::npos) {
            // Each wait is limited to 3 seconds, so a client that sends half a request cannot hold
            // the thread for good. The text read so far is returned, even if it is incomplete.
            pollfd p { s, POLLIN, 0 };
            if (poll(&p, 1, 3000) <= 0)
                break;
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }
    void serve()
    {
        const int s = accept(fd_, nullptr, nullptr);
        if (s < 0)
            return;
        // Stored before the answer goes out, so a client that has seen the answer knows the
        // request is complete here.
        request_ = read_head(s);
        // The word "silence" is not sent; it keeps the connection open without a word until the
        // destructor sets done_. An empty answer skips both branches and goes straight to close.
        if (answer_ == "silence") {
            while (!done_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (!answer_.empty()) {
            send(s, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        }
        if (answer_.rfind("HTTP/1.0 200", 0) == 0) {
            const int m = accept(fd_, nullptr, nullptr);
            if (m >= 0) {
                metadata_ = read_head(m);
                send(m, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                close(m);
            }
            char buf[4096];
            // Swallows the stream until the client closes. The destructor does not interrupt this
            // loop, so a test has to stop a connected client before the server object goes, or the
            // join would wait on it.
            while (recv(s, buf, sizeof buf, 0) > 0) { }
        }
        close(s);
    }
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::atomic<bool> done_ { false };
    std::string request_;
    std::string metadata_;
    std::thread thread_;
};

} // namespace

// The server's first words decide the result: a refusal and a hang-up both count as a failed
// login, an answer that is not HTTP as an unsupported server, and no answer at all as a timeout.
TEST(ShoutConnect, ServerAnswers)
{
    struct Case {
        const char* answer;
        int result;
    } cases[] = {
        { "HTTP/1.0 200 OK\r\n\r\n", 0 },
        { "HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate\r\n", kShoutLoginFailed },
        { "HTTP/1.0 403 Mountpoint in use\r\n\r\n", kShoutLoginFailed },
        { "SSH-2.0-OpenSSH_9.2\r\n\r\n", kShoutUnsupported }, { "", kShoutLoginFailed }, // hangs up without a word
        { "silence", kShoutNotConnectedInTime }, // says nothing at all
    };
    for (const auto& c : cases) {
        CannedServer server(c.answer);
        ASSERT_TRUE(server.ok());
        const std::string text = "127.0.0.1:" + std::to_string(server.port());
        ShoutSettings s;
        s.server = text.c_str();
        s.mount = "/m";
        s.password = "pw";
        auto client = make_client(s);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(shout_connect(client.get()), c.result) << c.answer;
        // This bound is there for the silent server above all: the client has to give up by itself
        // within 2.6 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2600)) << c.answer;
        EXPECT_EQ(shout_client_state(client.get()), c.result == 0 ? 1 : 0);
        if (c.result != 0) {
            EXPECT_EQ(client->fd, -1) << c.answer;
        }
        shout_stop(client.get());
    }
}

TEST(ShoutConnect, Ipv6ServerAndTitle)
{
    CannedServer server("HTTP/1.0 200 OK\r\n\r\n", true);
    if (!server.ok())
        GTEST_SKIP() << "no IPv6 loopback";
    const std::string text = "[::1]:" + std::to_string(server.port());
    ShoutSettings s;
    s.server = text.c_str();
    s.mount = "/radio one";
    s.stream_title = "News & Weather";
    s.password = "pw";
    auto client = make_client(s);
    // This must fail before a connection is made. The server accepts a single stream connection,
    // and the second client below still needs it.
    EXPECT_EQ(shout_connect(client.get()), 1); // a space cannot stand in the request line
    s.mount = "radio";
    client = make_client(s);
    ASSERT_EQ(shout_connect(client.get()), 0) << client->error;
    shout_stop(client.get());
    EXPECT_NE(server.request().find("Host: [::1]:" + std::to_string(server.port()) + "\r\n"), std::string::npos)
        << server.request();
    // The mount gets its slash first and is then encoded, so "radio" becomes %2Fradio. The & of
    // the title has to become %26, or the server would take the rest for another parameter.
    EXPECT_NE(server.metadata_request().find(
                  "GET /admin/metadata?mode=updinfo&mount=%2Fradio&song=News%20%26%20Weather&charset=UTF-8 "),
        std::string::npos)
        << server.metadata_request();
}

// The controller stops the client while the sender thread is in the middle of sending.
TEST(ShoutSend, StopWhileSending)
{
    CannedServer server("HTTP/1.0 200 OK\r\n\r\n");
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    ShoutSettings s;
    s.server = text.c_str();
    s.mount = "/m";
    auto client = make_client(s);
    ASSERT_EQ(shout_connect(client.get()), 0) << client->error;
    std::atomic<bool> stopped { false };
    std::atomic<bool> quit { false };
    std::atomic<int> sent_after_stop { 0 };
    std::thread sender([&] {
        for (int n = 0; !quit; ++n) {
            // Read before the send, not after it: a frame whose send began before the stop may
            // still go out, and only sends that began after shout_stop had returned are counted.
            const bool was_stopped = stopped;
            const auto f = mp2_frame(n);
            const int r = shout_send(client.get(), f.data(), static_cast<int>(f.size()));
            if (was_stopped && r == kShoutSent)
                ++sent_after_stop;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shout_stop(client.get());
    stopped = true;
    // Leaves the sender time to try more frames on the stopped client before it is told to quit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quit = true;
    sender.join();
    EXPECT_EQ(sent_after_stop.load(), 0);
    EXPECT_EQ(shout_client_state(client.get()), 0);
}
