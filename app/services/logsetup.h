#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

class QSettings;
class QTimer;

// Where and at which level the program logs, renewed one second after every midnight.
// The main window's SetLogging runs apply().
class LogSetup : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    explicit LogSetup(QObject* parent = nullptr, Clock clock = nullptr);

    // windowVisible is false for the call from start-up, which empties a per-session log.
    void apply(bool windowVisible);

    QString currentFile() const { return m_file; }
    // [ms] until the midnight timer fires, or -1 when it does not run.
    int midnightInterval() const;

private:
    Clock m_clock;
    QTimer* m_midnight = nullptr;
    QString m_file;
};
