#pragma once
// The system-audio back end behind the "Wasapi" driver texts. Shared mode runs on PulseAudio
// (which PipeWire serves too); exclusive mode negotiates its format on the ALSA hw: device
// behind an endpoint. Endpoint records, negotiation and error texts keep the back end's own
// flow; the stream loop is PulseDuplex's thread (shared) or AlsaDuplex's (exclusive), which
// calls the sink directly.
//
// Threads: everything except the two stream callbacks runs on the controller's GUI thread.

#include "audio/audioblocksink.h"
#include "audio/audioformatslot.h"
#include "audio/exclusiveformat.h"
#include "platform/alsa/alsastream.h"
#include "platform/pulse/pulseendpoint.h"

#include <QAudioFormat>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace brenva
{

struct WasapiDeviceInfo {
    int valid = 0;
    int index = -1; // in its list as the server gave it
    QString name;
    bool isDefaultRender = false;
    bool isDefaultCapture = false;
    WaveFormat mixFormat;
    WaveFormat bestFormat; // the exclusive search's result, or the mix format
    int minimumPeriodMs = 0; // [ms]
    std::string id; // the server's name, for opening the stream
    std::string exclusiveDevice; // the ALSA PCM exclusive mode opens ("hw:CARD,DEV")
};

// What the back end needs of the system: the endpoint list and the exclusive format search.
class WasapiEndpoints
{
public:
    virtual ~WasapiEndpoints() = default;
    virtual bool list(EndpointList& out, std::string& error) = 0;
    virtual std::optional<WaveFormat> bestExclusiveFormat(const EndpointInfo& endpoint, bool capture) = 0;
};

// PulseAudio for the list, ALSA for the exclusive search.
class SystemEndpoints final : public WasapiEndpoints
{
public:
    bool list(EndpointList& out, std::string& error) override;
    std::optional<WaveFormat> bestExclusiveFormat(const EndpointInfo& endpoint, bool capture) override;
};

class Wasapi : public QObject, private PulseStreamClient, private AlsaStreamClient
{
    Q_OBJECT
public:
    static constexpr int kStagingSamples = 131072; // 512 KiB of 32-bit samples
    static constexpr int kMaxLatencyMs = 60;

    explicit Wasapi(std::unique_ptr<WasapiEndpoints> endpoints = nullptr);
    ~Wasapi() override;

    // Set while stopped.
    void setSink(AudioBlockSink* sink) { sink_ = sink; }
    void setFormats(AudioFormatSlot* input, AudioFormatSlot* output)
    {
        inputFormat_ = input;
        outputFormat_ = output;
    }
    // The device channels the controller's channels map to, in order.
    void setChannelSelection(const QList<int>& input, const QList<int>& output);
    // Cleared when the loop ends with the flag set.
    void setMissingInputFlag(std::atomic<bool>* flag) { missingInput_ = flag; }

    void getDeviceInfo(const QString& captureName, const QString& renderName);
    bool InitWasapi(const QString& input, const QString& output, int latencyMs, bool exclusive);
    void deInitWasapi();
    bool StartWasapi();
    void StopWasapi();
    // Cooperative: the loop is told to end and joined; never killed.
    void stopThread();
    // Controller timer: notices a loop that ended by itself and reports it like a thread end.
    void poll();

    QString errorText() const { return error_; }
    // The last listing reached the sound server (false: none runs for this user).
    bool serverReached() const { return serverReached_; }
    // The last set-up failed because the named device (or a default one) is not there.
    bool deviceMissing() const { return deviceMissing_; }
    const QList<WasapiDeviceInfo>& captureDevices() const { return capture_; }
    const QList<WasapiDeviceInfo>& renderDevices() const { return render_; }
    const WasapiDeviceInfo* chosenCapture() const { return chosenCapture_; }
    const WasapiDeviceInfo* chosenRender() const { return chosenRender_; }
    bool outputOnly() const { return outputOnly_; }
    bool isRunning() const { return running_; }
    int latency() const { return latency_; } // [ms]
    int capturePeriodMs() const { return capturePeriodMs_; } // [ms] the stream would use
    int renderPeriodMs() const { return renderPeriodMs_; }
    // Exclusive loop: blocks rendered and xruns recovered since the start.
    uint64_t exclusiveBlocks() const { return alsa_ ? alsa_->blocks() : 0; }
    uint64_t exclusiveXruns() const { return alsa_ ? alsa_->xruns() : 0; }

    // Shared by the exclusive search and the format builder.
    static bool formatFromAudioFormat(const AudioFormatSlot& format, WaveFormat& out);

signals:
    void finishedThread();

public slots:
    void threadFinished() { emit finishedThread(); }

private:
    bool selectCaptureDevice(const QString& name);
    bool selectRenderDevice(const QString& name);
    bool initDevice(bool capture);
    void fail(const QString& text);

    int captured(const void* data, int bytes, int64_t timestampUs) override;
    int render(void* data, int bytes) override;

    std::unique_ptr<WasapiEndpoints> endpoints_;
    QString error_;
    QList<WasapiDeviceInfo> capture_, render_;
    const WasapiDeviceInfo* chosenCapture_ = nullptr;
    const WasapiDeviceInfo* chosenRender_ = nullptr;
    WaveFormat captureStream_, renderStream_;
    bool captureReady_ = false, renderReady_ = false;
    bool exclusive_ = false;
    bool serverReached_ = false;
    bool deviceMissing_ = false;
    bool outputOnly_ = false;
    int latency_ = 0; // [ms]
    int capturePeriodMs_ = 0, renderPeriodMs_ = 0; // [ms]
    bool running_ = false;
    AudioFormatSlot* inputFormat_ = nullptr;
    AudioFormatSlot* outputFormat_ = nullptr;
    AudioBlockSink* sink_ = nullptr;
    std::atomic<bool>* missingInput_ = nullptr;
    // Fixed while the loop runs.
    int inIndex_[64] = {}, outIndex_[64] = {};
    int inCount_ = 0, outCount_ = 0;
    int inBits_ = 32, outBits_ = 32;
    std::unique_ptr<int32_t[]> captureStaging_, renderStaging_;
    std::unique_ptr<PulseDuplex> duplex_;
    // Exclusive mode: the PCMs are opened by the device set-up and driven by the loop.
    std::unique_ptr<AlsaPcm> capturePcm_, renderPcm_;
    std::unique_ptr<AlsaDuplex> alsa_;
    bool startExclusive();
    void endLoop();
};

} // namespace brenva
