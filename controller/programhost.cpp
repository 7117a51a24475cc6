#include "controller/programhost.h"

#include <QtDebug>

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
    int askChoice(const QString& title, const QString&, const QStringList&) override
    {
        qWarning().noquote() << title << "and no window to ask: cancelled";
        return -1;
    }
    std::unique_ptr<RedialCountdown> createRedial(std::function<void()>) override { return nullptr; }
    std::unique_ptr<VideoFilePlayer> createVideoPlayer() override { return nullptr; }
    std::unique_ptr<VideoReceiverControl> createVideoReceiver(int, const QString&) override { return nullptr; }
    std::unique_ptr<RecordingVideo> createRecordingVideo() override { return nullptr; }
};

} // namespace

ProgramHost& quietProgramHost()
{
    // Built on the first call and shared by all callers until the program ends; it holds no state,
    // and callers must not delete it.
    static QuietHost quiet;
    return quiet;
}
