// The companion video of a played file: receiver made, reused and removed, never while a
// connection holds the receiver slot.

#include "controller/clivelib.h"
#include "fakehost.h"
#include "fakevideo.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace
{

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// 0.1 s of 16-bit stereo silence at 48 kHz.
void writeWav(const QString& path)
{
    constexpr uint32_t frames = 4800, rate = 48000;
    auto le32 = [](QByteArray& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](QByteArray& b, uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    QByteArray out("RIFF");
    le32(out, 36 + frames * 4);
    out.append("WAVEfmt ");
    le32(out, 16);
    le16(out, 1);
    le16(out, 2);
    le32(out, rate);
    le32(out, rate * 4);
    le16(out, 4);
    le16(out, 16);
    out.append("data");
    le32(out, frames * 4);
    out.append(QByteArray(frames * 4, '\0'));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(out);
}

// A folder with "take.wav" and its companion "take.mp4", and "plain.wav" without one.
struct Folder {
    QTemporaryDir dir;
    QString withVideo, withoutVideo;
    Folder()
    {
        withVideo = dir.filePath("take.wav");
        withoutVideo = dir.filePath("plain.wav");
        writeWav(withVideo);
        touch(dir.filePath("take.mp4"));
        writeWav(withoutVideo);
    }
};

// The controller's play file, as the live window sets it.
void play(CLiveLib& lib, const QString& path)
{
    ASSERT_EQ(lib.setPlayFile(path), 0) << path.toStdString();
}

class VideoHookup : public ::testing::Test
{
protected:
    void SetUp() override { g_fakeVideo = FakeVideo {}; }
    Folder folder;
};

TEST_F(VideoHookup, ShowsRepositionsAndStops)
{
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath("s.ini"), QSettings::IniFormat);
    settings.setValue("Video/OutputDriver", "xv");
    settings.setValue("Video/Output", "Screen 2");
    fakeHost().settingsObject = &settings;

    {
        CLiveLib lib { fakeHost() };
        play(lib, folder.withVideo);
        QSignalSpy window(&lib, &CLiveLib::ShowVideoPlayWindow);

        lib.PlayShow(0);
        ASSERT_NE(lib.videoReceiver(), nullptr);
        EXPECT_EQ(g_fakeVideo.playerReceiver, lib.videoReceiver());
        EXPECT_EQ(g_fakeVideo.receiverPort, -1);
        EXPECT_EQ(g_fakeVideo.receiverOutput, QStringLiteral("xv@Screen 2"));
        ASSERT_NE(lib.ndiBase(), nullptr);
        EXPECT_EQ(g_fakeVideo.receiverNdi, lib.ndiBase()); // it decides on the NDI play-out
        EXPECT_EQ(g_fakeVideo.parameters, (std::map<int, int> { { 0, 0 }, { 1, 1 } }));
        ASSERT_TRUE(g_fakeVideo.audioStarted);
        EXPECT_FALSE(g_fakeVideo.audioStarted()) << "no sound out yet: the pictures wait for it";
        ASSERT_EQ(window.count(), 1);
        EXPECT_TRUE(window.at(0).at(0).toBool());

        const VideoReceiverControl* first = lib.videoReceiver();
        lib.PlayShow(2500);
        EXPECT_EQ(lib.videoReceiver(), first);
        EXPECT_EQ(g_fakeVideo.receiversMade, 1);
        EXPECT_EQ(window.count(), 1);
        EXPECT_EQ(g_fakeVideo.shownFrames, (std::vector<qint64> { 0, 2500 }));

        lib.PlayShow(-1);
        EXPECT_EQ(lib.videoReceiver(), nullptr);
        EXPECT_EQ(g_fakeVideo.playerReceiver, nullptr);
        EXPECT_EQ(g_fakeVideo.playerStops, 1);
        EXPECT_EQ(g_fakeVideo.previewsRemoved, 1);
        EXPECT_EQ(g_fakeVideo.receiversDeleted, 1);
        ASSERT_EQ(window.count(), 2);
        EXPECT_FALSE(window.at(1).at(0).toBool());

        // Stopping again: the player is told, the window is not.
        lib.StopVideoPlayback();
        EXPECT_EQ(g_fakeVideo.playerStops, 2);
        EXPECT_EQ(window.count(), 2);
    }
    fakeHost().settingsObject = nullptr;
}

// Nothing chosen in the video output dialog yet: the pictures go out over NDI at once, as the
// dialog shows it, not only after its OK.
TEST_F(VideoHookup, WithoutAStoredChoiceTheOutputIsNdi)
{
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath("s.ini"), QSettings::IniFormat);
    fakeHost().settingsObject = &settings;
    {
        CLiveLib lib { fakeHost() };
        play(lib, folder.withVideo);
        lib.PlayShow(0);
        ASSERT_NE(lib.videoReceiver(), nullptr);
        EXPECT_EQ(g_fakeVideo.receiverOutput, QStringLiteral("NDI\u00AE@System default"));
        lib.PlayShow(-1);
    }
    fakeHost().settingsObject = nullptr;
}

TEST_F(VideoHookup, NothingWithoutACompanionVideo)
{
    const struct {
        const char* what;
        QString file; // empty: no play file
    } cases[] = {
        { "no MP4 beside", folder.withoutVideo },
        { "no play file", QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_fakeVideo = FakeVideo {};
        CLiveLib lib { fakeHost() };
        if (!c.file.isEmpty())
            play(lib, c.file);
        QSignalSpy window(&lib, &CLiveLib::ShowVideoPlayWindow);
        lib.PlayShow(0);
        lib.StartVideoPlayback();
        EXPECT_EQ(lib.videoReceiver(), nullptr);
        EXPECT_EQ(g_fakeVideo.receiversMade, 0);
        EXPECT_EQ(g_fakeVideo.playerReceiver, nullptr);
        EXPECT_EQ(window.count(), 0);
    }
}

TEST_F(VideoHookup, ConnectionKeepsItsReceiver)
{
    CLiveLib lib { fakeHost() };
    play(lib, folder.withVideo);
    lib.StartVideoPlayback();
    ASSERT_NE(lib.videoReceiver(), nullptr);
    const VideoReceiverControl* held = lib.videoReceiver();
    lib.setConnectState(ConnectStreaming);
    QSignalSpy window(&lib, &CLiveLib::ShowVideoPlayWindow);

    lib.PlayShow(-1);
    lib.StopVideoPlayback();
    EXPECT_EQ(lib.videoReceiver(), held);
    EXPECT_EQ(g_fakeVideo.receiversDeleted, 0);
    EXPECT_EQ(g_fakeVideo.playerStops, 0);
    EXPECT_EQ(g_fakeVideo.previewsRemoved, 0);
    EXPECT_EQ(window.count(), 0);

    lib.setConnectState(ConnectIdle);
}

TEST_F(VideoHookup, ReceiverFreedOnlyAfterThePlayerLetsGo)
{
    {
        CLiveLib lib { fakeHost() };
        play(lib, folder.withVideo);
        lib.StartVideoPlayback();
        ASSERT_NE(lib.videoReceiver(), nullptr);
    }
    EXPECT_EQ(g_fakeVideo.receiversDeleted, 1);

    // Disconnecting drops whatever the slot holds: the player must not keep feeding it.
    g_fakeVideo = FakeVideo {};
    CLiveLib lib { fakeHost() };
    play(lib, folder.withVideo);
    lib.StartVideoPlayback();
    ASSERT_NE(g_fakeVideo.playerReceiver, nullptr);
    lib.Connect(false);
    EXPECT_EQ(lib.videoReceiver(), nullptr);
    EXPECT_EQ(g_fakeVideo.playerReceiver, nullptr);
    EXPECT_EQ(g_fakeVideo.receiversDeleted, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
