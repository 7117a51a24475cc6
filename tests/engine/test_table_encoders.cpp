// The bit-rate lists promise nothing the real encoders refuse: every listed rate is set up on
// twolame (MPEG Layer II), fdk-aac (with the codec's object type) and libopus.
#include <gtest/gtest.h>

#include <fdk-aac/aacenc_lib.h>
#include <opus.h>
#include <twolame.h>

#include <string>
#include <vector>

#include "engine/tables.h"

namespace
{

// One setup to try. The bit rate is in bit/s, while twolame is given kbit/s, hence its division by
// 1000.
struct Combo {
    int codec, channels, rate;
    uint32_t bitrate;
};

// Crosses each codec's channel options with its sample rates and lists the bit rates of each pair.
// Both table lists end at the first value that is not positive, so a codec whose channels start
// with -1 adds nothing, and neither does a pair with a zero or negative count. The ids must be in
// the table, since the preset is used at once.
std::vector<Combo> combos(std::initializer_list<int> codecs)
{
    std::vector<Combo> v;
    for (int c : codecs) {
        const CodecPreset* p = livelib_codec_preset(c, kUnitType);
        for (int i = 0; p->channels[i] > 0; ++i)
            for (int j = 0; p->rates[j] > 0; ++j) {
                uint32_t list[kBitrateListMin];
                int n = livelib_codec_bitrates(list, kBitrateListMin, c, p->channels[i], p->rates[j]);
                for (int k = 0; k < n; ++k)
                    v.push_back({ c, p->channels[i], p->rates[j], list[k] });
            }
    }
    return v;
}

std::string name(const Combo& c)
{
    return std::to_string(c.codec) + "/" + std::to_string(c.channels) + "ch/" + std::to_string(c.rate) + "Hz/"
        + std::to_string(c.bitrate);
}

TEST(TableEncoders, TwolameTakesEveryMp2Rate)
{
    auto all = combos({ CODEC_MP2, CODEC_MP2_DM });
    // With no combinations the loop would pass without having tested anything.
    ASSERT_FALSE(all.empty());
    for (const Combo& c : all) {
        twolame_options* o = twolame_init();
        ASSERT_NE(o, nullptr);
        twolame_set_num_channels(o, c.channels);
        twolame_set_in_samplerate(o, c.rate);
        twolame_set_out_samplerate(o, c.rate);
        twolame_set_bitrate(o, int(c.bitrate / 1000));
        // One channel is decided first, so a mono entry of CODEC_MP2_DM is set up as mono and only
        // its other entries as dual channel.
        twolame_set_mode(o,
            c.channels == 1               ? TWOLAME_MONO
                : c.codec == CODEC_MP2_DM ? TWOLAME_DUAL_CHANNEL
                                          : TWOLAME_STEREO);
        EXPECT_EQ(twolame_init_params(o), 0) << name(c);
        // Reading the rate back shows that the encoder kept it, which the successful set-up alone
        // does not.
        EXPECT_EQ(twolame_get_bitrate(o), int(c.bitrate / 1000)) << name(c);
        twolame_close(&o);
    }
}

// What fdk-aac needs beyond the rates. A granule of 0 leaves the encoder's own frame length in
// place; otherwise it is the frame length in samples.
struct AacSetup {
    int aot;
    int channel_mode;
    int granule;
};

AacSetup aac_setup(const Combo& c)
{
    // Any count other than 1 or 2 is taken as 5.1, which is six channels.
    int mode = c.channels == 1 ? MODE_1 : c.channels == 2 ? MODE_2 : MODE_1_2_2_1;
    switch (c.codec) {
    case CODEC_AAC_HE:
        return { AOT_SBR, mode, 0 };
    case CODEC_AAC_HEV2:
        // Parametric stereo is made from a stereo input, so the mode does not depend on the
        // channel count.
        return { AOT_PS, MODE_2, 0 };
    case CODEC_AAC_LD:
    case CODEC_AAC_LD_SURR:
        return { AOT_ER_AAC_LD, mode, 480 };
    case CODEC_AAC_ELD:
    case CODEC_AAC_ELD_SURR:
        return { AOT_ER_AAC_ELD, mode, 480 };
    case CODEC_AAC_ELDV2:
        // The object type is the same as for plain ELD; MODE_212, together with the SBR switch set
        // in the test, makes the difference.
        return { AOT_ER_AAC_ELD, MODE_212, 480 };
    default:
        return { AOT_AAC_LC, mode, 0 };
    }
}

TEST(TableEncoders, FdkAacTakesEveryAacRate)
{
    auto all = combos({ CODEC_AAC_HE, CODEC_AAC_HEV2, CODEC_AAC_LC, CODEC_AAC_LD, CODEC_AAC_LD_SURR, CODEC_AAC_ELD,
        CODEC_AAC_ELD_SURR, CODEC_AAC_ELDV2 });
    ASSERT_FALSE(all.empty());
    for (const Combo& c : all) {
        AacSetup s = aac_setup(c);
        HANDLE_AACENCODER h = nullptr;
        ASSERT_EQ(aacEncOpen(&h, 0, c.channels), AACENC_OK);
        // The chain stops at the first refusal. The closing aacEncEncode call with null arguments
        // encodes nothing: it makes the library apply the parameters, and only there are they
        // judged as a whole.
        bool ok = aacEncoder_SetParam(h, AACENC_AOT, s.aot) == AACENC_OK
            && aacEncoder_SetParam(h, AACENC_SAMPLERATE, c.rate) == AACENC_OK
            && aacEncoder_SetParam(h, AACENC_CHANNELMODE, s.channel_mode) == AACENC_OK
            && aacEncoder_SetParam(h, AACENC_BITRATE, c.bitrate) == AACENC_OK
            && aacEncoder_SetParam(h, AACENC_TRANSMUX, TT_MP4_RAW) == AACENC_OK
            && (!s.granule || aacEncoder_SetParam(h, AACENC_GRANULE_LENGTH, s.granule) == AACENC_OK)
            && (c.codec != CODEC_AAC_ELDV2 || aacEncoder_SetParam(h, AACENC_SBR_MODE, 1) == AACENC_OK)
            && aacEncEncode(h, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
        EXPECT_TRUE(ok) << name(c);
        if (ok) {
            // fdk-aac may adjust a bit rate while it initialises and still report success, so the
            // value is read after that step.
            EXPECT_EQ(aacEncoder_GetParam(h, AACENC_BITRATE), c.bitrate) << name(c) << " (clamped by the encoder)";
        }
        aacEncClose(&h);
    }
}

TEST(TableEncoders, OpusTakesEveryOpusRate)
{
    auto all = combos({ CODEC_OPUS_LOW_DELAY, CODEC_OPUS_VOICE, CODEC_OPUS_AUDIO });
    ASSERT_FALSE(all.empty());
    for (const Combo& c : all) {
        int app = c.codec == CODEC_OPUS_LOW_DELAY ? OPUS_APPLICATION_RESTRICTED_LOWDELAY
            : c.codec == CODEC_OPUS_VOICE         ? OPUS_APPLICATION_VOIP
                                                  : OPUS_APPLICATION_AUDIO;
        int err = 0;
        OpusEncoder* e = opus_encoder_create(c.rate, c.channels, app, &err);
        // Stops the test before a null encoder could reach the calls below.
        ASSERT_EQ(err, OPUS_OK) << name(c);
        EXPECT_EQ(opus_encoder_ctl(e, OPUS_SET_BITRATE(int(c.bitrate))), OPUS_OK) << name(c);
        opus_int32 got = 0;
        opus_encoder_ctl(e, OPUS_GET_BITRATE(&got));
        // Opus can accept a request and limit it silently, so OPUS_OK is not enough and the rate
        // is compared too.
        EXPECT_EQ(uint32_t(got), c.bitrate) << name(c);
        opus_encoder_destroy(e);
    }
}

} // namespace
