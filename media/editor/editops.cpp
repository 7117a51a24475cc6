/*
 * Renders edits of a sound file into scratch files and swaps the results into place, with copies
 * kept for undo, redo and revert. An edit checks its conditions, secures a base entry, describes
 * the result as a list of file parts and has RenderToFile write it to the temp stack's file;
 * Finish then pushes the current file onto undo and pops temp over it. Copy stops at the copy
 * buffer, which InsertCopy later splices between parts of the file. Init, Bind and SetItem come
 * first, and item_ describes the old state after an edit until SetItem is called again.
 */
#include "media/editor/editops.h"

#include "engine/soundfile/publisher.h"
#include "media/editor/keptoriginals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <functional>

namespace
{

constexpr qint64 max_kept_chunk_bytes = 1 << 20; // [bytes] a larger "bext" or "LIST" is not believed

// Reads byte by byte, so neither alignment nor the host's byte order matters. The bytes 2C 01 00
// 00 give 0x2C + (1 << 8) = 300.
uint32_t le32(const char* p)
{
    // Unsigned bytes keep a value from 0x80 up from being sign-extended into the higher bytes.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

QByteArray put32(uint32_t v)
{
    const char b[4] = { char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF) };
    return QByteArray(b, 4);
}

// The whole first chunk id of a RIFF/WAVE file (id, size, body, pad byte) that accept takes, or
// empty.
QByteArray wavChunk(const QString& path, const char* id, const std::function<bool(const QByteArray&)>& accept = {})
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    const QByteArray head = f.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return {};
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE".
    qint64 at = 12;
    while (at + 8 <= size) {
        if (!f.seek(at))
            return {};
        const QByteArray ch = f.read(8);
        if (ch.size() < 8)
            return {};
        const qint64 body = le32(ch.constData() + 4);
        // A chunk that claims to reach past the end of the file ends the search, since no later
        // position could be relied on.
        if (at + 8 + body > size)
            return {};
        // A chunk of the right id that is too large is stepped over like a foreign one, and the
        // search goes on behind it.
        if (ch.startsWith(id) && body <= max_kept_chunk_bytes) {
            QByteArray chunk = ch + f.read(body);
            if (chunk.size() != 8 + body)
                return {};
            if (body & 1)
                chunk.append('\0');
            if (!accept || accept(chunk))
                return chunk;
        }
        // Bodies are padded to an even length, but the size field leaves the pad byte out: a body
        // of 5 bytes at offset 12 puts the next chunk at 12 + 8 + 5 + 1 = 26.
        at += 8 + body + (body & 1);
    }
    return {};
}

// The "bext" chunk of a broadcast-WAV recording (origination time, description).
QByteArray bextChunk(const QString& path)
{
    return wavChunk(path, "bext");
}

// The "LIST" chunk of form "INFO" (title, artist, comment...); other lists ("adtl" of the cue
// points) describe positions the edit moves and are not kept.
QByteArray infoChunk(const QString& path)
{
    return wavChunk(path, "LIST", [](const QByteArray& chunk) { return chunk.mid(8, 4) == "INFO"; });
}

// What the editor shows when a copy that must come before a change could not be made.
QString keepFailed(const QString& why)
{
    return QCoreApplication::translate("EditSession", "No copy for undo could be written: %1").arg(why);
}

QString restoreFailed(const QString& why)
{
    return QCoreApplication::translate("EditSession", "The kept copy could not be written back: %1").arg(why);
}

} // namespace

bool RenderToFile(
    const QString& name, PublishParams& params, const RenderOptions& options, QString* error, QString* extension)
{
    // Reports through *error and the log and answers false, so that each failing path can return
    // it directly.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        qWarning("%s", qPrintable(why));
        return false;
    };
    int openError = 0;
    PlaylistPublisher* p = publisher_open(&params, &openError);
    if (!p)
        return fail(QStringLiteral("Nothing to render (%1)").arg(openError));
    // Closes the publisher on every way out below, the early returns included.
    struct Closer {
        PlaylistPublisher* p;
        ~Closer() { publisher_close(p); }
    } closer { p };

    int headLength = 0;
    const char* ext = nullptr;
    const uint8_t* head = publisher_convert(p, &headLength, &ext, false);
    if (!head)
        return fail(QStringLiteral("Nothing to render"));
    if (extension)
        *extension = QString::fromLatin1(ext ? ext : "");
    const QString target = options.addExtension ? name + QString::fromLatin1(ext ? ext : "") : name;
    // A header of 44 bytes is taken as the plain PCM one: 12 bytes of RIFF start, 24 of "fmt "
    // chunk, then 8 of "data" id and size. Only this layout is taken apart to fit in further
    // chunks; any other header is written unchanged.
    const bool pcm = headLength == 44;
    // The kept chunks are read before the target is opened, because opening truncates it and it
    // could be the same file.
    const QByteArray bext = pcm ? bextChunk(options.bextFrom) : QByteArray();
    const QByteArray info = pcm ? infoChunk(options.bextFrom) : QByteArray();
    const bool withLevel = pcm && options.levelChunk;
    // The size field of "data" at offset 40 is the byte count the blocks must add up to; -1 marks
    // a format where only the frame count can be checked.
    const qint64 expectedData = pcm ? qint64(le32(reinterpret_cast<const char*>(head) + 40)) : -1;

    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Can not create file ") + target);
    // For failures once the target exists: it is closed before the removal, as an open file cannot
    // be deleted on every platform.
    auto abandon = [&](const QString& why) {
        out.close();
        QFile::remove(target);
        return fail(why + QLatin1Char(' ') + target);
    };

    QByteArray start;
    if (pcm) {
        // RIFF size patched at the end; "bext" before "fmt " as broadcast WAV has it, the file's
        // "LIST" of texts between "fmt " and "data".
        start = QByteArray("RIFF") + put32(0) + QByteArray("WAVE") + bext
            + QByteArray(reinterpret_cast<const char*>(head) + 12, 24) + info
            + QByteArray(reinterpret_cast<const char*>(head) + 36, 8);
    } else {
        start = QByteArray(reinterpret_cast<const char*>(head), headLength);
    }
    if (out.write(start) != start.size())
        return abandon(QStringLiteral("Can not write file"));

    qint64 written = 0;
    while (const PublishBlock* b = publisher_next_block(p, withLevel)) {
        if (b->bytes <= 0)
            break;
        if (out.write(reinterpret_cast<const char*>(b->data), b->bytes) != b->bytes)
            return abandon(QStringLiteral("Can not write file"));
        written += b->bytes;
        if (options.progress)
            if (const PublishParams* s = publisher_status(p))
                options.progress(s->frames_delivered, s->total_frames);
    }
    // The block loop also ends when the publisher stops early, so its end alone proves nothing.
    // PCM must match the announced bytes exactly, and every format must have delivered all its
    // frames.
    const PublishParams* status = publisher_status(p);
    if ((pcm && written != expectedData) || !status || status->frames_delivered < status->total_frames)
        return abandon(QStringLiteral("Render stopped early (%1 of %2 bytes)").arg(written).arg(expectedData));

    if (pcm) {
        QByteArray tail;
        int levelLength = 0;
        const uint8_t* level = withLevel ? publisher_level_chunk(p, &levelLength) : nullptr;
        // The level chunk already brings the pad byte of the data, so one is added here only when
        // there is no such chunk and the data length is odd.
        if (level)
            tail = QByteArray(reinterpret_cast<const char*>(level), levelLength); // with the data's pad byte
        else if (written & 1)
            tail.append('\0');
        if (out.write(tail) != tail.size())
            return abandon(QStringLiteral("Can not write file"));
        // The position is still the end of the file here, so it must be taken before the seek. The
        // RIFF size leaves out its own first 8 bytes: 44 bytes of header and 1000 of data make
        // 1044, and 1036 is stored.
        const qint64 total = out.pos();
        if (!out.seek(4) || out.write(put32(uint32_t(total - 8))) != 4)
            return abandon(QStringLiteral("Can not write file"));
    }
    // Writes are buffered, so a full disk may show only now or at the close; hence the checks of
    // flush, error state and size on disk.
    if (!out.flush())
        return abandon(QStringLiteral("Can not write file"));
    const qint64 size = out.size();
    out.close();
    if (out.error() != QFileDevice::NoError || QFileInfo(target).size() != size)
        return abandon(QStringLiteral("Can not write file"));
    return true;
}

// Opens the list only for what the publisher fills into the items, and closes it without asking
// for a block. A failed open is not reported, so callers have to look at the items.
void ProbeItems(PlaylistItem* items, int count)
{
    if (!items || count <= 0)
        return;
    PublishParams params;
    params.output_mode = -1;
    params.first_item = -1;
    params.start_offset = -1;
    params.item_count = count;
    params.items = items;
    publisher_close(publisher_open(&params));
}

PlaylistItem MakeItem(const QString& path, std::initializer_list<PlaylistPart> parts)
{
    PlaylistItem item;
    item.set_path(QFile::encodeName(path).constData());
    // The elements of an initializer_list are const, while the vector gives set_parts a plain
    // array.
    std::vector<PlaylistPart> v(parts);
    item.set_parts(v.data(), int(v.size()));
    return item;
}

void EditSession::Init(const QString& scratchFolder)
{
    // Undo and redo number their files; the other three stacks work with one fixed file name each.
    undo.Init(scratchFolder, QStringLiteral("undo_%1.wav"));
    redo.Init(scratchFolder, QStringLiteral("redo_%1.wav"));
    copy.Init(scratchFolder, QStringLiteral("copy.wav"));
    temp.Init(scratchFolder, QStringLiteral("temp.wav"));
    opened.Init(scratchFolder, QStringLiteral("opened.wav"));
}

QString EditSession::EditedFile() const
{
    return QFile::decodeName(item_.path);
}

// The copy stack is left out on purpose: its contents may be inserted into another file than the
// one they came from.
void EditSession::Bind(const QString& editedFile)
{
    undo.Bind(editedFile);
    redo.Bind(editedFile);
    temp.Bind(editedFile);
    opened.Bind(editedFile);
}

// Without parts the selection is the whole file, so Start gives 0 and End gives the total.
int64_t EditSession::Start() const
{
    return item_.part_count > 0 && item_.parts ? item_.parts[0].start : 0;
}

int64_t EditSession::End() const
{
    return item_.part_count > 0 && item_.parts ? item_.parts[0].end : item_.total;
}

// Frame positions are narrowed to 32 bits, so from and to must not exceed 2147483647.
PlaylistItem EditSession::Part(int64_t from, int64_t to) const
{
    const PlaylistPart part { 0, int32_t(from), int32_t(to), 0 };
    return MakeItem(EditedFile(), { part });
}

// The result points into items: the vector must outlive it and must not grow in between. Input and
// output rate are both the file's own, so an edit does not change the rate.
PublishParams EditSession::Params(std::vector<PlaylistItem>& items, int gainDb, int fadeIn, int fadeOut) const
{
    PublishParams p;
    p.output_mode = 0;
    p.codec = -1;
    p.bit_rate = 64000;
    p.input_rate = int32_t(item_.sample_rate);
    p.output_rate = int32_t(item_.sample_rate);
    p.channels = int32_t(item_.channels);
    p.first_item = -1;
    p.start_offset = -1;
    p.gain = gainDb;
    p.fade_in = fadeIn;
    p.fade_out = fadeOut;
    p.item_count = int32_t(items.size());
    p.items = items.data();
    return p;
}

bool EditSession::RenderInto(
    const QString& target, std::vector<PlaylistItem>& items, int gainDb, int fadeIn, int fadeOut, bool keepBext)
{
    PublishParams params = Params(items, gainDb, fadeIn, fadeOut);
    RenderOptions options;
    options.bextFrom = keepBext ? EditedFile() : QString();
    options.levelChunk = true;
    options.progress = progress_;
    return RenderToFile(target, params, options, &error_);
}

// Makes sure undo has its oldest entry before the first edit. With Finish pushing another, the
// first edit takes the depth from 0 to 2, and CanUndo asks for more than 1; after one undo the
// base is left for Revert.
bool EditSession::KeepBase()
{
    if (!undo.IsEmpty())
        return true;
    QString why;
    if (undo.Push(&why))
        return true;
    error_ = keepFailed(why);
    return false;
}

// Second half of an edit, with the result waiting in temp. The edited file is replaced only after
// its present state is on undo; on failure temp is emptied.
bool EditSession::Finish(bool rendered)
{
    if (!rendered) {
        temp.Clear();
        return false;
    }
    // The state before the edit must be kept before the edit may replace it.
    QString why;
    if (!undo.Push(&why)) {
        error_ = keepFailed(why);
        temp.Clear();
        return false;
    }
    if (!temp.Pop(&why)) {
        error_ = restoreFailed(why);
        // The entry just pushed belongs to an edit that did not happen; left there, it would make
        // an undo step without effect.
        undo.DropTop();
        temp.Clear();
        return false;
    }
    return true;
}

bool EditSession::Edit(std::vector<PlaylistItem> items, int gainDb, int fadeIn, int fadeOut)
{
    if (!KeepBase())
        return false;
    // Reserve names the file to render into, and the Pop in Finish takes the result from the same
    // stack.
    const QString target = temp.Reserve();
    return Finish(RenderInto(target, items, gainDb, fadeIn, fadeOut, true));
}

bool EditSession::Crop()
{
    error_.clear();
    // False with an empty LastError means there was nothing to do, here because the selection is
    // the whole file.
    if (item_.total <= 0 || (Start() == 0 && End() == Total()))
        return false;
    return Edit({ Part(Start(), End()) }, 0, 0, 0);
}

bool EditSession::Delete()
{
    error_.clear();
    const int64_t start = Start(), end = End();
    // At least a tenth of a second has to remain. At 48000 Hz that is 4800 frames, so deleting
    // 96000 of 100000 is refused.
    if (item_.total <= 0 || Total() + start - end < int64_t(item_.sample_rate / 10))
        return false;
    PlaylistItem item = MakeItem(EditedFile());
    // What stays becomes parts of one item: deleting 20000 to 50000 of 100000 leaves 0 to 20000
    // and 50000 to 100000. Empty parts at either edge are left out.
    std::vector<PlaylistPart> parts;
    if (start > 0)
        parts.push_back({ 0, 0, int32_t(start), 0 });
    if (end < Total())
        parts.push_back({ 0, int32_t(end), int32_t(Total()), 0 });
    item.set_parts(parts.data(), int(parts.size()));
    return Edit({ item }, 0, 0, 0);
}

// The result begins at the selection's start: sound before it is dropped, and the fade runs over
// the length of the selection.
bool EditSession::FadeIn()
{
    error_.clear();
    if (item_.total <= 0 || item_.sample_rate == 0 || Start() == End())
        return false;
    // The fade value holds milliseconds in the low 24 bits and the curve above them: 24000 frames
    // at 48000 Hz are 500 ms, and with curve 2 that gives 0x020001F4.
    const int ms = int((End() - Start()) * 1000 / item_.sample_rate);
    return Edit({ Part(Start(), Total()) }, 0, (ms & 0xFFFFFF) | (fadeCurve_ << 24), 0);
}

// Mirror of FadeIn: the result ends at the selection's end, and sound behind it is dropped.
bool EditSession::FadeOut()
{
    error_.clear();
    if (item_.total <= 0 || item_.sample_rate == 0 || Start() == End())
        return false;
    const int ms = int((End() - Start()) * 1000 / item_.sample_rate);
    return Edit({ Part(0, End()) }, 0, 0, (ms & 0xFFFFFF) | (fadeCurve_ << 24));
}

// Leaves the edited file and undo alone. The buffer is a plain excerpt without the file's "bext"
// and "LIST" texts; a failed render empties it, so an earlier copy is lost too.
bool EditSession::Copy()
{
    error_.clear();
    if (item_.total <= 0)
        return false;
    const QString target = copy.Reserve();
    std::vector<PlaylistItem> items { Part(Start(), End()) };
    if (!RenderInto(target, items, 0, 0, 0, false)) {
        copy.Clear();
        return false;
    }
    return true;
}

// The copy comes first, so nothing is deleted that is not in the buffer. If Delete then refuses,
// the copy stays.
bool EditSession::Cut()
{
    return Copy() && !copy.IsEmpty() && Delete();
}

// Renders head, copy buffer and tail into temp; the caller has to pass the answer to Finish. The
// head ends at c and the tail starts at b: equal for an insertion, the selection's two ends for a
// replacement.
bool EditSession::InsertCopy(bool overSelection, int64_t cursorFrame)
{
    if (item_.total <= 0 || copy.IsEmpty())
        return false;
    const int64_t c = overSelection ? Start() : cursorFrame;
    const int64_t b = overSelection ? End() : cursorFrame;
    const QString target = temp.Reserve();
    std::vector<PlaylistItem> items;
    if (c != 0)
        items.push_back(Part(0, c));
    items.push_back(MakeItem(copy.Top()));
    // At 0 the whole file follows, as an item without parts; at the end of the file there is no
    // tail to add.
    if (b == 0)
        items.push_back(MakeItem(EditedFile()));
    else if (b < Total())
        items.push_back(Part(b, Total()));
    return RenderInto(target, items, 0, 0, 0, true);
}

bool EditSession::Insert(int64_t cursorFrame)
{
    error_.clear();
    if (item_.total <= 0)
        return false;
    if (!KeepBase())
        return false;
    cursorFrame = std::clamp<int64_t>(cursorFrame, 0, Total());
    if (copy.IsEmpty()) {
        error_ = QStringLiteral("Nothing to insert");
        return false;
    }
    return Finish(InsertCopy(false, cursorFrame));
}

bool EditSession::ApplyLevel(int gainDb)
{
    error_.clear();
    if (item_.total <= 0)
        return false;
    if (!KeepBase())
        return false;
    if (Start() != 0 || End() != Total()) {
        // The adjusted selection goes through the copy buffer, which is lost afterwards.
        const QString buffer = copy.Reserve();
        std::vector<PlaylistItem> items { Part(Start(), End()) };
        if (!RenderInto(buffer, items, gainDb, 0, 0, false)) {
            copy.Clear();
            return false;
        }
        const bool rendered = InsertCopy(true, 0);
        // Temp now holds the spliced result, so the buffer is no longer needed, whether the render
        // succeeded or not.
        copy.Clear();
        return Finish(rendered);
    }
    const QString target = temp.Reserve();
    std::vector<PlaylistItem> items { item_ };
    return Finish(RenderInto(target, items, gainDb, 0, 0, true));
}

bool EditSession::Undo()
{
    if (!CanUndo())
        return false;
    return Step(redo, undo);
}

bool EditSession::Redo()
{
    if (!CanRedo())
        return false;
    return Step(undo, redo);
}

// Keeping comes before restoring, because the restore overwrites the edited file. If it fails, the
// entry just kept is dropped again, so both stacks are as before.
bool EditSession::Step(FileStack& keep, FileStack& restore)
{
    error_.clear();
    QString why;
    if (!keep.Push(&why)) {
        error_ = keepFailed(why);
        return false;
    }
    if (!restore.Pop(&why)) {
        keep.DropTop();
        error_ = restoreFailed(why);
        return false;
    }
    return true;
}

bool EditSession::Revert()
{
    error_.clear();
    if (undo.IsEmpty() && opened.IsEmpty())
        return false;
    QString why;
    if (!undo.IsEmpty()) {
        if (!undo.RevertAll(&why)) {
            error_ = restoreFailed(why);
            return false;
        }
        // The redo states build on edits that are now gone.
        redo.Clear();
    }
    // The play range the file had when it was opened comes back with its bytes.
    if (!opened.IsEmpty() && !opened.Pop(&why)) {
        error_ = restoreFailed(why);
        return false;
    }
    opened.Clear();
    return true;
}

void EditSession::KeepOpened()
{
    // Once an edit has kept its base, that base is the opened file.
    if (!undo.IsEmpty() || !opened.IsEmpty())
        return;
    QString why;
    if (!opened.Push(&why))
        qWarning().noquote() << "the opened file is not kept, discarding cannot bring its play range back:" << why;
}

QString EditSession::KeepOriginal(const QString& base)
{
    // Asked before the stacks are emptied; the opened stack stands in when no edit has filled
    // undo.
    const QString take = undo.IsEmpty() ? opened.EditedFile() : undo.EditedFile();
    // The opened copy predates the play range written into the file, so it is the older one.
    QString original = opened.TakeOldestWhole();
    if (original.isEmpty())
        original = undo.TakeOldestWhole();
    // The copy buffer is not the file's: it stays for another file.
    opened.Clear();
    undo.Clear();
    redo.Clear();
    temp.Clear();
    if (original.isEmpty()) {
        error_ = QCoreApplication::translate("EditSession", "No whole copy of the opened file is left");
        return QString();
    }
    QString why;
    const QString kept = keptoriginals::keep(base, original, take, &why);
    if (kept.isEmpty()) {
        error_ = QCoreApplication::translate("EditSession", "The opened file could not be kept: %1").arg(why);
    } else if (!why.isEmpty()) {
        // A path together with a message means the copy was kept, so the message is only logged.
        qWarning().noquote() << why;
    }
    return kept;
}

void EditSession::ClearAll()
{
    opened.Clear();
    undo.Clear();
    redo.Clear();
    copy.Clear();
    temp.Clear();
}
