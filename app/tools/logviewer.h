#pragma once
// The log analyser: one day of the program's history as rows on one time axis, the call
// events and SIP responses from the log files and the connection-event graphs from the graph
// files, with a calendar, a list of days, a list of events, a time field and eight zoom steps.

#include "app/tools/logrows.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QRect>

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSettings;
class QTableWidget;
class QTimeEdit;
class QTimer;
class QToolButton;

// What the viewer asks of the program.
class LogViewerHost : public LogRowHost
{
public:
    virtual QString logFolder() = 0;
    virtual QSettings* settings() = 0; // may be null
    virtual void prepareMessageBox(QMessageBox* box) = 0;
    virtual void fitToScreen(QWidget* w, QRect r) = 0;
};

class LogViewer : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kZoomSteps[8] = { 60000, 30000, 10000, 5000, 2000, 1000, 500, 200 }; // [ms per px]

    LogViewer(LogViewerHost* host, QWidget* parent = nullptr);
    ~LogViewer() override;

    void retranslate();
    void setAutoRefresh(bool on);
    void setLogLocation(const QString& folder);

    // For tests and the main window.
    QDate selectedDate() const { return m_date; }
    int zoomIndex() const { return m_zoom; }
    int msPerPixel() const { return kZoomSteps[m_zoom]; }
    QTableWidget* table() const { return m_table; }
    const LogViewShared& shared() const { return m_shared; }
    bool loading() const; // a row still reads its files
    QTimer* refreshTimer() const { return m_refresh; }
    QWidget* rowPainter(int id) const;

signals:
    void hideme();
    void viewReady(); // every row has shown what it read

public slots:
    void ReloadView();
    void UpdateView();
    void on_zoomIn_clicked();
    void on_zoomOut_clicked();
    void on_calendarWidget_selectionChanged();
    void on_tableXchanged(int x);
    void on_timeEdit_timeChanged(QTime time);
    void on_Previous_clicked();
    void on_Next_clicked();
    void on_comboDays_activated(int index);
    void on_comboEvents_activated(int index);
    void on_ChooseLocation_Log_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct RowSpec {
        int id;
        QCheckBox* box;
        const char* title;
        const char* key;
    };
    void buildForm();
    void chooseDate(QDate d);
    void addOrRefresh(int id, const QString& title, bool graph);
    void removeRow(int id);
    int rowOf(int id) const;
    void fillLists();
    void layoutRows();
    void placeTime();
    void selectEventAt(qint64 ms);
    void rowLoaded();
    void information(const QString& text);
    void saveSettings();
    QString titleOf(int id) const;

    LogViewerHost* m_host;
    LogViewShared m_shared;
    QDate m_date;
    int m_zoom = 7;
    bool m_position = true;
    bool m_lastEvent = false;
    QTimer* m_refresh = nullptr;
    int m_cegCount = -1;
    QList<RowSpec> m_rows;

    QTableWidget* m_table = nullptr;
    QLineEdit* m_location = nullptr;
    QPushButton* m_choose = nullptr;
    QCheckBox *m_checkCallLog = nullptr, *m_checkSIP = nullptr, *m_checkDropped = nullptr, *m_checkSequence = nullptr,
              *m_checkUnderrun = nullptr, *m_checkBuffer = nullptr, *m_checkPeak = nullptr, *m_checkCPUtotal = nullptr,
              *m_checkCPUinst = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    QComboBox* m_days = nullptr;
    QComboBox* m_events = nullptr;
    QToolButton *m_zoomIn = nullptr, *m_previous = nullptr, *m_next = nullptr, *m_zoomOut = nullptr;
    QTimeEdit* m_time = nullptr;
};
