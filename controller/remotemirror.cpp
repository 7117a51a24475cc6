/*
 * Joins a message box's texts into one string and runs submitted commands strictly in order of
 * arrival.
 */
#include "controller/remotemirror.h"

QString RemoteMirror::warningText(const QString& title, const QString& text, const QStringList& buttons)
{
    if (title.isEmpty() && text.isEmpty() && buttons.isEmpty())
        return QString();
    QString mirrored = title + QStringLiteral("::") + text + QStringLiteral("::");
    for (const QString& b : buttons)
        mirrored += b + QStringLiteral("::");
    return mirrored;
}

void RemoteMirror::submit(const QString& command, const std::function<void(const QString&)>& run)
{
    m_pending.push_back(command);
    // A nested call, made while run is busy, only queues its command; the outer call's loop then
    // executes it, with the outer call's run.
    if (m_running)
        return;
    m_running = true;
    while (!m_pending.empty()) {
        const QString next = m_pending.front();
        m_pending.pop_front();
        run(next);
    }
    m_running = false;
}
