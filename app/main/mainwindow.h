#pragma once
// The main window: owner of the engine controller, the live window and the phonebook store for
// the whole run, switchboard of the satellite windows, and the road from start-up to exit.

#include "app/live/livewindow.h"
#include "app/main/optionfanout.h"
#include "app/main/windowhelpers.h"

#include <QByteArrayList>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>

#include <memory>

class Answer;
class Player;
class Upload;
class CLiveLib;
class Edit;
class asktocall;
class chooseaudioio;
struct InstanceLinks;
struct LinkSecurity;
class ChooseURL;
class choosename;
class LibOptions;
class LibPhonebookLink;
class LogSetup;
class Options;
class ProgramHost;
class modulCP2104;
class QAction;
class QMessageBox;
class QSettings;
class QStackedWidget;
class QTranslator;
class StationWindows;
class VideoPreviewLink;
class ToolWindows;
class phonebookIO;
class ProvisioningSource;

// The main window's menu entries as built, by what they do (their object names are
// "action<Name>"). Null: an entry this program does not build yet.
struct MenuActions {
    QAction* chooseStation = nullptr;
    QAction* addStation = nullptr;
    QAction* phonebookFromFile = nullptr;
    QAction* phonebookFromInternet = nullptr;
    QAction* player = nullptr;
    QAction* audioEditor = nullptr;
    QAction* answerMachine = nullptr;
    QAction* upload = nullptr;
    QAction* exit = nullptr;
    QAction* options = nullptr;
    QAction* audioIO = nullptr;
    QAction* videoIO = nullptr;
    QAction* videoPreview = nullptr;
    QAction* keyboardCommands = nullptr;
    QAction* connectionWizard = nullptr;
    QAction* instanceFile = nullptr;
    QAction* statistics = nullptr;
    QAction* logViewer = nullptr;
    QAction* checkForUpdates = nullptr;
    QAction* about = nullptr;
    QAction* viewMaximized = nullptr;
    QAction* lockWindow = nullptr;
};

class MainWindow : public QMainWindow, public ShellOptionTarget
{
    Q_OBJECT
public:
    // args: every argument of the process, the program path included.
    // The host is what the engine controller asks of the program; it outlives the window.
    MainWindow(const QByteArrayList& args, ProgramHost& host, QWidget* parent = nullptr);
    ~MainWindow() override;

    static MainWindow* instance();

    CLiveLib* lib() const { return m_lib; }
    const MenuActions& menuActions() const { return m_actions; }
    // True while a manager has taken this instance over the manager link.
    bool managerAccepted() const;
    phonebookIO* phonebook() const { return m_phonebook; }
    LiveWindow* liveWindow() const { return m_live.get(); }
    Options* options() const { return m_options; }
    StationWindows* stationWindows() const { return m_stations; }
    chooseaudioio* audioIO() const { return m_audioIO; }
    ToolWindows* tools() const { return m_tools; }
    Answer* answerMachine() const { return m_answer; }
    Player* player() const { return m_player; }
    Edit* editor() const { return m_editor; }
    VideoPreviewLink* videoLink() const { return m_videoLink; }
    Upload* uploadWindow() const { return m_upload; }
    QSettings* settings() const { return m_settings.get(); }
    const QString& dataFolder() const { return m_dataFolder; }
    bool instanceMode() const { return m_instanceMode; }
    quint32 emberPort() const { return m_emberPort; }
    int phaseTwoRuns() const { return m_phaseTwoRuns; }
    int language() const { return m_language; }
    QRect currentScreenArea() const { return m_screenArea; }

    // Replaces the targets of the option fan-out (tests record what arrives).
    void setOptionTargets(const OptionTargets& targets) { m_targets = targets; }
    OptionTargets optionTargets() const { return m_targets; }
    // The Options dialog's update button asks source (null: nobody) for a fresh configuration.
    void setProvisioningSource(ProvisioningSource* source);

    void setLanguage(int language) override;
    void nightMode(int style) override;
    void setRingtone(const QString& source) override;
    void refreshIdentity() override;

public slots:
    void Activated();
    void AutoConnectOnStart();
    void Exit();
    void ActivateMainWindow();
    void bringToFront();
    void NewOptions();
    void applyOptions();
    void ShowLiveWindow();
    void ShowOptions();
    void ShowOptionsNetwork();
    // The live window's settings button: the File menu opens at the button.
    void SettingsClicked(QRect s);
    void HideOptions();
    void DefaultRecordingFolderError(const QString& dir);
    void SelectAudioIO();
    void HideAudioIO();
    void ReloadAudioFromIniSettings();
    void openDropFile(const QUrl& url);
    // A station URI from a second start or the command line.
    void newURL(QString url);
    // The phonebook store added a station from a URI: ask before calling it.
    void AskToCall(QString name, QString action);
    // The call pop-up's pick-up: the window comes up and the Mic answers.
    void Pickup(QString name);
    // While a call, the microphone or playout runs, the menus that would disturb it are off.
    void enableMenus(bool enable);
    // The current station as the store holds it goes back to the controller.
    void ReLoadProfile();
    // Settings backup and restore; an empty file name does nothing.
    void doBackupData(QString filename);
    void doRestoreData(QString filename);
    void on_actionCreate_Instance_File_triggered();
    // The window at its largest or smallest height.
    void on_actionView_Maximized_triggered(bool checked);
    // A locked window has no frame to move it by; the state is kept and shared.
    void on_actionLock_Window_toggled(bool locked);
    // The answering machine: made on the first show, afterwards only hidden.
    void ShowAnswerMachine();
    void HideAnswerMachine();
    // The sound-file player: made on the first show, afterwards only hidden.
    void ShowPlayer();
    void HidePlayer();
    // The audio editor: made when it is shown, deleted when it hides.
    void AddEditor();
    void HideEditor();
    // The upload window: made on first use, afterwards only hidden, so a transfer goes on.
    // Mode 0 takes the file and shows the window; any other mode only hands the file to it.
    void OpenFTP(QString path, int mode);
    // The menu entry: the current play file, when the settings enable uploads.
    void ShowFTP();
    void HideFTPUpload();
    // The phonebook URL dialog, prefilled with url; its address is downloaded.
    void PhonebookFromInternet(QString url);
    void NewPhonebookURL(QString url);
    void HideChooseURL();
    // A book file chosen in a file dialog joins the books; the confirmation of a stored book.
    void PhonebookFromFile();
    void PhonebookFromInternetOk();
    // The name prompt for a window (mainwindow_choosename.cpp): with receiver and member its
    // answer goes there (queued) and false returns at once; without, it runs modally and the
    // answer is chooseNameDialog()->Name().
    bool ChooseName(const QObject* receiver, const char* member, QString title, QString label, QString comment,
        QString Name, QString format);
    void HideChooseName();
    // The instance's links (mainwindow_instance.cpp).
    bool checkInstancesAndPlugins();
    void remoteReceived(int qirapar, int value, QByteArray vdata);
    void SendToRemote(int status);
    void SendToRemote();
    void messageWatchPositionPipe(QByteArray data, quint16 sender);
    void savePosition();
    void messageProductionPipe(QByteArray data, quint16 sender);

public:
    void startProductionLink();
    // The contact box's signals to the store, the live window and the audio settings.
    void wireContactBox(modulCP2104* box);
    bool producerMode(bool on);
    InstanceLinks& instanceLinks();
    choosename* chooseNameDialog() const;

signals:
    void phaseTwoDone();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void openDataFolder();
    // Kept only when a box answers.
    void createContactBox();
    void buildMenus();
    void retranslate();
    void restoreGeometry();
    void saveGeometry();
    QAction* addAction(QMenu* menu, const char* objectName, std::string_view window);
    // The second command-line pass and the hand-over of later starts' URIs.
    void applyCommandLine();
    void listenForHandedOverUris();
    void takeHandedOverUri(const QString& uri);
    void refreshInstanceIdentity();
    void shutdownInstanceLinks();
    void positionHandOff();
    bool windowLocked() const;
    void sendGrid();
    LinkSecurity productionSecurity() const;
    void wirePhonebookDownloads();
    // The live window's requests that reach the main window and its windows.
    void wireLiveWindow();
    void wireOptions();
    // A dropped file that is neither settings nor a phonebook goes to the import dialog.
    void importDroppedFile(const QString& file);
    class PlayerKeys;
    void destroyPlayer();
    bool askPassword(const QString& title, const QString& comment, QString* password);

    QByteArrayList m_args;
    QString m_dataFolder;
    QString m_baseTitle;
    std::unique_ptr<QSettings> m_settings;
    bool m_instanceMode = false;
    QString m_settingsSetAside; // a damaged settings file was kept under this name
    quint32 m_emberPort = 0;
    QRect m_lastGeometry;
    QRect m_screenArea;
    QPalette m_startPalette;
    int m_colourMode = -2; // the colour mode last applied; -2 so that the first always applies
    int m_language = 75;
    QTranslator* m_translator = nullptr;
    QTranslator* m_qtTranslator = nullptr; // the toolkit's texts in the same language
    int m_phaseTwoRuns = 0;

    CLiveLib* m_lib = nullptr;
    VideoPreviewLink* m_videoLink = nullptr; // child
    std::unique_ptr<LibPhonebookLink> m_pbLink;
    phonebookIO* m_phonebook = nullptr;
    StationWindows* m_stations = nullptr;
    std::unique_ptr<LiveWindow> m_live;
    Options* m_options = nullptr;
    std::unique_ptr<LibOptions> m_libOptions;
    std::unique_ptr<PhonebookOptionTarget> m_pbOptions;
    OptionTargets m_targets;
    LogSetup* m_logSetup = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPointer<QMessageBox> m_waitBox;
    chooseaudioio* m_audioIO = nullptr;
    QPointer<asktocall> m_askToCall;
    QPointer<ChooseURL> m_chooseUrl;
    // Links handed over before the books are loaded wait here (a few at most).
    static constexpr int kMaxEarlyUris = 16;
    QStringList m_earlyUris;
    bool m_urisWelcome = false;
    QPointer<choosename> m_chooseName; // the last prompt made; deleted when the next is made
    bool m_confirmBookLoad = false; // a download asked for in a dialog is confirmed when stored
    QString m_instanceFileProposal;
    ToolWindows* m_tools = nullptr; // child
    Answer* m_answer = nullptr; // child, made on its first show
    Player* m_player = nullptr; // child, made on its first show
    PlayerKeys* m_playerKeys = nullptr; // owned; the key dispatch's player target
    Edit* m_editor = nullptr; // child, made when shown, deleted when it hides
    Upload* m_upload = nullptr; // child, made on first use

    QMenu* m_fileMenu = nullptr;
    QMenu* m_connectMenu = nullptr;
    QMenu* m_phonebookMenu = nullptr; // "Add Phonebook"
    QMenu* m_settingsMenu = nullptr;
    QMenu* m_toolsMenu = nullptr;
    MenuActions m_actions;
    std::unique_ptr<InstanceLinks> m_links;
};

// What a file dropped on the main window does, by its suffix in any case; None when it is not
// an existing file.
enum class DropKind { None, Instance, Phonebook, Import };
DropKind dropKindFor(const QString& path);
// The data folder of this user, ending in "/": created, an older settings file name moved.
QString programDataFolder();
// The folder of the translations (installed beside the program, or the build's).
QString translationsFolder();
