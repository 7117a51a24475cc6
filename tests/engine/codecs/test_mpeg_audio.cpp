// The MPEG audio bit-rate table against values of the standard, and the Layer II choices the
// encoder, the packetiser and the publisher share.

#include "engine/codecs/mpeg_audio.h"

#include <gtest/gtest.h>

namespace
{

TEST(MpegAudioBitrates, KnownHeaderValues)
{
    struct Case {
        bool mpeg1;
        int layer, index, kbps;
    };
    const Case cases[] = {
        { true, 1, 14, 448 },
        { true, 2, 14, 384 },
        { true, 3, 14, 320 },
        { true, 2, 1, 32 },
        { true, 3, 9, 128 },
        { false, 1, 14, 256 },
        { false, 2, 8, 64 },
        { false, 3, 14, 160 },
        { true, 2, 0, 0 }, // free format
        { true, 2, 15, 0 }, // invalid
        { true, 0, 5, 0 }, // no such layer
        { false, 4, 5, 0 },
        { true, 2, 16, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(mpeg_audio_kbps(c.mpeg1, c.layer, c.index), c.kbps) << c.mpeg1 << " L" << c.layer << " #" << c.index;
}

TEST(MpegAudioBitrates, Layer2Choices)
{
    EXPECT_EQ(mpeg_layer2_choice_kbps(true, 0), 32);
    EXPECT_EQ(mpeg_layer2_choice_kbps(true, kMpegLayer2Choices - 1), 384);
    EXPECT_EQ(mpeg_layer2_choice_kbps(false, 0), 8);
    EXPECT_EQ(mpeg_layer2_choice_kbps(false, kMpegLayer2Choices - 1), 160);
    EXPECT_EQ(mpeg_layer2_choice_kbps(true, kMpegLayer2Choices), 0);
    EXPECT_EQ(mpeg_layer2_choice_kbps(true, -1), 0);
    for (int i = 1; i < kMpegLayer2Choices; ++i)
        EXPECT_GT(mpeg_layer2_choice_kbps(true, i), mpeg_layer2_choice_kbps(true, i - 1));
}

} // namespace
