/*
 * Keeps an ordered table of stations, addressed by index, with the time each was last used and its
 * presence state. The accessors accept an index out of range and answer with null, empty text, 0
 * or kPresenceNone, so the -1 of a failed search can be passed straight on. The last use is held
 * twice, as locale text and as the milliseconds derived from it; SetLastUsed() and ReplaceEntry()
 * change both together.
 */
#include "phonebook/phonebook.h"

#include "engine/codec_description.h"
#include "engine/tables.h"

#include <QDateTime>
#include <QLocale>

#include <cstring>

QString lastUsedTextNow()
{
    return QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
}

// Text that does not parse in the current locale gives 0, the same value as "never used".
qint64 lastUsedTextToMs(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // Qt reads two-digit years as 19xx, which keeps stored times in their order.
    const QDateTime t = QLocale::system().toDateTime(text, QLocale::ShortFormat);
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

// Cuts at the last dot only: "rooms.v2.csv" becomes "rooms.v2", and a given label "Studio 2.0"
// becomes "Studio 2".
QString Phonebook::LabelFor(const QString& file, const QString& label)
{
    QString l = label.isEmpty() ? file : label;
    const qsizetype dot = l.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        l.truncate(dot);
    return l;
}

// The parameter hides the member label, hence this->label; known may read it because label is
// declared, and so initialised, before it.
Phonebook::Phonebook(const QString& file, const QString& source, const QString& label)
    : source(source)
    , file(file)
    , label(LabelFor(file, label))
    , known(this->label == QLatin1String("known"))
{
}

const StationProfile* Phonebook::entry(int index) const
{
    return valid(index) ? m_entries[size_t(index)].station.get() : nullptr;
}

StationProfile* Phonebook::entry(int index)
{
    return valid(index) ? m_entries[size_t(index)].station.get() : nullptr;
}

QString Phonebook::lastUsedText(int index) const
{
    return valid(index) ? m_entries[size_t(index)].lastUsedText : QString();
}

qint64 Phonebook::lastUsedMs(int index) const
{
    return valid(index) ? m_entries[size_t(index)].lastUsedMs : 0;
}

int Phonebook::presenceState(int index) const
{
    return valid(index) ? m_entries[size_t(index)].presenceState : kPresenceNone;
}

void Phonebook::setPresenceState(int index, int state)
{
    if (valid(index))
        m_entries[size_t(index)].presenceState = state;
}

int Phonebook::AddEntry(const StationProfile* station)
{
    if (!station || count() >= kPhonebookMaxEntries)
        return -1;
    Entry e;
    e.station = std::make_unique<StationProfile>(*station);
    e.station->answer_mode = 255;
    const CodecDescription* d = codec_description(e.station->encoder);
    if (d && d->front == CodecFront::Zive)
        e.station->frames = 0;
    m_entries.push_back(std::move(e));
    return count() - 1;
}

void Phonebook::ReplaceEntry(int index, const StationProfile* station)
{
    if (!valid(index) || !station)
        return;
    // The record is overwritten in place, so a pointer obtained from entry() stays valid and sees
    // the new values.
    Entry& e = m_entries[size_t(index)];
    *e.station = *station;
    e.lastUsedText.clear();
    e.lastUsedMs = 0;
    e.presenceState = kPresenceNone;
}

void Phonebook::RemoveEntry(int index)
{
    // Later entries move down by one, so indexes kept elsewhere must be adjusted.
    if (valid(index))
        m_entries.erase(m_entries.begin() + index);
}

void Phonebook::Clear()
{
    m_entries.clear();
}

int Phonebook::IndexOfName(const QString& name) const
{
    for (int i = 0; i < count(); ++i)
        if (stationText(m_entries[size_t(i)].station->name) == name)
            return i;
    return -1;
}

int Phonebook::IndexOfServer(const QString& text) const
{
    for (int i = 0; i < count(); ++i)
        if (stationText(m_entries[size_t(i)].station->server).contains(text, Qt::CaseInsensitive))
            return i;
    return -1;
}

QString Phonebook::StationName(int index) const
{
    return valid(index) ? stationText(m_entries[size_t(index)].station->name) : QString();
}

bool Phonebook::NameEquals(int index, const QString& name) const
{
    // Without the range check an empty name would match a missing entry, whose StationName() is
    // empty too.
    return valid(index) && StationName(index) == name;
}

void Phonebook::SetLastUsed(const QString& time, int index)
{
    if (!valid(index))
        return;
    Entry& e = m_entries[size_t(index)];
    e.lastUsedText = time;
    e.lastUsedMs = lastUsedTextToMs(time);
}

QList<int> Phonebook::MatchPresence(const QString& uri, const QString& domain, int state)
{
    QList<int> hits;
    for (int i = 0; i < count(); ++i) {
        Entry& e = m_entries[size_t(i)];
        if (!connection_is_sip(e.station->protocol))
            continue;
        QString address = stationText(e.station->server);
        const qsizetype colon = address.indexOf(QLatin1Char(':'));
        if (colon > 0)
            address.truncate(colon);
        if (!address.contains(QLatin1Char('@')))
            address += QLatin1Char('@') + domain;
        if (address == uri) {
            e.presenceState = state;
            hits.append(i);
        }
    }
    return hits;
}
