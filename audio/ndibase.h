#pragma once
// NDIbase: the program's binding to the NDI run-time. It loads the run-time once for the
// process, keeps the list of NDI sources on the network, turns source names into the names the
// user sees, and owns the program's one NDI sender (shared by the NDI audio output and the
// video path's NDI output) and one NDI receiver (the NDI audio input). Without a run-time every
// operation does nothing: no sources, silence in, nothing out.
//
// Threads: loading, listing and the identity on the GUI thread; captureAudio on the NDI
// capture thread; sendAudio on the NDI render thread or the controller's output path;
// playframe on the video decoders' threads. Sender and receiver are created and destroyed on
// the threads that start and stop their users; the sender's lifetime is guarded so that a
// send on another thread never meets a destroyed sender.

#include "platform/ndi/ndiruntime.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace brenva
{

// One initialised run-time with its finder and the current source list.
class NdiBinding
{
public:
    // Initialises the run-time. A failed initialisation logs "Cannot run NDI." and leaves the
    // binding absent.
    explicit NdiBinding(std::unique_ptr<ndi::Runtime> runtime);
    ~NdiBinding();
    NdiBinding(const NdiBinding&) = delete;
    NdiBinding& operator=(const NdiBinding&) = delete;

    bool present() const { return m_finder != nullptr; }
    const ndi::Api& api() const { return m_runtime->api(); }

    // Waits up to waitMs for a change first (0: no wait), then takes the run-time's list.
    int findSources(unsigned waitMs);
    int sourceCount() const;
    // The source's NDI name and URL, copied; false outside the list.
    bool source(int index, std::string& name, std::string& url) const;
    // The local host name in upper case, set the first time a list came back; empty before.
    QString localHost() const;

    // The process's binding: null until loadProcessRuntime found and initialised one.
    static NdiBinding* process();
    // Loads "<NDI_RUNTIME_DIR_V5>/libndi.so.5" once for the process (nothing when a run-time
    // was loaded before). A missing library or entry leaves NDI absent without a message.
    static void loadProcessRuntime();

private:
    void takeList();

    std::unique_ptr<ndi::Runtime> m_runtime;
    ndi::FindInstance m_finder = nullptr;
    mutable std::mutex m_listLock;
    std::vector<std::pair<std::string, std::string>> m_sources; // NDI name, URL
    QString m_localHost;
};

} // namespace brenva

class NDIbase
{
public:
    static constexpr int kReceiveSamples = 131072; // receive buffer [samples, all channels]
    static constexpr int kMaxChannels = 64; // of a received frame
    static constexpr int kCaptureWaitMs = 120;

    // Sender kinds: who needs the sender (a user bit each), and which clocks it runs.
    enum Kind { ClockAudio = 1, ClockVideo = 2, AudioUser = 4, VideoUser = 8 };
    static constexpr int kUsers = AudioUser | VideoUser;

    // binding null: the process's run-time (once NDIbase::loadRuntime has loaded it).
    explicit NDIbase(brenva::NdiBinding* binding = nullptr);
    ~NDIbase();
    NDIbase(const NDIbase&) = delete;
    NDIbase& operator=(const NDIbase&) = delete;

    // With true loads the process's run-time (once; nothing unloads it while the program runs).
    static void loadRuntime(bool load);
    bool runtimePresent() const { return binding() != nullptr; }

    int findSources(unsigned waitMs);
    int sourceCount() const;
    QString sourceName(int index) const; // the NDI name; empty outside the list
    QString sourceDisplayName(const QString& name) const;

    void connectReceiver(int sourceIndex);
    void destroyReceiver();
    bool hasReceiver() const { return m_receiver != nullptr; }
    // Capture thread: the next block of received audio, or after kCaptureWaitMs without a frame
    // 120 ms of silence with time code 0. A frame larger than the receive buffer comes in
    // pieces over consecutive calls. A frame that is neither audio nor none, or one that is
    // refused, returns the previous count and leaves the outputs as the caller set them.
    int captureAudio(int* channels, int32_t** data, int64_t* timecode, int* rate);
    // Received audio frames refused for an impossible format.
    uint64_t refusedFrames() const { return m_refused.load(); }

    void createSender(int kinds);
    // The users in kinds are done with the sender; it goes when no user holds it any more.
    void destroySender(int kinds);
    int senderKinds() const { return m_senderKinds.load(); }
    bool hasSender() const;
    void sendAudio(int channels, int samples, int32_t* data, int rate);
    void playframe(int xres, int yres, uint8_t* data, uint32_t fourCC, int stride, int allocatedHeight, int frameRateN,
        int frameRateD);

    void setSenderIdentity(
        const QString& longName, const QString& version, const QString& senderName, const QString& session);
    QString senderName() const;
    QByteArray productMetadata() const;

private:
    brenva::NdiBinding* binding() const;
    void destroySenderLocked();
    int silence(int* channels, int32_t** data, int64_t* timecode, int* rate);

    brenva::NdiBinding* m_binding;
    // The sender's lifetime: sends hold it shared, create and destroy exclusively.
    mutable std::shared_mutex m_senderLock;
    brenva::ndi::SendInstance m_sender = nullptr;
    brenva::ndi::RecvInstance m_receiver = nullptr;
    std::atomic<int> m_senderKinds { 0 };
    char m_productMetadata[256] = {}; // UTF-8
    char m_senderName[64] = {}; // UTF-8

    // capture thread
    int m_receiveRate = 48000; // [Hz] of the last received frame
    int m_receiveChannels = 2;
    int m_lastSamples = 0; // [samples per channel]
    brenva::ndi::AudioFrameV2 m_pending {}; // a received frame still being handed out
    bool m_pendingActive = false;
    int m_pendingOffset = 0; // [samples per channel] already handed out
    std::unique_ptr<int32_t[]> m_receiveBuffer;
    std::unique_ptr<int32_t[]> m_silenceBuffer;
    std::atomic<uint64_t> m_refused { 0 };

    // video threads (under the sender lock, exclusively)
    std::vector<uint8_t> m_videoCopy;
    std::mutex m_videoLock;
    bool m_formatWarned = false;
};
