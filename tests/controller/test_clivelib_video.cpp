// The companion video of a played file: receiver made, reused and removed, never while a
// connection holds the receiver slot.

#include "app/xplatform.h"
#include "controller/clivelib.h"
#include "fakevideo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace
{

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// A folder with "take.wav" and its companion "take.mp4", and "plain.wav" without one.
struct Folder {
    QTemporaryDir dir;
    QString withVideo, withoutVideo;
    Folder()
    {
        withVideo = dir.filePath("take.wav");
        withoutVideo = dir.filePath("plain.wav");
        touch(withVideo);
        touch(dir.filePath("take.mp4"));
        touch(withoutVideo);
    }
};

// A play list of the given files, owned here (the record does not own its items).
struct List {
    std::vector<PlaylistItem> items;
    explicit List(const QStringList& paths)
    {
        for (const QString& p : paths) {
            items.emplace_back();
            items.back().set_path(p.toLocal8Bit().constData());
        }
    }
    void attach(CLiveLib& lib)
    {
        lib.playList().items = items.data();
        lib.playList().item_count = int32_t(items.size());
    }
};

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
    xplatform::instance().setSettings(&settings);

    List list({ folder.withVideo });
    {
        CLiveLib lib;
        list.attach(lib);
        QSignalSpy window(&lib, &CLiveLib::ShowVideoPlayWindow);

        lib.PlayShow(0);
        ASSERT_NE(lib.videoReceiver(), nullptr);
        EXPECT_EQ(g_fakeVideo.playerReceiver, lib.videoReceiver());
        EXPECT_EQ(g_fakeVideo.receiverPort, -1);
        EXPECT_EQ(g_fakeVideo.receiverOutput, QStringLiteral("xv@Screen 2"));
        EXPECT_EQ(g_fakeVideo.parameters, (std::map<int, int> { { 0, 0 }, { 1, 1 } }));
        ASSERT_EQ(window.count(), 1);
        EXPECT_TRUE(window.at(0).at(0).toBool());

        const VideoReceiver* first = lib.videoReceiver();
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
    xplatform::instance().setSettings(nullptr);
}

TEST_F(VideoHookup, NothingWithoutACompanionVideo)
{
    // A companion video whose audio path does not fit the item's path field.
    const QString deep = folder.dir.filePath(QString(100, 'a') + '/' + QString(100, 'b') + '/' + QString(100, 'c'));
    ASSERT_TRUE(QDir().mkpath(deep));
    touch(deep + "/take.wav");
    touch(deep + "/take.mp4");

    struct Case {
        const char* what;
        QStringList files;
    };
    const std::vector<Case> cases = {
        { "no MP4 beside", { folder.withoutVideo } },
        { "empty list", {} },
        { "the current item has none", { folder.withoutVideo, folder.withVideo } },
        { "path too long for the item", { deep + "/take.wav" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fakeVideo = FakeVideo {};
        List list(c.files);
        CLiveLib lib;
        list.attach(lib);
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
    List list({ folder.withVideo });
    CLiveLib lib;
    list.attach(lib);
    lib.StartVideoPlayback();
    ASSERT_NE(lib.videoReceiver(), nullptr);
    const VideoReceiver* held = lib.videoReceiver();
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
    List list({ folder.withVideo });
    {
        CLiveLib lib;
        list.attach(lib);
        lib.StartVideoPlayback();
        ASSERT_NE(lib.videoReceiver(), nullptr);
    }
    EXPECT_EQ(g_fakeVideo.receiversDeleted, 1);

    // Disconnecting drops whatever the slot holds: the player must not keep feeding it.
    g_fakeVideo = FakeVideo {};
    CLiveLib lib;
    list.attach(lib);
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
