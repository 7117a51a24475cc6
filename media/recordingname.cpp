// File names of recordings: pattern expansion and the scan for the next free counter.

#include "media/recordingwriter.h"

#include <QDir>
#include <QRegularExpression>

#include <climits>

namespace
{

// Stand-ins for the variable tokens while the counter scan builds its expression; pattern and
// base name are cleared of private-use characters first, so nothing else can look like them.
constexpr char16_t kScanCounter = 0xE000;
constexpr char16_t kScanStamp = 0xE001; // "%s"
constexpr char16_t kScanStampT = 0xE002; // "%t"

constexpr int kMaxBaseChars = 100; // [characters] of a caller id or station name in a name
constexpr int kMaxNameBytes = 200; // [bytes] UTF-8; leaves room for "_Backup_..." within 255

// Drops characters that make a name unreadable or misleading in a file list: controls, format
// characters (direction overrides), unpaired surrogates and private-use characters.
QString withoutHiddenCharacters(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t ucs = QChar::surrogateToUcs4(ch, text.at(i + 1));
            const QChar::Category cat = QChar::category(ucs);
            if (cat != QChar::Other_PrivateUse && cat != QChar::Other_Format) {
                out += ch;
                out += text.at(i + 1);
            }
            ++i;
            continue;
        }
        if (ch.isSpace()) {
            out += QLatin1Char(' '); // tabs and line breaks separate words like blanks
            continue;
        }
        switch (ch.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
            continue;
        default:
            out += ch;
        }
    }
    return out;
}

QString cleanBase(const QString& baseName)
{
    QString base = withoutHiddenCharacters(baseName);
    base.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('.'), QLatin1Char(' '));
    if (base.size() > kMaxBaseChars) {
        base.truncate(kMaxBaseChars);
        if (base.back().isHighSurrogate())
            base.chop(1);
    }
    return base;
}

QString counterText(int counter)
{
    return counter >= 100 ? QString::number(counter) : QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0'));
}

// One pass over the pattern, so that a "%n" inside a caller id is never expanded.
QString expand(const QString& pattern, const QString& baseName, int counter, const QDateTime& now, bool scan)
{
    const QString base = cleanBase(baseName);
    const QString pat = withoutHiddenCharacters(pattern);
    QString name;
    for (qsizetype i = 0; i < pat.size(); ++i) {
        const QChar ch = pat.at(i);
        if (ch != QLatin1Char('%') || i + 1 >= pat.size()) {
            name += ch;
            continue;
        }
        const QChar token = pat.at(i + 1);
        switch (token.unicode()) {
        case 'b':
        case 'i':
        case 'd':
            name += base;
            break;
        case 'n':
            name += scan ? QString(QChar(kScanCounter)) : counterText(counter);
            break;
        case 's':
            name += scan ? QString(QChar(kScanStamp))
                         : (counter >= 1 ? now.toString(QStringLiteral("yyMMdd-HHmmss")) : QStringLiteral("000"));
            break;
        case 't':
            name += scan ? QString(QChar(kScanStampT))
                         : (counter >= 1 ? now.toString(QStringLiteral("yy-MM-dd HH-mm-ss")) : QStringLiteral("000"));
            break;
        default:
            name += ch;
            continue;
        }
        ++i;
    }
    name = name.simplified();
    static const QRegularExpression unsafe(QStringLiteral("[\\\\<>:\"/|?*%`']"));
    name.remove(unsafe);
    // A leading dot would hide the file from the user.
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')))
        name.remove(0, 1);
    while (name.toUtf8().size() > kMaxNameBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Recording");
    return name;
}

QString joinPath(const QString& folder, const QString& name)
{
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    return f + QLatin1Char('/') + name + QStringLiteral(".wav");
}

} // namespace

QString RecordingWriter::BuildFileName(
    const QString& folder, const QString& baseName, int counter, const QString& pattern, const QDateTime& now)
{
    return joinPath(folder, expand(pattern, baseName, counter, now, false));
}

int RecordingWriter::NextCounter(const QString& folder, const QString& baseName, const QString& pattern)
{
    if (!pattern.contains(QStringLiteral("%n")))
        return 1;
    const QString scanName = expand(pattern, baseName, 0, QDateTime(), true);
    if (!scanName.contains(QChar(kScanCounter)))
        return 1; // the name was cut before the counter
    QString expr = QStringLiteral("^");
    int counterGroups = 0;
    QString literal;
    auto flush = [&] {
        expr += QRegularExpression::escape(literal);
        literal.clear();
    };
    for (const QChar ch : scanName) {
        switch (ch.unicode()) {
        case kScanCounter:
            flush();
            // The first "%n" is captured; any later one must repeat it.
            expr += counterGroups++ == 0 ? QStringLiteral("(\\d+)") : QStringLiteral("\\1");
            break;
        case kScanStamp:
            flush();
            expr += QStringLiteral("\\d{6}-\\d{6}");
            break;
        case kScanStampT:
            flush();
            expr += QStringLiteral("\\d{2}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}");
            break;
        default:
            literal += ch;
        }
    }
    flush();
    expr += QStringLiteral("\\.wav$");
    const QRegularExpression re(expr);

    // The numeric maximum: sorting names would put 999 after 1000.
    qint64 highest = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = re.match(name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 n = m.capturedView(1).toLongLong(&ok);
        if (ok && n > highest && n < INT_MAX)
            highest = n;
    }
    return static_cast<int>(highest + 1);
}
