// The call pop-up and sound layer of the platform object.

#include "app/programhost_app.h"
#include "app/xplatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

TEST(IncomingCallNotification, RingsOnceAndEndsOnce)
{
    xplatform& x = xplatform::instance();
    xplatform::IncomingCallNotification(0, QString());
    QSignalSpy spy(&x, &xplatform::callNotification);
    xplatform::IncomingCallNotification(0, QString()); // nothing rings: nothing to close
    xplatform::IncomingCallNotification(1, QStringLiteral("<b>Alice</b>"));
    xplatform::IncomingCallNotification(2, QStringLiteral("<b>Alice</b>")); // ring tick: ignored
    xplatform::IncomingCallNotification(1, QStringLiteral("<b>Alice</b>")); // still the same call
    xplatform::IncomingCallNotification(0, QString());
    xplatform::IncomingCallNotification(0, QString());
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("<b>Alice</b>")) << "the caller as it came";
    EXPECT_EQ(spy.at(1).at(0).toInt(), 0);
}

TEST(PlaySound, FilesAreHandedToThePlayerAndMissingOnesAreNot)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray head("RIFF\x2c\x03\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00"
                    "\x02\x00\x10\x00"
                    "data\x08\x03\x00\x00",
        44);
    f.write(head + QByteArray(0x308, '\0'));
    f.close();

    QSignalSpy played(&xplatform::instance(), &xplatform::soundPlayed);
    xplatform::PlaySound(wav);
    xplatform::PlaySound(wav); // again while the first may still play
    xplatform::PlaySound(dir.filePath("none.wav"));
    xplatform::PlaySound(QString()); // stops
    ASSERT_EQ(played.size(), 3);
    EXPECT_EQ(played.at(0).at(0).toString(), wav);
    EXPECT_EQ(played.at(2).at(0).toString(), QString());
    QCoreApplication::processEvents();
    xplatform::instance().stopSound();
    xplatform::PlaySound(wav); // a new player after a stop
    EXPECT_EQ(played.size(), 4);
}

// The controller's host in the program: notices, settings and the identity text come from
// the platform object and the main window; the redial maker gives nothing until its window exists.
TEST(AppProgramHost, PassesThroughToThePlatformObject)
{
    AppProgramHost host;
    xplatform& x = xplatform::instance();
    xplatform::IncomingCallNotification(0, QString());
    QSignalSpy spy(&x, &xplatform::callNotification);
    host.incomingCallNotification(1, QStringLiteral("Bob"));
    host.incomingCallNotification(0, QString());
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("Bob"));

    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    x.setSettings(&settings);
    EXPECT_EQ(host.settings(), &settings);
    x.setSettings(nullptr);
    EXPECT_EQ(host.settings(), nullptr);

    EXPECT_TRUE(host.identityText().startsWith("Brenva(_"));
    EXPECT_TRUE(host.identityText().endsWith("_)Linux"));
    EXPECT_EQ(host.createRedial([] {}), nullptr);
    { // a file-playback receiver: no socket, a decoder that takes units
        std::unique_ptr<VideoReceiverControl> receiver = host.createVideoReceiver(-1, QStringLiteral("a@b"));
        ASSERT_NE(receiver, nullptr);
        std::unique_ptr<VideoFilePlayer> player = host.createVideoPlayer();
        ASSERT_NE(player, nullptr);
        player->setReceiver(receiver.get());
        EXPECT_FALSE(player->openForAudioFile(dir.filePath("none.wav"))) << "no companion video beside it";
        player->setReceiver(nullptr);
        int delay = 100;
        receiver->setParameter(0, &delay);
        EXPECT_EQ(delay, 231) << "the decoder's effective delay comes back";
        EXPECT_EQ(receiver->skippedFrames(), 0u);
    }
    EXPECT_NE(host.createRecordingVideo(), nullptr) << "recordings keep their companion video";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
