/*
 * Cuts and tidies the user part of a caller id, maps it character by character, and falls back to
 * a fixed word.
 */
#include "controller/recordname.h"

QString recordNameFromCaller(const QString& callerId)
{
    constexpr int kMaxLength = 64;
    QString name = callerId.section(QLatin1Char('@'), 0, 0);
    // Must precede the character map, which would otherwise turn the colon into '_' and leave
    // "_0000" in the name.
    name.remove(QLatin1String(":0000"));
    name.replace(QLatin1Char('.'), QLatin1Char('-'));
    QString out;
    for (const QChar c : name) {
        if (out.size() >= kMaxLength)
            break;
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
            || u == '_' || u == '+';
        out += plain ? c : QLatin1Char('_');
    }
    bool meaningful = false;
    // Substitutes and signs alone do not count: "***" has become "___" by now and ends as
    // "caller".
    for (const QChar c : out)
        meaningful = meaningful || c.isLetterOrNumber();
    return meaningful ? out : QStringLiteral("caller");
}
