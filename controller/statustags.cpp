/*
 * Builds the tag texts from codec and channel counts and remembers the last list to detect
 * changes.
 */
#include "controller/statustags.h"

#include "engine/tables.h"

QString StatusTags::formatTag(int codec, int channels, bool receive)
{
    // Surround is decided first, so a surround codec with 2 channels gives an empty tag, not "S".
    if (codec_is_surround(codec))
        return channels == 8 ? QStringLiteral("7.1") : channels == 6 ? QStringLiteral("5.1") : QString();
    if (receive && channels == 0)
        return QStringLiteral(" ");
    if (channels == 2)
        return QStringLiteral("S");
    if (channels == 1)
        return QStringLiteral("M");
    return QStringLiteral("%1C").arg(channels);
}

QStringList StatusTags::formatTags(int codec, int channels, bool secure, int receiveCodec, int receiveChannels)
{
    // Always five entries: stereo sent, secured, peer unknown gives "S", "\n", "SC", "\n", " ".
    return { formatTag(codec, channels, false), QStringLiteral("\n"),
        secure ? QStringLiteral("SC") : QStringLiteral("  "), QStringLiteral("\n"),
        formatTag(receiveCodec, receiveChannels, true) };
}

bool StatusTags::replace(const QStringList& tags)
{
    // Compared before the assignment, which would make both lists equal.
    const bool changed = tags != m_tags;
    m_tags = tags;
    return changed;
}
