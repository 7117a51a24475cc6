#pragma once
// What the instance manager mirrors of this instance and asks of it: the text of the message
// box it shows, the last text message, and its connect commands, run one after the other.
// CLiveLib owns one; everything here runs on the GUI thread.

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class RemoteMirror
{
public:
    // A message box as the manager mirrors it: "<title>::<text>::" and a "<button>::" per
    // button; empty when title, text and buttons are all empty.
    static QString warningText(const QString& title, const QString& text, const QStringList& buttons);
    const QString& warning() const { return m_warning; }
    void setWarning(const QString& text) { m_warning = text; }
    const QString& message() const { return m_message; }
    void setMessage(const QString& text) { m_message = text; }

    // Runs the command through run, or, while another one runs (run lets events in during its
    // pauses), after it and any others waiting.
    void submit(const QString& command, const std::function<void(const QString&)>& run);
    // [ms] after each button, for the live window's slots to run.
    int pauseMs() const { return m_pauseMs; }
    void setPauseMs(int ms) { m_pauseMs = ms; }

private:
    QString m_warning;
    QString m_message;
    std::deque<QString> m_pending;
    bool m_running = false;
    int m_pauseMs = 100;
};
