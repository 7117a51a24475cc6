// The video output selection without the DeckLink run-time: the list says why there is no card
// to choose, and OK stores nothing, as for NDI without its run-time.

#include "app/options/choosevideoio.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

TEST(VideoIOWithoutDeckLink, TheListSaysWhyAndOkStoresNothing)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    choosevideoio dialog(&settings);
    auto* driver = dialog.findChild<QComboBox*>("outputdriver");
    auto* tree = dialog.findChild<QTreeWidget*>("VideoOutput");
    auto* ok = dialog.findChild<QPushButton*>("OK");
    auto* format = dialog.findChild<QComboBox*>("outputBMformat");
    ASSERT_TRUE(driver && tree && ok && format);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    driver->setCurrentText(QStringLiteral("Blackmagic"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Blackmagic Desktop Video not available"));
    EXPECT_FALSE(tree->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(tree->currentItem(), nullptr);
    EXPECT_FALSE(format->isVisible()) << "no card, no display mode";
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(settings.allKeys().isEmpty());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
