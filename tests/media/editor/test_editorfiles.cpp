// The editor's file actions and playlist bookkeeping: typed names stay in their folder, renames
// are followed by the playlists, the item array follows the playlist view's rows.
#include "media/editor/editorfiles.h"
#include "media/editor/editortestfiles.h"
#include "media/playlistfile.h"
#include "media/recordingtestutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

using namespace editorfiles;

// Runs the editor's file helpers on scratch files and checks both what they return and what is
// left on disk. touch and writeWav lay down the input, the tests call the functions of
// editorfiles, and PlaylistFile writes lists beforehand and reads them back afterwards. The cases
// that only build names, such as those of renameTarget and shareStem, work on plain strings and
// need no file. A test that needs a folder owns its QTemporaryDir, so nothing passes from one test
// to the next.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A mono 16-bit 8 kHz WAV of n frames.
void writeWav(const QString& path, int frames)
{
    // Sample i is i * 3, a rising ramp; at the 8000 frames used at most here it ends at 7999 * 3 =
    // 23997, still inside the positive 16-bit range.
    touch(path, editortest::monoWav(frames, [](int i) { return uint16_t(i * 3); }));
}

TEST(EditorFiles, TypedNamesStayInTheFileFolder)
{
    const struct {
        const char* typed;
        const char* target; // "" = refused
    } cases[] = {
        { "final", "/rec/final.wav" },
        { "../final", "" },
        { "..\\..\\Windows\\x", "" },
        { "/etc/passwd", "/rec/etcpasswd.wav" },
        { "..", "" },
        { "Take: 2", "/rec/Take 2.wav" },
        { "   ", "" },
    };
    // Names that climb with ".." are refused, while a leading slash, an inner slash and a colon
    // are only dropped: "/etc/passwd" becomes etcpasswd. The ".wav" comes from the file being
    // renamed, not from the typed text.
    for (const auto& c : cases)
        EXPECT_EQ(
            renameTarget(QStringLiteral("/rec/take.wav"), QString::fromUtf8(c.typed)), QString::fromUtf8(c.target))
            << c.typed;
    EXPECT_EQ(renameTarget(QStringLiteral("/rec/list.lpl"), QStringLiteral("new")), QStringLiteral("/rec/new.lpl"));
}

TEST(EditorFiles, FreeNameCountsUpFromZero)
{
    QTemporaryDir dir;
    const QString f = dir.path();
    EXPECT_EQ(freeName(f, "show", ".lpl"), f + "/show_0.lpl");
    touch(f + "/show_0.lpl");
    touch(f + "/show_1.lpl");
    // 0 and 1 are both taken by now, so the count has to go past more than one file.
    EXPECT_EQ(freeName(f, "show", ".lpl"), f + "/show_2.lpl");
}

TEST(EditorFiles, RenameIsFollowedByThePlaylistsThatListTheFile)
{
    QTemporaryDir dir;
    const QString take = dir.filePath("take.wav"), other = dir.filePath("other.wav");
    writeWav(take, 4000);
    writeWav(other, 4000);
    // a.lpl lists take and other, b.lpl lists other twice. A search for take must find one list,
    // and a search for other must count b.lpl once despite its two entries.
    for (const char* name : { "a.lpl", "b.lpl" }) {
        PlaylistItem items[2];
        // Wrapping the literal in QByteArray makes == compare the text; two plain char pointers
        // would compare addresses.
        items[0].set_path(QFile::encodeName(name == QByteArray("a.lpl") ? take : other).constData());
        items[1].set_path(QFile::encodeName(other).constData());
        PlaylistFile list;
        list.SaveAs(dir.filePath(name), 2, items);
    }
    EXPECT_EQ(playlistsListing(dir.path(), take), QStringList { dir.filePath("a.lpl") });
    EXPECT_EQ(playlistsListing(dir.path(), other).size(), 2);

    const QString final = dir.filePath("final.wav");
    ASSERT_TRUE(QFile::rename(take, final));
    // The file already has its new name on disk when the lists are followed. The result is 1
    // because b.lpl never named take.
    EXPECT_EQ(followRename(dir.path(), take, final), 1);
    PlaylistFile a;
    ASSERT_EQ(a.Load(dir.filePath("a.lpl"), false), 2) << "every listed file exists again";
    EXPECT_TRUE(a.Contains(final));
    EXPECT_FALSE(a.Contains(take));
}

TEST(EditorFiles, ShareNameIsTheStemWithDateAndTime)
{
    const QDateTime at(QDate(2026, 12, 17), QTime(7, 5, 9));
    const struct {
        const char* base;
        const char* stem;
    } cases[] = { { "Rec_001", "Rec" }, { "Morning_show_003", "Morning_show" }, { "take", "take" } };
    // Only a trailing underscore with digits goes: Morning_show_003 keeps its inner underscore,
    // and take has nothing to strip.
    for (const auto& c : cases)
        EXPECT_EQ(shareStem(c.base), QString(c.stem)) << c.base;
    // Day, month and year come first, then hour 7, minute 5 and second 9 padded to 070509. The
    // target has no suffix yet.
    EXPECT_EQ(shareTarget("/s", "Rec", at), QString("/s/Rec_17122026_070509"));
}

TEST(EditorFiles, RowsOfDropsAreUniqueAndItemsFollowTheRows)
{
    QTemporaryDir dir;
    const QString take = dir.filePath("take.wav");
    // The list already shows take.wav and the same path is dropped twice, so the new rows get a
    // number in front and no two texts are equal.
    const std::vector<PlaylistRow> rows = rowsForDrop({ "take.wav" }, { take, take });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "1_take.wav");
    EXPECT_EQ(rows[1].text, "2_take.wav");

    // Two items, the second trimmed; the view's rows swapped and a new row added.
    std::vector<PlaylistItem> old(2);
    old[0].set_path("/rec/a.wav");
    PlaylistFile::SetFriendlyName(old[0], "a.wav");
    old[1].set_path("/rec/b.wav");
    PlaylistFile::SetFriendlyName(old[1], "b.wav");
    const PlaylistPart trim { 0, 100, 900, 0 };
    old[1].set_parts(&trim, 1);
    // A row that matches an old item takes that item over with its parts, wherever the row now
    // stands. c.wav matches none and starts as a new item without parts.
    const std::vector<PlaylistItem> items
        = rebuildItems(old, { { "b.wav", "/rec/b.wav" }, { "a.wav", "/rec/a.wav" }, { "c.wav", "/rec/c.wav" } });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_STREQ(items[0].path, "/rec/b.wav");
    ASSERT_EQ(items[0].part_count, 1) << "the moved item keeps its trim";
    EXPECT_EQ(items[0].parts[0].start, 100);
    EXPECT_STREQ(items[1].path, "/rec/a.wav");
    EXPECT_STREQ(items[2].path, "/rec/c.wav");
    EXPECT_EQ(items[2].part_count, 0);
    EXPECT_EQ(PlaylistFile::FriendlyName(items[2]), "c.wav");
}

TEST(EditorFiles, RenderWithCodecNamesItsFileAndFailsWhereItCannotWrite)
{
    QTemporaryDir dir;
    const QString take = dir.filePath("take.wav");
    writeWav(take, 8000);
    PlaylistItem items[2];
    items[0].set_path(QFile::encodeName(take).constData());
    items[1].set_path(QFile::encodeName(take).constData());
    ProbeItems(items, 2);
    ASSERT_EQ(items[0].sample_rate, 8000u);
    QString error;
    // The path goes in without a suffix and comes back with the one that was written, here ".wav"
    // for codec -1.
    const QString wav = renderWithCodec(dir.filePath("share"), -1, items, 2, 1, &error);
    ASSERT_EQ(wav, dir.filePath("share.wav")) << error.toStdString();
    const rectest::WavFile w = rectest::readWav(wav);
    ASSERT_TRUE(w.ok) << w.problem;
    // Two items of 8000 mono samples each make 16000, so both were rendered in full.
    EXPECT_EQ(w.samples().size(), 16000u);
    EXPECT_NE(w.find("levl"), nullptr);

    // Linux lets /dev/full be opened but fails writes to it for lack of space, so a render through
    // this link cannot store its data.
    ASSERT_TRUE(QFile::link("/dev/full", dir.filePath("full.wav")));
    EXPECT_TRUE(renderWithCodec(dir.filePath("full"), -1, items, 2, 1, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(renderWithCodec(dir.filePath("gone/x"), -1, items, 2, 1, &error).isEmpty());
    // The failed render must not create the missing folder on its way.
    EXPECT_FALSE(QFile::exists(dir.filePath("gone")));
}

TEST(EditorFiles, SaveAsCopiesTheCompanionVideoToo)
{
    QTemporaryDir dir;
    const QString take = dir.filePath("take.wav");
    touch(take, "audio");
    touch(companionVideoPath(take), "video");
    EXPECT_TRUE(copyWithVideo(take, dir.filePath("take_copy.wav"), true));
    // The video's copy is named after the new sound file, not after its source.
    QFile v(dir.filePath("take_copy.mp4"));
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("video"));
    EXPECT_FALSE(copyWithVideo(take, dir.filePath("gone/x.wav"), true));
}

} // namespace
