/*
 * Turns raw engine records and meter ticks into summaries and an error figure. take replaces the
 * records that packetRange and periodError read, while addLevels and addChannelLevels count ticks
 * and publish once every kSummaryTicks. For the error figure, notePeriod must run before
 * periodError, which then moves the stored baselines on to the current counters.
 */
#include "controller/receivestatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

void ReceiveStatistics::take(const int32_t* peer, const int32_t* link)
{
    std::copy(peer, peer + kValues, m_peer);
    std::copy(link, link + kValues, m_link);
}

void ReceiveStatistics::clear()
{
    if (m_link[0] != 0) {
        std::fill(std::begin(m_link), std::end(m_link), 0);
        std::fill(std::begin(m_peer), std::end(m_peer), 0);
    }
}

int ReceiveStatistics::packetRange() const
{
    const int packets = 2 * int(int64_t(m_link[2]) * m_link[4] / 1000);
    return packets ? packets : 32;
}

void ReceiveStatistics::addLevels(int a, int b, int c, int d)
{
    m_outMeanMax = std::max(m_outMeanMax, a);
    m_inMeanMax = std::max(m_inMeanMax, b);
    m_localClassMax = std::max(m_localClassMax, c);
    m_peerClassMax = std::max(m_peerClassMax, d);
    // The square root stretches small changes so that they still show: 10 to 50 gives sqrt(40 *
    // 79), cut to 56. A level of 80 reports 80 whatever came before.
    auto change
        = [](int now, int before) { return now == 80 ? 80 : int(std::sqrt(double(std::abs(now - before)) * 79.0)); };
    m_outChangeMax = std::max(m_outChangeMax, change(a, m_prevOutMean));
    m_inChangeMax = std::max(m_inChangeMax, change(b, m_prevInMean));
    m_prevOutMean = a;
    m_prevInMean = b;
    if (++m_levelTicks < kSummaryTicks)
        return;
    auto byte = [](int v) { return uint32_t(v) & 0xFFu; };
    m_levelWord[0]
        = (byte(m_inMeanMax) << 24) | (byte(m_inChangeMax) << 16) | (byte(m_outMeanMax) << 8) | byte(m_outChangeMax);
    m_levelWord[1] = (byte(m_peerClassMax) << 8) | byte(m_localClassMax);
    m_outMeanMax = m_outChangeMax = m_inMeanMax = m_inChangeMax = m_localClassMax = m_peerClassMax = 0;
    m_levelTicks = 0;
}

bool ReceiveStatistics::addChannelLevels(int nOut, int* out, int nIn, int* in)
{
    if (++m_channelTicks < kSummaryTicks)
        return false;
    auto take = [](ChannelLevelBlock& block, int n, int* values) {
        block = ChannelLevelBlock {};
        n = values ? std::clamp(n, 0, 8) : 0;
        block.count = uint8_t(n);
        for (int i = 0; i < n; ++i) {
            block.level[i] = uint8_t(values[i] & 0xFF);
            values[i] = 0;
        }
    };
    take(m_outBlock, nOut, out);
    take(m_inBlock, nIn, in);
    m_channelTicks = 0;
    return true;
}

void ReceiveStatistics::notePeriod(bool active)
{
    // Only the step from inactive to active clears the baselines; otherwise a new stream's
    // counters would be compared with those of the old one.
    if (active && !m_prevActive)
        m_prevMissing = m_prevSequence = m_prevRedDrops = 0;
    m_prevActive = active;
}

double ReceiveStatistics::periodError(int periodMs, int range, int redDrops)
{
    // Longer periods weaken each step: n is 1 below 1000 ms, 2 below 10000 ms, then periodMs /
    // 2000 in whole numbers. Three more missing packets in 10000 ms give 3 / 5 = 0.6. The largest
    // term wins; they are not summed.
    const double n = periodMs < 1000 ? 1 : periodMs < 10000 ? 2 : periodMs / 2000;
    const int32_t* link = m_link;
    double e = 0;
    if (range != 0)
        e = std::max(e, peakJitterMs() / range);
    int f = 2 * int(int64_t(link[4]) * link[2] / 1000);
    if (f == 0)
        f = 32;
    e = std::max(e, link[5] * 0.5 / f);
    if (link[6] != m_prevMissing)
        e = std::max(e, (link[6] - m_prevMissing) / n);
    m_prevMissing = link[6];
    if (link[1] != m_prevSequence)
        e = std::max(e, (link[1] - m_prevSequence) * 0.3 / n);
    m_prevSequence = link[1];
    if (redDrops != m_prevRedDrops)
        e = std::max(e, (redDrops - m_prevRedDrops) / n);
    m_prevRedDrops = redDrops;
    return e;
}
