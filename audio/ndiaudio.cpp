#include "audio/ndiaudio.h"

#include "audio/ndibase.h"

#include <QtDebug>

#include <cstring>

namespace brenva
{

namespace
{

constexpr int kStopWaitMs = 2000;
constexpr int kMissingAfterMs = 1000;

} // namespace

QString NdiThread::errorText() const
{
    QMutexLocker lock(&m_errorLock);
    return m_error;
}

void NdiThread::setError(const QString& text)
{
    QMutexLocker lock(&m_errorLock);
    m_error = text;
}

void NdiThread::stopAndWait(const char* forcedText)
{
    m_running.store(false);
    if (!isRunning())
        return;
    if (!wait(kStopWaitMs)) {
        qWarning("%s", forcedText);
        wait();
    }
}

int ndi_bytes_per_sample(const QAudioFormat& format)
{
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        return 1;
    case QAudioFormat::Int16:
        return 2;
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        return 4;
    default:
        return 0;
    }
}

// ---- capture --------------------------------------------------------------------------------

NDIaudioCaptureThread::NDIaudioCaptureThread(
    NDIbase* ndi, AudioFormatSlot* format, AudioBlockSink* sink, std::atomic<bool>* missing)
    : m_ndi(ndi)
    , m_format(format)
    , m_sink(sink)
    , m_missing(missing)
{
}

NDIaudioCaptureThread::~NDIaudioCaptureThread()
{
    stopAndWait("NDIaudioCaptureThread::stopThread: Forced to stop thread");
    if (m_ndi)
        m_ndi->destroyReceiver();
}

bool NDIaudioCaptureThread::startThread(int sourceIndex)
{
    if (m_ndi)
        m_ndi->connectReceiver(sourceIndex);
    if (!m_ndi || !m_format || !m_sink || !m_ndi->hasReceiver()) {
        setError(QStringLiteral("NDIaudioRenderThread::startThread: Unable to start NDI input."));
        return false;
    }
    m_running.store(true);
    start(QThread::TimeCriticalPriority);
    return true;
}

void NDIaudioCaptureThread::run()
{
    QElapsedTimer timer;
    timer.start();
    std::atomic<bool> localMissing { false };
    std::atomic<bool>& missingFlag = m_missing ? *m_missing : localMissing;
    while (m_running.load()) {
        int channels = 0, rate = 0;
        int32_t* data = nullptr;
        int64_t timecode = 0;
        const int samples = m_ndi->captureAudio(&channels, &data, &timecode, &rate);
        // A frame that was neither audio nor none comes back without a format: nothing to hand on.
        bool handed = false;
        if (samples > 0 && channels > 0 && rate > 0 && data) {
            if (rate != m_format->format.sampleRate() || channels != m_format->format.channelCount()) {
                m_format->format.setSampleRate(rate);
                m_format->format.setChannelCount(channels);
                m_format->format.setChannelConfig(QAudioFormat::ChannelConfigUnknown);
                m_sink->AudioInputFormatChanged(rate, channels, m_format->bits);
            }
            const int bytes = samples * ndi_bytes_per_sample(m_format->format) * channels;
            const int taken = m_sink->AudioInputBuffer(reinterpret_cast<int*>(data), bytes, timecode / 10);
            if (taken >= bytes) {
                handed = true;
                const bool missing = timecode == 0; // the silence after 120 ms without a frame
                if (missing != missingFlag.load()) {
                    qWarning(missing ? "Audio input Missing Data" : "Audio input Data restored");
                    missingFlag.store(missing);
                }
                timer.restart();
            } else {
                setError(QStringLiteral("NDIaudioCaptureThread::run: Capture Buffer handling UnderrunError"));
            }
        }
        if (!handed && timer.elapsed() >= kMissingAfterMs && !missingFlag.load()) {
            qWarning("Audio input Missing Data");
            missingFlag.store(true);
        }
    }
    if (missingFlag.load())
        qWarning("Audio input Data restored");
    missingFlag.store(false);
    setError(QString());
}

// ---- render ---------------------------------------------------------------------------------

NDIaudioRenderThread::NDIaudioRenderThread(NDIbase* ndi, AudioFormatSlot* format, AudioBlockSink* sink)
    : m_ndi(ndi)
    , m_format(format)
    , m_sink(sink)
{
}

NDIaudioRenderThread::~NDIaudioRenderThread()
{
    stopAndWait("NDIaudioRenderThread::stopThread: Forced to stop thread");
    if (m_ndi)
        m_ndi->destroySender(NDIbase::ClockAudio | NDIbase::AudioUser);
    m_block.reset();
}

bool NDIaudioRenderThread::startThread(int periodMs)
{
    const int rate = m_format ? m_format->format.sampleRate() : 0;
    const int frameBytes = m_format ? ndi_bytes_per_sample(m_format->format) * m_format->format.channelCount() : 0;
    if (m_ndi && m_sink && rate > 0 && frameBytes > 0) {
        m_frames = static_cast<int>(static_cast<int64_t>(periodMs) * rate / 1000);
        if (m_frames <= 0)
            m_frames = 512;
        m_blockBytes = (m_frames * frameBytes) & ~3;
        m_block.reset(new int32_t[static_cast<size_t>(m_blockBytes) / 4 + 1]);
        m_ndi->createSender(NDIbase::ClockAudio | NDIbase::AudioUser);
        // The audio-user bit outlives the sender it asked for: only a sender that exists counts.
        if (m_ndi->hasSender() && (m_ndi->senderKinds() & NDIbase::AudioUser)) {
            m_running.store(true);
            start(QThread::TimeCriticalPriority);
            return true;
        }
    }
    setError(QStringLiteral("NDIaudioRenderThread::startThread: Unable to start NDI output."));
    return false;
}

void NDIaudioRenderThread::run()
{
    const int channels = m_format->format.channelCount();
    const int sampleBytes = ndi_bytes_per_sample(m_format->format);
    const int rate = m_format->format.sampleRate();
    if (rate == 0 || sampleBytes * channels == 0 || m_blockBytes <= 0)
        return;
    while (m_running.load()) {
        const int got = m_sink->AudioOutputBuffer(m_block.get(), m_blockBytes);
        if (got < m_blockBytes) {
            // The rest of the block goes out as silence: the clocked send keeps its pace and the
            // receivers a continuous stream, and this thread never spins.
            std::memset(reinterpret_cast<uint8_t*>(m_block.get()) + std::max(got, 0), 0,
                static_cast<size_t>(m_blockBytes - std::max(got, 0)));
            // A line for the log, like the thread's other errors: not a text for the user.
            setError(QStringLiteral("NDIaudioRenderThread::run: Render Buffer handling UnderrunError %1 %2")
                         .arg(got)
                         .arg(m_blockBytes));
        }
        m_ndi->sendAudio(channels, m_blockBytes / (channels * sampleBytes), m_block.get(), rate);
    }
    setError(QString());
}

// ---- the back end ---------------------------------------------------------------------------

NDIaudio::NDIaudio(NDIbase* ndi, QObject* parent)
    : QObject(parent)
    , m_ndi(ndi)
{
}

NDIaudio::~NDIaudio()
{
    qInfo("StopAudio");
    stopThreads();
}

void NDIaudio::refreshDevices()
{
    if (!m_ndi) {
        m_error = QStringLiteral("No ndiBase");
        return;
    }
    m_selectedCapture = m_selectedRender = -1;
    m_capture.clear();
    const int n = m_ndi->findSources(0);
    for (int i = 0; i < n; ++i)
        m_capture.append({ m_ndi->sourceName(i), i });
    if (m_capture.isEmpty())
        m_error = QStringLiteral("No NDI sources");
    m_render.clear();
    m_render.append({ m_ndi->sourceDisplayName(m_ndi->senderName()), 0 });
}

bool NDIaudio::initDevices(const QString& input, const QString& output, int periodMs)
{
    qInfo("Init NDI");
    qInfo().noquote() << input;
    qInfo().noquote() << output;
    m_period = periodMs < 2 ? 10 : periodMs;
    m_error.clear();
    refreshDevices();
    m_selectedCapture = -1;
    const QString wanted = m_ndi ? m_ndi->sourceDisplayName(input) : input;
    if (m_inputFormat) {
        m_inputFormat->bits = 32;
        m_inputFormat->format.setSampleFormat(QAudioFormat::Int32);
    }
    for (int i = 0; i < m_capture.size(); ++i) {
        if (m_capture[i].name == wanted) {
            m_selectedCapture = i;
            break;
        }
    }
    if (m_selectedCapture < 0) {
        m_error = QStringLiteral("NDIaudio::initCaptureDevice: Unable to find input device: ") + wanted;
        return false;
    }
    m_selectedRender = -1;
    if (m_outputFormat) {
        m_outputFormat->bits = 32;
        m_outputFormat->format.setSampleFormat(QAudioFormat::Int32);
    }
    if (m_render.isEmpty()) {
        m_error = QStringLiteral("NDIaudio::initRenderDevice: Unable to find output device");
        return false;
    }
    m_selectedRender = 0;
    return true;
}

bool NDIaudio::start()
{
    if (!m_error.isEmpty())
        return false;
    startThreads();
    return m_error.isEmpty();
}

void NDIaudio::stop()
{
    qInfo("StopAudio");
    stopThreads();
}

void NDIaudio::startThreads()
{
    const NdiDeviceEntry* capture = selectedCapture();
    if (!capture)
        return;
    const int sourceIndex = capture->sourceIndex;
    stopThreads();
    m_renderThread = std::make_unique<NDIaudioRenderThread>(m_ndi, m_outputFormat, m_sink);
    connect(m_renderThread.get(), &QThread::finished, this, &NDIaudio::threadFinished);
    const bool rendering = m_renderThread->startThread(m_period);
    m_captureThread = std::make_unique<NDIaudioCaptureThread>(m_ndi, m_inputFormat, m_sink, m_missing);
    connect(m_captureThread.get(), &QThread::finished, this, &NDIaudio::threadFinished);
    const bool capturing = m_captureThread->startThread(sourceIndex);
    // Judged by the starts alone: a thread already running may have noted an underrun.
    if (!rendering || !capturing) {
        stopThreads();
        return;
    }
}

void NDIaudio::stopThreads()
{
    m_error.clear();
    if (m_captureThread) {
        m_error = m_captureThread->errorText();
        disconnect(m_captureThread.get(), &QThread::finished, this, &NDIaudio::threadFinished);
        m_captureThread.reset();
    }
    if (m_renderThread) {
        m_error += m_renderThread->errorText();
        disconnect(m_renderThread.get(), &QThread::finished, this, &NDIaudio::threadFinished);
        m_renderThread.reset();
    }
}

} // namespace brenva
