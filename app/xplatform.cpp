#include "app/xplatform.h"

#include "ipc/secrets.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSettings>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>

// Plays one sound at a time on its own thread: opening the sound device can take a while, and
// the caller is the user-interface thread of a program on air.
class SoundPlayer : public QObject
{
public:
    void play(const QString& sound, const QAudioDevice& device)
    {
        if (!m_effect || m_device != device) {
            delete m_effect;
            m_effect = new QSoundEffect(device, this);
            m_device = device;
        }
        m_effect->stop();
        m_effect->setSource(QUrl());
        if (sound.isEmpty())
            return;
        m_effect->setLoopCount(1);
        m_effect->setSource(sound.startsWith(QLatin1String("qrc:")) ? QUrl(sound) : QUrl::fromLocalFile(sound));
        m_effect->play(); // starts once the file is loaded
    }
    void release()
    {
        delete m_effect;
        m_effect = nullptr;
    }

private:
    QSoundEffect* m_effect = nullptr;
    QAudioDevice m_device;
};

xplatform& xplatform::instance()
{
    static xplatform self;
    return self;
}

namespace
{
// Before the application object goes: the sound device must be closed while the media
// back end still exists.
void stopSoundThread()
{
    xplatform::instance().stopSound();
}
} // namespace

xplatform::xplatform() = default;

xplatform::~xplatform()
{
    stopSound();
}

void xplatform::stopSound()
{
    if (!m_soundThread)
        return;
    if (m_soundThread->isRunning()) {
        SoundPlayer* p = m_soundPlayer;
        QMetaObject::invokeMethod(
            p, [p] { p->release(); }, Qt::BlockingQueuedConnection);
        m_soundThread->quit();
        m_soundThread->wait();
    }
    delete m_soundPlayer;
    delete m_soundThread;
    m_soundPlayer = nullptr;
    m_soundThread = nullptr;
}

void xplatform::PlaySound(const QString& sound)
{
    xplatform& x = instance();
    QString path = sound;
    if (!sound.isEmpty() && !sound.startsWith(QLatin1String("qrc:"))) {
        const QFileInfo info(sound);
        if (!info.isFile() || !info.isReadable()) {
            qWarning("sound not found: %s", sound.toUtf8().constData());
            return;
        }
        path = info.absoluteFilePath();
    }
    if (!QCoreApplication::instance())
        return;
    // The device list is the program's own, kept on its main thread.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() && !x.m_soundThread) {
        // No sound output at all (a headless machine): no player thread and media back end
        // are started for sounds nobody can hear.
        emit x.soundPlayed(path);
        return;
    }
    if (!x.m_soundThread) {
        x.m_soundThread = new QThread;
        x.m_soundThread->setObjectName(QStringLiteral("sound"));
        x.m_soundPlayer = new SoundPlayer;
        x.m_soundPlayer->moveToThread(x.m_soundThread);
        x.m_soundThread->start(QThread::LowPriority);
        qAddPostRoutine(stopSoundThread);
    }
    SoundPlayer* p = x.m_soundPlayer;
    QMetaObject::invokeMethod(
        p, [p, path, device] { p->play(path, device); }, Qt::QueuedConnection);
    emit x.soundPlayed(path);
}

void xplatform::IncomingCallNotification(int type, const QString& caller)
{
    xplatform& x = instance();
    if (type == 2)
        return;
    if (type == 1 && x.m_lastNotification != 1) {
        x.m_lastNotification = 1;
        qInfo("incoming call from: %s", caller.toUtf8().constData());
        emit x.callNotification(1, caller);
        return;
    }
    const bool wasRinging = x.m_lastNotification == 1;
    x.m_lastNotification = 0;
    if (wasRinging)
        emit x.callNotification(0, QString());
}

void xplatform::setKeyStoreFile(const QString& path)
{
    ::setKeyStoreFile(path);
}

QString xplatform::keyStoreFile() const
{
    return ::keyStoreFile();
}

QByteArray xplatform::keyStoreEncrypt(const QByteArray& plain)
{
    return keyStoreSeal(plain);
}

QByteArray xplatform::keyStoreDecrypt(const QByteArray& stored)
{
    return keyStoreOpen(stored);
}

QString xplatform::GetPath(int kind, const QString& sub)
{
    QString folder;
    switch (kind & 0xFF) {
    case Music:
        folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        break;
    case Temp:
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        break;
    case Log: {
        QString dir = m_settings ? m_settings->value(QStringLiteral("Options/LogDir")).toString() : QString();
        if (dir.isEmpty() || !QDir().mkpath(dir)) {
            dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Brenva-Logs");
            if (m_settings)
                m_settings->setValue(QStringLiteral("Options/LogDir"), dir);
        }
        folder = dir;
        if (!(kind & NoSettingsSubfolder) && m_settings) {
            const QString base = QFileInfo(m_settings->fileName()).completeBaseName();
            if (!base.isEmpty())
                folder += QLatin1Char('/') + base;
        }
        break;
    }
    default:
        folder = m_dataFolder;
        if (folder.isEmpty())
            qCritical("inipath not set yet !");
        break;
    }
    return MakePath(folder, sub);
}

QString xplatform::MakePath(const QString& base, const QString& sub)
{
    QString result = base;
    if (!sub.isEmpty()) {
        if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        result += sub;
    }
    if (result.isEmpty())
        return result;
    QFileInfo info(result);
    if (!info.isRelative())
        result = info.absoluteFilePath();
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    QDir().mkpath(result);
    return result;
}
