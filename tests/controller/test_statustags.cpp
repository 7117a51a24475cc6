// The status tags: a format tag per side from codec and channel count, and a change only
// when the list differs.

#include "controller/statustags.h"

#include "engine/tables.h"

#include <gtest/gtest.h>

TEST(StatusTags, FormatTag)
{
    const struct {
        int codec;
        int channels;
        bool receive;
        const char* tag;
    } cases[] = {
        { CODEC_G722, 1, false, "M" },
        { CODEC_OPUS_AUDIO, 2, false, "S" },
        { CODEC_L24, 4, false, "4C" },
        { CODEC_L24, 0, false, "0C" },
        { CODEC_L24, 0, true, " " }, // the peer's count is not known yet
        { CODEC_L24_SURR, 8, false, "7.1" },
        { CODEC_AAC_LD_SURR, 6, true, "5.1" },
        { CODEC_L16_SURR, 2, false, "" }, // a surround codec shows only its surround layouts
        { CODEC_AAC_ELD_SURR, 0, true, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusTags::formatTag(c.codec, c.channels, c.receive), QString::fromUtf8(c.tag))
            << c.codec << " " << c.channels << " " << c.receive;
}

TEST(StatusTags, ListAndChange)
{
    EXPECT_EQ(
        StatusTags::formatTags(CODEC_G722, 1, true, CODEC_OPUS_AUDIO, 2), QStringList({ "M", "\n", "SC", "\n", "S" }));
    EXPECT_EQ(StatusTags::formatTags(CODEC_G722, 2, false, CODEC_G722, 0), QStringList({ "S", "\n", "  ", "\n", " " }));

    StatusTags t;
    EXPECT_FALSE(t.replace({})); // nothing before, nothing now
    EXPECT_TRUE(t.replace({ "MA" }));
    EXPECT_FALSE(t.replace({ "MA" }));
    EXPECT_TRUE(t.replace({ "M", "\n", "  ", "\n", "M" }));
    EXPECT_EQ(t.tags().size(), 5);
    EXPECT_TRUE(t.replace({}));
    EXPECT_TRUE(t.tags().isEmpty());
}
