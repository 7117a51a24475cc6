#pragma once

#include <QByteArray>
#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>
#include <memory>

class QAudioOutput;
class QMediaPlayer;
class QSettings;
class QSoundEffect;
class QThread;
class SoundPlayer;
class callwarning;

// What the program asks of the operating system, in one process-wide object.
class xplatform : public QObject
{
    Q_OBJECT
public:
    enum PathKind { Data = 1, Music = 4, Log = 8, Temp = 16, NoSettingsSubfolder = 0x400 };

    static xplatform& instance();

    // The process-wide settings object and the data folder, set by the main window.
    void setSettings(QSettings* settings) { m_settings = settings; }
    QSettings* settings() const { return m_settings; }
    void setDataFolder(const QString& folder) { m_dataFolder = folder; }
    QString dataFolder() const { return m_dataFolder; }

    // The folder of that kind joined with sub; the folder exists afterwards.
    QString GetPath(int kind, const QString& sub = QString());
    static QString MakePath(const QString& base, const QString& sub);

    // The key store for user secrets (ipc/secrets.h holds it). Encrypt gives the sealed text,
    // or empty when the installation key cannot be had; decrypt gives the plain bytes of a
    // sealed text made on this installation, else empty.
    QByteArray keyStoreEncrypt(const QByteArray& plain);
    QByteArray keyStoreDecrypt(const QByteArray& stored);
    // The file that holds the installation key; by default "brenva/installation.key" in the
    // user's data folder. Setting it drops the key held in memory.
    void setKeyStoreFile(const QString& path);
    QString keyStoreFile() const;

    // The connect and disconnect sounds: a sound file or a "qrc:" resource, played once on a
    // thread of its own (the caller never waits for the sound device); empty stops it. A name
    // that is no readable file is logged and plays nothing.
    static void PlaySound(const QString& sound);
    // type 1: an incoming call from caller rings (pop-up and looped ring tone); 2: nothing; any
    // other type, or a second 1 in a row: the ringing is over (pop-up closed, ring tone off).
    static void IncomingCallNotification(int type, const QString& caller);
    // Ends the sound thread (also done when the application object goes).
    void stopSound();

    // The ring tone. An empty source is the default one; "qrc:" sources play through a sound
    // effect, anything else is a sound file or a name of the desktop's sound theme.
    void RingTone(bool on, bool loop, const QString& source = QString());
    // Set by the option fan-out: empty when ring tones are off.
    void setDefaultRingtone(const QString& source) { m_defaultRingtone = source; }
    const QString& defaultRingtone() const { return m_defaultRingtone; }
    // A sound-theme name as a file of the freedesktop theme folders, or empty.
    static QString soundThemeFile(const QString& name);
    // While a "qrc:" ring tone plays, else null; the player of any other ring tone likewise.
    QSoundEffect* soundEffect() const { return m_effect; }
    QMediaPlayer* ringPlayer() const { return m_player; }

    // The incoming-call pop-up, made on the first call and kept; null before.
    callwarning* callPopup() const { return m_popup; }
    // Where the pop-up's question goes for the instance manager (empty withdraws it).
    void setRemoteWarningSink(std::function<void(const QString&)> sink);
    // Ring tone and pop-up gone before the application object (and its sound back end) goes.
    void releaseCallNotification();

    // The desktop's accent colour ("#rrggbb") and dark preference, from the desktop portal's
    // appearance settings when a session bus has one, else from the start palette.
    QString accentColor();
    bool isDarkTheme();
    // The palette the program started with (before any colour mode was applied).
    void setStartPalette(const QPalette& palette)
    {
        m_startPalette = palette;
        m_hasStartPalette = true;
    }
    // The font family the windows use where a font is named: a free one the system has.
    static QString uiFontFamily();
    // A fixed-pitch family the system has for a counter that asks for wanted (such as
    // "Courier"): wanted's own match when that is fixed pitch, else a free monospace one.
    static QString fixedPitchFamily(const QString& wanted);

public slots:
    // The pop-up's answer: "pickup", "reject" or anything else (ignore).
    void notificationselected(const QString& button);

signals:
    void Dismiss();
    void Pickup(QString name); // name always empty
    void soundPlayed(QString sound); // a sound was asked for (played where there is an output)

private:
    xplatform();
    ~xplatform() override;
    void stopRingTone();
    void releaseAtExit();

    QSettings* m_settings = nullptr;
    QString m_dataFolder;
    QThread* m_soundThread = nullptr;
    SoundPlayer* m_soundPlayer = nullptr; // lives in m_soundThread
    int m_lastNotification = 0;
    QString m_defaultRingtone;
    QSoundEffect* m_effect = nullptr;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_playerOutput = nullptr;
    callwarning* m_popup = nullptr;
    std::function<void(const QString&)> m_warningSink;
    bool m_postRoutine = false;
    QPalette m_startPalette;
    bool m_hasStartPalette = false;
    bool m_portalMissingLogged = false;
    QVariant portalAppearance(const QString& key);
};
