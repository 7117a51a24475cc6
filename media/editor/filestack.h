#pragma once
// The audio editor's stacks of scratch files (undo, redo, copy buffer, render target): copies of
// one edited file kept in a folder, newest last. Restoring never removes the edited file before
// its replacement is complete: the copy goes to a temporary file beside it, which then takes its
// name, so a failed copy (a full disk) leaves the edited file as it was. An operation whose copy
// fails changes nothing (neither the file nor the entries) and says why through its out text.
// Threads: the editor's (GUI) thread only.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

class FileStack
{
public:
    // Binds the folder (made when missing) and the name pattern ("%1" = the depth at the time an
    // entry is made; "temp_%1.bin" when empty).
    void Init(const QString& folder, const QString& pattern);
    // The file this stack belongs to. A path with no file behind it sets the error, so Pop and
    // RevertAll answer false until Clear.
    void Bind(const QString& editedFile);
    // Names file as the next entry (an existing file of that name is deleted) and lists it.
    QString Reserve(QFile& file);
    QString Reserve();
    // A new entry holding a copy of the edited file; false (the entry dropped again, *why set)
    // when the copy fails.
    bool Push(QString* why = nullptr);
    // The newest entry replaces the edited file and leaves the stack. False when the stack's error
    // is set, or when the copy fails: then the entry stays and the edited file is as it was.
    bool Pop(QString* why = nullptr);
    // The newest entry goes without being restored (an operation that pushed it was not done).
    void DropTop();
    // The oldest entry that is whole (there, and as long as when it was made) replaces the edited
    // file and every entry is deleted. When none is whole or the copy fails nothing changes and
    // the answer is false.
    bool RevertAll(QString* why = nullptr);
    // Whether entry index is there and as long as when it was made (an entry reserved for a
    // render has no length to compare and only needs to be there).
    bool IsWhole(int index) const;
    // The index of the oldest whole entry; -1 when there is none.
    int OldestWhole() const;
    // The oldest whole entry leaves the list without being deleted: its file is the caller's
    // now. Empty when there is none.
    QString TakeOldestWhole();
    // Deletes every entry file and forgets the error.
    void Clear();

    int Depth() const { return static_cast<int>(files_.size()); }
    bool IsEmpty() const { return files_.isEmpty(); }
    QString Top() const { return files_.isEmpty() ? QString() : files_.last(); }
    const QStringList& Files() const { return files_; }
    QString Error() const { return error_; }
    QString EditedFile() const { return edited_.fileName(); }
    QDir Folder() const { return folder_; }

    // Copies source over target through a temporary file beside target; target is untouched
    // unless the whole copy succeeded (*why: the system's reason otherwise). Used by the stack
    // and by the editor's save-as.
    static bool ReplaceWithCopy(const QString& source, const QString& target, QString* why = nullptr);

private:
    QString error_;
    QString pattern_;
    QFile edited_;
    QDir folder_;
    QStringList files_; // absolute paths, oldest first
    QList<qint64> sizes_; // of each entry as made, -1 unknown
};
