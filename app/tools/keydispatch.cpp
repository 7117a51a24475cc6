/*
 * Turns a key press in one of the known windows into a command and offers it to the targets until
 * one answers with something other than 0. It works on ShortcutOverride, which Qt sends before it
 * matches shortcuts, so a bound key can be taken first.
 */
#include "app/tools/keydispatch.h"

#include "app/tools/keycommands.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

KeyCommandDispatcher::KeyCommandDispatcher(KeyCommands* commands, QObject* parent)
    : QObject(parent)
    , m_commands(commands)
{
}

QWidget* KeyCommandDispatcher::targetWindow(KeyCommandTarget* t)
{
    QWidget* w = t ? t->window() : nullptr;
    // Goes up to the top-level window, since that is what the active window is compared with.
    return w ? w->window() : nullptr;
}

bool KeyCommandDispatcher::acts() const
{
    if (!m_commands)
        return false;
    QWidget* active = m_activeWindow ? m_activeWindow() : QApplication::activeWindow();
    if (!active)
        return false;
    // The editor dialog counts as well; otherwise it would receive no keys to bind.
    return active == m_commands.data() || active == targetWindow(m_live) || active == targetWindow(m_editor)
        || active == targetWindow(m_player);
}

bool KeyCommandDispatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || !acts())
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    qWarning("eventFilter shortcutoverride key %d %llu", key->key(), static_cast<unsigned long long>(key->timestamp()));

    const QList<int> commands = m_commands->HandleKey(key);
    // Empty means the dialog has captured the key, so nobody else may see it.
    if (commands.isEmpty()) {
        event->accept();
        return true;
    }
    if (commands.size() != 3)
        return QObject::eventFilter(watched, event);

    // -1 lets the event go on untouched, any other non-zero value takes it.
    const auto ask = [&](KeyCommandTarget* t, int command) {
        const int r = t->KeyCommand(command, key);
        if (r != 0 && r != -1)
            event->accept();
        return r;
    };
    // The player is asked even for 0: it matches the key against its rows' shortcuts.
    if (QWidget* w = m_player ? m_player->window() : nullptr; w && !w->isHidden())
        if (const int r = ask(m_player, commands[0]); r != 0)
            return r != -1;
    if (m_editor && m_editor->window())
        if (const int r = ask(m_editor, commands[1]); r != 0)
            return r != -1;
    if (m_live && m_live->window())
        if (const int r = ask(m_live, commands[2]); r != 0 && r != -1)
            return true;
    return QObject::eventFilter(watched, event);
}
