// Phonebook downloads from real FTP and SFTP servers on loopback (common/fileservers.h): vsftpd,
// plain and with explicit TLS (certificate checked), and sshd for SFTP with a known and an
// unknown host key.
#include "downloadtest.h"

#include "common/fileservers.h"
#include "phonebook/phonebookfile.h"

namespace
{

testsupport::FileServers& servers()
{
    static testsupport::FileServers s({ QStringLiteral("brenvapb"), QStringLiteral("brenva-pbftp"), false });
    return s;
}

class FtpDownload : public DownloadFixture
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the FTP and SSH servers need root";
        ASSERT_TRUE(servers().ready) << "the test servers did not start";
        if (!QFile::exists(servers().home + "/books/remote.csv")) {
            QDir().mkpath(servers().home + "/books");
            QFile book(servers().home + "/books/remote.csv");
            book.open(QIODevice::WriteOnly);
            book.write("profile,Server,Protocol,Encoder\r\nRemote One,10.2.2.1:5004,32,9\r\n");
            book.close();
            servers().giveHomeToUser();
        }
        prepare(servers().folder + "/cert.pem", 5000, 5000);
        store->fetchDefaults.knownHostsFile = servers().folder + "/known_hosts";
        QObject::connect(store.get(), &phonebookIO::GetPhonebookCredentials, [](QString&, QString* u, QString* p) {
            *u = servers().user;
            *p = servers().password;
        });
    }
    bool hasBook(const QString& file) const { return bookOf(file) >= 0; }
    QString ftp(const QString& scheme) const
    {
        return QString("%1://127.0.0.1:%2/books/remote.csv").arg(scheme).arg(servers().ftpPort);
    }
    QString sftp() const
    {
        return QString("sftp://127.0.0.1:%1%2/home/books/remote.csv").arg(servers().sshPort).arg(servers().folder);
    }
};

} // namespace

TEST_F(FtpDownload, PlainAndExplicitTls)
{
    for (const char* scheme : { "ftp", "ftps", "ftpes" }) {
        SCOPED_TRACE(scheme);
        store->RemovePhonebook(3);
        errors.clear();
        EXPECT_EQ(download(ftp(scheme)), 0) << errors.join('\n').toStdString();
        EXPECT_TRUE(hasBook("remote.csv"));
    }
    EXPECT_TRUE(readBook("remote.csv").startsWith(kEncipheredPrefix));
}

TEST_F(FtpDownload, TlsCertificateIsChecked)
{
    qputenv("CURL_CA_BUNDLE", "/nonexistent/bundle.pem");
    EXPECT_EQ(download(ftp("ftpes")), 1);
    EXPECT_FALSE(hasBook("remote.csv"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Open error: Can not load phonebook\n")) << errors[0].toStdString();
}

TEST_F(FtpDownload, WrongPasswordIsReportedWithoutIt)
{
    const QString url
        = QString("ftp://%1:wrong-secret@127.0.0.1:%2/books/remote.csv").arg(servers().user).arg(servers().ftpPort);
    EXPECT_EQ(download(url), 1);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(errors[0].contains("wrong-secret"));
    EXPECT_FALSE(hasBook("remote.csv"));
}

TEST_F(FtpDownload, SftpWithKnownAndUnknownHostKey)
{
    EXPECT_EQ(download(sftp()), 0) << errors.join('\n').toStdString();
    EXPECT_TRUE(hasBook("remote.csv"));

    store->RemovePhonebook(3);
    store->fetchDefaults.knownHostsFile = servers().folder + "/other_known_hosts";
    errors.clear();
    EXPECT_EQ(download(sftp()), 1);
    EXPECT_FALSE(hasBook("remote.csv"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("known_hosts")) << errors[0].toStdString();
}
