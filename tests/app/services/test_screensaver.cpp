// The screen saver is held off while audio runs: against a private session bus (dbus-daemon)
// with a stand-in org.freedesktop.ScreenSaver service, and through the level meter's tick on a
// controller whose engine runs.

#include "app/live/levelmeter.h"
#include "app/services/screensaverinhibit.h"
#include "common/sessionbus.h"
#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "controller/stubengine.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <functional>

namespace
{

QString g_address;

// What the desktop's screen saver service would answer; records every call.
class FakeScreenSaver final : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        if (m.interface() != QLatin1String("org.freedesktop.ScreenSaver"))
            return false;
        if (m.member() == QLatin1String("Inhibit")) {
            ++inhibits;
            c.send(m.createReply(QVariant::fromValue(++lastCookie)));
        } else if (m.member() == QLatin1String("UnInhibit")) {
            released << m.arguments().value(0).toUInt();
            c.send(m.createReply());
        }
        return true;
    }
    int inhibits = 0;
    quint32 lastCookie = 100;
    QList<quint32> released;
};

bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    QDeadlineTimer t(ms);
    while (!done() && !t.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void settle()
{
    QDeadlineTimer t(150);
    while (!t.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class ScreenSaverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = QDBusConnection::connectToBus(g_address, QStringLiteral("fake-screensaver"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &fake));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void TearDown() override
    {
        service.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        service.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
    }
    FakeScreenSaver fake;
    QDBusConnection service { QString() };
};

TEST_F(ScreenSaverTest, HeldOncePerRunAndReleasedOnEveryPath)
{
    {
        ScreenSaverInhibit s;
        s.setAudioRunning(true);
        s.setAudioRunning(true);
        ASSERT_TRUE(waitFor([&] { return s.cookie() != 0; }));
        EXPECT_EQ(fake.inhibits, 1) << "edge-triggered";
        const quint32 cookie = s.cookie();
        s.setAudioRunning(false);
        s.setAudioRunning(false);
        ASSERT_TRUE(waitFor([&] { return !fake.released.isEmpty(); }));
        EXPECT_EQ(fake.released, QList<quint32> { cookie });

        s.setAudioRunning(true);
        ASSERT_TRUE(waitFor([&] { return s.cookie() != 0; }));
    }
    ASSERT_TRUE(waitFor([&] { return fake.released.size() == 2; })) << "going away releases it";

    ScreenSaverInhibit quick;
    quick.setAudioRunning(true);
    quick.setAudioRunning(false); // before the answer came
    ASSERT_TRUE(waitFor([&] { return fake.released.size() == 3; })) << "released as soon as the cookie arrives";
    EXPECT_EQ(quick.cookie(), 0u);
    settle();
    EXPECT_EQ(fake.inhibits, 3);
}

TEST_F(ScreenSaverTest, LevelMeterHoldsItWhileTheEngineDeliversAudio)
{
    fakeHost().settingsObject = nullptr;
    CLiveLib lib { fakeHost() };
    lib.setEngineApi(&stub::recordingApi());
    LevelMeter meter;
    meter.setLib(&lib);
    ScreenSaverInhibit s;
    QObject::connect(&meter, &LevelMeter::audioRunning, &s, &ScreenSaverInhibit::setAudioRunning);
    meter.myTimer();
    settle();
    EXPECT_EQ(fake.inhibits, 0) << "no engine, no audio";
    lib.StartLivelib(0);
    meter.StartLevelMeter(true);
    ASSERT_TRUE(waitFor([&] { return s.cookie() != 0; }));
    EXPECT_EQ(fake.inhibits, 1);
    meter.StartLevelMeter(false);
    ASSERT_TRUE(waitFor([&] { return fake.released.size() == 1; })) << "the meter's stop releases it";
    lib.StopLivelib();
}

TEST(ScreenSaverNoService, NothingHappensAndNothingIsRetried)
{
    ScreenSaverInhibit s;
    s.setAudioRunning(true);
    settle();
    EXPECT_EQ(s.cookie(), 0u);
    s.setAudioRunning(false);
    s.setAudioRunning(true);
    settle();
    EXPECT_EQ(s.cookie(), 0u);
}

} // namespace

int main(int argc, char** argv)
{
    PrivateSessionBus bus;
    if (!bus.start())
        return 1;
    g_address = bus.address();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
