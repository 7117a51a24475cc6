#pragma once
// The program's side of the controller's host: settings, sounds, the call notice and folders
// through xplatform, the identity text of the main window, the MP4 writer of the video path for
// recordings, the video receiver, the companion-video player of played files and the redial
// countdown.

#include "controller/programhost.h"

class AppProgramHost final : public ProgramHost
{
public:
    QSettings* settings() override;
    QByteArray identityText() override;
    void playSound(const QString& sound) override;
    void incomingCallNotification(int type, const QString& caller) override;
    QString folder(int kind, const QString& sub) override;
    std::unique_ptr<RedialCountdown> createRedial(std::function<void()> timeout) override;
    std::unique_ptr<VideoFilePlayer> createVideoPlayer() override;
    std::unique_ptr<VideoReceiverControl> createVideoReceiver(int videoPort, const QString& output) override;
    std::unique_ptr<RecordingVideo> createRecordingVideo() override;
};
