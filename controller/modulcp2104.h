#pragma once
// The contact box: a switch on a CP2104's GPIO latch turns into an unattended call. When the
// switch becomes active while the codec is idle, the audio goes to the system's default
// devices, a preset station is selected, connected and called (a second one when the first
// fails), announcements play at the steps, the call is held for a set number of minutes, then
// hung up, and the play file, the audio settings and the station of before come back. With
// push-to-talk the switch is the talk key while the call stands. GUI thread only.

#include "platform/cp210x/cp210xbox.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class CLiveLib;
class QSettings;
struct StationProfile;

class modulCP2104 : public QObject
{
    Q_OBJECT
public:
    // Reads the group "CP2104" and opens the box; without the group, with a value out of range
    // or without the box it stays uninitialised (the main window then deletes it).
    modulCP2104(QSettings* settings, CLiveLib* lib, std::unique_ptr<brenva::ContactBoxDevice> device,
        QObject* parent = nullptr);
    ~modulCP2104() override;

    bool initialised() const { return m_initialised; }
    int state() const { return m_state; }
    const QString& normalStation() const { return m_normal; }
    // [ms] the state 9 waits for the normal station before it gives up and goes idle.
    void setReturnTimeout(int ms) { m_returnTimeoutMs = ms; }

signals:
    // Direct: true when the phonebook store found and selected the station.
    bool selectProfilebyName(QString name);
    void doCall(bool on);
    void ReloadAudioSetting();

public slots:
    void NewProfile(StationProfile* sp, int press);
    void UpdateCall(QString name, int state);
    void onPlayStopped();
    void onSwitchTimer();
    void onNextOpTimer();

private:
    bool readSwitch(); // true on a change
    void defaultAudio();
    void talk(bool pressed);
    void announce(const QString& file);
    void selectStation(const QString& name);
    void runOp(int op, int delayMs);
    void event(int code);

    CLiveLib* m_lib;
    QSettings* m_settings;
    std::unique_ptr<brenva::ContactBoxDevice> m_device;
    int m_com = 0, m_gio = 0, m_activeOn = 0, m_activeMinutes = 5, m_ptt = 0;
    QString call0, call1, onRegister, onError, onConnected, onDisconnected;
    bool m_initialised = false;
    bool m_playing = false;
    bool m_suppressed = false;
    int m_level = -1;
    int m_state = 0, m_next = 0;
    int m_waitBudgetMs = 30000;
    int m_returnTimeoutMs = 30000;
    QTimer m_switchTimer, m_opTimer, m_returnTimer;
    QString m_normal;
};
