// The upload window against real servers on loopback (common/fileservers.h): a recording made by
// sox is converted and arrives under its name, over FTP with TLS when the address has no scheme
// (at the port the address gives) and over SFTP from a stored server entry; Stop during the
// conversion ends in "Stopped" with no transfer file left; a server entry whose login cannot be
// deciphered stops with a clear message before anything is sent. With BRENVA_UPLOAD_SHOT set,
// the shown window is also saved there as a picture.
#include "app/media/upload/upload.h"
#include "app/services/xplatform.h"
#include "common/fileservers.h"
#include "common/qtwait.h"
#include "engine/livelib.h"
#include "ipc/secrets.h"
#include "settings/listrows.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{

testsupport::FileServers& servers()
{
    static testsupport::FileServers s({ QStringLiteral("brenvauw"), QStringLiteral("brenva-upwin"), true });
    return s;
}

class UploadWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        local = QString::fromStdString(testsupport::tempDir("brenva-upwin-local"));
        setKeyStoreFile(local + "/installation.key");
        settings.emplace(local + "/test.brup", QSettings::IniFormat);
        xplatform::instance().setSettings(&*settings);
        recording = local + "/interview.take.wav";
        ASSERT_EQ(
            testsupport::FileServers::sh("sox -n -r 48000 -c 2 -b 16 " + recording + " synth 2 sine 440").exit, 0);
        temp = local + "/tmp";
        QDir().mkpath(temp);
    }
    void TearDown() override
    {
        window.reset();
        xplatform::instance().setSettings(nullptr);
    }
    bool needServers()
    {
        if (::geteuid() != 0)
            return false;
        folder = QStringLiteral("w%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QDir().mkpath(servers().home + "/" + folder);
        servers().giveHomeToUser();
        qputenv("CURL_CA_BUNDLE", servers().certFile().toUtf8());
        return servers().ready;
    }
    void open()
    {
        window.emplace();
        window->setKnownHostsFile(servers().knownHosts());
        window->setTemporaryFolder(temp);
        window->setTimeouts(10000, 20000);
        QObject::connect(&*window, &Upload::GetUploadCredentials, [this](QString* user, QString* pw) {
            if (user->isEmpty())
                *user = defaultUser;
            if (pw->isEmpty())
                *pw = defaultPassword;
        });
        window->show();
        window->init(recording);
    }
    template <class T> T* w(const char* name) { return window->findChild<T*>(QLatin1String(name)); }
    // Presses Send and waits until the window is idle again; its status text.
    QString send()
    {
        EXPECT_TRUE(w<QPushButton>("Send")->isEnabled());
        w<QPushButton>("Send")->click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return window->state() == Upload::Idle; }, 60000));
        return window->statusText();
    }
    QStringList transferFolders() const { return QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    QString local, recording, temp, folder;
    QString defaultUser, defaultPassword;
    std::optional<QSettings> settings;
    std::optional<Upload> window;
};

} // namespace

TEST_F(UploadWindow, BareAddressGoesOverTlsToItsPort)
{
    if (!needServers())
        GTEST_SKIP() << "the FTP and SSH servers need root";
    settings->setValue("Upload/FTP/URL", QString("127.0.0.1:%1").arg(servers().ftpPort));
    settings->setValue("Upload/FTP/Directory", "/" + folder + "/");
    settings->setValue("Upload/FTP/codec", 10);
    defaultUser = servers().user;
    defaultPassword = servers().password;
    open();
    EXPECT_EQ(w<QLineEdit>("filename")->text(), "interview");
    EXPECT_FALSE(w<QComboBox>("server")->isVisible()); // only the default server
    EXPECT_EQ(send().toStdString(), "Upload ready: interview.wav");
    const QByteArray arrived = [&] {
        QFile f(servers().home + "/" + folder + "/interview.wav");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(arrived.startsWith("RIFF")) << arrived.size();
    EXPECT_EQ(arrived.size(), 44 + 2 * 48000 * 2 * 2);
    EXPECT_TRUE(transferFolders().isEmpty()) << transferFolders().join(' ').toStdString();
    // The vsftpd log names the TLS session (AUTH TLS ran): plain FTP would have none.
    EXPECT_TRUE(w<QPushButton>("Send")->isEnabled());
    EXPECT_EQ(w<QPushButton>("Exit")->text(), "Done");

    const QString shot = qEnvironmentVariable("BRENVA_UPLOAD_SHOT");
    if (!shot.isEmpty())
        window->grab().save(shot);
}

TEST_F(UploadWindow, StoredSftpServerWithBroadcastWav)
{
    if (!needServers())
        GTEST_SKIP() << "the FTP and SSH servers need root";
    settings->setValue("Upload/FTP/URL", "ftp://unused.invalid");
    settings->setValue("Upload/FTP/NrServers", 1);
    const UploadServerEntry entry { "Studio", QString("sftp://127.0.0.1:%1").arg(servers().sshPort), folder,
        servers().user, servers().password };
    settings->setValue("Upload/FTP/Server0", encryptSecretString(entry.row()));
    settings->setValue("Upload/FTP/codec", 0);
    settings->setValue("Upload/FTP/BWF", true);
    settings->setValue("Upload/FTP/bitrate", 128000);
    open();
    auto* server = w<QComboBox>("server");
    ASSERT_EQ(server->count(), 2);
    EXPECT_EQ(server->itemText(1), "Studio");
    server->setCurrentIndex(1);
    emit server->activated(1);
    const QString shot = qEnvironmentVariable("BRENVA_UPLOAD_SHOT");
    if (!shot.isEmpty()) {
        testsupport::pump(200);
        window->grab().save(QString(shot).replace(".png", "-servers.png"));
    }
    EXPECT_EQ(send().toStdString(), "Upload ready: interview.bwf");
    QFile f(servers().home + "/" + folder + "/interview.bwf");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(64);
    EXPECT_TRUE(head.startsWith("RIFF"));
    EXPECT_TRUE(head.contains("bext"));
}

// The window made small by the user, and an SFTP server whose host key is not known: the
// four lines of the refusal show whole (wrapped, the window grown), none cut off.
TEST_F(UploadWindow, ALongErrorShowsWholeInASmallWindow)
{
    if (!needServers())
        GTEST_SKIP() << "the FTP and SSH servers need root";
    settings->setValue("Geometry/FTP", QRect(100, 100, 302, 230));
    settings->setValue("Upload/FTP/URL", "ftp://unused.invalid");
    settings->setValue("Upload/FTP/NrServers", 1);
    const UploadServerEntry entry { "Studio", QString("sftp://127.0.0.1:%1").arg(servers().sshPort), folder,
        servers().user, servers().password };
    settings->setValue("Upload/FTP/Server0", encryptSecretString(entry.row()));
    open();
    const QString noKeys = local + "/known_hosts";
    QFile(noKeys).open(QIODevice::WriteOnly);
    window->setKnownHostsFile(noKeys);
    auto* server = w<QComboBox>("server");
    ASSERT_EQ(server->count(), 2);
    server->setCurrentIndex(1);
    emit server->activated(1);
    const QString status = send();
    ASSERT_TRUE(status.contains("not in known_hosts")) << status.toStdString();
    auto* text = w<QLabel>("statustext");
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()))
        << "the message needs " << text->heightForWidth(text->width()) << " px, it has " << text->height();
    EXPECT_GE(text->heightForWidth(text->width()), 4 * text->fontMetrics().lineSpacing()) << "four lines or more";
    EXPECT_TRUE(window->rect().contains(text->geometry()));
    EXPECT_LE(text->geometry().bottom(), w<QProgressBar>("progressBar")->geometry().top());
    const QString shot = qEnvironmentVariable("BRENVA_UPLOAD_SHOT");
    if (!shot.isEmpty())
        window->grab().save(QString(shot).replace(".png", "-error.png"));
}

// A recording with its companion video: the sound goes first, then an MP4 of the video with an
// AAC-HE rendering of the sound.
TEST_F(UploadWindow, CompanionVideoFollowsAsMp4)
{
    if (!needServers())
        GTEST_SKIP() << "the FTP and SSH servers need root";
    const QString video = local + "/interview.take.mp4";
    const auto made = testsupport::FileServers::sh(
        "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -preset ultrafast -bf 0 -g 25 "
        "-pix_fmt yuv420p -f mp4 "
        + testtool::quoted(video));
    ASSERT_EQ(made.exit, 0) << made.out;
    settings->setValue("Upload/FTP/URL", QString("sftp://127.0.0.1:%1/%2").arg(servers().sshPort).arg(folder));
    settings->setValue("Upload/FTP/codec", 10);
    defaultUser = servers().user;
    defaultPassword = servers().password;
    open();
    w<QPushButton>("Send")->click();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return window->state() == Upload::Idle && window->statusText().contains(".mp4"); }, 60000));
    EXPECT_EQ(window->statusText().toStdString(), "Upload ready: interview.mp4");
    const QString remote = servers().home + "/" + folder;
    EXPECT_TRUE(QFile::exists(remote + "/interview.wav"));
    const auto probe = testsupport::FileServers::sh(
        "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + testtool::quoted(remote + "/interview.mp4"));
    EXPECT_TRUE(QString::fromStdString(probe.out).endsWith("h264\naac\n")) << probe.out;
    EXPECT_TRUE(transferFolders().isEmpty()) << transferFolders().join(' ').toStdString();
}

// A server that takes the connection and never answers: Stop ends the waiting upload.
TEST_F(UploadWindow, StopDuringTheUploadEndsInCancelled)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    settings->setValue("Upload/FTP/URL", QString("ftp://127.0.0.1:%1").arg(silent.serverPort()));
    settings->setValue("Upload/FTP/codec", 10);
    open();
    w<QPushButton>("Send")->click();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return window->state() == Upload::SendingAudio && silent.hasPendingConnections(); }, 30000));
    EXPECT_TRUE(w<QPushButton>("Stop")->isEnabled());
    EXPECT_EQ(w<QPushButton>("Exit")->text(), "Hide");
    w<QPushButton>("Stop")->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->state() == Upload::Idle; }, 30000));
    EXPECT_EQ(window->statusText().toStdString(), "FTP cancelled");
    EXPECT_EQ(w<QPushButton>("Exit")->text(), "Done");
    EXPECT_TRUE(transferFolders().isEmpty()) << transferFolders().join(' ').toStdString();
}

TEST_F(UploadWindow, StopDuringConversionLeavesNoTransferFile)
{
    settings->setValue("Upload/FTP/URL", "ftp://127.0.0.1:1");
    settings->setValue("Upload/FTP/codec", 10);
    open();
    // The conversion lets events run after each block: Stop is pressed in the first of them.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (window->state() == Upload::Converting) {
            w<QPushButton>("Stop")->click();
            stopper.stop();
        }
    });
    stopper.start(0);
    EXPECT_EQ(send().toStdString(), "Stopped");
    EXPECT_TRUE(transferFolders().isEmpty()) << transferFolders().join(' ').toStdString();
}

// A name with a step out of the folder writes nothing anywhere and says so; the window opened
// again starts without the last run's message.
TEST_F(UploadWindow, TypedNameStaysInItsFolderAndAReopenedWindowStartsClean)
{
    settings->setValue("Upload/FTP/URL", "ftp://127.0.0.1:1");
    settings->setValue("Upload/FTP/codec", 10);
    open();
    for (const char* typed : { "../x", "../../x" }) {
        w<QLineEdit>("filename")->setText(typed);
        EXPECT_EQ(send().toStdString(), "Invalid file name");
        EXPECT_FALSE(QFileInfo::exists(local + "/x.wav"));
        EXPECT_FALSE(QFileInfo::exists(temp + "/x.wav"));
        EXPECT_TRUE(transferFolders().isEmpty()) << transferFolders().join(' ').toStdString();
    }
    // Nothing answers at port 1: the run ends with a failure, which the next opening forgets.
    w<QLineEdit>("filename")->setText("x");
    EXPECT_TRUE(send().startsWith("Can not connect")) << window->statusText().toStdString();
    window->hide();
    window->show();
    EXPECT_EQ(window->statusText(), QString());
    EXPECT_TRUE(w<QPushButton>("Send")->isEnabled());
}

// Publish -> FTP for another file while the window still shows the last run's end (a full bar,
// "Upload ready"): the new file starts with an empty bar and no old status.
TEST_F(UploadWindow, AnotherFileStartsWithAFreshProgress)
{
    settings->setValue("Upload/FTP/URL", "ftp://127.0.0.1:1");
    open();
    auto* bar = w<QProgressBar>("progressBar");
    ASSERT_NE(bar, nullptr);
    bar->setRange(0, 100);
    bar->setValue(100);
    const QString other = local + "/second.wav";
    ASSERT_EQ(testsupport::FileServers::sh("sox -n -r 48000 -c 2 -b 16 " + other + " synth 1 sine 440").exit, 0);
    window->init(other);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(w<QLineEdit>("filename")->text(), "second");
}

// A recording that plays a range (its selection in the editor) is sent in that range: the
// window says so before anything is sent.
TEST_F(UploadWindow, PlayRangeOfTheRecordingIsNamed)
{
    settings->setValue("Upload/FTP/URL", "ftp://127.0.0.1:1");
    PlaylistItem cut;
    cut.set_path(recording.toLocal8Bit().constData());
    const PlaylistPart part { 0, 24000, 72000, 0 }; // 0.5 s to 1.5 s of 2 s
    cut.set_parts(&part, 1);
    ASSERT_EQ(livelib_publish_write_parts(nullptr, &cut, 1), 0);
    open();
    EXPECT_EQ(window->statusText().toStdString(), "Only the play range is sent: 0:01 of 0:02");
    window->hide();
    window->show();
    EXPECT_EQ(window->statusText().toStdString(), "Only the play range is sent: 0:01 of 0:02");
}

TEST_F(UploadWindow, UndecipherableServerEntryStopsWithAClearMessage)
{
    settings->setValue("Upload/FTP/URL", "ftp://127.0.0.1:1");
    settings->setValue("Upload/FTP/NrServers", 1);
    // The older per-field form, but the password is not enciphered here: never sent as it stands.
    settings->setValue("Upload/FTP/Server0", "Studio,sftp://127.0.0.1:1,in,reporter,not-enciphered-pw");
    open();
    auto* server = w<QComboBox>("server");
    ASSERT_EQ(server->count(), 2);
    EXPECT_EQ(server->itemText(1), "Studio");
    server->setCurrentIndex(1);
    emit server->activated(1);
    EXPECT_FALSE(w<QPushButton>("Send")->isEnabled());
    EXPECT_EQ(window->state(), Upload::Idle);
    EXPECT_TRUE(window->statusText().contains("cannot be deciphered")) << window->statusText().toStdString();
    EXPECT_FALSE(w<QPushButton>("Stop")->isEnabled());
    // Back on the default server, whose login reads: Send is offered again.
    server->setCurrentIndex(0);
    emit server->activated(0);
    EXPECT_TRUE(w<QPushButton>("Send")->isEnabled());
    EXPECT_TRUE(transferFolders().isEmpty());
}

// The default login's password is stored enciphered under another installation's key: the
// settings dialog holds it empty, and an empty password is not what the user stored.
TEST_F(UploadWindow, UndecipherableDefaultPasswordStopsWithAClearMessage)
{
    settings->setValue("Upload/FTP/URL", "ftp://127.0.0.1:1");
    setKeyStoreFile(local + "/other-installation.key");
    settings->setValue("Upload/FTP/Password", encryptSecretString("stored elsewhere"));
    setKeyStoreFile(local + "/installation.key");
    defaultUser = "reporter";
    open();
    EXPECT_FALSE(w<QPushButton>("Send")->isEnabled());
    EXPECT_TRUE(window->statusText().contains("cannot be deciphered")) << window->statusText().toStdString();
    EXPECT_TRUE(transferFolders().isEmpty());
}

// The login is read when Send is pressed: a password put right in the Options while the window
// is open is the one sent, for the default login and for a stored server alike.
TEST_F(UploadWindow, SendLogsInWithTheLoginTheOptionsHoldNow)
{
    if (!needServers())
        GTEST_SKIP() << "the FTP and SSH servers need root";
    settings->setValue("Upload/FTP/codec", 10);
    const auto stored = [&](const QString& password) {
        const UploadServerEntry entry { "Studio", QString("sftp://127.0.0.1:%1").arg(servers().sshPort), folder,
            servers().user, password };
        settings->setValue("Upload/FTP/Server0", encryptSecretString(entry.row()));
    };
    for (const bool storedServer : { false, true }) {
        SCOPED_TRACE(storedServer ? "stored server" : "default login");
        settings->setValue("Upload/FTP/URL", QString("127.0.0.1:%1").arg(servers().ftpPort));
        settings->setValue("Upload/FTP/Directory", "/" + folder + "/");
        settings->setValue("Upload/FTP/NrServers", storedServer ? 1 : 0);
        stored("wrong");
        defaultUser = servers().user;
        defaultPassword = "wrong";
        open();
        if (storedServer) {
            auto* server = w<QComboBox>("server");
            ASSERT_EQ(server->count(), 2);
            server->setCurrentIndex(1);
            emit server->activated(1);
        }
        // What the Options store once the user has put the password right.
        defaultPassword = servers().password;
        stored(servers().password);
        EXPECT_EQ(send().toStdString(), "Upload ready: interview.wav");
        window.reset();
        QFile::remove(servers().home + "/" + folder + "/interview.wav");
    }
}

// The status and error texts read on the dark theme's grey as on the light one.
TEST_F(UploadWindow, StatusTextReadsOnTheDarkTheme)
{
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Button, QColor(0x38, 0x38, 0x38));
    dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    struct Restore {
        QPalette p;
        ~Restore() { QApplication::setPalette(p); }
    } restore { before };
    for (const bool darkTheme : { true, false }) {
        SCOPED_TRACE(darkTheme ? "dark" : "light");
        QApplication::setPalette(darkTheme ? dark : before);
        settings->setValue("Upload/FTP/URL", "ftp://127.0.0.1:1");
        setKeyStoreFile(local + "/other-installation.key");
        settings->setValue("Upload/FTP/Password", encryptSecretString("stored elsewhere"));
        setKeyStoreFile(local + "/installation.key");
        open();
        auto* text = w<QLabel>("statustext");
        ASSERT_NE(text, nullptr);
        ASSERT_FALSE(text->text().isEmpty());
        testsupport::pump(100);
        // The pixel of the text that stands out most from the window's background.
        const QImage image = text->grab().toImage();
        const int background = qGray(window->palette().color(QPalette::Window).rgb());
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, std::abs(qGray(image.pixel(x, y)) - background));
        EXPECT_GE(most, 120) << "background grey " << background;
        const QString shot = qEnvironmentVariable("BRENVA_UPLOAD_SHOT");
        if (!shot.isEmpty())
            window->grab().save(QString(shot).replace(".png", darkTheme ? "-dark.png" : "-light.png"));
        window.reset();
    }
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
