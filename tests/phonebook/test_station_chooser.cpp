// The station chooser over a real store: tabs, rows, filter and sort, selection through the
// store, editing and removing, and the restrictions while a connection runs.
#include "phonebook/choosestation.h"
#include "phonebooktest.h"
#include "stationwindowtest.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

namespace
{

// Runs the station chooser on a phonebook store with real files, while a fake link plays the
// connection and the fixture's recording controller notes which stations the store hands on. Most
// tests call openWith, which writes local.csv, loads it, selects its first station, clears the
// controller's record and shows the window. They then act through tree signals, buttons, tabs and
// actions, and compare plain lists of row, folder and tab texts. Store, settings and controller
// come from the base fixture and are shared with the chooser, so a test can change the store
// directly and look at the window afterwards.
class ChooserTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the chooser is built on its store and settings.
        StoreFixture::SetUp();
        chooser = std::make_unique<choosestation>(store.get(), settings.get(), &link);
    }
    void TearDown() override
    {
        // The chooser holds plain pointers to the store and settings, so it has to be gone before
        // the base fixture takes those down.
        chooser.reset();
        StoreFixture::TearDown();
    }
    // Local book of the given stations, nothing else; then the window opens.
    void openWith(const std::vector<StationProfile>& local)
    {
        // The file must be in place before the load. Selecting the first station gives each test a
        // known starting point, and the reset afterwards drops what loading and selecting
        // recorded, so a later count of one means one action by the test.
        writeBook("local.csv", csvOf(local));
        store->LoadAllPhonebooks();
        store->NewSelection(kLocalBook, 0);
        lib.reset();
        chooser->show();
    }
    QTreeWidget* tree() const { return chooser->tree(); }
    template <class W> W* w(const char* name) const { return chooser->findChild<W*>(QString::fromLatin1(name)); }
    // The station rows as shown, in view order.
    QStringList rows() const
    {
        // Hidden rows are skipped, so the list is what a filter leaves. Folders are walked one
        // after the other, which keeps each station in the order the tree currently holds.
        QStringList out;
        for (int t = 0; t < tree()->topLevelItemCount(); ++t) {
            QTreeWidgetItem* folder = tree()->topLevelItem(t);
            for (int c = 0; c < folder->childCount(); ++c)
                if (!folder->child(c)->isHidden())
                    out << folder->child(c)->text(0);
        }
        return out;
    }
    QStringList folders() const
    {
        // Unlike rows(), this does not look at the hidden flag: a folder drops out of the list
        // only when it has left the tree.
        QStringList out;
        for (int t = 0; t < tree()->topLevelItemCount(); ++t)
            out << tree()->topLevelItem(t)->text(0);
        return out;
    }
    QTreeWidgetItem* row(const QString& name) const
    {
        // Finds hidden rows too, and the first one when names repeat; null when there is none. The
        // tests look a row up again for each step instead of keeping the pointer across a refill
        // of the tree.
        for (int t = 0; t < tree()->topLevelItemCount(); ++t) {
            QTreeWidgetItem* folder = tree()->topLevelItem(t);
            for (int c = 0; c < folder->childCount(); ++c)
                if (folder->child(c)->text(0) == name)
                    return folder->child(c);
        }
        return nullptr;
    }
    QStringList tabTexts() const
    {
        QStringList out;
        for (int i = 0; i < chooser->tabBar()->count(); ++i)
            out << chooser->tabBar()->tabText(i);
        return out;
    }
    void filter(const QString& text)
    {
        // setText does not emit textEdited, which Qt reserves for typing, so the signal is sent by
        // hand to play the user.
        w<QLineEdit>("editFilter")->setText(text);
        emit w<QLineEdit>("editFilter")->textEdited(text);
    }
    // The signal is emitted directly, without a mouse event. It does not move the tree's current
    // item, so tests that need one set it themselves, and it gets through even when the tree is
    // disabled.
    void click(QTreeWidgetItem* item) { emit tree()->itemClicked(item, 0); }

    FakeStationLink link;
    std::unique_ptr<choosestation> chooser;
};

// Stations that differ only by name, in the order given; that order becomes their index in the
// book.
std::vector<StationProfile> named(std::initializer_list<const char*> names, const char* folder = "")
{
    std::vector<StationProfile> out;
    for (const char* n : names)
        out.push_back(makeTestStation(n, "10.0.0.1:5004", CONN_RTP, folder));
    return out;
}

} // namespace

TEST_F(ChooserTest, ClickMakesTheStationCurrentThroughTheStore)
{
    openWith(named({ "Alpha", "Beta", "Gamma" }));
    ASSERT_NE(row("Beta"), nullptr);
    click(row("Beta"));
    ASSERT_EQ(lib.profiles.size(), 1u) << "one station handed to the controller";
    EXPECT_STREQ(lib.profiles[0].name, "Beta");
    // The whole list is compared, so a second report to the controller would fail as well as a
    // different value.
    EXPECT_EQ(lib.remote, std::vector<int> { -2 });
    // Beta is the second of the three stations written, so index 1.
    EXPECT_EQ(store->currentIndex(), 1);
    EXPECT_EQ(settings->value("Stations/laststation").toString(), "Beta");

    // A double click on a station selects it and closes; on a folder it does neither.
    QSignalSpy hides(chooser.get(), &choosestation::hideme);
    // Forgets the single click, so the count of one below belongs to the double click alone.
    lib.reset();
    emit tree()->itemDoubleClicked(row("Gamma"), 0);
    EXPECT_EQ(lib.profiles.size(), 1u);
    EXPECT_EQ(hides.count(), 1);
}

TEST_F(ChooserTest, FilterAndSortAsATable)
{
    auto stations = named({ "Lab", "zeta", "ABBA", "cab", "abc", "ABC", "Other" });
    openWith(stations);
    // One shown book: no folder level.
    EXPECT_EQ(tree()->rootIndex(), tree()->model()->index(0, 0));

    struct FilterCase {
        const char* text;
        QStringList shown;
    };
    // Matching ignores case and finds the text anywhere in the name: "ab" hits Lab at its end and
    // ABBA at its start, but neither zeta nor Other. Sorting is still off, so the hits keep the
    // file's order. The empty text comes last, right after a filter that matched nothing, to show
    // that every row returns.
    const FilterCase filters[] = {
        { "ab", { "Lab", "ABBA", "cab", "abc", "ABC" } },
        { "AB", { "Lab", "ABBA", "cab", "abc", "ABC" } },
        { "zz", {} },
        { "", { "Lab", "zeta", "ABBA", "cab", "abc", "ABC", "Other" } },
    };
    shot(chooser.get(), "chooser_local");
    for (const FilterCase& f : filters) {
        filter(QString::fromLatin1(f.text));
        EXPECT_EQ(rows(), f.shown) << f.text;
    }
    EXPECT_EQ(folders().size(), 1);
    filter("zz");
    EXPECT_TRUE(folders().isEmpty()) << "a folder without a match goes";
    // Brings all seven rows back, since the sorting checks below need the full list.
    filter(QString());

    // Sorting by name puts "abc" and "ABC" side by side whatever their case.
    w<QCheckBox>("Sort")->click();
    EXPECT_EQ(settings->value("Stations/Sort").toInt(), 1);
    tree()->sortByColumn(0, Qt::AscendingOrder);
    const QStringList byName = rows();
    // Ignoring case, the order starts ABBA, abc, ABC, so the difference is 2 - 1 = 1. Sorting by
    // character code would put ABC at 1 and abc behind Lab and Other at 4, giving -3.
    EXPECT_EQ(byName.indexOf("ABC") - byName.indexOf("abc"), 1) << byName.join(",").toStdString();
    EXPECT_EQ(byName.first(), "ABBA");
    EXPECT_EQ(byName.last(), "zeta");
    EXPECT_EQ(settings->value("Stations/SortColumn").toInt(), 0);
}

TEST_F(ChooserTest, LastUsedSortPutsNeverUsedLastBothWays)
{
    openWith(named({ "Never", "Old", "New", "Never2" }));
    Phonebook* local = store->book(kLocalBook);
    QLocale locale = QLocale::system();
    // The book keeps the time as text in the system's short format, so the test writes it that
    // way. The index is the place in the file: 1 is Old, 2 is New; the two others get no time.
    local->SetLastUsed(locale.toString(QDateTime(QDate(2020, 1, 1), QTime(10, 0)), QLocale::ShortFormat), 1);
    local->SetLastUsed(locale.toString(QDateTime(QDate(2024, 1, 1), QTime(10, 0)), QLocale::ShortFormat), 2);
    w<QCheckBox>("Sort")->click();
    tree()->sortByColumn(2, Qt::AscendingOrder);
    QStringList r = rows();
    // Only the first two rows are fixed, because the order among the stations never used is left
    // open.
    EXPECT_EQ(r.mid(0, 2), (QStringList { "Old", "New" }));
    tree()->sortByColumn(2, Qt::DescendingOrder);
    r = rows();
    // Descending order turns the dated rows round and nothing else. Merely reversing the ascending
    // list would bring the never-used stations to the top.
    EXPECT_EQ(r.mid(0, 2), (QStringList { "New", "Old" }));
    EXPECT_TRUE(r.mid(2).contains("Never") && r.mid(2).contains("Never2"));
    EXPECT_EQ(settings->value("Stations/SortColumn").toInt(), 2);
    // 1 is the value of Qt::DescendingOrder, the order of the last sort.
    EXPECT_EQ(settings->value("Stations/SortOrder").toInt(), 1);
}

// The stored text keeps the system's format; the column shows the time in the language of the
// windows (the default locale, which the language switch sets), a month name included.
TEST_F(ChooserTest, LastUsedShowsTheWindowsLanguage)
{
    openWith(named({ "Old", "Never" }));
    Phonebook* local = store->book(kLocalBook);
    const QDateTime used(QDate(2024, 3, 5), QTime(10, 0));
    local->SetLastUsed(QLocale::system().toString(used, QLocale::ShortFormat), 0);
    // Expectations are built from the time as read back, not from the one written: the short
    // format can lose the seconds and the century.
    const QDateTime stored = QDateTime::fromMSecsSinceEpoch(local->lastUsedMs(0));
    // Day 5 and month 3 could change places in a format read the wrong way round, which would
    // spoil the month checks below.
    ASSERT_EQ(stored.date().month(), 3);
    const struct {
        QLocale::Language language;
    } languages[] = { { QLocale::German }, { QLocale::French }, { QLocale::English } };
    for (const auto& l : languages) {
        SCOPED_TRACE(QLocale::languageToString(l.language).toStdString());
        // The default locale has to change before the window is shown again, because the text
        // checked below must be the one made for this language.
        QLocale::setDefault(QLocale(l.language));
        chooser->hide();
        chooser->show();
        QTreeWidgetItem* row = nullptr;
        for (int t = 0; t < tree()->topLevelItemCount(); ++t)
            for (int c = 0; c < tree()->topLevelItem(t)->childCount(); ++c)
                if (tree()->topLevelItem(t)->child(c)->text(0) == "Old")
                    row = tree()->topLevelItem(t)->child(c);
        ASSERT_NE(row, nullptr);
        // A two-digit year can be read back as 1924 instead of 2024. Any year before 1970 is
        // therefore moved on by 100, so that the expected text has the right century.
        QDateTime shown = stored.date().year() < 1970 ? stored.addYears(100) : stored;
        EXPECT_EQ(row->text(2), QLocale(l.language).toString(shown, QLocale::ShortFormat));
        const QString systemMonth = QLocale::system().monthName(3, QLocale::ShortFormat);
        // Says something only where the two languages write March differently; the round in the
        // system's own language skips it.
        if (QLocale(l.language).monthName(3, QLocale::ShortFormat) != systemMonth)
            EXPECT_FALSE(row->text(2).contains(systemMonth)) << row->text(2).toStdString();
    }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(QLocale::system());
}

TEST_F(ChooserTest, TabsOnePerFileWithHistoryLast)
{
    openWith(named({ "One" }));
    EXPECT_EQ(tabTexts(), (QStringList { "local", "History" })) << "History is always listed";
    EXPECT_FALSE(chooser->tabBar()->isHidden());

    // A second file with a dotted name, and History filled.
    writeBook("studio.v2.csv", csvOf(named({ "S1", "S2" }, "Folder A")));
    // The tab text ends at the first dot, so studio.v2.csv becomes "studio", while the full file
    // name still appears in the question asked before removal.
    ASSERT_GT(store->ReadPhonebookFile("studio.v2.csv", "studio.v2.csv"), 0);
    StationProfile h = makeTestStation("Called");
    store->book(kHistoryBook)->AddEntry(&h);
    // The store was filled behind the window's back, so the tabs are rebuilt by hand before they
    // are compared.
    chooser->InitPhoneBookList(true);
    EXPECT_EQ(tabTexts(), (QStringList { "local", "studio", "History" }));
    EXPECT_FALSE(chooser->tabBar()->isHidden());
    chooser->tabBar()->setCurrentIndex(1);
    EXPECT_EQ(rows(), (QStringList { "S1", "S2" }));
    shot(chooser.get(), "chooser_tabs");

    // Removing a phonebook asks first; only Yes removes, never the first tab's book.
    {
        // Each answer lives in its own block, so the No is gone before the Yes is set up.
        ConfirmAnswer no(false);
        chooser->action("actionRemovePhonebook")->trigger();
        EXPECT_EQ(no.questions.size(), 1);
        EXPECT_EQ(tabTexts().size(), 3);
    }
    {
        ConfirmAnswer yes(true);
        chooser->action("actionRemovePhonebook")->trigger();
        EXPECT_TRUE(yes.questions.value(0).startsWith("Delete Phonebook|Removing \"studio.v2.csv\""));
        EXPECT_EQ(tabTexts(), (QStringList { "local", "History" }));
        // Removing the phonebook takes its file along, not just the tab.
        EXPECT_FALSE(QFile::exists(bookPath("studio.v2.csv")));
        chooser->tabBar()->setCurrentIndex(0);
        chooser->action("actionRemovePhonebook")->trigger();
        // The count is still the one from the studio book: on the first tab the action stops
        // before it even asks.
        EXPECT_EQ(yes.questions.size(), 1) << "the local book is never removed";
    }
}

TEST_F(ChooserTest, LockedStationsSelectButCannotBeEditedOrRemoved)
{
    auto stations = named({ "Open", "Locked" });
    // The flag is set before openWith writes the file, so the chooser sees a station that was
    // locked on loading.
    stations[1].locked = 1;
    openWith(stations);
    QSignalSpy edits(chooser.get(), &choosestation::EditStation);
    click(row("Locked"));
    EXPECT_EQ(lib.profiles.size(), 1u);
    EXPECT_FALSE(w<QPushButton>("Edit")->isEnabled());
    EXPECT_FALSE(chooser->action("actionRemoveStation")->isEnabled());
    tree()->setCurrentItem(row("Locked"));
    // click() does nothing on a disabled button. Enabling it by hand lets the click through and
    // shows that the handler refuses a locked station by itself, whatever the button's state.
    w<QPushButton>("Edit")->setEnabled(true);
    w<QPushButton>("Edit")->click();
    EXPECT_EQ(edits.count(), 0);

    click(row("Open"));
    EXPECT_TRUE(w<QPushButton>("Edit")->isEnabled());
    tree()->setCurrentItem(row("Open"));
    w<QPushButton>("Edit")->click();
    ASSERT_EQ(edits.count(), 1);
    // The signal carries the book as its second argument and the station's index in that book as
    // its third.
    EXPECT_EQ(edits[0][1].toInt(), kLocalBook);
    EXPECT_EQ(edits[0][2].toInt(), 0);

    // Removing a station asks and goes through the store.
    ConfirmAnswer yes(true);
    tree()->setCurrentItem(row("Open"));
    chooser->action("actionRemoveStation")->trigger();
    EXPECT_EQ(yes.questions.value(0), "Delete Station|Removing \"Open\",\nAre you sure ?");
    EXPECT_EQ(rows(), QStringList { "Locked" });
    EXPECT_EQ(store->book(kLocalBook)->count(), 1);
}

TEST_F(ChooserTest, ConnectionRestrictsTheChoice)
{
    openWith(named({ "A", "B" }));
    link.running = true;
    chooser->SetLiveActive(true);
    EXPECT_FALSE(tree()->isEnabled());
    EXPECT_FALSE(w<QPushButton>("AddNew")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("Edit")->isEnabled());
    EXPECT_FALSE(w<QCheckBox>("Sort")->isEnabled());
    // Reaches the chooser although the tree is disabled, which a real mouse click would not.
    click(row("B"));
    link.running = false;
    chooser->SetLiveActive(false);
    EXPECT_TRUE(tree()->isEnabled());
    EXPECT_TRUE(w<QPushButton>("AddNew")->isEnabled());
    EXPECT_TRUE(w<QCheckBox>("Sort")->isEnabled());
}

TEST_F(ChooserTest, StoredPlaceKeepsItsTopBelowTwenty)
{
    settings->setValue("Geometry/ChooseStation", QRect(30, 5, 400, 500));
    // The chooser from SetUp was built before the place was stored, so a new one is made that
    // starts with it. The stored top of 5 is raised to 20; hiding then writes the corrected place
    // back to the settings.
    chooser = std::make_unique<choosestation>(store.get(), settings.get(), &link);
    openWith(named({ "A" }));
    EXPECT_EQ(chooser->geometry().top(), 20);
    chooser->hide();
    EXPECT_EQ(settings->value("Geometry/ChooseStation").toRect().top(), 20);
}

TEST_F(ChooserTest, SharedLocalBookIsCaptionedWhileAnotherInstanceUsesIt)
{
    // Another instance on the same phonebook folder, started first: it holds the watch pipe.
    QSettings otherSettings(dir.filePath("second.brup"), QSettings::IniFormat);
    // The second store gets its own controller, so its loading does not mix with what lib records.
    RecordingController otherLib;
    auto other = std::make_unique<phonebookIO>(&otherSettings, &otherLib);
    writeBook("local.csv", csvOf(named({ "A", "B" })));
    other->LoadAllPhonebooks();
    openWith(named({ "A", "B" }));
    // The shared flag makes sense only if both stores work on the same folder, so that is settled
    // before waiting for it.
    ASSERT_EQ(other->phonebookPath(), store->phonebookPath());

    // The open window follows the flag without being refreshed by hand.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->shared(); }, 10000));
    EXPECT_EQ(folders(), QStringList { "local (shared)" });
    EXPECT_EQ(rows(), (QStringList { "A", "B" }));
    // Alone in its file, the folder row is not on view: the tab says it.
    EXPECT_EQ(tabTexts(), (QStringList { "local (shared)", "History" }));
    shot(chooser.get(), "chooser_shared");

    // The other instance quits: the book is no longer known to be shared.
    other.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->shared(); }, 10000));
    EXPECT_EQ(folders(), QStringList { "local" });
    EXPECT_EQ(tabTexts(), (QStringList { "local", "History" }));

    // Only the local book is ever captioned so.
    writeBook("desk.csv", csvOf(named({ "D" })));
    ASSERT_GT(store->ReadPhonebookFile("desk.csv", "desk.csv"), 0);
    chooser->InitPhoneBookList(true);
    chooser->tabBar()->setCurrentIndex(1);
    // Here folders() holds just the book of the chosen tab, and its caption is the file name
    // without its ending.
    EXPECT_EQ(folders(), QStringList { "desk" });
    EXPECT_EQ(tabTexts(), (QStringList { "local", "desk", "History" }));
}

TEST_F(ChooserTest, ReloadReadsTheBooksSourceAgain)
{
    openWith(named({ "Home" }));
    QDir().mkpath(dir.filePath("share"));
    const QString source = dir.filePath("share/desk.csv");
    auto writeSource = [&](const QByteArray& text) {
        // Truncating replaces the old contents, and the file object closes at the end of the
        // lambda, so the full text is on disk before the next reload reads it.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    writeSource(csvOf(named({ "Desk A" })));
    QStringList errors;
    QObject::connect(store.get(), &phonebookIO::DownloadError,
        [&](const QString& title, const QString& text) { errors << title + ": " + text; });
    // A source on disk is read before the call returns, so the new tab can be checked at once
    // without waiting.
    ASSERT_EQ(store->DownloadPhonebook(source), 0);
    ASSERT_EQ(tabTexts(), (QStringList { "local", "desk", "History" }));
    chooser->tabBar()->setCurrentIndex(1);
    EXPECT_EQ(rows(), QStringList { "Desk A" });
    EXPECT_TRUE(chooser->action("actionReload")->isEnabled());

    // The source changed: Reload shows what it holds now.
    writeSource(csvOf(named({ "Desk A", "Desk B", "Desk C" })));
    chooser->action("actionReload")->trigger();
    // The chooser stays on the book the user was looking at, with what it holds now.
    EXPECT_EQ(chooser->tabBar()->tabText(chooser->tabBar()->currentIndex()), "desk");
    EXPECT_EQ(rows(), (QStringList { "Desk A", "Desk B", "Desk C" }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // A source that went bad: a box, and the book stays as it was.
    writeSource("<html>gone</html>\r\n");
    chooser->action("actionReload")->trigger();
    chooser->tabBar()->setCurrentIndex(1);
    // Comparing the whole list also proves that a single box was raised. The rows after it show
    // that the text is checked before it replaces the book.
    EXPECT_EQ(errors, QStringList { "Download error: Incorrect Phonebook type" });
    EXPECT_EQ(rows(), (QStringList { "Desk A", "Desk B", "Desk C" }));

    // A source that is gone: its box, the book stays.
    QFile::remove(source);
    // Starts a fresh list, so the next comparison sees only the error of the missing source.
    errors.clear();
    chooser->action("actionReload")->trigger();
    chooser->tabBar()->setCurrentIndex(1);
    EXPECT_EQ(errors, QStringList { "Open error: Can not load phonebook\n" });
    EXPECT_EQ(rows(), (QStringList { "Desk A", "Desk B", "Desk C" }));

    // Nothing for the local book, nor for a book served by a script.
    errors.clear();
    chooser->tabBar()->setCurrentIndex(0);
    EXPECT_FALSE(chooser->action("actionReload")->isEnabled());
    // Calls the slot directly, past the disabled action, to show that the slot itself does nothing
    // for the local book.
    chooser->on_Reload_clicked();
    ASSERT_GT(store->ParsePhonebook(csvOf(named({ "Rooms" })), "rooms.csv", "http://127.0.0.1:9/rooms.php"), 0);
    chooser->InitPhoneBookList(true);
    // History is always last, so the newest book is the one before it: with local, desk, rooms and
    // History that is 4 - 2 = 2.
    chooser->tabBar()->setCurrentIndex(chooser->tabBar()->count() - 2);
    EXPECT_EQ(rows(), QStringList { "Rooms" });
    chooser->action("actionReload")->trigger();
    // The source is a script address, so the reload must not start a request; no download running
    // and no error together show that.
    EXPECT_FALSE(store->downloading());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
