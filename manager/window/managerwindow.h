#pragma once
// ManagerWindow: the desktop manager's main window. It creates and owns the process's Manager
// (with its Ember+, SNMP and OSC bridges), shows one table row per managed instance, mirrors the
// Manager's messages in the status bar or as tray balloons, and offers every manager function
// from its menus and its tray icon. Closing it only hides it; the program goes on managing its
// instances until Quit.

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>

class About;
class FilterWizard;
class InstancesWizard;
class Manager;
class OscWizard;
class ParameterDistribution;
class QAction;
class QMenu;
class QSettings;
class QStatusBar;
class QTableWidget;
class QtServiceController;
class SnmpWizard;

// Where the window takes what it would otherwise take from the process (tests point it
// elsewhere). Empty fields keep the defaults.
struct ManagerWindowSetup {
    QString globalFile; // the global settings file; default: the manager's state folder
    QString pipeName; // the manager link; default "BRMANAGERQT"
    QString ownExecutable; // the manager's own program; the main program is looked for beside it
    QStringList arguments; // the command line; default: the application's
    QString serviceExecutable; // default: "brenva-manager-service" beside this program
};

class ManagerWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ManagerWindow(QWidget* parent = nullptr);
    ManagerWindow(QWidget* parent, const ManagerWindowSetup& setup);
    ~ManagerWindow() override;

    Manager* manager() const { return m_manager; }
    ParameterDistribution* distribution() const { return m_distribution; }
    QTableWidget* instanceTable() const { return m_table; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QSettings* globalSettings() const { return m_global.get(); }
    InstancesWizard* instancesWizard() const { return m_instancesWizard; }
    OscWizard* oscWizard() const { return m_oscWizard; }
    SnmpWizard* snmpWizard() const { return m_snmpWizard; }
    FilterWizard* filterWizard() const { return m_filterWizard; }
    // The action with this text (the "Open ..." action by its prefix), or null.
    QAction* action(const QString& text) const;
    bool quitting() const { return m_quitting; }
    // The last status or balloon message shown.
    QString lastMessage() const { return m_lastMessage; }

public slots:
    void createService();
    void windowShow();
    void slotAbout();
    void slotBRMAexport();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onActionEdit(bool checked = false);
    void onActionRestart(bool checked = false);
    void onActionRemove(bool checked = false);
    void slotCellDoubleClicked(int row, int column);
    void infoShowMessage(QString mess);
    void infoRemove(int row);
    void infoUpdate(int row, QString messlist);
    void onDoubleDetect();
    void lm_quit();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void construct(const ManagerWindowSetup& setup);
    bool openGlobalSettings(const ManagerWindowSetup& setup);
    void buildForm();
    void createActions();
    void createTray();
    void restoreWindowState();
    void saveWindowState();
    void shutdownManager();
    void startServiceAndQuit();
    void labelServiceAction();
    void editInstanceRow(int row);
    void setTrayToolTip();
    int currentInstanceKey() const; // 0: none
    QAction* addAction(const QString& text, const QString& shortcut, const QString& tip, bool checkable = false);

    QRect m_savedGeometry;
    QString m_serviceExecutable;
    std::unique_ptr<QtServiceController> m_controller;
    std::unique_ptr<QSettings> m_global;
    Manager* m_manager = nullptr; // child
    ParameterDistribution* m_distribution = nullptr; // child
    QTableWidget* m_table = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_aboutMenu = nullptr;
    QList<QAction*> m_actions;
    QAction* m_openAction = nullptr;
    QAction* m_hideAction = nullptr;
    QAction* m_instancesAction = nullptr;
    QAction* m_oscAction = nullptr;
    QAction* m_snmpAction = nullptr;
    QAction* m_filterAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_logAction = nullptr;
    QAction* m_logLocationAction = nullptr;
    QAction* m_serviceAction = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_editAction = nullptr;
    QAction* m_restartAction = nullptr;
    QAction* m_removeAction = nullptr;
    About* m_about = nullptr;
    // The set-up wizards, made once with the window.
    InstancesWizard* m_instancesWizard = nullptr;
    OscWizard* m_oscWizard = nullptr;
    SnmpWizard* m_snmpWizard = nullptr;
    FilterWizard* m_filterWizard = nullptr;
    QString m_exportPath;
    bool m_exportPathMade = false;
    bool m_quitting = false;
    QString m_lastMessage;
};
