#pragma once
// The receive statistics the controller keeps between meter ticks for the status block, the
// Info window and the quality figure: the engine's last link and peer statistics, the remote
// level summaries built from the meters, and the history the quality figure compares with.
// CLiveLib owns one; everything here runs on the GUI thread.

#include "controller/clivelib_status.h"

#include <cstdint>

class ReceiveStatistics
{
public:
    static constexpr int kValues = 9; // of each statistics record
    static constexpr int kSummaryTicks = 6; // meter ticks that one level summary spans

    // ---- the engine's statistics --------------------------------------------------------
    // The records the engine just gave.
    void take(const int32_t* peer, const int32_t* link);
    // No statistics (no engine, or a SIP call not streaming).
    void clear();
    const int32_t* link() const { return m_link; }
    const int32_t* peer() const { return m_peer; }
    // The jitter buffer now [ms] and the copies seen of the watched packet (a duplicated
    // stream); 0 while unknown.
    int liveJitterMs() const { return m_link[7]; }
    int duplicateCount() const { return m_link[3]; }
    // Peak jitter [ms].
    double peakJitterMs() const { return double(int64_t(m_link[0]) * m_link[2] / 100); }
    // Packets the jitter graph spans: two seconds' worth, or 32 while unknown.
    int packetRange() const;

    // ---- remote level summaries ---------------------------------------------------------
    // One meter tick's output and input mean levels and local and peer jitter classes; every
    // kSummaryTicks the two level words are built from their maxima.
    void addLevels(int outMean, int inMean, int localClass, int peerClass);
    uint32_t levelWord(int index) const { return index == 0 || index == 1 ? m_levelWord[index] : 0; }
    // One meter tick's channel levels (bar scale); every kSummaryTicks they become the blocks
    // and the values are zeroed for the next span: true then.
    bool addChannelLevels(int nOut, int* out, int nIn, int* in);
    const ChannelLevelBlock* channelLevels(bool input) const { return input ? &m_inBlock : &m_outBlock; }

    // ---- quality ------------------------------------------------------------------------
    // A period of the quality figure begins: a stream that starts (active again) counts from
    // zero.
    void notePeriod(bool active);
    // The error of the last period (0 none .. 1 lost) from what the statistics moved since the
    // previous one: peak jitter against range [ms] (0: not counted), discarded, missing and
    // out-of-sequence packets, and drops of more than a second. periodMs sets how much one step
    // weighs.
    double periodError(int periodMs, int range, int redDrops);

private:
    int32_t m_link[kValues] {}; // last link statistics of the engine
    int32_t m_peer[kValues] {}; // last peer statistics
    // remote level maxima: output mean, output change, input mean, input change, local and
    // peer jitter class
    int m_outMeanMax = 0, m_outChangeMax = 0, m_inMeanMax = 0, m_inChangeMax = 0, m_localClassMax = 0,
        m_peerClassMax = 0;
    int m_prevOutMean = 0, m_prevInMean = 0, m_levelTicks = 0;
    uint32_t m_levelWord[2] {};
    ChannelLevelBlock m_outBlock {}, m_inBlock {};
    int m_channelTicks = 0;
    // quality
    int m_prevMissing = 0, m_prevSequence = 0, m_prevRedDrops = 0;
    bool m_prevActive = false;
};
