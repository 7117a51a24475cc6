#pragma once
// What the editor window asks of its edit history (the undo, redo, copy and temp stacks of the
// edit operations, kept as files in the editor's scratch folder). The window shows the current
// file and the action states; the edit operations own the stacks and install their history in
// the window. Without one, the window behaves as with empty stacks.
// Threads: the GUI thread.

#include <QString>
#include <QtGlobal>

class EditHistory
{
public:
    virtual ~EditHistory() = default;

    virtual int undoDepth() const = 0;
    virtual int redoDepth() const = 0;
    virtual int copyDepth() const = 0;
    // Restores the file as it was opened (the oldest undo entry, and the play range it had) and
    // empties the undo stack; false, with the file kept as it is, on failure.
    virtual bool revertAll() = 0;
    // Why the last operation failed; empty when it did not.
    virtual QString lastError() const { return QString(); }
    // The play range is about to be written into the file: the file as opened is kept first.
    virtual void keepOpened() { }
    // A revert failed and the history is about to go: the copy of the file as opened is kept
    // below base for a later write-back (keptoriginals.h), the stacks emptied. The kept copy's
    // path; empty (lastError says why) when nothing could be kept.
    virtual QString keepOriginal(const QString& base)
    {
        Q_UNUSED(base);
        return QString();
    }
    // The file the stacks belong to.
    virtual QString editedFile() const { return QString(); }
    virtual void clearUndo() = 0;
    virtual void clearRedo() = 0;
    virtual void clearTemp() = 0;
    // Undo, redo and temp stacks now copy path (a missing file sets their errors).
    virtual void bind(const QString& path) = 0;
};
