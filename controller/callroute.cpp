#include "controller/callroute.h"

namespace
{

constexpr qsizetype kRecordDestinationBytes = 1024; // with the terminating zero

} // namespace

const char* CallRoute::holdRecordDestination(const QString& text)
{
    m_recordText = text.toUtf8().left(kRecordDestinationBytes - 1);
    return m_recordText.constData();
}

const char* CallRoute::redirect(const QString& destination)
{
    setDestination(destination);
    const QByteArray utf8 = destination.toUtf8();
    m_recordText = utf8.size() < kRecordDestinationBytes ? utf8 : QByteArray();
    return m_recordText.constData();
}

const char* CallRoute::restore(const QString& saved)
{
    setDestination(saved);
    return holdRecordDestination(saved);
}

QString CallRoute::lastConnectedHost() const
{
    const qsizetype colon = lastConnected.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? lastConnected : lastConnected.left(colon);
}
