#pragma once
// The statistics window: a small table in a window of its own beside the main window with the
// current connection's devices, codecs, rates and counters; every counter row carries a history
// graph that keeps sampling while the window is hidden.

#include <QDialog>
#include <QString>

class QSettings;
class QTableWidget;
class QTimer;
class StatisticsSource;
class graphWidgetItem;

class Info : public QDialog
{
    Q_OBJECT
public:
    // source and settings outlive the window; cegFolder is where the graphs write their files.
    Info(StatisticsSource* source, QSettings* settings, const QString& cegFolder, QWidget* parent = nullptr);

    void setShowCpuUsage(bool on);
    bool showCpuUsage() const { return m_showCpu; }
    // Texts of headers, actions and rows; with clear the rows are built anew.
    void fillRows(bool clear);
    void placeBelowParent(QRect area);

    QTableWidget* table() const { return m_table; }
    // The Status item of the row with that id, or null.
    graphWidgetItem* statusItem(int id) const;
    int rowHeight() const { return m_rowHeight; }

signals:
    void showLogViewer();

public slots:
    void updateInfo();
    void selectFont(bool);
    void onInfoTableCellClicked(int row, int column);
    void saveSettings();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restoreLayout();
    void applyFont(const QFont& font);
    void setRowHeight(int height);
    void fitHeight();
    void fitLabelColumn();
    void fitStatusColumn();
    int rowOf(int id) const;

    StatisticsSource* m_source;
    QSettings* m_settings;
    QString m_cegFolder;
    QTableWidget* m_table = nullptr;
    QAction* m_fontAction = nullptr;
    QAction* m_logAction = nullptr;
    QTimer* m_saveTimer = nullptr;
    bool m_showCpu = false;
    int m_overhead = -1; // [px] window width minus both columns; -1 until the first update
    int m_selfResizes = 0; // height changes made here, told apart from the user's
    int m_rowHeight = 0; // [px]
};
