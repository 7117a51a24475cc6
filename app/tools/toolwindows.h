#pragma once
// The main window's kept tool windows and their wiring: the keyboard commands with the key
// filter, the about window, the update check, the statistics window with its 200 ms tick and
// the SIP text-message window. Owned by the main window for the whole run.

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class CLiveLib;
class Info;
class KeyCommandDispatcher;
class KeyCommands;
class LiveWindow;
class LogViewer;
class MainWindow;
class QMenu;
class QSettings;
class QTimer;
class StatisticsSource;
class about;
class sipmessage;
class swupdate;
class phonebookIO;

class ToolWindows : public QObject
{
    Q_OBJECT
public:
    ToolWindows(MainWindow* main, QMenu* fileMenu);
    ~ToolWindows() override;

    KeyCommands* keyCommands() const { return m_keys; }
    KeyCommandDispatcher* keyDispatcher() const { return m_dispatch.get(); }
    about* aboutWindow() const { return m_about; }
    swupdate* updateCheck() const { return m_update; }
    Info* statistics() const { return m_info; }
    sipmessage* sipMessages() const { return m_sip; }
    LogViewer* logViewer() const { return m_viewer; }

    // After every options change.
    void applyOptions(const QSettings& settings);
    // The instance check: keyboard commands read again, statistics rows rebuilt.
    void instanceCheck();
    // The second start-up phase.
    void phaseTwo();
    void retranslate();
    // The main window moved or changed its size.
    void mainWindowMoved();

public slots:
    void ShowKeyboardEditor();
    void HideKeyboardEditor();
    void ShowAboutWindow();
    void ShowInfo(bool on);
    void HideSWUpdate();
    void ShowSipMessage();
    void ShowLogViewer();
    void HideLogViewer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The statistics tick: the window's rows, the graphs and the log viewer's follow.
    void infoTick();
    // The tick runs only while it has something to update: the shown window, or the graphs and
    // the follow while the engine runs.
    void updateInfoTick();

    class LiveKeys;
    class EditorKeys;
    class SipHost;
    class ViewerHost;

    MainWindow* m_main;
    std::unique_ptr<StatisticsSource> m_source;
    std::unique_ptr<LiveKeys> m_liveKeys;
    std::unique_ptr<EditorKeys> m_editorKeys;
    std::unique_ptr<SipHost> m_sipHost;
    KeyCommands* m_keys = nullptr; // no parent: deleted here
    std::unique_ptr<KeyCommandDispatcher> m_dispatch;
    about* m_about = nullptr; // no parent: deleted here
    swupdate* m_update = nullptr; // no parent: deleted here
    Info* m_info = nullptr; // child of the main window
    QTimer* m_infoTimer = nullptr;
    sipmessage* m_sip = nullptr; // child of the main window
    QPointer<QAction> m_showSip; // the File menu entry; child of the main window
    std::unique_ptr<ViewerHost> m_viewerHost;
    LogViewer* m_viewer = nullptr; // child of the main window, made on first use
    bool m_streaming = false;
};
