#pragma once
// Reading what the log viewer shows, apart from any window so that it can run on a worker
// thread: the connection-event graph files of one day and graph, and the call or SIP lines of
// the log files of one day. Damaged lines contribute nothing; files that cannot be read are
// skipped. The log reader keeps what it has read of each file and reads only what was added
// since, so refreshing a long log costs only its new lines.

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTime>

#include <atomic>

struct GraphPoint {
    int value = 0; // at least 0
    qint64 time = 0; // [ms] from the start of the day, plus a day for every midnight passed
};

struct CegLoad {
    QList<GraphPoint> points;
    int resolution = 0; // [ms] 0 (milliseconds), 1000 (seconds) or 60000 (minutes)
    QList<QTime> beginnings; // first data line of each file, whole seconds
};

// The graph files of that day and graph name (blanks already replaced by '-') in folder.
CegLoad loadCegFiles(const QString& folder, QDate date, const QString& name);
// One file's text, appended to load (exposed for tests and the fuzzer).
void parseCegText(const QByteArray& text, CegLoad& load);

struct LogEntry {
    QString text;
    qint64 time = 0; // [ms] time of day
};

// The log files the rule of "Options/LoggingDays" gives for date, by name ("log*.csv" for any
// rule without its own name, or when the named file does not exist).
QStringList logFilesFor(const QString& folder, int loggingDays, QDate date);

class LogTextReader
{
public:
    enum Mode { Calls = 0, Sip = 1 };

    struct Result {
        QList<LogEntry> entries;
        QMap<QDate, QString> days; // days seen with data, with their display text
        QMap<QTime, QString> events; // candidate events; a map's existing event wins
    };

    // Reads the day's lines of mode from the folder's log files. cancel, when set, ends the
    // read early (the next call starts that file again).
    Result read(
        const QString& folder, int loggingDays, QDate date, int mode, const std::atomic<bool>* cancel = nullptr);

    // One chunk of a log file's lines, for tests and the fuzzer.
    static void parseLines(const QByteArray& text, QDate date, int mode, Result& out, QString& previousText);

private:
    struct FileState {
        qint64 offset = 0; // [bytes] read so far, up to the end of the last whole line
        qint64 size = 0;
        Result result;
        QString previousText; // the last accepted text
    };
    QDate m_date;
    int m_mode = -1;
    int m_loggingDays = -1;
    QString m_folder;
    QHash<QString, FileState> m_files;
};

// "d MMMM yyyy" in the system's locale.
QString dayDisplayText(QDate date);
