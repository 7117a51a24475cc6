// The video output selection offscreen: what a first start offers and stores, a driver stored
// by a program with outputs this one lacks, no current output, the remembered place, Escape,
// and texts re-applied when the language changes.

#include "app/options/choosevideoio.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace
{

class VideoIO : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat);
        make();
    }
    void make()
    {
        dialog = std::make_unique<choosevideoio>(settings.get());
        driver = dialog->findChild<QComboBox*>("outputdriver");
        tree = dialog->findChild<QTreeWidget*>("VideoOutput");
        ok = dialog->findChild<QPushButton*>("OK");
        cancel = dialog->findChild<QPushButton*>("Cancel");
        ASSERT_TRUE(driver && tree && ok && cancel);
    }
    QStringList drivers() const
    {
        QStringList out;
        for (int i = 0; i < driver->count(); ++i)
            out << driver->itemText(i);
        return out;
    }
    QStringList keys() const { return settings->allKeys(); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<choosevideoio> dialog;
    QComboBox* driver = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

TEST_F(VideoIO, FirstStartOffersNdiAndOkStoresOnlyTheDriver)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose Video"));
    EXPECT_EQ(driver->accessibleName(), QStringLiteral("Output Driver"));
    EXPECT_EQ(tree->accessibleName(), QStringLiteral("video output list"));
    EXPECT_FALSE(ok->autoDefault());
    EXPECT_FALSE(cancel->autoDefault());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    EXPECT_EQ(drivers(), QStringList { QStringLiteral("NDI\u00AE") }) << "no DeckLink output in this program";
    EXPECT_EQ(driver->currentText(), QStringLiteral("NDI\u00AE"));
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Output"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Local NDI (Bridge)"));
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));

    QSignalSpy hide(dialog.get(), &choosevideoio::hideme);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(hide.count(), 1);
    EXPECT_EQ(keys(), QStringList { QStringLiteral("Video/OutputDriver") });
    EXPECT_EQ(settings->value("Video/OutputDriver").toString(), QStringLiteral("NDI\u00AE"));
}

// Without the NDI run-time the list says so, and OK stores nothing.
TEST_F(VideoIO, NdiNotAvailableIsNotOffered)
{
    dialog->setNdiAvailable([] { return false; });
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("NDI not available"));
    EXPECT_FALSE(tree->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(tree->currentItem(), nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(keys().isEmpty());
}

TEST_F(VideoIO, CancelAndEscapeStoreNothing)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QSignalSpy hide(dialog.get(), &choosevideoio::hideme);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(hide.count(), 2);
    EXPECT_TRUE(dialog->isVisible()) << "hiding is the main window's";
    EXPECT_TRUE(keys().isEmpty());
}

TEST_F(VideoIO, DriverThisProgramLacksIsKeptUntilTheUserChoosesNdi)
{
    // A settings file from an installation with a DeckLink card, or any other text.
    for (const char* stored : { "Blackmagic", "System default" }) {
        settings->setValue("Video/OutputDriver", stored);
        settings->setValue("Video/Output", "DeckLink Mini Monitor");
        settings->setValue("Video/outputBMformat", 1752184112);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_EQ(driver->currentText(), QStringLiteral("NDI\u00AE"));
        ASSERT_EQ(tree->topLevelItemCount(), 1) << "the user can still choose the output offered";

        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(settings->value("Video/OutputDriver").toString(), QString::fromLatin1(stored));

        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(settings->value("Video/OutputDriver").toString(), QStringLiteral("NDI\u00AE")) << stored;
        EXPECT_EQ(settings->value("Video/Output").toString(), QStringLiteral("DeckLink Mini Monitor"));
        EXPECT_EQ(settings->value("Video/outputBMformat").toInt(), 1752184112) << "the card's choices stay";
        dialog->hide();
    }
}

TEST_F(VideoIO, OkWithoutACurrentOutputWritesNothing)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    tree->setCurrentItem(nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(keys().isEmpty());
}

TEST_F(VideoIO, PlaceIsRememberedAndBroughtBackOnScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    const QRect placed(area.left() + 20, area.top() + 30, 300, 250);
    dialog->setGeometry(placed);
    dialog->hide();
    EXPECT_EQ(settings->value("Geometry/ChooseVideoIO").toRect(), dialog->geometry());

    make(); // the next run
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_EQ(dialog->geometry(), settings->value("Geometry/ChooseVideoIO").toRect());
    dialog->hide();

    // Stored for a screen that is gone: centred in this one.
    settings->setValue("Geometry/ChooseVideoIO", QRect(area.right() + 500, area.bottom() + 500, 300, 250));
    make();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_TRUE(area.contains(dialog->geometry().center()));
}

// Every text of the dialog's context marked, to see which are re-applied.
class Marker final : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return QByteArray(context) == "choosevideoio" ? QStringLiteral("~") + QString::fromUtf8(source) : QString();
    }
    bool isEmpty() const override { return false; }
};

TEST_F(VideoIO, LanguageChangeReappliesTheTextsAndRebuildsTheList)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    Marker marker;
    QCoreApplication::installTranslator(&marker);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("~Choose Video"));
    EXPECT_EQ(ok->text(), QStringLiteral("~Ok"));
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("~Output"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("~Local NDI (Bridge)"));
    EXPECT_EQ(driver->currentText(), QStringLiteral("NDI\u00AE")) << "driver names are not translated";
    QCoreApplication::removeTranslator(&marker);
    QCoreApplication::processEvents();
    EXPECT_EQ(ok->text(), QStringLiteral("Ok"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
