// The scratch-file stacks: entries by depth, restoring that never loses the edited file, and
// the revert to the oldest entry.
#include "media/editor/editortestfiles.h"
#include "media/editor/filestack.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

using editortest::read;

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(editortest::write(path, bytes));
}

class FileStackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        edited = dir.filePath(QStringLiteral("take.wav"));
        scratch = dir.filePath(QStringLiteral("QiraShared"));
        write(edited, "state 0");
        stack.Init(scratch, QStringLiteral("undo_%1.wav"));
        stack.Bind(edited);
    }

    // n edits: each pushes the state before it, then changes the file.
    void edit(int n)
    {
        for (int i = 0; i < n; ++i) {
            stack.Push();
            write(edited, "state " + QByteArray::number(stack.Depth()));
        }
    }

    QTemporaryDir dir;
    QString edited, scratch;
    FileStack stack;
};

TEST_F(FileStackTest, EntriesAreNamedByDepthAndPopRestoresTheNewest)
{
    edit(3);
    ASSERT_EQ(stack.Depth(), 3);
    EXPECT_EQ(stack.Files().first(), scratch + QStringLiteral("/undo_0.wav"));
    EXPECT_EQ(stack.Top(), scratch + QStringLiteral("/undo_2.wav"));
    EXPECT_EQ(read(stack.Top()), QByteArray("state 2"));
    EXPECT_TRUE(stack.Pop());
    EXPECT_EQ(read(edited), QByteArray("state 2"));
    EXPECT_EQ(stack.Depth(), 2);
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/undo_2.wav")));
    stack.Clear();
    EXPECT_FALSE(stack.Pop()) << "an empty stack has nothing to give";
    EXPECT_TRUE(QDir(scratch).entryList(QDir::Files).isEmpty());
}

TEST_F(FileStackTest, PatternWithoutDepthKeepsOneFile)
{
    FileStack copy;
    copy.Init(scratch, QStringLiteral("copy.wav"));
    copy.Bind(edited);
    copy.Push();
    write(edited, "second");
    copy.Push();
    EXPECT_EQ(copy.Depth(), 2);
    EXPECT_EQ(QDir(scratch).entryList(QDir::Files), QStringList { QStringLiteral("copy.wav") });
    EXPECT_EQ(read(copy.Top()), QByteArray("second"));
}

TEST_F(FileStackTest, FailedRestoreChangesNothing)
{
    edit(2);
    // The newest entry cannot be read (a folder stands where its file was).
    const QString top = stack.Top();
    ASSERT_TRUE(QFile::remove(top));
    ASSERT_TRUE(QDir().mkpath(top));
    QString why;
    EXPECT_FALSE(stack.Pop(&why));
    EXPECT_FALSE(why.isEmpty());
    // Neither the edited file nor the history moved: no jump to an older state.
    EXPECT_EQ(read(edited), QByteArray("state 2"));
    EXPECT_EQ(stack.Depth(), 2);
    EXPECT_EQ(stack.Top(), top);
    EXPECT_TRUE(stack.Error().isEmpty()) << "a failed copy leaves no lasting error";
    ASSERT_TRUE(QDir().rmdir(top));
    write(top, "state 1");
    EXPECT_TRUE(stack.Pop());
    EXPECT_EQ(read(edited), QByteArray("state 1"));

    // A copy that cannot be kept leaves no entry and no lasting error.
    stack.Init(dir.filePath(QStringLiteral("gone/QiraShared")), QStringLiteral("undo_%1.wav"));
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("gone"))).removeRecursively());
    EXPECT_FALSE(stack.Push(&why));
    EXPECT_EQ(stack.Depth(), 1);
    EXPECT_TRUE(stack.Error().isEmpty());

    // A target folder that is gone: nothing is written, the source stays.
    EXPECT_FALSE(FileStack::ReplaceWithCopy(edited, dir.filePath(QStringLiteral("gone/take.wav")), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(read(edited), QByteArray("state 1"));
}

TEST_F(FileStackTest, MissingEntryAndMissingFileAreErrors)
{
    edit(1);
    ASSERT_TRUE(QFile::remove(stack.Top()));
    EXPECT_FALSE(stack.Pop());
    EXPECT_EQ(stack.Error(), QStringLiteral("copy top stack item none existing file"));
    EXPECT_EQ(read(edited), QByteArray("state 1"));

    FileStack other;
    other.Init(scratch, QStringLiteral("redo_%1.wav"));
    other.Bind(dir.filePath(QStringLiteral("nothing.wav")));
    EXPECT_EQ(other.Error(), QStringLiteral("File Stack for none existing file"));
    other.Push();
    EXPECT_EQ(other.Depth(), 0) << "a failed copy drops its entry";
    other.Clear();
    EXPECT_TRUE(other.Error().isEmpty());
}

TEST_F(FileStackTest, RevertAllRestoresTheOldestWholeEntry)
{
    enum Damage { None, Gone, CutShort };
    struct Case {
        const char* name;
        int edits;
        std::vector<std::pair<int, Damage>> damaged; // entries whose file is gone or cut short
        bool reverted;
        QByteArray content; // of the edited file afterwards
        int depth; // entries left
    };
    const Case cases[] = {
        { "all present", 4, {}, true, "state 0", 0 },
        { "one entry", 1, {}, true, "state 0", 0 },
        // The oldest entry holds the file as it was opened: a gap after it does not matter.
        { "middle entry missing", 3, { { 1, Gone } }, true, "state 0", 0 },
        { "two later entries missing", 4, { { 1, Gone }, { 3, Gone } }, true, "state 0", 0 },
        // Without it, the oldest that is left whole is the nearest to the original.
        { "oldest entry missing", 3, { { 0, Gone } }, true, "state 1", 0 },
        { "oldest entry cut short", 3, { { 0, CutShort } }, true, "state 1", 0 },
        { "oldest two damaged", 3, { { 0, CutShort }, { 1, Gone } }, true, "state 2", 0 },
        // Nothing whole: nothing is reverted, what is there stays.
        { "every entry damaged", 2, { { 0, Gone }, { 1, CutShort } }, false, "state 2", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack.Clear();
        write(edited, "state 0");
        edit(c.edits);
        for (const auto& [index, damage] : c.damaged) {
            const QString entry = stack.Files().at(index);
            if (damage == Gone)
                ASSERT_TRUE(QFile::remove(entry));
            else
                write(entry, "sta");
        }
        QString why;
        EXPECT_EQ(stack.RevertAll(&why), c.reverted);
        EXPECT_EQ(why.isEmpty(), c.reverted) << why.toStdString();
        EXPECT_EQ(read(edited), c.content);
        EXPECT_EQ(stack.Depth(), c.depth);
        if (c.reverted) {
            EXPECT_TRUE(QDir(scratch).entryList(QDir::Files).isEmpty()) << "every entry goes with the revert";
        }
    }
    stack.Clear();
    EXPECT_FALSE(stack.RevertAll());
}

// The oldest whole entry can be taken out of the stack: clearing the stack no longer deletes it.
TEST_F(FileStackTest, TakenEntryOutlivesTheStack)
{
    edit(3);
    ASSERT_TRUE(QFile::remove(stack.Files().at(0)));
    const QString kept = stack.TakeOldestWhole();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(read(kept), QByteArray("state 1"));
    EXPECT_EQ(stack.Depth(), 2);
    stack.Clear();
    EXPECT_EQ(read(kept), QByteArray("state 1"));
    EXPECT_TRUE(stack.TakeOldestWhole().isEmpty());
}

} // namespace
