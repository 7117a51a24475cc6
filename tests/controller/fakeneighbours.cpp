// The program around the controller and the video path, faked for the controller tests.

#include "fakehost.h"
#include "fakevideo.h"

#include <QFileInfo>

// Stands in for the host program in the controller tests: FakeHost's video factories hand out
// small objects that write their calls into the global g_fakeVideo, with decoder restarts counted
// apart in g_videoDecoderRestarts. A test can thus still read what was asked after the controller
// has destroyed the object. Nothing here clears these globals or the one host that fakeHost()
// returns, so their contents carry over between tests in a process unless a test resets them.
FakeVideo g_fakeVideo;
int g_videoDecoderRestarts = 0;

namespace
{

// The player "finds" a companion video when "<base name>.mp4" exists beside the audio file.
class FakePlayer final : public VideoFilePlayer
{
public:
    bool openForAudioFile(const QString& path) override
    {
        const QFileInfo audio(path);
        // completeBaseName() drops only the last suffix: "take.1.wav" needs "take.1.mp4" in the
        // same folder.
        return !path.isEmpty()
            && QFileInfo::exists(audio.path() + QLatin1Char('/') + audio.completeBaseName() + ".mp4");
    }
    void start(bool on, int) override
    {
        // Only stops are counted; a start leaves no trace.
        if (!on)
            ++g_fakeVideo.playerStops;
    }
    void showFrameAt(qint64 ms) override { g_fakeVideo.shownFrames.push_back(ms); }
    void setReceiver(VideoReceiverControl* receiver) override { g_fakeVideo.playerReceiver = receiver; }
    void setAudioStarted(std::function<bool()> started) override { g_fakeVideo.audioStarted = std::move(started); }
};

class FakeReceiver final : public VideoReceiverControl
{
public:
    FakeReceiver(int port, const QString& output)
    {
        ++g_fakeVideo.receiversMade;
        g_fakeVideo.receiverPort = port;
        g_fakeVideo.receiverOutput = output;
    }
    ~FakeReceiver() override { ++g_fakeVideo.receiversDeleted; }
    // The value is copied during the call, so the map holds the latest one for each type; the
    // pointer must not be null.
    void setParameter(int type, int* value) override { g_fakeVideo.parameters[type] = *value; }
    void setPreview(DecoderPreviewIF* sink) override
    {
        if (!sink)
            ++g_fakeVideo.previewsRemoved;
    }
    void restartDecoder() override { ++g_videoDecoderRestarts; }
    void setRecordingTap(RecordingTap tap) override { g_fakeVideo.recordingTap = std::move(tap); }
    void setNdiSender(NDIbase* ndi) override { g_fakeVideo.receiverNdi = ndi; }
    void setPeerHost(uint32_t address) override { g_fakeVideo.peerHost = address; }
    uint32_t skippedFrames() const override { return skipped; }
    void resetSkippedFrames() override { skipped = 0; }

    uint32_t skipped = 0;
};

class FakeRecordingVideo final : public RecordingVideo
{
public:
    void createForRecording(const QString&) override { open = false; }
    void setVideoFormat(int width, int height, int, int) override
    {
        g_fakeVideo.mp4Calls.push_back("format " + std::to_string(width) + "x" + std::to_string(height));
    }
    bool openOutput() override
    {
        g_fakeVideo.mp4Calls.push_back("open");
        return open = true;
    }
    bool isOutputOpen() const override { return open; }
    bool isRecording() const override { return false; }
    bool writeVideoNal(const char* data, int, int timestamp) override
    {
        // Reads the first byte without looking at the length, so a unit must not be empty. A unit
        // starting with 0x67 at timestamp 3000 is recorded as "unit 103 3000".
        g_fakeVideo.mp4Calls.push_back("unit " + std::to_string(int(data[0])) + " " + std::to_string(timestamp));
        return true;
    }
    // The assignment yields false, so this closes and reports success even when nothing was open.
    bool close() override { return !(open = false); }

private:
    bool open = false;
};

} // namespace

FakeHost& fakeHost()
{
    static FakeHost host;
    return host;
}

void FakeHost::incomingCallNotification(int type, const QString& caller)
{
    if (type == 2)
        return;
    // Only changes of state are recorded: types 1, 1, 0, 0 in a row give one opening and one
    // closing entry.
    if (type == 1 && !ringing) {
        ringing = true;
        popups.emplace_back(1, caller);
    } else if (type != 1 && ringing) {
        ringing = false;
        popups.emplace_back(0, QString());
    }
}

std::unique_ptr<RedialCountdown> FakeHost::createRedial(std::function<void()> timeout)
{
    ++redialsMade;
    // No timer runs here; the timeout happens only when a test calls this stored callback itself.
    redialTimeout = std::move(timeout);
    return std::make_unique<FakeRedial>();
}

std::unique_ptr<VideoFilePlayer> FakeHost::createVideoPlayer()
{
    return std::make_unique<FakePlayer>();
}

std::unique_ptr<RecordingVideo> FakeHost::createRecordingVideo()
{
    if (!g_fakeVideo.recordingVideos)
        return nullptr;
    return std::make_unique<FakeRecordingVideo>();
}

std::unique_ptr<VideoReceiverControl> FakeHost::createVideoReceiver(int videoPort, const QString& output)
{
    return std::make_unique<FakeReceiver>(videoPort, output);
}
