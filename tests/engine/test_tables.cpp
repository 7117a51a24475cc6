// Codec and protocol tables: look-ups, bit-rate lists and channel clamping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/codec_description.h"
#include "engine/tables.h"

namespace
{

// Returns the rates without the closing 0. A refused call and an empty list both give an empty
// vector; count receives the raw result, which tells them apart.
std::vector<uint32_t> rates(int codec, int ch, int rate, int* count = nullptr)
{
    uint32_t list[32];
    // The filler is not zero, so the check of list[n] passes only if the call itself wrote the
    // closing 0.
    std::memset(list, 0xAB, sizeof list);
    int n = livelib_codec_bitrates(list, 32, codec, ch, rate);
    if (count)
        *count = n;
    std::vector<uint32_t> v;
    if (n < 0)
        return v;
    for (int i = 0; i < n; ++i)
        v.push_back(list[i]);
    // A list of n rates takes n + 1 slots, so n may be at most 31 here.
    EXPECT_EQ(list[n], 0u) << "list must end with 0";
    return v;
}

// Ids run from 0 to 34, and a look-up outside them gives null. Lists inside a preset end at a
// value that is not positive: -1 as the first channel entry means there are no channel options,
// and the rates of codec 23 end at index 4 after four entries.
TEST(CodecTables, PresetLookupChecksTheId)
{
    EXPECT_EQ(livelib_codec_preset(-1, 41), nullptr);
    EXPECT_EQ(livelib_codec_preset(35, 41), nullptr);
    EXPECT_EQ(livelib_codec_preset(255, 41), nullptr);
    ASSERT_NE(livelib_codec_preset(34, 41), nullptr);
    EXPECT_STREQ(livelib_codec_preset(34, 41)->short_name, "Keep Alive");
    EXPECT_STREQ(livelib_codec_preset(19, 41)->long_name, "NI");
    EXPECT_EQ(livelib_codec_preset(32, 41)->channels[0], -1);
    EXPECT_EQ(livelib_codec_preset(23, 41)->rates[3], 192000);
    EXPECT_EQ(livelib_codec_preset(23, 41)->rates[4], 0);
}

TEST(CodecTables, BitrateEdgeCases)
{
    // Starts at a value the call would not return, so the 0 below must have come from the call. A
    // rate without entries gives 0, not the -1 of a refusal.
    int n = -5;
    EXPECT_TRUE(rates(CODEC_MP2, 2, 16000, &n).empty());
    EXPECT_EQ(n, 0);

    auto opus_st = rates(CODEC_OPUS_AUDIO, 2, 48000);
    ASSERT_EQ(opus_st.size(), 11u);
    EXPECT_EQ(opus_st.front(), 64000u);
    EXPECT_EQ(opus_st.back(), 384000u);
    auto opus_mono = rates(CODEC_OPUS_AUDIO, 1, 48000);
    ASSERT_EQ(opus_mono.size(), 13u);
    EXPECT_EQ(opus_mono.front(), 16000u);
    EXPECT_EQ(opus_mono.back(), 192000u);

    EXPECT_TRUE(rates(CODEC_L24, 8, 96000, &n).empty());
    EXPECT_EQ(n, 0);
    // For PCM the one entry is channels times rate times sample size: 6 x 96000 x 24 = 13824000
    // bit/s. Eight channels at the same rate give no entry at all.
    EXPECT_EQ(rates(CODEC_L24, 6, 96000), std::vector<uint32_t> { 6u * 96000u * 24u });
    EXPECT_EQ(rates(CODEC_ZIVE_S, 1, 48000), std::vector<uint32_t> { 51200 });
    // FLAC has a single entry with all bits set instead of a rate. The unknown id 200 gets the
    // same, so this function does not turn down an id that the preset look-up rejects.
    EXPECT_EQ(rates(CODEC_FLAC, 1, 48000), std::vector<uint32_t> { 0xFFFFFFFFu });
    EXPECT_EQ(rates(200, 1, 48000), std::vector<uint32_t> { 0xFFFFFFFFu });
    EXPECT_EQ(rates(CODEC_MP2, 3, 48000), (std::vector<uint32_t> { 112000, 128000, 160000, 192000 }));
    // The top of the MP2 list moves with both channels and sample rate, so a caller has to ask
    // again when either changes: stereo ends at 256000 for 44100 Hz but at 384000 for 48000 Hz.
    EXPECT_EQ(rates(CODEC_MP2, 1, 24000).back(), 128000u);
    EXPECT_EQ(rates(CODEC_MP2, 2, 44100).back(), 256000u);
    EXPECT_EQ(rates(CODEC_MP2, 2, 48000).back(), 384000u);
    EXPECT_EQ(rates(CODEC_AAC_ELD, 2, 44100).front(), 32000u);
    EXPECT_EQ(rates(CODEC_AAC_ELD, 2, 48000).front(), 40000u);
    EXPECT_EQ(rates(CODEC_KEEP_ALIVE, 1, 48000), std::vector<uint32_t> { 12000 });
}

TEST(CodecTables, BitrateListHonoursCapacity)
{
    uint32_t list[kBitrateListMin];
    EXPECT_EQ(livelib_codec_bitrates(list, kBitrateListMin, CODEC_OPUS_AUDIO, 1, 48000), 13);
    // A nonzero mark, so the 0 found after the refused call shows that it emptied the list.
    list[0] = 7;
    // Thirteen rates and the closing 0 need 14 slots. With 13 the call fails as a whole and does
    // not hand back a shortened list.
    EXPECT_EQ(livelib_codec_bitrates(list, 13, CODEC_OPUS_AUDIO, 1, 48000), -1);
    EXPECT_EQ(list[0], 0u);
    // With no slots or no buffer there is nowhere to put even the closing 0, so the result alone
    // reports the refusal.
    EXPECT_EQ(livelib_codec_bitrates(list, 0, CODEC_OPUS_AUDIO, 1, 48000), -1);
    EXPECT_EQ(livelib_codec_bitrates(nullptr, 14, CODEC_OPUS_AUDIO, 1, 48000), -1);
    // Every codec, channel option and rate fits the documented minimum.
    for (int c = 0; c < kCodecCount; ++c) {
        const CodecPreset* p = livelib_codec_preset(c, kUnitType);
        for (int i = 0; p->channels[i] > 0; ++i)
            for (int j = 0; p->rates[j] > 0; ++j)
                EXPECT_GE(livelib_codec_bitrates(list, kBitrateListMin, c, p->channels[i], p->rates[j]), 0)
                    << c << " " << p->channels[i] << " " << p->rates[j];
    }
}

// 255 is the answer for no match, and also for an empty or null name.
TEST(CodecTables, LookupByShortName)
{
    EXPECT_EQ(codec_from_short_name("l24"), 23);
    EXPECT_EQ(codec_from_short_name("mp2"), 0);
    EXPECT_EQ(codec_from_short_name("FLAC"), 255);
    EXPECT_EQ(codec_from_short_name("AAC"), 255);
    EXPECT_EQ(codec_from_short_name(""), 255);
    EXPECT_EQ(codec_from_short_name(nullptr), 255);
    for (int c = 0; c < kCodecCount; ++c) {
        int found = codec_from_short_name(livelib_codec_preset(c, kUnitType)->short_name);
        // A selectable codec must be found under its own name. For the others the search may give
        // 255 or a different id, but not their own.
        if (codec_selectable(c))
            EXPECT_EQ(found, c);
        else
            EXPECT_NE(found, c);
    }
}

// The result is a count the codec offers, not just a capped number: L16 turns 3 into 2. A request
// below the smallest option is raised, as with CODEC_AAC_HEV2 from 1 to 2. The unknown id 200
// still gets a limit of 8.
TEST(CodecTables, ChannelClamp)
{
    struct Case {
        int codec, in, out;
    } cases[] = {
        { CODEC_L16, 16, 8 },
        { CODEC_L16, 3, 2 },
        { CODEC_L16, 8, 8 },
        { CODEC_MP2, 8, 2 },
        { CODEC_MP2, 0, 1 },
        { CODEC_AAC_HEV2, 1, 2 },
        { CODEC_ZIVE24_SURR, 7, 6 },
        { CODEC_FOLLOW_CALLER, 16, 8 },
        { CODEC_NO_ENCODING, 0, 1 },
        { 200, 12, 8 },
        { CODEC_OPUS_VOICE, 2, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(codec_clamp_channels(c.codec, c.in), c.out) << c.codec << " " << c.in;
}

TEST(ProtocolTable, OrderAndEnd)
{
    const ProtocolEntry* p = livelib_protocol_table(41);
    // The order is part of what is tested. The twelfth entry, type -1 with an empty name, ends the
    // table, so a walk must stop there.
    const int types[] = { 32, 38, 34, 44, 40, 42, 43, 35, 36, 2, 0, -1 };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p[i].type, types[i]);
    EXPECT_STREQ(p[5].name, "RTP over SRT transmitter");
    EXPECT_STREQ(p[11].name, "");
    EXPECT_EQ(connection_group(0), ConnectionGroup::Shout);
    EXPECT_EQ(connection_group(44), ConnectionGroup::Sip);
    EXPECT_EQ(connection_group(43), ConnectionGroup::Srt);
    // The Rtp group also takes in types that are not RTP connections: 255 lands here, and so does
    // 46, for which connection_is_rtp is false. Code that needs real RTP has to ask that function,
    // not the group.
    EXPECT_EQ(connection_group(46), ConnectionGroup::Rtp);
    EXPECT_EQ(connection_group(255), ConnectionGroup::Rtp);
}

} // namespace

// The groups by name against the numbers stations and the controller store.
TEST(ConnectionKinds, GroupsByNumber)
{
    // The last flag is separate from the first three: types 45 and 46 follow the caller without
    // being SIP, RTP or SRT, while the SIP types do not follow.
    struct Case {
        int type;
        bool sip, rtp, srt, follows;
    };
    const Case cases[] = {
        { 0, false, false, false, false }, // icecast
        { 2, false, false, false, false }, // shoutcast
        { 32, false, true, false, true }, // rtp
        { 34, true, false, false, false }, // sip
        { 35, false, true, false, true }, // mc-rcv
        { 36, false, true, false, true }, // mc-src
        { 38, false, true, false, true }, // sc-rtp
        { 39, true, false, false, false }, // avsip
        { 40, false, true, false, true }, // avrtp
        { 41, false, true, false, true }, // sc-avrtp
        { 42, false, false, true, true }, // srt-tx
        { 43, false, false, true, true }, // srt-rx
        { 44, true, false, false, false }, // sc-sip
        { 45, false, false, false, true }, // webtcp
        { 46, false, false, false, true }, // webclient
        { 33, false, false, false, false },
        { -1, false, false, false, false },
    };
    for (const Case& c : cases) {
        // Adds the type to each failure message, since the expectations below do not name it.
        SCOPED_TRACE(c.type);
        EXPECT_EQ(connection_is_sip(c.type), c.sip);
        EXPECT_EQ(connection_is_rtp(c.type), c.rtp);
        EXPECT_EQ(connection_is_srt(c.type), c.srt);
        EXPECT_EQ(connection_follows_caller(c.type), c.follows);
        // The group and the predicate must agree on SIP for each listed type, including 33 and -1,
        // which belong to no kind.
        EXPECT_EQ(connection_group(c.type) == ConnectionGroup::Sip, c.sip);
    }
}

TEST(CodecKinds, NamedSets)
{
    // Ids are collected in ascending order, so each set can be compared with a sorted list. A
    // codec that gains or loses a trait has to change its list below.
    std::vector<int> pcm, surround, g7xx, fast, aac;
    for (int c = 0; c < kCodecCount; ++c) {
        if (codec_is_pcm(c))
            pcm.push_back(c);
        if (codec_is_surround(c))
            surround.push_back(c);
        if (codec_is_g7xx(c))
            g7xx.push_back(c);
        if (codec_wants_fast_polling(c))
            fast.push_back(c);
        if (codec_is_aac(c))
            aac.push_back(c);
    }
    // The sets overlap: 11 and 24 are both PCM and surround, while fast polling covers the PCM ids
    // 10 and 23 but not those two.
    EXPECT_EQ(pcm, (std::vector<int> { 10, 11, 23, 24 }));
    EXPECT_EQ(surround, (std::vector<int> { 11, 14, 24, 27, 29 }));
    EXPECT_EQ(g7xx, (std::vector<int> { 7, 8, 9 }));
    EXPECT_EQ(fast, (std::vector<int> { 10, 12, 13, 14, 23 }));
    EXPECT_EQ(aac, (std::vector<int> { 1, 2, 3, 4, 25, 26, 27, 28, 29, 30 }));
    EXPECT_FALSE(codec_is_pcm(kCodecNotSet));
}

TEST(JitterWord, HalvesStayApart)
{
    // The fixed length sits in the low 16 bits and the dynamic one in the high 16: 40 and 160 give
    // 160 x 65536 + 40 = 10485800.
    static_assert(jitter_word(40, 160) == (40u | (160u << 16)));
    EXPECT_EQ(jitter_word_fixed(jitter_word(300, 200)), 300u);
    EXPECT_EQ(jitter_word_dynamic(jitter_word(300, 200)), 200u);
    // A fixed length wider than 16 bits does not leak into the dynamic half.
    EXPECT_EQ(jitter_word_dynamic(jitter_word(0x12345, 7)), 7u);
    // Replacing one half must keep the other: (100, 50) becomes (80, 50) and then (80, 0), which
    // as a plain number is 80.
    uint32_t w = jitter_word(100, 50);
    w = jitter_word_with_fixed(w, 80);
    EXPECT_EQ(w, jitter_word(80, 50));
    w = jitter_word_with_dynamic(w, 0);
    EXPECT_EQ(w, 80u);
    // The receiver reads the high half as signed: all ones is -1, no dynamic range.
    EXPECT_EQ(jitter_word_dynamic_signed(0xFFFF0000u | 20), -1);
    // Read as unsigned, the same half is 65535, so the two readers must not be swapped.
    EXPECT_EQ(jitter_word_dynamic(0xFFFF0000u | 20), 0xFFFFu);
}

// Every layer reads a codec from its description: the records must agree with the table and
// with each other, or a station would offer a codec that nothing can send.
TEST(CodecDescriptions, AgreeWithTheTable)
{
    for (int c = 0; c < kCodecCount; ++c) {
        SCOPED_TRACE(c);
        const CodecDescription* d = codec_description(c);
        ASSERT_NE(d, nullptr);
        // Addresses are compared, not contents: the look-up must return the preset inside the
        // description, so there is no second copy that could drift apart.
        EXPECT_EQ(&d->preset, livelib_codec_preset(c, kUnitType));
        // A codec the windows offer has an encoder, unless it only steers the connection.
        if (codec_selectable(c) && d->sends_audio && d->preset.channels[0] > 0) {
            EXPECT_NE(d->front, CodecFront::None);
        }
        // Whatever has a real encoder front end also needs a bit-rate list and an SDP form and
        // name. Keep-alive is left out of this rule.
        if (d->front != CodecFront::None && d->front != CodecFront::KeepAlive) {
            EXPECT_NE(d->bitrates, nullptr);
            EXPECT_NE(d->sdp, SdpForm::None);
            EXPECT_NE(d->sdp_name, nullptr);
        }
        // A negative value means there is no surround variant; any other must be the id of a codec
        // marked as surround.
        if (d->surround_variant >= 0) {
            EXPECT_TRUE(codec_description(d->surround_variant)->surround);
        }
    }
    EXPECT_EQ(codec_description(-1), nullptr);
    EXPECT_EQ(codec_description(kCodecCount), nullptr);
    EXPECT_EQ(codec_description(kCodecNotSet), nullptr);
}

TEST(CodecDescriptions, SdpNamesFindTheirCodec)
{
    // The name alone does not settle the codec: surround and dual choose between codecs that share
    // a name, so L16 leads to CODEC_L16 or CODEC_L16_SURR.
    struct Case {
        const char* name;
        bool surround, dual;
        int codec;
    };
    const Case cases[] = {
        { "MPA", false, false, CODEC_MP2 },
        { "mpa", false, true, CODEC_MP2_DM },
        { "PCMA", false, false, CODEC_G711A },
        { "pcmu", false, false, CODEC_G711U },
        { "G722", false, false, CODEC_G722 },
        { "L16", false, false, CODEC_L16 },
        { "L16", true, false, CODEC_L16_SURR },
        { "L24", true, false, CODEC_L24_SURR },
        { "ZIVE", true, false, CODEC_ZIVE },
        { "ZIVE24", false, false, CODEC_ZIVE24 },
        { "ZIVE24", true, false, CODEC_ZIVE24_SURR },
        { "ULCCS", false, false, CODEC_ZIVE_S },
        { "OPUS", false, false, CODEC_OPUS_AUDIO },
        { "mpeg4-generic", false, false, -1 },
        { "clearmode", false, false, -1 },
        { "", false, false, -1 },
    };
    // Names match in either case, as "mpa" and "pcmu" show. ZIVE with surround falls back to
    // CODEC_ZIVE, and mpeg4-generic gives -1 because it covers several AAC kinds; codec_for_aac
    // picks among those by kind.
    for (const Case& c : cases)
        EXPECT_EQ(codec_from_sdp_name(c.name, c.surround, c.dual), c.codec) << c.name;
    EXPECT_EQ(codec_from_sdp_name(nullptr), -1);
    EXPECT_EQ(codec_for_aac(AacKind::Ld, true), CODEC_AAC_LD_SURR);
    EXPECT_EQ(codec_for_aac(AacKind::Lc, false), CODEC_AAC_LC);
    // A kind without a surround form gives -1 and does not fall back to stereo.
    EXPECT_EQ(codec_for_aac(AacKind::EldV2, true), -1);
}

TEST(CodecKinds, OnlyRealCodecsSendAudio)
{
    std::vector<int> silent;
    // The loop goes one step past each end of the table, which is why -1 and kCodecCount appear
    // among the silent ids.
    for (int c = -1; c <= kCodecCount; ++c)
        if (!codec_sends_audio(c))
            silent.push_back(c);
    EXPECT_EQ(silent, (std::vector<int> { -1, CODEC_NO_ENCODING, CODEC_KEEP_ALIVE, kCodecCount }));
    EXPECT_FALSE(codec_sends_audio(kCodecNotSet));
}

TEST(CodecDescriptions, RtpFormatsFindTheirCodec)
{
    EXPECT_EQ(codec_for_format(0, false, -1), CODEC_ZIVE);
    EXPECT_EQ(codec_for_format(0, true, -1), CODEC_ZIVE); // no surround ZIVE-16: plays as ZIVE
    // A third argument of 2 selects CODEC_ZIVE_S, but only with format 0; the next line shows
    // format 1 has no such variant. -1 asks for none.
    EXPECT_EQ(codec_for_format(0, false, 2), CODEC_ZIVE_S);
    EXPECT_EQ(codec_for_format(1, false, 2), -1);
    EXPECT_EQ(codec_for_format(1, true, -1), CODEC_ZIVE24_SURR);
    EXPECT_EQ(codec_for_format(2, false, -1), CODEC_L24);
    EXPECT_EQ(codec_for_format(3, true, -1), CODEC_L16_SURR);
    EXPECT_EQ(codec_for_format(-1, false, -1), -1);

    EXPECT_EQ(codec_for_payload_type(0), CODEC_G711U);
    EXPECT_EQ(codec_for_payload_type(8), CODEC_G711A);
    EXPECT_EQ(codec_for_payload_type(9), CODEC_G722);
    // RTP gives L16 stereo and L16 mono separate static types, 10 and 11. Both lead to one codec
    // id, so the channel count has to be taken from elsewhere.
    EXPECT_EQ(codec_for_payload_type(10), CODEC_L16);
    EXPECT_EQ(codec_for_payload_type(11), CODEC_L16);
    EXPECT_EQ(codec_for_payload_type(14), CODEC_MP2);
    // Types from 96 up are dynamic and mean nothing without a session description, so the number
    // alone must not yield a codec.
    for (int pt : { -1, 3, 21, 22, 96, 97, 127 })
        EXPECT_EQ(codec_for_payload_type(pt), -1) << pt;
}

TEST(CodecKinds, FixedCodecsAreTheIdsBelowTheChoices)
{
    // Fixed ids fill the range from 0 to just below CODEC_FOLLOW_CALLER, so a new fixed codec
    // needs an id below that constant.
    for (int c = -1; c <= kCodecCount; ++c)
        EXPECT_EQ(codec_is_fixed(c), c >= 0 && c < CODEC_FOLLOW_CALLER) << c;
    EXPECT_FALSE(codec_is_fixed(kCodecNotSet));
}
