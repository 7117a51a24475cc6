// Keyboard bindings: defaults, reading and writing the settings, capturing keys in the editor,
// and the road of a key press to the player, the editor and the live window.

#include "app/tools/keycommands.h"
#include "app/tools/keydispatch.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// Follows a key binding from the stored settings through the editor's table to the windows that
// act on it. The first tests build the editor on a temporary ini file and compare entries, table
// and stored values. The Capture tests show the editor, where a key press fills the new row
// instead of running a command. The Dispatch tests put a dispatcher in front of three recording
// targets and check who is asked, in which order and with which command. A lookup yields three
// numbers, for player, editor and live window, with 0 meaning no command.
constexpr int kKeypad = Qt::KeypadModifier;

// The directory is declared before the settings, because the settings' path is built from it and
// they must be destroyed before it is removed.
struct Ini {
    QTemporaryDir dir;
    std::unique_ptr<QSettings> s { std::make_unique<QSettings>(dir.filePath("t.brup"), QSettings::IniFormat) };
    // Writes pending changes out and continues with a new settings object on the same path, as a
    // restarted program would.
    void reopen()
    {
        s->sync();
        s = std::make_unique<QSettings>(dir.filePath("t.brup"), QSettings::IniFormat);
    }
};

// Bindings are looked up on ShortcutOverride, which Qt sends ahead of the key press itself, so the
// helper builds that type.
QKeyEvent press(int key, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    return QKeyEvent(QEvent::ShortcutOverride, key, m);
}

// Gives the commands for player, editor and live window in that order. The list is empty while the
// shown editor takes the key for itself.
QList<int> lookup(KeyCommands& k, int key, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent e = press(key, m);
    return k.HandleKey(&e);
}

TEST(KeyCommands, WithoutStoredBindingsTheElevenUsableDefaultsStand)
{
    Ini ini;
    KeyCommands k(ini.s.get());
    ASSERT_EQ(k.entries().size(), 11);
    // Kept in order, with every value, also those no context offers.
    EXPECT_EQ(k.entries()[0], (KeyCommandEntry { Qt::Key_MediaPlay, 0, 2, 2, 0 }));
    EXPECT_EQ(k.entries()[7], (KeyCommandEntry { Qt::Key_Up, kKeypad, 12, 0, 8 }));
    EXPECT_EQ(k.entries()[10], (KeyCommandEntry { Qt::Key_MediaNext, 0, 15, 0, 0 }));
    for (const KeyCommandEntry& e : k.entries())
        EXPECT_NE(e.key, 'L') << "the recordings-list binding is offered by no context";
    EXPECT_EQ(k.table()->rowCount(), 11);
}

// A stored size marks the bindings as saved, even when it is the one thing stored. The defaults
// therefore stay away, and the missing array reads as an empty list.
TEST(KeyCommands, StoredSizeWithoutArrayMeansNoBindings)
{
    Ini ini;
    ini.s->setValue("KeyboardCommands/Size", 3);
    KeyCommands k(ini.s.get());
    EXPECT_TRUE(k.entries().isEmpty());
}

TEST(KeyCommands, SavedBindingsComeBackAndKeylessRowsAreDropped)
{
    Ini ini;
    {
        KeyCommands k(ini.s.get());
        k.show();
        k.on_Add_pressed(); // a row that never gets a key
        ASSERT_EQ(k.entries().size(), 12);
        // The live command of the first row changes to Mic through its combo box.
        auto* live = qobject_cast<QComboBox*>(k.table()->cellWidget(0, 3));
        ASSERT_NE(live, nullptr);
        // The box is set by position, not by command number, so the command is first looked up in
        // the list that fills it.
        live->setCurrentIndex(k.liveList().indexOf(KeyCommands::Mic));
        k.on_Ok_pressed();
        EXPECT_EQ(k.entries().size(), 11);
        // Twelve rows were in the table at saving, but one had no key. The count keeps it while
        // the array leaves it out, so the two stored sizes differ by one.
        EXPECT_EQ(ini.s->value("KeyboardCommands/Size").toInt(), 12) << "the count includes rows without a key";
        EXPECT_EQ(ini.s->value("KeyboardCommands/List/size").toInt(), 11);
    }
    ini.reopen();
    KeyCommands again(ini.s.get());
    ASSERT_EQ(again.entries().size(), 11);
    EXPECT_EQ(again.entries()[0].live, int(KeyCommands::Mic));
    // The change touched the live command alone: player and editor keep their 2, and Mic is 5.
    EXPECT_EQ(lookup(again, Qt::Key_MediaPlay), (QList<int> { 2, 2, 5 }));
}

TEST(KeyCommands, SavingFewerLeavesOldElementsUnread)
{
    Ini ini;
    KeyCommands k(ini.s.get());
    k.show();
    // This first save writes all eleven elements, so that the second, shorter one has something to
    // leave behind.
    k.on_Ok_pressed();
    k.show();
    k.table()->setCurrentCell(0, 0);
    k.table()->selectRow(0);
    k.on_Delete_pressed();
    k.on_Ok_pressed();
    ini.reopen();
    EXPECT_EQ(ini.s->value("KeyboardCommands/List/size").toInt(), 10);
    // QSettings numbers array elements from 1, so the eleventh of the first save is List/11. The
    // new size of 10 is what keeps readers away from it.
    EXPECT_TRUE(ini.s->contains("KeyboardCommands/List/11/key")) << "an element beyond the size stays";
    KeyCommands again(ini.s.get());
    EXPECT_EQ(again.entries().size(), 10);
    // The first row was deleted, so the binding that used to be second now leads the list.
    EXPECT_EQ(again.entries()[0].key, int(Qt::Key_Delete));
}

// An entry needs at least one command that its context offers. The first has just the unknown live
// command 19 and goes; the second stays for its live command 6, and its unknown player command 99
// is carried along unchanged.
TEST(KeyCommands, StoredValuesOutsideEveryContextAreDroppedOnReading)
{
    Ini ini;
    ini.s->setValue("KeyboardCommands/Size", 2);
    ini.s->beginWriteArray("KeyboardCommands/List");
    ini.s->setArrayIndex(0);
    ini.s->setValue("key", int('Z'));
    ini.s->setValue("live", 19); // offered nowhere
    ini.s->setArrayIndex(1);
    ini.s->setValue("key", int('Y'));
    ini.s->setValue("live", 6);
    ini.s->setValue("player", 99); // kept in the entry, shown as None
    ini.s->endArray();
    KeyCommands k(ini.s.get());
    ASSERT_EQ(k.entries().size(), 1);
    EXPECT_EQ(k.entries()[0], (KeyCommandEntry { 'Y', 0, 99, 0, 6 }));
    auto* player = qobject_cast<QComboBox*>(k.table()->cellWidget(0, 1));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->currentIndex(), 0);
}

// Ctrl and Alt are spelled out in front, followed by the keypad mark. Shift and Meta leave no
// trace in the name, so two different bindings can read the same in the table.
TEST(KeyCommands, KeyNames)
{
    Ini ini;
    KeyCommands k(ini.s.get());
    const struct {
        int key, mods;
        const char* name;
    } cases[] = {
        { Qt::Key_Enter, kKeypad, "Keypad Enter" },
        { 'X', Qt::ShiftModifier, "X" },
        { 'x', 0, "X" },
        { Qt::Key_F1, 0, "0" },
        { Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+Space-bar" },
        { Qt::Key_MediaPrevious, Qt::MetaModifier, "Media previous" },
        { Qt::Key_PageDown, Qt::AltModifier | kKeypad, "Alt+Keypad Page down" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(k.KeyName(c.key, c.mods).toStdString(), c.name) << c.key;
}

// Starts each test with the editor shown and active and with one fresh row that has no key yet.
// This row, the twelfth, is where the next captured key goes.
class Capture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        k = std::make_unique<KeyCommands>(ini.s.get());
        k->show();
        k->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(k.get()));
        k->on_Add_pressed();
        row = k->table()->rowCount() - 1;
    }
    QString keyCell(int r) const { return qobject_cast<QLabel*>(k->table()->cellWidget(r, 0))->text(); }
    Ini ini;
    std::unique_ptr<KeyCommands> k;
    int row = 0;
};

TEST_F(Capture, ShiftXIsShownAsXButKeepsTheShiftBit)
{
    EXPECT_TRUE(lookup(*k, 'X', Qt::ShiftModifier).isEmpty());
    EXPECT_EQ(keyCell(row), "X");
    EXPECT_EQ(k->entries()[row].key, 'X');
    EXPECT_EQ(k->entries()[row].modifiers, int(Qt::ShiftModifier));
    k->on_Ok_pressed();
    // While the editor is shown, a key is captured and not looked up. Nothing here answers its
    // hide signal, so the test hides it before using lookup for real.
    k->hide(); // as the main window does on hideme
    // A plain X still finds the default binding, not the new one.
    EXPECT_EQ(lookup(*k, 'X'), (QList<int> { 0, 0, 3 }));
    EXPECT_EQ(lookup(*k, 'X', Qt::ShiftModifier), (QList<int> { 0, 0, 0 }));
}

TEST_F(Capture, ModifierKeysAloneAndEscChangeNothingButMetaIsCaptured)
{
    for (int key : { int(Qt::Key_Escape), int(Qt::Key_Shift), int(Qt::Key_Control), int(Qt::Key_Alt) }) {
        EXPECT_TRUE(lookup(*k, key).isEmpty());
        EXPECT_EQ(k->entries()[row].key, 0) << key;
    }
    // Meta counts as a key of its own here, unlike Shift, Ctrl and Alt, which are just modifiers
    // of the key to come.
    EXPECT_TRUE(lookup(*k, Qt::Key_Meta).isEmpty());
    EXPECT_EQ(k->entries()[row].key, int(Qt::Key_Meta));
}

// One key may have one binding. C is already bound in row 5, so the selection jumps there and the
// new row stays without a key.
TEST_F(Capture, AKeyBoundAlreadySelectsItsRowAndChangesNothing)
{
    EXPECT_TRUE(lookup(*k, 'C').isEmpty());
    EXPECT_EQ(k->entries()[row].key, 0);
    EXPECT_EQ(k->table()->currentRow(), 5);
}

TEST_F(Capture, ClosingDiscardsUnsavedCaptures)
{
    lookup(*k, 'J');
    ASSERT_EQ(k->entries()[row].key, 'J');
    k->close(); // the window's close button, like Cancel
    // The new row is gone with its key and the eleven stored or default bindings are back, so J
    // finds nothing. The window's place is kept all the same.
    EXPECT_EQ(k->entries().size(), 11);
    EXPECT_EQ(lookup(*k, 'J'), (QList<int> { 0, 0, 0 }));
    EXPECT_TRUE(ini.s->contains("Geometry/KeyboardEditor"));
}

TEST_F(Capture, EnterAndEscNeverCloseTheDialog)
{
    QTest::keyClick(k.get(), Qt::Key_Escape);
    QTest::keyClick(k.get(), Qt::Key_Return);
    EXPECT_TRUE(k->isVisible());
}

// A window of the dispatch that records what it was asked and answers as told.
struct Target final : KeyCommandTarget {
    QWidget* w = nullptr;
    int answer = 0;
    std::vector<int>* order = nullptr;
    int tag = 0;
    std::vector<int> asked;
    QWidget* window() const override { return w; }
    // The answer steers the dispatcher: 1 means handled, 0 passes the key to the next window, and
    // -1 ends the round but leaves the key to the focused widget.
    int KeyCommand(int command, QKeyEvent*) override
    {
        asked.push_back(command);
        if (order)
            order->push_back(tag);
        return answer;
    }
};

// Connects three targets to one dispatcher that works on the default bindings. All three write
// their tag into the same list, which shows the order across windows, while each keeps its own
// list of commands asked.
class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        k = std::make_unique<KeyCommands>(ini.s.get());
        d = std::make_unique<KeyCommandDispatcher>(k.get());
        player.w = &playerWindow;
        editor.w = &editorWindow;
        live.w = &liveWindow;
        player.order = editor.order = live.order = &order;
        player.tag = 1;
        editor.tag = 2;
        live.tag = 3;
        d->setPlayer(&player);
        d->setEditor(&editor);
        d->setLive(&live);
        // The probe reads the member at the time of each key, so a test can switch the active
        // window after setup without real window focus.
        d->setActiveWindowProbe([this] { return active; });
        playerWindow.show();
        active = &liveWindow;
    }
    // True when the filter took the event.
    bool send(int key, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::ShortcutOverride, key, m);
        // A new key event counts as accepted in Qt. Clearing the flag first makes the comparison
        // below mean that the filter itself accepted it.
        e.setAccepted(false);
        const bool taken = d->eventFilter(&liveWindow, &e);
        EXPECT_EQ(taken, e.isAccepted());
        return taken;
    }
    Ini ini;
    std::unique_ptr<KeyCommands> k;
    std::unique_ptr<KeyCommandDispatcher> d;
    QWidget playerWindow, editorWindow, liveWindow;
    Target player, editor, live;
    std::vector<int> order;
    QWidget* active = nullptr;

    friend class KeyCommandDispatcher;
};

TEST_F(Dispatch, PlayerFirstThenEditorThenLive)
{
    EXPECT_FALSE(send('C'));
    // Every target answers 0, so the key passes through all three and is not taken. C has just a
    // live command, 6, so the player is asked with 0.
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(player.asked, (std::vector<int> { 0 })) << "the player is asked even for 0";
    EXPECT_EQ(live.asked, (std::vector<int> { 6 }));
    live.answer = 1;
    EXPECT_TRUE(send('C'));
}

TEST_F(Dispatch, AHandledKeyGoesNoFurther)
{
    player.answer = 1;
    EXPECT_TRUE(send(Qt::Key_Up, Qt::KeypadModifier));
    EXPECT_EQ(player.asked, (std::vector<int> { 12 }));
    EXPECT_TRUE(editor.asked.empty());
    EXPECT_TRUE(live.asked.empty());
}

// The default for keypad Up is 12 for the player and 8 for the live window. A hidden player is
// skipped altogether, while the editor is asked although its window was never shown.
TEST_F(Dispatch, KeypadUpWithThePlayerHiddenReachesTheLiveWindowAsEight)
{
    playerWindow.hide();
    EXPECT_FALSE(send(Qt::Key_Up, Qt::KeypadModifier));
    EXPECT_TRUE(player.asked.empty());
    EXPECT_EQ(editor.asked, (std::vector<int> { 0 }));
    EXPECT_EQ(live.asked, (std::vector<int> { 8 }));
}

// The live window would have taken the key, so a false result with nobody else asked shows that -1
// both stops the round and leaves the event alone.
TEST_F(Dispatch, MinusOneFromAWindowWithFocusInALineEditLetsTheKeyGoOn)
{
    player.answer = -1;
    live.answer = 1;
    EXPECT_FALSE(send('C'));
    EXPECT_TRUE(editor.asked.empty());
    EXPECT_TRUE(live.asked.empty());
}

TEST_F(Dispatch, NothingHappensWhileAnotherWindowIsActive)
{
    QWidget other;
    active = &other;
    EXPECT_FALSE(send('C'));
    EXPECT_TRUE(order.empty());
    // No active window at all is treated like a foreign one.
    active = nullptr;
    EXPECT_FALSE(send('C'));
    EXPECT_TRUE(order.empty());
}

// One key stroke brings a ShortcutOverride and then a KeyPress. Acting on both would run a command
// twice.
TEST_F(Dispatch, OtherEventsPassUntouched)
{
    QKeyEvent e(QEvent::KeyPress, 'C', Qt::NoModifier);
    EXPECT_FALSE(d->eventFilter(&liveWindow, &e));
    EXPECT_TRUE(order.empty());
}

TEST_F(Dispatch, ARealKeyPressInTheActiveWindowReachesTheLiveTarget)
{
    // Through the application's filter, as in the program.
    d->setActiveWindowProbe({});
    playerWindow.hide();
    liveWindow.show();
    liveWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&liveWindow));
    qApp->installEventFilter(d.get());
    live.answer = 1;
    QTest::keyClick(&liveWindow, Qt::Key_R);
    // The filter comes off before the assertion, since a failed one leaves the test at once.
    qApp->removeEventFilter(d.get());
    ASSERT_FALSE(live.asked.empty());
    EXPECT_EQ(live.asked.front(), int(KeyCommands::Record));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
