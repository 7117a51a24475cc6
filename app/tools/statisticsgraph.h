#pragma once
// The history graph of one statistics row and its connection-event graph file: samples once
// per chosen period, newest at the left, each coloured by how critical it is; optionally every
// sample is written to a CSV file in the log folder's "CEG" folder, kept always or only when
// the connection had an issue.

#include <QDateTime>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTableWidgetItem>
#include <QWidget>

#include <memory>

class FileLogInThread;
class QMenu;
class QSettings;
class StatisticsSource;

struct GraphSample {
    int value = 0;
    qint64 time = 0; // [ms] connection time when the sample began
};

class paintWidget : public QWidget
{
    Q_OBJECT
public:
    enum Period { Off = 0, RealTime = 200 }; // or 1000, 10000, 60000 [ms]
    enum LogMode { LogOff = -1, LogOn = -2, LogIssues = -3 };
    static constexpr int kOpenLogFile = -4;

    // source and settings outlive the graph; cegFolder is where the graph files go.
    paintWidget(StatisticsSource* source, QSettings* settings, QString cegFolder, QWidget* parent = nullptr);
    ~paintWidget() override;

    void setLabel(const QString& text);
    void addSample(int value, int fullScale);
    void reset(bool keepLastRaw);
    void closeLog();
    // The graph menu at pos (widget coordinates); the choice is applied.
    void on_customContextMenuRequested(QPoint pos);
    // What choosing a menu entry with that data does.
    void applyMenuChoice(int data);

    int period() const { return m_period; }
    int logMode() const { return m_logMode; }
    int largest() const { return m_largest; }
    int fullScale() const { return m_fullScale; }
    int leftMargin() const { return m_leftMargin; }
    int issueThreshold() const;
    const QList<GraphSample>& samples() const { return m_samples; }
    const QString& label() const { return m_label; }
    const QString& settingsName() const { return m_settingsName; }
    QString fileName() const; // the graph file being written, or empty

    // The menu and the table font shared by every graph of the process.
    static QMenu* graphMenu();
    static void retranslateMenu();
    static QFont tableFont();
    static void setTableFont(const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void writeSample(bool withTime);
    bool openFile();
    void showValueTip();
    void applyCursor();

    StatisticsSource* m_source;
    QSettings* m_settings;
    QString m_cegFolder;

    int m_leftMargin = 20; // [px]
    int m_largest = 0;
    int m_fullScale = 0; // 0: a delta graph
    int m_lastRaw = 0;
    qint64 m_nextSampleTime = 0; // [ms] connection time
    int m_period = Off; // [ms]
    int m_logMode = LogOff;
    int m_themeStyle = 1;
    QString m_settingsName;
    std::unique_ptr<FileLogInThread> m_writer;
    QString m_label;
    QString m_timeFormat;
    QDateTime m_reference; // wall clock at connection time 0; fixed when the first file opens
    QDate m_fileDay; // the day of the open file
    bool m_fileMadeHere = false; // false: the file was there before; the close rule keeps it
    qint64 m_valuePosition = 0; // [bytes] where the value of the last line starts
    QList<GraphSample> m_samples; // newest first
    QPointF m_mouse;
};

// The Status cell of a statistics row; type 1000 owns a graph.
class graphWidgetItem : public QTableWidgetItem
{
public:
    static constexpr int kGraphType = 1000;
    graphWidgetItem(const QString& text, int type, StatisticsSource* source = nullptr, QSettings* settings = nullptr,
        const QString& cegFolder = QString());
    ~graphWidgetItem() override;

    void setValue(const QString& text, int fullScale);
    paintWidget* graph() const { return m_graph; }

private:
    QPointer<paintWidget> m_graph; // goes with the item, also when a table shows it
    bool m_active = false;
    StatisticsSource* m_source;
};
