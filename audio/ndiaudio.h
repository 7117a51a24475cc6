#pragma once
// NDIaudio: the NDI audio back end. Its input is the audio of one NDI source on the network,
// its output the program's own NDI sender. It lists the sources as capture devices and the own
// sender as the one render device, and runs two threads: the capture thread receives frames
// through NDIbase and hands them to the sink's input entry point; the render thread fetches
// blocks from the sink's output entry point and sends them through the clocked NDI sender,
// whose blocking send paces it.
//
// Threads: creation, listing, initialisation, start and stop on the GUI thread; the two
// threads call the sink directly.

#include "audio/audioblocksink.h"
#include "audio/audioformatslot.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class NDIbase;

namespace brenva
{

struct NdiDeviceEntry {
    QString name;
    int sourceIndex = 0; // in NDIbase's source list; 0 for the render entry
};

// Bytes per sample of a format: unsigned 8-bit 1, 16-bit 2, 32-bit and float 4, else 0.
int ndi_bytes_per_sample(const QAudioFormat& format);

// What both NDI threads share: the error text the controller reads after they end, and the
// cooperative stop.
class NdiThread : public QThread
{
public:
    QString errorText() const;

protected:
    void setError(const QString& text);
    // Tells run() to end and waits; a thread stuck past the wait is logged with forcedText and
    // waited for (never killed).
    void stopAndWait(const char* forcedText);
    std::atomic<bool> m_running { false };

private:
    mutable QMutex m_errorLock;
    QString m_error;
};

class NDIaudioCaptureThread : public NdiThread
{
    Q_OBJECT
public:
    NDIaudioCaptureThread(NDIbase* ndi, AudioFormatSlot* format, AudioBlockSink* sink, std::atomic<bool>* missing);
    ~NDIaudioCaptureThread() override; // stops, then gives the receiver back

    bool startThread(int sourceIndex);

protected:
    void run() override;

private:
    NDIbase* m_ndi;
    AudioFormatSlot* m_format;
    AudioBlockSink* m_sink;
    std::atomic<bool>* m_missing;
};

class NDIaudioRenderThread : public NdiThread
{
    Q_OBJECT
public:
    NDIaudioRenderThread(NDIbase* ndi, AudioFormatSlot* format, AudioBlockSink* sink);
    ~NDIaudioRenderThread() override; // stops, then gives the sender back

    bool startThread(int periodMs);
    int framesPerBlock() const { return m_frames; } // [frames]
    int blockBytes() const { return m_blockBytes; } // [bytes]

protected:
    void run() override;

private:
    NDIbase* m_ndi;
    AudioFormatSlot* m_format;
    AudioBlockSink* m_sink;
    int m_frames = 0;
    int m_blockBytes = 0;
    std::unique_ptr<int32_t[]> m_block;
};

class NDIaudio : public QObject
{
    Q_OBJECT
public:
    explicit NDIaudio(NDIbase* ndi, QObject* parent = nullptr);
    ~NDIaudio() override;

    // Set while stopped.
    void setFormats(AudioFormatSlot* input, AudioFormatSlot* output)
    {
        m_inputFormat = input;
        m_outputFormat = output;
    }
    void setSink(AudioBlockSink* sink) { m_sink = sink; }
    // Kept by the capture thread: set while the source sends nothing, cleared when it ends.
    void setMissingInputFlag(std::atomic<bool>* flag) { m_missing = flag; }

    void refreshDevices();
    bool initDevices(const QString& input, const QString& output, int periodMs);
    bool start();
    void stop();
    void startThreads();
    void stopThreads();

    QString errorText() const { return m_error; }
    int period() const { return m_period; } // [ms]
    const QList<NdiDeviceEntry>& captureDevices() const { return m_capture; }
    const QList<NdiDeviceEntry>& renderDevices() const { return m_render; }
    const NdiDeviceEntry* selectedCapture() const
    {
        return m_selectedCapture >= 0 && m_selectedCapture < m_capture.size() ? &m_capture[m_selectedCapture] : nullptr;
    }
    const NdiDeviceEntry* selectedRender() const
    {
        return m_selectedRender >= 0 && m_selectedRender < m_render.size() ? &m_render[m_selectedRender] : nullptr;
    }
    bool running() const { return m_captureThread || m_renderThread; }
    const NDIaudioRenderThread* renderThread() const { return m_renderThread.get(); }

signals:
    void finishedThread();

public slots:
    void threadFinished() { emit finishedThread(); }

private:
    NDIbase* m_ndi;
    QString m_error;
    AudioFormatSlot* m_inputFormat = nullptr;
    AudioFormatSlot* m_outputFormat = nullptr;
    AudioBlockSink* m_sink = nullptr;
    std::atomic<bool>* m_missing = nullptr;
    QList<NdiDeviceEntry> m_capture, m_render;
    int m_selectedCapture = -1; // index into the lists; -1 none
    int m_selectedRender = -1;
    int m_period = 10; // [ms]
    std::unique_ptr<NDIaudioCaptureThread> m_captureThread;
    std::unique_ptr<NDIaudioRenderThread> m_renderThread;
};

} // namespace brenva
