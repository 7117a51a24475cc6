#include "media/namepattern.h"

#include <QRegularExpression>
#include <QStringList>

namespace namepattern
{

QString sanitizeName(const QString& name)
{
    QString out = name.simplified();
    static const QString removed = QStringLiteral("\\<>:\"/|?*%`'");
    out.removeIf([](QChar c) { return removed.contains(c); });
    return out;
}

QString safeFileName(const QString& typed)
{
    // A path step is refused, not cleaned into a look-alike name.
    const QStringList steps = typed.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    if (steps.size() > 1)
        for (const QString& s : steps)
            if (s.trimmed() == QLatin1String("..") || s.trimmed() == QLatin1String("."))
                return {};
    const QString clean = sanitizeName(typed);
    bool onlyDots = true;
    for (QChar c : clean)
        onlyDots = onlyDots && c == QLatin1Char('.');
    return onlyDots ? QString() : clean;
}

QString pathInFolder(const QString& folder, const QString& typed, const QString& suffix)
{
    const QString name = safeFileName(typed);
    if (name.isEmpty() || folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + name + suffix;
}

QString beginToken(int index)
{
    return index == 1 ? QStringLiteral("%n") : index == 2 ? QStringLiteral("%s") : QString();
}

QString nameToken(int index)
{
    return index == 1 ? QStringLiteral("%d") : index == 2 ? QStringLiteral("%i") : QStringLiteral("%b");
}

QString endToken(int index)
{
    return beginToken(index);
}

QString patternOf(const Choices& c)
{
    QString p;
    if (c.begin > 0)
        p = beginToken(c.begin) + QLatin1Char('_');
    p += nameToken(c.name);
    if (c.end > 0)
        p += QLatin1Char('_') + endToken(c.end);
    return p;
}

namespace
{

// Later tests win, as the prompt sets its combos one after the other.
void testBeginEnd(const QString& part, int& slot)
{
    if (part.contains(QLatin1Char('n')))
        slot = 1;
    if (part.contains(QLatin1Char('s')))
        slot = 2;
}

void testName(const QString& part, int& slot)
{
    if (part.contains(QLatin1Char('d')))
        slot = 1;
    if (part.contains(QLatin1Char('i')))
        slot = 2;
}

} // namespace

Choices choicesOf(const QString& pattern)
{
    Choices c;
    const QStringList parts = pattern.split(QLatin1Char('_'));
    if (parts.size() == 3) {
        testBeginEnd(parts[0], c.begin);
        testName(parts[1], c.name);
        testBeginEnd(parts[2], c.end);
    } else if (parts.size() == 2) {
        testBeginEnd(parts[0], c.begin);
        testName(parts[0], c.name);
        testName(parts[1], c.name);
        testBeginEnd(parts[1], c.end);
    } else if (parts.size() == 1) {
        testName(parts[0], c.name);
    }
    return c;
}

QString example(
    const QString& pattern, const QString& name, const QString& callerId, const QString& station, const QDateTime& now)
{
    QString e = pattern;
    e.replace(QLatin1String("%b"), name);
    e.replace(QLatin1String("%i"), callerId);
    e.replace(QLatin1String("%d"), station);
    e.replace(QLatin1String("%n"), QLatin1String("001"));
    e.replace(QLatin1String("%s"), now.toString(QStringLiteral("yyMMdd-HHmmss")));
    e.replace(QLatin1Char('_'), QLatin1Char(' '));
    e.replace(QLatin1Char('.'), QLatin1Char(' '));
    return sanitizeName(e);
}

} // namespace namepattern
