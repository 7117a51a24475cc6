// The phonebook address and login of the Options dialog, used by the main window's download:
// the dialog's "Load now" button against a web server on loopback that wants a login.

#include "app/options/optionsdialog.h"
#include "app/optionswiring.h"
#include "app/shellmain.h"
#include "common/testsupport.h"
#include "phonebook/phonebookio.h"
#include "settings/optioncatalogue.h"
#include "settings/settingsfile.h"

#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

namespace
{

// Python's web server with the phonebook tests' pages; "/auth/" wants user "user", "s3cret".
struct BookServer {
    BookServer()
    {
        folder = QString::fromStdString(testsupport::tempDir("brenva-optpb"));
        port = testsupport::freePort(SOCK_STREAM);
        other = testsupport::freePort(SOCK_STREAM);
        while (other == port)
            other = testsupport::freePort(SOCK_STREAM);
        const std::string script
            = qEnvironmentVariable("BRENVA_SOURCE_DIR").toStdString() + "/tests/phonebook/pbserver.py";
        server.start({ qEnvironmentVariable("BRENVA_PYTHON", "python3").toStdString(), script, std::to_string(port),
                         std::to_string(other), folder.toStdString() },
            (folder + "/server.log").toStdString(), 120);
        ready = testsupport::waitPort("127.0.0.1", port, 10000, SOCK_STREAM);
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
    // "<port> <path> <authorization header>" per request.
    QStringList requests() const
    {
        QFile f(folder + "/requests.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }

    QString folder;
    int port = 0, other = 0;
    bool ready = false;
    testsupport::ChildProcess server;
};

int bookOf(phonebookIO* store, const QString& file)
{
    for (int b = 0; b < store->bookCount(); ++b)
        if (store->book(b)->file == file)
            return b;
    return -1;
}

// The files below folder that hold text.
QStringList filesHolding(const QString& folder, const QByteArray& text)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            out << f.fileName();
    }
    return out;
}

} // namespace

TEST_F(OptionsWiringTest, LoadNowDownloadsWithTheDialogsLogin)
{
    BookServer web;
    ASSERT_TRUE(web.ready) << "the test web server did not start";
    phonebookIO* store = w->phonebook();
    const QString bookUrl = web.url("/auth/book.csv");

    w->ShowOptions();
    option<QLineEdit>("pbURL")->setText(bookUrl);
    option<QLineEdit>("pbuser")->setText("user");
    option<QLineEdit>("pbpassword")->setText("s3cret");
    QSignalSpy finished(store, &phonebookIO::DownloadFinished);
    option<QPushButton>("LoadPhonebook")->click();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.first().first().toInt(), 0) << "the download failed";
    const int b = bookOf(store, "book.csv");
    ASSERT_GE(b, 0) << "the book did not arrive";
    EXPECT_EQ(store->book(b)->count(), 2);
    ASSERT_EQ(web.requests().size(), 1);
    EXPECT_TRUE(web.requests().first().endsWith("/auth/book.csv Basic dXNlcjpzM2NyZXQ="))
        << web.requests().first().toStdString();

    // The three keys are stored at once, enciphered.
    syncSettingsFile(*w->settings());
    QSettings stored(w->settings()->fileName(), QSettings::IniFormat);
    EXPECT_EQ(readOption("Options/pbURL", stored).toString(), bookUrl);
    EXPECT_EQ(readOption("Options/epbUser", stored).toString(), "user");
    EXPECT_EQ(readOption("Options/epbPassword", stored).toString(), "s3cret");

    // Another address gets no login from the dialog: the server refuses it.
    finished.clear();
    w->NewPhonebookURL(web.url("/auth/other.csv"));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_NE(finished.first().first().toInt(), 0);
    ASSERT_EQ(web.requests().size(), 2);
    EXPECT_TRUE(web.requests().last().endsWith("/auth/other.csv -")) << web.requests().last().toStdString();

    // No file of the installation (settings, books, logs) holds the password in clear.
    syncSettingsFile(*w->settings());
    const QString home = qEnvironmentVariable("HOME");
    EXPECT_EQ(filesHolding(home, "s3cret"), QStringList());
    EXPECT_EQ(filesHolding(home, "dXNlcjpzM2NyZXQ"), QStringList());
}

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
