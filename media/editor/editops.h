#pragma once
// The audio editor's operations on the file being edited, without widgets: crop, delete, fades,
// cut, copy, insert and level change, each rendered by the engine's part-list publisher into a
// scratch file that then replaces the edited file, with undo, redo and revert on file stacks.
//
// Rendering keeps what the edit does not touch: the "bext" chunk of a broadcast-WAV recording
// (its origination time and description) and the file's "LIST"/"INFO" texts go into every edit
// of it, and the result carries a fresh "levl" envelope. A render counts as done only when every
// byte the publisher announced reached the file; a short or unwritable file is deleted and
// reported.
// Threads: the editor's (GUI) thread only.

#include "engine/soundfile/playlist.h"
#include "media/editor/filestack.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Progress of a render: frames done of total.
using RenderProgress = std::function<void(int64_t done, int64_t total)>;

struct RenderOptions {
    QString bextFrom; // a file whose "bext" and "LIST"/"INFO" chunks the output keeps; empty = none
    bool levelChunk = false; // append the "levl" envelope of the output
    bool addExtension = false; // the file is target + the publisher's extension
    RenderProgress progress;
};

// Renders params' items into target. False (target removed, *error set) when the publisher
// cannot open the list, the target cannot be written, or fewer bytes than announced were
// written. *extension (when given) receives the publisher's extension (".wav", ".mp2", ".aac").
bool RenderToFile(const QString& target, PublishParams& params, const RenderOptions& options, QString* error,
    QString* extension = nullptr);

// Fills in total, rate and channels (and stored parts) of the items by opening them once.
void ProbeItems(PlaylistItem* items, int count);

// An item of path with the given parts; no parts = the whole file.
PlaylistItem MakeItem(const QString& path, std::initializer_list<PlaylistPart> parts = {});

// The edit session of one file: the four stacks in the scratch folder and the operations.
class EditSession
{
public:
    // Initialises the stacks in the scratch folder (made when missing; the folder's owner empties
    // it).
    void Init(const QString& scratchFolder);
    // Binds the undo, redo and temp stacks to the edited file (a missing file sets their errors).
    void Bind(const QString& editedFile);
    // The item the operations work on (its first part is the selection); its file is the one
    // the stacks are bound to.
    void SetItem(const PlaylistItem& item) { item_ = item; }
    const PlaylistItem& Item() const { return item_; }
    QString EditedFile() const;

    void SetFadeCurve(int curve) { fadeCurve_ = curve; }
    void SetProgress(RenderProgress progress) { progress_ = std::move(progress); }

    // Each answers true when the edited file changed (the caller reloads it); the conditions of
    // each operation that fail leave everything as it was and answer false.
    bool Crop();
    bool Delete();
    bool FadeIn();
    bool FadeOut();
    bool Insert(int64_t cursorFrame);
    bool ApplyLevel(int gainDb);
    // Copy answers whether the copy buffer holds the selection; Cut also deletes it.
    bool Copy();
    bool Cut();

    // Undo and Redo keep the current state on the other stack first; when that copy or the
    // restore fails nothing changes and LastError says why.
    bool Undo();
    bool Redo();
    // Back to the file as it was opened (its play range included); false, and nothing changed,
    // when that cannot be done.
    bool Revert();
    // Before the play range is first written into the file: a copy of the file as it was
    // opened, which Revert brings back.
    void KeepOpened();
    // A Revert that could not be done, and the history is about to go: the copy of the file as
    // it was opened leaves the stacks for the kept originals below base (keptoriginals.h),
    // which write it back later. The other entries are deleted first, to leave room on a full
    // disk. The kept copy's path; empty (LastError set) when there was none or it could not
    // be kept.
    QString KeepOriginal(const QString& base);

    bool CanUndo() const { return undo.Depth() > 1; }
    bool CanRedo() const { return !redo.IsEmpty(); }
    bool CanInsert() const { return !copy.IsEmpty(); }
    // Clears every stack and the opened copy (deletes all scratch files).
    void ClearAll();

    QString LastError() const { return error_; }

    FileStack undo, redo, copy, temp, opened;

private:
    int64_t Start() const;
    int64_t End() const;
    int64_t Total() const { return item_.total; }
    PlaylistItem Part(int64_t from, int64_t to) const;
    PublishParams Params(std::vector<PlaylistItem>& items, int gainDb = 0, int fadeIn = 0, int fadeOut = 0) const;
    // The oldest undo entry, made before the first edit; false (LastError set) when it cannot be.
    bool KeepBase();
    // Undo or Redo: the current state onto keep, then the newest of restore back.
    bool Step(FileStack& keep, FileStack& restore);
    // The common frame of an edit: base entry, render into temp, replace.
    bool Edit(std::vector<PlaylistItem> items, int gainDb, int fadeIn, int fadeOut);
    bool Finish(bool rendered);
    bool RenderInto(
        const QString& target, std::vector<PlaylistItem>& items, int gainDb, int fadeIn, int fadeOut, bool keepBext);
    bool InsertCopy(bool overSelection, int64_t cursorFrame);

    PlaylistItem item_;
    int fadeCurve_ = 0;
    RenderProgress progress_;
    QString error_;
};
