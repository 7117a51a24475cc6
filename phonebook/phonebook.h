#pragma once
// One book of stations: a fixed-capacity table of owned StationProfile copies with their
// last-used times and presence states. GUI thread only.

#include "engine/station.h"
#include "engine/util.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

constexpr int kPhonebookMaxEntries = 4096;
// Presence state of an entry nobody watches.
constexpr int kPresenceNone = -2;
// Presence state of a watched entry that has no state yet.
constexpr int kPresenceWatched = -1;

class Phonebook
{
public:
    // label empty: the file name; either way cut at its last '.'.
    Phonebook(const QString& file, const QString& source, const QString& label);
    Phonebook(const Phonebook&) = delete;
    Phonebook& operator=(const Phonebook&) = delete;

    // The caption a book gets for a label (or, when empty, a file name).
    static QString LabelFor(const QString& file, const QString& label);

    QString source; // file name for the fixed books, else the URL or path it came from
    QString file; // bare file name in the phonebook folder
    QString label;
    bool known = false; // label is exactly "known": the chooser hides the book
    bool expanded = false; // the chooser shows the book's folder row open

    int count() const { return int(m_entries.size()); }
    // Null when there is no such entry.
    const StationProfile* entry(int index) const;
    StationProfile* entry(int index);
    QString lastUsedText(int index) const;
    qint64 lastUsedMs(int index) const; // [ms] since the epoch, 0 = never
    int presenceState(int index) const; // kPresenceNone when there is no entry
    void setPresenceState(int index, int state);

    // Appends a copy with "Answer mode" 255 (and "Frames" 0 for ZIVE). -1 when the book is full.
    int AddEntry(const StationProfile* station);
    // Overwrites an entry with an unchanged copy and forgets its time and presence.
    void ReplaceEntry(int index, const StationProfile* station);
    void RemoveEntry(int index);
    void Clear();
    int IndexOfName(const QString& name) const;
    // Case-insensitive substring of "Server"; an empty text matches the first entry.
    int IndexOfServer(const QString& text) const;
    QString StationName(int index) const;
    bool NameEquals(int index, const QString& name) const;
    // The text in the system locale's short date-time format; empty = never used.
    void SetLastUsed(const QString& time, int index);
    // Sets the state of every SIP entry whose address (with domain added when it has none)
    // equals uri, and returns their indexes.
    QList<int> MatchPresence(const QString& uri, const QString& domain, int state);

private:
    struct Entry {
        std::unique_ptr<StationProfile> station;
        QString lastUsedText;
        qint64 lastUsedMs = 0;
        int presenceState = kPresenceNone;
    };
    bool valid(int index) const { return index >= 0 && index < count(); }
    std::vector<Entry> m_entries;
};

// Texts of a station record as the windows see them (UTF-8, zero-terminated in the record).
template <size_t N> QString stationText(const char (&field)[N])
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, N)));
}
// Copies text into the field when its UTF-8 form stays below limit (and fits the field);
// otherwise the field is left empty. A zero byte would cut the text where the reader does not
// expect it, so such a text is refused too.
template <size_t N> bool setStationText(char (&field)[N], const QString& text, size_t limit = N)
{
    const QByteArray utf8 = text.toUtf8();
    if (size_t(utf8.size()) < std::min(limit, N) && !utf8.contains('\0')) {
        copy_bounded(field, utf8.constData());
        return true;
    }
    field[0] = 0;
    return false;
}
// Short date-time text of the system locale and its value; two-digit years are 19xx.
QString lastUsedTextNow();
qint64 lastUsedTextToMs(const QString& text);
