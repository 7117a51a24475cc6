// A program that links the controller and nothing of the program around it: no windows, no
// video, no redial countdown, no widget library and no display. The quiet host gives defaults
// and makes nothing, and the controller runs without those parts.

#include "controller/clivelib.h"
#include "engine/tables.h"
#include "jackloop.h"
#include "stubengine.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{

TEST(ControllerAlone, RunsWithTheQuietHost)
{
    ProgramHost& quiet = quietProgramHost();
    EXPECT_EQ(quiet.settings(), nullptr);
    EXPECT_EQ(quiet.createRedial([] {}), nullptr);
    EXPECT_EQ(quiet.createVideoPlayer(), nullptr);
    EXPECT_EQ(quiet.createVideoReceiver(5006, QString()), nullptr);
    EXPECT_EQ(quiet.createRecordingVideo(), nullptr);
    EXPECT_EQ(quiet.askChoice(QStringLiteral("t"), QStringLiteral("x"), { QStringLiteral("a") }), -1);

    StationProfile profile {};
    std::snprintf(profile.name, sizeof profile.name, "Studio");
    // A listening avrtp station: the connection would open a video receiver.
    const quint16 port = jackloop::freeUdpPort();
    std::snprintf(profile.server, sizeof profile.server, ":%u", unsigned(port));
    profile.protocol = CONN_AVRTP;
    profile.encoder = CODEC_MP2;
    profile.mode = 2;
    profile.sample_rate = 48000;
    profile.bitrate = 256000;
    profile.redial = 1;

    CLiveLib lib;
    EXPECT_EQ(&lib.host(), &quiet);
    lib.setEngineApi(&stub::recordingApi());
    lib.NewProfile(&profile);
    pinToLoopback(lib);
    lib.LoadRedialSettings(); // no settings: redial stays off
    QSignalSpy window(&lib, &CLiveLib::ShowVideoPlayWindow);
    ASSERT_EQ(lib.Connect(true), QString());
    EXPECT_EQ(lib.connectState(), ConnectWaitingStream);
    EXPECT_EQ(lib.videoReceiver(), nullptr);
    EXPECT_EQ(lib.InfoText(17), QStringLiteral("-")) << "no receiver, no skipped-frame count";
    lib.StartLivelib(1); // a decoder restart without a video receiver
    lib.StartLivelib(2); // an encoder restart without a countdown
    EXPECT_EQ(lib.Connect(false), QString());
    EXPECT_EQ(lib.connectState(), ConnectIdle);
    EXPECT_TRUE(window.isEmpty()) << "no video window without a video receiver";

    // Companion video of a played file: there is no player.
    lib.PlayShow(1000);
    lib.PlayShow(-1);
    EXPECT_EQ(lib.videoReceiver(), nullptr);

    // A mixed play list is a question nobody can answer here: cancelled.
    std::vector<PlaylistItem> items(2);
    items[0].channels = 1;
    items[1].channels = 2;
    EXPECT_EQ(lib.AskPlaylistChannels(items.data(), 2), 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
