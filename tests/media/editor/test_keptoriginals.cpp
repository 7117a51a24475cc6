// The originals kept when a discard could not be carried out: written back over an unchanged
// recording, put beside one that changed, never lost, and only for the folder asked about.
#include "media/editor/editortestfiles.h"
#include "media/editor/keptoriginals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

using editortest::read;

// Follows an undo copy through its whole stay in the keptoriginals folder: keep moves it there and
// notes which recording it belongs to, waiting lists it, and restore brings it back or reports why
// it could not. Discarded sets up the recording and the undo copy on disk, and the tests then
// change the recording's folder between keep and restore. The state lives in files under the
// scratch base, so the same base has to be given to each call.
void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(editortest::write(path, bytes));
}

// A recording edited to "edited" whose undo copy "original" waits in the scratch base.
struct Discarded {
    // EXPECT is used here because the fatal ASSERT macros return from the enclosing function,
    // which GoogleTest cannot do in a constructor.
    Discarded()
    {
        EXPECT_TRUE(QDir().mkpath(rec));
        EXPECT_TRUE(QDir().mkpath(base));
        write(take, "edited");
        write(undo, "original");
    }
    // Has to be declared first: members are initialised in the order of declaration, and the paths
    // below are built from it.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("QiraShared")), rec = dir.filePath(QStringLiteral("rec"));
    const QString take = rec + QStringLiteral("/take.wav"), undo = base + QStringLiteral("/undo_0.wav");
};

using keptoriginals::Outcome;

TEST(KeptOriginals, WrittenBackOrPutBesideOnceThereIsRoom)
{
    // What happens to the recording between keep and restore. BesideNameTaken includes the
    // rewrite, since an unchanged recording would simply be overwritten and the taken name would
    // never matter.
    enum Meanwhile { Nothing, Rewritten, Deleted, BesideNameTaken };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        Outcome::What what;
        const char* where; // the original's file afterwards, in the recording's folder
    };
    const Case cases[] = {
        { "recording as the discard left it", Nothing, Outcome::Restored, "take.wav" },
        { "recording written again", Rewritten, Outcome::KeptBeside, "take (original).wav" },
        { "recording deleted", Deleted, Outcome::KeptBeside, "take (original).wav" },
        { "written again, a copy of that name exists", BesideNameTaken, Outcome::KeptBeside, "take (original 2).wav" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no kept original or "(original)" file of one case
        // changes the numbering in the next.
        Discarded d;
        const QString &base = d.base, &rec = d.rec, &take = d.take, &undo = d.undo;
        const QTemporaryDir& dir = d.dir;
        QString why;
        const QString kept = keptoriginals::keep(base, undo, take, &why);
        ASSERT_FALSE(kept.isEmpty()) << why.toStdString();
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        EXPECT_FALSE(QFile::exists(undo)) << "moved, not copied";
        EXPECT_EQ(read(kept), QByteArray("original"));
        EXPECT_TRUE(kept.startsWith(keptoriginals::folderOf(base) + QLatin1Char('/')));
        ASSERT_EQ(keptoriginals::waiting(base).size(), 1);
        EXPECT_EQ(keptoriginals::waiting(base).first().take, take);

        if (c.meanwhile == Rewritten || c.meanwhile == BesideNameTaken)
            write(take, "recorded again");
        if (c.meanwhile == BesideNameTaken)
            write(rec + QStringLiteral("/take (original).wav"), "someone's");
        if (c.meanwhile == Deleted) {
            ASSERT_TRUE(QFile::remove(take));
        }
        // Taken after the changes and before restore, to prove later that restore left the newer
        // recording alone. It is not compared for Deleted, where there is no file to read.
        const QByteArray now = read(take);

        EXPECT_TRUE(keptoriginals::restore(base, dir.filePath(QStringLiteral("elsewhere"))).isEmpty())
            << "another folder's start leaves it";
        // The same call as before but with the recording's own folder, so the empty result above
        // came from the folder filter and not from a lost entry.
        const QList<Outcome> outcomes = keptoriginals::restore(base, rec);
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes.first().what, c.what) << outcomes.first().why.toStdString();
        EXPECT_EQ(outcomes.first().take, take);
        // For Restored this is the recording's own path; for KeptBeside it is the new file next to
        // it.
        EXPECT_EQ(outcomes.first().copy, rec + QLatin1Char('/') + QLatin1String(c.where));
        EXPECT_EQ(read(rec + QLatin1Char('/') + QLatin1String(c.where)), QByteArray("original"));
        if (c.what == Outcome::KeptBeside && c.meanwhile != Deleted) {
            EXPECT_EQ(read(take), now) << "what was written since stays";
        }
        if (c.meanwhile == BesideNameTaken) {
            EXPECT_EQ(read(rec + QStringLiteral("/take (original).wav")), QByteArray("someone's"));
        }
        // Once the original is back in the recording's folder, both the kept file and its entry
        // are gone, which is why a second restore finds nothing.
        EXPECT_FALSE(QFile::exists(kept));
        EXPECT_TRUE(keptoriginals::waiting(base).isEmpty());
        EXPECT_TRUE(keptoriginals::restore(base, rec).isEmpty()) << "done once";
    }
}

// Nowhere to write it yet (the recording's folder is gone): it waits, and stays kept.
TEST(KeptOriginals, WaitsWhileItCannotBeWritten)
{
    Discarded d;
    const QString &base = d.base, &rec = d.rec, &take = d.take, &undo = d.undo;
    const QString kept = keptoriginals::keep(base, undo, take);
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_TRUE(QDir(rec).removeRecursively());
    // No folder is named here, so the entry is tried although its folder no longer exists.
    const QList<Outcome> outcomes = keptoriginals::restore(base);
    ASSERT_EQ(outcomes.size(), 1);
    // An original that could not be written still yields an outcome, with a reason, and keeps its
    // place in the waiting list.
    EXPECT_EQ(outcomes.first().what, Outcome::Waiting);
    EXPECT_FALSE(outcomes.first().why.isEmpty());
    EXPECT_EQ(read(kept), QByteArray("original"));
    EXPECT_EQ(keptoriginals::waiting(base).size(), 1);

    // Two kept originals of one name do not overwrite each other.
    write(undo, "second");
    // The first keep moved the undo file away, so it was written anew. The recording itself is
    // missing at this point, and keep must accept that.
    const QString second = keptoriginals::keep(base, undo, take);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second, kept);
    EXPECT_EQ(read(kept), QByteArray("original"));
    EXPECT_EQ(read(second), QByteArray("second"));
}

// A note that names no absolute path is nobody's: nothing is written anywhere for it.
TEST(KeptOriginals, NoteWithoutAnAbsolutePathIsLeftAlone)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("QiraShared"));
    const QString folder = keptoriginals::folderOf(base);
    ASSERT_TRUE(QDir().mkpath(folder));
    write(folder + QStringLiteral("/x (original).wav"), "original");
    // A note lies beside its file under the same name plus ".take". The path in it is
    // percent-encoded, so "..%2Fx.wav" reads as ../x.wav, a relative path.
    write(folder + QStringLiteral("/x (original).wav.take"), "take=..%2Fx.wav\nsize=1\nmodified=1\n");
    // The list is empty, so such a note does not even count as Waiting.
    EXPECT_TRUE(keptoriginals::restore(base).isEmpty());
    EXPECT_EQ(read(folder + QStringLiteral("/x (original).wav")), QByteArray("original"));
}

} // namespace
