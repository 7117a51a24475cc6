// Without the DeckLink run-time: the iterator message, no devices, no output, and the counts of
// a start that matches the input are not taken.

#include "common/keptmessages.h"
#include "video/decklinkoutput.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(DeckLinkWithoutRuntime, ListsNoDeviceAndStartsNoOutput)
{
    const QString message
        = QStringLiteral("A DeckLink iterator could not be created.  The DeckLink drivers may not be installed.");
    KeptMessages warnings(QtWarningMsg);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(enumerateVideoDevices().isEmpty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(message.toStdString() + "\n"), std::string::npos) << err;
    EXPECT_TRUE(warnings.texts.contains(message));

    setDeckLinkDisplayMode(0);
    EXPECT_EQ(startDeckLinkOutput(1920, 1080, 30, QStringLiteral("DeckLink Mini Monitor")), 1);
    const DeckLinkOutputStatus s = deckLinkOutputStatus();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.prerollCount, 4u);
    EXPECT_EQ(s.holdCount, 4u);
    std::vector<uint8_t> y(1920 * 1080, 16), uv(1920 * 540, 128);
    queueDeckLinkFrame(1920, 1080, y.data(), 400000, uv.data()); // ignored
    stopDeckLinkOutput(); // nothing to stop
    EXPECT_FALSE(deckLinkOutputStatus().running);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
