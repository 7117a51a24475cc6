// The transfer file an upload sends: the extension each codec choice gives (a broadcast WAV only
// for MP2 with the box checked), the companion video beside a recording and none for a playlist,
// the video range of a recording trimmed to one part, and a stopped conversion that leaves no
// file.
#include "common/run_tool.h"
#include "common/testsupport.h"
#include "engine/livelib.h"
#include "media/playlistfile.h"
#include "media/upload/transferfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace
{

class TransferFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = QString::fromStdString(testsupport::tempDir("brenva-transfer"));
        recording = dir + "/take1.rec.wav";
        ASSERT_EQ(testtool::run("sox -n -r 48000 -c 2 -b 16 " + recording + " synth 6 sine 440").exit, 0);
        out = dir + "/out";
        QDir().mkpath(out);
    }
    QString dir, recording, out;
};

} // namespace

// The name is typed in the upload window: it never writes outside the transfer folder.
TEST_F(TransferFiles, TypedNameNeverLeavesTheFolder)
{
    UploadSource source;
    ASSERT_TRUE(source.load(recording));
    TransferFileOptions o;
    o.codec = 10;
    const struct {
        const char* typed;
        const char* remote; // empty: refused
    } cases[] = { { "../x", "" }, { "../../etc/x", "" }, { "..", "" }, { "/", "" }, { " sub/take ", "subtake.wav" },
        { "a..b", "a..b.wav" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const TransferFile f = source.make(o, out, QString::fromUtf8(c.typed), {});
        EXPECT_EQ(f.ok, *c.remote != 0) << f.error.toStdString();
        EXPECT_EQ(f.remoteName, QString::fromUtf8(c.remote));
        if (f.ok) {
            EXPECT_EQ(QFileInfo(f.path).absolutePath(), QFileInfo(out).absoluteFilePath());
            QFile::remove(f.path);
        }
        EXPECT_FALSE(QFileInfo::exists(dir + "/x.wav"));
        EXPECT_FALSE(QFileInfo::exists(out + "/../x.wav"));
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList());
}

TEST_F(TransferFiles, ExtensionByCodecAndBroadcastWavOnlyForMp2)
{
    const struct {
        int codec;
        bool bwf;
        const char* name;
        const char* head;
    } cases[] = {
        { 3, true, "take1.aac", "\xff" }, // ADTS sync, never a broadcast WAV
        { 0, false, "take1.mp2", "\xff" }, { 0, true, "take1.bwf", "RIFF" }, { 10, true, "take1.wav", "RIFF" },
        { 23, false, "take1.wav", "RIFF" }, // any other stored codec goes as WAVE
    };
    UploadSource source;
    ASSERT_TRUE(source.load(recording));
    EXPECT_EQ(source.baseName(), "take1");
    EXPECT_EQ(source.channels(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferFileOptions o;
        o.codec = c.codec;
        o.bwf = c.bwf;
        o.bitRate = c.codec == 0 ? 128000 : 64000;
        const TransferFile f = source.make(o, out, source.baseName(), {});
        ASSERT_TRUE(f.ok) << f.error.toStdString();
        EXPECT_EQ(f.remoteName, c.name);
        QFile file(f.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.read(4).startsWith(c.head));
        EXPECT_EQ(f.videoStartMs, -1);
        file.remove();
    }
}

TEST_F(TransferFiles, CompanionVideoBesideARecordingNoneForAPlaylist)
{
    UploadSource source;
    source.load(recording);
    EXPECT_TRUE(source.companionVideo().isEmpty());
    QFile video(dir + "/take1.rec.mp4");
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.close();
    source.load(recording);
    EXPECT_EQ(source.companionVideo(), dir + "/take1.rec.mp4");

    PlaylistItem item;
    item.set_path(recording.toLocal8Bit().constData());
    PlaylistFile list;
    list.SaveAs(dir + "/list.lpl", 1, &item);
    ASSERT_TRUE(source.load(dir + "/list.lpl"));
    EXPECT_EQ(source.items().size(), 1u);
    EXPECT_TRUE(source.companionVideo().isEmpty());
    EXPECT_EQ(source.baseName(), "list");
}

TEST_F(TransferFiles, OnePartGivesTheVideoRange)
{
    PlaylistItem cut;
    cut.set_path(recording.toLocal8Bit().constData());
    const PlaylistPart part { 0, 72000, 192000, 0 }; // 1.5 s to 4 s at 48 kHz
    cut.set_parts(&part, 1);
    ASSERT_EQ(livelib_publish_write_parts(nullptr, &cut, 1), 0);
    UploadSource source;
    ASSERT_TRUE(source.load(recording));
    TransferFileOptions o;
    o.codec = 10;
    const TransferFile f = source.make(o, out, "cut", {});
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    EXPECT_EQ(f.videoStartMs, 1500);
    EXPECT_EQ(f.videoEndMs, 4000);
    EXPECT_EQ(QFileInfo(f.path).size(), 44 + (192000 - 72000) * 2 * 2);
}

// A recording with a stored play range goes in that range only, and says so; a whole one does not.
TEST_F(TransferFiles, PlayRangeIsKnownBeforeTheTransfer)
{
    UploadSource source;
    ASSERT_TRUE(source.load(recording));
    EXPECT_EQ(source.playRangeMs(), 0);
    PlaylistItem cut;
    cut.set_path(recording.toLocal8Bit().constData());
    const PlaylistPart part { 0, 72000, 192000, 0 };
    cut.set_parts(&part, 1);
    ASSERT_EQ(livelib_publish_write_parts(nullptr, &cut, 1), 0);
    ASSERT_TRUE(source.load(recording));
    EXPECT_EQ(source.playRangeMs(), 2500);
    EXPECT_EQ(source.wholeMs(), 6000);
}

TEST_F(TransferFiles, StoppedConversionLeavesNoFile)
{
    UploadSource source;
    source.load(recording);
    TransferFileOptions o;
    o.codec = 10;
    int steps = 0;
    const TransferFile f = source.make(o, out, "stopped", [&](qint64 position, qint64 total) {
        EXPECT_LE(position, total);
        return ++steps < 2;
    });
    EXPECT_FALSE(f.ok);
    EXPECT_TRUE(f.stopped);
    EXPECT_TRUE(QDir(out).isEmpty());
}
