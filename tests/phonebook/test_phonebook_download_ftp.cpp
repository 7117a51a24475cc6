// Phonebook downloads from real FTP and SFTP servers on loopback: vsftpd on a high port, plain
// and with explicit TLS (certificate checked), and sshd for SFTP with a known and an unknown
// host key. The servers run as root; the logins are a system user made for this run (no login
// shell, a random password), removed when the run ends, also when it fails or is killed.
#include "downloadtest.h"

#include "common/run_tool.h"
#include "common/testsupport.h"
#include "phonebook/phonebookfile.h"

#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// One user per run, so that runs beside each other do not remove each other's.
const QString kUser = QStringLiteral("brenvapb%1").arg(::getpid());

QString randomPassword()
{
    static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    QString p;
    for (int i = 0; i < 24; ++i)
        p += QLatin1Char(kChars[pick(rd)]);
    return p;
}
const QString kPassword = randomPassword();

// A process of its own session that removes the user once this one has ended, however it
// ended (a crash or ctest's kill leaves no destructor to run).
void removeUserAfterUs()
{
    const pid_t us = ::getpid();
    const QByteArray script = QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; "
                                             "id %2 >/dev/null 2>&1 && userdel -f %2 >/dev/null 2>&1; exit 0")
                                  .arg(us)
                                  .arg(kUser)
                                  .toLocal8Bit();
    const pid_t guard = ::fork();
    if (guard > 0)
        ::waitpid(guard, nullptr, 0);
    if (guard != 0)
        return;
    ::setsid();
    ::signal(SIGHUP, SIG_IGN);
    if (::fork() != 0) // the worker is nobody's child here: nothing for us to reap
        ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    ::execl("/bin/sh", "sh", "-c", script.constData(), static_cast<char*>(nullptr));
    ::_exit(127);
}

struct Servers {
    Servers()
    {
        folder = QString::fromStdString(testsupport::tempDir("brenva-pbftp"));
        const QString home = folder + "/home";
        QDir().mkpath(home + "/books");
        const auto sh = [](const QString& cmd) { return testtool::run("sh -c " + testtool::quoted(cmd), 60); };
        // vsftpd starts a login in the user's home folder: this run's. The password goes to
        // chpasswd through a file only root reads, never on a command line.
        QFile secret(folder + "/chpasswd");
        secret.open(QIODevice::WriteOnly);
        secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        secret.write((kUser + ':' + kPassword + '\n').toUtf8());
        secret.close();
        if (sh(QString("useradd -r -M -d %2 -s /usr/sbin/nologin %1").arg(kUser, home)).exit != 0)
            return;
        madeUser = true;
        removeUserAfterUs();
        const bool passwordSet = sh("chpasswd < " + testtool::quoted(secret.fileName())).exit == 0;
        secret.remove();
        if (!passwordSet)
            return;
        QFile book(home + "/books/remote.csv");
        book.open(QIODevice::WriteOnly);
        book.write("profile,Server,Protocol,Encoder\r\nRemote One,10.2.2.1:5004,32,9\r\n");
        book.close();
        sh(QString("chown -R %1 %2; chmod 755 %3").arg(kUser, home, folder));
        if (sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + folder + "/key.pem -out " + folder
                + "/cert.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")
                .exit
            != 0)
            return;

        ftpPort = testsupport::freePort(SOCK_STREAM);
        const int pasv = 31000 + (ftpPort % 50) * 20;
        QFile conf(folder + "/vsftpd.conf");
        conf.open(QIODevice::WriteOnly);
        conf.write(QString("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                           "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=NO\nlocal_root=%2\n"
                           "pasv_address=127.0.0.1\npasv_min_port=%3\npasv_max_port=%4\nseccomp_sandbox=NO\n"
                           // Debian's own "vsftpd" service wants a login shell (pam_shells);
                           // "other" is the plain password stack without that check.
                           "pam_service_name=other\nsecure_chroot_dir=/var/run/vsftpd/empty\nssl_enable=YES\n"
                           "force_local_data_ssl=NO\nforce_local_logins_ssl=NO\nrequire_ssl_reuse=NO\n"
                           "rsa_cert_file=%5/cert.pem\nrsa_private_key_file=%5/key.pem\n")
                       .arg(ftpPort)
                       .arg(home)
                       .arg(pasv)
                       .arg(pasv + 19)
                       .arg(folder)
                       .toUtf8());
        conf.close();
        QDir().mkpath("/var/run/vsftpd/empty");
        ftp.start({ "vsftpd", (folder + "/vsftpd.conf").toStdString() }, (folder + "/vsftpd.log").toStdString(), 600);

        sshPort = testsupport::freePort(SOCK_STREAM);
        sh("ssh-keygen -q -t ed25519 -N '' -f " + folder + "/hostkey_ed25519");
        QFile sconf(folder + "/sshd_config");
        sconf.open(QIODevice::WriteOnly);
        sconf.write(QString("Port %1\nListenAddress 127.0.0.1\nHostKey %2/hostkey_ed25519\nPidFile %2/sshd.pid\n"
                            "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                            "PubkeyAuthentication no\nStrictModes no\nPermitRootLogin no\nAllowUsers %3\n"
                            "Subsystem sftp internal-sftp\n")
                        .arg(sshPort)
                        .arg(folder, kUser)
                        .toUtf8());
        sconf.close();
        QDir().mkpath("/run/sshd");
        ssh.start({ "/usr/sbin/sshd", "-D", "-e", "-f", (folder + "/sshd_config").toStdString() },
            (folder + "/sshd.log").toStdString(), 600);
        // known_hosts with this server's key, and one that does not know it.
        QFile pub(folder + "/hostkey_ed25519.pub");
        pub.open(QIODevice::ReadOnly);
        const QByteArray key = pub.readAll().split(' ').mid(0, 2).join(' ');
        QFile known(folder + "/known_hosts");
        known.open(QIODevice::WriteOnly);
        known.write(QString("[127.0.0.1]:%1 ").arg(sshPort).toUtf8() + key + "\n");
        known.close();
        QFile other(folder + "/other_known_hosts");
        other.open(QIODevice::WriteOnly);
        other.close();
        ready = testsupport::waitPort("127.0.0.1", ftpPort, 10000, SOCK_STREAM)
            && testsupport::waitPort("127.0.0.1", sshPort, 10000, SOCK_STREAM);
    }
    ~Servers()
    {
        // The servers' sessions run as the user: they go first.
        ftp.stop();
        ssh.stop();
        if (madeUser)
            testtool::run("userdel -f " + kUser, 30);
    }
    QString folder;
    int ftpPort = 0, sshPort = 0;
    bool ready = false;
    bool madeUser = false;
    testsupport::ChildProcess ftp, ssh;
};

Servers& servers()
{
    static Servers s;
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
        prepare(servers().folder + "/cert.pem", 5000, 5000);
        store->fetchDefaults.knownHostsFile = servers().folder + "/known_hosts";
        QObject::connect(store.get(), &phonebookIO::GetPhonebookCredentials, [](QString&, QString* u, QString* p) {
            *u = kUser;
            *p = kPassword;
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
        = QString("ftp://%1:wrong-secret@127.0.0.1:%2/books/remote.csv").arg(kUser).arg(servers().ftpPort);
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
