#pragma once
// The program's side of the controller's host: settings, sounds, the call notice and folders
// through xplatform, the identity text of the main window, the MP4 writer of the video path for
// recordings, the video receiver, the companion-video player of played files and the redial
// countdown; notices and questions as message boxes (none without a QApplication).

#include "controller/programhost.h"

#include <QHash>
#include <QList>
#include <QPointer>

class CLiveLib;
class QMessageBox;

class AppProgramHost final : public ProgramHost
{
public:
    ~AppProgramHost() override;
    QSettings* settings() override;
    QByteArray identityText() override;
    void playSound(const QString& sound) override;
    void incomingCallNotification(int type, const QString& caller) override;
    QString folder(int kind, const QString& sub) override;
    std::unique_ptr<RedialCountdown> createRedial(std::function<void()> timeout) override;
    std::unique_ptr<VideoFilePlayer> createVideoPlayer() override;
    std::unique_ptr<VideoReceiverControl> createVideoReceiver(int videoPort, const QString& output) override;
    std::unique_ptr<RecordingVideo> createRecordingVideo() override;
    void showNotice(const HostNotice& notice) override;
    int askChoice(const QString& title, const QString& text, const QStringList& choices) override;
    void dismissQuestions() override;

private:
    QHash<QString, QPointer<QMessageBox>> m_slots; // the boxes still shown, by notice slot
    // Every notice box this host made: one still open when the host ends goes with it (a
    // notice nobody closed would outlive the windows). The host must end before the
    // QApplication.
    QList<QPointer<QMessageBox>> m_notices;
};

// Mirrors a message box to the manager: its title, text and standard buttons, cleared when it
// closes. Null clears.
void mirrorToRemote(CLiveLib* lib, QMessageBox* box);
