// The dial pad: typing, selection, undo and delete, the history and its persistence, and the
// tones that reach the engine only while a call is up.
#include "phonebook/dialpad.h"
#include "stationwindowtest.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Pad and entry are children of host, which deletes them with itself. A test may still delete the
// pad early: Qt then takes it off its parent, so it is not deleted twice.
class DialPadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("BRENVA.brup"), QSettings::IniFormat);
    }
    void make(const QStringList& history = {})
    {
        // Stored before the pad is made, because the pad takes its history from the settings.
        // Without an argument the stored list stays as it is.
        if (!history.isEmpty())
            settings->setValue("Options/Dailhistory", history);
        host = std::make_unique<QWidget>();
        pad = new DialPad(settings.get(), &link, host.get());
        input = new DialInput(host.get());
        pad->AttachInput(input);
        auto* column = new QVBoxLayout(host.get());
        column->addWidget(input);
        column->addWidget(pad);
        host->show();
    }
    QLineEdit* line() const { return input->EntryLine(); }
    void press(const char* keys)
    {
        for (const char* k = keys; *k; ++k) {
            // Digits 1 to 9 are their own codes, then come * as 10, 0 as 11 and # as 12. So "0*#9"
            // presses 11, 10, 12 and 9, which are also the tones expected below.
            const int code = *k == '*' ? 10 : *k == '0' ? 11 : *k == '#' ? 12 : *k - '0';
            pad->key(code)->click();
        }
    }
    QPushButton* tool(const char* name) const { return pad->findChild<QPushButton*>(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    FakeStationLink link;
    std::unique_ptr<QWidget> host;
    DialPad* pad = nullptr;
    DialInput* input = nullptr;
};

} // namespace

TEST_F(DialPadTest, KeysTypeAndSendTonesOnlyDuringACall)
{
    make();
    press("12*0#");
    EXPECT_EQ(line()->text(), "12*0#");
    host->resize(260, 480);
    shot(host.get(), "dialpad");
    EXPECT_TRUE(link.tones.empty()) << "idle: the keys only type";

    link.active = true;
    press("0*#9");
    EXPECT_EQ(line()->text(), "12*0#0*#9");
    const std::vector<std::pair<int, int>> expected { { 11, 100 }, { 10, 100 }, { 12, 100 }, { 9, 100 } };
    EXPECT_EQ(link.tones, expected);
}

TEST_F(DialPadTest, SelectionIsReplacedOrDeleted)
{
    make();
    line()->setText("1234");
    host->activateWindow();
    (void)QTest::qWaitForWindowActive(host.get(), 2000);
    line()->setFocus();
    QApplication::processEvents();
    // The result of the wait is ignored; this check decides whether the entry really got the
    // focus.
    ASSERT_TRUE(line()->hasFocus());
    line()->setSelection(1, 2); // "23"
    press("9");
    // The 9 takes the place of "23" and the cursor stands behind it, at 2. With nothing selected,
    // Delete then removes the character before the cursor, the 9, leaving "14".
    EXPECT_EQ(line()->text(), "194");
    EXPECT_EQ(line()->cursorPosition(), 2);
    tool("buttonDelete")->click();
    EXPECT_EQ(line()->text(), "14");
}

TEST_F(DialPadTest, HistoryOrderUndoAndPersistence)
{
    make({ "555", "123" });
    EXPECT_EQ(line()->text(), "555") << "the newest number is offered";
    line()->setText("123");
    // The number is already second in the list: it moves to the front and is not entered twice.
    pad->AddToHistory();
    EXPECT_EQ(pad->history(), (QStringList { "123", "555" }));
    line()->setText("whatever");
    tool("buttonUndo")->click();
    EXPECT_EQ(line()->text(), "123");

    line()->setText(QString(300, QLatin1Char('7')));
    EXPECT_EQ(pad->Number().size(), 254);

    // The pop-up: a row fills the entry; Clear empties the history, written when the pad goes.
    tool("buttonRecent")->click();
    shot(pad->historyPopup(), "dialpad_history");
    QListWidget* list = pad->historyPopup()->list();
    ASSERT_EQ(list->count(), 2);
    // The signal is emitted by hand in place of a click on row 1, the older number.
    emit list->itemClicked(list->item(1));
    EXPECT_EQ(line()->text(), "555");
    EXPECT_FALSE(pad->historyPopup()->isVisible());
    // The pad writes its history as it is destroyed. Picking 555 only filled the entry, so the
    // saved order is unchanged.
    delete pad;
    EXPECT_EQ(settings->value("Options/Dailhistory").toStringList(), (QStringList { "123", "555" }));

    make();
    tool("buttonRecent")->click();
    pad->historyPopup()->findChild<QPushButton*>("pushClear")->click();
    EXPECT_TRUE(pad->history().isEmpty());
    // With the history cleared, Undo has nothing to offer and empties the entry.
    tool("buttonUndo")->click();
    EXPECT_TRUE(line()->text().isEmpty());
    delete pad;
    EXPECT_TRUE(settings->value("Options/Dailhistory").toStringList().isEmpty());
}
