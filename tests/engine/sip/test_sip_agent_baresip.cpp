// The SIP agent against baresip (with its ebuacip module): baresip calls us and we call
// baresip, once per codec; the payload each side settles on is checked.
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "engine/tables.h"
#include "peer.h"
#include "sip_test_util.h"

#include <fstream>
#include <gtest/gtest.h>
#include <strings.h>
#include <thread>

namespace
{

// Runs the SIP agent against a real baresip process on the loopback address, once per row of
// kCodecs and once per call direction. Agent owns the engine record and the client that works on
// it; Baresip writes a configuration directory, starts the process and gives access to its log.
// poll_agent drives the agent's events, and afterwards the tests compare the negotiated payload
// with the row and look for the established call in baresip's log. The side that is called has to
// be listening before the other one dials.
struct Agent {
    initlive r {};
    std::string dest;
    SipClient* c = nullptr;
    Agent(const std::string& destination, int codec, int rate, int ch, int br, int frame)
    {
        // The defaults come first so that the assignments below are not overwritten.
        initlive_defaults(r);
        // r.destination points into this copy, so the string has to live as long as the client
        // does.
        dest = destination;
        r.connection_type = CONN_SIP;
        r.destination = dest.c_str();
        r.sip_registrar = "";
        r.user = "";
        r.password = "";
        r.local_ipv4 = "127.0.0.1";
        r.local_ipv6 = "::";
        r.codec = codec;
        r.sample_rate = rate;
        r.channels = ch;
        r.bitrate = br;
        r.samples_per_frame = frame;
        r.acip_attributes = 1;
        r.jitter = 60;
        r.local_streams.streams[0].port = free_port_block("127.0.0.1", 2);
        // The client works on r itself, and the tests read the settled codec back from it. The
        // destructor body runs before the members go away, so the client is destroyed while r and
        // dest still exist.
        c = sip_client_create(&r);
        EXPECT_EQ(sip_init(c), 0);
    }
    ~Agent() { sip_client_destroy(c); }
};

struct Baresip {
    TestPeer peer;
    std::string dir = temp_dir();
    int port = free_port_block("127.0.0.1", 1);
    void start(const std::string& account, const std::vector<std::string>& extra)
    {
        const int rtp = free_port_block("127.0.0.1", 8);
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the process starts.
        std::ofstream(dir + "/config") << "poll_method\tepoll\nsip_listen\t127.0.0.1:" << port
                                       << "\naudio_source\tausine,1000\nausrc_srate\t48000\nausrc_channels\t2\n"
                                          "auplay_srate\t48000\nauplay_channels\t2\naudio_alert\tnone\nrtp_ports\t"
                                       << rtp << "-" << rtp + 7
                                       << "\nmodule_path\t/usr/lib/baresip/modules\nmodule\tg711.so\nmodule\tg722.so\n"
                                          "module\tl16.so\nmodule\topus.so\nmodule\tmpa.so\nmodule\tausine.so\n"
                                          "module\tebuacip.so\nmodule_app\taccount.so\nmodule_app\tmenu.so\n";
        std::ofstream(dir + "/accounts") << account << "\n";
        // timeout ends baresip after 15 seconds and kills it 2 seconds later if it is still there,
        // so a stuck peer cannot outlive the test for long.
        std::vector<std::string> argv = { "timeout", "-k", "2", "15", "baresip", "-n", "127.0.0.1", "-f", dir };
        argv.insert(argv.end(), extra.begin(), extra.end());
        peer.start(argv, dir + "/baresip.log");
    }
    std::string log()
    {
        // Reads the file anew on each call; if it cannot be opened, the result is an empty string.
        std::ifstream f(dir + "/baresip.log");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

struct CodecCase {
    const char* filter; // baresip's audio_codecs
    const char* name; // the payload we settle on
    int codec, rate, ch, br, frame;
};

// Each filter leaves baresip a single codec, so the negotiated name can only be that row's.
const CodecCase kCodecs[] = {
    { "PCMU", "PCMU", CODEC_G711U, 48000, 1, 64000, 960 },
    { "PCMA", "PCMA", CODEC_G711A, 48000, 1, 64000, 960 },
    { "G722/16000/1", "G722", CODEC_G722, 48000, 1, 64000, 960 },
    { "L16/48000/2", "L16", CODEC_L16, 48000, 2, 1536000, 48 },
    { "opus/48000/2", "opus", CODEC_OPUS_AUDIO, 48000, 2, 128000, 960 },
    { "MPA/48000/2", "MPA", CODEC_MP2, 48000, 2, 256000, 1152 },
};

TEST(SipAgentBaresip, BaresipCallsUs)
{
    for (const CodecCase& k : kCodecs) {
        SCOPED_TRACE(k.filter);
        // The agent starts on G722 whatever the row, so for the other rows a matching a.r.codec
        // proves that the offered codec was adopted.
        Agent a("127.0.0.1", CODEC_G722, 48000, 1, 64000, 960);
        Baresip b;
        b.start("<sip:b@127.0.0.1:" + std::to_string(b.port) + ">;regint=0;audio_codecs=" + k.filter,
            { "-t", "2", "-e", "/dial sip:agent@127.0.0.1:" + std::to_string(sipstack_local_port(a.c->stack)) });
        // Event 2 has to be answered from inside the callback, because polling goes on until event
        // 21 and the call would otherwise not get that far.
        const auto events = poll_agent(a.c, 8000, [&](int w) {
            if (event_of(w) == 2) {
                EXPECT_NE(sip_answer(a.c), nullptr);
            }
            return event_of(w) == 21;
        });
        EXPECT_EQ(events.front(), 2) << b.log();
        EXPECT_TRUE(std::find(events.begin(), events.end(), 12) != events.end());
        EXPECT_TRUE(std::find(events.begin(), events.end(), 21) != events.end()) << b.log();
        // Case is ignored because codec names in SDP are case-insensitive and the peer's spelling
        // is kept.
        EXPECT_EQ(strcasecmp(a.c->negotiated.name, k.name), 0) << a.c->negotiated.name;
        EXPECT_EQ(a.r.codec, k.codec);
        EXPECT_EQ(a.r.req_codec, k.codec);
        EXPECT_NE(b.log().find("Call established"), std::string::npos) << b.log();
        b.peer.wait_exit(5000);
    }
}

TEST(SipAgentBaresip, WeCallBaresip)
{
    for (const CodecCase& k : kCodecs) {
        SCOPED_TRACE(k.filter);
        Baresip b;
        b.start("<sip:a@127.0.0.1:" + std::to_string(b.port) + ">;regint=0;answermode=auto;audio_codecs=" + k.filter,
            { "-t", "5" });
        // baresip needs time to load its modules; calling before its port is open would find
        // nobody there.
        ASSERT_TRUE(wait_port("127.0.0.1", b.port, 15000));
        Agent a("a@127.0.0.1:" + std::to_string(b.port), k.codec, k.rate, k.ch, k.br, k.frame);
        ASSERT_EQ(sip_connect(a.c), 0);
        // The agent's jitter value of 60 has no span in its high bits, so it is offered as "fixed
        // 60".
        EXPECT_NE(std::string(a.c->sdp_text).find("a=ebuacip:jbdef 0 fixed 60\r\n"), std::string::npos);
        const auto events = poll_agent(a.c, 4000, [&](int w) {
            const int e = event_of(w);
            // Stops on either outcome so that a failed call does not use up the full 4 seconds; of
            // the three events only 7 passes below. event_of sign-extends the low 16 bits, which
            // is why -5 can be compared directly.
            return e == 7 || e == 9 || e == -5;
        });
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), 7) << b.log();
        EXPECT_EQ(strcasecmp(a.c->negotiated.name, k.name), 0) << a.c->negotiated.name;
        EXPECT_GT(a.c->peer_streams.streams[0].port, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sip_hangup(a.c);
        EXPECT_FALSE(a.c->in_call);
        // The process is stopped before its log is read for the last check.
        b.peer.stop();
        EXPECT_NE(b.log().find("Call established"), std::string::npos) << b.log();
    }
}

} // namespace
