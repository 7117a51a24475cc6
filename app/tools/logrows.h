#pragma once
// The rows of the log viewer: a connection-event graph of the selected day, the call events or
// SIP responses of that day as labelled markers, and the time axis. Each row reads its files on
// a worker thread and shows the result when it arrives, so a large log never stops the window.

#include "logging/logloader.h"

#include <QDate>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTableWidgetItem>
#include <QTime>
#include <QWidget>

#include <atomic>
#include <memory>

// What the rows share with the viewer (one set per viewer).
struct LogViewShared {
    QString folder; // the log folder being analysed
    QMap<QDate, QString> days; // days with data, with their display text
    QMap<QTime, QString> events; // events of the selected day
    // The events that only mark where a graph recording begins; an event of the logs near one
    // takes its place, whichever row finished reading first.
    QSet<QTime> beginnings;
    qint64 viewStart = 0; // [ms] time at the left edge of the visible part
    qint64 timeExtent = 86400000; // [ms] latest time any graph point reached, at least a day
};

// A row's reading of the program's settings and controller.
class LogRowHost
{
public:
    virtual ~LogRowHost() = default;
    virtual int graphRange(int id) = 0; // full scale of the statistics graph with that id
    virtual int themeStyle() = 0; // "Options/ThemeStyle"
    virtual int loggingDays() = 0; // "Options/LoggingDays"
};

class logWidgetItem : public QTableWidgetItem
{
public:
    static constexpr int kGraph = 1000;
    static constexpr int kText = 1001;
    explicit logWidgetItem(int type)
        : QTableWidgetItem(type)
    {
        setFlags(Qt::NoItemFlags);
    }
};

class paintLogGraph : public QWidget
{
    Q_OBJECT
public:
    paintLogGraph(LogViewShared* shared, LogRowHost* host, QWidget* parent = nullptr);
    ~paintLogGraph() override;

    void setup(int id, const QString& title, QDate date, int msPerPixel, bool force);
    bool loading() const { return m_loading; }
    const QList<GraphPoint>& points() const { return m_points; }
    int range() const { return m_range; }
    int resolution() const { return m_resolution; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void loadData();
    void apply(const CegLoad& load);

    LogViewShared* m_shared;
    LogRowHost* m_host;
    int m_scale = 0;
    int m_range = 0; // 0: a sum graph
    int m_resolution = 0; // [ms]
    int m_msPerPixel = 200;
    int m_themeStyle = 1;
    QString m_title;
    QString m_timeFormat = QStringLiteral("hh:mm:ss.zzz");
    QDate m_date;
    QList<GraphPoint> m_points;
    bool m_loading = false;
    bool m_again = false; // asked to load again while a load ran
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

class paintLogText : public QWidget
{
    Q_OBJECT
public:
    enum Mode { Calls = 0, Sip = 1, TimeAxis = 1000 };
    paintLogText(LogViewShared* shared, LogRowHost* host, QWidget* parent = nullptr);
    ~paintLogText() override;

    void setup(int mode, const QString& title, QDate date, int msPerPixel, bool force);
    bool loading() const { return m_loading; }
    const QList<LogEntry>& entries() const { return m_entries; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadData();

    LogViewShared* m_shared;
    LogRowHost* m_host;
    int m_mode = TimeAxis;
    int m_margin = 0; // [px]
    int m_msPerPixel = 200;
    int m_themeStyle = 1;
    QString m_title;
    QDate m_date;
    QList<LogEntry> m_entries;
    bool m_loading = false;
    bool m_again = false;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    // The reader and what it read so far, used by one load at a time.
    std::shared_ptr<LogTextReader> m_reader = std::make_shared<LogTextReader>();
};
