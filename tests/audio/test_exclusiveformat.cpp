// The exclusive-mode format search against a scripted endpoint, and the ALSA tester itself on
// ALSA's null PCM (no sound card on these machines).

#include "audio/exclusiveformat.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

using namespace brenva;

namespace
{

// Endpoint whose answers come from a predicate. It records each format before answering, so a test
// can check the order of the search as well as its result.
class FakeEndpoint : public ExclusiveFormatTester
{
public:
    explicit FakeEndpoint(std::function<bool(const PcmFormat&)> accepts)
        : accepts_(std::move(accepts))
    {
    }
    bool supports(const PcmFormat& f) override
    {
        asked.push_back(f);
        return accepts_(f);
    }
    std::vector<PcmFormat> asked;

private:
    std::function<bool(const PcmFormat&)> accepts_;
};

// Packs the four fields that the search varies into a tuple, which brings its own equality.
// Derived values such as mask and block size stay out of the comparison.
auto key(const PcmFormat& f)
{
    return std::make_tuple(f.channels, f.rate, f.containerBits, f.validBits);
}

} // namespace

TEST(ExclusiveFormat, StereoDeviceWith24In32At48k)
{
    FakeEndpoint dev([](const PcmFormat& f) {
        return f.channels == 2 && f.rate == 48000 && f.containerBits == 32 && f.validBits == 24;
    });
    auto f = findBestFormat(dev);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->channels, 2);
    EXPECT_EQ(f->rate, 48000);
    EXPECT_EQ(f->containerBits, 32);
    EXPECT_EQ(f->validBits, 24);
    EXPECT_EQ(f->channelMask, 3u);
    // Sizes follow the container, not the valid bits: 2 channels * 4 bytes = 8, and 8 * 48000 =
    // 384000. Counting the 24 valid bits would give 6.
    EXPECT_EQ(f->blockAlign, 8);
    EXPECT_EQ(f->avgBytesPerSec, 384000);
}

TEST(ExclusiveFormat, SearchOrderChannelsThenRateThenDepth)
{
    FakeEndpoint none([](const PcmFormat&) { return false; });
    EXPECT_FALSE(findBestFormat(none));
    // Ten channel counts, five rates and four depths are tried, depth changing fastest. The rate
    // therefore moves on after 4 questions and the channel count after 5 * 4 = 20, which is where
    // the indexes 4 and 20 below come from.
    ASSERT_EQ(none.asked.size(), 10u * 5 * 4);
    EXPECT_EQ(key(none.asked[0]), std::make_tuple(64, 192000, 32, 32));
    EXPECT_EQ(key(none.asked[1]), std::make_tuple(64, 192000, 32, 24));
    EXPECT_EQ(key(none.asked[2]), std::make_tuple(64, 192000, 24, 24));
    EXPECT_EQ(key(none.asked[3]), std::make_tuple(64, 192000, 16, 16));
    EXPECT_EQ(key(none.asked[4]), std::make_tuple(64, 96000, 32, 32));
    EXPECT_EQ(key(none.asked[20]), std::make_tuple(48, 192000, 32, 32));
    EXPECT_EQ(key(none.asked.back()), std::make_tuple(1, 32000, 16, 16));

    // More channels beat a higher rate, a higher rate beats deeper samples.
    FakeEndpoint dev([](const PcmFormat& f) {
        // The endpoint also takes stereo at 192000 with 32 bits, but eight channels come earlier
        // in the search. There 48000 is the first accepted rate, and only 16 bits fit it.
        return (f.channels <= 8 && f.rate <= 48000 && f.validBits == 16) || (f.channels <= 2 && f.validBits == 32);
    });
    auto f = findBestFormat(dev);
    ASSERT_TRUE(f);
    EXPECT_EQ(
        key(PcmFormat { f->channels, f->rate, f->containerBits, f->validBits }), std::make_tuple(8, 48000, 16, 16));
    EXPECT_EQ(f->channelMask, 255u);
}

TEST(ExclusiveFormat, ChannelMasks)
{
    // Up to 10 channels each mask has as many bits set as there are channels, though not always
    // the lowest ones: 11 is 8 + 2 + 1 for three. From 32 channels on, all 32 bits are set and the
    // mask cannot grow.
    const std::vector<std::pair<int, uint32_t>> table
        = { { 0, 0 }, { 1, 4 }, { 2, 3 }, { 3, 11 }, { 4, 263 }, { 5, 1543 }, { 6, 63 }, { 7, 1591 }, { 8, 255 },
              { 9, 1855 }, { 10, 1023 }, { 16, 65535 }, { 32, 0xFFFFFFFFu }, { 64, 0xFFFFFFFFu } };
    for (const auto& [ch, mask] : table)
        EXPECT_EQ(channelMaskFor(ch), mask) << ch;
}

TEST(AlsaFormatTester, NullDeviceAnswersThroughTheHwParamsTests)
{
    AlsaFormatTester alsa;
    std::string error;
    if (!alsa.open("null", false, error))
        GTEST_SKIP() << error;
    EXPECT_TRUE(alsa.supports(PcmFormat { 2, 48000, 16, 16 }));
    EXPECT_TRUE(alsa.supports(PcmFormat { 2, 48000, 24, 24 }));
    EXPECT_FALSE(alsa.supports(PcmFormat { 2, 48000, 24, 16 })); // no such layout
    EXPECT_FALSE(alsa.supports(PcmFormat { 0, 48000, 16, 16 }));
    EXPECT_TRUE(findBestFormat(alsa).has_value());
}

TEST(AlsaFormatTester, MissingDeviceIsAClearError)
{
    AlsaFormatTester alsa;
    std::string error;
    EXPECT_FALSE(alsa.open("hw:97,0", true, error));
    EXPECT_NE(error.find("hw:97,0"), std::string::npos) << error;
    // After a failed open the tester must answer no to a format it would otherwise ask the device
    // about.
    EXPECT_FALSE(alsa.supports(PcmFormat { 2, 48000, 16, 16 }));
}
