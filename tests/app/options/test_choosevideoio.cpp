// The video output selection offscreen: what a first start offers and stores, the DeckLink cards
// of the simulated card's driver with their display modes, a driver stored by a program with
// outputs this one lacks, no current output, the remembered place, Escape, and texts re-applied
// when the language changes.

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

// Each test gets its own settings file in a temporary directory and a dialog on it that is not
// shown yet, so a test can still change the settings or the NDI check before show(). The widget
// pointers are found by object name and belong to the dialog: make() renews them all, and a copy
// kept from before would dangle. The order of the members matters too, as they are destroyed from
// the last to the first: the dialog goes before the settings it was given, and those before their
// directory.
class VideoIO : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat);
        make();
    }
    // Also stands for the next start of the program: a new dialog on the same settings, with
    // nothing carried over but what was stored. A widget that is missing when SetUp calls this is
    // a fatal failure, and the test body is then not run.
    void make()
    {
        dialog = std::make_unique<choosevideoio>(settings.get());
        driver = dialog->findChild<QComboBox*>("outputdriver");
        tree = dialog->findChild<QTreeWidget*>("VideoOutput");
        ok = dialog->findChild<QPushButton*>("OK");
        cancel = dialog->findChild<QPushButton*>("Cancel");
        format = dialog->findChild<QComboBox*>("outputBMformat");
        ASSERT_TRUE(driver && tree && ok && cancel && format);
        ASSERT_TRUE(dialog->findChild<QFrame*>("driver_bm_frame"));
    }
    QStringList drivers() const
    {
        QStringList out;
        for (int i = 0; i < driver->count(); ++i)
            out << driver->itemText(i);
        return out;
    }
    // The whole list, so that a key stored beyond the expected ones shows up as well. Tests read
    // it while the dialog is still visible, since hiding stores the key Geometry/ChooseVideoIO.
    QStringList keys() const { return settings->allKeys(); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<choosevideoio> dialog;
    QComboBox* driver = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QComboBox* format = nullptr;
};

TEST_F(VideoIO, FirstStartOffersNdiAndOkStoresOnlyTheDriver)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose Video"));
    EXPECT_EQ(driver->accessibleName(), QStringLiteral("Output Driver"));
    EXPECT_EQ(tree->accessibleName(), QStringLiteral("video output list"));
    // Qt turns autoDefault on by itself for push buttons in a QDialog, where Enter can then press
    // one; here both have to be without it.
    EXPECT_FALSE(ok->autoDefault());
    EXPECT_FALSE(cancel->autoDefault());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    EXPECT_EQ(drivers(), (QStringList { QStringLiteral("Blackmagic"), QStringLiteral("NDI\u00AE") }));
    // The preselected driver is the second entry, so a first start does not simply take the top of
    // the list.
    EXPECT_EQ(driver->currentText(), QStringLiteral("NDI\u00AE"));
    // A child of a hidden window is never visible, so this check has a meaning only after the
    // window was shown.
    EXPECT_FALSE(format->isVisible()) << "the display modes are the card's only";
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Output"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Local NDI (Bridge)"));
    // The output is current without a click, which OK relies on: with no current item it stores
    // nothing.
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
    // Set before show(), so the replaced check is in place when the list for this showing is made.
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
    // Nothing is connected to hideme here, so Cancel leaves the dialog open and Escape still
    // reaches it: two signals from one showing.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(hide.count(), 2);
    EXPECT_TRUE(dialog->isVisible()) << "hiding is the main window's";
    EXPECT_TRUE(keys().isEmpty());
}

// The simulated card's driver lists two devices with an output (and a recorder without one).
TEST_F(VideoIO, BlackmagicListsTheCardsAndStoresDeviceAndDisplayMode)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    driver->setCurrentText(QStringLiteral("Blackmagic"));
    EXPECT_TRUE(format->isVisible());
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("DeckLink Sim One"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("DeckLink Sim Two"));
    // No card stored yet: the first is chosen and its formats show without a click.
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));

    // The first card's modes that the list knows, in the card's order; its 2160p25 is not
    // offered, nor its 1080p29.97, which it cannot show in the output's 8-bit YUV.
    QStringList texts;
    for (int i = 0; i < format->count(); ++i)
        texts << format->itemText(i);
    EXPECT_EQ(texts,
        (QStringList {
            "Match Input", "720p50", "720p59.94", "720p60", "1080p25", "1080p30", "1080p50", "1080p60", "1080i50" }));
    // "Match Input" carries 0 as its data, the same 0 that is stored further down to get it
    // selected again.
    EXPECT_EQ(format->itemData(0).toInt(), 0);
    EXPECT_EQ(format->currentIndex(), 0) << "Match Input while none is stored";

    // Another card brings its own modes, four entries in place of nine, so the card has to be
    // chosen before the format.
    tree->setCurrentItem(tree->topLevelItem(1));
    ASSERT_EQ(format->count(), 4);
    format->setCurrentIndex(format->findText(QStringLiteral("720p50")));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(settings->value("Video/OutputDriver").toString(), QStringLiteral("Blackmagic"));
    EXPECT_EQ(settings->value("Video/Output").toString(), QStringLiteral("DeckLink Sim Two"));
    // The mode is stored as a number and not as its text: "720p50" read with toInt() would give 0.
    EXPECT_EQ(settings->value("Video/outputBMformat").toInt(), 1752184112);
    dialog->hide();

    // The next showing selects what was stored; "Match Input" when 0 is.
    settings->setValue("Video/outputBMformat", 0);
    make();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_EQ(driver->currentText(), QStringLiteral("Blackmagic"));
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("DeckLink Sim Two"));
    EXPECT_EQ(format->currentText(), QStringLiteral("Match Input"));

    // Back to NDI: the format list goes, and OK stores only the driver.
    driver->setCurrentText(QStringLiteral("NDI\u00AE"));
    EXPECT_FALSE(format->isVisible());
    // The card stored earlier in this test would still be there; with the key removed, the last
    // check shows whether OK writes it again.
    settings->remove("Video/Output");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(settings->value("Video/OutputDriver").toString(), QStringLiteral("NDI\u00AE"));
    EXPECT_FALSE(settings->contains("Video/Output"));
}

TEST_F(VideoIO, DriverThisProgramLacksIsKeptUntilTheUserChoosesNdi)
{
    // A settings file from another installation, or any other text.
    for (const char* stored : { "DeckLink", "System default" }) {
        // One dialog serves both passes, so each show() has to read the settings anew. The second
        // pass also overwrites the NDI driver that OK stored in the first.
        settings->setValue("Video/OutputDriver", stored);
        settings->setValue("Video/Output", "DeckLink Mini Monitor");
        settings->setValue("Video/outputBMformat", 1752184112);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_EQ(driver->currentText(), QStringLiteral("NDI\u00AE"));
        ASSERT_EQ(tree->topLevelItemCount(), 1) << "the user can still choose the output offered";

        // The combo already shows NDI, yet the stored driver must survive a Cancel: falling back
        // for display alone writes nothing.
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
    // Takes back the selection made on showing. OK must then leave out even the driver, though the
    // combo still names a valid one.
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
    // Compared with the geometry the dialog really has and not with placed, because Qt enlarges
    // 300 x 250 if the dialog's minimum size is larger.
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
    // The stored corner lies 500 pixels past the right and bottom edges, so without a correction
    // the centre would be outside the area.
    EXPECT_TRUE(area.contains(dialog->geometry().center()));
}

// Every text of the dialog's context marked, to see which are re-applied.
class Marker final : public QTranslator
{
public:
    // A null string for other contexts makes Qt go on to the next translator or the source text,
    // so only this dialog's texts get the mark.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return QByteArray(context) == "choosevideoio" ? QStringLiteral("~") + QString::fromUtf8(source) : QString();
    }
    // A QTranslator with no file loaded counts as empty, and installing an empty one sends no
    // LanguageChange event.
    bool isEmpty() const override { return false; }
};

TEST_F(VideoIO, LanguageChangeReappliesTheTextsAndRebuildsTheList)
{
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    Marker marker;
    QCoreApplication::installTranslator(&marker);
    // QApplication posts the language change to the top-level windows, so the dialog gets it only
    // once events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("~Choose Video"));
    EXPECT_EQ(ok->text(), QStringLiteral("~Ok"));
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("~Output"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("~Local NDI (Bridge)"));
    EXPECT_EQ(driver->currentText(), QStringLiteral("NDI\u00AE")) << "driver names are not translated";
    QCoreApplication::removeTranslator(&marker);
    QCoreApplication::processEvents();
    // The mark is gone again, so the texts are made from their source each time and not from what
    // the widget showed.
    EXPECT_EQ(ok->text(), QStringLiteral("Ok"));
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the first widget, which the fixture creates in SetUp. It takes Qt's own
    // arguments out of argv, and GoogleTest gets the rest. No platform is set here, so an
    // offscreen run needs QT_QPA_PLATFORM from the environment.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
