// Uploads to real servers on loopback (common/fileservers.h): vsftpd, plain and with explicit
// TLS, and sshd's SFTP. A file arrives byte for byte under its name; a cancelled upload leaves
// nothing behind, neither under the name nor under its temporary one; an unknown host key and a
// certificate the client does not trust are refused before anything is sent; the log holds the
// address but never the password.
#include "common/fileservers.h"
#include "common/qtwait.h"
#include "logging/log.h"
#include "media/smalldisk.h"
#include "media/upload/fileupload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace
{

QString g_logFile;

testsupport::FileServers& servers()
{
    static testsupport::FileServers s({ QStringLiteral("brenvaup"), QStringLiteral("brenva-upload"), true });
    return s;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Uploads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the FTP and SSH servers need root";
        ASSERT_TRUE(servers().ready) << "the test servers did not start";
        qputenv("CURL_CA_BUNDLE", servers().certFile().toUtf8());
        // Every test its own folder in the login's home, writable by the login.
        folder = QStringLiteral("t%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QDir().mkpath(servers().home + "/" + folder);
        servers().giveHomeToUser();
        local = QString::fromStdString(testsupport::tempDir("brenva-upsrc"));
    }
    UploadRequest request(const QString& address, const QString& name, const QString& file) const
    {
        UploadRequest r;
        r.target = makeUploadTarget(address, "/" + folder + "/", name);
        r.user = servers().user;
        r.password = servers().password;
        r.localFile = file;
        r.knownHostsFile = servers().knownHosts();
        r.connectTimeoutMs = 10000;
        r.idleTimeoutMs = 20000;
        return r;
    }
    QString ftp(const char* scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(servers().ftpPort);
    }
    QString sftp() const { return QStringLiteral("sftp://127.0.0.1:%1").arg(servers().sshPort); }
    QString someFile(int bytes)
    {
        QByteArray data(bytes, Qt::Uninitialized);
        for (int i = 0; i < bytes; ++i)
            data[i] = char(QRandomGenerator::global()->generate());
        const QString path = local + "/source.bin";
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return path;
    }
    // Runs the upload to its end; its status.
    FileUpload::Status run(FileUpload& up, const UploadRequest& r)
    {
        up.start(r);
        EXPECT_TRUE(testsupport::waitUntil([&] { return up.status() != FileUpload::Status::Running; }, 60000));
        return up.status();
    }
    QStringList remoteFiles() const
    {
        return QDir(servers().home + "/" + folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QString folder, local;
};

} // namespace

TEST_F(Uploads, ArrivesByteForByteOverEachProtocol)
{
    const QString file = someFile(3 << 20);
    const QByteArray sent = readAll(file);
    for (const QString& address : { ftp("ftp"), ftp("ftpes"), ftp("ftps"), sftp() }) {
        SCOPED_TRACE(address.toStdString());
        const QString name = QStringLiteral("take %1.wav").arg(address.section(':', 0, 0));
        FileUpload up;
        int lastPercent = -1;
        QObject::connect(&up, &FileUpload::progress, [&](int p) { lastPercent = p; });
        ASSERT_EQ(run(up, request(address, name, file)), FileUpload::Status::Completed) << up.error().toStdString();
        EXPECT_EQ(readAll(servers().home + "/" + folder + "/" + name), sent);
        EXPECT_TRUE(testsupport::waitUntil([&] { return lastPercent == 100; }, 5000)) << lastPercent;
    }
    // Nothing else is left in the folder: no temporary names.
    EXPECT_EQ(remoteFiles().size(), 4) << remoteFiles().join(' ').toStdString();

    // A second upload under a name that is there replaces the file.
    const QString other = someFile(1000);
    for (const QString& address : { ftp("ftp"), sftp() }) {
        SCOPED_TRACE(address.toStdString());
        const QString name = QStringLiteral("take %1.wav").arg(address.section(':', 0, 0));
        FileUpload up;
        ASSERT_EQ(run(up, request(address, name, other)), FileUpload::Status::Completed) << up.error().toStdString();
        EXPECT_EQ(readAll(servers().home + "/" + folder + "/" + name), readAll(other));
    }
}

// The source is a pipe that never ends, so the upload cannot complete before the cancel: what
// matters is what stands on the server afterwards.
TEST_F(Uploads, CancelMidwayLeavesNoFile)
{
    ::signal(SIGPIPE, SIG_IGN);
    for (const QString& address : { ftp("ftpes"), sftp() }) {
        SCOPED_TRACE(address.toStdString());
        const QString pipe = local + "/pipe";
        QFile::remove(pipe);
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        std::atomic<bool> stop { false };
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
            const QByteArray chunk(64 * 1024, 'x');
            while (fd >= 0 && !stop && ::write(fd, chunk.constData(), size_t(chunk.size())) > 0) { }
            if (fd >= 0)
                ::close(fd);
        });
        FileUpload up;
        bool moving = false;
        QObject::connect(&up, &FileUpload::progress, [&](int) { moving = true; });
        up.start(request(address, "cut.wav", pipe));
        // Data are on their way once the temporary file on the server has grown.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                for (const QString& f : remoteFiles())
                    if (f.endsWith(".part") && QFileInfo(servers().home + "/" + folder + "/" + f).size() > 0)
                        return true;
                return up.status() != FileUpload::Status::Running;
            },
            30000));
        up.cancel();
        EXPECT_TRUE(testsupport::waitUntil([&] { return up.status() != FileUpload::Status::Running; }, 30000));
        stop = true;
        writer.join();
        EXPECT_EQ(up.status(), FileUpload::Status::Cancelled) << up.error().toStdString();
        EXPECT_TRUE(remoteFiles().isEmpty()) << remoteFiles().join(' ').toStdString();
    }
}

TEST_F(Uploads, UnknownHostKeyAndUntrustedCertificateAreRefused)
{
    const QString file = someFile(1000);
    {
        UploadRequest r = request(sftp(), "k.wav", file);
        r.knownHostsFile = servers().otherKnownHosts();
        FileUpload up;
        EXPECT_EQ(run(up, r), FileUpload::Status::Failed);
        EXPECT_EQ(up.failure(), FileUpload::Failure::Connect);
        EXPECT_TRUE(up.error().contains("known_hosts")) << up.error().toStdString();
    }
    // A certificate of another issuer than the server's.
    const QString other = local + "/other.pem";
    ASSERT_EQ(testsupport::FileServers::sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + local
                  + "/other.key -out " + other + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")
                  .exit,
        0);
    qputenv("CURL_CA_BUNDLE", other.toUtf8());
    for (const char* scheme : { "ftpes", "ftps" }) {
        SCOPED_TRACE(scheme);
        FileUpload up;
        EXPECT_EQ(run(up, request(ftp(scheme), "c.wav", file)), FileUpload::Status::Failed);
        EXPECT_EQ(up.failure(), FileUpload::Failure::Connect) << up.error().toStdString();
    }
    EXPECT_TRUE(remoteFiles().isEmpty()) << remoteFiles().join(' ').toStdString();
}

TEST_F(Uploads, MissingFolderIsNamedAndNothingIsLeft)
{
    const QString file = someFile(1000);
    for (const QString& address : { ftp("ftpes"), sftp() }) {
        SCOPED_TRACE(address.toStdString());
        UploadRequest r = request(address, "m.wav", file);
        r.target = makeUploadTarget(address, "/" + folder + "/missing/", "m.wav");
        FileUpload up;
        EXPECT_EQ(run(up, r), FileUpload::Status::Failed);
        EXPECT_EQ(up.failure(), FileUpload::Failure::Folder) << up.error().toStdString();
        EXPECT_EQ(r.target.folder(), folder + "/missing");
    }
    EXPECT_TRUE(remoteFiles().isEmpty()) << remoteFiles().join(' ').toStdString();
}

// A server that refuses renames: replacing a file over SFTP fails and says why, and the file
// that was there stays under its name.
TEST_F(Uploads, SftpReplaceWhoseRenameFailsKeepsTheOldFile)
{
    static testsupport::FileServers noRename({ QStringLiteral("brenvaun"), QStringLiteral("brenva-norename"), true,
        QStringLiteral("-P rename,posix-rename") });
    ASSERT_TRUE(noRename.ready) << "the server refusing renames did not start";
    QDir().mkpath(noRename.home + "/" + folder);
    const QString old = noRename.home + "/" + folder + "/take.wav";
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the take that was there");
    }
    noRename.giveHomeToUser();
    UploadRequest r = request(QStringLiteral("sftp://127.0.0.1:%1").arg(noRename.sshPort), "take.wav", someFile(5000));
    r.user = noRename.user;
    r.password = noRename.password;
    r.knownHostsFile = noRename.knownHosts();
    FileUpload up;
    EXPECT_EQ(run(up, r), FileUpload::Status::Failed);
    EXPECT_EQ(up.failure(), FileUpload::Failure::Server) << up.error().toStdString();
    EXPECT_FALSE(up.error().isEmpty());
    EXPECT_EQ(readAll(old), QByteArray("the take that was there"));
    EXPECT_EQ(QDir(noRename.home + "/" + folder).entryList(QDir::Files | QDir::Hidden), QStringList { "take.wav" });
}

// The server's disk fills during the upload: a refusal of the server, not a connection that
// failed, with the SSH layer's words; nothing is left.
TEST_F(Uploads, FullServerDiskIsReportedAsSuch)
{
    const QString full = servers().home + "/" + folder + "/small";
    SmallDisk disk(full, 300, SmallDisk::Shared);
    if (!disk.available())
        GTEST_SKIP() << "needs a small file system: " << disk.why();
    servers().giveHomeToUser();
    const QString file = someFile(1 << 20);
    for (const QString& address : { sftp(), ftp("ftpes") }) {
        SCOPED_TRACE(address.toStdString());
        UploadRequest r = request(address, "big.wav", file);
        r.target = makeUploadTarget(address, "/" + folder + "/small/", "big.wav");
        FileUpload up;
        EXPECT_EQ(run(up, r), FileUpload::Status::Failed);
        // FTP's server ends the data connection at its own pace: a refusal or a broken pipe.
        if (address == sftp())
            EXPECT_EQ(up.failure(), FileUpload::Failure::Server) << up.error().toStdString();
        else
            EXPECT_NE(up.failure(), FileUpload::Failure::Connect) << up.error().toStdString();
        EXPECT_FALSE(up.error().isEmpty());
        EXPECT_TRUE(QDir(full).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(full).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
}

TEST_F(Uploads, LogAndMessagesNeverHoldThePassword)
{
    const QString file = someFile(1000);
    QStringList messages;
    for (const QString& address : { ftp("ftpes"), sftp() }) {
        FileUpload up;
        EXPECT_EQ(run(up, request(address, "p.wav", file)), FileUpload::Status::Completed);
        UploadRequest wrong = request(address, "q.wav", file);
        wrong.password = "wrong-Secret-4711";
        FileUpload refused;
        EXPECT_EQ(run(refused, wrong), FileUpload::Status::Failed);
        EXPECT_EQ(refused.failure(), FileUpload::Failure::Login) << refused.error().toStdString();
        messages << refused.error();
    }
    log_flush();
    const QByteArray log = readAll(g_logFile);
    EXPECT_TRUE(log.contains("Upload: sending")) << log.toStdString();
    EXPECT_TRUE(log.contains(QString("127.0.0.1:%1/%2/p.wav").arg(servers().sshPort).arg(folder).toUtf8()));
    for (const QString& secret : { servers().password, QStringLiteral("wrong-Secret-4711") }) {
        EXPECT_FALSE(log.contains(secret.toUtf8()));
        EXPECT_FALSE(messages.join('\n').contains(secret));
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    g_logFile = QString::fromStdString(testsupport::tempDir("brenva-uplog")) + "/log.csv";
    log_configure(4, QFile::encodeName(g_logFile).constData());
    return RUN_ALL_TESTS();
}
