#pragma once
// The program around the controller, faked: the settings a test hands in, the sounds, call
// notices, notices and questions recorded, and a redial countdown, video player and video
// receiver that record what they were asked (fakevideo.h). The tests hand fakeHost() to the
// controllers they make.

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
    bool StartRedial(const QString& error, const QString& target) override
    {
        starts.push_back({ error, target });
        if (used >= configured) {
            used = 0;
            return false;
        }
        ++used;
        return true;
    }

    int configured = 0;
    int used = 0;
    std::vector<std::pair<QString, QString>> starts; // (error text, target) of every StartRedial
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
    void showNotice(const HostNotice& notice) override { notices.push_back(notice); }
    int askChoice(const QString& title, const QString& text, const QStringList& choices) override
    {
        questions << title + QStringLiteral(": ") + text + QStringLiteral(" [") + choices.join(QLatin1Char('|'))
                + QLatin1Char(']');
        return answer;
    }
    void dismissQuestions() override { ++dismissals; }

    QSettings* settingsObject = nullptr;
    std::vector<HostNotice> notices; // every notice shown, in order
    QStringList questions; // "<title>: <text> [<choice>|...]" of every question asked
    int answer = -1; // the choice every question gets; -1: cancelled
    int dismissals = 0;
    QStringList sounds; // every sound handed over, in order
    // What the user would see of the pop-up: (1, caller) when it opens, (0, "") when it closes.
    std::vector<std::pair<int, QString>> popups;
    bool ringing = false;
    int redialsMade = 0;
    std::function<void()> redialTimeout; // the last countdown's callback
};

FakeHost& fakeHost();
