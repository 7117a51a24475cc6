/*
 * Pins down with literal inputs how configured driver texts pick an audio back end, how rates and
 * latency are worked out, how channels are labelled, and how channels are copied between
 * interleaved buffers. The two channel-map tests run in both directions: a selection is pulled out
 * of a stream, and the result is then spread into a second buffer with the same index list. No
 * state is shared between tests, so their order does not matter.
 */
#include "audio/backendchoice.h"
#include "audio/channelmap.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brenva;

// Matching is exact, and a text that is not a known keyword counts as the name of an ASIO driver.
// That is why "wasapi" and "off" in lower case land on Asio.
TEST(BackendChoice, DriverTexts)
{
    const std::vector<std::pair<const char*, AudioBackend>> table = {
        { "", AudioBackend::None },
        { "Off", AudioBackend::None },
        { "Standard Windows", AudioBackend::None },
        { "Wasapi", AudioBackend::Wasapi },
        { "Wasapi Exclusive", AudioBackend::WasapiExclusive },
        { "wasapi", AudioBackend::Asio }, // case-sensitive
        { "NDI Audio", AudioBackend::Ndi },
        { "default", AudioBackend::Asio },
        { "off", AudioBackend::Asio },
    };
    for (const auto& [text, kind] : table)
        EXPECT_EQ(audio_backend_for(QString::fromLatin1(text)), kind) << text;
    EXPECT_EQ(asio_driver_name_for(QStringLiteral("studio"), QStringLiteral("studio")), QStringLiteral("studio"));
    // A text that selects another back end must not leak through as a driver name, so it becomes
    // "Off".
    EXPECT_EQ(asio_driver_name_for(QStringLiteral("Wasapi"), QStringLiteral("Mic")), QStringLiteral("Off"));
}

TEST(BackendChoice, RatesAndLatency)
{
    EXPECT_EQ(device_rate_for(32000), 48000);
    EXPECT_EQ(device_rate_for(44100), 44100);
    EXPECT_EQ(device_rate_for(0), 48000);
    // Latency is two buffers, truncated after doubling: 2 * 256 / 48000 is 10.67 ms and gives 10.
    // A rate of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(asio_output_latency_ms(256, 48000), 10);
    EXPECT_EQ(asio_output_latency_ms(512, 44100), 23);
    EXPECT_EQ(asio_output_latency_ms(512, 0), 0);
}

TEST(BackendChoice, ChannelEntries)
{
    auto names = [](int n) {
        QStringList l;
        for (const auto& c : channel_entries_for(n))
            l << c.name;
        return l;
    };
    EXPECT_EQ(names(1), QStringList { QStringLiteral("M") });
    EXPECT_EQ(names(2), (QStringList { QStringLiteral("L"), QStringLiteral("R") }));
    EXPECT_EQ(names(4), (QStringList { "1", "2", "3", "4" }));
    QiraAudioDevice def(true);
    EXPECT_EQ(def.name, QStringLiteral("System default"));
    EXPECT_EQ(def.minimumLatencyMs, 3);
    EXPECT_EQ(def.channels.size(), 2);
}

TEST(ChannelMap, SelectsAndSpreadsWithinTheStream)
{
    // A 4-channel stream of 32-bit samples; the selection names stream channels 2 and 3.
    std::vector<int32_t> stream = { 10, 11, 12, 13, 20, 21, 22, 23 };
    const int sel[] = { 2, 3 };
    ASSERT_TRUE(channel_indexes_valid(sel, 2, 4));
    std::vector<int32_t> out(4, -1);
    // The sizes are stream channels, bytes per sample and frames. Frame 0 is 10..13, so indexes 2
    // and 3 yield 12 and 13.
    select_channels(stream.data(), 4, 4, 2, sel, 2, out.data());
    EXPECT_EQ(out, (std::vector<int32_t> { 12, 13, 22, 23 }));

    std::vector<int32_t> back(8, 0);
    spread_channels(out.data(), 2, 4, 2, sel, 4, back.data());
    EXPECT_EQ(back, (std::vector<int32_t> { 0, 0, 12, 13, 0, 0, 22, 23 }));
}

TEST(ChannelMap, IndexesOutsideTheStreamAreSilentNotReadOrWritten)
{
    std::vector<int16_t> stream = { 1, 2, 3, 4 };
    const int sel[] = { 1, 7, -1 };
    EXPECT_FALSE(channel_indexes_valid(sel, 3, 2));
    std::vector<int16_t> out(6, 99);
    select_channels(stream.data(), 2, 2, 2, sel, 3, out.data());
    EXPECT_EQ(out, (std::vector<int16_t> { 2, 0, 0, 4, 0, 0 }));

    std::vector<int16_t> target = { 5, 5, 5, 5 };
    // Only index 1 lies in the two-channel target. It takes the 2 and the 4, while channel 0 keeps
    // its 5s because unselected channels are not cleared.
    spread_channels(out.data(), 3, 2, 2, sel, 2, target.data());
    EXPECT_EQ(target, (std::vector<int16_t> { 5, 2, 5, 4 }));
}
