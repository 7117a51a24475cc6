#pragma once
// Real FTP and SFTP servers on loopback for transfer tests: vsftpd on a free port, plain and
// with explicit TLS (a self-signed certificate for 127.0.0.1 in cert.pem), and sshd with its
// own host key, a known_hosts file that holds it and one that does not. The servers run as
// root; the login is a system user made for this run (no login shell, a random password) whose
// home is <folder>/home, removed when the run ends, also when it fails or is killed.
// Root only: callers skip their tests otherwise.

#include "common/run_tool.h"
#include "common/testsupport.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{

inline QString randomPassword()
{
    static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    QString p;
    for (int i = 0; i < 24; ++i)
        p += QLatin1Char(kChars[pick(rd)]);
    return p;
}

// A process of its own session that removes the user once this one has ended, however it
// ended (a crash or ctest's kill leaves no destructor to run).
inline void removeUserAfterUs(const QString& user)
{
    const pid_t us = ::getpid();
    const QByteArray script = QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; "
                                             "id %2 >/dev/null 2>&1 && userdel -f %2 >/dev/null 2>&1; exit 0")
                                  .arg(us)
                                  .arg(user)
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

class FileServers
{
public:
    struct Options {
        QString userPrefix; // the user is this followed by our process id
        QString tag; // of the temporary folder
        bool writable = false; // the FTP login may store, rename and delete files
        QString sftpArgs; // of sshd's internal SFTP server (e.g. "-P rename" refuses renames)
    };

    explicit FileServers(const Options& o)
        : user(o.userPrefix + QString::number(::getpid()))
        , password(randomPassword())
    {
        folder = QString::fromStdString(tempDir(o.tag.toStdString()));
        home = folder + "/home";
        QDir().mkpath(home);
        // vsftpd starts a login in the user's home folder: this run's. The password goes to
        // chpasswd through a file only root reads, never on a command line.
        QFile secret(folder + "/chpasswd");
        secret.open(QIODevice::WriteOnly);
        secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        secret.write((user + ':' + password + '\n').toUtf8());
        secret.close();
        if (sh(QString("useradd -r -M -d %2 -s /usr/sbin/nologin %1").arg(user, home)).exit != 0)
            return;
        madeUser = true;
        removeUserAfterUs(user);
        const bool passwordSet = sh("chpasswd < " + testtool::quoted(secret.fileName())).exit == 0;
        secret.remove();
        if (!passwordSet)
            return;
        if (sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + folder + "/key.pem -out " + folder
                + "/cert.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")
                .exit
            != 0)
            return;

        ftpPort = freePort(SOCK_STREAM);
        const int pasv = 31000 + (ftpPort % 50) * 20;
        QFile conf(folder + "/vsftpd.conf");
        conf.open(QIODevice::WriteOnly);
        conf.write(QString(
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
            "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=%6\nlocal_umask=022\nlocal_root=%2\n"
            "pasv_address=127.0.0.1\npasv_min_port=%3\npasv_max_port=%4\nseccomp_sandbox=NO\n"
            // Debian's own "vsftpd" service wants a login shell (pam_shells);
            // "other" is the plain password stack without that check.
            "pam_service_name=other\nsecure_chroot_dir=/var/run/vsftpd/empty\nssl_enable=YES\n"
            "force_local_data_ssl=NO\nforce_local_logins_ssl=NO\nrequire_ssl_reuse=NO\n"
            "rsa_cert_file=%5/cert.pem\nrsa_private_key_file=%5/key.pem\nxferlog_enable=YES\nlog_ftp_protocol=YES\n"
            "vsftpd_log_file=%5/vsftpd-protocol.log\n")
                       .arg(ftpPort)
                       .arg(home)
                       .arg(pasv)
                       .arg(pasv + 19)
                       .arg(folder)
                       .arg(o.writable ? "YES" : "NO")
                       .toUtf8());
        conf.close();
        QDir().mkpath("/var/run/vsftpd/empty");
        ftp.start({ "vsftpd", (folder + "/vsftpd.conf").toStdString() }, (folder + "/vsftpd.log").toStdString(), 600);

        sshPort = freePort(SOCK_STREAM);
        sh("ssh-keygen -q -t ed25519 -N '' -f " + folder + "/hostkey_ed25519");
        QFile sconf(folder + "/sshd_config");
        sconf.open(QIODevice::WriteOnly);
        sconf.write(QString("Port %1\nListenAddress 127.0.0.1\nHostKey %2/hostkey_ed25519\nPidFile %2/sshd.pid\n"
                            "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                            "PubkeyAuthentication no\nStrictModes no\nPermitRootLogin no\nAllowUsers %3\n"
                            "Subsystem sftp internal-sftp %4\n")
                        .arg(sshPort)
                        .arg(folder, user, o.sftpArgs)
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
        ready
            = waitPort("127.0.0.1", ftpPort, 10000, SOCK_STREAM) && waitPort("127.0.0.1", sshPort, 10000, SOCK_STREAM);
    }
    ~FileServers()
    {
        // The servers' sessions run as the user: they go first.
        ftp.stop();
        ssh.stop();
        if (madeUser)
            testtool::run("userdel -f " + user, 30);
    }

    // Hands everything below the home folder to the login (after a test has put files there).
    void giveHomeToUser() const { sh(QString("chown -R %1 %2; chmod 755 %3").arg(user, home, folder)); }
    static testtool::Result sh(const QString& cmd) { return testtool::run("sh -c " + testtool::quoted(cmd), 60); }

    const QString user, password;
    QString folder, home;
    QString certFile() const { return folder + "/cert.pem"; }
    QString knownHosts() const { return folder + "/known_hosts"; }
    QString otherKnownHosts() const { return folder + "/other_known_hosts"; }
    int ftpPort = 0, sshPort = 0;
    bool ready = false;
    bool madeUser = false;
    ChildProcess ftp, ssh;
};

} // namespace testsupport
