#include "app/tools/updateversionfile.h"

#include <QStringList>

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
    qsizetype at = text.indexOf("history_");
    if (at == 0)
        at = text.indexOf("history_", 1);
    while (at > 0) {
        const qsizetype eq = text.indexOf('=', at + 8);
        if (eq < 0)
            break;
        text[eq] = '\0';
        const QString entry = QString::fromUtf8(text.constData() + at + 8, eq - at - 8);
        if (compareVersions(entry, runningVersion) == 1)
            a.history += entry + valueAt(text, eq + 2);
        at = text.indexOf("history_", at + 8);
    }
    return a;
}
