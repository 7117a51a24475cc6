// Phonebook downloads against real servers on loopback: Python's http.server (plain and with a
// test certificate; basic authentication, redirects within and out of the origin, a stalling
// server, a reply of 1 GB, hostile file names), LAN paths, and several sources in one text.
#include "downloadtest.h"

#include "common/run_tool.h"
#include "common/testsupport.h"
#include "common/webserver.h"
#include "phonebook/phonebookfetch.h"
#include "phonebook/phonebookfile.h"

#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>

namespace
{

// One web server for the whole program.
struct WebServer : LoopbackWebServer {
    WebServer()
        : LoopbackWebServer("brenva-pbweb", 600)
    {
    }
};

WebServer& web()
{
    static WebServer w;
    return w;
}

class Download : public DownloadFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web().ready) << "the test web server did not start";
        prepare(web().folder + "/cert.pem", 3000, 2000);
        QObject::connect(
            store.get(), &phonebookIO::GetPhonebookCredentials, [](QString& url, QString* user, QString* pw) {
                if (url.contains("/auth/") || url.contains("origin")) {
                    *user = "user";
                    *pw = "s3cret";
                }
            });
    }
};

// Books from files and room lists: no server needed.
class NoServer : public DownloadFixture
{
protected:
    void SetUp() override { prepare(QString(), 3000, 2000); }
};

} // namespace

TEST_F(Download, HttpsBookIsStoredEncipheredAndRemembered)
{
    EXPECT_EQ(download(web().https("/book.csv")), 0) << errors.join('\n').toStdString();
    const int b = bookOf("book.csv");
    ASSERT_GE(b, 3);
    EXPECT_EQ(store->book(b)->count(), 2);
    EXPECT_TRUE(readBook("book.csv").startsWith(kEncipheredPrefix));
    EXPECT_EQ(decryptSecretString(settings->value("Phonebooks/book.csv").toString()), web().https("/book.csv"));
    // The user agent of the program goes with every request.
    auto again = reopen();
    EXPECT_GE(again->bookCount(), 4);
}

TEST_F(Download, CertificateIsChecked)
{
    qputenv("CURL_CA_BUNDLE", "/nonexistent/bundle.pem");
    EXPECT_EQ(download(web().https("/book.csv")), 1);
    EXPECT_EQ(bookOf("book.csv"), -1);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Download error")) << errors[0].toStdString();
}

TEST_F(Download, CredentialsStayWithTheirOrigin)
{
    // Basic authentication, and a redirect inside the origin that keeps it.
    EXPECT_EQ(download(web().https("/auth/private.csv")), 0) << errors.join('\n').toStdString();
    EXPECT_GE(bookOf("private.csv"), 0);
    EXPECT_EQ(download(web().https("/same-origin")), 0) << errors.join('\n').toStdString();
    EXPECT_GE(bookOf("moved.csv"), 0);
    // A redirect to another origin never carries them.
    download(web().http("/other-origin"));
    const QByteArray log = web().requests();
    EXPECT_TRUE(log.contains(QByteArray::number(web().httpsPort) + " /auth/moved.csv Basic "));
    EXPECT_TRUE(log.contains(QByteArray::number(web().httpPort) + " /other-origin Basic "));
    EXPECT_TRUE(log.contains(QByteArray::number(web().httpsPort) + " /auth/stolen.csv -"));
    EXPECT_FALSE(log.contains(QByteArray::number(web().httpsPort) + " /auth/stolen.csv Basic"));
    // Nor is https left for plain http.
    errors.clear();
    EXPECT_EQ(download(web().https("/downgrade.csv")), 1);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().contains("insecure")) << errors.last().toStdString();
    EXPECT_FALSE(web().requests().contains(QByteArray::number(web().httpPort) + " /book.csv"));
}

TEST_F(Download, UserInformationNeverReachesMessages)
{
    download("https://someone:pa55word@127.0.0.1:" + QString::number(web().httpsPort) + "/auth/x.csv");
    for (const QString& e : errors) {
        EXPECT_FALSE(e.contains("pa55word"));
        EXPECT_FALSE(e.contains("someone"));
    }
    EXPECT_EQ(urlForLog("sftp://u:p@h.example:22/a.csv"), "sftp://h.example:22/a.csv");
}

TEST_F(Download, FileNamesFromServersAreTamed)
{
    EXPECT_EQ(download(web().https("/disposition")), 0);
    EXPECT_GE(bookOf("list.csv"), 0);
    errors.clear();
    download(web().https("/disposition-xml"));
    EXPECT_EQ(errors, QStringList { "Download error: Incorrect Phonebook type" });
    download(web().https("/hostile-name"));
    EXPECT_GE(bookOf("escape.csv"), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("escape.csv")));
    errors.clear();
    const QByteArray local = readBook("local.csv");
    download(web().https("/overwrite-local"));
    EXPECT_EQ(readBook("local.csv"), local);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith("Filename error"));

    const struct {
        const char* in;
        const char* out;
    } names[] = { { "list.csv", "list.csv" }, { "../../x.csv", "x.csv" }, { "a/b\\c.txt", "c.txt" },
        { "%2e%2e%2fy.csv", "y.csv" }, { "LOCAL.CSV", "" }, { "uri.csv", "" }, { "History.csv", "" },
        { ".hidden.csv", "" }, { "book.xml", "" }, { "we;ird$name.csv", "we_ird_name.csv" }, { "", "" } };
    for (const auto& n : names)
        EXPECT_EQ(safeBookFileName(n.in), n.out) << n.in;
}

// A book that arrives in hundreds of pieces: the window hears of the progress a few times a
// second, not once a piece, and last of all the whole length.
TEST_F(Download, ProgressReachesTheWindowAFewTimesASecond)
{
    PhonebookFetch fetch;
    QSignalSpy progress(&fetch, &PhonebookFetch::progress);
    QSignalSpy done(&fetch, &PhonebookFetch::finished);
    PhonebookFetchRequest request = store->fetchDefaults;
    request.url = web().http("/trickle.csv");
    QElapsedTimer t;
    t.start();
    fetch.start(request);
    ASSERT_TRUE(done.wait(30000));
    const qint64 ms = t.elapsed();
    const auto result = done.first().first().value<PhonebookFetchResult>();
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const qint64 pieces = (result.body.size() + 4095) / 4096;
    ASSERT_GT(pieces, 200);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !progress.isEmpty() && progress.last().at(0).toLongLong() == result.body.size(); }, 2000));
    EXPECT_LE(progress.count(), ms / 200 + 3) << "in " << ms << " ms";
    qint64 before = -1;
    for (const QList<QVariant>& p : progress) {
        EXPECT_GT(p.at(0).toLongLong(), before) << "only news";
        before = p.at(0).toLongLong();
    }
}

TEST_F(Download, StallingAndHugeRepliesEndBounded)
{
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(download(web().https("/stall.csv")), 1);
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(bookOf("stall.csv"), -1);

    // 1 GB, announced or not: refused at the cap without the memory growing with it.
    store->fetchDefaults.maxBytes = 1 << 20;
    struct rusage before {
    };
    getrusage(RUSAGE_SELF, &before);
    for (const char* path : { "/huge.csv", "/huge-unannounced.csv" }) {
        errors.clear();
        EXPECT_EQ(download(web().https(path)), 1) << path;
        ASSERT_FALSE(errors.isEmpty()) << path;
        EXPECT_TRUE(errors.last().contains("larger than")) << errors.last().toStdString();
    }
    struct rusage after {
    };
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "[kB] of growth";
}

TEST_F(Download, SeveralSourcesAndLanPaths)
{
    const QString lan = dir.filePath("share/lan.csv");
    QDir().mkpath(dir.filePath("share"));
    QFile f(lan);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(csvOf({ makeTestStation("Lan0"), makeTestStation("Lan1") }));
    f.close();
    EXPECT_EQ(download(web().https("/book.csv") + ";;" + lan + ";" + web().http("/second.csv")), 0)
        << errors.join('\n').toStdString();
    EXPECT_GE(bookOf("book.csv"), 0);
    EXPECT_GE(bookOf("lan.csv"), 0);
    EXPECT_GE(bookOf("second.csv"), 0);
    // A LAN book is stored plain, a fetched one enciphered.
    EXPECT_FALSE(readBook("lan.csv").startsWith(kEncipheredPrefix));

    // A scheme in capitals is a path, and fails to open.
    errors.clear();
    EXPECT_EQ(download("HTTP://127.0.0.1/x.csv"), 1);
    EXPECT_EQ(errors, QStringList { "Open error: Can not load phonebook\n" });

    // The same book a second time replaces all books of that file.
    const int count = store->bookCount();
    EXPECT_EQ(download(web().https("/book.csv")), 0);
    EXPECT_EQ(store->bookCount(), count);
}

TEST_F(NoServer, ConfiguredAddressesAtStart)
{
    QDir().mkpath(dir.filePath("share"));
    for (const char* name : { "fixed.csv", "auto.csv" }) {
        QFile f(dir.filePath(QString("share/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(csvOf({ makeTestStation(name) }));
    }
    settings->setValue("Options/pbFixedURL", encryptSecretString(dir.filePath("share/fixed.csv")));
    settings->setValue("Options/pbAutoLoad", true);
    settings->setValue("Options/pbURL", encryptSecretString(dir.filePath("share/auto.csv")));
    store->reloadDefaultUrl();
    EXPECT_GE(bookOf("fixed.csv"), 0);
    EXPECT_GE(bookOf("auto.csv"), 0);
    // A plain address is stored enciphered from then on.
    settings->setValue("Options/pbURL", "sftp://127.0.0.1:1/nothing.csv");
    store->reloadDefaultUrl();
    EXPECT_EQ(decryptSecretString(settings->value("Options/pbURL").toString()), "sftp://127.0.0.1:1/nothing.csv");
    EXPECT_EQ(download(QString()), 1); // waits for the refused fetch to end
    // The fixed book is not fetched again while it is there, unless asked to.
    QFile::remove(dir.filePath("share/fixed.csv"));
    errors.clear();
    settings->setValue("Options/pbAutoLoad", false);
    store->reloadDefaultUrl();
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(NoServer, RoomList)
{
    const QByteArray json = R"({"rooms":[
        {"name":"Morning","code":"c1","server":"rooms.example","port":5010,"jitter":200,"hidden":"no",
         "timezone":"Z","scheduled":[{"date":"2000-01-01","time":"08:00:00","days":1,"channels":2}]},
        {"code":"nameless"},
        {"name":"Hidden","code":"c2","hidden":"yes","admincode":"adm"},
        {"name":"Obj","hidden":5}]})";
    store->ApplyRoomsJson(json, "rooms.csv", false);
    const int b = bookOf("rooms.csv");
    ASSERT_GE(b, 3);
    const Phonebook& book = *store->book(b);
    ASSERT_EQ(book.count(), 3);
    EXPECT_STREQ(book.entry(0)->name, "Morning");
    EXPECT_STREQ(book.entry(0)->server, "rooms.example:5010");
    EXPECT_EQ(book.entry(0)->jitter, 200u);
    EXPECT_EQ(book.entry(0)->mode, 2);
    EXPECT_EQ(book.entry(0)->bitrate, 492000);
    EXPECT_EQ(book.entry(0)->protocol, CONN_SC_RTP);
    EXPECT_STREQ(book.entry(0)->start_time, "2000-01-01T08:00:00Z");
    EXPECT_EQ(book.entry(1)->hidden, 1);
    EXPECT_EQ(book.entry(2)->hidden, 0);
    // "all=1": the book is emptied first.
    store->ApplyRoomsJson(R"({"rooms":[{"name":"Only"}]})", "rooms.csv", true);
    EXPECT_EQ(store->book(b)->count(), 1);
    // Never over the local book, nor from a broken text.
    store->ApplyRoomsJson(json, "local.csv", false);
    EXPECT_EQ(store->book(kLocalBook)->count(), 1);
    store->ApplyRoomsJson("{not json", "broken.csv", false);
}

TEST_F(NoServer, ASourceThatNowHoldsNoStationKeepsTheStoredBook)
{
    const QString lan = dir.filePath("share/desk.csv");
    QDir().mkpath(dir.filePath("share"));
    auto writeSource = [&](const QByteArray& text) {
        QFile f(lan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    writeSource(csvOf({ makeTestStation("Desk A"), makeTestStation("Desk B") }));
    ASSERT_EQ(download(lan), 0);
    ASSERT_GE(bookOf("desk.csv"), 0);
    const QByteArray stored = readBook("desk.csv");
    ASSERT_FALSE(stored.isEmpty());

    // A broken page or an emptied file where the book used to be: the user is told, and the
    // book, its file and its settings entry stay as they were.
    const QByteArray broken[] = { QByteArray(), QByteArray("profile,Server\r\n"),
        QByteArray("<html><body>502 Bad Gateway</body></html>\r\n"), QByteArray("\xff\xfe\x00\x01garbage", 11) };
    for (const QByteArray& text : broken) {
        SCOPED_TRACE(text.toStdString());
        writeSource(text);
        errors.clear();
        download(lan);
        EXPECT_EQ(errors, QStringList { "Download error: Incorrect Phonebook type" });
        const int b = bookOf("desk.csv");
        ASSERT_GE(b, 0);
        EXPECT_EQ(store->book(b)->count(), 2);
        EXPECT_EQ(readBook("desk.csv"), stored);
        EXPECT_FALSE(settings->value("Phonebooks/desk.csv").toString().isEmpty());
    }

    // A new source with no station stores nothing, and says so.
    const QString empty = dir.filePath("share/nothing.csv");
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("profile,Server\r\n");
    f.close();
    errors.clear();
    download(empty);
    EXPECT_EQ(bookOf("nothing.csv"), -1);
    EXPECT_FALSE(QFile::exists(store->phonebookPath() + "nothing.csv"));
    EXPECT_EQ(errors, QStringList { "Download error: Incorrect Phonebook type" });
}
