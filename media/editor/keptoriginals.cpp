/*
 * Moves originals into a folder, pairs each with a small text note, and later copies them back.
 * keep stores the recording's size and modification time in the note; restore compares them with
 * what it finds at that path and so chooses between replacing the recording and adding a file
 * beside it. After the move the notes lead: restore and waiting list them and derive each copy's
 * path by cutting the suffix off the note's name.
 */
#include "media/editor/keptoriginals.h"

#include "media/editor/filestack.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

namespace keptoriginals
{

namespace
{

constexpr const char* kNoteSuffix = ".take";

// keep leaves size and modified at -1 when the recording is not a file. No real file has that
// size, so unchanged then fails and the original goes beside, even if a file has appeared there
// since.
struct Note {
    QString take;
    qint64 size = -1;
    qint64 modified = -1; // [ms since the epoch]
};

// "<name> (original).<suffix>" in folder, "(original 2)" and on when taken.
QString freeName(const QString& folder, const QFileInfo& take, int n)
{
    // Only the last suffix is split off: "a.b.wav" becomes "a.b (original).wav". Whether the name
    // is free is not checked here; callers count n up until it is.
    const QString suffix = take.suffix().isEmpty() ? QString() : QLatin1Char('.') + take.suffix();
    const QString mark = n < 2 ? QStringLiteral(" (original)") : QStringLiteral(" (original %1)").arg(n);
    return folder + QLatin1Char('/') + take.completeBaseName() + mark + suffix;
}

bool writeNote(const QString& path, const Note& note)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Percent encoding keeps a line break in the path from ending the line early. QSaveFile shows
    // the note under its name only at commit, so a failed write leaves no half note.
    const QByteArray text = "take=" + QFile::encodeName(note.take).toPercentEncoding("/")
        + "\nsize=" + QByteArray::number(note.size) + "\nmodified=" + QByteArray::number(note.modified) + "\n";
    return f.write(text) == text.size() && f.commit();
}

Note readNote(const QString& path)
{
    Note note;
    QFile f(path);
    // A note that cannot be opened or is larger than 64 KiB comes back with an empty take, which
    // restore skips.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024)
        return note;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq), value = line.mid(eq + 1);
        if (key == "take")
            note.take = QFile::decodeName(QByteArray::fromPercentEncoding(value));
        else if (key == "size")
            note.size = value.toLongLong();
        else if (key == "modified")
            note.modified = value.toLongLong();
    }
    // Only an absolute path names a recording; anything else is not ours to write to.
    if (!QFileInfo(note.take).isAbsolute())
        note.take.clear();
    return note;
}

bool unchanged(const QString& take, const Note& note)
{
    const QFileInfo info(take);
    // The contents are not compared: size and time, to the millisecond, stand for them.
    return info.isFile() && info.size() == note.size && info.lastModified().toMSecsSinceEpoch() == note.modified;
}

QStringList notesIn(const QString& folder)
{
    const QDir dir(folder);
    QStringList notes;
    // Hidden files are listed too, because a copy carries the recording's name and that may begin
    // with a dot.
    for (const QString& name :
        dir.entryList({ QLatin1Char('*') + QLatin1String(kNoteSuffix) }, QDir::Files | QDir::Hidden, QDir::Name))
        notes << dir.filePath(name);
    return notes;
}

QString copyOf(const QString& notePath)
{
    return notePath.left(notePath.size() - qsizetype(qstrlen(kNoteSuffix)));
}

} // namespace

QString folderOf(const QString& base)
{
    return QDir::cleanPath(base) + QStringLiteral("/Originals");
}

QString keep(const QString& base, const QString& original, const QString& take, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return QString();
    };
    const QString folder = folderOf(base);
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("%1 cannot be made").arg(QDir::toNativeSeparators(folder)));
    const QFileInfo takeInfo(take);
    Note note;
    note.take = takeInfo.absoluteFilePath();
    note.size = takeInfo.isFile() ? takeInfo.size() : -1;
    note.modified = takeInfo.isFile() ? takeInfo.lastModified().toMSecsSinceEpoch() : -1;
    QString kept;
    // A rename never overwrites: a name another program took meanwhile is skipped.
    for (int n = 1; n < 1000 && kept.isEmpty(); ++n) {
        const QString name = freeName(folder, takeInfo, n);
        // A note left without its copy blocks the name as well; otherwise writeNote would replace
        // that note.
        if (QFileInfo::exists(name) || QFileInfo::exists(name + QLatin1String(kNoteSuffix)))
            continue;
        // When this fails and name exists by now, kept stays empty and the loop goes on to the
        // next number.
        if (QFile::rename(original, name)) {
            kept = name;
        } else if (!QFileInfo::exists(name)) {
            // Another disk: a copy instead of the move.
            if (!FileStack::ReplaceWithCopy(original, name, why))
                return QString();
            QFile::remove(original);
            kept = name;
        }
    }
    if (kept.isEmpty())
        return fail(QStringLiteral("no free name in %1").arg(QDir::toNativeSeparators(folder)));
    // Without its note the copy still carries the recording's name, and the user is told where it is.
    if (!writeNote(kept + QLatin1String(kNoteSuffix), note) && why)
        *why = QStringLiteral("the note of %1 could not be written").arg(QDir::toNativeSeparators(kept));
    // A path can come back together with a text in why: the move succeeded but the note did not.
    // Success is told by the path, not by an empty why.
    return kept;
}

QList<Outcome> restore(const QString& base, const QString& folder)
{
    QList<Outcome> outcomes;
    const QString kept = folderOf(base);
    // Tested before locking, so that a call with nothing to do makes no lock file and does not
    // wait.
    if (!QFileInfo(kept).isDir() || notesIn(kept).isEmpty())
        return outcomes;
    QLockFile lock(kept + QStringLiteral(".lock"));
    // With 0 a lock does not grow stale by age, so another program cannot take it over during a
    // long copy.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(2000))
        return outcomes; // another program is at it, or no room even for the lock: later
    const QString wanted = folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Listed again under the lock, since another program may have dealt with some notes while this
    // one waited.
    for (const QString& notePath : notesIn(kept)) {
        const QString copy = copyOf(notePath);
        const Note note = readNote(notePath);
        if (note.take.isEmpty())
            continue;
        const QFileInfo take(note.take);
        // Only recordings directly in folder match; those in its subfolders are left for another
        // call.
        if (!wanted.isEmpty() && QDir::cleanPath(take.absolutePath()) != wanted)
            continue;
        if (!QFileInfo(copy).isFile()) {
            QFile::remove(notePath); // the user took the copy away
            continue;
        }
        // what starts as Waiting, so when no name is free or the copy fails, that is what is
        // reported, and the copy and its note stay for the next call.
        Outcome o;
        o.take = note.take;
        o.copy = copy;
        QString target = note.take;
        if (!unchanged(note.take, note)) {
            // What is there now is not what the discard left: it stays, the original goes beside it.
            target.clear();
            for (int n = 1; n < 1000 && target.isEmpty(); ++n)
                if (const QString name = freeName(take.absolutePath(), take, n); !QFileInfo::exists(name))
                    target = name;
        }
        if (target.isEmpty()) {
            o.why = QStringLiteral("no free name beside %1").arg(QDir::toNativeSeparators(note.take));
        } else if (FileStack::ReplaceWithCopy(copy, target, &o.why)) {
            o.what = target == note.take ? Outcome::Restored : Outcome::KeptBeside;
            o.copy = target;
            // The copy goes before its note. Stopping between the two leaves a lone note, which
            // the next call clears away; a lone copy would not be found through the notes.
            QFile::remove(copy);
            QFile::remove(notePath);
        }
        outcomes << o;
    }
    return outcomes;
}

QList<Outcome> waiting(const QString& base)
{
    QList<Outcome> list;
    for (const QString& notePath : notesIn(folderOf(base))) {
        Outcome o;
        o.take = readNote(notePath).take;
        o.copy = copyOf(notePath);
        // A note that could not be read is still listed, with an empty take, as long as its copy
        // is there.
        if (QFileInfo(o.copy).isFile())
            list << o;
    }
    return list;
}

} // namespace keptoriginals
