// Session descriptions: what we write per codec, what we read of the peer's, and the codec
// mapping both ways.
#include "engine/sip/sdp.h"
#include "engine/tables.h"

#include <cstring>
#include <gtest/gtest.h>
#include <osipparser2/sdp_message.h>
#include <string>

namespace
{

// These tests check session descriptions in both directions. For writing, offer() fills an
// SdpSession, runs sdp_build_session and keeps the text together with the records the builder
// wrote back, and the tests compare that text exactly or search it. For reading, peer_sdp() wraps
// media lines in a session header, sdp_read_peer_text turns them into an SdpPeer, and
// sdp_choose_payload or sdp_find_payload picks from the offered list. answer_media() chains both
// halves: read an offer, choose, adopt the codec, build the answer. Each test makes its own
// records, so no state passes from one to the next.
struct Built {
    std::string text;
    PayloadRecord local;
    initlive rec {};
};

initlive base_record(int codec, int rate, int ch, int br, int frame = 0)
{
    // Value initialization zeroes the fields not set below, so a test that needs one, such as the
    // jitter word, sets it on the returned record.
    initlive r {};
    r.codec = codec;
    r.sample_rate = rate;
    r.channels = ch;
    r.bitrate = br;
    r.samples_per_frame = frame;
    r.connection_type = CONN_SIP;
    // -1 stands for "no codec requested"; the answer mode 0 tests depend on it to reach the
    // fallback to the send codec.
    r.req_codec = -1;
    return r;
}

// The media part of an offer (everything after "t=0 0").
std::string media_of(const std::string& sdp)
{
    const auto at = sdp.find("t=0 0\r\n");
    // The 7 skips "t=0 0" and its CRLF. Without a match the whole text comes back, so a failed
    // comparison shows everything that was written.
    return at == std::string::npos ? sdp : sdp.substr(at + 7);
}

// Takes the record by value: the builder may change it (req_codec, for one), and the changed copy
// is handed back in Built::rec while the caller's record stays reusable for a second call.
Built offer(initlive r, int answer_mode = 2, const PayloadRecord* negotiated = nullptr, bool is_offer = true)
{
    Built b;
    b.rec = r;
    MediaStreamList local {};
    local.streams[0].port = 5004;
    SdpSession s;
    s.user = "alice";
    s.user_agent = "Qira test";
    s.local_address = "192.0.2.10";
    s.session_id = 42;
    s.offer = is_offer;
    s.answer_mode = answer_mode;
    s.local_streams = &local;
    s.negotiated = negotiated;
    // The builder reports the payload it wrote through this pointer, which the answer test reads
    // back as b.local.
    s.local = &b.local;
    char out[kSdpMaxText];
    const int n = sdp_build_session(s, b.rec, out, sizeof out);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void. A failed build therefore goes on with an empty text and the caller's
    // comparison fails too.
    EXPECT_GT(n, 0);
    b.text = n > 0 ? out : "";
    return b;
}

TEST(Sdp, SessionPart)
{
    const Built b = offer(base_record(CODEC_G711U, 48000, 1, 64000));
    // Cutting at the first "m=" keeps the codec out of this check. The expected text shows where
    // the inputs land: user and session id in o=, the user agent in s=, the local address in both
    // o= and c=.
    EXPECT_EQ(b.text.substr(0, b.text.find("m=")),
        "v=0\r\no=alice 42 0 IN IP4 192.0.2.10\r\ns=Qira test\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n");
}

// One row: the label for failure output, the five arguments of base_record, then the exact text
// expected after the t= line.
struct MediaCase {
    const char* what;
    int codec, rate, ch, br, frame;
    const char* media;
};

// The comparison is byte for byte, so a changed space, parameter order or line order in the
// builder fails here. A deliberate change of the format needs the matching rows changed with it.
TEST(Sdp, OfferPerCodec)
{
    // The frame column feeds constantDuration for AAC (1024 gives 1024) and ptime for Opus: 960
    // samples at 48000 Hz give 20 ms, 480 give 10 ms. Mono Opus still writes OPUS/48000/2 and
    // shows its channel count only in the fmtp parameters. The surround rows carry a channel-order
    // with 6 channels and none with 2. A codec without a description, as in the last row, leaves
    // no m= line, just the direction.
    const MediaCase cases[] = {
        { "G722 three-codec offer", CODEC_G722, 48000, 1, 64000, 0,
            "m=audio 5004 RTP/AVP 9 8 0\r\na=rtpmap:9 G722/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\n"
            "a=sendrecv\r\n" },
        { "PCMU", CODEC_G711U, 48000, 1, 64000, 0, "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n" },
        { "PCMA", CODEC_G711A, 48000, 1, 64000, 0, "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendrecv\r\n" },
        { "AAC-LC", CODEC_AAC_LC, 48000, 2, 128000, 1024,
            "m=audio 5004 RTP/AVP 97\r\nb=TIAS:128000\r\na=rtpmap:97 mpeg4-generic/48000/2\r\na=fmtp:97 streamtype=5; "
            "profile-level-id=41; config=1190; mode=AAC-hbr; sizeLength=13; indexLength=3; indexDeltaLength=3; "
            "constantDuration=1024; bitrate=128000\r\na=sendrecv\r\n" },
        { "AAC-LC 22050 Hz", CODEC_AAC_LC, 22050, 1, 64000, 1024,
            "m=audio 5004 RTP/AVP 97\r\nb=TIAS:64000\r\na=rtpmap:97 mpeg4-generic/22050/1\r\na=fmtp:97 streamtype=5; "
            "profile-level-id=41; config=; mode=AAC-hbr; sizeLength=13; indexLength=3; indexDeltaLength=3; "
            "constantDuration=1024; bitrate=64000\r\na=sendrecv\r\n" },
        { "AAC-HE", CODEC_AAC_HE, 44100, 2, 64000, 2048,
            "m=audio 5004 RTP/AVP 97\r\nb=TIAS:64000\r\na=rtpmap:97 mpeg4-generic/44100/2\r\na=fmtp:97 streamtype=5; "
            "profile-level-id=44; config=2B920800; mode=AAC-hbr; sizeLength=13; indexLength=3; indexDeltaLength=3; "
            "constantDuration=2048; bitrate=64000\r\na=sendrecv\r\n" },
        { "AAC-LD 480", CODEC_AAC_LD, 48000, 1, 64000, 480,
            "m=audio 5004 RTP/AVP 97\r\nb=TIAS:64000\r\na=rtpmap:97 mpeg4-generic/48000/1\r\na=fmtp:97 streamtype=5; "
            "profile-level-id=24; config=B98D00; mode=AAC-hbr; sizeLength=13; indexLength=3; indexDeltaLength=3; "
            "constantDuration=480; bitrate=64000\r\na=sendrecv\r\n" },
        { "MP2 stereo", CODEC_MP2, 48000, 2, 256000, 1152,
            "m=audio 5004 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=fmtp:14 layer=2; samplerate=48000; bitrate=256000; "
            "mode=stereo\r\na=sendrecv\r\n" },
        { "L16 stereo", CODEC_L16, 48000, 2, 1536000, 48,
            "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 L16/48000/2\r\na=sendrecv\r\n" },
        { "L16-SURR with 2 channels writes plain L16", CODEC_L16_SURR, 48000, 2, 1536000, 48,
            "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 L16/48000/2\r\na=sendrecv\r\n" },
        { "L24-SURR 6 channels", CODEC_L24_SURR, 48000, 6, 6912000, 48,
            "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 L24/48000/6\r\na=fmtp:97 bitrate=6912000 "
            "channel-order=SVIP.(L,R,C,LFE,Ls,Rs)\r\na=sendrecv\r\n" },
        { "Opus audio", CODEC_OPUS_AUDIO, 48000, 2, 128000, 960,
            "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\na=fmtp:96 cbr=0; useinbandfec=0; stereo=1; "
            "sprop-stereo=1; maxaveragebitrate=128000\r\na=ptime:20\r\na=sendrecv\r\n" },
        { "Opus voice", CODEC_OPUS_VOICE, 48000, 1, 32000, 480,
            "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\na=fmtp:96 cbr=0; useinbandfec=0; "
            "sprop-stereo=0; maxaveragebitrate=32000\r\na=ptime:10\r\na=sendrecv\r\n" },
        { "MP2 dual mono", CODEC_MP2_DM, 48000, 2, 256000, 1152,
            "m=audio 5004 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=fmtp:14 layer=2; samplerate=48000; bitrate=256000; "
            "mode=dual_channel\r\na=sendrecv\r\n" },
        { "ZIVE", CODEC_ZIVE, 48000, 2, 492000, 512,
            "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 ZIVE/48000/2\r\na=fmtp:97 bitrate=492000\r\na=sendrecv\r\n" },
        { "ZIVE-s", CODEC_ZIVE_S, 48000, 1, 51200, 960,
            "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 ULCCS/48000/1\r\na=fmtp:97 bitrate=51200\r\na=sendrecv\r\n" },
        { "ZIVE-24 surround 6 channels", CODEC_ZIVE24_SURR, 48000, 6, 1632000, 256,
            "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 ZIVE24/48000/6\r\na=fmtp:97 bitrate=1632000 "
            "channel-order=SVIP.(L,R,C,LFE,Ls,Rs)\r\na=sendrecv\r\n" },
        { "ZIVE-24 surround without a layout", CODEC_ZIVE24_SURR, 48000, 2, 1632000, 256,
            "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 ZIVE24/48000/2\r\na=fmtp:97 bitrate=1632000\r\na=sendrecv\r\n" },
        { "unknown codec", CODEC_FLAC, 48000, 2, 0, 0, "a=sendrecv\r\n" },
    };
    for (const MediaCase& c : cases) {
        // Adds the row's label to failure output; the rows share one assertion, so its line alone
        // would not tell them apart.
        SCOPED_TRACE(c.what);
        const Built b = offer(base_record(c.codec, c.rate, c.ch, c.br, c.frame));
        EXPECT_EQ(media_of(b.text), c.media);
    }
}

TEST(Sdp, AnswerUsesTheNegotiatedPayloadType)
{
    // The peer's number 101 must replace our own 96 in the m=, rtpmap and fmtp lines alike, since
    // an fmtp under another number would not apply to the payload. The name is still written in
    // our spelling, OPUS, although the peer sent "opus".
    PayloadRecord neg;
    neg.payload_type = 101;
    std::strcpy(neg.name, "opus");
    const Built b = offer(base_record(CODEC_OPUS_AUDIO, 48000, 2, 64000, 960), 2, &neg, false);
    EXPECT_EQ(media_of(b.text),
        "m=audio 5004 RTP/AVP 101\r\na=rtpmap:101 OPUS/48000/2\r\na=fmtp:101 cbr=0; "
        "useinbandfec=0; stereo=1; sprop-stereo=1; maxaveragebitrate=64000\r\na=ptime:20\r\n"
        "a=sendrecv\r\n");
    // The number is also reported back through the local record, and a build without a codec
    // request sets req_codec to the codec it described.
    EXPECT_EQ(b.local.payload_type, 101);
    EXPECT_EQ(b.rec.req_codec, CODEC_OPUS_AUDIO);
}

// The request is cleared at every engine start: an offer then still carries two descriptions,
// the receive one for the send codec (a lone direction line made one contradictory one).
TEST(Sdp, AnswerModeZeroWithoutRequestReceivesTheSendCodec)
{
    // -1 is no request at all, while CODEC_EAPTX is a request that is not honoured here. Both must
    // end the same way: PCMA in the receive description too, and req_codec rewritten to the send
    // codec.
    for (int requested : { -1, static_cast<int>(CODEC_EAPTX) }) {
        SCOPED_TRACE(requested);
        initlive r = base_record(CODEC_G711A, 48000, 1, 64000);
        r.req_codec = requested;
        const Built b = offer(r, 0);
        EXPECT_EQ(media_of(b.text),
            "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendonly\r\n"
            "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=recvonly\r\n");
        EXPECT_EQ(b.rec.req_codec, CODEC_G711A);
    }
}

TEST(Sdp, AnswerModeZeroWritesSendAndReceiveDescriptions)
{
    initlive r = base_record(CODEC_G711A, 48000, 1, 64000);
    // The request differs from the send codec, so the two descriptions can be told apart: the
    // sendonly one holds PCMA, the recvonly one the G722 offer with its two G.711 alternatives.
    // Both name port 5004.
    r.req_codec = CODEC_G722;
    r.req_sample_rate = 16000;
    r.req_channels = 1;
    r.req_bitrate = 64000;
    const Built b = offer(r, 0);
    EXPECT_EQ(media_of(b.text),
        "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendonly\r\n"
        "m=audio 5004 RTP/AVP 9 8 0\r\na=rtpmap:9 G722/8000\r\na=rtpmap:8 PCMA/8000\r\n"
        "a=rtpmap:0 PCMU/8000\r\na=recvonly\r\n");
    // A request that can be honoured stays as it was, unlike in the fallback test above.
    EXPECT_EQ(b.rec.req_codec, CODEC_G722);
}

TEST(Sdp, AcipAttributesFromTheJitterWord)
{
    initlive r = base_record(CODEC_G711U, 48000, 1, 64000);
    r.acip_attributes = 1;
    // The low 16 bits hold the smallest delay and the high 16 bits the span above it, not the
    // upper limit: 40 with a span of 160 is written as "auto 40-200".
    r.jitter = 40 | (160u << 16);
    EXPECT_NE(offer(r).text.find("a=ebuacip:jb 0\r\na=ebuacip:jbdef 0 auto 40-200\r\n"), std::string::npos);
    // With a zero span there is no range to write, so the mode becomes "fixed" with the single
    // value 80.
    r.jitter = 80;
    EXPECT_NE(offer(r).text.find("a=ebuacip:jbdef 0 fixed 80\r\n"), std::string::npos);
    // The jitter word is still 80 here, so this shows that the flag alone decides whether the
    // attributes are written.
    r.acip_attributes = 0;
    EXPECT_EQ(offer(r).text.find("ebuacip"), std::string::npos);
}

// Station text is put into our description, so a line of another type would change the call
// itself: a c= line names another media address and an m= line opens another media description.
TEST(Sdp, StationTextPassesOnlyAttributeLines)
{
    initlive r = base_record(CODEC_G711U, 48000, 1, 64000);
    r.acip_attributes = 1;
    // Two lines should survive. The others cover a wrong line type, an "a=" with no name and a
    // name starting with a space. The m= line ends in a bare LF, so the split into lines has to
    // accept that as well as CRLF.
    r.station_text = "a=ebuacip:jbdef 0 fixed 60\r\nc=IN IP4 203.0.113.9\r\nm=audio 9 RTP/AVP 0\na=x-own:1\r\n"
                     "a=\r\na= bad\r\n";
    const std::string t = offer(r).text;
    // Searching for both lines as one string also proves that nothing is left between them and
    // that they are joined with CRLF.
    EXPECT_NE(t.find("a=ebuacip:jbdef 0 fixed 60\r\na=x-own:1\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("203.0.113.9"), std::string::npos);
    EXPECT_EQ(t.find("m=audio 9"), std::string::npos);
    EXPECT_EQ(t.find("a= bad"), std::string::npos);
    EXPECT_EQ(t.find("a=ebuacip:jb 0"), std::string::npos); // the station's own lines replace ours
}

// Text that is too long must give -1 and not a shortened description, which a peer could still
// read as a valid one with attributes missing.
TEST(Sdp, DescriptionThatDoesNotFitFails)
{
    initlive r = base_record(CODEC_G711U, 48000, 1, 64000);
    std::string big;
    // Each line is 51 bytes, so the loop stops at 99 lines, 5049 bytes.
    while (big.size() < 5000)
        big += "a=x-fill:0123456789012345678901234567890123456789\r\n";
    r.station_text = big.c_str();
    MediaStreamList local {};
    local.streams[0].port = 5004;
    // Calls the builder directly, because offer() expects a positive length and would report the
    // wanted failure as an error.
    SdpSession s;
    s.local_streams = &local;
    char out[kSdpMaxText];
    EXPECT_EQ(sdp_build_session(s, r, out, sizeof out), -1);
}

TEST(Sdp, FamilyTest)
{
    // The match looks at the start of the name and ignores case: "qira" and "QIRA/..." pass, while
    // "qir" is too short to match. A null name counts as no match and needs no check by the
    // caller.
    EXPECT_TRUE(sdp_family_peer("QIRA/Dec 16 2026"));
    EXPECT_TRUE(sdp_family_peer("qira"));
    EXPECT_FALSE(sdp_family_peer("-"));
    EXPECT_FALSE(sdp_family_peer("qir"));
    EXPECT_FALSE(sdp_family_peer(nullptr));
}

// ---- reading the peer's description -----------------------------------------------------------

std::string peer_sdp(
    const std::string& media, const std::string& session_attrs = "", const char* address = "198.51.100.7")
{
    // session_attrs goes before the media text and so applies at session level; attributes that
    // belong to one stream have to be part of media. The address is used in both o= and c=, which
    // lets a test switch the peer to a hold address with one argument.
    return std::string("v=0\r\no=- 1 1 IN IP4 ") + address + "\r\ns=baresip\r\nc=IN IP4 " + address + "\r\nt=0 0\r\n"
        + session_attrs + media;
}

// The peer's order decides: the first payload we can use wins, even when a later one would sound
// better, so "0 8 9" gives PCMU and not G722.
TEST(SdpPeer, ChoosesTheFirstAcceptablePayload)
{
    // Static numbers need no rtpmap: 0 gives PCMU at 8000 Hz and 10 gives L16 at 44100 Hz stereo.
    // For MPA the fmtp samplerate of 48000 is expected, not its RTP clock. A video name on an
    // audio line is passed over like an unknown one, and if nothing remains the result is -1.
    struct Case {
        const char* what;
        std::string media;
        int pt; // chosen payload type, -1 none
        const char* name;
        int rate, ch;
    } cases[] = {
        { "0 8 9 picks PCMU", "m=audio 4000 RTP/AVP 0 8 9\r\n", 0, "PCMU", 8000, 1 },
        { "unknown dynamic skipped", "m=audio 4000 RTP/AVP 100 8\r\na=rtpmap:100 speex/16000\r\n", 8, "PCMA", 8000, 1 },
        { "video name on a dynamic type", "m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", -1, "", 0, 0 },
        { "opus with sprop-stereo",
            "m=audio 4000 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 sprop-stereo=1; "
            "maxaveragebitrate=96000\r\n",
            111, "opus", 48000, 2 },
        { "MPA static with samplerate",
            "m=audio 4000 RTP/AVP 14\r\na=fmtp:14 layer=2; samplerate=48000; mode=stereo\r\n", 14, "MPA", 48000, 2 },
        { "L16 by dynamic name", "m=audio 4000 RTP/AVP 98\r\na=rtpmap:98 L16/48000/2\r\n", 98, "L16", 48000, 2 },
        { "static 10 is L16 stereo", "m=audio 4000 RTP/AVP 10\r\n", 10, "L16", 44100, 2 },
        { "other static skipped", "m=audio 4000 RTP/AVP 3 18\r\n", -1, "", 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SdpPeer p;
        // Reading succeeds even for the rows with no usable payload; that outcome comes from
        // sdp_choose_payload, not from the reader.
        ASSERT_TRUE(sdp_read_peer_text(peer_sdp(c.media).c_str(), false, &p));
        PayloadRecord chosen;
        const int i = sdp_choose_payload(p, &chosen);
        // With no choice made, the chosen record has nothing to compare, so the row ends here.
        if (c.pt < 0) {
            EXPECT_EQ(i, -1);
            continue;
        }
        ASSERT_GE(i, 0);
        EXPECT_EQ(chosen.payload_type, c.pt);
        EXPECT_STREQ(chosen.name, c.name);
        EXPECT_EQ(chosen.clock_rate, c.rate);
        EXPECT_EQ(chosen.channels, c.ch);
    }
}

TEST(SdpPeer, UnusableDescriptions)
{
    // False covers an offer without audio, an empty text, a description lacking its o=, s=, c= and
    // t= lines, and a port above 65535.
    SdpPeer p;
    EXPECT_FALSE(
        sdp_read_peer_text(peer_sdp("m=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n").c_str(), false, &p));
    EXPECT_FALSE(sdp_read_peer_text("", false, &p));
    EXPECT_FALSE(sdp_read_peer_text("v=0\r\nm=audio 4000 RTP/AVP 0\r\n", false, &p));
    EXPECT_FALSE(sdp_read_peer_text(peer_sdp("m=audio 99999 RTP/AVP 0\r\n").c_str(), false, &p));
}

TEST(SdpPeer, Direction)
{
    // With no attribute the direction is sendrecv. A session-level attribute applies until the
    // media description has its own, so the last row ends as sendrecv although the session says
    // sendonly.
    struct Case {
        std::string session, media;
        int direction;
    } cases[] = {
        { "", "m=audio 4000 RTP/AVP 0\r\n", SDP_SENDRECV },
        { "", "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", SDP_RECVONLY },
        { "a=sendonly\r\n", "m=audio 4000 RTP/AVP 0\r\n", SDP_SENDONLY },
        { "a=sendonly\r\n", "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n", SDP_SENDRECV },
    };
    for (const Case& c : cases) {
        SdpPeer p;
        ASSERT_TRUE(sdp_read_peer_text(peer_sdp(c.media, c.session).c_str(), false, &p));
        EXPECT_EQ(p.direction, c.direction) << c.session << c.media;
    }
}

// The peer's numbers are brought into range or ignored, but none of these rows makes the whole
// description unreadable: the read must succeed for each.
TEST(SdpPeer, PeerNumbersAreBounded)
{
    // The reader turns a range into the same word the writer takes: "40-200" becomes 40 with a
    // span of 160, and "20-60" becomes 20 with a span of 40. An upper limit that is too large is
    // cut first, so minimum plus span equals kSdpMaxJitter. A bad profile number or mode word
    // yields no jitter word at all. For ptime, -1 means absent, -5 is raised to 1 and 100000 is
    // lowered to kSdpMaxPtime.
    struct Case {
        const char* what;
        std::string attrs;
        bool has_word;
        uint32_t word;
        int ptime;
    } cases[] = {
        { "jbdef auto", "a=ebuacip:jbdef 0 auto 40-200\r\n", true, 40u | (160u << 16), -1 },
        { "jbdef fixed", "a=ebuacip:jbdef 3 fixed 80\r\n", true, 80u, -1 },
        { "proaudio jbdef", "a=proaudio:jbdef 1 auto 20-60\r\n", true, 20u | (40u << 16), -1 },
        { "profile number missing", "a=ebuacip:jbdef auto 40-200\r\n", false, 0, -1 },
        { "negative profile number", "a=ebuacip:jbdef -4 fixed 40\r\n", false, 0, -1 },
        { "profile number capped", "a=ebuacip:jbdef 99999 fixed 40\r\n", true, 40u, -1 },
        { "jitter clamped", "a=ebuacip:jbdef 0 auto 40-99999999\r\n", true, 40u | ((kSdpMaxJitter - 40u) << 16), -1 },
        { "overlong mode word", "a=ebuacip:jbdef 0 " + std::string(200, 'x') + " 40-200\r\n", false, 0, -1 },
        { "ptime clamped", "a=ptime:100000\r\n", false, 0, kSdpMaxPtime },
        { "ptime negative", "a=ptime:-5\r\n", false, 0, 1 },
        { "ptime plain", "a=ptime:40\r\n", false, 0, 40 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SdpPeer p;
        ASSERT_TRUE(sdp_read_peer_text(peer_sdp("m=audio 4000 RTP/AVP 0\r\n" + c.attrs).c_str(), false, &p));
        // No row expects 12345, so a function that returned true without writing the word would
        // fail the comparison.
        uint32_t word = 12345;
        EXPECT_EQ(sdp_jitter_word(p, &word), c.has_word);
        if (c.has_word) {
            EXPECT_EQ(word, c.word);
        }
        EXPECT_EQ(p.ptime, c.ptime);
    }
}

TEST(SdpPeer, LongNamesAndFmtpValuesAreBounded)
{
    // 300 characters for the codec name and 100 for the config value are meant to exceed the fixed
    // arrays of the payload record.
    const std::string longname(300, 'Z');
    SdpPeer p;
    ASSERT_TRUE(sdp_read_peer_text(peer_sdp("m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 " + longname
                                       + "/48000/2\r\na=fmtp:96 config=" + std::string(100, 'F') + "\r\n")
                                       .c_str(),
        false, &p));
    // The name has to end inside its array, terminator included.
    EXPECT_LT(std::strlen(p.offered[0].name), sizeof p.offered[0].name);
    // An overlong config is dropped whole; a shortened one would still look like a configuration
    // but describe a different stream.
    EXPECT_EQ(p.offered[0].config[0], 0);
    // The second argument may be null when just the index matters. The name matches no codec, so
    // nothing is chosen.
    EXPECT_EQ(sdp_choose_payload(p, nullptr), -1);
}

TEST(SdpPeer, HoldAddressSendsNowhere)
{
    SdpPeer p;
    ASSERT_TRUE(sdp_read_peer_text(peer_sdp("m=audio 4000 RTP/AVP 0\r\n", "", "0.0.0.0").c_str(), false, &p));
    EXPECT_TRUE(p.hold);
    EXPECT_EQ(p.audio_streams.streams[0].port, 0);
}

TEST(SdpPeer, StreamsAndVideoPort)
{
    SdpPeer p;
    ASSERT_TRUE(sdp_read_peer_text(peer_sdp("m=audio 4000 RTP/AVP 0\r\nm=audio 4010 RTP/AVP 0\r\nc=IN IP4 "
                                            "198.51.100.8\r\nm=video 4002 RTP/AVP 96\r\na=rtpmap:96 L16/8000\r\n")
                                       .c_str(),
        true, &p));
    // audio_streams holds the audio lines alone, in offer order, and port 0 marks the first unused
    // entry. The first stream takes the session's address, while the second has its own c= line,
    // which overrides it.
    EXPECT_EQ(p.audio_streams.streams[0].port, 4000);
    EXPECT_STREQ(p.audio_streams.streams[0].address, "198.51.100.7");
    EXPECT_EQ(p.audio_streams.streams[1].port, 4010);
    EXPECT_STREQ(p.audio_streams.streams[1].address, "198.51.100.8");
    EXPECT_EQ(p.audio_streams.streams[2].port, 0);
    // all_streams counts every m= line, so the video line sits at index 2, its position in the
    // offer.
    EXPECT_EQ(p.all_streams.streams[2].port, 4002);
    EXPECT_EQ(p.video_port, 4002);
    // The video description's rtpmap does not touch the audio payloads.
    EXPECT_STREQ(p.offered[0].name, "");
    EXPECT_STREQ(p.session_name, "baresip");
}

// ---- codec mapping ---------------------------------------------------------------------------

TEST(SdpCodec, OfferedPayloadBecomesSendCodec)
{
    // The last four columns are what the engine's record must hold after sdp_offer_to_codec.
    struct Case {
        const char* what;
        PayloadRecord p;
        int codec, rate, ch, br;
    };
    // Builds a payload the way a parsed offer would leave it. An empty string means the peer did
    // not send that parameter.
    auto rec = [](const char* name, int rate, int ch, const char* cd = "", const char* config = "", const char* br = "",
                   const char* mode = "") {
        PayloadRecord r;
        r.payload_type = 97;
        r.clock_rate = rate;
        r.channels = ch;
        std::strcpy(r.name, name);
        std::strcpy(r.constant_duration, cd);
        std::strcpy(r.config, config);
        std::strcpy(r.bitrate, br);
        std::strcpy(r.mode, mode);
        return r;
    };
    // A bitrate of 99 means the value set before the call was kept because the offer named none.
    // L24 is computed instead: 48000 x 24 x 2 = 2304000. AAC-LD and AAC-ELD share a duration of
    // 480, so the config text has to separate them. PCMA keeps the engine's 44100 Hz rather than
    // taking the 8000 Hz of the wire, and MPA does not take its 90000 Hz RTP clock as a sample
    // rate. A negative bitrate text falls back to a default.
    const Case cases[] = {
        { "AAC-LC", rec("mpeg4-generic", 48000, 2, "1024", "1190", "128000"), CODEC_AAC_LC, 48000, 2, 128000 },
        { "AAC-LD", rec("mpeg4-generic", 48000, 1, "480", "B98D00"), CODEC_AAC_LD, 48000, 1, 99 },
        { "AAC-ELD", rec("mpeg4-generic", 48000, 2, "480", "F8F0212C00"), CODEC_AAC_ELD, 48000, 2, 99 },
        { "AAC-HEv2", rec("mpeg4-generic", 48000, 2, "2048", "EB098800"), CODEC_AAC_HEV2, 48000, 2, 99 },
        { "Opus default rate", rec("OPUS", 48000, 2), CODEC_OPUS_AUDIO, 48000, 2, 64000 },
        { "L24", rec("L24", 48000, 2), CODEC_L24, 48000, 2, 2304000 },
        { "MPA dual", rec("MPA", 48000, 2, "", "", "192000", "dual_channel"), CODEC_MP2_DM, 48000, 2, 192000 },
        { "MPA on the RTP clock", rec("MPA", 90000, 1), CODEC_MP2, 48000, 1, 99 },
        { "PCMA", rec("PCMA", 8000, 1), CODEC_G711A, 44100, 1, 64000 },
        { "bitrate text out of range", rec("ZIVE", 48000, 1, "", "", "-7"), CODEC_ZIVE, 48000, 1, 64000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The starting values differ from what most rows expect, so a field the mapping fails to
        // set shows up.
        initlive r = base_record(CODEC_G722, 44100, 1, 99);
        char text[256] = {};
        r.engine_text = text;
        sdp_offer_to_codec(c.p, r);
        EXPECT_EQ(r.codec, c.codec);
        EXPECT_EQ(r.sample_rate, c.rate);
        EXPECT_EQ(r.channels, c.ch);
        EXPECT_EQ(r.bitrate, c.br);
    }
}

} // namespace

namespace
{

TEST(SdpPeer, TextsTheParserMustNotSee)
{
    // Bare LF line ends and a missing final line break are accepted. Refused are LF followed by
    // CR, an upper-case type letter, control or non-ASCII bytes, a line that does not start with a
    // type and "=", and an m= line with a double space, a non-numeric port or no profile and
    // formats.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        { peer_sdp("m=audio 4000 RTP/AVP 0\r\n"), true },
        { peer_sdp("m=audio 4000 RTP/AVP 0"), true }, // the last line break is added
        { "v=0\no=- 1 1 IN IP4 1.2.3.4\ns=x\nc=IN IP4 1.2.3.4\nt=0 0\nm=audio 4000 RTP/AVP 0\n", true },
        { "v=0\n\rs=x\n", false },
        { "v=0\r\n''''o=- 1\r\n", false },
        { "v=0\r\nm=a\x01udio\r\n", false },
        { "V=0\r\n", false },
        { peer_sdp("m=audio 4000 RTP/\r\n"), false },
        { peer_sdp("m=audio  4000 RTP/AVP 0\r\n"), false },
        { peer_sdp("m=audio x4000 RTP/AVP 0\r\n"), false },
        { peer_sdp("m=audio 4000 RTP/AVP 0\r\n", "", "1.2.3.4\xff"), false },
        { "", false },
    };
    for (const Case& c : cases) {
        // Starts as null so the release below depends on whether a message was handed out; the
        // caller owns it and frees it.
        sdp_message* m = nullptr;
        const bool ok = sdp_parse_checked(c.text.data(), c.text.size(), &m);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (m)
            sdp_message_free(m);
    }
}

} // namespace

namespace
{

// Our answer (media part) to an offer, as the agent makes it: the payload chosen from the offer,
// the offered codec adopted in answer mode 2 unless the offer only sends.
std::string answer_media(const std::string& offer_media, const std::string& session_attrs = "")
{
    // All records live on this stack frame and the session only points at them, so they have to
    // stay in scope until sdp_build_session returns.
    SdpPeer p;
    EXPECT_TRUE(sdp_read_peer_text(peer_sdp(offer_media, session_attrs).c_str(), false, &p));
    PayloadRecord chosen;
    EXPECT_GE(sdp_choose_payload(p, &chosen), 0);
    initlive rec = base_record(CODEC_G711U, 48000, 1, 64000);
    // For a sendonly offer we send nothing, so our send codec stays PCMU. The answer must still
    // describe the payload the peer sends, and that comes from s.negotiated, not from rec.
    if (p.direction != SDP_SENDONLY)
        sdp_offer_to_codec(chosen, rec);
    MediaStreamList local {};
    local.streams[0].port = 5004;
    PayloadRecord written;
    SdpSession s;
    s.user_agent = "Qira test";
    s.local_address = "192.0.2.10";
    // Marks the text as an answer, which uses the negotiated payload number instead of our own
    // offer's numbers.
    s.offer = false;
    s.local_streams = &local;
    s.peer_streams = &p.audio_streams;
    s.negotiated = &chosen;
    // The parsed offer supplies what the answer has to mirror: its direction and the m= lines we
    // refuse.
    s.peer = &p;
    s.local = &written;
    char out[kSdpMaxText];
    const int n = sdp_build_session(s, rec, out, sizeof out);
    EXPECT_GT(n, 0);
    return n > 0 ? media_of(out) : "";
}

} // namespace

// RFC 3264 6: one answer line per offered m= line in the same order, refused ones with port 0,
// the direction mirrored, and a sendonly offer answered with the payload it sends.
TEST(SdpAnswer, AnswersEveryOfferedLine)
{
    // Order matters because the peer pairs answer lines with its offer by position: a refused
    // video line stays first, with port 0 and its format list but no rtpmap. Of two audio lines
    // the first is taken and the second refused. recvonly is answered by sendonly, and inactive by
    // inactive.
    struct Case {
        const char* what;
        std::string session, offer, answer;
    } cases[] = {
        { "audio only", "", "m=audio 4000 RTP/AVP 8\r\n",
            "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendrecv\r\n" },
        { "video first", "", "m=video 4002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\nm=audio 4000 RTP/AVP 0\r\n",
            "m=video 0 RTP/AVP 96\r\nm=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n" },
        { "two audio and a text line", "",
            "m=audio 4000 RTP/AVP 0 8\r\nm=audio 4010 RTP/AVP 9\r\nm=text 4020 RTP/AVP 98 99\r\n",
            "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\nm=audio 0 RTP/AVP 9\r\n"
            "m=text 0 RTP/AVP 98 99\r\n" },
        { "recvonly", "", "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n",
            "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\n" },
        { "inactive at session level", "a=inactive\r\n", "m=audio 4000 RTP/AVP 0\r\n",
            "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=inactive\r\n" },
        { "sendonly answered with the codec it sends", "",
            "m=audio 4000 RTP/AVP 101\r\na=rtpmap:101 L16/48000/2\r\na=sendonly\r\n",
            "m=audio 5004 RTP/AVP 101\r\na=rtpmap:101 L16/48000/2\r\na=recvonly\r\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer_media(c.offer, c.session), c.answer);
    }
}

// The numbers of an rtpmap are unsigned decimals the engine can play; others drop the payload
// and mark the offer, so that it is refused instead of answered with a silent codec.
TEST(SdpPeer, RtpmapNumbersAreRangeChecked)
{
    // There are two kinds of failure. A well-formed number out of range sets bad_numbers, while
    // text that is no plain decimal, such as "-48000" or "2x", just loses the payload. 4294967297
    // is 2^32 + 1 and would become 1 if cut to 32 bits. A missing channel count is allowed.
    struct Case {
        const char* rtpmap;
        bool taken;
        bool bad;
    } cases[] = {
        { "97 L16/48000/2", true, false },
        { "97 L16/1/2", false, true },
        { "97 L16/4294967297/2", false, true },
        { "97 L16/48000/0", false, true },
        { "97 L16/48000/99", false, true },
        { "97 L16/-48000/2", false, false },
        { "97 L16/48000/2x", false, false },
        { "97 L16/96000", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtpmap);
        SdpPeer p;
        ASSERT_TRUE(sdp_read_peer_text(
            peer_sdp(std::string("m=audio 4000 RTP/AVP 97\r\na=rtpmap:") + c.rtpmap + "\r\n").c_str(), false, &p));
        // Payload 97 is the only one on the line, so losing it leaves nothing to choose.
        EXPECT_EQ(sdp_choose_payload(p, nullptr) >= 0, c.taken);
        EXPECT_EQ(p.bad_numbers, c.bad);
    }
}

// A new offer in the call keeps the running codec when it still holds it, under its new number.
TEST(SdpPeer, RunningCodecFoundInANewOffer)
{
    PayloadRecord running;
    running.payload_type = 97;
    std::strcpy(running.name, "L16");
    running.clock_rate = 48000;
    running.channels = 2;
    SdpPeer p;
    ASSERT_TRUE(sdp_read_peer_text(
        peer_sdp("m=audio 4000 RTP/AVP 0 100\r\na=rtpmap:100 L16/48000/2\r\na=sendonly\r\n").c_str(), false, &p));
    PayloadRecord found;
    // The match goes by name, clock rate and channels, since a new offer may number the same codec
    // differently: 97 before, 100 now. The result is the index in the offered list, 1 because PCMU
    // comes first.
    EXPECT_EQ(sdp_find_payload(p, running, &found), 1);
    EXPECT_EQ(found.payload_type, 100);
    ASSERT_TRUE(
        sdp_read_peer_text(peer_sdp("m=audio 4000 RTP/AVP 0 100\r\na=rtpmap:100 L16/44100/2\r\n").c_str(), false, &p));
    // At 44100 Hz it is no longer the running codec. The same SdpPeer is read into twice, so this
    // also shows that the second read replaces the first list: a leftover 48000 Hz entry would
    // still match.
    EXPECT_EQ(sdp_find_payload(p, running, &found), -1);
}
