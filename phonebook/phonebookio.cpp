// The store's books, selection, editing, call history, last-used times and presence.
#include "phonebook/phonebookio.h"

#include "engine/initlive.h"
#include "engine/tables.h"
#include "phonebook/phonebookcontroller.h"
#include "phonebook/phonebookfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QtDebug>

namespace
{

const QString kLastPhonebookKey = QStringLiteral("Stations/lastphonebook");
const QString kLastStationKey = QStringLiteral("Stations/laststation");
const QString kLastUsedGroup = QStringLiteral("LastUsed");
const QString kOldLastUsedGroup = QStringLiteral("LastAccessEn");

// The group is closed again before returning, so later calls on the same settings object use full
// key paths. The keys come back as a list of their own, which lets a caller remove settings while
// it walks them.
QStringList keysOf(QSettings* settings, const QString& group)
{
    settings->beginGroup(group);
    const QStringList keys = settings->childKeys();
    settings->endGroup();
    return keys;
}

} // namespace

phonebookIO::phonebookIO(QSettings* settings, PhonebookController* lib, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_lib(lib)
{
    Q_ASSERT(settings);
    // The trailing slash belongs to the path: file names are appended to it directly.
    m_phonebookPath = QFileInfo(settings->fileName()).absolutePath() + QStringLiteral("/Phonebooks/");
    if (!QDir().mkpath(m_phonebookPath))
        qWarning("Can not make phonebookpath: %s", qUtf8Printable(m_phonebookPath));
    ResetToPlaceholder();
}

phonebookIO::~phonebookIO() = default;

Phonebook* phonebookIO::book(int index) const
{
    // The store keeps ownership. The pointer is good only until the book is dropped from m_books,
    // so don't hold it across a call that may remove or rebuild books.
    return index >= 0 && index < bookCount() ? m_books[size_t(index)].get() : nullptr;
}

bool phonebookIO::validEntry(int bk, int index) const
{
    const Phonebook* b = book(bk);
    return b && b->entry(index);
}

void phonebookIO::writeLastUsed(const QString& name, const QString& text)
{
    m_settings->setValue(kLastUsedGroup + QLatin1Char('/') + name, text);
}

// An invalid pair falls back to the first station of the local book. Nothing is written to the
// settings here, so a fallback or a reselect after a reload doesn't overwrite the remembered
// station; NewSelection does the remembering.
void phonebookIO::SelectStation(int bk, int index)
{
    if (!validEntry(bk, index)) {
        bk = kLocalBook;
        index = 0;
    }
    const Phonebook* b = book(bk);
    if (!b || !b->entry(index))
        return; // no book at all: only between dropping the books and loading them
    m_currentBook = bk;
    m_currentIndex = index;
    // This is a copy: the encoder change below stays out of the book and its file, and later edits
    // to the book reach m_current only by selecting again.
    m_current = *b->entry(index);
    // A multicast receiver only listens; it must never start an encoder.
    if (m_current.protocol == CONN_MC_RCV)
        m_current.encoder = CODEC_NO_ENCODING;
    if (m_lib) {
        m_lib->NewProfile(&m_current);
        m_lib->SendToRemote(-2);
    }
    emit NewProfile(&m_current, b->presenceState(index));
}

void phonebookIO::NewSelection(int booknr, int index)
{
    const Phonebook* b = book(booknr);
    if (!b)
        return;
    qInfo("phonebook=%d index=%d", booknr, index);
    SelectStation(booknr, index);
    m_settings->setValue(kLastPhonebookKey, b->source);
    m_settings->setValue(kLastStationKey, b->StationName(index));
}

// The first book holding the name wins. With five books the order is 2, 0, 1, 3, 4: History first,
// because its entry carries the settings of the last connection.
void phonebookIO::NewSelection(QString name)
{
    QList<int> order { kHistoryBook, kLocalBook, kUriBook };
    for (int b = kHistoryBook + 1; b < bookCount(); ++b)
        order.append(b);
    for (int b : order) {
        const Phonebook* pb = book(b);
        const int index = pb ? pb->IndexOfName(name) : -1;
        if (index >= 0) {
            NewSelection(b, index);
            return;
        }
    }
}

// A book number of 0 or more limits the search to that book. A negative one searches from the last
// book down to the local one, so unlike NewSelection by name, a later book wins over the fixed
// ones. Returns the index within the book found, or -1 with the selection untouched.
int phonebookIO::selectProfilebyName(QString name, int currentphonebook, bool saveit)
{
    Q_UNUSED(saveit);
    int found = -1, index = -1;
    if (currentphonebook >= 0) {
        const Phonebook* pb = book(currentphonebook);
        index = pb ? pb->IndexOfName(name) : -1;
        found = currentphonebook;
    } else {
        for (int b = bookCount() - 1; b >= 0 && index < 0; --b) {
            index = m_books[size_t(b)]->IndexOfName(name);
            found = b;
        }
    }
    if (index < 0)
        return -1;
    NewSelection(found, index);
    // NewSelection has just written this key from the book's entry; the name as asked for replaces
    // it, so this has to come second.
    m_settings->setValue(kLastStationKey, name);
    return index;
}

void phonebookIO::SelectStationByName(const QString& source, const QString& station)
{
    qInfo("lastphonebook: %s", qUtf8Printable(source));
    qInfo("laststation: %s", qUtf8Printable(station));
    // -1 marks "nothing selected yet" for the test after the loop; a successful NewSelection sets
    // a real book number.
    m_currentBook = -1;
    if (!source.isEmpty() && !station.isEmpty()) {
        // Several books can carry the same source, so a book that matches but lacks the station
        // doesn't end the search.
        for (int b = 0; b < bookCount(); ++b) {
            Phonebook& pb = *m_books[size_t(b)];
            const int index = pb.source == source ? pb.IndexOfName(station) : -1;
            if (index >= 0) {
                NewSelection(b, index);
                m_settings->setValue(kLastStationKey, station);
                pb.expanded = true;
                break;
            }
        }
    }
    // SelectStation rather than NewSelection: the remembered source and station stay in the
    // settings and can be found again once their book is back.
    if (m_currentBook == -1)
        SelectStation(kLocalBook, 0);
}

// The books must be loaded before this runs, because LoadLastUsedTimes deletes the times of
// stations it can't find. The result tells whether the position changed, not whether the station's
// contents did.
bool phonebookIO::RestoreLastSelection()
{
    const int oldBook = m_currentBook, oldIndex = m_currentIndex;
    LoadLastUsedTimes();
    SelectStationByName(m_settings->value(kLastPhonebookKey).toString(), m_settings->value(kLastStationKey).toString());
    return m_currentBook != oldBook || m_currentIndex != oldIndex;
}

void phonebookIO::SwitchToOrbekApp(bool)
{
    SelectStationByName(QStringLiteral("local.csv"), QStringLiteral("Warten auf Anruf"));
}

void phonebookIO::reloadCurrentStation()
{
}

void phonebookIO::setSipServer(QString srv, QString user)
{
    sipServer = srv;
    sipUser = user;
}

void phonebookIO::setPresence(bool on, int max)
{
    presenceOn = on;
    presenceMax = max;
}

void phonebookIO::AddLocalStation(StationProfile np, int pb, int i)
{
    AddOrReplaceStation(pb, &np, i);
}

// A negative index appends, any other replaces that entry. The station is then saved, selected and
// remembered, and the lists are told last, when the selection is already in place.
void phonebookIO::AddOrReplaceStation(int bk, const StationProfile* station, int index)
{
    Phonebook* b = book(bk);
    if (!b || !station) {
        qWarning("Add Station to unknown phonebook");
        return;
    }
    if (index < 0) {
        const int added = b->AddEntry(station);
        index = added >= 0 ? added : b->count() - 1;
    } else {
        b->ReplaceEntry(index, station);
    }
    // Saving may take in another program's changes to the file: the station is looked up again.
    const std::string row = b->entry(index) ? stationCsvRow(*b->entry(index)) : std::string();
    SavePhonebook(bk);
    // If the station was entry 4 and the merge put two rows before it, its row is found at 6 and 6
    // is selected. Without a match the old index is kept.
    if (const int moved = indexOfRow(bk, row, index); moved >= 0)
        index = moved;
    NewSelection(bk, index);
    emit InitStationList();
}

void phonebookIO::RemoveStation(int bk, int index)
{
    Phonebook* b = book(bk);
    if (!b || !b->entry(index))
        return;
    // SelectStation falls back to entry 0 of the local book, so that book must not run empty.
    if (bk == kLocalBook && b->count() <= 1)
        return;
    if (b->entry(index)->locked)
        return;
    b->RemoveEntry(index);
    // The entry is already gone here, but index - 1 still names its predecessor. When the first
    // entry was removed, the selection moves to the first local station, whichever book it was in.
    if (bk == m_currentBook && index == m_currentIndex) {
        if (index == 0)
            NewSelection(kLocalBook, 0);
        else
            NewSelection(bk, index - 1);
    } else if (bk == m_currentBook && index < m_currentIndex) {
        // The same station stays selected and only its position moves: with entry 5 current,
        // removing entry 2 makes it 4. Nothing is handed to the controller again.
        --m_currentIndex;
    }
    emit InitStationList();
    SavePhonebook(bk);
}

// The local book can't be removed. The URI and History books are only emptied, since their numbers
// are fixed constants and erasing them would shift every book behind them. Any other book goes
// together with all books read from the same file.
void phonebookIO::RemovePhonebook(int bk)
{
    if (bk <= kLocalBook || bk >= bookCount())
        return;
    if (bk == kUriBook || bk == kHistoryBook) {
        m_books[size_t(bk)]->Clear();
        SavePhonebook(bk);
        if (bk == m_currentBook) {
            m_currentBook = m_currentIndex = 0;
            SelectStation(kLocalBook, 0);
        }
        return;
    }
    // Held as a copy, because the loop below erases the book this name comes from and goes on
    // comparing with it.
    const QString file = m_books[size_t(bk)]->file;
    // A file the fixed books also read from (a Folder split of History.csv) is rewritten
    // without the removed books' rows; the fixed books themselves stay.
    int fixedSharer = -1;
    for (int b = 0; b <= kHistoryBook && b < bookCount(); ++b)
        if (m_books[size_t(b)]->file == file)
            fixedSharer = b;
    // The file is deleted only when no fixed book reads it and its name has no path part. Its
    // snapshot goes too, so a later file of that name isn't compared with the old contents.
    if (fixedSharer < 0 && isBareFileName(file)) {
        QFile::remove(m_phonebookPath + file);
        m_snapshots.erase(file);
    }
    bool lostCurrent = false;
    // Walking backwards keeps the numbers of the books still to be visited valid after each erase.
    // The current book number follows: with book 6 current and books 3 and 4 removed, it becomes
    // 5, then 4.
    for (int b = bookCount() - 1; b > kHistoryBook; --b) {
        if (m_books[size_t(b)]->file != file)
            continue;
        m_books.erase(m_books.begin() + b);
        if (b == m_currentBook)
            lostCurrent = true;
        else if (b < m_currentBook)
            --m_currentBook;
    }
    // Must follow the erasing, as the file text is gathered from the books still in the store.
    if (fixedSharer >= 0)
        SavePhonebook(fixedSharer);
    if (lostCurrent) {
        m_currentBook = m_currentIndex = 0;
        SelectStation(kLocalBook, 0);
    }
}

// Records a connection in the History book. A plain connection copies its station and is matched
// by name; a SIP call, or one with stream flags set, is traced to a station through the peer's
// address and matched by server. A known station is replaced where it stands, so its position says
// nothing about how recent it is; the last-used time does.
void phonebookIO::SetCallHistory(initlive* il)
{
    Phonebook* history = book(kHistoryBook);
    if (!il || !il->station || !history)
        return;
    StationProfile copy;
    int index;
    if (!connection_is_sip(il->connection_type) && !(m_lib && m_lib->StreamFlagsSet())) {
        copy = *il->station;
        index = history->IndexOfName(stationText(copy.name));
    } else {
        QString peer = m_lib ? m_lib->SipPeerAddress() : QString();
        peer = peer.section(QLatin1Char('@'), 0, 0);
        const StationProfile* found = nullptr;
        // Visits the local book, then 3, 4 and so on. The URI and History books are left out, so a
        // call isn't matched to its own earlier history entry.
        for (int b = 0; b < bookCount() && !found; b = (b == kLocalBook ? kHistoryBook + 1 : b + 1)) {
            const int i = m_books[size_t(b)]->IndexOfServer(peer);
            if (i >= 0)
                found = m_books[size_t(b)]->entry(i);
        }
        // A peer that no searched book knows leaves no trace in the history.
        if (!found)
            return;
        // The book's station keeps its own settings; only the copy takes the codec, channels,
        // rates and jitter of the call.
        copy = *found;
        copy.encoder = uint8_t(il->codec);
        copy.mode = uint8_t(il->channels);
        copy.sample_rate = il->sample_rate;
        copy.bitrate = il->bitrate;
        copy.jitter = il->jitter;
        index = history->IndexOfServer(stationText(copy.server));
    }
    if (index >= 0) {
        history->ReplaceEntry(index, &copy);
    } else {
        // New entries go to the end, so the front holds the one added longest ago. Each removal
        // moves the current index down with the station it points to.
        while (history->count() >= kHistoryMaxEntries) {
            history->RemoveEntry(0);
            if (m_currentBook == kHistoryBook && m_currentIndex > 0)
                --m_currentIndex;
        }
        index = history->AddEntry(&copy);
    }
    SavePhonebook(kHistoryBook);
    const QString now = lastUsedTextNow();
    history->SetLastUsed(now, index);
    writeLastUsed(history->StationName(index), now);
}

void phonebookIO::updateLastUsed()
{
    Phonebook* b = book(m_currentBook);
    if (!b || !b->entry(m_currentIndex))
        return;
    // Not const, because the UpdateLastUsed signal takes a non-const reference.
    QString now = lastUsedTextNow();
    b->SetLastUsed(now, m_currentIndex);
    // The key is the station name alone, so stations of the same name in different books share one
    // stored time at the next load.
    writeLastUsed(b->StationName(m_currentIndex), now);
    emit UpdateLastUsed(now);
}

// Hands the stored times to every book that has a station of that name and deletes the times of
// names found nowhere. Running it before the books are loaded would therefore wipe them. The old
// group is only pruned, not read for times.
void phonebookIO::LoadLastUsedTimes()
{
    auto anyBookHas = [this](const QString& name) {
        for (const auto& b : m_books)
            if (b->IndexOfName(name) >= 0)
                return true;
        return false;
    };
    for (const QString& key : keysOf(m_settings, kOldLastUsedGroup))
        if (!anyBookHas(key))
            m_settings->remove(kOldLastUsedGroup + QLatin1Char('/') + key);

    const QLocale locale = QLocale::system();
    for (const QString& key : keysOf(m_settings, kLastUsedGroup)) {
        const QString stored = m_settings->value(kLastUsedGroup + QLatin1Char('/') + key).toString();
        const QString text = locale.toString(locale.toDateTime(stored, QLocale::ShortFormat), QLocale::ShortFormat);
        bool found = false;
        for (const auto& b : m_books) {
            const int index = b->IndexOfName(key);
            if (index >= 0) {
                b->SetLastUsed(text, index);
                found = true;
            }
        }
        if (!found)
            m_settings->remove(kLastUsedGroup + QLatin1Char('/') + key);
    }
}

// Gathers the SIP names whose presence is to be watched and marks the stations they come from.
// Only the current station and the History entries can supply a name. The list should come in
// empty, since the times are kept beside it index for index.
void phonebookIO::CollectSubscriptionNames(QStringList* slp)
{
    if (!slp)
        return;
    // Despite the name of the call, the value serves as the server part below: it is compared with
    // sipServer and looked for behind the "@".
    const QString d = m_lib ? m_lib->CurrentSipUser() : QString();
    if (d.isEmpty()) {
        slp->clear();
        return;
    }
    const bool sameServer = sipServer == d;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<qint64> times; // beside *slp, oldest first

    for (int b = 0; b < bookCount(); ++b) {
        Phonebook& pb = *m_books[size_t(b)];
        for (int i = 0; i < pb.count(); ++i) {
            const StationProfile& s = *pb.entry(i);
            const QString server = stationText(s.server);
            if (!connection_is_sip(s.protocol) || server.isEmpty()) {
                pb.setPresenceState(i, kPresenceNone);
                continue;
            }
            const bool isCurrent = b == m_currentBook && i == m_currentIndex;
            // SIP stations of other books keep the presence state they have.
            if (!isCurrent && b != kHistoryBook)
                continue;
            const bool special = server.contains(QLatin1String("autoanswer"))
                || server.contains(QLatin1String("waitforcall")) || server.contains(QLatin1String("dummy"));
            // Drops a port: "studio@host:5060" becomes "studio@host", which is taken as it is when
            // d is "host". A bare "studio" becomes "studio@host" only when the station's user
            // belongs to that server.
            const QString t = server.section(QLatin1Char(':'), 0, 0);
            const QStringList sp = t.split(QLatin1Char('@'));
            const QString user = stationText(s.user);
            const QStringList u = user.section(QLatin1Char(':'), 0, 0).split(QLatin1Char('@'));
            // The current station counts as used right now, so it sorts last and outlives the
            // limit below. A time of 0 means no recorded use.
            const qint64 time = isCurrent ? now : pb.lastUsedMs(i);
            if (time == 0) {
                pb.setPresenceState(i, kPresenceNone);
                continue;
            }
            QString name;
            if (sp.size() == 1) {
                if (user.contains(QLatin1String("Default user")) && sameServer)
                    name = sp[0] + QLatin1Char('@') + d;
                else if (u.size() >= 2 && u[1].contains(d))
                    name = sp[0] + QLatin1Char('@') + d;
            } else if (sp[1].contains(d)) {
                name = t;
            }
            if (name.isEmpty() || special) {
                pb.setPresenceState(i, kPresenceNone);
                continue;
            }
            // Set before the duplicate check, so every entry with this name shows as watched
            // although the name is listed once.
            pb.setPresenceState(i, kPresenceWatched);
            if (slp->contains(name))
                continue;
            // Sorted insertion, oldest first: with times 10 and 30, a new 20 goes in at index 1.
            // Both lists must be changed at the same index.
            qsizetype at = times.size();
            while (at > 0 && times[at - 1] > time)
                --at;
            times.insert(at, time);
            slp->insert(at, name);
        }
    }
    // Names go from the front, the longest unused first: a limit of 5 on seven names drops two. 0
    // means no limit.
    if (presenceMax != 0)
        while (slp->size() > presenceMax)
            slp->removeFirst();
}
