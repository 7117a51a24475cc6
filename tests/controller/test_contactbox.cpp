// The contact box's sequencer over a fake CP2104: the settings it refuses, the switch that
// starts the unattended call, the steps through both stations, the talk key, an unplugged box
// and the bounded return to the normal station. The controller is real; the live window's and
// the phonebook store's answers are played by the test.

#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "controller/modulcp2104.h"
#include "engine/station.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

struct FakeBox final : brenva::ContactBoxDevice {
    struct Wire {
        bool present = true;
        bool readable = true;
        uint16_t latch = 0;
        int openedCom = -1;
    };
    explicit FakeBox(Wire& w)
        : wire(w)
    {
    }
    Wire& wire;
    bool open(int com) override
    {
        wire.openedCom = com;
        return wire.present;
    }
    bool partNumber(uint8_t& part) override
    {
        part = 4;
        return wire.readable;
    }
    bool readLatch(uint16_t& latch) override
    {
        if (!wire.present)
            return false; // unplugged: no change
        latch = wire.latch;
        return true;
    }
};

class ContactBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("a.brup"), QSettings::IniFormat);
        settings->setValue("CP2104/COM", 1);
        settings->setValue("CP2104/GIO", 2);
        settings->setValue("CP2104/active-on", 1);
        settings->setValue("CP2104/active-time", 1);
        settings->setValue("CP2104/PTT", 1);
        settings->setValue("CP2104/call0", "First");
        settings->setValue("CP2104/call1", "Second");
    }
    std::unique_ptr<modulCP2104> make()
    {
        auto m = std::make_unique<modulCP2104>(settings.get(), &lib, std::make_unique<FakeBox>(wire));
        // The phonebook store: it knows "First", "Second" and "Home" and reports the selection.
        QObject::connect(m.get(), &modulCP2104::selectProfilebyName, m.get(), [this, mod = m.get()](QString name) {
            selected << name;
            if (!known.contains(name))
                return false;
            QTimer::singleShot(0, mod, [mod, name] {
                StationProfile p {};
                std::strncpy(p.name, name.toUtf8().constData(), sizeof p.name - 1);
                mod->NewProfile(&p, 0);
            });
            return true;
        });
        // The live window: button events come back to the module queued, as the controller's.
        QObject::connect(&lib, &CLiveLib::UpdateCall, m.get(), &modulCP2104::UpdateCall, Qt::QueuedConnection);
        QObject::connect(&lib, &CLiveLib::UpdateCall, m.get(), [this](QString, int code) { events << code; });
        return m;
    }
    void press(bool on)
    {
        wire.latch = on ? 0x4 : 0x0; // GIO 2
        QTest::qWait(250);
    }
    bool waitState(modulCP2104& m, int state, int ms = 3000)
    {
        return QTest::qWaitFor([&] { return m.state() == state; }, ms);
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    FakeBox::Wire wire;
    CLiveLib lib { fakeHost() };
    QStringList known { "First", "Second", "Home" };
    QStringList selected;
    QList<int> events;
};

TEST_F(ContactBox, SettingsOutOfRangeOrNoBoxLeaveItUninitialised)
{
    const struct {
        const char* key;
        int value;
    } bad[] = { { "CP2104/active-time", 0 }, { "CP2104/active-time", 3601 }, { "CP2104/GIO", 4 }, { "CP2104/COM", -1 },
        { "CP2104/PTT", 2 } };
    for (const auto& b : bad) {
        SetUp();
        settings->setValue(b.key, b.value);
        EXPECT_FALSE(make()->initialised()) << b.key << "=" << b.value;
    }
    SetUp();
    wire.present = false;
    EXPECT_FALSE(make()->initialised());
    wire.present = true;
    wire.readable = false;
    EXPECT_FALSE(make()->initialised());
    wire.readable = true;
    settings->remove("CP2104");
    EXPECT_FALSE(make()->initialised()) << "no group, no box";
}

TEST_F(ContactBox, TheSwitchRunsTheCallThroughTheSecondStationWhenTheFirstFails)
{
    auto m = make();
    ASSERT_TRUE(m->initialised());
    EXPECT_EQ(wire.openedCom, 1);
    EXPECT_EQ(m->state(), 1);
    // The station selected while idle is the one to come back to.
    StationProfile home {};
    std::strcpy(home.name, "Home");
    m->NewProfile(&home, 0);
    EXPECT_EQ(m->normalStation(), "Home");

    // Pressed: default audio, the first station selected, connected (event 15).
    QSignalSpy calls(m.get(), &modulCP2104::doCall);
    press(true);
    ASSERT_TRUE(waitState(*m, 4));
    EXPECT_EQ(calls.count(), 2);
    EXPECT_EQ(lib.audioState().driver, "Standard Windows");
    EXPECT_EQ(selected.first(), "First");
    EXPECT_TRUE(events.contains(15));

    // The first station cannot be reached: after a second the second is tried.
    events.clear();
    emit lib.UpdateCall(QString(), 8);
    ASSERT_TRUE(waitState(*m, 5));
    EXPECT_EQ(selected.last(), "Second");
    // Registered, then connected: the call is placed and held.
    emit lib.UpdateCall(QString(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains(22); }, 2000));
    emit lib.UpdateCall(QString(), 4);
    ASSERT_TRUE(waitState(*m, 7));
    // The talk key: pressed opens the microphone and mutes what comes back.
    press(false);
    EXPECT_TRUE(lib.micMuted());
    EXPECT_FALSE(lib.gains().returnMute);
    press(true);
    EXPECT_FALSE(lib.micMuted());
    EXPECT_TRUE(lib.gains().returnMute);

    // The far end hangs up: restore and go back to the normal station, then idle.
    QSignalSpy reload(m.get(), &modulCP2104::ReloadAudioSetting);
    emit lib.UpdateCall(QString(), 0);
    ASSERT_TRUE(waitState(*m, 1));
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(selected.last(), "Home");
}

TEST_F(ContactBox, ASwitchActiveAtStartAndAReleaseStartNothing)
{
    wire.latch = 0x4;
    auto m = make();
    ASSERT_TRUE(m->initialised());
    QTest::qWait(300);
    EXPECT_EQ(m->state(), 1) << "active at start is the resting level";
    press(false);
    EXPECT_EQ(m->state(), 1) << "a release in idle does nothing";
    // An unplugged box reads as no change, and plugged back in the switch works again.
    wire.present = false;
    QTest::qWait(300);
    EXPECT_EQ(m->state(), 1);
    wire.present = true;
    press(true);
    EXPECT_TRUE(waitState(*m, 4));
}

TEST_F(ContactBox, TheReturnToANormalStationThatNeverComesIsBounded)
{
    auto m = make();
    m->setReturnTimeout(500);
    StationProfile gone {};
    std::strcpy(gone.name, "Gone");
    m->NewProfile(&gone, 0);
    known << "Gone";
    press(true);
    ASSERT_TRUE(waitState(*m, 4));
    // "Gone" is selected but the store never reports it.
    known.removeAll("Gone");
    known << "Gone-silent";
    QObject::disconnect(m.get(), &modulCP2104::selectProfilebyName, nullptr, nullptr);
    QObject::connect(m.get(), &modulCP2104::selectProfilebyName, m.get(), [](QString) { return true; });
    emit lib.UpdateCall(QString(), 0);
    ASSERT_TRUE(waitState(*m, 9));
    EXPECT_TRUE(waitState(*m, 1, 2000)) << "state 9 ends after its time-out";
    // And the switch starts a call again.
    press(false);
    QObject::disconnect(m.get(), &modulCP2104::selectProfilebyName, nullptr, nullptr);
    QObject::connect(m.get(), &modulCP2104::selectProfilebyName, m.get(), [](QString) { return false; });
    press(true);
    EXPECT_TRUE(waitState(*m, 1)) << "no known station: back to idle";
}

} // namespace
