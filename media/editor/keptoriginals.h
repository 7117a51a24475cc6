#pragma once
// Originals of recordings whose discard could not be carried out (a full disk): the undo copy
// that holds a recording as it was opened is moved out of the editor's scratch folder, which
// goes with the editor, into the folder "Originals" beside it, with a note of the recording it
// belongs to. It is written back over the recording once there is room; when the recording
// changed in the meantime (or is gone) it becomes a named copy beside it instead, so that
// neither the original nor what was done since is lost. A copy and its note leave the folder
// only once the copy was written whole.
// Threads: any; programs that share the folder take turns through a lock file.

#include <QList>
#include <QString>

namespace keptoriginals
{

// base: the shared scratch base ("QiraShared" in the data folder).
QString folderOf(const QString& base);

// Moves original (a file on the same disk as base, normally an undo copy) into the folder
// under a name of its own, notes take beside it, and answers the kept copy's path. A move
// costs no room, so this works on a full disk; empty (*why set) when it cannot be done, and
// original is then where it was.
QString keep(const QString& base, const QString& original, const QString& take, QString* why = nullptr);

struct Outcome {
    enum What {
        Restored, // the original is the recording again
        KeptBeside, // the recording had changed: the original is the copy beside it
        Waiting, // not written yet (why): it stays kept, to be tried again
    };
    What what = Waiting;
    QString take;
    QString copy; // where the original is now
    QString why;
};

// Tries every kept original whose recording lies in folder (every one when folder is empty).
QList<Outcome> restore(const QString& base, const QString& folder = QString());

// The kept originals not written back yet: (take, copy).
QList<Outcome> waiting(const QString& base);

} // namespace keptoriginals
