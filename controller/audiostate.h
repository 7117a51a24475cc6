#pragma once
// The controller's audio state: the device selection and formats, the back ends (ASIO host,
// WASAPI, NDI), the staging blocks of the two device entry points, and the clocks those entry
// points advance (recorded time, play position, time marks). CLiveLib owns one.
//
// Threads: the selection and the back ends belong to the GUI thread; the staging blocks, the
// tone and the clocks belong to the device threads once audio is on (the GUI thread resets
// the clocks; every clock value is atomic).

#include "audio/asiohost.h"
#include "audio/ndiaudio.h"
#include "audio/qiraaudiodevice.h"
#include "audio/sampleconvert.h"
#include "audio/wasapi.h"
#include "platform/jack/jackdriver.h"

#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>

class AudioState
{
public:
    static constexpr int kStagingSamples = 131072; // 512 KiB of 32-bit samples

    AudioState() = default;
    ~AudioState(); // stops the back ends before anything they call into goes
    AudioState(const AudioState&) = delete;
    AudioState& operator=(const AudioState&) = delete;

    // ---- clocks ---------------------------------------------------------------------------
    // Every start of microphone, play and recording: the start mark is now, the others unset.
    void resetTimeMarks(int64_t nowMs);
    // Input thread: a captured block with its device time stamp [us] (0: none).
    void markInput(int64_t timestampUs);
    // Output thread: the first block that went out, at nowMs.
    void markFirstOutput(int64_t nowMs);
    int64_t firstOutputMark() const { return m_firstOutputMark.load(); } // [ms]; -1 none yet

    void resetRecordedTime();
    // Input thread: frames more recorded at rate [Hz]. True when the shown second changed.
    bool countRecorded(int frames, int rate);
    int recordMinutes() const { return m_recordMinutes.load(); }
    int recordSeconds() const { return m_recordSeconds.load(); }

    // The play item's rate [Hz] (0: nothing plays), its remaining samples and the shown time.
    void setPlayClock(int itemRate, int64_t remaining, int minutes, int seconds);
    // The position the player starts from [samples of the item].
    void setPlayPosition(int64_t samples);
    // Output thread: frames at deviceRate [Hz] went out while playing. secondChanged when the
    // shown remaining second changed; positionMs the position to show (lead [ms] before what
    // is heard), or -1 while still within the lead of the start.
    struct PlayStep {
        bool secondChanged = false;
        int positionMs = -1;
    };
    PlayStep advancePlay(int frames, int deviceRate, int leadMs);
    int playMinutes() const { return m_playMinutes.load(); }
    int playSeconds() const { return m_playSeconds.load(); }
    int64_t playedSamples() const { return m_playedSamples.load(); }
    int64_t remainingSamples() const { return m_remainingSamples.load(); }

    // ---- selection (GUI thread) ----------------------------------------------------------
    QString driver;
    QString asioDriverName = QStringLiteral("Off");
    QiraAudioDevice input, output;
    int latency = 0; // [ms]
    bool wasapiStale = false;
    // Set while a start's caller reports its failure itself: no notice of the back end's own.
    bool callerReports = false;
    brenva::AudioFormatSlot inputFormat, outputFormat;
    // read on the device threads; written while audio is off
    std::atomic<int> monoOutput { 0 };
    std::atomic<int> generator { 0 };
    std::atomic<int> inputBits { 32 }; // [bits]
    std::atomic<int> outputBits { 32 }; // [bits]
    // A format the input thread met while it runs (an NDI source that changed); 0 while none.
    // The input thread reads its blocks with it; the controller's tick takes it into its record.
    std::atomic<int> capturedRate { 0 }; // [Hz]
    std::atomic<int> capturedChannels { 0 };
    brenva::ToneGenerator tone; // input thread only once audio is on
    std::unique_ptr<int32_t[]> inStaging { new int32_t[kStagingSamples] };
    std::unique_ptr<int32_t[]> outStaging { new int32_t[kStagingSamples] };

    // ---- back ends (GUI thread) ----------------------------------------------------------
    brenva::JackServerList asioDrivers;
    std::unique_ptr<brenva::AsioHost> asio;
    std::unique_ptr<brenva::Wasapi> wasapi;
    // A fresh enumeration for the device lists while the one above streams: a running back end
    // is never discarded for a list.
    std::unique_ptr<brenva::Wasapi> listing;
    std::unique_ptr<brenva::NDIaudio> ndi;
    QTimer poll; // the back-end watch

private:
    // recording counters (input thread; reset by the GUI thread)
    std::atomic<int64_t> m_recordedFrames { 0 }; // [frames]
    std::atomic<int> m_recordSeconds { 0 }, m_recordMinutes { 0 };
    // play position
    std::atomic<int> m_playItemRate { 0 }; // [Hz]; 0 = none
    std::atomic<int64_t> m_playedSamples { 0 }, m_remainingSamples { 0 }, m_playStartMark { 0 };
    std::atomic<int> m_playSeconds { 0 }, m_playMinutes { 0 };
    // time marks [ms]; -1 = not yet seen
    std::atomic<int64_t> m_startMark { 0 }, m_firstInputMark { -1 }, m_lastInputMark { -1 }, m_firstOutputMark { -1 };
};
