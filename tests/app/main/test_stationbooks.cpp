// Books added from the station chooser of a whole main window: from a file through the file
// dialog, from a web server (Python's http.server on loopback) through the URL dialog, and
// Reload of a changed source. Every book lands in the one store the program uses; a failure
// shows a box and leaves what was stored as it was.
#include "app/main/mainwindow.h"
#include "app/main/stationwindows.h"
#include "app/shellmain.h"
#include "common/testsupport.h"
#include "phonebook/choosestation.h"
#include "phonebook/chooseurl.h"
#include "phonebook/phonebookio.h"
#include "phonebook/stationwindowtest.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// Two good rows, then rows a hand-edited or half-written file may hold: numbers that are not,
// a server far too long for its field, and a quote that is never closed.
const QByteArray kMixedBook = "profile,Server,Protocol,Encoder,Sample-rate,Bitrate\r\n"
                              "Good One,10.1.1.1:5004,32,9,48000,64000\r\n"
                              "Good Two,10.1.1.2:5004,32,9,48000,64000\r\n"
                              "Bad Numbers,10.1.1.3:5004,abc,,-5,lots\r\n"
                              "Long Server,"
    + QByteArray(1100, 'x')
    + ",32,9,48000,64000\r\n"
      "\"Open Quote,10.1.1.4:5004,32,9,48000,64000\r\n";

const QByteArray kWebBook = "profile,Server,Protocol,Encoder\r\nWeb One,10.2.2.1:5004,32,9\r\n";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The visible message boxes' "title: text", closed once read.
QStringList takeBoxes()
{
    QStringList out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
            out << box->windowTitle() + ": " + box->text();
            box->close();
        }
    QApplication::processEvents();
    return out;
}

class StationBooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
        ASSERT_TRUE(showThroughPhaseTwo(*w));
        takeBoxes();
        chooser = w->stationWindows()->chooser();
        w->findChild<QAction*>("actionChoose_Station")->trigger();
        ASSERT_TRUE(chooser->isVisible());
        folder = QString::fromStdString(testsupport::tempDir("brenva-books"));
        ASSERT_FALSE(folder.isEmpty());
    }
    void TearDown() override
    {
        takeBoxes();
        w.reset();
    }
    phonebookIO* store() const { return w->phonebook(); }
    int bookOf(const QString& file) const
    {
        for (int b = 0; b < store()->bookCount(); ++b)
            if (store()->book(b)->file == file)
                return b;
        return -1;
    }
    QStringList stationsOf(const QString& file) const
    {
        QStringList out;
        for (int b = 0; b < store()->bookCount(); ++b)
            if (store()->book(b)->file == file)
                for (int i = 0; i < store()->book(b)->count(); ++i)
                    out << store()->book(b)->StationName(i);
        return out;
    }
    // Shows the tab of a file; false when there is none.
    bool showTab(const QString& file)
    {
        QTabBar* tabs = chooser->tabBar();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabData(i).toString() == file) {
                tabs->setCurrentIndex(i);
                return true;
            }
        return false;
    }
    QFileDialog* fileDialog() const { return w->findChild<QFileDialog*>("phonebookfile"); }
    // Picks path in the file dialog the chooser's entry opens; empty path: cancel.
    void addFromFile(const QString& path)
    {
        chooser->action("actionAddFromFile")->trigger();
        QFileDialog* d = fileDialog();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->isVisible());
        EXPECT_EQ(d->windowTitle(), "Add phonebook from a file");
        EXPECT_EQ(d->nameFilters(), QStringList { "csv Files (*.csv)" });
        if (path.isEmpty()) {
            d->reject();
        } else {
            d->selectFile(path);
            QMetaObject::invokeMethod(d, "accept");
        }
        QApplication::processEvents();
    }
    ChooseURL* urlDialog() const { return w->findChild<ChooseURL*>(); }

    std::unique_ptr<MainWindow> w;
    choosestation* chooser = nullptr;
    QString folder;
};

} // namespace

TEST_F(StationBooks, TheChooserUsesTheMainWindowsOneStore)
{
    EXPECT_EQ(chooser->store(), w->phonebook());
    EXPECT_EQ(w->findChildren<phonebookIO*>().size(), 1);
    for (const char* name : { "actionAddFromFile", "actionAddFromUrl", "actionReload" })
        EXPECT_TRUE(chooser->action(name)->isVisible()) << name;
    QMenu* add = chooser->findChild<QPushButton*>("AddNew")->menu();
    ASSERT_NE(add, nullptr);
    QStringList entries;
    for (QAction* a : add->actions())
        if (!a->isSeparator() && a->isVisible())
            entries << a->text();
    EXPECT_EQ(entries, (QStringList { "Add Station", "Add phonebook from file", "Add phonebook from URL", "Reload" }));
    add->popup(chooser->mapToGlobal(QPoint(10, 40)));
    shot(add, "chooser_add_menu");
    add->hide();
}

TEST_F(StationBooks, FromAFileGoodRowsAndBadRows)
{
    const QString source = folder + "/studio.csv";
    ASSERT_TRUE(writeFile(source, kMixedBook));
    const int books = store()->bookCount();

    // Cancelled: nothing happens.
    addFromFile(QString());
    EXPECT_EQ(store()->bookCount(), books);
    EXPECT_TRUE(takeBoxes().isEmpty());

    addFromFile(source);
    EXPECT_EQ(fileDialog(), nullptr) << "the dialog goes when it is done";
    const int b = bookOf("studio.csv");
    ASSERT_GE(b, 0);
    // The reader keeps every row it can make a station of; the bad values are not guessed at.
    const QStringList names = stationsOf("studio.csv");
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names.mid(0, 2), (QStringList { "Good One", "Good Two" }));
    EXPECT_STREQ(store()->book(b)->entry(0)->server, "10.1.1.1:5004");
    EXPECT_STREQ(store()->book(b)->entry(1)->server, "10.1.1.2:5004");
    // An address too long for its field is left out rather than cut to another address.
    const int longRow = store()->book(b)->IndexOfName("Long Server");
    ASSERT_GE(longRow, 0);
    EXPECT_STREQ(store()->book(b)->entry(longRow)->server, "");
    // It lands in the phonebook folder as it came, and is read again at the next start.
    EXPECT_EQ(readFile(store()->phonebookPath() + "studio.csv"), kMixedBook);
    EXPECT_FALSE(w->settings()->value("Phonebooks/studio.csv").toString().isEmpty());
    {
        phonebookIO again(w->settings(), nullptr);
        again.LoadAllPhonebooks();
        int found = -1;
        for (int i = 0; i < again.bookCount(); ++i)
            if (again.book(i)->file == "studio.csv")
                found = i;
        ASSERT_GE(found, 0);
        EXPECT_EQ(again.book(found)->StationName(0), "Good One");
    }
    // The chooser shows it at once, and a click there makes it the program's station.
    ASSERT_TRUE(showTab("studio.csv"));
    QTreeWidget* tree = chooser->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* row = tree->topLevelItem(0)->child(1);
    ASSERT_NE(row, nullptr);
    emit tree->itemClicked(row, 0);
    EXPECT_EQ(store()->currentBook(), b);
    EXPECT_STREQ(store()->current().name, "Good Two");
    EXPECT_TRUE(takeBoxes().isEmpty());

    // A file with no station at all: a box, and nothing is stored.
    const QString junk = folder + "/junk.csv";
    ASSERT_TRUE(writeFile(junk, "just,some,words\r\nnot,a,phonebook\r\n"));
    addFromFile(junk);
    EXPECT_EQ(takeBoxes(), QStringList { "Download error: Incorrect Phonebook type" });
    EXPECT_EQ(bookOf("junk.csv"), -1);
    EXPECT_FALSE(QFile::exists(store()->phonebookPath() + "junk.csv"));

    // A file named like the local book never replaces it.
    const QByteArray local = readFile(store()->phonebookPath() + "local.csv");
    ASSERT_TRUE(QDir().mkpath(folder + "/other"));
    ASSERT_TRUE(writeFile(folder + "/other/local.csv", kMixedBook));
    addFromFile(folder + "/other/local.csv");
    const QStringList boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Filename error: Can not overwrite local phonebook.")) << boxes[0].toStdString();
    EXPECT_EQ(readFile(store()->phonebookPath() + "local.csv"), local);

    // The main menu's entry opens the same dialog.
    w->findChild<QAction*>("actionPhonebook_from_file")->trigger();
    ASSERT_NE(fileDialog(), nullptr);
    EXPECT_TRUE(fileDialog()->isVisible());
    fileDialog()->reject();
}

namespace
{

class WebBooks : public StationBooks
{
protected:
    void SetUp() override
    {
        StationBooks::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QDir().mkpath(folder + "/www"));
        port = testsupport::freePort(SOCK_STREAM);
        ASSERT_GT(port, 0);
        server.start({ qEnvironmentVariable("BRENVA_PYTHON", "python3").toStdString(), "-m", "http.server",
                         std::to_string(port), "--bind", "127.0.0.1", "--directory", (folder + "/www").toStdString() },
            (folder + "/server.log").toStdString(), 300);
        ASSERT_TRUE(testsupport::waitPort("127.0.0.1", port, 10000, SOCK_STREAM)) << "http.server did not start";
    }
    void TearDown() override
    {
        server.stop();
        StationBooks::TearDown();
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path); }
    bool serve(const QString& name, const QByteArray& bytes) const { return writeFile(folder + "/www/" + name, bytes); }
    // Types text into the URL dialog and confirms it.
    void confirmUrl(const QString& text)
    {
        ChooseURL* d = urlDialog();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->isVisible());
        d->findChild<QLineEdit*>()->setText(text);
        d->findChild<QPushButton*>("OK")->click();
    }
    // Waits for the downloads the last action started to end.
    bool settle()
    {
        QTest::qWait(50);
        return QTest::qWaitFor([&] { return !store()->downloading(); }, 20000);
    }

    int port = 0;
    testsupport::ChildProcess server;
};

} // namespace

TEST_F(WebBooks, FromAUrlThenReloadOfTheChangedBook)
{
    ASSERT_TRUE(serve("web.csv", kWebBook));
    chooser->action("actionAddFromUrl")->trigger();
    ASSERT_NE(urlDialog(), nullptr);
    EXPECT_TRUE(urlDialog()->findChild<QLineEdit*>()->text().isEmpty());
    confirmUrl(url("web.csv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bookOf("web.csv") >= 0; }, 20000));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(QTest::qWaitFor([&] { return urlDialog() == nullptr; }, 2000)) << "the dialog goes when it is done";
    EXPECT_EQ(stationsOf("web.csv"), QStringList { "Web One" });
    EXPECT_EQ(takeBoxes(), QStringList { "Load PhoneBook: Phone book loaded succesfully" });
    // Stored enciphered, with its source remembered.
    EXPECT_TRUE(readFile(store()->phonebookPath() + "web.csv").startsWith("encrypted,"));
    EXPECT_FALSE(w->settings()->value("Phonebooks/web.csv").toString().isEmpty());

    // Edit on the web book's folder row opens the URL dialog with its source.
    ASSERT_TRUE(showTab("web.csv"));
    QTreeWidget* tree = chooser->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    tree->setCurrentItem(tree->topLevelItem(0));
    chooser->findChild<QPushButton*>("Edit")->setEnabled(true);
    chooser->findChild<QPushButton*>("Edit")->click();
    ASSERT_NE(urlDialog(), nullptr);
    EXPECT_TRUE(urlDialog()->isVisible());
    EXPECT_EQ(urlDialog()->findChild<QLineEdit*>()->text(), url("web.csv"));
    urlDialog()->findChild<QPushButton*>("Cancel")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return urlDialog() == nullptr; }, 2000));

    // The server's book changed: Reload fetches it again.
    ASSERT_TRUE(serve("web.csv", QByteArray(kWebBook).append("Web Two,10.2.2.2:5004,32,9\r\n")));
    ASSERT_TRUE(showTab("web.csv"));
    chooser->action("actionReload")->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(stationsOf("web.csv"), (QStringList { "Web One", "Web Two" }));
    EXPECT_TRUE(takeBoxes().isEmpty()) << "no confirmation for a reload";
    ASSERT_TRUE(showTab("web.csv"));
    EXPECT_EQ(chooser->tree()->topLevelItem(0)->childCount(), 2);

    // The server now answers with an error page, then not at all: a box each time, and the
    // book and its file stay as they were.
    const QByteArray stored = readFile(store()->phonebookPath() + "web.csv");
    ASSERT_TRUE(serve("web.csv", "<html><body>Service Unavailable</body></html>\r\n"));
    ASSERT_TRUE(showTab("web.csv"));
    chooser->action("actionReload")->trigger();
    ASSERT_TRUE(settle());
    EXPECT_EQ(takeBoxes(), QStringList { "Download error: Incorrect Phonebook type" });
    QFile::remove(folder + "/www/web.csv");
    ASSERT_TRUE(showTab("web.csv"));
    chooser->action("actionReload")->trigger();
    ASSERT_TRUE(settle());
    const QStringList boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Download error: ")) << boxes[0].toStdString();
    EXPECT_EQ(stationsOf("web.csv"), (QStringList { "Web One", "Web Two" }));
    EXPECT_EQ(readFile(store()->phonebookPath() + "web.csv"), stored);

    // An address with nothing behind it: the box, no new book.
    const int books = store()->bookCount();
    chooser->action("actionAddFromUrl")->trigger();
    confirmUrl(url("missing.csv"));
    QStringList seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            seen += takeBoxes();
            return !seen.isEmpty();
        },
        20000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen.value(0).startsWith("Download error: ")) << seen.value(0).toStdString();
    EXPECT_EQ(store()->bookCount(), books);
    EXPECT_EQ(bookOf("missing.csv"), -1);
}

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
