#include "app/services/xplatform.h"

#include "app/live/callwarning.h"
#include "ipc/secrets.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QRegularExpression>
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

void releaseCall()
{
    xplatform::instance().releaseCallNotification();
}
} // namespace

xplatform::xplatform()
{
    Q_INIT_RESOURCE(sounds);
}

xplatform::~xplatform()
{
    stopSound();
    // Normally done before the application object went; a widget cannot outlive it.
    if (m_effect || m_player)
        qWarning("ring tone still held at exit");
}

void xplatform::releaseCallNotification()
{
    stopRingTone();
    delete m_popup;
    m_popup = nullptr;
    m_lastNotification = 0;
}

void xplatform::releaseAtExit()
{
    if (m_postRoutine || !QCoreApplication::instance())
        return;
    qAddPostRoutine(releaseCall);
    m_postRoutine = true;
}

void xplatform::setRemoteWarningSink(std::function<void(const QString&)> sink)
{
    m_warningSink = std::move(sink);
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
        x.releaseAtExit();
        // A process without windows (a test of the controller) only rings.
        if (!x.m_popup && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            x.m_popup = new callwarning(nullptr);
            connect(x.m_popup, &callwarning::cwbutton, &x, &xplatform::notificationselected);
            x.m_popup->setRemoteWarningSink([&x](const QString& text) {
                if (x.m_warningSink)
                    x.m_warningSink(text);
            });
        }
        if (x.m_popup) {
            x.m_popup->setWindowTitle(QStringLiteral("BRENVA"));
            x.m_popup->setMessage(QCoreApplication::translate("xplatform", "Incoming call from:\n") + caller);
            x.m_popup->showNormal();
            x.m_popup->activateWindow();
            x.m_popup->raise();
        }
        x.RingTone(true, true);
        return;
    }
    x.m_lastNotification = 0;
    if (x.m_popup)
        x.m_popup->close();
    x.RingTone(false, false);
}

void xplatform::notificationselected(const QString& button)
{
    RingTone(false, false);
    if (button == QLatin1String("pickup"))
        emit Pickup(QString());
    else if (button == QLatin1String("reject"))
        emit Dismiss();
    if (m_popup)
        m_popup->close();
}

void xplatform::stopRingTone()
{
    if (m_effect) {
        m_effect->stop();
        delete m_effect;
        m_effect = nullptr;
    }
    if (m_player) {
        m_player->stop();
        delete m_player;
        delete m_playerOutput;
        m_player = nullptr;
        m_playerOutput = nullptr;
    }
}

void xplatform::RingTone(bool on, bool loop, const QString& source)
{
    // Off stops whatever rings, whichever source started it: the default may have changed
    // in between, and a ring that cannot be stopped would go on for good.
    stopRingTone();
    const QString src = source.isEmpty() ? m_defaultRingtone : source;
    if (!on || src.isEmpty() || !QCoreApplication::instance())
        return;
    releaseAtExit();
    if (src.startsWith(QLatin1String("qrc:"))) {
        m_effect = new QSoundEffect(QMediaDevices::defaultAudioOutput());
        m_effect->setSource(QUrl(src));
        m_effect->setLoopCount(loop ? int(QSoundEffect::Infinite) : 1);
        m_effect->play();
        return;
    }
    const QString file = src.contains(QLatin1Char('/')) ? src : soundThemeFile(src);
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile() || !info.isReadable()) {
        qWarning("ring tone not found: %s", src.toUtf8().constData());
        return;
    }
    m_playerOutput = new QAudioOutput(QMediaDevices::defaultAudioOutput());
    m_player = new QMediaPlayer;
    m_player->setAudioOutput(m_playerOutput);
    m_player->setLoops(loop ? int(QMediaPlayer::Infinite) : 1);
    m_player->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    m_player->play();
}

QString xplatform::soundThemeFile(const QString& name)
{
    // A theme name, never a path: nothing outside the theme folders is reached through it.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    if (!plain.match(name).hasMatch())
        return {};
    for (const char* ext : { ".oga", ".ogg", ".wav" }) {
        const QString f = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
            QStringLiteral("sounds/freedesktop/stereo/") + name + QLatin1String(ext));
        if (!f.isEmpty())
            return f;
    }
    return {};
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
