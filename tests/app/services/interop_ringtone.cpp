// The ring tone on a real sound server: a private PulseAudio daemon with one null sink. What
// the sink's monitor carries shows whether the tone plays, loops and stops.

#include "app/services/xplatform.h"
#include "platform/pulsedaemon.h"
#include "tests/common/qtwait.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDeadlineTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QSoundEffect>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

testpeer::PulseDaemon* g_pulse = nullptr;
std::string g_dir;

// The number of streams playing into the server.
int sinkInputs()
{
    const std::string out = g_dir + "/inputs.txt";
    if (testpeer::run({ "sh", "-c", "pactl list short sink-inputs > " + out }) != 0)
        return -1;
    QFile f(QString::fromStdString(out));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(f.readAll().count('\n'));
}

// RMS of one second of the sink's monitor (16-bit mono), 0..1. The event loop keeps running
// meanwhile: the sound effect is fed from it.
double monitorLevel()
{
    QProcess parec;
    parec.start(QStringLiteral("parec"),
        { QStringLiteral("-d"), QStringLiteral("ring.monitor"), QStringLiteral("--format=s16le"),
            QStringLiteral("--channels=1"), QStringLiteral("--rate=16000"), QStringLiteral("--raw") });
    if (!parec.waitForStarted(3000))
        return -1;
    QByteArray data;
    QDeadlineTimer second(1000);
    while (!second.hasExpired()) {
        QTest::qWait(20);
        data += parec.readAllStandardOutput();
    }
    parec.terminate();
    if (!parec.waitForFinished(2000))
        parec.kill();
    parec.waitForFinished(1000);
    const qsizetype n = data.size() / 2;
    if (n == 0)
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, data.constData() + 2 * i, 2);
        sum += double(v) * v;
    }
    return std::sqrt(sum / double(n)) / 32768.0;
}

// Whether the tone sounds on the sink within a few seconds (the first stream of the process
// takes a moment to reach the server).
bool heard()
{
    for (int i = 0; i < 4; ++i) {
        if (monitorLevel() > 0.02)
            return true;
    }
    return false;
}

class RingToneOnPulse : public ::testing::Test
{
protected:
    void TearDown() override { x.RingTone(false, false); }
    xplatform& x = xplatform::instance();
};

TEST_F(RingToneOnPulse, LoopedToneKeepsRingingUntilOff)
{
    ASSERT_FALSE(QMediaDevices::defaultAudioOutput().isNull()) << "the private server's sink is the output";
    x.RingTone(true, true, QStringLiteral("qrc:/files/ringtone.wav"));
    ASSERT_NE(x.soundEffect(), nullptr);
    ASSERT_SOON_EQ(x.soundEffect()->status(), QSoundEffect::Ready, 5000);
    EXPECT_TRUE(x.soundEffect()->isPlaying());
    EXPECT_TRUE(heard()) << "the tone reaches the sink";
    QTest::qWait(2500); // longer than the tone itself
    EXPECT_TRUE(x.soundEffect()->isPlaying()) << "it loops";
    EXPECT_TRUE(heard()) << "still sounding after one length";
    EXPECT_GE(sinkInputs(), 1);

    x.RingTone(false, false);
    EXPECT_EQ(x.soundEffect(), nullptr);
    ASSERT_SOON_EQ(sinkInputs(), 0, 3000);
    EXPECT_LT(monitorLevel(), 0.001) << "silence after off";
}

TEST_F(RingToneOnPulse, SinglePlayEndsByItself)
{
    x.RingTone(true, false, QStringLiteral("qrc:/files/ringtone.wav"));
    ASSERT_NE(x.soundEffect(), nullptr);
    ASSERT_SOON(x.soundEffect()->isPlaying(), 5000);
    ASSERT_SOON(!x.soundEffect()->isPlaying(), 6000);
    EXPECT_LT(monitorLevel(), 0.001);
}

TEST_F(RingToneOnPulse, IncomingCallRingsTheDefaultToneUntilTheRingingEnds)
{
    x.setDefaultRingtone(QStringLiteral("qrc:/files/ringtone.wav"));
    xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
    ASSERT_NE(x.soundEffect(), nullptr);
    ASSERT_SOON_EQ(x.soundEffect()->status(), QSoundEffect::Ready, 5000);
    EXPECT_TRUE(heard());
    xplatform::IncomingCallNotification(0, QString());
    EXPECT_EQ(x.soundEffect(), nullptr);
    ASSERT_SOON_EQ(sinkInputs(), 0, 3000);
    x.setDefaultRingtone(QString());
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testpeer::PulseDaemon pulse;
    g_dir = testpeer::tempDir("brenva-ring-");
    // Before the application object: the media back end connects to this server only.
    if (!pulse.start({ "ring:Ring" }, 48000)) {
        fprintf(stderr, "no PulseAudio daemon: skipped\n");
        return 0;
    }
    g_pulse = &pulse;
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    pulse.stop();
    return rc;
}
