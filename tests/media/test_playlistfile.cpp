// Playlist files: lists written by hand from the format's keys, round trips, and damaged or
// hostile lists.

#include "media/playlistfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace
{

// Each test gets a fresh folder tree: lists holds the playlists and some sounds, lists/sub lies
// below it, and elsewhere lies beside it and is reached only through "..". The sound files hold
// four bytes, so the tests depend on the files being there and not on their audio.
class Playlist : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(path("lists/sub")));
        ASSERT_TRUE(QDir().mkpath(path("elsewhere")));
        for (const char* f : { "lists/a.wav", "lists/sub/b.wav", "elsewhere/c.wav", "lists/Grüße ü.wav" })
            touch(path(f));
    }
    // Cleaned, so that it can be compared as text with the paths that Load has resolved.
    QString path(const char* name) const { return QDir::cleanPath(dir_.filePath(QString::fromUtf8(name))); }
    // A failed ASSERT in a helper marks the test as failed but returns only from the helper; the
    // test body goes on.
    static void touch(const QString& file)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    // Truncates because the damaged lists are written one after another to the same file, where
    // the tail of a longer text would otherwise remain.
    static void writeText(const QString& file, const QByteArray& text)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Reduces the parts to start and end, so that a whole list can be compared in one expectation.
    static std::vector<std::pair<int, int>> parts(const PlaylistItem& item)
    {
        std::vector<std::pair<int, int>> p;
        for (int k = 0; k < item.part_count; ++k)
            p.emplace_back(item.parts[k].start, item.parts[k].end);
        return p;
    }
    QTemporaryDir dir_;
};

TEST_F(Playlist, ListWrittenByHandFromTheKeys)
{
    const QString list = path("lists/show.lpl");
    // QSettings writes a slash inside a group's key as a backslash, so part_0\start is
    // item_0/part_0/start when read. The names are relative to the folder of the list, not to the
    // working folder.
    writeText(list,
        "[size]\nsize=4\n\n"
        "[item_0]\nname=a.wav\nfriendly-name=Opening\ntotal=96000\npart_0\\start=4800\npart_0\\end=48000\n\n"
        "[item_1]\nname=sub/b.wav\nfriendly-name=\ntotal=1000\n\n"
        "[item_2]\nname=../elsewhere/c.wav\nfriendly-name=Third\ntotal=500\npart_0\\start=0\npart_0\\end=0\n\n"
        "[item_3]\nname=Grüße ü.wav\nfriendly-name=Schöne Grüße – 東京\ntotal=10\n");
    PlaylistFile pl;
    ASSERT_EQ(pl.Load(list, false), 4);
    const PlaylistItem* items = pl.Items();
    EXPECT_EQ(QFile::decodeName(items[0].path), path("lists/a.wav"));
    EXPECT_EQ(QFile::decodeName(items[1].path), path("lists/sub/b.wav"));
    EXPECT_EQ(QFile::decodeName(items[2].path), path("elsewhere/c.wav"));
    EXPECT_EQ(QFile::decodeName(items[3].path), path("lists/Grüße ü.wav"));
    EXPECT_EQ(PlaylistFile::FriendlyName(items[0]), QStringLiteral("Opening"));
    EXPECT_TRUE(PlaylistFile::FriendlyName(items[1]).isEmpty());
    EXPECT_EQ(PlaylistFile::FriendlyName(items[3]), QStringLiteral("Schöne Grüße – 東京"));
    EXPECT_EQ(items[0].total, 96000);
    EXPECT_EQ(parts(items[0]), (std::vector<std::pair<int, int>> { { 4800, 48000 } }));
    EXPECT_EQ(parts(items[1]), (std::vector<std::pair<int, int>> { { 0, 1000 } })) << "no part keys: the whole file";
    EXPECT_EQ(parts(items[2]), (std::vector<std::pair<int, int>> { { 0, 500 } })) << "end 0: the whole file";
}

TEST_F(Playlist, RoundTripKeepsPartsNamesAndRelativePaths)
{
    std::vector<PlaylistItem> items(3);
    items[0].set_path(QFile::encodeName(path("lists/a.wav")).constData());
    PlaylistFile::SetFriendlyName(items[0], QStringLiteral("Schöne Grüße – 東京"));
    items[0].total = 96000;
    // The second and third values are start and end; the gaps between the ranges would show if
    // parts were merged or moved.
    const PlaylistPart three[3] = { { 0, 0, 100, 0 }, { 0, 200, 300, 0 }, { 0, 5000, 96000, 0 } };
    items[0].set_parts(three, 3);
    items[1].set_path(QFile::encodeName(path("lists/sub/b.wav")).constData());
    items[1].total = 1000;
    const PlaylistPart one = { 0, 10, 990, 0 };
    items[1].set_parts(&one, 1);
    items[2].set_path(QFile::encodeName(path("lists/Grüße ü.wav")).constData());
    items[2].total = 10;
    // With a count of 0 the pointer's content does not matter. The item goes out without a range
    // and comes back as its whole length, 0 to 10.
    items[2].set_parts(&one, 0);
    items[2].sample_rate = 48000; // not stored

    const QString list = path("lists/round.lpl");
    {
        // The scope ends this object before the file is looked at, so the checks below see what is
        // on disk.
        PlaylistFile pl;
        pl.SaveAs(list, 3, items.data());
    }
    // Reads the keys without PlaylistFile, since a mistake made alike in saving and loading would
    // cancel out in a round trip. The full paths given above must be stored relative to the list.
    QSettings raw(list, QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("size/size")).toInt(), 3);
    EXPECT_EQ(raw.value(QStringLiteral("item_0/name")).toString(), QStringLiteral("a.wav"));
    EXPECT_EQ(raw.value(QStringLiteral("item_1/name")).toString(), QStringLiteral("sub/b.wav"));
    EXPECT_EQ(raw.value(QStringLiteral("item_2/name")).toString(), QStringLiteral("Grüße ü.wav"));
    EXPECT_EQ(raw.value(QStringLiteral("item_0/part_2/end")).toString(), QStringLiteral("96000"));

    PlaylistFile back;
    ASSERT_EQ(back.Load(list, false), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The relative names must resolve to the same full paths, byte for byte.
        EXPECT_STREQ(back.Items()[i].path, items[static_cast<size_t>(i)].path);
        EXPECT_EQ(
            PlaylistFile::FriendlyName(back.Items()[i]), PlaylistFile::FriendlyName(items[static_cast<size_t>(i)]));
        EXPECT_EQ(back.Items()[i].total, items[static_cast<size_t>(i)].total);
        EXPECT_EQ(back.Items()[i].sample_rate, 0u);
    }
    EXPECT_EQ(parts(back.Items()[0]), (std::vector<std::pair<int, int>> { { 0, 100 }, { 200, 300 }, { 5000, 96000 } }));
    EXPECT_EQ(parts(back.Items()[1]), (std::vector<std::pair<int, int>> { { 10, 990 } }));
    EXPECT_EQ(parts(back.Items()[2]), (std::vector<std::pair<int, int>> { { 0, 10 } }));

    // Fewer parts and items saved over it: no old part comes back, old items stay unread.
    const PlaylistPart single = { 0, 7, 8, 0 };
    items[0].set_parts(&single, 1);
    // back is bound to the list by its Load, and SetItems writes to that file without a call to
    // Save: the next object already reads the new state.
    back.SetItems(items.data(), 1);
    PlaylistFile again;
    ASSERT_EQ(again.Load(list, false), 1);
    EXPECT_EQ(parts(again.Items()[0]), (std::vector<std::pair<int, int>> { { 7, 8 } }));
    // The old entries are still in the file and only the smaller size keeps them out, so a reader
    // must not go by the groups it finds.
    QSettings after(list, QSettings::IniFormat);
    EXPECT_TRUE(after.contains(QStringLiteral("item_2/name")));
}

TEST_F(Playlist, MissingFilesRenameAndContains)
{
    const QString list = path("lists/three.lpl");
    writeText(list, "[size]\nsize=3\n[item_0]\nname=a.wav\n[item_1]\nname=gone.wav\n[item_2]\nname=sub/b.wav\n");
    PlaylistFile pl;
    // One missing file inside the list's folder costs the whole list here, not just its own item.
    // With true as the second argument the same list loads in full, the missing item included.
    EXPECT_EQ(pl.Load(list, false), 0) << "a deleted sound file makes the list unusable";
    EXPECT_EQ(pl.Count(), 0);
    ASSERT_EQ(pl.Load(list, true), 3);
    EXPECT_TRUE(pl.Contains(path("lists/gone.wav")));
    // An unknown old path returns false and must leave the items as they are, which the next line
    // checks.
    EXPECT_FALSE(pl.RenameItem(path("lists/none.wav"), path("lists/x.wav")));
    EXPECT_STREQ(pl.Items()[1].path, QFile::encodeName(path("lists/gone.wav")).constData());
    // The new file does not exist yet at this point, so renaming does not depend on it. It has to
    // be there before the strict Load below, which would return 0 otherwise.
    EXPECT_TRUE(pl.RenameItem(path("lists/gone.wav"), path("lists/sub/back.wav")));
    touch(path("lists/sub/back.wav"));
    pl.Save();
    PlaylistFile reread;
    ASSERT_EQ(reread.Load(list, false), 3);
    EXPECT_TRUE(reread.Contains(path("lists/sub/back.wav")));
}

TEST_F(Playlist, DamagedAndHostileLists)
{
    struct Case {
        const char* name;
        QByteArray text;
        // Expected both as the result of Load and as Count() afterwards.
        int count;
        // Empty where the count alone tells enough.
        std::function<void(const PlaylistFile&)> check;
    };
    // Has to outlive the loop below, because the check for the absolute name captures it by
    // reference.
    const QByteArray outside = QFile::encodeName(path("elsewhere/c.wav"));
    // Bad sizes give an empty list, while bad items are dropped one by one and the good ones stay.
    // A path that climbs out to no file costs only its own item, unlike a missing file in the
    // list's own folder. An absolute path to a sound file is accepted as it stands. The last text
    // has its length given because it starts with a zero byte, which would end it as a C string.
    const Case cases[] = {
        { "no size", "[item_0]\nname=a.wav\n", 0, nullptr },
        { "size 0", "[size]\nsize=0\n[item_0]\nname=a.wav\n", 0, nullptr },
        { "negative size", "[size]\nsize=-2\n[item_0]\nname=a.wav\n", 0, nullptr },
        { "size not a number", "[size]\nsize=many\n[item_0]\nname=a.wav\n", 0, nullptr },
        { "size far beyond the items", "[size]\nsize=4000000000\n[item_0]\nname=a.wav\n[item_1]\nname=sub/b.wav\n", 2,
            nullptr },
        { "an unnamed item in between", "[size]\nsize=3\n[item_0]\nname=a.wav\n[item_2]\nname=sub/b.wav\n", 2,
            nullptr },
        { "climbs out to no file",
            "[size]\nsize=2\n[item_0]\nname=../../../../../../etc/nothing-here\n"
            "[item_1]\nname=a.wav\n",
            1, [](const PlaylistFile& p) { EXPECT_TRUE(QFile::decodeName(p.Items()[0].path).endsWith("a.wav")); } },
        { "absolute name of a folder", "[size]\nsize=2\n[item_0]\nname=/tmp\n[item_1]\nname=a.wav\n", 1, nullptr },
        { "absolute name of a sound file", "[size]\nsize=1\n[item_0]\nname=" + outside + "\n", 1,
            [&](const PlaylistFile& p) { EXPECT_EQ(QByteArray(p.Items()[0].path), outside); } },
        { "ranges beyond the length",
            "[size]\nsize=1\n[item_0]\nname=a.wav\ntotal=1000\npart_0\\start=900\npart_0\\end=5000\n"
            "part_1\\start=800\npart_1\\end=700\npart_2\\start=-5\npart_2\\end=10\n",
            1,
            [](const PlaylistFile& p) {
                // With a total of 1000, 900 to 5000 is cut to 900 to 1000, 800 to 700 is turned
                // round, and the start of -5 is raised to 0.
                EXPECT_EQ(
                    parts(p.Items()[0]), (std::vector<std::pair<int, int>> { { 900, 1000 }, { 700, 800 }, { 0, 10 } }));
            } },
        { "numbers too large or not numbers",
            "[size]\nsize=1\n[item_0]\nname=a.wav\ntotal=99999999999\npart_0\\start=x\npart_0\\end=\n", 1,
            [](const PlaylistFile& p) {
                // 99999999999 does not fit a 32-bit int and must read as 0, not as some wrapped
                // number.
                EXPECT_EQ(p.Items()[0].total, 0);
                EXPECT_TRUE(parts(p.Items()[0]).empty()) << "no length known: the engine plays the whole file";
            } },
        { "a friendly name longer than the record",
            "[size]\nsize=1\n[item_0]\nname=a.wav\nfriendly-name=" + QByteArray(600, 'n') + "\n", 1,
            [](const PlaylistFile& p) { EXPECT_EQ(PlaylistFile::FriendlyName(p.Items()[0]).size(), 255); } },
        { "not an INI file at all", QByteArray("\x00\x01\xFF[[[=\n", 7), 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString list = path("lists/bad.lpl");
        writeText(list, c.text);
        PlaylistFile pl;
        EXPECT_EQ(pl.Load(list, false), c.count);
        EXPECT_EQ(pl.Count(), c.count);
        // The checks read Items()[0], so they run only when the expected count is there; a wrong
        // count would otherwise lead to a read past the items.
        if (c.check && pl.Count() == c.count)
            c.check(pl);
    }
}

// A count far beyond what the file holds costs no time per claimed item and no log line each.
TEST_F(Playlist, AClaimedCountBeyondTheItemsLogsOneSummary)
{
    // Static because a message handler is a plain function pointer: the lambda may not capture,
    // but it can reach a static.
    static int warnings = 0;
    // The initializer runs once per process, so a repeated run of the test needs this reset.
    warnings = 0;
    // The handler holds for the whole process and swallows all messages, so it is put back right
    // after Load and before the expectations.
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
              if (type == QtWarningMsg)
                  ++warnings;
          });
    const QString list = path("lists/claims.lpl");
    // item_9999 is the last index that a size of 10000 allows, so it must be found across the gap.
    // item_01 is not the spelling of index 1 and must not count: two items remain, not three.
    writeText(list, "[size]\nsize=10000\n[item_0]\nname=a.wav\n[item_9999]\nname=sub/b.wav\n[item_01]\nname=a.wav\n");
    PlaylistFile pl;
    const int count = pl.Load(list, false);
    qInstallMessageHandler(previous);
    EXPECT_EQ(count, 2);
    EXPECT_LE(warnings, 1);
}

TEST_F(Playlist, ANoneExistingListReadsEmptyAndStaysBound)
{
    PlaylistFile pl;
    EXPECT_EQ(pl.Load(path("lists/none.lpl"), false), 0);
    EXPECT_EQ(pl.FileName(), path("lists/none.lpl"));
    // Reading alone must not create the file.
    EXPECT_FALSE(QFile::exists(path("lists/none.lpl")));
}

} // namespace
