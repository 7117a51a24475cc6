#include "logging/logloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace
{

constexpr qint64 kDay = 86400000; // [ms]
// A time that goes back by less than this is the clock being set, not a midnight.
constexpr qint64 kMidnightJump = kDay / 2; // [ms]
constexpr qint64 kChunk = 4 << 20; // [bytes] read at a time

int msOfDay(const QTime& t)
{
    return t.isValid() ? t.msecsSinceStartOfDay() : 0;
}

} // namespace

QString dayDisplayText(QDate date)
{
    return QLocale::system().toString(date, QStringLiteral("d MMMM yyyy"));
}

void parseCegText(const QByteArray& text, CegLoad& load)
{
    qint64 offset = 0; // [ms] a day for every midnight this file passed
    qint64 last = -1;
    bool first = true;
    QString format;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(start, end - start).trimmed();
        start = end + 1;
        const qsizetype comma = line.indexOf(',');
        if (comma < 0)
            continue;
        const QByteArray f0 = line.left(comma);
        QByteArray f1 = line.mid(comma + 1);
        if (const qsizetype more = f1.indexOf(','); more >= 0)
            f1 = f1.left(more);
        if (f1.contains("Delta") || f1.contains("Maximum"))
            continue;
        if (first) {
            if (f0.count(':') == 1) {
                load.resolution = 60000;
                format = QStringLiteral("hh:mm");
            } else if (f0.contains('.')) {
                load.resolution = 0;
                format = QStringLiteral("hh:mm:ss.zzz");
            } else {
                load.resolution = 1000;
                format = QStringLiteral("hh:mm:ss");
            }
        }
        const QTime t = QTime::fromString(QString::fromLatin1(f0), format);
        const qint64 ms = msOfDay(t);
        if (first) {
            load.beginnings << QTime::fromMSecsSinceStartOfDay(int(ms / 1000 * 1000));
            first = false;
        }
        qint64 at = offset + ms;
        if (last >= 0 && at < last && last - at > kMidnightJump) {
            offset += kDay;
            at += kDay;
        }
        last = std::max(last, at);
        bool ok = false;
        const int value = f1.trimmed().toInt(&ok);
        load.points << GraphPoint { ok ? std::max(value, 0) : 0, at };
    }
}

CegLoad loadCegFiles(const QString& folder, QDate date, const QString& name)
{
    CegLoad load;
    if (!date.isValid())
        return load;
    const QDir dir(folder + QStringLiteral("/CEG/"));
    const QStringList files
        = dir.entryList({ QStringLiteral("%1-*-%2.csv").arg(date.toString(QStringLiteral("yyyyMMdd")), name) },
            QDir::Files, QDir::Name);
    for (const QString& f : files) {
        QFile file(dir.filePath(f));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Each file is a recording of its own: its own midnight count.
        parseCegText(file.read(64 << 20), load);
    }
    return load;
}

QStringList logFilesFor(const QString& folder, int loggingDays, QDate date)
{
    QString name;
    switch (loggingDays) {
    case 0:
    case 1:
        name = QStringLiteral("log.csv");
        break;
    case 2:
        name = QStringLiteral("log.%1.csv").arg(date.dayOfYear() % 2);
        break;
    case 3:
        name = QStringLiteral("log.%1.csv").arg(date.dayOfWeek());
        break;
    case 4:
        name = QStringLiteral("log.%1.csv").arg(date.day(), 2, 10, QLatin1Char('0'));
        break;
    case 5:
        name = QStringLiteral("log.%1.csv").arg(date.dayOfYear(), 3, 10, QLatin1Char('0'));
        break;
    case 6:
        name = QStringLiteral("log.%1.%2.csv").arg(date.year()).arg(date.dayOfYear(), 3, 10, QLatin1Char('0'));
        break;
    default:
        break;
    }
    const QDir dir(folder);
    if (!name.isEmpty() && QFileInfo::exists(dir.filePath(name)))
        return { name };
    return dir.entryList({ QStringLiteral("log*.csv") }, QDir::Files, QDir::Name);
}

void LogTextReader::parseLines(const QByteArray& text, QDate date, int mode, Result& out, QString& previousText)
{
    const QByteArray kind = mode == Calls ? QByteArrayLiteral("Call") : QByteArrayLiteral("SIP");
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const qsizetype lineStart = start, lineEnd = end;
        start = end + 1;
        // Fields 0 to 3 at '|'; a '|' inside the message starts a further field.
        qsizetype bars[4];
        int n = 0;
        for (qsizetype i = lineStart; i < lineEnd && n < 4; ++i)
            if (text[i] == '|')
                bars[n++] = i;
        if (n < 3)
            continue;
        const qsizetype f3End = n == 4 ? bars[3] : lineEnd;
        const QByteArrayView field2(text.constData() + bars[1] + 1, bars[2] - bars[1] - 1);
        if (!field2.contains(kind))
            continue;
        const QDateTime when = QDateTime::fromString(
            QString::fromLatin1(text.constData() + bars[0] + 1, bars[1] - bars[0] - 1), Qt::ISODate);
        if (!when.isValid())
            continue;
        const QDate day = when.date();
        if (!out.days.contains(day))
            out.days.insert(day, dayDisplayText(day));
        if (day != date)
            continue;
        QString message = QString::fromUtf8(text.constData() + bars[2] + 1, f3End - bars[2] - 1);
        message.remove(QLatin1Char('\r'));
        message.remove(QLatin1Char('\n'));
        if (message == previousText || message.contains(QLatin1String("UDP")) || message.contains(QLatin1String("...")))
            continue;
        const qint64 ms = when.time().msecsSinceStartOfDay();
        out.entries << LogEntry { message, ms };
        const QTime at = when.time();
        if (!out.events.contains(at)) {
            if (mode == Calls) {
                if (message.contains(QLatin1String("Connected")))
                    out.events.insert(at, message);
            } else if (message.startsWith(QLatin1String(" 2"))
                && (previousText.startsWith(QLatin1String(" 1")) || previousText.startsWith(QLatin1String(" 3")))) {
                out.events.insert(at, previousText);
            }
        }
        previousText = message;
    }
}

LogTextReader::Result LogTextReader::read(
    const QString& folder, int loggingDays, QDate date, int mode, const std::atomic<bool>* cancel)
{
    if (date != m_date || mode != m_mode || folder != m_folder || loggingDays != m_loggingDays) {
        m_files.clear();
        m_date = date;
        m_mode = mode;
        m_folder = folder;
        m_loggingDays = loggingDays;
    }
    Result all;
    if (!date.isValid())
        return all;
    const QDir dir(folder);
    const QStringList names = logFilesFor(folder, loggingDays, date);
    const QString ownDay = QStringLiteral("log.%1.csv").arg(date.dayOfYear(), 3, 10, QLatin1Char('0'));
    for (const QString& name : names) {
        const QStringList parts = name.split(QLatin1Char('.'));
        if (parts.size() == 4) {
            bool okYear = false, okDay = false;
            const int year = parts[1].toInt(&okYear), dayOfYear = parts[2].toInt(&okDay);
            const QDate fileDay = okYear && okDay ? QDate(year, 1, 1).addDays(dayOfYear - 1) : QDate();
            if (fileDay.isValid() && fileDay != date) {
                all.days.insert(fileDay, dayDisplayText(fileDay));
                continue;
            }
        } else if (parts.size() == 3 && parts[1].size() == 3 && name != ownDay) {
            continue;
        }
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        FileState& state = m_files[name];
        const qint64 size = file.size();
        if (size < state.offset) // emptied or replaced: from the start
            state = FileState {};
        state.size = size;
        if (!file.seek(state.offset))
            continue;
        while (state.offset < size) {
            if (cancel && cancel->load())
                return all;
            QByteArray chunk = file.read(kChunk);
            if (chunk.isEmpty())
                break;
            // Only whole lines; the rest is read again next time.
            const qsizetype lastLine = chunk.lastIndexOf('\n');
            if (lastLine < 0) {
                if (chunk.size() < kChunk)
                    break; // a line still being written
                state.offset += chunk.size(); // one line longer than a chunk: dropped
                continue;
            }
            chunk.truncate(lastLine + 1);
            parseLines(chunk, date, mode, state.result, state.previousText);
            state.offset += chunk.size();
            file.seek(state.offset);
        }
        all.entries += state.result.entries;
        for (auto it = state.result.days.cbegin(); it != state.result.days.cend(); ++it)
            all.days.insert(it.key(), it.value());
        for (auto it = state.result.events.cbegin(); it != state.result.events.cend(); ++it)
            if (!all.events.contains(it.key()))
                all.events.insert(it.key(), it.value());
    }
    return all;
}
