#include "app/tools/updateversionfile.h"

#include <QStringList>

#include <algorithm>

int compareVersions(const QString& newv, const QString& oldv)
{
    const QStringList n = newv.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList o = oldv.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (n.size() != o.size())
        return n.size() > o.size() ? 1 : -1;
    for (qsizetype i = 0; i < n.size(); ++i) {
        bool ok = false;
        qlonglong a = n[i].toLongLong(&ok);
        if (!ok)
            a = 0;
        qlonglong b = o[i].toLongLong(&ok);
        if (!ok)
            b = 0;
        if (a != b)
            return a > b ? 1 : -1;
    }
    return 0;
}

namespace
{

// The text from at up to the next zero byte (an ended quoted value), or to the end.
QString valueAt(const QByteArray& text, qsizetype at)
{
    if (at < 0 || at >= text.size())
        return {};
    qsizetype end = text.indexOf('\0', at);
    if (end < 0)
        end = text.size();
    return QString::fromUtf8(text.constData() + at, end - at);
}

} // namespace

UpdateAnnouncement parseVersionFile(const QByteArray& body, const QString& runningVersion)
{
    UpdateAnnouncement a;
    const qsizetype versionAt = body.indexOf("version=");
    const qsizetype instructionsAt = body.indexOf("instructions=");
    QByteArray text = body;
    // Every quote ends a value.
    text.replace('"', '\0');
    if (versionAt >= 0) {
        a.hasVersion = true;
        a.version = valueAt(text, versionAt + 9);
    }
    if (const qsizetype at = text.indexOf("download="); at >= 0) {
        a.hasDownload = true;
        a.download = valueAt(text, at + 10);
    }
    if (instructionsAt >= 0) {
        a.hasInstructions = true;
        a.instructions = valueAt(text, instructionsAt + 14);
    }
    // One pass over the history entries: each takes the first "=" after it that no earlier
    // entry took, so the positions of those "=" only grow, and so do the ends of the values.
    // A key too long for a version and what would pass the history's bound are left out, so
    // that a hostile file can make neither the work nor the stored text grow faster than itself.
    qsizetype eq = -1; // the "=" the last entry took
    qsizetype valueEnd = -1; // the next zero byte at or after the last value's start
    qsizetype at = text.indexOf("history_");
    if (at == 0)
        at = text.indexOf("history_", 1);
    while (at > 0) {
        eq = text.indexOf('=', std::max(at + 8, eq + 1));
        if (eq < 0)
            break;
        const qsizetype keyLength = eq - at - 8;
        const qsizetype valueStart = eq + 2;
        if (keyLength <= kMaxHistoryKey) {
            const QString entry = QString::fromUtf8(text.constData() + at + 8, keyLength);
            if (compareVersions(entry, runningVersion) == 1) {
                QString value;
                if (valueStart < text.size()) {
                    if (valueEnd < valueStart) {
                        valueEnd = text.indexOf('\0', valueStart);
                        if (valueEnd < 0)
                            valueEnd = text.size();
                    }
                    // Zero bytes only ever stand where a quote or the file put them, never
                    // past this value's start, so the end found once serves every later value
                    // that starts before it.
                    if (valueEnd - valueStart + entry.size() + a.history.size() > kMaxHistory)
                        break;
                    value = QString::fromUtf8(text.constData() + valueStart, valueEnd - valueStart);
                } else if (entry.size() + a.history.size() > kMaxHistory) {
                    break;
                }
                a.history += entry + value;
            }
        }
        at = text.indexOf("history_", at + 8);
    }
    return a;
}
