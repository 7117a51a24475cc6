#include "controller/programhost.h"

#include <atomic>

namespace
{

// A program without windows: settings at their defaults, nothing shown, nothing made.
class QuietHost final : public ProgramHost
{
public:
    QSettings* settings() override { return nullptr; }
    QByteArray identityText() override { return QByteArrayLiteral("Brenva"); }
    void playSound(const QString&) override { }
    void incomingCallNotification(int, const QString&) override { }
    QString folder(int, const QString&) override { return QString(); }
    std::unique_ptr<RedialCountdown> createRedial(std::function<void()>) override { return nullptr; }
    std::unique_ptr<VideoFilePlayer> createVideoPlayer() override { return nullptr; }
    std::unique_ptr<VideoReceiverControl> createVideoReceiver(int, const QString&) override { return nullptr; }
    std::unique_ptr<RecordingVideo> createRecordingVideo() override { return nullptr; }
};

std::atomic<ProgramHost*> current { nullptr };

} // namespace

ProgramHost& programHost()
{
    static QuietHost quiet;
    ProgramHost* h = current.load();
    return h ? *h : quiet;
}

void setProgramHost(ProgramHost* host)
{
    current.store(host);
}
