#pragma once
// The instance manager's own log: the toolkit's messages and the instances' status rows in
// daily text files of a log folder, written through one writer thread per process. Lines are
// "date-time|kind| text"; a line is written when its level is at most the current level. No
// control character reaches the file: each is written as "\xHH" (bidirectional controls and
// the line and paragraph separators as "\uHHHH"), so a line stays one line and reads as it was
// sent; a '|' that a message's text brings is written as "\x7c", so a row keeps its columns. One file takes at most
// "LoggingMaxMB" megabytes (kDefaultLogCapMB without it): the line that would pass that is
// replaced by one warning saying so, and the lines after it are dropped until the next file,
// but warnings, which have a small reserve past the cap.

#include <QMap>
#include <QObject>
#include <QString>

class QSettings;
class QTimer;

constexpr qint64 kDefaultLogCapMB = 256;

class Logging : public QObject
{
    Q_OBJECT
public:
    // global: the manager's global settings ("LoggingLevel", "LoggingDays"); not owned.
    Logging(QSettings* global, QObject* parent);

    void setLogFolder(const QString& folder) { m_folder = folder; }
    QString logFolder() const { return m_folder; }
    int configurationCount() const { return m_configured; }

public slots:
    void SetLogging();
    void infoShowMessage(QString mess);
    void infoUpdate(int number, QString messlist);
    void loggingOpenLoc();

private:
    QSettings* m_global;
    QString m_folder;
    int m_configured = 0;
    QMap<int, QString> m_rows; // last row logged per instance number
};

// Process-wide log of the manager.
void managerLogConfigure(int level, const QString& path);
void managerLogTruncate();
// An empty line flushes; a warning may pass the cap by a small reserve.
void managerLogLine(int level, const QString& line, bool warning = false);
void managerLogFlush();
int managerLogLevel();
void managerLogSetCap(qint64 bytes); // [bytes] in one file; 0: no cap
QString managerLogFile(); // the current file, empty without a writer
void managerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
