#include "controller/callcontrol.h"

#include <QSettings>

#include <algorithm>

void CallControl::loadRedial(QSettings* s, const std::function<std::unique_ptr<RedialCountdown>()>& make)
{
    const bool enabled = s && s->value(QStringLiteral("Redial/Enabled"), 0).toInt() != 0;
    m_redialActive = false;
    m_redialConfigured = enabled;
    if (!enabled)
        return;
    m_redialTries = s->value(QStringLiteral("Redial/Tries"), 3).toInt();
    m_redialDelay = s->value(QStringLiteral("Redial/Delay"), 5).toInt();
    if (!m_redial) {
        m_ownRedial = make();
        m_redial = m_ownRedial.get();
    }
    rearmRedial();
}

void CallControl::rearmRedial()
{
    if (m_redial)
        m_redial->SetRedial(m_redialDelay, m_redialTries);
}

void CallControl::startTicks(int periodMs)
{
    m_periodMs = periodMs;
    m_countdown = 0;
    connectionTimeMs = 0;
    redDrops = 0;
    lastSipEvent = -2;
    lastLoggedState = -2;
}

int CallControl::tickCountdown()
{
    m_countdown = std::max(0, m_countdown - m_periodMs);
    return m_countdown;
}

bool CallControl::ringTick()
{
    if (++m_ringTicks < kRingTicks)
        return false;
    m_ringTicks = 0;
    return true;
}

int CallControl::vaskelMode(QSettings* s)
{
    if (m_vaskelMode < 0) {
        m_vaskelMode = 0;
        if (s && s->childGroups().contains(QStringLiteral("Vaskel"))) {
            const QString v = s->value(QStringLiteral("Vaskel/mode"), QStringLiteral("off")).toString();
            m_vaskelMode = v == QLatin1String("mikidx") ? 1 : v == QLatin1String("studio") ? 2 : 0;
        }
    }
    return m_vaskelMode;
}
