#pragma once
// Holds the desktop's screen saver off while audio runs, through org.freedesktop.ScreenSaver
// on the session bus. Edge-triggered: one Inhibit when audio starts, its UnInhibit when it
// stops or this object goes. No session bus or no such service: nothing, one log line.

#include <QObject>
#include <QString>

class ScreenSaverInhibit : public QObject
{
    Q_OBJECT
public:
    explicit ScreenSaverInhibit(QObject* parent = nullptr);
    ~ScreenSaverInhibit() override;

    void setAudioRunning(bool on);
    bool held() const { return m_want; }
    quint32 cookie() const { return m_cookie; }

private:
    void inhibit();
    void release();
    bool busUsable();

    bool m_want = false; // audio runs
    bool m_pending = false; // an Inhibit is on its way
    quint32 m_cookie = 0; // 0: nothing held
    bool m_unusable = false; // logged once, then quiet
};
