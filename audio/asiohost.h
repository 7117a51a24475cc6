#pragma once
// Runs one driver of the driver contract (on Linux a JACK client) as the audio back end: maps
// the selected channels by name onto the driver's, sets the rate, creates the driver's double
// buffers and, in the buffer switch, converts between the driver's samples and the
// controller's interleaved 32-bit blocks.
//
// Threads: everything but the driver callbacks runs on the controller's GUI thread; the
// callbacks run on the driver's thread and call the sink directly, without locks.

#include "audio/audioblocksink.h"
#include "audio/qiraaudiodevice.h"
#include "platform/jack/asiodriver.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

namespace brenva
{

struct AsioHostState {
    long asioVersion = 2;
    long driverVersion = 0;
    char driverName[32] = {};
    char errorMessage[124] = {};
    long inputChannels = 0; // the driver's counts
    long outputChannels = 0;
    long minSize = 0; // [frames]
    long maxSize = 0; // [frames]
    long preferredSize = 0; // [frames]
    long granularity = 0; // [frames]
    double sampleRate = 0; // [Hz]
    bool outputReady = false;
    long inputLatency = 0; // [frames]
    long outputLatency = 0; // [frames]
    long inputBuffers = 0;
    long outputBuffers = 0;
    std::array<AsioBufferInfo, 16> bufferInfos {};
    std::array<AsioChannelInfo, 16> channelInfos {};
};

class AsioHost final : public AsioCallbacks
{
public:
    static constexpr int kMaxBuffers = 16; // inputs and outputs together
    static constexpr int kMaxDriverChannels = 256; // listed and probed per direction
    static constexpr int kStagingSamples = 32768; // 128 KiB of 32-bit samples
    static constexpr int kMaxRateAttempts = 10; // sample-rate switch attempts at start

    explicit AsioHost(AsioDriverList& drivers);
    ~AsioHost() override;
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // The controller's entry points. Set while stopped.
    void setSink(AudioBlockSink* sink) { sink_ = sink; }
    // [ms] between sample-rate attempts (500 in use; tests shorten it).
    void setRateRetryWait(std::chrono::milliseconds wait) { rateWait_ = wait; }

    // The driver's rate when its buffers exist; 1 or 2 on failure (below 10 is failure).
    int startAsio(const QString& driver, QiraAudioDevice input, QiraAudioDevice output, int rate);
    // Starts streaming after a successful startAsio.
    long asioStart();
    void stopAsio();
    void disposeAsio();
    // Loads the driver and fills the channel-name tables; true on failure. The caller releases
    // the driver with asioExit().
    bool probeAsioDriver(const char* driver);
    void asioExit();
    long createAsioBuffers(const QiraAudioDevice& input, const QiraAudioDevice& output);

    // The installed drivers (on Linux the JACK servers that answer now).
    QStringList driverNames();
    // The device-list entries of the selection dialog: with current empty one entry per driver
    // holding only its name; otherwise one entry per output (or input) channel of driver current,
    // named current with that one channel under the driver's channel name. A running driver
    // keeps running.
    QList<QiraAudioDevice> deviceEntries(bool output, const QString& current);
    // The controller's list rule: at most 32 names, each cut to 28 characters and "..." when
    // longer than 32.
    static QStringList listedDriverNames(const QStringList& names);

    int bufferFrames() const { return bufferFrames_; } // [frames]
    bool buffersCreated() const { return buffersCreated_; }
    long probedInputs() const { return probedInputs_; }
    long probedOutputs() const { return probedOutputs_; }
    QString inputChannelName(int i) const;
    QString outputChannelName(int i) const;
    const AsioHostState& state() const { return st_; }
    // Why the last start failed when it was the host's own refusal; empty otherwise.
    QString errorText() const { return errorText_; }
    // The driver's server went away (JACK shut down); any thread.
    bool driverLost(QString* reason = nullptr) const;
    // The driver asked to be set up again (its buffer size changed); cleared by startAsio.
    bool resetRequested() const { return resetRequested_.load(std::memory_order_acquire); }
    int64_t processedFrames() const { return processed_.load(std::memory_order_relaxed); } // [frames]
    AsioDriver* driver() const { return driver_.get(); }

    // The driver callbacks.
    void bufferSwitch(long index, bool direct) override;
    void sampleRateDidChange(double rate) override { }
    long asioMessage(long selector, long value, void* message, double* opt) override;
    AsioTime* bufferSwitchTimeInfo(AsioTime* params, long index, bool direct) override;

private:
    bool loadDriver(const std::string& name);
    bool probeSteps(const std::string& name);
    bool readChannels(AsioDriver& driver);
    void refuse(const QString& text);

    AsioDriverList& drivers_;
    std::unique_ptr<AsioDriver> driver_;
    AudioBlockSink* sink_ = nullptr;
    std::chrono::milliseconds rateWait_ { 500 };
    AsioHostState st_;
    QString errorText_;

    int bufferFrames_ = 128; // [frames]
    int inputChannelCount_ = 0; // channels of the input selection
    int outputChannelCount_ = 0;
    int outputBufferBytes_ = 0; // [bytes] of one output half
    bool buffersCreated_ = false;
    std::atomic<int64_t> processed_ { 0 }; // [frames] since start
    std::atomic<bool> resetRequested_ { false };
    long probedInputs_ = 0;
    long probedOutputs_ = 0;
    std::unique_ptr<std::array<AsioChannelInfo, kMaxDriverChannels>> inputNames_;
    std::unique_ptr<std::array<AsioChannelInfo, kMaxDriverChannels>> outputNames_;

    // Fixed before streaming, read by the driver's thread.
    std::unique_ptr<int32_t[]> staging_;
    std::array<int, kMaxBuffers> inputSlots_ {}; // buffer-table entries in order
    std::array<int, kMaxBuffers> outputSlots_ {};
    AsioTime timeCopy_ {};
};

} // namespace brenva
