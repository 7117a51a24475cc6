/*
 * Connects a capture and a render device to one audio sink, either through the shared sound server
 * or, in exclusive mode, directly through ALSA. getDeviceInfo() must first fill the device lists;
 * InitWasapi() then picks entries from them and settles the formats, and StartWasapi() creates the
 * one duplex loop that calls captured() and render(). Those calls pass narrow streams straight to
 * the sink and map wider ones through staging buffers. A loop ends through stopThread() on request
 * or through poll() after a failure, and both emit finishedThread().
 */
#include "audio/wasapi.h"

#include "audio/channelmap.h"
#include "platform/alsa/alsaformat.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <cstring>

namespace brenva
{

bool SystemEndpoints::list(EndpointList& out, std::string& error)
{
    return pulse_list_endpoints(std::string(), out, error);
}

// Finding the format means opening the device, so a device that is busy or has no exclusive name
// gives no result. getDeviceInfo() then uses the mix format instead.
std::optional<WaveFormat> SystemEndpoints::bestExclusiveFormat(const EndpointInfo& endpoint, bool capture)
{
    if (endpoint.exclusiveDevice.empty())
        return std::nullopt;
    AlsaFormatTester tester;
    std::string error;
    if (!tester.open(endpoint.exclusiveDevice, capture, error))
        return std::nullopt;
    return findBestFormat(tester);
}

namespace
{

WaveFormat mixFormatOf(const EndpointInfo& e)
{
    WaveFormat f;
    f.channels = e.channels;
    f.rate = e.rate;
    // 24-bit samples are described as lying in 32-bit containers: two channels at 48000 Hz give 8
    // bytes per frame and 384000 bytes per second.
    f.containerBits = e.bits == 24 ? 32 : e.bits;
    f.validBits = e.bits;
    f.channelMask = channelMaskFor(e.channels);
    f.blockAlign = f.channels * f.containerBits / 8;
    f.avgBytesPerSec = f.blockAlign * f.rate;
    return f;
}

// Qt has no 24-bit sample format, so 24 maps to Int32 and the true width has to travel separately
// in the slot's bits.
QAudioFormat::SampleFormat sampleFormatFor(int bits)
{
    return bits == 8 ? QAudioFormat::UInt8 : bits == 16 ? QAudioFormat::Int16 : QAudioFormat::Int32;
}

QString describe(const AudioFormatSlot& f)
{
    return QStringLiteral("%1 Hz, %2 ch, %3 bits").arg(f.format.sampleRate()).arg(f.format.channelCount()).arg(f.bits);
}

} // namespace

// The staging buffers are allocated once here, so mapping channels during a stream needs no
// allocation.
Wasapi::Wasapi(std::unique_ptr<WasapiEndpoints> endpoints)
    : endpoints_(endpoints ? std::move(endpoints) : std::make_unique<SystemEndpoints>())
    , captureStaging_(new int32_t[kStagingSamples])
    , renderStaging_(new int32_t[kStagingSamples])
{
}

// The loop holds a reference to this object and has to end before the members go.
Wasapi::~Wasapi()
{
    stopThread();
}

// At most 64 channels per direction are taken. The selection matters only for streams wider than
// two channels; narrower ones bypass it.
void Wasapi::setChannelSelection(const QList<int>& input, const QList<int>& output)
{
    inCount_ = static_cast<int>(std::min<qsizetype>(input.size(), 64));
    for (int i = 0; i < inCount_; ++i)
        inIndex_[i] = input[i];
    outCount_ = static_cast<int>(std::min<qsizetype>(output.size(), 64));
    for (int i = 0; i < outCount_; ++i)
        outIndex_[i] = output[i];
}

void Wasapi::fail(const QString& text)
{
    error_ = text;
    qWarning().noquote() << text;
}

void Wasapi::getDeviceInfo(const QString& captureName, const QString& renderName)
{
    error_.clear();
    // These point into the two lists cleared next, so they are dropped first.
    chosenCapture_ = chosenRender_ = nullptr;
    capture_.clear();
    render_.clear();
    EndpointList all;
    std::string why;
    serverReached_ = endpoints_->list(all, why);
    if (!serverReached_) {
        qWarning("Wasapi::getDeviceInfo: %s", why.c_str());
        error_ = QStringLiteral("Wasapi::getDeviceInfo: Unable to retrieve capture device collection.");
        return;
    }
    auto walk = [&](const std::vector<EndpointInfo>& list, bool capture) {
        const QString& wanted = capture ? captureName : renderName;
        for (size_t i = 0; i < list.size(); ++i) {
            const EndpointInfo& e = list[i];
            const QString name = QString::fromStdString(e.name);
            // An empty name lists everything. With a name, the default device is kept beside the
            // match, because the selection falls back to it when the name is not found.
            if (!wanted.isEmpty() && name != wanted && !e.isDefault)
                continue;
            WasapiDeviceInfo d;
            d.index = static_cast<int>(i);
            d.name = name;
            d.id = e.id;
            d.exclusiveDevice = e.exclusiveDevice;
            (capture ? d.isDefaultCapture : d.isDefaultRender) = e.isDefault;
            d.minimumPeriodMs = e.minimumPeriodMs;
            d.mixFormat = mixFormatOf(e);
            d.bestFormat = endpoints_->bestExclusiveFormat(e, capture).value_or(d.mixFormat);
            d.valid = 1;
            (capture ? capture_ : render_).append(d);
            // A listing without a capture name handles pending events after each device, since
            // testing formats may take time; user input stays queued until later.
            if (captureName.isEmpty() && QCoreApplication::instance())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    };
    walk(all.render, false);
    walk(all.capture, true);
}

bool Wasapi::InitWasapi(const QString& input, const QString& output, int latencyMs, bool exclusive)
{
    // A complete earlier setup is closed first, which also stops its loop and releases exclusive
    // devices before they are opened again.
    if ((captureReady_ || outputOnly_) && renderReady_)
        deInitWasapi();
    qInfo("InitWasapi");
    qInfo().noquote() << input;
    qInfo().noquote() << output;
    error_.clear();
    deviceMissing_ = false;
    // Only the upper end is limited. Zero and negative values pass through and are replaced by
    // defaults or the device's minimum later.
    latency_ = std::min(latencyMs, kMaxLatencyMs);
    outputOnly_ = input.isEmpty() && !output.isEmpty();
    exclusive_ = exclusive;
    // Capture comes first, and its failure skips render: initDevice() clears error_, so going on
    // would erase the reason for the failure.
    return selectCaptureDevice(input) && selectRenderDevice(output);
}

bool Wasapi::selectCaptureDevice(const QString& name)
{
    chosenCapture_ = nullptr;
    if (outputOnly_ && name.isEmpty())
        return true;
    // The reserved name skips the search by name and goes straight to the default entry.
    if (name != QLatin1String("System default"))
        for (const WasapiDeviceInfo& d : capture_)
            if (d.name == name) {
                chosenCapture_ = &d;
                break;
            }
    // A named device that has disappeared is silently replaced by the default. Only when there is
    // no default either is the device reported missing.
    if (!chosenCapture_)
        for (const WasapiDeviceInfo& d : capture_)
            if (d.isDefaultCapture) {
                chosenCapture_ = &d;
                break;
            }
    if (!chosenCapture_) {
        deviceMissing_ = true;
        fail(QStringLiteral("Wasapi::initCaptureDevice: Unable to find device: ") + name);
        return false;
    }
    return initDevice(true);
}

// Follows the same order as the capture side, but has no way to skip the device: every mode needs
// a render stream.
bool Wasapi::selectRenderDevice(const QString& name)
{
    chosenRender_ = nullptr;
    if (name != QLatin1String("System default"))
        for (const WasapiDeviceInfo& d : render_)
            if (d.name == name) {
                chosenRender_ = &d;
                break;
            }
    if (!chosenRender_)
        for (const WasapiDeviceInfo& d : render_)
            if (d.isDefaultRender) {
                chosenRender_ = &d;
                break;
            }
    if (!chosenRender_) {
        deviceMissing_ = true;
        fail(QStringLiteral("Wasapi::initRenderDevice: Unable to find device: ") + name);
        return false;
    }
    return initDevice(false);
}

// The width comes from bits, not from the Qt sample format, so 24 means packed samples: two
// channels give 6 bytes per frame. On refusal out is unchanged.
bool Wasapi::formatFromAudioFormat(const AudioFormatSlot& f, WaveFormat& out)
{
    const QAudioFormat::SampleFormat sf = f.format.sampleFormat();
    if (f.format.sampleRate() <= 0 || f.format.channelCount() <= 0 || sf == QAudioFormat::Unknown
        || sf == QAudioFormat::Float || f.bits <= 0)
        return false;
    out = WaveFormat();
    out.channels = f.format.channelCount();
    out.rate = f.format.sampleRate();
    out.containerBits = out.validBits = f.bits;
    out.channelMask = channelMaskFor(out.channels);
    out.blockAlign = f.bits * out.channels / 8;
    out.avgBytesPerSec = out.blockAlign * out.rate;
    return true;
}

bool Wasapi::initDevice(bool capture)
{
    const QString who
        = capture ? QStringLiteral("Wasapi::initCaptureDevice") : QStringLiteral("Wasapi::initRenderDevice");
    // The old error and ready flag are withdrawn first, so a failure below cannot leave this
    // direction looking usable. The caller must already have set the chosen device.
    error_.clear();
    (capture ? captureReady_ : renderReady_) = false;
    const WasapiDeviceInfo& d = capture ? *chosenCapture_ : *chosenRender_;
    AudioFormatSlot* slot = capture ? inputFormat_ : outputFormat_;
    if (!slot) {
        fail(who + QStringLiteral(": Unable to retrieve device audio client."));
        return false;
    }
    WaveFormat stream;
    if (exclusive_) {
        stream = d.bestFormat;
        // The lower of the two rates wins. With a best format of 96000 Hz, a slot at 48000 brings
        // the stream down to 48000, while a slot at 192000 is itself lowered to 96000.
        if (slot->format.sampleRate() < stream.rate) {
            stream.rate = slot->format.sampleRate();
            stream.blockAlign = stream.channels * stream.containerBits / 8;
            stream.avgBytesPerSec = stream.blockAlign * stream.rate;
        } else if (slot->format.sampleRate() > stream.rate) {
            slot->format.setSampleRate(stream.rate);
        }
        // The slot takes over the container width, because the sink's blocks are measured with it
        // once the stream runs.
        slot->bits = stream.containerBits;
        slot->format.setSampleFormat(sampleFormatFor(stream.containerBits));
        // For wider devices the slot keeps its own channel count, since captured() and render()
        // map between the device's channels and the selected ones.
        if (stream.channels <= 2) {
            slot->format.setChannelCount(stream.channels);
            slot->format.setChannelConfig(QAudioFormat::ChannelConfigUnknown);
        }
    } else {
        slot->format.setSampleRate(d.mixFormat.rate);
        // Only the Qt format changes here. The slot's bits stay 24, and the stream built from them
        // still carries 24-bit samples.
        if (slot->bits == 24 && d.bestFormat.containerBits == 32)
            slot->format.setSampleFormat(QAudioFormat::Int32);
        if (!formatFromAudioFormat(*slot, stream)) {
            fail(who + QStringLiteral(": Format unsupported"));
            return false;
        }
    }
    // The shared server converts rates and channel layouts; it carries 16, 24 and 32-bit
    // samples only.
    if (stream.containerBits != 16 && stream.containerBits != 24 && stream.containerBits != 32) {
        fail(who + QStringLiteral(": Format unsupported (%1)").arg(stream.containerBits));
        return false;
    }
    qInfo().noquote() << (capture ? "Input format available" : "Output format available") << describe(*slot);
    if (capture)
        qInfo("chosen bits %d Fs %d Samples %d", stream.containerBits, stream.rate, stream.validBits);

    int period;
    if (exclusive_) {
        // A negative latency means 10 ms for render, while capture drops to the device's minimum.
        // With -1 and a minimum of 3 ms, render gets 10 and capture 3.
        const int lat = (!capture && latency_ < 0) ? 10 : latency_;
        period = lat >= d.minimumPeriodMs ? lat : d.minimumPeriodMs;
        PcmFormat pcm;
        pcm.channels = stream.channels;
        pcm.rate = stream.rate;
        pcm.containerBits = stream.containerBits;
        pcm.validBits = stream.validBits;
        auto& dev = capture ? capturePcm_ : renderPcm_;
        if (!dev)
            dev = std::make_unique<AlsaPcm>();
        std::string why;
        // 48000 Hz and 10 ms give 480 frames. The product is formed in 64 bits, a period below 1
        // ms counts as 1, and the result is at least one frame.
        const int frames
            = std::max(1, static_cast<int>(static_cast<int64_t>(stream.rate) * std::max(period, 1) / 1000));
        if (d.exclusiveDevice.empty() || !dev->open(d.exclusiveDevice, capture, pcm, frames, why)) {
            if (!why.empty())
                qWarning("%s", why.c_str());
            fail(capture ? QStringLiteral("Wasapi::captureAudioClient: Could not initialize audio capture client.")
                         : QStringLiteral("Wasapi::initRenderDevice: Could not initialize audio render client."));
            return false;
        }
        (capture ? capturePeriodMs_ : renderPeriodMs_) = period;
        (capture ? captureStream_ : renderStream_) = stream;
        (capture ? captureReady_ : renderReady_) = true;
        return true;
    }
    // Shared mode sets no period of its own; the latency is handed to the server loop in
    // StartWasapi().
    period = 0;
    (capture ? capturePeriodMs_ : renderPeriodMs_) = period;
    (capture ? captureStream_ : renderStream_) = stream;
    (capture ? captureReady_ : renderReady_) = true;
    return true;
}

void Wasapi::deInitWasapi()
{
    qInfo("deInitWasapi");
    // The ALSA loop uses the PCM objects without owning them, so it must end before they are
    // destroyed.
    stopThread();
    captureReady_ = renderReady_ = false;
    chosenCapture_ = nullptr;
    capturePcm_.reset();
    renderPcm_.reset();
}

bool Wasapi::StartWasapi()
{
    // An error left by initialisation blocks the start until another InitWasapi() or the end of a
    // running loop clears it.
    if (!error_.isEmpty())
        return false;
    if ((!captureReady_ && !outputOnly_) || !renderReady_) {
        fail(QStringLiteral("Wasapi::StartWasapi: Wasapi not initialised"));
        return false;
    }
    inBits_ = inputFormat_ ? inputFormat_->bits : 32;
    outBits_ = outputFormat_ ? outputFormat_->bits : 32;
    if (exclusive_)
        return startExclusive();
    PulseDuplex::Config cfg;
    cfg.captureId = outputOnly_ ? std::string() : chosenCapture_->id;
    cfg.renderId = chosenRender_->id;
    cfg.rate = renderStream_.rate;
    cfg.captureChannels = outputOnly_ ? 2 : captureStream_.channels;
    cfg.renderChannels = renderStream_.channels;
    cfg.bits = renderStream_.containerBits;
    // The loop's configuration has a single rate and width, both taken from render. Capture at
    // 44100 Hz beside render at 48000 is therefore refused.
    if (!outputOnly_ && (captureStream_.rate != renderStream_.rate || captureStream_.containerBits != cfg.bits)) {
        // One loop serves both directions, as one clock.
        fail(QStringLiteral("Wasapi::initCaptureDevice: Format unsupported"));
        return false;
    }
    // Zero and negative latencies become 20 ms here.
    cfg.latencyMs = latency_ > 0 ? latency_ : 20;
    const int widest = std::max({ cfg.captureChannels, cfg.renderChannels, inCount_, outCount_, 1 });
    // The block limit guarantees that frames times the widest channel count fits the staging
    // buffers; with 8 channels a block holds at most an eighth of kStagingSamples.
    cfg.maxBlockFrames = std::min(16384, kStagingSamples / widest);
    duplex_ = std::make_unique<PulseDuplex>(static_cast<PulseStreamClient&>(*this));
    // The flag is set before the loop can make its first call and is taken back when the start
    // fails.
    running_ = true;
    std::string why;
    if (!duplex_->start(cfg, why)) {
        running_ = false;
        duplex_.reset();
        fail(QStringLiteral("Wasapi::initCaptureDevice: Unable to start capture stream."));
        qWarning("Wasapi: %s", why.c_str());
        return false;
    }
    return true;
}

bool Wasapi::startExclusive()
{
    if (!renderPcm_ || !renderPcm_->isOpen() || (!outputOnly_ && (!capturePcm_ || !capturePcm_->isOpen()))) {
        fail(QStringLiteral("Wasapi::StartWasapi: Wasapi not initialised"));
        return false;
    }
    const int widest = std::max({ captureStream_.channels, renderStream_.channels, inCount_, outCount_, 1 });
    // The larger device buffer is taken as the largest possible block, and it must fit the staging
    // buffers at the widest channel count.
    const int frames = std::max(outputOnly_ ? 0 : capturePcm_->bufferFrames(), renderPcm_->bufferFrames());
    if (frames * widest > kStagingSamples) {
        fail(QStringLiteral("Wasapi::initCaptureDevice: Format unsupported"));
        return false;
    }
    alsa_ = std::make_unique<AlsaDuplex>(static_cast<AlsaStreamClient&>(*this));
    running_ = true;
    std::string why;
    // A null capture device selects output only. Both devices stay owned by this object and must
    // outlive the loop.
    if (!alsa_->start(outputOnly_ ? nullptr : capturePcm_.get(), *renderPcm_, why)) {
        running_ = false;
        alsa_.reset();
        fail(QStringLiteral("Wasapi::initCaptureDevice: Unable to start capture stream."));
        qWarning("Wasapi: %s", why.c_str());
        return false;
    }
    return true;
}

void Wasapi::StopWasapi()
{
    qInfo("StopWasapi");
    stopThread();
}

// Ends whichever loop exists without touching error_ or emitting anything; the two callers differ
// in both.
void Wasapi::endLoop()
{
    running_ = false;
    if (duplex_) {
        duplex_->stop();
        duplex_.reset();
    }
    if (alsa_) {
        // The count has to be read before the loop object is destroyed.
        if (alsa_->xruns())
            qInfo("Wasapi: %llu xruns recovered", static_cast<unsigned long long>(alsa_->xruns()));
        alsa_->stop();
        alsa_.reset();
    }
}

void Wasapi::stopThread()
{
    // Without a loop nothing happens, so repeated stops emit the signal only once for each loop.
    if (!duplex_ && !alsa_)
        return;
    endLoop();
    // The exchange clears the flag and reports its old value in one step, so the message appears
    // once.
    if (missingInput_ && missingInput_->exchange(false))
        qWarning("Audio input Data restored");
    // A requested stop leaves no error behind, which allows StartWasapi() to run again on the same
    // devices.
    error_.clear();
    emit finishedThread();
}

void Wasapi::poll()
{
    std::string why;
    if (!(duplex_ && duplex_->failed(&why)) && !(alsa_ && alsa_->failed(&why)))
        return;
    // A device or server that went away ends the loop with the error text it had.
    qWarning("Wasapi::run: %s", why.c_str());
    const QString keep = error_;
    endLoop();
    error_ = keep;
    // Only this reason becomes error text. It then blocks StartWasapi() until InitWasapi() clears
    // it; other reasons appear in the log alone.
    if (why == "Render Device unresponsive")
        fail(QStringLiteral("Wasapi::run: Render Device unresponsive"));
    // The loop is already gone when receivers of the signal run.
    emit finishedThread();
}

int Wasapi::captured(const void* data, int bytes, int64_t timestampUs)
{
    if (!sink_ || bytes <= 0)
        return bytes;
    const int channels = captureStream_.channels;
    // One or two channels go to the sink in the device's own buffer, and the sink's answer is
    // returned. Wider streams report all bytes as taken, even when the block is dropped.
    if (channels <= 2)
        return sink_->AudioInputBuffer(static_cast<int*>(const_cast<void*>(data)), bytes, timestampUs);
    const int sampleBytes = captureStream_.containerBits / 8;
    const int frames = bytes / (sampleBytes * channels);
    if (inCount_ <= 0 || frames * inCount_ > kStagingSamples)
        return bytes;
    select_channels(data, channels, sampleBytes, frames, inIndex_, inCount_, captureStaging_.get());
    // With 8 channels of 32 bits, 3840 bytes are 120 frames; two selected channels make a block of
    // 960 bytes. initDevice() leaves slot and stream with the same width, so inBits_ matches the
    // staged samples.
    sink_->AudioInputBuffer(captureStaging_.get(), inCount_ * inBits_ / 8 * frames, timestampUs);
    return bytes;
}

int Wasapi::render(void* data, int bytes)
{
    // Clearing first means that a missing sink, an empty selection or an oversized block is heard
    // as silence.
    std::memset(data, 0, static_cast<size_t>(bytes));
    if (!sink_ || bytes <= 0)
        return bytes;
    const int channels = renderStream_.channels;
    if (channels <= 2) {
        sink_->AudioOutputBuffer(static_cast<int*>(data), bytes);
        return bytes; // a short answer leaves silence behind it
    }
    const int sampleBytes = renderStream_.containerBits / 8;
    const int frames = bytes / (sampleBytes * channels);
    if (outCount_ <= 0 || frames * outCount_ > kStagingSamples)
        return bytes;
    const int want = outCount_ * outBits_ / 8 * frames;
    // The staging buffer still holds the previous block, and a short answer from the sink would
    // replay its tail.
    std::memset(renderStaging_.get(), 0, static_cast<size_t>(want));
    sink_->AudioOutputBuffer(renderStaging_.get(), want);
    spread_channels(renderStaging_.get(), outCount_, sampleBytes, frames, outIndex_, channels, data);
    return bytes;
}

} // namespace brenva
