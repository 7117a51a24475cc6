#include "app/services/screensaverinhibit.h"

#include "logging/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace
{

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

} // namespace

ScreenSaverInhibit::ScreenSaverInhibit(QObject* parent)
    : QObject(parent)
{
}

ScreenSaverInhibit::~ScreenSaverInhibit()
{
    m_want = false;
    release();
}

bool ScreenSaverInhibit::busUsable()
{
    if (m_unusable)
        return false;
    if (!QDBusConnection::sessionBus().isConnected()) {
        m_unusable = true;
        log_printf(2, "Info| no session bus: the screen saver is not held off while audio runs");
        return false;
    }
    return true;
}

void ScreenSaverInhibit::setAudioRunning(bool on)
{
    if (on == m_want)
        return;
    m_want = on;
    if (on)
        inhibit();
    else
        release();
}

void ScreenSaverInhibit::inhibit()
{
    if (m_cookie != 0 || m_pending || !busUsable())
        return;
    QDBusMessage m = call(QStringLiteral("Inhibit"));
    m << QStringLiteral("Brenva") << QStringLiteral("Audio is running");
    // Asynchronous: a hung service never stalls the window.
    auto* w = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m), this);
    m_pending = true;
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_pending = false;
        QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            if (!m_unusable)
                log_printf(2, "Info| screen saver not held off: %s", reply.error().message().toUtf8().constData());
            m_unusable = true;
            return;
        }
        m_cookie = reply.value();
        // Audio stopped while the answer was on its way.
        if (!m_want)
            release();
    });
}

void ScreenSaverInhibit::release()
{
    if (m_cookie == 0)
        return;
    QDBusMessage m = call(QStringLiteral("UnInhibit"));
    m << m_cookie;
    m_cookie = 0;
    QDBusConnection::sessionBus().send(m);
}
