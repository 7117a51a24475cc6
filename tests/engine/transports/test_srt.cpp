// SRT transport against itself on loopback: roles, results of receive, one caller at a time,
// passphrase, message size.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/transports/peers.h"
#include "engine/transports/srt_test_util.h"
#include "engine/transports/srt_transport.h"
#include "engine/transports/transport_settings.h"

namespace
{

// Checks the SRT transport end to end by connecting a transmitter and a receiver in one process
// over loopback, next to plain checks of address parsing, payload limits and settings. The
// loopback tests share one path: take a free port, connect the receiver so that it listens,
// connect the transmitter, send, then poll the receiver until a message or the loss of the caller
// shows. The receiver has to be connected first. Payload bytes follow from a packet number, n * 7
// + i modulo 256, so the expected message can be built again at the receiving end and compared
// whole.
std::vector<uint8_t> packet(int n, int size)
{
    std::vector<uint8_t> p(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(n * 7 + i);
    return p;
}

} // namespace

// The port is optional and falls back to 5004. An empty port, one above 65535 or one with trailing
// letters is refused, yet the host part must still be written in those cases.
TEST(SrtServerText, HostAndPort)
{
    struct Case {
        const char* text;
        int result;
        const char* host;
        int port;
    } cases[] = {
        { "192.0.2.5", 0, "192.0.2.5", 5004 },
        { "192.0.2.5:9000", 0, "192.0.2.5", 9000 },
        { "192.0.2.5:", -1, "192.0.2.5", 5004 },
        { "192.0.2.5:70000", -1, "192.0.2.5", 5004 },
        { "192.0.2.5:12ab", -1, "192.0.2.5", 5004 },
        { "", 0, "", 5004 },
    };
    for (const auto& c : cases) {
        char host[64];
        int port = 0;
        EXPECT_EQ(srt_parse_server(c.text, host, sizeof host, &port), c.result) << c.text;
        EXPECT_STREQ(host, c.host) << c.text;
        if (c.result == 0) {
            // After a refusal the port is left out of the comparison; the 5004 in those rows only
            // fills the column.
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(SrtTransmitter, HostNameFailsWithoutConnecting)
{
    Srt tx(kSrtTransmitter, "localhost:9000");
    const auto t0 = std::chrono::steady_clock::now();
    // Connect returns 0 for success and 1 for failure.
    EXPECT_EQ(srt_transport_connect(&tx.t), 1);
    // The limit keeps the refusal apart from a connection attempt that runs into a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    // A failed connect must leave -1 here, the value that stands for no socket.
    EXPECT_EQ(tx.t.socket.load(), -1);
    EXPECT_NE(std::strstr(tx.t.error, "IPv4"), nullptr) << tx.t.error;
    EXPECT_EQ(srt_transport_state(&tx.t), 0);
}

TEST(SrtTransmitter, NobodyListeningFails)
{
    // SRT runs over UDP, so the free port is looked up for datagram sockets. Nothing is bound to
    // it afterwards, which is what makes the attempt fail.
    const int port = peers::free_port(SOCK_DGRAM);
    Srt tx(kSrtTransmitter, local(port));
    EXPECT_EQ(srt_transport_connect(&tx.t), 1); // SRT's own connection time-out
    EXPECT_EQ(tx.t.socket.load(), -1);
}

TEST(SrtTransport, ShortPassphraseIsRefused)
{
    // Five characters are below the minimum of ten. The receiver has to refuse this in its own
    // connect, before there is a caller.
    Srt rx(kSrtReceiver, local(peers::free_port(SOCK_DGRAM)), "short");
    EXPECT_EQ(srt_transport_connect(&rx.t), 1);
    EXPECT_NE(std::strstr(rx.t.error, "10 to 79"), nullptr) << rx.t.error;
}

TEST(SrtLoopback, MessagesFlowAndACallerComesBack)
{
    const int port = peers::free_port(SOCK_DGRAM);
    Srt rx(kSrtReceiver, local(port));
    ASSERT_EQ(srt_transport_connect(&rx.t), 0) << rx.t.error;
    std::vector<uint8_t> msg;
    uint8_t buf[kSrtMaxMessage];
    int len = 0;
    // No caller: nothing, every time.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(srt_transport_receive(&rx.t, buf, sizeof buf, &len), kSrtNothing);
    // The receiver is listening but its state is 0: state tells whether a peer is connected, not
    // whether a socket is open.
    EXPECT_EQ(srt_transport_state(&rx.t), 0);

    // Both rounds use the same receiver without connecting it again, so the second one shows that
    // the listener outlives a lost caller.
    for (int round = 0; round < 2; ++round) {
        Srt tx(kSrtTransmitter, local(port));
        ASSERT_EQ(srt_transport_connect(&tx.t), 0) << tx.t.error;
        EXPECT_EQ(srt_transport_state(&tx.t), 1);
        for (int n = 0; n < 20; ++n) {
            // Sizes run from 200 to 218 bytes and the last packet has the largest size allowed.
            // Adding 100 per round keeps the rounds apart: packet 0 starts with byte 0 in the
            // first and with 700 modulo 256 = 188 in the second, so a leftover from the first
            // would not match.
            const auto p = packet(n + round * 100, n == 19 ? kSrtMaxMessage : 200 + n);
            EXPECT_EQ(srt_transport_send(&tx.t, p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
        }
        // All 20 messages were sent before the first is read. Each must come out whole, in order
        // and with its own length.
        for (int n = 0; n < 20; ++n) {
            ASSERT_EQ(poll_receive(&rx.t, msg, 3000), kSrtReceived) << "round " << round << " packet " << n;
            EXPECT_EQ(msg, packet(n + round * 100, n == 19 ? kSrtMaxMessage : 200 + n));
        }
        EXPECT_EQ(srt_transport_state(&rx.t), 1);
        srt_transport_close(&tx.t);
        // The caller went away: the receiver says so once, and then waits for the next one.
        EXPECT_EQ(poll_receive(&rx.t, msg, 5000), kSrtCallerBroken) << "round " << round;
        EXPECT_EQ(srt_transport_state(&rx.t), 0);
        // The loss is reported a single time; after that an idle receiver answers as it did before
        // the first caller.
        EXPECT_EQ(srt_transport_receive(&rx.t, buf, sizeof buf, &len), kSrtNothing);
    }
}

TEST(SrtLoopback, SecondCallerDoesNotTakeOverTheStream)
{
    const int port = peers::free_port(SOCK_DGRAM);
    Srt rx(kSrtReceiver, local(port));
    ASSERT_EQ(srt_transport_connect(&rx.t), 0);
    Srt first(kSrtTransmitter, local(port));
    ASSERT_EQ(srt_transport_connect(&first.t), 0);
    const auto p1 = packet(1, 100);
    srt_transport_send(&first.t, p1.data(), 100);
    std::vector<uint8_t> msg;
    ASSERT_EQ(poll_receive(&rx.t, msg, 3000), kSrtReceived);
    // Remembered so that the end of the test can tell whether the receiver still serves the same
    // connection.
    const int on_air = rx.t.accepted_socket;

    Srt second(kSrtTransmitter, local(port));
    srt_transport_connect(&second.t); // SRT may complete the handshake before we turn it away
    const auto p2 = packet(2, 100);
    // This goes out before p3 does. Had the second caller been let in, its message, starting with
    // byte 14, could turn up where p3, starting with 21, is expected.
    srt_transport_send(&second.t, p2.data(), 100);
    const auto p3 = packet(3, 100);
    srt_transport_send(&first.t, p3.data(), 100);
    ASSERT_EQ(poll_receive(&rx.t, msg, 3000), kSrtReceived);
    EXPECT_EQ(msg, p3);
    EXPECT_EQ(rx.t.accepted_socket.load(), on_air);
}

TEST(SrtLoopback, PassphraseMustMatch)
{
    const int port = peers::free_port(SOCK_DGRAM);
    Srt rx(kSrtReceiver, local(port), "0123456789abc");
    ASSERT_EQ(srt_transport_connect(&rx.t), 0);
    std::vector<uint8_t> msg;
    {
        Srt plain(kSrtTransmitter, local(port));
        // Connect blocks this thread, so another one keeps the receiver polled during the attempt.
        std::thread poller([&] { poll_receive(&rx.t, msg, 1500); });
        // This must stay an EXPECT: an ASSERT would leave the function before join, and destroying
        // a thread that is still joinable ends the program.
        EXPECT_EQ(srt_transport_connect(&plain.t), 1);
        // The poller writes to msg, so it has to finish before the next poller uses the same
        // vector.
        poller.join();
    }
    {
        Srt wrong(kSrtTransmitter, local(port), "not-the-secret");
        std::thread poller([&] { poll_receive(&rx.t, msg, 1500); });
        EXPECT_EQ(srt_transport_connect(&wrong.t), 1);
        poller.join();
    }
    // The same receiver has now turned away two callers and must still accept one with the right
    // passphrase.
    Srt right(kSrtTransmitter, local(port), "0123456789abc");
    ASSERT_EQ(srt_transport_connect(&right.t), 0) << right.t.error;
    const auto p = packet(5, 300);
    srt_transport_send(&right.t, p.data(), 300);
    ASSERT_EQ(poll_receive(&rx.t, msg, 3000), kSrtReceived);
    EXPECT_EQ(msg, p);
}

TEST(SrtLoopback, OversizePacketIsRefusedNotSent)
{
    const int port = peers::free_port(SOCK_DGRAM);
    Srt rx(kSrtReceiver, local(port));
    ASSERT_EQ(srt_transport_connect(&rx.t), 0);
    Srt tx(kSrtTransmitter, local(port));
    ASSERT_EQ(srt_transport_connect(&tx.t), 0);
    // One byte above the limit, the smallest size that has to be refused.
    const auto big = packet(1, kSrtMaxMessage + 1);
    EXPECT_EQ(srt_transport_send(&tx.t, big.data(), static_cast<int>(big.size())), 1);
    // Sent a second time to show that the refusal repeats and does not break the connection.
    EXPECT_EQ(srt_transport_send(&tx.t, big.data(), static_cast<int>(big.size())), 1);
    const auto ok = packet(2, 64);
    EXPECT_EQ(srt_transport_send(&tx.t, ok.data(), 64), 64);
    std::vector<uint8_t> msg;
    // The first message to arrive is the 64-byte one, so no part of the big packet went out before
    // it.
    ASSERT_EQ(poll_receive(&rx.t, msg, 3000), kSrtReceived);
    EXPECT_EQ(msg, ok);
    EXPECT_EQ(srt_transport_state(&tx.t), 1);
}

TEST(SrtPayload, SettingsThatCannotTravelAreRefused)
{
    // The sizes in the rows follow from the settings. An MP2 frame takes 144 * bit rate / sample
    // rate bytes, so 384000 at 48000 Hz gives 1152, while 32000 Hz gives 1728, or 1729 with the
    // padding byte, which is over the limit of 1316.
    struct Case {
        int codec, rate, bit_rate, frames;
        int result;
    } cases[] = {
        { 0, 48000, 384000, 1, 0 }, // MP2, 1152-byte frames
        { 0, 32000, 384000, 1, -1 }, // MP2, 1729-byte frames
        { 0, 48000, 192000, 2, 0 }, // two 577-byte frames
        { 0, 48000, 256000, 2, -1 }, // two 769-byte frames
        { 25, 48000, 256000, 1, 0 }, // AAC-LC about 690 bytes
        { 25, 48000, 256000, 2, -1 }, // aggregated AAC
        { 25, 44100, 384000, 1, 0 },
        { 3, 48000, 64000, 3, 0 }, // HE-AAC about 348 bytes a frame
        { 3, 48000, 128000, 3, -1 },
        { 22, 48000, 384000, 1, 0 }, // Opus 20 ms
        { 10, 48000, 0, 1, 0 }, // L16 512 samples
        { 10, 48000, 0, 2, -1 },
        { 12, 48000, 0, 4, 0 }, // ZIVE does not aggregate
        { 7, 48000, 64000, 7, 0 }, // G.711 160-byte frames
        { 7, 48000, 64000, 8, -1 },
    };
    for (const auto& c : cases) {
        char message[300];
        EXPECT_EQ(srt_check_payload(c.codec, c.rate, c.bit_rate, c.frames, message, sizeof message), c.result)
            << "codec " << c.codec << " rate " << c.rate << " bit rate " << c.bit_rate << " frames " << c.frames;
        // A refusal must name the limit in its message. On success the message must be empty; the
        // array starts uninitialised, so this also shows that the call writes to it.
        if (c.result != 0)
            EXPECT_NE(std::strstr(message, "1316"), nullptr) << message;
        else
            EXPECT_EQ(message[0], 0);
    }
}

TEST(TransportSettings, FromTheConnectionRecord)
{
    initlive r {};
    r.connection_type = CONN_SRT_RX;
    r.destination = "192.0.2.5:9000";
    r.codec = CODEC_MP2;
    r.sample_rate = 32000;
    r.bitrate = 384000;
    r.frames_per_packet = 1;
    const SrtSettings s = srt_settings_from(r, "0123456789abc");
    EXPECT_EQ(s.connection_type, kSrtReceiver);
    EXPECT_STREQ(s.server, "192.0.2.5:9000");
    EXPECT_STREQ(s.passphrase, "0123456789abc");
    char message[300];
    EXPECT_EQ(srt_check_record(r, message, sizeof message), -1);
    // The record was refused at 32000 Hz, where a frame takes 1728 bytes. At 48000 Hz the same bit
    // rate gives 1152, so this one change makes it acceptable.
    r.sample_rate = 48000;
    EXPECT_EQ(srt_check_record(r, message, sizeof message), 0);

    // The same record is reused. Destination and bit rate are not set again, so the values
    // expected below are those from the SRT half.
    r.connection_type = CONN_SHOUTCAST;
    r.codec = CODEC_AAC_HE;
    r.user = "u";
    r.password = "p";
    r.mount = "/m";
    r.description = "d";
    r.stream_title = "t";
    // TLS and the certificate file are passed as arguments, since they are not taken from the
    // record.
    const ShoutSettings h = shout_settings_from(r, 1, "/ca.pem");
    EXPECT_EQ(h.connection_type, kShoutShoutcast);
    EXPECT_EQ(h.codec, CODEC_AAC_HE);
    EXPECT_EQ(h.bit_rate, 384000);
    EXPECT_STREQ(h.server, "192.0.2.5:9000");
    EXPECT_STREQ(h.user, "u");
    EXPECT_STREQ(h.password, "p");
    EXPECT_STREQ(h.mount, "/m");
    EXPECT_STREQ(h.description, "d");
    EXPECT_STREQ(h.stream_title, "t");
    EXPECT_EQ(h.tls, 1);
    EXPECT_STREQ(h.ca_file, "/ca.pem");
}

// The controller closes both ends while the sender and the datagram thread are busy.
TEST(SrtLoopback, CloseWhileSendingAndReceiving)
{
    const int port = peers::free_port(SOCK_DGRAM);
    Srt rx(kSrtReceiver, local(port));
    ASSERT_EQ(srt_transport_connect(&rx.t), 0);
    Srt tx(kSrtTransmitter, local(port));
    ASSERT_EQ(srt_transport_connect(&tx.t), 0);
    std::atomic<bool> quit { false };
    std::atomic<int> received { 0 };
    std::thread sender([&] {
        const auto p = packet(1, 500);
        while (!quit) {
            // The result is ignored on purpose, because sends go on after the transport has been
            // closed.
            srt_transport_send(&tx.t, p.data(), 500);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread receiver([&] {
        uint8_t buf[kSrtMaxMessage];
        while (!quit) {
            int len = 0;
            if (srt_transport_receive(&rx.t, buf, sizeof buf, &len) == kSrtReceived)
                ++received;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // SRT hands messages over after its latency (120 ms); wait for the stream to run.
    for (int i = 0; i < 300 && received < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Closed from a third thread while the sender is still calling send on it. The pause that
    // follows leaves time for several more sends on the closed transport.
    srt_transport_close(&tx.t);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    srt_transport_close(&rx.t);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set only after both closes, so that the two loops keep using the transports while and after
    // they are closed.
    quit = true;
    // Both threads hold references to locals of this test, so they must end before it returns.
    sender.join();
    receiver.join();
    EXPECT_GT(received.load(), 0);
    EXPECT_EQ(srt_transport_state(&tx.t), 0);
    EXPECT_EQ(srt_transport_state(&rx.t), 0);
}
