#include "controller/audiostate.h"

AudioState::~AudioState()
{
    if (asio)
        asio->stopAsio();
    if (wasapi)
        QObject::disconnect(wasapi.get(), nullptr, nullptr, nullptr); // the controller is going
    wasapi.reset(); // stops its loop
    if (ndi)
        QObject::disconnect(ndi.get(), nullptr, nullptr, nullptr);
    ndi.reset(); // stops its threads
}

void AudioState::resetTimeMarks(int64_t nowMs)
{
    m_startMark.store(nowMs > 0 ? nowMs : 0);
    m_firstInputMark.store(-1);
    m_lastInputMark.store(-1);
    m_firstOutputMark.store(-1);
}

void AudioState::markInput(int64_t timestampUs)
{
    if (timestampUs <= 0)
        return;
    const int64_t ms = timestampUs / 1000;
    int64_t unset = -1;
    m_firstInputMark.compare_exchange_strong(unset, ms);
    m_lastInputMark.store(ms);
}

void AudioState::markFirstOutput(int64_t nowMs)
{
    int64_t unset = -1;
    if (m_firstOutputMark.load(std::memory_order_relaxed) < 0)
        m_firstOutputMark.compare_exchange_strong(unset, nowMs);
}

void AudioState::resetRecordedTime()
{
    m_recordedFrames.store(0);
    m_recordSeconds.store(0);
    m_recordMinutes.store(0);
}

bool AudioState::countRecorded(int frames, int rate)
{
    const int64_t recorded = m_recordedFrames.fetch_add(frames, std::memory_order_relaxed) + frames;
    const int64_t seconds = recorded / (rate > 0 ? rate : 48000);
    const int s = static_cast<int>(seconds % 60);
    m_recordMinutes.store(static_cast<int>(seconds / 60));
    return m_recordSeconds.exchange(s) != s;
}

void AudioState::setPlayClock(int itemRate, int64_t remaining, int minutes, int seconds)
{
    m_playItemRate.store(itemRate);
    m_remainingSamples.store(remaining);
    m_playMinutes.store(minutes);
    m_playSeconds.store(seconds);
}

void AudioState::setPlayPosition(int64_t samples)
{
    m_playedSamples.store(samples);
    m_playStartMark.store(samples);
}

AudioState::PlayStep AudioState::advancePlay(int frames, int deviceRate, int leadMs)
{
    PlayStep step;
    const int r = m_playItemRate.load(std::memory_order_relaxed);
    if (r == 0 || deviceRate <= 0)
        return step;
    const int64_t advance = static_cast<int64_t>(r) * frames / deviceRate;
    int64_t played = m_playedSamples.load() + advance;
    int64_t remaining = m_remainingSamples.load();
    if (remaining > 0) {
        remaining -= advance;
        if (remaining < 0) {
            played += remaining;
            remaining = 0;
        }
    }
    m_playedSamples.store(played);
    m_remainingSamples.store(remaining);
    const int64_t seconds = remaining / r + 1;
    const int s = static_cast<int>(seconds % 60);
    m_playMinutes.store(static_cast<int>(seconds / 60));
    step.secondChanged = m_playSeconds.exchange(s) != s;
    const int64_t position = played * 1000 / r;
    if (played - static_cast<int64_t>(leadMs) * r / 1000 > m_playStartMark.load() && position > leadMs)
        step.positionMs = static_cast<int>(position - leadMs);
    return step;
}
