#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSettings;
class QThread;
class SoundPlayer;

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
    // type 1: an incoming call from caller rings (pop-up and ring tone); 2: nothing; any other
    // type: the ringing is over. The pop-up itself belongs to the windows: they follow
    // callNotification.
    static void IncomingCallNotification(int type, const QString& caller);
    // Ends the sound thread (also done when the application object goes).
    void stopSound();

signals:
    void callNotification(int type, QString caller); // 1 ringing, 0 over
    void soundPlayed(QString sound); // a sound was asked for (played where there is an output)

private:
    xplatform();
    ~xplatform() override;

    QSettings* m_settings = nullptr;
    QString m_dataFolder;
    QThread* m_soundThread = nullptr;
    SoundPlayer* m_soundPlayer = nullptr; // lives in m_soundThread
    int m_lastNotification = 0;
};
