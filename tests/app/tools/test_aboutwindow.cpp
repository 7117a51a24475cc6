// The about window: version and build texts, and the support line after every fifth click.

#include "app/tools/aboutwindow.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace
{

// Exercises the about window without showing it, by calling its click slots directly and reading
// the texts back. The product logo and the maker logo both change what is displayed, and the tests
// follow how the two interact. The maker logo's click count is read through the class and not
// through a window, and exactly ten clicks are expected at the end, so no other test here may
// click that logo.
TEST(About, TheProductLogoSwitchesVersionAndBuildCloseGoesBackToTheVersion)
{
    about a;
    EXPECT_EQ(a.versionText(), "BRENVA V 6.3.33") << "the program's version everywhere";
    a.on_QiraLogo_clicked();
    EXPECT_EQ(a.versionText(), "BRENVA Build 6155");
    a.refreshTexts(); // a language change keeps the build text
    EXPECT_EQ(a.versionText(), "BRENVA Build 6155");
    int lives = 0;
    QObject::connect(&a, &about::SwitchToLive, [&] { ++lives; });
    a.on_Close_clicked();
    // Closing resets the text, so the next opening starts with the version and not with the build.
    EXPECT_EQ(a.versionText(), "BRENVA V 6.3.33") << "the program's version everywhere";
    EXPECT_EQ(lives, 1);
}

TEST(About, EveryFifthMakerLogoClickShowsTheSupportLine)
{
    about a;
    const QString normal = a.informationText();
    for (int i = 1; i <= 4; ++i)
        a.on_QNLLogo_clicked();
    EXPECT_EQ(a.informationText(), normal);
    a.on_QNLLogo_clicked();
    const QString support = a.informationText();
    EXPECT_TRUE(support.contains(" Dpi/")) << support.toStdString();
    EXPECT_TRUE(support.contains(QStringLiteral("- Qt %1-64r OS ").arg(qVersion()))) << support.toStdString();
    for (int i = 6; i <= 9; ++i)
        a.on_QNLLogo_clicked();
    EXPECT_EQ(a.informationText(), support) << "clicks six to nine leave it in place";
    // A click on the product logo brings the normal content back.
    a.on_QiraLogo_clicked();
    EXPECT_EQ(a.informationText(), normal);
    // This is click ten. The product logo changed the content but not the count, so the next
    // multiple of five comes one click after the nine before it.
    a.on_QNLLogo_clicked();
    EXPECT_EQ(about::makerLogoClicks(), 10);
    EXPECT_TRUE(a.informationText().contains(" Dpi/"));
}

TEST(About, FixedFramelessAndModal)
{
    about a;
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    EXPECT_EQ(a.minimumSize(), QSize(600, 600));
    EXPECT_EQ(a.maximumSize(), QSize(600, 600));
    EXPECT_TRUE(a.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(a.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(a.windowTitle(), "About Info");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
