// A row of the sound-file player played through the live window and the real controller into
// a loopback connection on a JACK dummy server of the test's own, and heard at the far end;
// the file's end comes back to the player as a stop.

#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/main/playerwiring.h"
#include "app/media/player/player.h"
#include "app/services/xplatform.h"
#include "audio/tonecheck.h"
#include "controller/fakehost.h"
#include "controller/jackloop.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace jackloop;

class PlayerOnAir : public JackLoopTest
{
protected:
    PlayerOnAir()
        : JackLoopTest("brenva-p")
    {
    }
    void SetUp() override
    {
        JackLoopTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("player.brup"), QSettings::IniFormat);
        fakeHost().settingsObject = settings.get();
        xplatform::instance().setSettings(settings.get());
    }
    void TearDown() override
    {
        player.reset();
        live.reset();
        if (lib) {
            lib->Connect(false);
            lib->AudioOff();
            lib->StopLivelib();
        }
        lib.reset();
        xplatform::instance().setSettings(nullptr);
        fakeHost().settingsObject = nullptr;
        JackLoopTest::TearDown();
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CLiveLib> lib;
    std::unique_ptr<LiveWindow> live;
    std::unique_ptr<Player> player;
    ToneClient client { "brenvaplayer", 6, false };
};

TEST_F(PlayerOnAir, RowPlayedIntoTheConnectionIsHeard)
{
    const QString folder = dir.filePath("Jingles");
    QDir().mkpath(folder);
    const QString wav = folder + "/tone.wav";
    ASSERT_EQ(testpeer::run({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.toStdString(), "synth", "3",
                                "sine", "1000", "vol", "0.25" },
                  20),
        0);

    lib = std::make_unique<CLiveLib>(fakeHost());
    // Heard only through the connection: the player's local monitor is off.
    lib->gains().playerRouting = 2;
    loopToSelf(*lib, client, freeUdpPort());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(lib->SetRecordFile(folder, QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    live = createLiveWindow(nullptr, lib.get());
    player = std::make_unique<Player>(lib.get(), nullptr, dir.filePath("Greetings"));
    wirePlayer(player.get(), lib.get(), live->studio());
    player->show();

    ASSERT_EQ(player->playerTable()->rowCount(), 1);
    player->playModeAction(Player::PlayOnHit)->trigger();
    player->playerTable()->setCurrentCell(0, 0);
    ASSERT_EQ(lib->playFile(), wav);
    emit player->playerTable()->itemPressed(player->playerTable()->item(0, 0));
    EXPECT_TRUE(player->isPlaying());

    ASSERT_TRUE(waitFor([&] { return client.count.load() > size_t(kRate) * 2; }, 20000))
        << "kept " << client.count.load();
    // The last second is judged again as it moves on, until the file ends.
    bool heard = false;
    std::string detail;
    waitFor(
        [&] {
            detail.clear();
            heard = toneHeld(client.tail(kRate), kHz, kRate, kAmp, 0.05, &detail);
            return heard || !player->isPlaying();
        },
        20000);
    EXPECT_TRUE(heard) << detail;
    // The end of the file reaches the player as a stop, and the next start is from the beginning.
    EXPECT_TRUE(waitFor([&] { return !player->isPlaying(); }, 20000));
    EXPECT_EQ(player->positionMs(), -1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
