// The store's book files: loading every book, the Folder split, saving, the default and
// placeholder stations and the icon archives.
#include "phonebook/phonebookio.h"

#include "engine/tables.h"
#include "engine/util.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookfile.h"
#include "phonebook/stationicons.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QtDebug>

#include <cstring>
#include <map>

namespace
{

const QString kLocalFile = QStringLiteral("local.csv");
const QString kUriFile = QStringLiteral("URI.csv");
const QString kHistoryFile = QStringLiteral("History.csv");
const QString kPhonebooksGroup = QStringLiteral("Phonebooks");

// Value initialisation leaves the fields not set here at zero. The encoder is narrowed to 8 bits,
// so its number must lie in 0 to 255.
StationProfile makeStation(const char* name, const QString& server, int protocol, int encoder, int bitrate, int jitter)
{
    StationProfile s {};
    copy_bounded(s.name, name);
    copy_bounded(s.server, server.toUtf8().constData());
    s.protocol = protocol;
    s.encoder = uint8_t(encoder);
    s.mode = 1;
    s.sample_rate = 48000;
    s.bitrate = bitrate;
    s.jitter = uint32_t(jitter);
    s.locked = 1;
    s.answer_mode = 255;
    return s;
}

} // namespace

StationProfile placeholderStation()
{
    return makeStation("...", QStringLiteral("127.0.0.1:5042"), CONN_RTP, CODEC_G722, 64000, 100);
}

// The two host settings must hold a bare host, because the port is appended here: "codec1" becomes
// "codec1:5010".
void phonebookIO::addDefaultStations(Phonebook& local)
{
    const QString echo
        = m_settings->value(QStringLiteral("Stations/EchoServerHost"), QStringLiteral("echo.brenva.net")).toString();
    const QString office
        = m_settings->value(QStringLiteral("Stations/OfficeCodecHost"), QStringLiteral("office.brenva.net")).toString();
    const StationProfile defaults[] = {
        makeStation("Server at 5010", QStringLiteral(":5010"), CONN_RTP, CODEC_AAC_LC, 56000, 100),
        makeStation("Server at 5010, 3G", QStringLiteral(":5010"), CONN_RTP, CODEC_AAC_LC, 56000, 250),
        makeStation("Server at 5010, Tolmo Lite", QStringLiteral(":5010"), CONN_RTP, CODEC_G722, 64000, 100),
        makeStation("Server at 5010, Tolmo Lite, 3G", QStringLiteral(":5010"), CONN_RTP, CODEC_G722, 64000, 250),
        makeStation("Video Server at 5012", QStringLiteral(":5012"), CONN_AVRTP, CODEC_AAC_LC, 64000, 100),
        makeStation("Echo server", echo + QStringLiteral(":5042"), CONN_RTP, CODEC_MP2, 64000, 100),
        makeStation("Call the Qira office", office + QStringLiteral(":5010"), CONN_RTP, CODEC_AAC_HE, 32000, 100),
    };
    for (const StationProfile& s : defaults)
        local.AddEntry(&s);
}

// The former Phonebook objects are destroyed here, so no pointer to a book or an entry may be held
// across this call.
void phonebookIO::ResetToPlaceholder()
{
    m_current = {};
    m_books.clear();
    auto local = std::make_unique<Phonebook>(kLocalFile, kLocalFile, QStringLiteral("local"));
    const StationProfile placeholder = placeholderStation();
    local->AddEntry(&placeholder);
    m_books.push_back(std::move(local));
    SelectStation(kLocalBook, 0);
}

// The load order gives the books their indexes: local 0, URI 1, History 2, then those named in the
// settings. ParsePhonebook tells them apart by how many books exist already, so the local and URI
// steps must each leave exactly one book before the next step runs. Where nothing was read, a
// default or empty book fills the place.
void phonebookIO::LoadAllPhonebooks()
{
    m_current = {};
    m_books.clear();
    m_snapshots.clear();

    if (ReadPhonebookFile(kLocalFile, kLocalFile) == 0) {
        setAsideUnreadable(kLocalFile);
        m_books.clear();
        auto local = std::make_unique<Phonebook>(kLocalFile, kLocalFile, QString());
        addDefaultStations(*local);
        m_books.push_back(std::move(local));
        // Once the unreadable file has been renamed, the merge inside SavePhonebook finds no file
        // and lets the defaults be written.
        SavePhonebook(kLocalBook);
    }
    if (ReadPhonebookFile(kUriFile, kUriFile) == 0) {
        setAsideUnreadable(kUriFile);
        m_books.push_back(std::make_unique<Phonebook>(kUriFile, kUriFile, QStringLiteral("Web links")));
        // A file holding only a header is not renamed, so it still exists and stays as it is; an
        // absent or renamed one is written anew.
        writeMissingBook(int(m_books.size()) - 1);
    }
    if (ReadPhonebookFile(kHistoryFile, kHistoryFile) == 0) {
        setAsideUnreadable(kHistoryFile);
        m_books.push_back(std::make_unique<Phonebook>(kHistoryFile, kHistoryFile, QStringLiteral("History")));
        writeMissingBook(int(m_books.size()) - 1);
    }

    // The keys are collected before the loop because the body changes and removes entries of this
    // group. The group is closed again first, since the body addresses each setting by its full
    // path.
    for (const QString& key : [this] {
             m_settings->beginGroup(kPhonebooksGroup);
             const QStringList keys = m_settings->childKeys();
             m_settings->endGroup();
             return keys;
         }()) {
        const QString settingKey = kPhonebooksGroup + QLatin1Char('/') + key;
        const QString value = m_settings->value(settingKey).toString();
        QString source;
        // A value without ":/" is taken for an enciphered source. One with it, such as a URL or
        // "C:/a.csv", is plain and is replaced by its enciphered form in the settings.
        if (!value.isEmpty() && !value.contains(QLatin1String(":/"))) {
            source = decryptSecretString(value);
            secretRewriteFlag = false;
        } else {
            source = value;
            const QString sealed = encryptSecretString(value);
            // Without a usable key store the plain value stays rather than being lost.
            if (!sealed.isEmpty() || value.isEmpty())
                m_settings->setValue(settingKey, sealed);
        }
        // The local book is already loaded as book 0, so an entry whose source names its file, in
        // upper or lower case, is removed rather than loaded twice.
        if (source.contains(kLocalFile, Qt::CaseInsensitive)) {
            m_settings->remove(settingKey);
            continue;
        }
        // The key becomes part of a path below the phonebook folder, so one with separators or
        // ".." is passed over; its setting stays.
        if (!isBareFileName(key)) {
            qWarning("Phonebook file name \"%s\" is not a plain file name; not read", qUtf8Printable(key));
            continue;
        }
        if (ReadPhonebookFile(key, source) == 0)
            m_settings->remove(settingKey);
    }
    RestoreLastSelection();
    createWatchPipe();
}

void phonebookIO::writeMissingBook(int bk)
{
    // A first start leaves every book of its own on disk, empty ones too.
    if (const Phonebook* b = book(bk); b && !QFileInfo::exists(m_phonebookPath + b->file))
        SavePhonebook(bk);
}

// A null result means no file could be read, while an existing empty file gives an empty but
// non-null array. Callers tell the two apart with isNull(), so this difference must be kept.
QByteArray phonebookIO::readBookFile(const QString& file, bool* cut) const
{
    if (cut)
        *cut = false;
    if (!isBareFileName(file))
        return {};
    QFile f(m_phonebookPath + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = f.read(kPhonebookFileMaxBytes);
    if (!f.atEnd()) {
        // Only whole rows are taken, so a cut never makes a station of half a row.
        const qsizetype lastLine = content.lastIndexOf('\n');
        // Cutting "a\nb\nc" finds the last line break at 3 and keeps 4 bytes, "a\nb\n". Without
        // any line break nothing is kept.
        content.truncate(lastLine >= 0 ? lastLine + 1 : 0);
        if (cut)
            *cut = true;
        qWarning("Phonebook %s is larger than %lld bytes; the rest is not read", qUtf8Printable(file),
            static_cast<long long>(kPhonebookFileMaxBytes));
    }
    // Reading an empty file can yield a null array, which the callers would take for a missing
    // file.
    if (content.isNull())
        content = QByteArray("", 0);
    return content;
}

// Returns the number of stations imported, 0 for a missing file as well as for one without
// stations. Only a missing file leaves no snapshot.
int phonebookIO::ReadPhonebookFile(const QString& file, const QString& source)
{
    bool cut = false;
    const QByteArray content = readBookFile(file, &cut);
    if (content.isNull())
        return 0;
    const int n = ParsePhonebook(unwrapPhonebookFile(content), file, source);
    // The snapshot needs the new books in place, as it collects its rows from them. It keeps the
    // raw bytes, not the deciphered ones, so that mergeWithDisk can compare them with the file
    // directly. A cut or partly taken file is marked, which makes later saves refuse to overwrite
    // it.
    takeSnapshot(file, true, content, cut || m_parsePartial);
    if (n > 0)
        LoadStationIcons(file);
    return n;
}

// Appends one or more books for a file. The result counts the imported stations, including those
// that found no place in a book; m_parsePartial tells the caller about the latter.
int phonebookIO::ParsePhonebook(const QByteArray& csv, const QString& file, const QString& source)
{
    m_parsePartial = false;
    if (bookCount() >= kPhonebookMaxBooks) {
        qWarning("Phonebook %s not read: %d books are the most", qUtf8Printable(file), kPhonebookMaxBooks);
        return 0;
    }
    // This is both the index of the first book to be added and the sign of which file is being
    // loaded: the comparisons with kLocalBook and kUriBook below depend on it.
    const int first = bookCount();
    std::vector<StationProfile> stations;
    StationCsvReport report;
    const int n = livelib_station_csv_import(
        csv.constData(), size_t(csv.size()), kUnitType, first > kUriBook ? 1 : 0, stations, &report);
    if (report.problem_rows || report.dropped_rows)
        qWarning("Phonebook %s: %d rows with problems (first at line %d: %s), %d rows beyond %d stations not read",
            qUtf8Printable(file), report.problem_rows, report.first_problem_line, report.first_problem.c_str(),
            report.dropped_rows, kStationCsvMaxStations);
    if (n <= 0)
        return 0;

    auto newBook = [&](const QString& label) {
        if (bookCount() >= kPhonebookMaxBooks)
            return -1;
        m_books.push_back(std::make_unique<Phonebook>(file, source, label));
        return bookCount() - 1;
    };
    int plainBook = -1, dropped = 0;
    for (StationProfile& s : stations) {
        if (first == kLocalBook)
            s.folder[0] = 0; // the local book is never split
        const QString folder = stationText(s.folder);
        int target = -1;
        // The URI book keeps its Folder values but is not split, so History stays book 2.
        if (!folder.isEmpty() && first != kUriBook) {
            // newBook gets the bare folder, while the search compares with LabelFor, so a
            // Phonebook made for a folder must carry the label that LabelFor gives. Otherwise each
            // station would open a book of its own.
            const QString label = Phonebook::LabelFor(file, folder);
            for (int b = 1; b < bookCount() && target < 0; ++b)
                if (m_books[size_t(b)]->file == file && m_books[size_t(b)]->label == label)
                    target = b;
            if (target < 0)
                target = newBook(folder);
        } else {
            // Made only when the first station without a folder turns up, so a file whose stations
            // all have folders gets no empty extra book.
            if (plainBook < 0)
                plainBook = newBook(QString());
            target = plainBook;
        }
        if (target < 0) {
            // Out of books: the station joins a book of its file, so saving keeps its row.
            for (int b = first; b < bookCount() && target < 0; ++b)
                if (m_books[size_t(b)]->file == file)
                    target = b;
        }
        if (target < 0 || m_books[size_t(target)]->AddEntry(&s) < 0)
            ++dropped;
    }
    if (dropped)
        qWarning("Phonebook %s: %d stations not taken (book or station limit)", qUtf8Printable(file), dropped);
    m_parsePartial = dropped > 0 || report.dropped_rows > 0;
    return n;
}

// Any book of a split file gives the text of the whole file, since all its books share one file on
// disk. Rows come out grouped by book: stations read as A1, plain1, A2 with folder A are written
// as A1, A2, plain1.
QByteArray phonebookIO::BookFileText(int bk) const
{
    const Phonebook* b = book(bk);
    if (!b)
        return {};
    std::vector<const StationProfile*> rows;
    for (const auto& other : m_books)
        if (other->file == b->file)
            for (int i = 0; i < other->count(); ++i)
                rows.push_back(other->entry(i));
    std::string text;
    livelib_station_csv_export(kUnitType, rows.data(), int(rows.size()), text);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Takes the lock, merges foreign changes into the books, then writes. The text must be built after
// the merge, or the other program's stations would be overwritten.
void phonebookIO::SavePhonebook(int bk)
{
    const Phonebook* b = book(bk);
    if (!b)
        return;
    const QString file = b->file;
    // Programs sharing the folder take turns at reading, merging and writing one file.
    std::optional<QLockFile> lock;
    if (isBareFileName(file)) {
        // The lock file lies beside the book, such as ".History.csv.lock". Being held in the
        // optional declared outside this block, the lock lasts until the function returns and so
        // covers the merge and the write.
        lock.emplace(m_phonebookPath + QLatin1Char('.') + file + QStringLiteral(".lock"));
        // Blocks the calling thread for up to 10 seconds.
        if (!lock->tryLock(10000))
            qWarning("Phonebook %s: another program holds it too long; written anyway", qUtf8Printable(file));
    }
    if (!mergeWithDisk(bk))
        return;
    b = book(bk);
    if (WritePhonebookFile(b->file, b->source, BookFileText(bk)) && bk == kLocalBook)
        announceLocalBookChange();
}

bool phonebookIO::WritePhonebookFile(const QString& file, const QString& source, const QByteArray& csv)
{
    if (!isBareFileName(file)) {
        qWarning("Phonebook file name \"%s\" is not a plain file name; not written", qUtf8Printable(file));
        return false;
    }
    const QByteArray content = wrapPhonebookFile(csv, source);
    // An empty wrapped content is a failure only when there was text to wrap; an empty plain CSV
    // may be written as it is.
    if (content.isEmpty() && !csv.isEmpty()) {
        qWarning("Phonebook %s could not be enciphered; the file on disk is kept", qUtf8Printable(file));
        return false;
    }
    const QByteArray path = QFile::encodeName(m_phonebookPath + file);
    if (int err = write_file_private(path.constData(), content.constData(), size_t(content.size()))) {
        qWarning("Phonebook %s not written (%s); the file on disk is kept", qUtf8Printable(file), std::strerror(err));
        return false;
    }
    // Records the very bytes written, so that the next merge does not take this program's own save
    // for a foreign change.
    takeSnapshot(file, true, content);
    return true;
}

// Gives the text by which stations are compared in snapshots and merges. If the text does not read
// back as exactly one station, the first export stands.
std::string stationCsvRow(const StationProfile& station)
{
    // Written and read back once, so that a station in memory and the same station read from
    // the file give the same row (the reader fills in some empty texts).
    std::string text;
    const StationProfile* p = &station;
    livelib_station_csv_export(kUnitType, &p, 1, text);
    std::vector<StationProfile> back;
    if (station_csv_parse(text.data(), text.size(), kUnitType, 0, back) == 1) {
        p = &back.front();
        text.clear();
        livelib_station_csv_export(kUnitType, &p, 1, text);
    }
    // Drops the first line and keeps the row with its line end: "H\r\nR\r\n" has the break at 1,
    // so substr(3) gives "R\r\n".
    const size_t eol = text.find("\r\n");
    return eol == std::string::npos ? text : text.substr(eol + 2);
}

// The pointers lead into the books' own entries and must not be used after a book is cleared or
// replaced.
std::vector<const StationProfile*> phonebookIO::fileStations(const QString& file) const
{
    std::vector<const StationProfile*> rows;
    for (const auto& b : m_books)
        if (b->file == file)
            for (int i = 0; i < b->count(); ++i)
                rows.push_back(b->entry(i));
    return rows;
}

// To be called when the books hold what the given bytes hold, as the rows are taken from memory.
// Bytes and rows together are the common base for the next merge.
void phonebookIO::takeSnapshot(const QString& file, bool present, const QByteArray& disk, bool partial)
{
    FileSnapshot& snap = m_snapshots[file];
    snap.present = present;
    snap.disk = disk;
    snap.partial = partial;
    snap.rows.clear();
    for (const StationProfile* s : fileStations(file))
        snap.rows.push_back(stationCsvRow(*s));
}

// Of several equal rows the one closest to near is returned; at equal distance the lower index
// wins, so with near 5 and matches at 3 and 7 it is 3. The distance is tested first because
// building a row is costly. Returns -1 if there is no match.
int phonebookIO::indexOfRow(int bk, const std::string& row, int near) const
{
    const Phonebook* b = book(bk);
    if (!b)
        return -1;
    int best = -1;
    for (int i = 0; i < b->count(); ++i)
        if ((best < 0 || std::abs(i - near) < std::abs(best - near)) && stationCsvRow(*b->entry(i)) == row)
            best = i;
    return best;
}

// Three-way merge of the snapshot, the file on disk and this store's books; false means that the
// caller must not write. Stations are compared by their whole row, so an edit counts as one
// removal and one addition. A station edited on both sides therefore ends up in both versions. The
// caller must pass an existing book.
bool phonebookIO::mergeWithDisk(int bk)
{
    const QString file = book(bk)->file;
    bool cut = false;
    const QByteArray disk = readBookFile(file, &cut);
    const bool present = !disk.isNull();
    static const FileSnapshot kNoFile;
    const auto it = m_snapshots.find(file);
    // With no snapshot the base is empty: nothing counts as removed here, and this store's
    // stations are added to those on disk unless an equal row is there.
    const FileSnapshot& snap = it != m_snapshots.end() ? it->second : kNoFile;
    if (snap.partial || cut) {
        qWarning("Phonebook %s holds more stations than a book takes; not written, so none of them is lost",
            qUtf8Printable(file));
        return false;
    }
    if (!present || (snap.present && disk == snap.disk))
        return true; // unchanged, or gone: this store's books are the file

    // A split file's first book shows how the file was loaded, whereas bk may be any of its books.
    int first = bk;
    for (int b = 0; b < bookCount(); ++b)
        if (m_books[size_t(b)]->file == file) {
            first = b;
            break;
        }
    const QByteArray csv = unwrapPhonebookFile(disk);
    std::vector<StationProfile> parsed;
    StationCsvReport report;
    const int n
        = station_csv_parse(csv.constData(), size_t(csv.size()), kUnitType, first > kUriBook ? 1 : 0, parsed, &report);
    if (report.dropped_rows > 0) {
        qWarning("Phonebook %s now holds more stations than a book takes; not written, so none of them is lost",
            qUtf8Printable(file));
        return false;
    }
    if (n <= 0)
        return true; // nothing readable there: this store's books are written

    // Their stations as loading would have taken them.
    Phonebook theirs(file, file, QString());
    for (StationProfile& s : parsed) {
        if (first == kLocalBook)
            s.folder[0] = 0;
        theirs.AddEntry(&s);
    }
    // Rows are counted rather than held as sets, so duplicates survive. With base A, A, B, this
    // store A, B and disk A, A, B, C, one A was removed here and C is extra there; the result is
    // A, B, C.
    std::map<std::string, int> baseCount, mineCount, theirsExtra;
    for (const std::string& r : snap.rows)
        ++baseCount[r];
    const std::vector<const StationProfile*> mine = fileStations(file);
    std::vector<std::string> mineRows;
    for (const StationProfile* s : mine) {
        mineRows.push_back(stationCsvRow(*s));
        ++mineCount[mineRows.back()];
    }
    // Removed here: rows the snapshot had more often than this store has now.
    std::map<std::string, int> removed;
    // mineCount[r] gives 0 for a row this store no longer has, so its full count is marked as
    // removed.
    for (const auto& [r, c] : baseCount)
        if (c > mineCount[r])
            removed[r] = c - mineCount[r];
    std::vector<std::pair<std::string, StationProfile>> result;
    for (int i = 0; i < theirs.count(); ++i) {
        std::string r = stationCsvRow(*theirs.entry(i));
        ++theirsExtra[r];
        // Each removal takes out one equal row, the earliest first. A station removed here but
        // edited there has a different row and stays.
        if (removed[r] > 0) {
            --removed[r];
            continue;
        }
        result.emplace_back(std::move(r), *theirs.entry(i));
    }
    // What remains above zero was added by the other program. Rows it removed go below zero, which
    // the test for > 0 further down ignores.
    for (const auto& [r, c] : baseCount)
        theirsExtra[r] -= c;

    // Added or edited here: rows the snapshot did not have. Each goes to the end when it is at
    // the end here, else behind the station it followed here, else before the one it preceded.
    std::map<std::string, int> baseLeft = baseCount;
    // Marks the rows that the snapshot accounts for. With one A in the base and two here, the
    // first is kept and the second counts as added.
    std::vector<bool> kept(mine.size());
    for (size_t i = 0; i < mine.size(); ++i)
        if (baseLeft[mineRows[i]] > 0) {
            --baseLeft[mineRows[i]];
            kept[i] = true;
        }
    auto find = [&](const std::string& r) {
        for (size_t k = 0; k < result.size(); ++k)
            if (result[k].first == r)
                return qsizetype(k);
        return qsizetype(-1);
    };
    // Counts the stations already put behind each row, so that a run keeps its order. With A, X,
    // Y, B here and A, B on disk, X goes to 0 + 1 + 0 = 1 and Y to 0 + 1 + 1 = 2.
    std::map<std::string, int> placedAfter;
    int added = 0, placedAtStart = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        const std::string& r = mineRows[i];
        if (kept[i])
            continue;
        if (theirsExtra[r] > 0) {
            --theirsExtra[r]; // the other program added the very same station
            continue;
        }
        // Only kept stations serve as anchors, since other added ones may not have a place in the
        // result.
        qsizetype prev = -1, next = -1;
        for (size_t k = i; k-- > 0 && prev < 0;)
            if (kept[k])
                prev = qsizetype(k);
        for (size_t k = i + 1; k < mine.size() && next < 0; ++k)
            if (kept[k])
                next = qsizetype(k);
        qsizetype at = -1;
        if (next < 0) {
            at = result.size(); // added at the end here: at the end there too
        } else if (prev < 0) {
            // Several stations added before the first kept one go to 0, 1, 2 and so on, in their
            // order here.
            at = placedAtStart++;
        } else if (const qsizetype p = find(mineRows[size_t(prev)]); p >= 0) {
            at = p + 1 + placedAfter[mineRows[size_t(prev)]]++;
        } else if (next >= 0) {
            // The station it followed is gone from the disk. If the next one is gone as well, find
            // gives -1 and the station goes to the end.
            at = find(mineRows[size_t(next)]);
        }
        if (at < 0 || at > qsizetype(result.size()))
            at = result.size();
        result.insert(result.begin() + at, { r, *mine[i] });
        ++added;
    }
    std::vector<StationProfile> rows;
    for (auto& [r, s] : result)
        rows.push_back(s);
    qInfo("Phonebook %s was changed by another program; %d stations of this one added to its %d", qUtf8Printable(file),
        added, theirs.count());
    takeMergedRows(file, rows);
    return true;
}

// Refills the file's existing Phonebook objects instead of making new ones, so book indexes stay
// valid while entry indexes may change. No book is added: in a split file, a station whose folder
// has no book here joins the file's first one.
void phonebookIO::takeMergedRows(const QString& file, const std::vector<StationProfile>& rows)
{
    std::vector<int> books;
    for (int b = 0; b < bookCount(); ++b)
        if (m_books[size_t(b)]->file == file)
            books.push_back(b);
    if (books.empty())
        return;
    const bool holdsCurrent = std::find(books.begin(), books.end(), m_currentBook) != books.end()
        && book(m_currentBook)->entry(m_currentIndex);
    // Must be taken before the books are cleared, as it is the only way to find the selected
    // station again once its index has shifted.
    const std::string currentRow = holdsCurrent ? stationCsvRow(*book(m_currentBook)->entry(m_currentIndex)) : "";
    // Times and presence go with the station's name, as the settings keep them.
    std::map<QString, std::pair<QString, int>> kept;
    for (int b : books) {
        Phonebook& pb = *m_books[size_t(b)];
        // emplace keeps the first entry for a name, so stations sharing a name all get the values
        // of the first one.
        for (int i = 0; i < pb.count(); ++i)
            kept.emplace(pb.StationName(i), std::make_pair(pb.lastUsedText(i), pb.presenceState(i)));
        pb.Clear();
    }
    for (const StationProfile& s : rows) {
        int target = books.front();
        // A file with a single book takes every row whatever its folder, which holds for the local
        // and URI books that are never split.
        if (books.size() > 1) {
            const QString label = Phonebook::LabelFor(file, stationText(s.folder));
            for (int b : books)
                if (m_books[size_t(b)]->label == label) {
                    target = b;
                    break;
                }
        }
        Phonebook& pb = *m_books[size_t(target)];
        const int i = pb.AddEntry(&s);
        if (i < 0)
            continue;
        if (auto k = kept.find(pb.StationName(i)); k != kept.end()) {
            pb.SetLastUsed(k->second.first, i);
            pb.setPresenceState(i, k->second.second);
        }
    }
    if (holdsCurrent) {
        // If the selected station is gone, the index is held within the book: 5 with 3 stations
        // left becomes 2, and an empty book gives 0.
        const int i = indexOfRow(m_currentBook, currentRow, m_currentIndex);
        if (i >= 0)
            m_currentIndex = i;
        else
            m_currentIndex = std::clamp(m_currentIndex, 0, std::max(0, book(m_currentBook)->count() - 1));
    }
}

// On a missing file or one without stations it returns 0 and leaves both the book and its snapshot
// as they were.
int phonebookIO::ReloadPhonebookFromDisk(int bk)
{
    const Phonebook* b = book(bk);
    if (!b)
        return 0;
    bool cut = false;
    const QByteArray content = readBookFile(b->file, &cut);
    if (content.isNull())
        return 0;
    const int n = RebuildPhonebook(unwrapPhonebookFile(content), bk);
    // The book is looked up again because RebuildPhonebook has replaced the object b points to.
    if (n > 0)
        takeSnapshot(book(bk)->file, true, content, cut);
    return n;
}

// The new Phonebook takes over the index, file and source of the old one, which is destroyed along
// with its entries. It is built completely before the exchange, so a text without stations changes
// nothing.
int phonebookIO::RebuildPhonebook(const QByteArray& csv, int bk)
{
    const Phonebook* old = book(bk);
    if (!old)
        return 0;
    std::vector<StationProfile> stations;
    const int n = livelib_station_csv_import(
        csv.constData(), size_t(csv.size()), kUnitType, bk > kUriBook ? 1 : 0, stations, nullptr);
    if (n <= 0)
        return 0;
    auto rebuilt = std::make_unique<Phonebook>(old->file, old->source, QString());
    for (const StationProfile& s : stations)
        rebuilt->AddEntry(&s);
    m_books[size_t(bk)] = std::move(rebuilt);
    return n;
}

void phonebookIO::LoadStationIcons(const QString& file)
{
    loadIconArchive(QDir::toNativeSeparators(m_phonebookPath + IconArchiveName(file)));
}

// Called after a load that gave no station, so that writing a fresh book does not destroy content
// that might still be recovered. A missing or empty file has nothing to keep.
void phonebookIO::setAsideUnreadable(const QString& file)
{
    const QString path = m_phonebookPath + file;
    const QByteArray content = readBookFile(file);
    if (content.isEmpty())
        return;
    // A file of only a known header is an empty book, not a damaged one.
    std::vector<StationProfile> none;
    StationCsvReport report;
    const QByteArray csv = unwrapPhonebookFile(content);
    station_csv_parse(csv.constData(), size_t(csv.size()), kUnitType, 0, none, &report);
    // Four recognised columns and no rows count as a header alone.
    if (report.known_columns >= 4 && report.rows == 0)
        return;
    const QString aside = path + QLatin1Char('.')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) + ".unreadable";
    // QFile::rename does not overwrite an existing file, so an earlier copy with the same time
    // stamp is kept and the second branch is taken.
    if (QFile::rename(path, aside))
        qWarning("Phonebook %s holds no readable station; kept as %s", qUtf8Printable(file), qUtf8Printable(aside));
    else
        qWarning("Phonebook %s holds no readable station and could not be set aside", qUtf8Printable(file));
}
