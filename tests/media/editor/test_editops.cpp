// Edits of a WAV ramp whose every sample tells its original position, with undo and redo back
// to the same bytes; a broadcast-WAV recording keeps its "bext" chunk; renders that cannot be
// written whole report failure and leave no file.
#include "common/run_tool.h"
#include "media/editor/editops.h"
#include "media/recordingtestutil.h"
#include "media/smalldisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

constexpr int kRate = 8000;
constexpr int kFrames = 8000;

// Sample n of the ramp: distinct for every frame, far from clipping.
int16_t rampValue(int n)
{
    return static_cast<int16_t>(n - kFrames / 2);
}

QByteArray le16(int v)
{
    return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char((v >> 8) & 0xFF));
}

QByteArray le32(uint32_t v)
{
    return le16(int(v & 0xFFFF)) + le16(int(v >> 16));
}

// A mono 16-bit WAV of the ramp (of frames frames), with an optional "bext" chunk before "fmt ".
void writeRamp(const QString& path, const QByteArray& bext = {}, int frames = kFrames)
{
    QByteArray data;
    for (int n = 0; n < frames; ++n)
        data += le16(rampValue(n));
    QByteArray fmt
        = QByteArray("fmt ") + le32(16) + le16(1) + le16(1) + le32(kRate) + le32(kRate * 2) + le16(2) + le16(16);
    QByteArray body = QByteArray("WAVE") + bext + fmt + QByteArray("data") + le32(uint32_t(data.size())) + data;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("RIFF") + le32(uint32_t(body.size())) + body);
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Range {
    int from, to; // original frames [from, to)
};

std::vector<int32_t> expected(std::initializer_list<Range> ranges)
{
    std::vector<int32_t> v;
    for (const Range& r : ranges)
        for (int n = r.from; n < r.to; ++n)
            v.push_back(rampValue(n));
    return v;
}

class EditOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("take.wav"));
        writeRamp(file);
        session.Init(dir.filePath(QStringLiteral("QiraShared")));
    }

    // The current item as the editor holds it: probed, its first part the selection.
    void select(int start, int end)
    {
        PlaylistItem item = MakeItem(file);
        ProbeItems(&item, 1);
        ASSERT_GT(item.total, 0);
        const PlaylistPart part { 0, start, end < 0 ? item.total : end, 0 };
        item.set_parts(&part, 1);
        session.Bind(file);
        session.SetItem(item);
    }

    std::vector<int32_t> samples() const { return rectest::readWav(file).samples(); }

    QTemporaryDir dir;
    QString file;
    EditSession session;
};

enum class Op { Crop, Delete, CopyInsert, CutInsert, CopyThenFullInsert };

struct EditCase {
    const char* name;
    Op op;
    int start, end; // selection [frames]; -1 = file end
    int cursor; // insert position [frames] in the file as it is when inserting
    bool changes;
    std::vector<Range> result;
};

TEST_F(EditOpsTest, EditsAtSamplePositionsUndoAndRedoToTheSameBytes)
{
    const std::vector<EditCase> cases {
        { "crop", Op::Crop, 1000, 3000, 0, true, { { 1000, 3000 } } },
        { "crop whole file", Op::Crop, 0, -1, 0, false, { { 0, kFrames } } },
        { "delete middle", Op::Delete, 1000, 3000, 0, true, { { 0, 1000 }, { 3000, kFrames } } },
        { "delete from start", Op::Delete, 0, 2000, 0, true, { { 2000, kFrames } } },
        { "delete to end", Op::Delete, 6000, -1, 0, true, { { 0, 6000 } } },
        { "delete leaving under 100 ms", Op::Delete, 0, 7300, 0, false, { { 0, kFrames } } },
        { "copy, insert at cursor", Op::CopyInsert, 1000, 2000, 4000, true,
            { { 0, 4000 }, { 1000, 2000 }, { 4000, kFrames } } },
        { "copy, insert at 0", Op::CopyInsert, 1000, 2000, 0, true, { { 1000, 2000 }, { 0, kFrames } } },
        { "copy, insert at end", Op::CopyInsert, 0, 500, kFrames, true, { { 0, kFrames }, { 0, 500 } } },
        { "cut, insert at 0", Op::CutInsert, 1000, 2000, 0, true, { { 1000, 2000 }, { 0, 1000 }, { 2000, kFrames } } },
        { "copy whole, insert inside", Op::CopyThenFullInsert, 0, -1, 10, true,
            { { 0, 10 }, { 0, kFrames }, { 10, kFrames } } },
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeRamp(file);
        session.ClearAll();
        const QByteArray original = fileBytes(file);
        select(c.start, c.end);
        bool changed = false;
        switch (c.op) {
        case Op::Crop:
            changed = session.Crop();
            break;
        case Op::Delete:
            changed = session.Delete();
            break;
        case Op::CopyInsert:
        case Op::CopyThenFullInsert:
            ASSERT_TRUE(session.Copy());
            changed = session.Insert(c.cursor);
            break;
        case Op::CutInsert:
            ASSERT_TRUE(session.Cut());
            select(0, -1); // the engine reloads the cut file
            changed = session.Insert(c.cursor);
            break;
        }
        EXPECT_EQ(changed, c.changes) << session.LastError().toStdString();
        const rectest::WavFile edited = rectest::readWav(file);
        ASSERT_TRUE(edited.ok) << edited.problem;
        std::vector<int32_t> want;
        for (const Range& r : c.result) {
            const std::vector<int32_t> part = expected({ r });
            want.insert(want.end(), part.begin(), part.end());
        }
        EXPECT_EQ(edited.samples(), want);
        if (!c.changes) {
            EXPECT_EQ(fileBytes(file), original);
            continue;
        }
        EXPECT_NE(edited.find("levl"), nullptr) << "the edited file has an envelope for the waveform";
        const QByteArray after = fileBytes(file);
        const int undoSteps = c.op == Op::CutInsert ? 2 : 1;
        for (int i = 0; i < undoSteps; ++i)
            ASSERT_TRUE(session.Undo()) << session.undo.Error().toStdString();
        EXPECT_EQ(fileBytes(file), original);
        EXPECT_FALSE(session.CanUndo());
        for (int i = 0; i < undoSteps; ++i)
            ASSERT_TRUE(session.Redo()) << session.redo.Error().toStdString();
        EXPECT_EQ(fileBytes(file), after);
        ASSERT_TRUE(session.Revert());
        EXPECT_EQ(fileBytes(file), original);
        EXPECT_TRUE(session.undo.IsEmpty());
        EXPECT_TRUE(session.redo.IsEmpty());
    }
}

// The scratch folder on a small disk: an edit, undo or redo whose copy cannot be kept there is
// not done and says why, and the history stays whole for when there is room again.
TEST_F(EditOpsTest, EditUndoAndRedoWhoseCopyCannotBeKeptChangeNothing)
{
    const QString scratch = dir.filePath(QStringLiteral("small"));
    SmallDisk disk(scratch, 300);
    if (!disk.available())
        GTEST_SKIP() << "needs a small file system of its own: " << disk.why();
    session.Init(scratch);

    // A 960 KB recording does not fit: the crop is refused before anything is replaced.
    writeRamp(file, {}, 480000);
    const QByteArray big = fileBytes(file);
    select(0, 48000);
    EXPECT_FALSE(session.Crop());
    EXPECT_TRUE(session.LastError().contains(QStringLiteral("No space left"))) << session.LastError().toStdString();
    EXPECT_EQ(fileBytes(file), big);
    EXPECT_EQ(session.undo.Depth(), 0);
    EXPECT_TRUE(session.temp.IsEmpty());

    // A small one fits; after one good edit the disk fills.
    session.ClearAll();
    writeRamp(file);
    const QByteArray original = fileBytes(file);
    select(1000, 7000);
    ASSERT_TRUE(session.Crop()) << session.LastError().toStdString();
    const QByteArray cropped = fileBytes(file);
    ASSERT_EQ(session.undo.Depth(), 2);
    // Room for the render of a short crop, not for the copy of the file before it.
    ASSERT_TRUE(disk.fillLeaving(8192));
    select(0, 500);
    EXPECT_FALSE(session.Crop());
    EXPECT_FALSE(session.LastError().isEmpty());
    EXPECT_EQ(fileBytes(file), cropped);
    EXPECT_EQ(session.undo.Depth(), 2);

    // No room for the redo copy: the undo is not done.
    ASSERT_TRUE(disk.fillLeaving(0));
    EXPECT_FALSE(session.Undo());
    EXPECT_FALSE(session.LastError().isEmpty());
    EXPECT_EQ(fileBytes(file), cropped);
    EXPECT_EQ(session.undo.Depth(), 2);
    EXPECT_TRUE(session.redo.IsEmpty());
    disk.unfill();
    ASSERT_TRUE(session.Undo()) << session.LastError().toStdString();
    EXPECT_EQ(fileBytes(file), original) << "one undo goes back one edit";

    // No room for the undo copy: the redo is not done.
    ASSERT_TRUE(disk.fillLeaving(0));
    EXPECT_FALSE(session.Redo());
    EXPECT_EQ(fileBytes(file), original);
    EXPECT_EQ(session.redo.Depth(), 1);
    EXPECT_EQ(session.undo.Depth(), 1);
    disk.unfill();
    ASSERT_TRUE(session.Redo()) << session.LastError().toStdString();
    EXPECT_EQ(fileBytes(file), cropped);
    ASSERT_TRUE(session.Revert());
    EXPECT_EQ(fileBytes(file), original);
}

// Revert with a history that lost a file: not done, said, and the file kept as it is.
// A gap in the history does not stand between the user and the original: the oldest entry
// holds it.
TEST_F(EditOpsTest, RevertWithAMissingMiddleUndoFileGivesBackTheOriginal)
{
    const QByteArray original = fileBytes(file);
    select(1000, 7000);
    ASSERT_TRUE(session.Crop());
    select(0, 3000);
    ASSERT_TRUE(session.Crop());
    ASSERT_EQ(session.undo.Depth(), 3);
    ASSERT_TRUE(QFile::remove(session.undo.Files().at(1)));
    EXPECT_TRUE(session.Revert()) << session.LastError().toStdString();
    EXPECT_EQ(fileBytes(file), original);
    EXPECT_EQ(session.undo.Depth(), 0);
}

// Nothing whole left to revert to: the file stays as it is and the session says why.
TEST_F(EditOpsTest, RevertWithNoWholeUndoFileKeepsTheFile)
{
    select(1000, 7000);
    ASSERT_TRUE(session.Crop());
    const QByteArray edited = fileBytes(file);
    for (const QString& entry : session.undo.Files())
        ASSERT_TRUE(QFile::remove(entry));
    EXPECT_FALSE(session.Revert());
    EXPECT_FALSE(session.LastError().isEmpty());
    EXPECT_EQ(fileBytes(file), edited);
    EXPECT_EQ(session.undo.Depth(), 2);
}

TEST_F(EditOpsTest, FadesAndLevelChangeTouchOnlyTheirRange)
{
    select(1000, 2000);
    ASSERT_TRUE(session.FadeIn());
    std::vector<int32_t> s = samples();
    ASSERT_EQ(s.size(), size_t(kFrames - 1000));
    EXPECT_EQ(s[0], 0) << "the fade starts from silence";
    EXPECT_EQ(std::vector<int32_t>(s.begin() + 1000, s.end()), expected({ { 2000, kFrames } }));

    writeRamp(file);
    session.ClearAll();
    select(1000, 3000);
    ASSERT_TRUE(session.FadeOut());
    s = samples();
    ASSERT_EQ(s.size(), size_t(3000));
    EXPECT_EQ(std::vector<int32_t>(s.begin(), s.begin() + 1000), expected({ { 0, 1000 } }));
    EXPECT_LE(std::abs(s.back()), 2) << "the fade ends in silence";

    writeRamp(file);
    session.ClearAll();
    select(0, 4000);
    ASSERT_TRUE(session.ApplyLevel(-6));
    s = samples();
    ASSERT_EQ(s.size(), size_t(kFrames));
    EXPECT_EQ(std::vector<int32_t>(s.begin() + 4000, s.end()), expected({ { 4000, kFrames } }));
    EXPECT_NEAR(s[0], rampValue(0) / 2, 40);
    EXPECT_TRUE(session.copy.IsEmpty()) << "the copy buffer served as scratch space";
}

TEST_F(EditOpsTest, OperationsWithoutTheirConditionLeaveTheFile)
{
    const QByteArray original = fileBytes(file);
    select(2000, 2000);
    EXPECT_FALSE(session.FadeIn());
    EXPECT_FALSE(session.FadeOut());
    EXPECT_FALSE(session.Insert(100)) << "an empty copy buffer inserts nothing";
    EXPECT_FALSE(session.Undo());
    EXPECT_FALSE(session.Redo());
    EXPECT_EQ(fileBytes(file), original);
}

TEST_F(EditOpsTest, BroadcastWavRecordingKeepsItsBextChunkThroughEdits)
{
    // A BWF written by ffmpeg, with the description and origination time a recorder sets.
    const QString source = dir.filePath(QStringLiteral("ramp.wav"));
    writeRamp(source);
    const testtool::Result made = testtool::run(
        QStringLiteral("ffmpeg -nostdin -hide_banner -loglevel error -y -i '%1' -c:a pcm_s16le -write_bext 1 "
                       "-metadata description='Morning show interview' -metadata originator='Brenva test' "
                       "-metadata origination_date=2026-12-17 -metadata origination_time=06:30:00 '%2'")
            .arg(source, file));
    ASSERT_EQ(made.exit, 0) << made.out;
    const rectest::WavFile recorded = rectest::readWav(file);
    ASSERT_TRUE(recorded.ok) << recorded.problem;
    const rectest::Chunk* bext = recorded.find("bext");
    ASSERT_NE(bext, nullptr);
    const QByteArray bextBody = recorded.bytes.mid(bext->offset, bext->size);
    ASSERT_TRUE(bextBody.contains("Morning show interview"));

    select(1000, 3000);
    ASSERT_TRUE(session.Delete()) << session.LastError().toStdString();
    select(0, 1000);
    ASSERT_TRUE(session.FadeIn()) << session.LastError().toStdString();

    const rectest::WavFile edited = rectest::readWav(file);
    ASSERT_TRUE(edited.ok) << edited.problem;
    const rectest::Chunk* kept = edited.find("bext");
    ASSERT_NE(kept, nullptr) << "the edit dropped the broadcast-WAV chunk";
    EXPECT_EQ(edited.bytes.mid(kept->offset, kept->size), bextBody);
    EXPECT_EQ(edited.samples().size(), size_t(kFrames - 2000));

    // ffmpeg itself still reads the edited file as a broadcast WAV with its description (its
    // "comment").
    const testtool::Result probe = testtool::run(
        QStringLiteral("ffprobe -hide_banner -loglevel error -show_entries format_tags=comment '%1'").arg(file));
    EXPECT_EQ(probe.exit, 0) << probe.out;
    EXPECT_NE(probe.out.find("Morning show interview"), std::string::npos) << probe.out;
}

// A file with its texts (title, artist) in a "LIST"/"INFO" chunk, as ffmpeg writes them: an edit
// in place keeps them, and undo gives back the file as it was.
TEST_F(EditOpsTest, TextsOfTheFileStayThroughAnEditAndItsUndo)
{
    const QString source = dir.filePath(QStringLiteral("ramp.wav"));
    writeRamp(source);
    const testtool::Result made
        = testtool::run(QStringLiteral("ffmpeg -nostdin -hide_banner -loglevel error -y -i '%1' -c:a pcm_s16le "
                                       "-metadata title='Morning news' -metadata artist='Studio Nord' '%2'")
                            .arg(source, file));
    ASSERT_EQ(made.exit, 0) << made.out;
    const QByteArray original = fileBytes(file);
    const rectest::WavFile recorded = rectest::readWav(file);
    ASSERT_TRUE(recorded.ok) << recorded.problem;
    const rectest::Chunk* list = recorded.find("LIST");
    ASSERT_NE(list, nullptr) << "ffmpeg wrote no texts";
    const QByteArray listBody = recorded.bytes.mid(list->offset, list->size);
    ASSERT_TRUE(listBody.startsWith("INFO"));

    select(1000, 3000);
    ASSERT_TRUE(session.Delete()) << session.LastError().toStdString();
    const rectest::WavFile edited = rectest::readWav(file);
    ASSERT_TRUE(edited.ok) << edited.problem;
    const rectest::Chunk* kept = edited.find("LIST");
    ASSERT_NE(kept, nullptr) << "the edit dropped the file's texts";
    EXPECT_EQ(edited.bytes.mid(kept->offset, kept->size), listBody);
    EXPECT_EQ(edited.samples().size(), size_t(kFrames - 2000));
    const testtool::Result probe = testtool::run(
        QStringLiteral("ffprobe -hide_banner -loglevel error -show_entries format_tags=title,artist '%1'").arg(file));
    EXPECT_EQ(probe.exit, 0) << probe.out;
    EXPECT_NE(probe.out.find("Morning news"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("Studio Nord"), std::string::npos) << probe.out;

    ASSERT_TRUE(session.Undo()) << session.LastError().toStdString();
    EXPECT_EQ(fileBytes(file), original);
}

PublishParams wavParams(PlaylistItem* items, int count)
{
    PublishParams p;
    p.output_mode = 0;
    p.codec = -1;
    p.bit_rate = 64000;
    p.input_rate = kRate;
    p.output_rate = kRate;
    p.first_item = -1;
    p.start_offset = -1;
    p.item_count = count;
    p.items = items;
    return p;
}

TEST_F(EditOpsTest, RenderThatCannotBeWrittenWholeFailsAndLeavesNoFile)
{
    struct Case {
        const char* name;
        QString target;
    };
    // A link to the always-full device stands for a full disk; a missing folder for one that
    // cannot take the file.
    const QString full = dir.filePath(QStringLiteral("full.wav"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    const std::vector<Case> cases {
        { "full disk", full },
        { "folder missing", dir.filePath(QStringLiteral("gone/out.wav")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistItem item = MakeItem(file);
        PublishParams params = wavParams(&item, 1);
        QString error;
        EXPECT_FALSE(RenderToFile(c.target, params, RenderOptions {}, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFileInfo(c.target).isFile());
    }
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/full")));

    // An edit whose render fails leaves the edited file and the stacks as they were.
    const QByteArray original = fileBytes(file);
    select(1000, 3000);
    // A folder where the scratch file would go: the render target cannot be opened.
    session.temp.Init(dir.filePath(QStringLiteral("QiraShared")), QStringLiteral("blocker"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("QiraShared/blocker"))));
    EXPECT_FALSE(session.Crop());
    EXPECT_EQ(fileBytes(file), original);
    EXPECT_TRUE(session.temp.IsEmpty());
}

TEST_F(EditOpsTest, RenderOfWholeListHasTheAnnouncedLength)
{
    PlaylistItem items[2] = { MakeItem(file), MakeItem(file, { { 0, 100, 600, 0 } }) };
    PublishParams params = wavParams(items, 2);
    const QString target = dir.filePath(QStringLiteral("final.wav"));
    QString error, extension;
    RenderOptions options;
    options.levelChunk = true;
    int64_t lastDone = 0, lastTotal = 0;
    options.progress = [&](int64_t done, int64_t total) {
        lastDone = done;
        lastTotal = total;
    };
    ASSERT_TRUE(RenderToFile(target, params, options, &error, &extension)) << error.toStdString();
    EXPECT_EQ(extension, QStringLiteral(".wav"));
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(rectest::readWav(target).samples(), expected({ { 0, kFrames }, { 100, 600 } }));
}

} // namespace
