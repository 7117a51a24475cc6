// The update check against a real https server on loopback (Python's http.server with a test
// certificate of its own): a newer, the same, a damaged and an unreachable version file, and a
// server whose certificate is not trusted.

#include "app/tools/swupdate.h"
#include "common/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Runs one https server for the whole suite and lets each test put a version file into the
// directory it serves. A test calls serve(), builds a dialog and calls check(), which sets the
// service address, starts the request and waits for its end; the test then reads the settings and
// the dialog. Directory, port and server process are shared by the suite, while the settings are
// new for each test. The script takes the served directory, the port, the certificate and the key,
// in that order.
const char* const kServer = R"(
import http.server, ssl, sys, os
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass
httpd = http.server.HTTPServer(('127.0.0.1', int(sys.argv[2])), Quiet)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[3], sys.argv[4])
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()
)";

class HttpsPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = testsupport::tempDir("brenva-update");
        ASSERT_FALSE(dir.empty());
        const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
        ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert
                      + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1")
                                  .c_str()),
            0);
        QDir().mkpath(QString::fromStdString(dir + "/www"));
        port = testsupport::freePort(SOCK_STREAM);
        ASSERT_GT(port, 0);
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before Python opens it.
        std::ofstream(dir + "/server.py") << kServer;
        server = new testsupport::ChildProcess;
        ASSERT_TRUE(
            server->start({ "/usr/bin/python3", dir + "/server.py", dir + "/www", std::to_string(port), cert, key },
                dir + "/server.log", 120));
        // Without this wait the first check could run before the interpreter has opened its port.
        ASSERT_TRUE(testsupport::waitPort("127.0.0.1", port, 10000, SOCK_STREAM)) << "the https server did not start";
    }
    static void TearDownTestSuite()
    {
        // Deleting null is harmless, so this also holds when the set-up stopped before creating
        // the server.
        delete server;
        server = nullptr;
    }
    void serve(const QByteArray& body)
    {
        // The name comes from the dialog's class, so the file lies where the request looks for it.
        // It closes on return, before a check can fetch it.
        QFile f(QString::fromStdString(dir + "/www/") + QLatin1String(swupdate::kFileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
    }
    QSslConfiguration trusting() const
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities with the server's own certificate, which is its own
        // issuer.
        c.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(dir + "/cert.pem")));
        return c;
    }
    // One check with the dialog as the program has it; true when a reply was handled.
    bool check(swupdate& u, bool trust = true, int p = 0)
    {
        // A p of 0 means the suite's server; another value aims the check at that port instead.
        settings.setValue("Update check/service", QStringLiteral("https://127.0.0.1:%1/").arg(p ? p : port));
        if (trust)
            u.setSslConfiguration(trusting());
        // The spy is connected before the check starts so that it records the end of this one.
        // Failed checks emit the signal too, so true does not mean success.
        QSignalSpy done(&u, &swupdate::checkFinished);
        u.CheckForUpdates();
        return done.wait(15000);
    }
    QTemporaryDir tmp;
    // Depends on tmp, which therefore has to be declared first.
    QSettings settings { tmp.filePath("t.brup"), QSettings::IniFormat };
    static inline std::string dir;
    static inline int port = 0;
    static inline testsupport::ChildProcess* server = nullptr;
};

TEST_F(HttpsPeer, ANewerVersionIsStoredAndShown)
{
    serve("version=\"6.3.40\"\ndownload=\"https://example.org/brenva_6.3.40.deb\"\n"
          "history_6.3.33=\"old\"\nhistory_6.3.40=\"<b>new</b> things\"\n");
    swupdate u(&settings, "6.3.33", "Brenva(_6.3.33_)Linux", nullptr, false);
    ASSERT_TRUE(check(u));
    EXPECT_EQ(settings.value("Update check/lastversion").toString(), "6.3.40");
    EXPECT_EQ(settings.value("Update check/lastdownload").toString(), "https://example.org/brenva_6.3.40.deb");
    EXPECT_EQ(settings.value("Update check/lasthistory").toString(), "6.3.40<b>new</b> things");
    // The served file has no instructions key, so the default text is stored.
    EXPECT_EQ(settings.value("Update check/lastinstructions").toString(),
        "After downloading, just install the new version over the old one.");
    EXPECT_TRUE(u.isVisible());
    EXPECT_TRUE(u.downloadVisible());
}

TEST_F(HttpsPeer, TheSameVersionIsStoredButNotShown)
{
    serve("version=\"6.3.33\"\ndownload=\"https://example.org/b.deb\"\n");
    swupdate u(&settings, "6.3.33", "ua", nullptr, false);
    ASSERT_TRUE(check(u));
    // The reply replaces the stored version even though nothing newer is announced.
    EXPECT_EQ(settings.value("Update check/lastversion").toString(), "6.3.33");
    EXPECT_FALSE(u.isVisible());
}

TEST_F(HttpsPeer, ADamagedFileKeepsWhatWasKnown)
{
    // The explicit length keeps the bytes after the NUL: 7 + 3 + 1 + 8 are 19, and the literal's
    // own terminator makes 20. A run of 3000 quotes and a download key without a value follow.
    serve(QByteArray("garbage\0\xff\xfe history_", 20) + QByteArray(3000, '"') + "download=");
    settings.setValue("Update check/lastversion", "6.3.35");
    swupdate u(&settings, "6.3.33", "ua", nullptr, false);
    ASSERT_TRUE(check(u));
    EXPECT_EQ(settings.value("Update check/lastversion").toString(), "6.3.35") << "no version= in the file";
    EXPECT_EQ(settings.value("Update check/lastdownload").toString(), "");
}

TEST_F(HttpsPeer, AnUnreachableServiceStoresNothingAndShowsNothing)
{
    swupdate u(&settings, "6.3.33", "ua", nullptr, false);
    // Nothing is expected to listen on a port just reported free, so the connection fails, yet the
    // check still has to finish.
    ASSERT_TRUE(check(u, true, testsupport::freePort(SOCK_STREAM)));
    EXPECT_FALSE(settings.contains("Update check/lastversion"));
    EXPECT_FALSE(u.isVisible());
}

TEST_F(HttpsPeer, AnUntrustedCertificateFailsTheCheck)
{
    // The file is valid and newer, so the certificate is what keeps it from being stored.
    serve("version=\"6.3.40\"\n");
    swupdate u(&settings, "6.3.33", "ua", nullptr, false);
    ASSERT_TRUE(check(u, false));
    EXPECT_FALSE(settings.contains("Update check/lastversion"));
    EXPECT_FALSE(u.isVisible());
}

} // namespace

int main(int argc, char** argv)
{
    // The waits in check() run an event loop, which needs the application object.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
