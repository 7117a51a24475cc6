// The sound-file player without its window: settings keys that are unique per path and matched
// exactly (old keys still load), the folder listing and its changes, and the duration probe on
// files made by sox.

#include "engine/soundfile/playlist.h"
#include "media/player/fileduration.h"
#include "media/player/playerstore.h"
#include "media/player/soundfolder.h"
#include "platform/testpeer.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/qtprint.h"

#include <optional>

namespace
{

// Exercises the player's storage and folder logic without a window. PlayerStore keeps its values
// in a QSettings file under keys made by playerPathKey, and the tests write entries under the
// older legacyPathKey to see them moved. The folder tests create files with chosen sizes and times
// and pass them through listSoundFiles and compareFolder, and the duration tests probe tones that
// sox has just made. The Store fixture gives each of its tests a fresh folder and settings file,
// so no test sees another's keys.
void touch(const QString& path, qint64 bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(bytes, 'x'));
}

// Makes a stereo 16-bit tone of 1000 Hz without an input file. The length and rate are passed on
// as text, so fractions such as "3.5" work. True only if sox ends with exit code 0.
bool sox(const QString& wav, const char* seconds, const char* rate = "48000")
{
    return testpeer::run({ "sox", "-n", "-r", rate, "-c", "2", "-b", "16", wav.toStdString(), "synth", seconds, "sine",
                             "1000", "vol", "0.25" },
               20)
        == 0;
}

class Store : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The settings go to a file of their own in the temporary folder, so the player settings
        // of whoever runs the tests stay untouched.
        settings.emplace(dir.filePath("player.brup"), QSettings::IniFormat);
    }
    // Makes the folder with its parents and returns the full path, so "music/a" needs no earlier
    // call for "music".
    QString mk(const QString& rel)
    {
        const QString p = dir.filePath(rel);
        QDir().mkpath(p);
        return p;
    }
    // Only the name differs between calls, so a test can tell from it whose values it got back.
    PlayerFileValues values(const char* name)
    {
        PlayerFileValues v;
        v.name = QString::fromLatin1(name);
        v.tag = QStringLiteral("Teal");
        v.key = QStringLiteral("F5");
        v.size = QStringLiteral("0:03");
        return v;
    }
    // Declared before settings and therefore destroyed after it: QSettings may still write its
    // file when it goes, and the folder has to exist then.
    QTemporaryDir dir;
    std::optional<QSettings> settings;
};

TEST(PlayerKeys, OldFormCollidesNewFormDoesNot)
{
    // Each pair gave one key in the old form.
    const std::pair<const char*, const char*> pairs[] = {
        { "/rec/b_c.wav", "/rec/bc.wav" },
        { "/rec/a b.wav", "/rec/ab.wav" },
        { "/music/a/x.wav", "/musica/x.wav" },
        { "/x/{1}.wav", "/x/1.wav" },
    };
    // The old key loses underscores, spaces, slashes and braces, so both paths of a pair end up
    // the same. The new key can be turned back into its path, which rules out collisions: one key
    // could not give back two different paths.
    for (const auto& [a, b] : pairs) {
        const QString pa = QString::fromUtf8(a), pb = QString::fromUtf8(b);
        EXPECT_EQ(legacyPathKey(pa), legacyPathKey(pb)) << a;
        EXPECT_NE(playerPathKey(pa), playerPathKey(pb)) << a;
        EXPECT_EQ(pathOfPlayerKey(playerPathKey(pa)), pa);
    }
    // Settings files that ignore case still tell these apart: the key has no capitals.
    EXPECT_NE(playerPathKey("/Rec/A.wav").toLower(), playerPathKey("/rec/a.wav").toLower());
    // Letters outside ASCII, capitals and spaces all have to survive the way there and back.
    EXPECT_EQ(
        pathOfPlayerKey(playerPathKey(QStringLiteral("/Töne/Jingle 1.wav"))), QStringLiteral("/Töne/Jingle 1.wav"));
    // An old key, or a text that is no key, stands for no path.
    for (const char* k : { "recbcwav", "u_", "u_4", "u_zz", "u_2F41" })
        EXPECT_TRUE(pathOfPlayerKey(QString::fromLatin1(k)).isEmpty()) << k;
}

TEST(PlayerKeys, UnderMeansWholeFolderNames)
{
    EXPECT_TRUE(pathIsUnder("/music/a/x.wav", "/music/a"));
    // A slash at the end of the folder makes no difference.
    EXPECT_TRUE(pathIsUnder("/music/a/b/x.wav", "/music/a/"));
    EXPECT_FALSE(pathIsUnder("/musica/x.wav", "/music/a"));
    // A common beginning of the text is not enough: "/music/ab" starts with "/music/a" but is
    // another folder.
    EXPECT_FALSE(pathIsUnder("/music/ab/x.wav", "/music/a"));
    EXPECT_FALSE(pathIsUnder("", "/music"));
}

// Removing one container never takes the aliases of a folder whose old key contained its key.
TEST_F(Store, ForgettingAContainerKeepsOtherFoldersValues)
{
    // Without separators both folders read "musica" at the end, so their old keys are equal and a
    // match by old key would hit both.
    const QString a = mk("music/a"), musica = mk("musica");
    PlayerStore s(&*settings);
    s.addContainer(a);
    s.addContainer(musica);
    s.setFileValues(a + "/x.wav", values("in a"));
    s.setFileValues(musica + "/x.wav", values("in musica"));
    s.forgetContainer(a);
    EXPECT_FALSE(s.fileValues(a + "/x.wav").stored);
    EXPECT_EQ(s.fileValues(musica + "/x.wav").name, "in musica");
    EXPECT_EQ(s.containers(), QStringList { musica });
    // A folder below a container that stays keeps its values too.
    const QString sub = mk("musica/sub");
    s.addContainer(sub);
    s.setFileValues(sub + "/y.wav", values("in sub"));
    s.forgetContainer(sub);
    EXPECT_EQ(s.fileValues(sub + "/y.wav").name, "in sub");
}

TEST_F(Store, CleanUpKeepsFilesOfContainersOnly)
{
    const QString a = mk("music/a"), musica = mk("musica"), other = mk("other");
    PlayerStore s(&*settings);
    s.addContainer(a);
    // Values are stored for three files, but only music/a is a container. The clean-up must drop
    // the other two, even the one in musica, whose old key equals that of the file to keep.
    for (const QString& f : { a + "/x.wav", musica + "/x.wav", other + "/y.wav" })
        s.setFileValues(f, values("v"));
    s.cleanFileSettings();
    EXPECT_TRUE(s.fileValues(a + "/x.wav").stored);
    EXPECT_FALSE(s.fileValues(musica + "/x.wav").stored);
    EXPECT_FALSE(s.fileValues(other + "/y.wav").stored);
}

// Settings as an older version wrote them: containers, a pinned file and per-file values under
// keys without separators.
TEST_F(Store, OldKeysStillLoadAndMoveToTheNewForm)
{
    const QString folder = mk("Jingles_2024");
    const QString file = folder + "/Top of hour.wav";
    const QString pinnedFile = mk("elsewhere") + "/bed.wav";
    // The files have to exist for the move: an old key cannot be turned back into a path, so its
    // values can only be matched with a file that is known from elsewhere.
    touch(file, 100);
    touch(pinnedFile, 100);
    // Containers and pinned files store the full path as the value, so their paths can be read
    // back even though the key has lost its separators.
    settings->setValue("Player/Containers/" + legacyPathKey(folder), folder);
    settings->setValue("Player/Pinned/" + legacyPathKey(pinnedFile), pinnedFile);
    const QString old = "Player/Files/" + legacyPathKey(file) + "/";
    settings->setValue(old + "name", "TOH");
    // The space at the end belongs to the test: the tag must come through the move unchanged, not
    // trimmed.
    settings->setValue(old + "tag", "DarkOliveGreen ");
    settings->setValue(old + "key", "F7");
    settings->setValue(old + "size", "0:12");
    settings->setValue("Player/Files/" + legacyPathKey(pinnedFile) + "/name", "Bed");
    // No container or pin leads to a file with this key, so the entry has to be gone after the
    // move.
    settings->setValue("Player/Files/gonegonewav/name", "of a file that is no more");

    PlayerStore s(&*settings);
    s.migrateLegacyKeys();
    EXPECT_EQ(s.containers(), QStringList { folder });
    EXPECT_EQ(s.pinned(), QStringList { pinnedFile });
    EXPECT_TRUE(s.isPinned(pinnedFile));
    const PlayerFileValues v = s.fileValues(file);
    ASSERT_TRUE(v.stored);
    EXPECT_EQ(v.name, "TOH");
    EXPECT_EQ(v.tag, "DarkOliveGreen ");
    EXPECT_EQ(v.key, "F7");
    EXPECT_EQ(v.size, "0:12");
    // The old entry held no modification time, so the field stays invalid instead of getting an
    // invented value.
    EXPECT_FALSE(v.modified.isValid());
    EXPECT_EQ(s.fileValues(pinnedFile).name, "Bed");
    // Looks at the raw groups rather than through the store, so that a leftover in the old form
    // cannot hide. The entry of the vanished file would show up here as well.
    settings->beginGroup("Player/Files");
    for (const QString& g : settings->childGroups())
        EXPECT_TRUE(g.startsWith("u_")) << g.toStdString();
    // Needed before the store is used again: it shares this QSettings object, and an open group
    // would be put in front of each key it reads or writes.
    settings->endGroup();
    // A second start finds nothing left to move.
    s.migrateLegacyKeys();
    EXPECT_EQ(s.fileValues(file).name, "TOH");
}

TEST_F(Store, TwoFilesOfOneOldKeyDoNotShareValues)
{
    const QString folder = mk("rec");
    touch(folder + "/b_c.wav", 10);
    touch(folder + "/bc.wav", 10);
    settings->setValue("Player/Containers/" + legacyPathKey(folder), folder);
    // b_c.wav and bc.wav have the same old key, so this one entry could belong to either file.
    settings->setValue("Player/Files/" + legacyPathKey(folder + "/bc.wav") + "/name", "old alias");
    PlayerStore s(&*settings);
    s.migrateLegacyKeys();
    // The old value goes to one of them only; afterwards each keeps its own.
    EXPECT_NE(s.fileValues(folder + "/b_c.wav").stored, s.fileValues(folder + "/bc.wav").stored);
    // From here on each file has a key of its own, so the second write must not replace the first.
    s.setFileValues(folder + "/b_c.wav", values("one"));
    s.setFileValues(folder + "/bc.wav", values("two"));
    EXPECT_EQ(s.fileValues(folder + "/b_c.wav").name, "one");
    EXPECT_EQ(s.fileValues(folder + "/bc.wav").name, "two");
}

TEST_F(Store, ListingFollowsTheSortFlagsAndIgnoresCase)
{
    const QString f = mk("files");
    touch(f + "/b.wav", 300);
    touch(f + "/A.WAV", 100);
    touch(f + "/c.lpl", 200);
    touch(f + "/d.bwf", 50);
    touch(f + "/notes.txt", 10);
    // A folder with a sound file's suffix must stay out of the list, as must the text file; four
    // names remain.
    QDir().mkpath(f + "/folder.wav");
    // Modification times one minute apart: A oldest, d newest.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    int i = 0;
    for (const char* n : { "A.WAV", "b.wav", "c.lpl", "d.bwf" }) {
        QFile file(f + "/" + n);
        // ReadWrite opens the file without emptying it. WriteOnly alone would cut it to 0 bytes
        // and spoil the order by size.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Setting the times explicitly keeps the order by date clear, as files made one right
        // after the other could carry nearly the same time.
        file.setFileTime(base.addSecs(60 * i++), QFileDevice::FileModificationTime);
    }
    const auto names = [&](int flags) {
        QStringList out;
        for (const QFileInfo& fi : listSoundFiles(f, flags))
            out << fi.fileName();
        return out;
    };
    EXPECT_EQ(names(0), QStringList({ "A.WAV", "b.wav", "c.lpl", "d.bwf" }));
    EXPECT_EQ(names(SortReversed), QStringList({ "d.bwf", "c.lpl", "b.wav", "A.WAV" }));
    // By date the newest comes first, the opposite direction to names, so SortReversed puts the
    // oldest on top.
    EXPECT_EQ(names(SortByDate), QStringList({ "d.bwf", "c.lpl", "b.wav", "A.WAV" }));
    EXPECT_EQ(names(SortByDate | SortReversed), QStringList({ "A.WAV", "b.wav", "c.lpl", "d.bwf" }));
    // The largest comes first: 300, 200, 100 and 50 bytes.
    EXPECT_EQ(names(SortBySize), QStringList({ "b.wav", "c.lpl", "A.WAV", "d.bwf" }));
    // With both flags set only the number of files is checked; the order is left open.
    EXPECT_EQ(names(SortByDate | SortBySize).size(), 4);
}

TEST_F(Store, ChangesOfTheFolder)
{
    const QString f = mk("files"), other = mk("other");
    touch(f + "/keep.wav", 10);
    touch(f + "/new.wav", 10);
    touch(f + "/changed.wav", 10);
    touch(other + "/pinned.wav", 10);
    const QFileInfoList listed = listSoundFiles(f, 0);
    const QDateTime keepTime = QFileInfo(f + "/keep.wav").lastModified();
    // The rows as the player last showed them, each with the time it knew. changed.wav gets a time
    // 100 seconds older than the disk's, and new.wav has no row at all.
    const QList<ShownFile> rows = {
        { f + "/keep.wav", keepTime },
        { f + "/changed.wav", keepTime.addSecs(-100) },
        { f + "/gone.wav", keepTime },
        { other + "/pinned.wav", keepTime }, // pinned from another folder, still there
        { other + "/pinned gone.wav", keepTime },
    };
    // A row that is absent from the listing has not necessarily vanished: pinned.wav lies in
    // another folder and still exists, so it must be in none of the three results.
    const FolderChanges c = compareFolder(f, rows, listed);
    EXPECT_EQ(c.added, QStringList { f + "/new.wav" });
    EXPECT_EQ(c.vanished, QStringList({ f + "/gone.wav", other + "/pinned gone.wav" }));
    EXPECT_EQ(c.changed, QStringList { f + "/changed.wav" });
}

TEST(Duration, Texts)
{
    // 187000 ms is 187 seconds, or 3:07. Parts of a second are cut off, so 999 ms gives 0:00, and
    // minutes run on past the hour to 60:00. A length of zero counts as unknown.
    const struct {
        quint64 value;
        bool inMs;
        const char* text;
    } cases[] = {
        { 0, true, "?" },
        { 0, false, "?" },
        { 187000, true, "3:07" },
        { 999, true, "0:00" },
        { 176400, false, "0:01" },
        { 3600500, true, "60:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(durationText(c.value, c.inMs), QString::fromLatin1(c.text)) << c.value;
}

TEST_F(Store, ProbedLengthsOfFilesMadeBySox)
{
    const QString f = mk("sox");
    const QString wav = f + "/tone.wav";
    ASSERT_TRUE(sox(wav, "3.5"));
    EXPECT_EQ(FileDurationMs(wav), 3500);
    const QString slow = f + "/slow.wav";
    // A rate other than the first file's, so that the list below has to mix two rates.
    ASSERT_TRUE(sox(slow, "2", "22050"));
    EXPECT_EQ(FileDurationMs(slow), 2000);
    // A list of both plays at the first one's rate.
    QFile list(f + "/both.lpl");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The names are relative and refer to the folder of the list itself.
    list.write("[size]\nsize=2\n\n[item_0]\nname=tone.wav\n\n[item_1]\nname=slow.wav\n");
    // Closed before the probe, since QFile buffers its writes and the list might still be empty on
    // disk.
    list.close();
    // 3500 ms and 2000 ms make 5500; the 2 ms of tolerance leave room for rounding where the
    // second file changes rate.
    EXPECT_NEAR(double(FileDurationMs(list.fileName())), 5500.0, 2.0);
    // A list naming a missing file, and a file that is no sound, probe to 0.
    QFile broken(f + "/broken.lpl");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("[size]\nsize=1\n\n[item_0]\nname=missing.wav\n");
    broken.close();
    EXPECT_EQ(FileDurationMs(broken.fileName()), 0);
    touch(f + "/noise.wav", 4000);
    // 4000 bytes of the letter x have the right suffix but no WAV header.
    EXPECT_EQ(FileDurationMs(f + "/noise.wav"), 0);
}

// A path the engine's item record cannot hold is not cut silently: the probe says why.
TEST_F(Store, LongPathIsReportedNotCut)
{
    QString deep = dir.path();
    // Counts encoded bytes, not characters, as the limit concerns the stored path. Each round adds
    // 26 bytes, and no single folder name gets too long for the file system.
    while (QFile::encodeName(deep).size() < 260)
        deep += QStringLiteral("/a_rather_long_folder_name");
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString wav = deep + "/tone.wav";
    // sox can write to this path, so the 0 from the probe is due to the path's length and not to a
    // missing file.
    ASSERT_TRUE(sox(wav, "1"));
    EXPECT_EQ(FileDurationMs(wav), 0);
    EXPECT_FALSE(fileDurationProblem(wav).isEmpty());
    // short.wav was never created, so the empty answer shows that only the length of the path is
    // judged here.
    EXPECT_TRUE(fileDurationProblem(dir.filePath("short.wav")).isEmpty());
}

} // namespace
