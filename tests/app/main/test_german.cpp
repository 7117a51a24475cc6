// The program in German as a user sees it: every window the menus open, with each text it shows
// checked against the German translation file (an English text that has a German one is a text
// that missed the translation), the toolkit's own texts and the dates in German, and the longer
// German texts shown whole.

#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/main/mainwindow.h"
#include "app/main/stationwindows.h"
#include "app/media/editor/editorwindow.h"
#include "app/options/chooseaudioio.h"
#include "app/options/networkinfo.h"
#include "app/options/optionsdialog.h"
#include "app/shellmain.h"
#include "app/tools/aboutwindow.h"
#include "app/tools/infowindow.h"
#include "app/tools/keycommands.h"
#include "app/tools/logviewer.h"
#include "app/tools/toolwindows.h"
#include "phonebook/choosestation.h"
#include "phonebook/connectionwizard.h"

#include <QAbstractButton>
#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include "common/qtprint.h"

#include <map>
#include <set>

namespace
{

// The program's language numbers: setLanguage takes them, Options/LanguageSet6 stores them, and
// the language list carries them as item data.
constexpr int kGerman = 94;
constexpr int kEnglish = 75;

// English source text -> its German translation, where the two differ.
const std::map<QString, QString>& germanTexts()
{
    // The file is parsed on the first call and the map kept for the rest of the run. A file that
    // can't be opened gives an empty map, which SetUp turns into a failure.
    static const std::map<QString, QString> texts = [] {
        std::map<QString, QString> out;
        QFile f(QStringLiteral(BRENVA_GERMAN_TS));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        QXmlStreamReader xml(&f);
        QString source;
        // readNextStartElement also returns false at a closing tag, so a false result only means
        // going on. The loop ends with the document or at a parse error.
        while (!xml.atEnd()) {
            if (!xml.readNextStartElement())
                continue;
            if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                // The attribute has to be read first, because readElementText moves the reader on
                // to the closing tag.
                const bool unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
                const QString german = xml.readElementText();
                // Texts that are the same in both languages are left out, since showing them is no
                // missed translation. When a source occurs more than once, emplace keeps the first
                // entry.
                if (!unfinished && !german.isEmpty() && german != source)
                    out.emplace(source, german);
            }
        }
        return out;
    }();
    return texts;
}

// Drops the shortcut marks and the outer blanks, so "&Next >" becomes "Next >" and compares equal
// whichever letter is marked.
QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

// Every text a window shows to the user: titles, labels, buttons, tabs, headers and list items
// of the widgets that are not hidden.
QStringList shownTexts(QWidget* window)
{
    QStringList out { window->windowTitle() };
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren doesn't return the window itself, whose own actions count too; for a menu these
    // are its entries.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        // isVisibleTo asks whether a widget would show if the window did, so the window need not
        // be on screen. Widgets on a tab page that isn't the current one fail the test, and so do
        // the contents of separate windows the window owns.
        if (w != window && (!w->isVisibleTo(window) || w->window() != window))
            continue;
        if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            out << b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            out << g->title();
        // All entries are read, not just the selected one, so an untranslated choice further down
        // the list is found as well.
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                out << c->itemText(i);
        if (auto* t = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < t->count(); ++i)
                out << t->tabText(i);
        // Only the headers of a table are collected, not its cells. A column without a header item
        // gives null and is skipped.
        if (auto* t = qobject_cast<QTableWidget*>(w))
            for (int i = 0; i < t->columnCount(); ++i)
                if (QTableWidgetItem* h = t->horizontalHeaderItem(i))
                    out << h->text();
        if (auto* t = qobject_cast<QTreeWidget*>(w))
            for (int i = 0; i < t->columnCount(); ++i)
                out << t->headerItem()->text(i);
        for (QAction* a : w->actions())
            out << a->text();
    }
    return out;
}

// The shown texts that are English where a German one exists.
QStringList leftInEnglish(QWidget* window)
{
    QStringList english;
    for (const QString& text : shownTexts(window)) {
        // The whole text has to match a source text. A title with a prefix, such as "... / Select
        // a station", is no key of the map and passes unnoticed here, so such titles have a test
        // of their own.
        const QString t = plain(text);
        if (!t.isEmpty() && germanTexts().count(t) && !english.contains(t))
            english << t;
    }
    return english;
}

// A look at a window as the user sees it (BRENVA_SCREENSHOTS names a folder).
void shot(QWidget* window, const QString& name)
{
    // Without the variable this does nothing, so an ordinary run neither waits nor writes files.
    // The result of saving isn't checked, so a missing folder fails no test.
    const char* folder = std::getenv("BRENVA_SCREENSHOTS");
    if (!folder || !window)
        return;
    QTest::qWait(100); // the layout follows what was shown and hidden
    window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Ends in an open stream, so each use must go on with << and the name of the place. The failure
// isn't fatal, which lets a loop report the remaining windows too. As it expands to a bare if, an
// else after it would bind to that if.
#define EXPECT_LEFT_IN_ENGLISH(window)                                                                                 \
    if (const QStringList english = leftInEnglish(window); !english.isEmpty())                                         \
    ADD_FAILURE() << english.join(QStringLiteral(" | ")).toStdString() << " in "

// Gives each test a main window of its own that was started first and switched to German
// afterwards.
class German : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With an empty map leftInEnglish would find nothing, and the checks built on it would
        // pass without testing anything.
        ASSERT_FALSE(germanTexts().empty()) << BRENVA_GERMAN_TS;
        w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
        ASSERT_TRUE(showThroughPhaseTwo(*w));
        // Stored too, so that an options push on the way keeps German.
        w->settings()->setValue(QStringLiteral("Options/LanguageSet6"), kGerman);
        // Comes after the window is up, so the tests cover texts that are changed in a running
        // program, not only those set when a window is built.
        w->setLanguage(kGerman);
        QApplication::processEvents(); // the toolkit's language-change events
    }
    // The stored number and the default locale outlast the window, so both go back to English
    // before it is destroyed; otherwise the next test would begin in German.
    void TearDown() override
    {
        w->settings()->setValue(QStringLiteral("Options/LanguageSet6"), kEnglish);
        w->setLanguage(kEnglish);
        w.reset();
    }
    // A failed ASSERT leaves only this helper and the calling test goes on, which is why the tests
    // check the window they get for null. The enabled check matters because triggering a disabled
    // action does nothing at all.
    void trigger(const char* action)
    {
        auto* a = w->findChild<QAction*>(QLatin1String(action));
        ASSERT_NE(a, nullptr) << action;
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
        QApplication::processEvents();
    }
    std::unique_ptr<MainWindow> w;
};

TEST_F(German, EveryWindowOfTheMenusShowsItsTextsInGerman)
{
    // All windows are opened before the table below is built, as it copies the pointers at that
    // moment.
    trigger("actionOptions");
    trigger("actionChoose_Station");
    trigger("actionConnection_Wizard");
    trigger("actionAudio_IO");
    trigger("actionKeyboard_Commands");
    trigger("actionLog_Viewer");
    trigger("actionAbout");
    w->tools()->ShowInfo(true);
    QApplication::processEvents();
    struct Window {
        const char* what;
        QWidget* window;
    };
    const Window windows[] = {
        { "live window", w.get() },
        { "options", w->options() },
        { "station chooser", w->stationWindows()->chooser() },
        { "connection wizard", w->stationWindows()->wizard() },
        { "audio I/O", w->audioIO() },
        { "keyboard commands", w->tools()->keyCommands() },
        { "log viewer", w->tools()->logViewer() },
        { "about", w->tools()->aboutWindow() },
        { "statistics", w->tools()->statistics() },
    };
    for (const Window& win : windows) {
        // Fatal, because the next line reads the window through this pointer.
        ASSERT_NE(win.window, nullptr) << win.what;
        EXPECT_LEFT_IN_ENGLISH(win.window) << win.what;
    }
    // The Options pages one by one, as a user clicks through them.
    auto* tabs = w->options()->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    // shownTexts skips pages that aren't current, so the check of the dialog above saw only one of
    // them; each has to be brought to the front to be read.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        EXPECT_LEFT_IN_ENGLISH(w->options()) << "options page " << i;
    }
    // The wizard's pages too.
    ConnectionWizard* wizard = w->stationWindows()->wizard();
    for (int id : wizard->pageIds()) {
        if (QWizardPage* page = wizard->page(id))
            EXPECT_LEFT_IN_ENGLISH(page) << "wizard page " << id;
    }
    // A menu needs no opening: shownTexts reads the widget it is given whatever its visibility.
    // The search is recursive, so submenus are included.
    for (QMenu* m : w->findChildren<QMenu*>())
        EXPECT_LEFT_IN_ENGLISH(m) << m->objectName().toStdString();
}

// Texts that stayed English or lost a part in German: the editor's and the statistics window's
// titles, the program's own ring tone, and the chooser's and settings' titles with the instance
// in front after the switch.
TEST_F(German, TitlesAndTheRingToneAreGermanAndKeepTheirPrefix)
{
    trigger("actionAudio_Editor");
    ASSERT_NE(w->editor(), nullptr);
    // The count keeps at() from throwing when the file has no differing translation; an empty
    // title is expected then, so any real title fails the comparison.
    EXPECT_EQ(w->editor()->windowTitle(), germanTexts().count("QIRA EDIT") ? germanTexts().at("QIRA EDIT") : "")
        << w->editor()->windowTitle().toStdString();
    w->tools()->ShowInfo(true);
    EXPECT_EQ(w->tools()->statistics()->windowTitle(), QStringLiteral("Statistik"));
    trigger("actionOptions");
    auto* tones = w->options()->findChild<QComboBox*>(QStringLiteral("ringtones"));
    ASSERT_NE(tones, nullptr);
    // The list may be empty. If it has entries, the program's own tone must be the first.
    if (tones->count() > 0)
        EXPECT_EQ(tones->itemText(0), QStringLiteral("QIRA Standard"));
    // Taken once, while the window is in German, and used for both languages: the main window's
    // title must not change with the switch.
    const QString prefix = w->windowTitle() + QStringLiteral(" / ");
    trigger("actionChoose_Station");
    // The fixture starts in German, so English comes first to make both passes a real switch. The
    // windows stay open and must change their titles in place.
    for (const int language : { kEnglish, kGerman }) {
        SCOPED_TRACE(language);
        w->setLanguage(language);
        QApplication::processEvents();
        const bool german = language == kGerman;
        const QString chooser = w->stationWindows()->chooser()->windowTitle();
        EXPECT_EQ(chooser, prefix + (german ? germanTexts().at("Select a station") : "Select a station"));
        EXPECT_EQ(w->options()->windowTitle(), prefix + (german ? germanTexts().at("Options") : "Options"));
        EXPECT_EQ(w->tools()->statistics()->windowTitle(), german ? "Statistik" : "Statistics");
    }
}

// Texts the toolkit draws (wizard buttons, calendar) and dates follow the language.
TEST_F(German, ToolkitTextsAndDatesAreGerman)
{
    trigger("actionConnection_Wizard");
    ConnectionWizard* wizard = w->stationWindows()->wizard();
    ASSERT_NE(wizard, nullptr);
    const struct {
        QWizard::WizardButton button;
        const char* english;
    } buttons[] = { { QWizard::HelpButton, "&Help" }, { QWizard::CancelButton, "Cancel" },
        { QWizard::BackButton, "< &Back" }, { QWizard::NextButton, "&Next >" } };
    for (const auto& b : buttons) {
        const QString shown = wizard->button(b.button)->text();
        // Compared without the shortcut marks, so a button on which only the & has moved still
        // counts as English.
        EXPECT_NE(plain(shown), plain(QString::fromLatin1(b.english))) << b.english;
        // An empty text would pass the comparison above, since it differs from the English one
        // too.
        EXPECT_FALSE(shown.isEmpty()) << b.english;
    }
    trigger("actionLog_Viewer");
    LogViewer* viewer = w->tools()->logViewer();
    ASSERT_NE(viewer, nullptr);
    auto* calendar = viewer->findChild<QCalendarWidget*>(QStringLiteral("calendarWidget"));
    ASSERT_NE(calendar, nullptr);
    // The calendar takes its month and day names from its own locale, so that has to change as
    // well as the translated texts.
    EXPECT_EQ(calendar->locale().language(), QLocale::German);
    const QDate march(2026, 3, 5);
    EXPECT_EQ(calendar->locale().monthName(3), QStringLiteral("März"));
    // A default-constructed QLocale is the program's default locale; this checks dates formatted
    // outside the calendar, here 5 March 2026.
    EXPECT_TRUE(QLocale().toString(march, QStringLiteral("d MMMM yyyy")).contains(QStringLiteral("März")));
    // Back in English the calendar is too.
    w->setLanguage(kEnglish);
    // The same open calendar is asked again, so the switch has to reach windows that already
    // exist.
    EXPECT_NE(calendar->locale().language(), QLocale::German);
}

TEST_F(German, KeyboardCommandsAreGermanAndFollowTheLanguageBack)
{
    trigger("actionKeyboard_Commands");
    KeyCommands* keys = w->tools()->keyCommands();
    QTableWidget* t = keys->table();
    // Row 0 is used after the switch back to English, so an empty table has to end the test here.
    ASSERT_GE(t->rowCount(), 1);
    const char* headers[] = { "Taste", "Player", "Editor", "Live-Fenster" };
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(t->horizontalHeaderItem(c)->text(), QString::fromUtf8(headers[c]));
    bool keypad = false;
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString key = qobject_cast<QLabel*>(t->cellWidget(r, 0))->text();
        EXPECT_FALSE(key.startsWith(QLatin1String("Keypad "))) << key.toStdString();
        // Row r of the table belongs to entry r. Remembering whether any entry is a keypad key
        // shows that the prefix check above had something to look at; without one it would pass
        // for nothing.
        keypad = keypad || keys->entries()[r].modifiers & Qt::KeypadModifier;
        for (int c = 1; c < 4; ++c) {
            auto* combo = qobject_cast<QComboBox*>(t->cellWidget(r, c));
            // findText looks for the complete text by default and gives -1 when no entry has it,
            // so a German entry that merely contains one of these words is accepted.
            for (const char* english : { "None", "Play/Pause", "Stop", "Mic", "Connect", "Record", "Previous", "Next" })
                EXPECT_EQ(combo->findText(QString::fromLatin1(english)), -1) << english;
        }
    }
    EXPECT_TRUE(keypad) << "the defaults have keypad keys";
    w->setLanguage(kEnglish);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), QStringLiteral("Key"));
    // Column 3 holds the commands of the live window; its list must have been filled anew in
    // English, not only the header.
    EXPECT_GE(qobject_cast<QComboBox*>(t->cellWidget(0, 3))->findText(QStringLiteral("None")), 0);
}

// The language list offers what has texts and names the system's locale.
TEST_F(German, LanguageListOffersTheTranslatedLanguages)
{
    trigger("actionOptions");
    auto* list = w->options()->findChild<QComboBox*>(QStringLiteral("LanguageSet"));
    ASSERT_NE(list, nullptr);
    QList<int> numbers;
    for (int i = 0; i < list->count(); ++i)
        numbers << list->itemData(i).toInt();
    // The order counts too: English, then 0 for the system's locale, then German.
    EXPECT_EQ(numbers, (QList<int> { kEnglish, 0, kGerman }));
    // The entry of the system puts the locale's name in brackets; empty ones would mean that the
    // name was not found.
    EXPECT_FALSE(list->itemText(1).contains(QLatin1String("()"))) << list->itemText(1).toStdString();
    EXPECT_EQ(list->itemText(2), QStringLiteral("Deutsch"));
}

// The station chooser's tab of the local book is named in German.
TEST_F(German, LocalBookTabIsGerman)
{
    trigger("actionChoose_Station");
    auto* tabs = w->stationWindows()->chooser()->findChild<QTabBar*>(QStringLiteral("tabBar"));
    ASSERT_NE(tabs, nullptr);
    QStringList names;
    for (int i = 0; i < tabs->count(); ++i)
        names << tabs->tabText(i);
    // Only the exact English name is ruled out; the German one isn't fixed here.
    EXPECT_FALSE(names.contains(QStringLiteral("local"))) << names.join('|').toStdString();
}

// The network information of the Options dialog, without UPnP and with a router.
TEST_F(German, NetworkInfoIsGerman)
{
    // Filled by hand, so the text can be checked without a network or a router. The addresses come
    // from the range reserved for documentation.
    NetworkInfoValues v;
    v.interfaceName = QStringLiteral("eth0");
    v.localIpv4Text = QStringLiteral("192.0.2.5");
    const QString off = networkInfoText(v);
    EXPECT_TRUE(off.contains(germanTexts().at(QStringLiteral("For Network Info, enable UPNP")))) << off.toStdString();
    // Setting client and a router count switches networkInfoText from the hint about enabling UPnP
    // to the description of the router.
    v.client = true;
    v.routerCount = 1;
    v.route = QStringLiteral("192.0.2.1");
    const QString on = networkInfoText(v);
    // Both forms are searched for the same English fragments, because some appear only when a
    // router is there.
    for (const QString& text : { off, on })
        for (const char* english : { "For Network Info", "Network Info for", "local IPv4", "UPnP capable",
                 "Router Trace", "community router" })
            EXPECT_FALSE(text.contains(QLatin1String(english))) << english << " in " << text.toStdString();
}

// The recordings' name that the user never chose is the language's, and follows it back.
TEST_F(German, DefaultRecordingNameFollowsTheLanguage)
{
    auto* record = w->liveWindow()->studio()->findChild<QPushButton*>(QStringLiteral("RecordFile"));
    ASSERT_NE(record, nullptr);
    // The language decides the name only while none is stored; with a stored one the checks below
    // would say nothing about the translation.
    ASSERT_TRUE(w->settings()->value(QStringLiteral("Files/Record")).toString().isEmpty());
    EXPECT_TRUE(record->text().startsWith(QStringLiteral("Aufnahme"))) << record->text().toStdString();
    w->setLanguage(kEnglish);
    EXPECT_TRUE(record->text().startsWith(QStringLiteral("Recording"))) << record->text().toStdString();
}

// The longer German texts fit, and the English ones: the Options tab row without scroll arrows,
// the statistics names and the log viewer's choices whole.
TEST_F(German, LongerTextsFit)
{
    for (const int language : { kGerman, kEnglish }) {
        SCOPED_TRACE(language);
        const QString suffix = language == kGerman ? QStringLiteral("-de") : QStringLiteral("-en");
        w->setLanguage(language);
        trigger("actionOptions");
        Options* options = w->options();
        auto* tabs = options->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        // Widths mean something only after the window has been shown and laid out, so the
        // measurements wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(options));
        QTabBar* bar = tabs->tabBar();
        // A tab bar that wants more width than it has brings up its scroll arrows, so comparing
        // the two finds this without looking for the arrows.
        EXPECT_LE(bar->sizeHint().width(), bar->width()) << "tabs hide behind the scroll arrows";
        EXPECT_LE(bar->tabRect(bar->count() - 1).right(), bar->width()) << "the last tab is cut";
        shot(options, QStringLiteral("options") + suffix);
        // Hidden so that the next pass opens the dialog again and lays it out with the texts of
        // the other language.
        options->hide();

        w->tools()->ShowInfo(true);
        Info* info = w->tools()->statistics();
        QTableWidget* table = info->table();
        for (int r = 0; r < table->rowCount(); ++r) {
            const QString text = table->item(r, 0)->text();
            // The 4 pixels leave room for the cell's margins: in a column 120 wide, a name may
            // take at most 116.
            EXPECT_LE(table->fontMetrics().horizontalAdvance(text), table->columnWidth(0) - 4) << text.toStdString();
        }
        shot(info, QStringLiteral("statistics") + suffix);

        trigger("actionLog_Viewer");
        LogViewer* viewer = w->tools()->logViewer();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
        for (QCheckBox* box : viewer->findChildren<QCheckBox*>()) {
            // A hidden box may never have been given a size by the layout, so its width would
            // prove nothing.
            if (box->isVisibleTo(viewer))
                EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
        }
        QTableWidget* rows = viewer->table();
        for (int r = 0; r < rows->rowCount(); ++r) {
            // The blanks around a title are only padding, so they are not counted as text that has
            // to fit.
            const QString title = rows->verticalHeaderItem(r)->text().trimmed();
            EXPECT_LE(
                rows->verticalHeader()->fontMetrics().horizontalAdvance(title), rows->verticalHeader()->width() - 4)
                << title.toStdString();
        }
        shot(viewer, QStringLiteral("logviewer") + suffix);
        // Message boxes the viewer has put up are its children; they are closed here so that none
        // stays open over the windows that follow.
        for (QMessageBox* box : viewer->findChildren<QMessageBox*>()) {
            shot(box, QStringLiteral("logviewer-box") + suffix);
            box->close();
        }

        // From here on nothing is measured: the windows are opened, pictured if a folder is set,
        // and hidden again for the next language.
        trigger("actionKeyboard_Commands");
        shot(w->tools()->keyCommands(), QStringLiteral("keycommands") + suffix);
        w->tools()->keyCommands()->hide();
        trigger("actionConnection_Wizard");
        shot(w->stationWindows()->wizard(), QStringLiteral("wizard") + suffix);
        w->stationWindows()->wizard()->hide();
        trigger("actionChoose_Station");
        shot(w->stationWindows()->chooser(), QStringLiteral("stations") + suffix);
        w->stationWindows()->chooser()->hide();
        trigger("actionAudio_IO");
        shot(w->audioIO(), QStringLiteral("audioio") + suffix);
        w->audioIO()->hide();
    }
}

} // namespace

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
