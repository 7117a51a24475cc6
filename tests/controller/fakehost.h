#pragma once
// The program around the controller, faked: the settings a test hands in, the sounds and call
// notices recorded, and a redial countdown, video player and video receiver that record what
// they were asked (fakevideo.h). Installed as the host of every test program that links
// fakeneighbours.cpp.

#include "controller/programhost.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class FakeRedial final : public RedialCountdown
{
public:
    void SetRedial(int, int tries) override
    {
        configured = tries;
        used = 0;
    }
    int tries() const override { return configured; }
    int triesUsed() const override { return used; }

    int configured = 0;
    int used = 0;
};

class FakeHost final : public ProgramHost
{
public:
    QSettings* settings() override { return settingsObject; }
    QByteArray identityText() override { return QByteArrayLiteral("Brenva(_test_)Linux"); }
    void playSound(const QString& sound) override { sounds << sound; }
    void incomingCallNotification(int type, const QString& caller) override;
    QString folder(int, const QString& sub) override { return sub; }
    std::unique_ptr<RedialCountdown> createRedial(std::function<void()> timeout) override;
    std::unique_ptr<VideoFilePlayer> createVideoPlayer() override;
    std::unique_ptr<VideoReceiverControl> createVideoReceiver(int videoPort, const QString& output) override;
    // Recordings have a companion video only when g_fakeVideo.recordingVideos is set.
    std::unique_ptr<RecordingVideo> createRecordingVideo() override;

    QSettings* settingsObject = nullptr;
    QStringList sounds; // every sound handed over, in order
    // What the user would see of the pop-up: (1, caller) when it opens, (0, "") when it closes.
    std::vector<std::pair<int, QString>> popups;
    bool ringing = false;
    int redialsMade = 0;
    std::function<void()> redialTimeout; // the last countdown's callback
};

FakeHost& fakeHost();
