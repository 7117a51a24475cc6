#pragma once
// The road of a key press: the application-wide key filter asks the key-command table for the
// three command numbers bound to the key and offers them, in this order, to the player window,
// the audio editor and the live window. Each window reaches the filter through a small target,
// so the filter includes none of them.

#include <QObject>
#include <QPointer>

#include <functional>

class KeyCommands;
class QKeyEvent;

class KeyCommandTarget
{
public:
    virtual ~KeyCommandTarget() = default;
    // The window the target lives in; null while it does not exist.
    virtual QWidget* window() const = 0;
    // -1: not for this window (the event goes on unchanged), 0: not handled, else handled.
    virtual int KeyCommand(int command, QKeyEvent* event) = 0;
};

class KeyCommandDispatcher : public QObject
{
    Q_OBJECT
public:
    explicit KeyCommandDispatcher(KeyCommands* commands, QObject* parent = nullptr);

    // Targets are not owned; null removes one.
    void setPlayer(KeyCommandTarget* t) { m_player = t; }
    void setEditor(KeyCommandTarget* t) { m_editor = t; }
    void setLive(KeyCommandTarget* t) { m_live = t; }

    // Tests: the active window as the filter sees it (default: QApplication::activeWindow).
    void setActiveWindowProbe(std::function<QWidget*()> probe) { m_activeWindow = std::move(probe); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool acts() const;
    static QWidget* targetWindow(KeyCommandTarget* t);

    QPointer<KeyCommands> m_commands;
    KeyCommandTarget* m_player = nullptr;
    KeyCommandTarget* m_editor = nullptr;
    KeyCommandTarget* m_live = nullptr;
    std::function<QWidget*()> m_activeWindow;
};
