#pragma once
// The short status tags beside the live window's status: the send format, "SC" for a secured
// stream, the receive format, and "MA" while the input is missing or silent. Keeps the last
// list so a tick only redraws when it changed. GUI thread.

#include <QString>
#include <QStringList>

class StatusTags
{
public:
    // One side's format: "7.1" or "5.1" for a surround codec (nothing for other counts), else
    // "M", "S" or "<n>C"; the receive side shows a blank while the peer's count is unknown.
    static QString formatTag(int codec, int channels, bool receive);
    // The send tag, "\n", "SC" or two blanks, "\n", the receive tag.
    static QStringList formatTags(int codec, int channels, bool secure, int receiveCodec, int receiveChannels);

    // The new list in place of the last one: true when they differ.
    bool replace(const QStringList& tags);
    const QStringList& tags() const { return m_tags; }

private:
    QStringList m_tags;
};
