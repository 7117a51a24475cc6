#pragma once
// The station chooser ("Select a station"): the phonebook files of the store as tabs, the
// books of the shown file as folder rows with their stations below, a name filter and sorting
// by name or last use. A click makes a station current through the store; adding, editing and
// removing are asked for by signals or done through the store. While a connection runs the
// choice is restricted. The main window makes it once and keeps it. GUI thread only.

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QTreeWidgetItem>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSettings;
class QTabBar;
class QTreeWidget;
class StationLink;
class phonebookIO;
struct StationProfile;
struct presence;

// A station row: sorts by upper-cased name, or by last use with never-used rows last.
class myTreeWidgetItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class choosestation : public QDialog
{
    Q_OBJECT
public:
    // The store, settings and link are not owned; link may be null.
    choosestation(phonebookIO* store, QSettings* settings, StationLink* link, QWidget* parent = nullptr);

    phonebookIO* store() const { return m_store; }
    QTreeWidget* tree() const { return StationList; }
    QTabBar* tabBar() const { return m_tabs; }
    QAction* action(const QString& objectName) const;
    void Retranslate();
    void SetLiveActive(bool live);

    // Row keys: book in the upper 16 bits, entry index in the lower.
    static int rowKey(int book, int index) { return (book << 16) | (index & 0xFFFF); }

signals:
    void AddNewStation();
    void AddFromFile();
    void EditStation(StationProfile*, int, int);
    void PhonebookFromInternet(QString url);
    void setPresenceLiveWindow(int state);
    void hideme();

public slots:
    void InitPhoneBookList(bool forceStationreload);
    void UpdateLastUsed(QString& time);
    void displayPresence(presence* ps, int count);
    void on_Sort_clicked(bool checked);
    void on_sortIndicatorChanged(int, Qt::SortOrder);
    void on_StationList_itemDoubleClicked(QTreeWidgetItem* item, int column);
    void on_StationList_itemExpanded(QTreeWidgetItem* item);
    void on_StationList_itemCollapsed(QTreeWidgetItem* item);
    void on_AddNew_clicked();
    void on_AddFromFile_action();
    void on_AddFromUrl_action();
    void on_StationList_itemClicked(QTreeWidgetItem* item, int);
    void on_Edit_clicked();
    void on_Trashcan_clicked();
    void on_RemovePhonebook();
    void on_done_clicked();
    void on_editFilter_textEdited(const QString&);
    void on_pushClear_clicked();
    void on_tabBarChanged(int ix);
    void on_Reload_clicked();
    void InitStationList(bool colmautosize = true);
    void getSubscriptionNames(QStringList* slp);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showReloadedBook();
    void buildForm();
    void setActionTexts();
    void refreshOnShow();
    // The first book whose file is the current tab's, or -1.
    int bookOfCurrentTab() const;
    QString shownFile() const;
    QString tabCaption(const QString& file) const;
    bool stationRow(const QTreeWidgetItem* item, int* book, int* index) const;
    const StationProfile* entryOf(const QTreeWidgetItem* item) const;
    void enableEditFor(const QTreeWidgetItem* item);
    QIcon themed(const QString& name, const QString& fallback) const;

    phonebookIO* m_store;
    QSettings* m_settings;
    StationLink* m_link;
    int m_sort = 0;
    QRect m_rect;
    QTabBar* m_tabs = nullptr;
    QString m_reloadedFile; // the book a Reload fetches: its tab stays on view
    QIcon m_bookIcon, m_genericIcon, m_uriIcon, m_pinIcon;

    QPushButton *AddNew, *Edit, *Trashcan, *pushClear, *done;
    QCheckBox* Sort;
    QLabel* pushSearch;
    QLineEdit* editFilter;
    QTreeWidget* StationList;
    QMenu *m_addMenu, *m_removeMenu;
    QAction *m_addStation, *m_addFile, *m_addUrl, *m_reload, *m_removeStation, *m_removeBook;
};
