/*
 * Passes the statistics window's questions on to the engine controller; only callRunning adds a
 * rule, requiring the streaming state plus a microphone, playback, listening or stream-only
 * activity.
 */
#include "app/tools/statisticssource.h"

#include "controller/callstate.h"
#include "controller/clivelib.h"

QString LibStatisticsSource::InfoText(int item)
{
    return m_lib->InfoText(item);
}

int LibStatisticsSource::InfoGraphRange(int item)
{
    return m_lib->InfoGraphRange(item);
}

qint64 LibStatisticsSource::connectionTimeMs() const
{
    return m_lib->connectionTimeMs();
}

bool LibStatisticsSource::callRunning() const
{
    return m_lib->connectState() == ConnectStreaming
        && (m_lib->micOn() || m_lib->playing() || m_lib->listening() || m_lib->streamOnly());
}
