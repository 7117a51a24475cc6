#include "app/main/mainwindow.h"
#include "app/services/programhost_app.h"

#include "app/live/studiowindow.h"
#include "app/main/appearance.h"
#include "app/main/commandline.h"
#include "app/main/instancelinks.h"
#include "app/main/stationwindows.h"
#include "app/main/videopreviewlink.h"
#include "app/main/windowtable.h"
#include "app/media/answering/answer.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/player/player.h"
#include "app/media/upload/upload.h"
#include "app/options/chooseaudioio.h"
#include "app/options/choosevideoio.h"
#include "app/options/optionsdialog.h"
#include "app/options/provisioningfetch.h"
#include "app/services/logsetup.h"
#include "app/services/portable.h"
#include "app/services/programidentity.h"
#include "app/services/xplatform.h"
#include "app/tools/swupdate.h"
#include "app/tools/toolwindows.h"
#include "audio/ndibase.h"
#include "controller/clivelib.h"
#include "controller/modulcp2104.h"
#include "logging/log.h"
#include "phonebook/choosestation.h"
#include "phonebook/phonebookcontroller.h"
#include "phonebook/phonebookio.h"
#include "settings/optioncatalogue.h"
#include "settings/optionstore.h"
#include "settings/settingsfile.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>

namespace
{

MainWindow* g_main = nullptr;
constexpr int kEnglish = 75;

} // namespace

// The engine controller as the phonebook store sees it.
class LibPhonebookLink final : public PhonebookController
{
public:
    explicit LibPhonebookLink(CLiveLib* lib)
        : m_lib(lib)
    {
    }
    void NewProfile(StationProfile* profile) override { m_lib->NewProfile(profile); }
    void SendToRemote(int status) override { emit m_lib->SendToRemote(status); }
    QString CurrentSipUser() const override { return m_lib->CurrentSipDomain(); }
    QString SipPeerAddress() const override { return m_lib->SipPeerAddress(); }
    bool StreamFlagsSet() const override { return m_lib->StreamFlagsSet(); }
    bool Idle() const override { return m_lib->connectState() == ConnectIdle; }

private:
    CLiveLib* m_lib;
};

// The engine controller as the option fan-out sees it.
class LibOptions final : public EngineOptionTarget
{
public:
    explicit LibOptions(CLiveLib* lib)
        : m_lib(lib)
    {
    }
    void setStatusTags(bool on) override { m_lib->options().statusTags = on; }
    void setRecordMode(int mode) override { m_lib->SetRecordMode(mode); }
    int recordMode() const override { return m_lib->options().recordMode; }
    void setAutoLoadRecording(bool on) override { m_lib->setAutoLoadRecording(on); }
    void setAutoPlayFile(bool on) override { m_lib->options().autoPlayFile = on; }
    void setDefaultUser(const QString& user, const QString& password, const QString& name) override
    {
        m_lib->SetDefaultUser(user, password, name);
    }
    void setCallUser(const QString& user, const QString& password, const QString& name) override
    {
        m_lib->SetCallUser(user, password, name);
    }
    void selectNetworkInterface(int index, bool upnp) override { m_lib->SelectNetworkInterface(index, upnp); }
    void setXTalkCompensation(bool on) override { m_lib->SetXTalkCompensation(on); }
    void setCallForward(bool on, const QString& number, const QString& numberOff) override
    {
        CLiveLib::Options& o = m_lib->options();
        o.callForward = on;
        o.forwardNumber = number;
        o.forwardNumberOff = numberOff;
    }
    void setNetworkOptions(const QString& ports, const QString& sipServer, int ipv6, int sipDscp, int sessionTimer,
        int transport, const QList<QByteArray>& identities, int registrationLimit, int callTimeout,
        bool useDisplayName) override
    {
        m_lib->SetNetworkOptions(ports, sipServer, ipv6, sipDscp, sessionTimer, transport, identities,
            registrationLimit, callTimeout, useDisplayName);
    }
    void setRtpOptions(int dscp, int timeoutSeconds, int alarmSeconds) override
    {
        CLiveLib::Options& o = m_lib->options();
        o.rtpDscp = dscp;
        o.noInputTimeout = timeoutSeconds;
        o.warningTalkTime = alarmSeconds;
    }
    void setPresence(bool on) override { m_lib->options().presence = on; }
    void setAnswerOptions(bool autoAnswer, bool autoRecord) override
    {
        m_lib->options().autoAnswer = autoAnswer;
        m_lib->options().autoRecord = autoRecord;
    }
    void setDeduIntegration(bool on) override
    {
        m_lib->setDeduIntegration(on);
        m_lib->OpenDeduMidi(on);
    }
    void setSilenceThreshold(int db) override { m_lib->options().silenceThreshold = db; }

private:
    CLiveLib* m_lib;
};

namespace
{

class StoreOptions final : public PhonebookOptionTarget
{
public:
    explicit StoreOptions(phonebookIO* store)
        : m_store(store)
    {
    }
    void setSipServer(const QString& server, const QString& user) override { m_store->setSipServer(server, user); }
    void setPresence(bool on, int max) override { m_store->setPresence(on, max); }

private:
    phonebookIO* m_store;
};

} // namespace

// The shell's pictures (program icon, cue) are in its static library; a static library's
// resources load only when initialised.
static void initShellResources()
{
    Q_INIT_RESOURCE(brenva);
}

QString programDataFolder()
{
    // A portable start keeps everything on its own drive.
    QString folder = portableDrive().portable ? portableDrive().mountPoint + QStringLiteral("/Windows")
                                              : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QDir().mkpath(folder);
    // Earlier versions named the settings file differently.
    const QString old = folder + QStringLiteral("Brenva.brup");
    const QString now = folder + QStringLiteral("BRENVA.brup");
    if (QFile::exists(old) && !QFile::exists(now))
        QFile::rename(old, now);
    return folder;
}

QString translationsFolder()
{
    const QString app = QCoreApplication::applicationDirPath();
    for (const QString& candidate : { app + QStringLiteral("/../share/brenva/translations"),
             app + QStringLiteral("/translations"), QStringLiteral(BRENVA_BUILD_TRANSLATIONS) }) {
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).absolutePath();
    }
    return app;
}

MainWindow* MainWindow::instance()
{
    return g_main;
}

MainWindow::MainWindow(const QByteArrayList& args, ProgramHost& host, QWidget* parent)
    : QMainWindow(parent)
    , m_args(args)
{
    setObjectName(QStringLiteral("MainWindow"));
    m_startPalette = QApplication::palette();
    xplatform::instance().setStartPalette(m_startPalette);
    // Every window's font, asked for by name: a free family the system has, not whatever the
    // system's sans-serif is (Noto Sans once Debian's Noto fonts are installed).
    QFont font = QApplication::font();
    font.setFamily(xplatform::uiFontFamily());
    QApplication::setFont(font);
    setFont(font);
    // Every network request of the program goes through the system's proxy settings.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    g_main = this;

    m_lib = new CLiveLib(host, this);
    log_printf(1, "|Brenva version: %s Running QT version: %s", BRENVA_VERSION, qVersion());
    setAcceptDrops(true);

    openDataFolder();
    // From here on this instance holds its settings: later starts hand their links to it.
    listenForHandedOverUris();

    m_logSetup = new LogSetup(this);
    m_logSetup->apply(false);

    buildMenus();
    // A window locked in an earlier run comes up locked.
    m_actions.lockWindow->setChecked(m_settings->value(QStringLiteral("Geometry/MainWindowLock"), false).toBool());
    // Upload is offered only while uploads are switched on.
    m_actions.upload->setVisible(m_settings->value(QStringLiteral("Upload/FTP/On"), false).toBool());
    m_baseTitle = settingsBaseName(*m_settings);
    setWindowTitle(m_baseTitle);
    initShellResources();
    setWindowIcon(QIcon(QStringLiteral(":/brenva/brenva.svg")));
    QGuiApplication::setWindowIcon(windowIcon());
    resize(480, 360);
    restoreGeometry();

    m_lib->LoadRedialSettings();

    m_live = createLiveWindow(this, m_lib);
    m_live->widget()->addActions(m_fileMenu->actions());
    xplatform& platform = xplatform::instance();
    platform.setRemoteWarningSink([lib = m_lib](const QString& text) { lib->SetRemoteWarningText(text); });
    connect(&platform, &xplatform::Dismiss, m_lib, &CLiveLib::CallDismiss);
    connect(&platform, &xplatform::Pickup, this, &MainWindow::Pickup, Qt::QueuedConnection);

    m_pbLink = std::make_unique<LibPhonebookLink>(m_lib);
    m_phonebook = new phonebookIO(m_settings.get(), m_pbLink.get(), this);

    connect(m_lib, &CLiveLib::SetCallHistory, m_phonebook, &phonebookIO::SetCallHistory);
    m_stations = new StationWindows(this, m_lib, m_phonebook, m_settings.get());
    connect(m_actions.chooseStation, &QAction::triggered, m_stations, &StationWindows::ChooseStations);
    connect(m_actions.addStation, &QAction::triggered, m_stations, &StationWindows::AddStation);
    connect(m_actions.connectionWizard, &QAction::triggered, m_stations, &StationWindows::ShowConnectionWizard);
    connect(m_phonebook, &phonebookIO::AskToCall, this, &MainWindow::AskToCall);
    wirePhonebookDownloads();
    connect(m_phonebook, &phonebookIO::NewProfile, this,
        [this](StationProfile* sp, int presence) { m_live->NewProfile(sp, presence); });
    connect(m_lib, &CLiveLib::StartLevelMeter, this, [this](bool on) { m_live->StartLevelMeter(on); });
    m_videoLink = new VideoPreviewLink(this, m_lib, m_settings.get(), m_actions.videoPreview);
    m_videoLink->setEditorPreview([this] { return m_editor && m_editor->isVisible() ? m_editor->preview() : nullptr; });
    auto* videoIO = new choosevideoio(m_settings.get(), this);
    videoIO->setNdiAvailable([this] { return m_lib->ndiBase() && m_lib->ndiBase()->runtimePresent(); });
    connect(m_actions.videoIO, &QAction::triggered, videoIO, &QWidget::show);
    connect(videoIO, &choosevideoio::hideme, this, [this, videoIO] {
        videoIO->hide();
        bringToFront();
    });
    connect(
        m_lib, &CLiveLib::UpdateCall, this, [this](QString text, int code) { m_live->UpdateCall(text, code); },
        Qt::QueuedConnection);
    connect(m_lib, &CLiveLib::DefaultRecordingFolderError, this, &MainWindow::DefaultRecordingFolderError,
        Qt::QueuedConnection);

    // The arrow keys stop here: they move nothing in the window.
    for (int key : { Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right })
        new QShortcut(QKeySequence(key), this);

    m_stack = new QStackedWidget(this);
    m_stack->setStyleSheet(QStringLiteral("QStackedWidget{background-color: #202020;}"));
    m_stack->addWidget(m_live->widget());
    m_stack->setCurrentIndex(0);
    setCentralWidget(m_stack);

    // The dialog migrates stored keys when it is built, before anything reads them.
    m_options = new Options(*m_settings, m_lib, this);
    connect(m_options, &Options::NewOptions, this, &MainWindow::NewOptions);
    connect(m_options, &Options::hideme, this, &MainWindow::HideOptions, Qt::QueuedConnection);
    connect(m_options, &Options::signalBackupData, this, &MainWindow::doBackupData, Qt::QueuedConnection);
    connect(m_options, &Options::signalRestoreData, this, &MainWindow::doRestoreData, Qt::QueuedConnection);
    connect(m_options, &Options::NewPbURL, this, &MainWindow::NewPhonebookURL, Qt::QueuedConnection);
    connect(m_actions.options, &QAction::triggered, this, &MainWindow::ShowOptions);
    wireOptions();
    setProvisioningSource(new HttpsProvisioningSource(*m_settings, m_options, programIdentityText(), this));

    m_libOptions = std::make_unique<LibOptions>(m_lib);
    m_pbOptions = std::make_unique<StoreOptions>(m_phonebook);
    m_tools = new ToolWindows(this, m_fileMenu);
    connect(m_options, &Options::CheckForUpdates, m_tools->updateCheck(), &swupdate::CheckForUpdates);
    m_targets = { this, m_libOptions.get(), m_pbOptions.get(), m_live.get() };
    wireLiveWindow();
    m_stack->show();
    applyOptions();

    m_lib->ClearControlBits();
    createContactBox();

    // The second phase runs once the window is up.
    QTimer::singleShot(0, this, &MainWindow::Activated);
}

MainWindow::~MainWindow()
{
    shutdownInstanceLinks();
    saveGeometry();
    // The tool windows store their state on the way out: they go while the settings and the
    // controller they write to still exist (as children they would go after both).
    delete m_tools;
    m_tools = nullptr;
    delete m_answer;
    m_answer = nullptr;
    destroyPlayer();
    delete m_editor;
    m_editor = nullptr;
    delete m_upload;
    m_upload = nullptr;
    delete m_stations;
    m_stations = nullptr;
    // Before the live window it tests the cue through.
    if (m_links && m_links->audio == m_audioIO)
        m_links->audio = nullptr;
    delete m_audioIO;
    m_audioIO = nullptr;
    delete m_phonebook;
    m_phonebook = nullptr;
    m_live.reset();
    // The pop-up's question went to this controller; no ring outlives the window.
    xplatform::instance().setRemoteWarningSink({});
    xplatform::instance().releaseCallNotification();
    if (m_settings && syncSettingsFile(*m_settings))
        log_printf(1, "|Exit| settings saved");
    xplatform::instance().setSettings(nullptr);
    if (g_main == this)
        g_main = nullptr;
}

void MainWindow::openDataFolder()
{
    m_dataFolder = programDataFolder();
    const FirstPassResult first = commandLineFirstPass(m_args, QDir::homePath());
    m_emberPort = first.emberPort;
    m_instanceMode = !first.settingsFile.isEmpty();
    m_settings = openSettingsFile(
        m_instanceMode ? first.settingsFile : m_dataFolder + QStringLiteral("BRENVA.brup"), &m_settingsSetAside);
    xplatform::instance().setDataFolder(m_dataFolder);
    xplatform::instance().setSettings(m_settings.get());
}

QAction* MainWindow::addAction(QMenu* menu, const char* objectName, std::string_view window)
{
    auto* a = new QAction(this);
    a->setObjectName(QString::fromLatin1(objectName));
    if (!window.empty()) {
        const WindowOwnership* w = findWindow(window);
        a->setEnabled(w && w->built);
        a->setProperty("windowMissing", !(w && w->built)); // kept off by enableMenus too
    }
    menu->addAction(a);
    return a;
}

void MainWindow::buildMenus()
{
    m_fileMenu = menuBar()->addMenu(QString());
    m_connectMenu = menuBar()->addMenu(QString());
    m_settingsMenu = menuBar()->addMenu(QString());
    m_toolsMenu = menuBar()->addMenu(QString());

    m_phonebookMenu = new QMenu(this);
    m_phonebookMenu->setObjectName(QStringLiteral("menuGet_Phonebook"));

    m_actions.chooseStation = addAction(m_connectMenu, "actionChoose_Station", "choosestation");
    m_actions.addStation = addAction(m_connectMenu, "actionAdd_Station", "addstation");
    m_actions.phonebookFromFile = addAction(m_phonebookMenu, "actionPhonebook_from_file", "choosestation");
    m_actions.phonebookFromInternet = addAction(m_phonebookMenu, "actionPhonebook_from_Internet", "ChooseURL");
    connect(m_actions.phonebookFromInternet, &QAction::triggered, this, [this] { PhonebookFromInternet(QString()); });

    m_actions.viewMaximized = addAction(m_fileMenu, "actionView_Maximized", {});
    m_actions.viewMaximized->setCheckable(true);
    m_actions.viewMaximized->setChecked(true);
    m_actions.viewMaximized->setShortcut(QKeySequence(QStringLiteral("G")));
    connect(m_actions.viewMaximized, &QAction::triggered, this, &MainWindow::on_actionView_Maximized_triggered);
    m_actions.lockWindow = addAction(m_fileMenu, "actionLock_Window", {});
    m_actions.lockWindow->setCheckable(true);
    connect(m_actions.lockWindow, &QAction::toggled, this, &MainWindow::on_actionLock_Window_toggled);
    m_fileMenu->addSeparator();
    m_actions.player = addAction(m_fileMenu, "actionPlayer", "Player");
    connect(m_actions.player, &QAction::triggered, this, &MainWindow::ShowPlayer);
    m_actions.audioEditor = addAction(m_fileMenu, "actionAudio_Editor", "Edit");
    connect(m_actions.audioEditor, &QAction::triggered, this, &MainWindow::AddEditor);
    m_actions.answerMachine = addAction(m_fileMenu, "actionAnswer_Machine", "Answer");
    connect(m_actions.answerMachine, &QAction::triggered, this, &MainWindow::ShowAnswerMachine);
    m_actions.upload = addAction(m_fileMenu, "actionFTP", "Upload");
    connect(m_actions.upload, &QAction::triggered, this, &MainWindow::ShowFTP);
    m_fileMenu->addSeparator();
    m_actions.exit = addAction(m_fileMenu, "actionExit", {});
    connect(m_actions.exit, &QAction::triggered, this, &MainWindow::Exit);

    m_actions.options = addAction(m_settingsMenu, "actionOptions", "Options");
    m_actions.audioIO = addAction(m_settingsMenu, "actionAudio_IO", "chooseaudioio");
    connect(m_actions.audioIO, &QAction::triggered, this, &MainWindow::SelectAudioIO);
    m_actions.videoIO = addAction(m_settingsMenu, "actionVideo_IO", "choosevideoio");
    m_actions.videoPreview = addAction(m_settingsMenu, "actionVideo_preview_window", "PreviewWindow");
    m_actions.keyboardCommands = addAction(m_settingsMenu, "actionKeyboard_Commands", "KeyCommands");
    m_actions.connectionWizard = addAction(m_settingsMenu, "actionConnection_Wizard", "ConnectionWizard");
    m_actions.instanceFile = addAction(m_settingsMenu, "actionCreate_Instance_File", {});
    m_actions.instanceFile->setToolTip(tr("Save settings for instance start file"));
    connect(m_actions.instanceFile, &QAction::triggered, this, &MainWindow::on_actionCreate_Instance_File_triggered);

    m_actions.statistics = addAction(m_toolsMenu, "actionStatistics", "Info");
    m_actions.logViewer = addAction(m_toolsMenu, "actionLog_Viewer", "LogViewer");
    m_actions.checkForUpdates = addAction(m_toolsMenu, "actionCheck_for_Updates", "swupdate");
    m_actions.about = addAction(m_toolsMenu, "actionAbout", "about");

    retranslate();
    // The live window carries the File menu; the menu bar stays hidden.
    menuBar()->hide();
}

// The settings dialog and the station chooser carry the main window's title in front of theirs.
static void prefixWindowTitles(const QString& title, QWidget* options, QWidget* chooser)
{
    if (options)
        options->setWindowTitle(QStringLiteral("%1 / %2").arg(title, MainWindow::tr("Options")));
    if (chooser)
        chooser->setWindowTitle(QStringLiteral("%1 / %2").arg(title, MainWindow::tr("Select a station")));
}

void MainWindow::retranslate()
{
    m_fileMenu->setTitle(tr("File"));
    m_connectMenu->setTitle(tr("Connect"));
    m_phonebookMenu->setTitle(tr("Add Phonebook"));
    m_settingsMenu->setTitle(tr("Settings"));
    m_toolsMenu->setTitle(tr("Tools"));
    if (m_stations)
        m_stations->retranslate();
    const std::pair<QAction*, QString> texts[] = {
        { m_actions.chooseStation, tr("Select a station") },
        { m_actions.addStation, tr("Add a station") },
        { m_actions.phonebookFromFile, tr("From a file") },
        { m_actions.phonebookFromInternet, tr("From a URL") },
        { m_actions.viewMaximized, tr("View Maximized") },
        { m_actions.lockWindow, tr("Lock Window") },
        { m_actions.player, tr("Player") },
        { m_actions.audioEditor, tr("Audio editor") },
        { m_actions.answerMachine, tr("Answering machine") },
        { m_actions.upload, tr("Upload") },
        { m_actions.exit, tr("Exit") },
        { m_actions.options, tr("Options") },
        { m_actions.audioIO, tr("Audio inputs and outputs") },
        { m_actions.videoIO, tr("Video inputs and outputs") },
        { m_actions.videoPreview, tr("Video preview window") },
        { m_actions.keyboardCommands, tr("Keyboard commands") },
        { m_actions.connectionWizard, tr("Connection wizard") },
        { m_actions.instanceFile, tr("Create Instance File") },
        { m_actions.statistics, tr("Statistics") },
        { m_actions.logViewer, tr("Log viewer") },
        { m_actions.checkForUpdates, tr("Check for updates") },
        { m_actions.about, tr("About") },
    };
    for (const auto& [a, text] : texts)
        a->setText(text);
    if (m_tools)
        m_tools->retranslate();
    prefixWindowTitles(windowTitle(), m_options, m_stations ? m_stations->chooser() : nullptr);
}

void MainWindow::restoreGeometry()
{
    if (!m_settings->contains(QStringLiteral("Geometry/MainWindow")))
        return;
    const QRect r = m_settings->value(QStringLiteral("Geometry/MainWindow"), geometry()).toRect();
    if (QGuiApplication::screenAt(r.topLeft()) && r != geometry() && r.isValid()) {
        setGeometry(r);
        m_lastGeometry = r;
    } else {
        // Off every screen: all stored window positions are forgotten.
        m_settings->remove(QStringLiteral("Geometry"));
    }
}

void MainWindow::saveGeometry()
{
    if (m_settings && !m_lastGeometry.isNull())
        m_settings->setValue(QStringLiteral("Geometry/MainWindow"), m_lastGeometry);
}

void MainWindow::Activated()
{
    if (m_phaseTwoRuns++ > 0)
        return;
    if (!checkInstancesAndPlugins())
        QCoreApplication::quit();
    if (!m_lastGeometry.isNull())
        setGeometry(m_lastGeometry);
    else
        m_lastGeometry = geometry();
    m_options->updateTabs();
    // The NDI run-time, once for the process, and the names our NDI sender goes by.
    NDIbase::loadRuntime(true);
    m_lib->ndiBase()->setSenderIdentity(QStringLiteral("BRENVA"), QStringLiteral(BRENVA_VERSION),
        readOption("Options/Ember/Name", *m_settings).toString(), m_lib->ConnectionText());
    // From here on the audio devices open as the settings say.
    // A selection handed in beforehand (tests) stays the one producer mode switches.
    const bool ownAudio = !instanceLinks().audio || instanceLinks().audio == m_audioIO;
    if (ownAudio)
        instanceLinks().audio = nullptr;
    delete m_audioIO;
    m_audioIO = new chooseaudioio(m_lib, *m_settings, this);
    connect(
        m_audioIO, &chooseaudioio::live_cue, this, [this](bool on) { return m_live && m_live->on_MicAndCue(on); },
        Qt::DirectConnection);
    connect(m_audioIO, &chooseaudioio::hideme, this, &MainWindow::HideAudioIO);
    if (ownAudio)
        instanceLinks().audio = m_audioIO;
    m_phonebook->LoadAllPhonebooks();
    m_phonebook->reloadDefaultUrl();
    m_phonebook->RestoreLastSelection();
    m_tools->phaseTwo();

    applyCommandLine();

    startProductionLink();
    if (readOption("Options/AutoConnectAtStartup", *m_settings).toBool())
        QTimer::singleShot(1000, this, &MainWindow::AutoConnectOnStart);
    const Phonebook* local = m_phonebook->book(kLocalBook);
    log_printf(1, "|Start| window shown, %d books, %d stations in the local book", m_phonebook->bookCount(),
        local ? local->count() : 0);
    log_flush(); // the start-up is on the disk even when the run ends hard
    if (!m_settingsSetAside.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Settings"),
            tr("The settings file could not be read and was kept as\n%1\nThe program starts with the default "
               "settings.")
                .arg(QDir::toNativeSeparators(m_settingsSetAside)),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("settingssetaside"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        messageBoxPrepare(box);
        box->open();
    }
    emit phaseTwoDone();
}

void MainWindow::AutoConnectOnStart()
{
    const auto noAddress
        = [this] { return m_lib->network().ipv4List.isEmpty() && m_lib->network().ipv6List.isEmpty(); };
    if (noAddress())
        m_lib->SelectNetworkInterface(
            readOption("Options/Nic", *m_settings).toInt(), readOption("Options/EnableUPNP", *m_settings).toBool());
    if (noAddress()) {
        QTimer::singleShot(5000, this, &MainWindow::AutoConnectOnStart);
        // One box at a time: the retry keeps the open one.
        if (m_waitBox)
            return;
        QMessageBox* box = new QMessageBox(QMessageBox::Warning, tr("Auto Connect"),
            tr("Waiting for a Network connection"), QMessageBox::NoButton, nullptr);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
        m_waitBox = box;
        messageBoxPrepare(box);
        box->open();
        return;
    }
    if (m_waitBox)
        m_waitBox->close();
    m_live->AutoConnectOnStart();
}

void MainWindow::Exit()
{
    if (m_live && !m_live->ConfirmStopApplication())
        return;
    close();
}

void MainWindow::ActivateMainWindow()
{
    // A file handed over from a window in use (the editor after every load and edit, the player,
    // the answering machine) leaves that window in front and with the keyboard.
    if (m_editor || (m_player && m_player->isVisible()) || (m_answer && m_answer->isVisible()))
        return;
    bringToFront();
}

void MainWindow::bringToFront()
{
    raise();
    update();
    activateWindow();
    if (m_live)
        m_live->widget()->setFocus(Qt::OtherFocusReason);
}

void MainWindow::ShowLiveWindow()
{
    m_stack->setCurrentIndex(0);
    bringToFront();
}

void MainWindow::NewOptions()
{
    m_logSetup->apply(true);
    applyOptions();
    // The upload entry follows the upload switch; an open editor takes the new values.
    const bool upload = m_settings->value(QStringLiteral("Upload/FTP/On"), false).toBool();
    if (m_actions.upload)
        m_actions.upload->setVisible(upload);
    if (m_editor) {
        m_editor->SetFtpVisible(upload);
        m_editor->SetFolder(defaultRecordingFolder(*m_settings));
        m_editor->setFadeCurve(m_settings->value(QStringLiteral("Options/FadeType"), 0).toInt());
    }
    startProductionLink();
    sendGrid();
}

void MainWindow::applyOptions()
{
    ::applyOptions(*m_settings, m_targets, m_options ? m_options->store().activeIdentities() : QList<QByteArray>(),
        m_options ? &m_options->store() : nullptr);
    if (m_tools)
        m_tools->applyOptions(*m_settings);
}

void MainWindow::ShowOptions()
{
    m_options->showAtTab(-1);
    m_options->show();
    m_options->raise();
}

void MainWindow::HideOptions()
{
    m_options->hide();
    // An update check that OK just started stays in front.
    if (m_tools && m_tools->updateCheck() && m_tools->updateCheck()->isVisible())
        m_tools->updateCheck()->raise();
    else
        bringToFront();
}

void MainWindow::DefaultRecordingFolderError(const QString& dir)
{
    QMessageBox box(QMessageBox::Critical, tr("Error"),
        tr("A recording can not be created at this location:<br><b>%1</b><br>Please choose a different recording "
           "location in Options")
            .arg(dir.toHtmlEscaped()),
        QMessageBox::Ok, nullptr);
    box.setTextFormat(Qt::RichText);
    messageBoxPrepare(&box);
    box.exec();
    if (m_options) {
        m_options->showAtTab(m_options->recordingTabIndex());
        m_options->show();
        m_options->raise();
    }
}

void MainWindow::createContactBox()
{
    auto* box = new modulCP2104(m_settings.get(), m_lib, brenva::openCp210xBox(), this);
    if (!box->initialised() || !m_phonebook) {
        delete box;
        return;
    }
    wireContactBox(box);
}

void MainWindow::wireContactBox(modulCP2104* box)
{
    connect(
        box, &modulCP2104::selectProfilebyName, this,
        [this](QString name) { return m_phonebook->selectProfilebyName(name) >= 0; }, Qt::DirectConnection);
    connect(m_phonebook, &phonebookIO::NewProfile, box, &modulCP2104::NewProfile);
    // The box works the live window's microphone and connect buttons as a user would.
    if (StudioWindow* studio = m_live ? m_live->studio() : nullptr)
        connect(box, &modulCP2104::doCall, studio, &StudioWindow::StartStopMicConnect);
    connect(m_lib, &CLiveLib::UpdateCall, box, &modulCP2104::UpdateCall, Qt::QueuedConnection);
    connect(m_lib, &CLiveLib::StopPlay, box, &modulCP2104::onPlayStopped);
    connect(box, &modulCP2104::ReloadAudioSetting, this, &MainWindow::ReloadAudioFromIniSettings);
}

void MainWindow::SelectAudioIO()
{
    if (!m_audioIO)
        return;
    m_audioIO->show();
    m_audioIO->raise();
}

void MainWindow::HideAudioIO()
{
    if (m_audioIO)
        m_audioIO->hide();
    bringToFront();
}

void MainWindow::ReloadAudioFromIniSettings()
{
    if (m_audioIO)
        m_audioIO->ReloadFromIniSettings();
}

void MainWindow::setLanguage(int language)
{
    if (language == m_language)
        return;
    m_language = language;
    static const QLocale startLocale; // the default before any language was chosen
    const auto drop = [](QTranslator*& installed) {
        if (installed) {
            QCoreApplication::removeTranslator(installed);
            delete installed;
            installed = nullptr;
        }
    };
    drop(m_translator);
    drop(m_qtTranslator);
    // 0 is the system locale's language.
    const QLocale locale = language == 0 ? QLocale::system() : QLocale(QLocale::Language(language));
    const bool english
        = language == kEnglish || locale.language() == QLocale::English || locale.language() == QLocale::C;
    if (!english) {
        auto* t = new QTranslator(this);
        const QString name = locale.name();
        if (t->load(locale, QStringLiteral("brenva"), QStringLiteral("_"), translationsFolder())) {
            QCoreApplication::installTranslator(t);
            m_translator = t;
            // The toolkit's own texts (standard buttons, the calendar) come from its translation.
            auto* qt = new QTranslator(this);
            if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
                QCoreApplication::installTranslator(qt);
                m_qtTranslator = qt;
            } else {
                log_printf(1, "|Start| no toolkit texts for the language %s", name.toUtf8().constData());
                delete qt;
            }
        } else {
            log_printf(1, "|Start| no texts for the language %s", name.toUtf8().constData());
            delete t;
        }
    }
    // Dates, month and day names follow the language the texts are in.
    QLocale::setDefault(m_translator ? locale : startLocale);
    retranslate();
    if (StudioWindow* studio = m_live ? m_live->studio() : nullptr)
        studio->Retranslate();
    if (m_options)
        m_options->retranslate();
    if (m_audioIO)
        m_audioIO->retranslate();
    if (m_answer)
        m_answer->Retranslate();
    if (m_player)
        m_player->Retranslate();
    if (m_editor)
        m_editor->Retranslate();
    // Their own retranslation gave the settings dialog and the chooser their bare titles.
    prefixWindowTitles(windowTitle(), m_options, m_stations ? m_stations->chooser() : nullptr);
}

void MainWindow::nightMode(int style)
{
    // 0 light, 1 dark, anything else follows the desktop.
    if (style == m_colourMode)
        return;
    m_colourMode = style;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool dark = style == 1;
    if (style == 0 || style == 1) {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(dark ? fixedDarkPalette() : m_startPalette);
    } else {
        xplatform& platform = xplatform::instance();
        dark = platform.isDarkTheme();
        const QColor accent(platform.accentColor());
        QApplication::setPalette(dark ? systemDarkPalette(accent) : m_startPalette);
        qApp->setStyleSheet(systemStyleSheet(accent, xplatform::uiFontFamily()));
    }
    if (StudioWindow* studio = m_live ? m_live->studio() : nullptr)
        studio->setDarkMode(dark);
    QGuiApplication::restoreOverrideCursor();
}

void MainWindow::setRingtone(const QString& source)
{
    xplatform::instance().setDefaultRingtone(source);
}

void MainWindow::Pickup(QString)
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    activateWindow();
    show();
    if (StudioWindow* studio = m_live ? m_live->studio() : nullptr)
        studio->StartStopMic(true);
}

void MainWindow::refreshIdentity()
{
    setWindowTitle(m_baseTitle);
    // Manager link name and title, and a production master that knew the old name.
    refreshInstanceIdentity();
    const QString name = readOption("Options/Ember/Name", *m_settings).toString();
    if (NDIbase* ndi = m_lib->ndiBase())
        ndi->setSenderIdentity(QStringLiteral("BRENVA"), QStringLiteral(BRENVA_VERSION), name, m_lib->ConnectionText());
    if (StudioWindow* studio = m_live ? m_live->studio() : nullptr) {
        const bool managed = m_links && m_links->remote;
        studio->setColorTag(managed && readOption("Options/Ember/NameAsTag", *m_settings).toBool(), name,
            m_options ? m_options->emberTagColor() : QString());
        setMaximumHeight(studio->maximumHeight());
        setMinimumHeight(studio->minimumHeight());
        const QAction* maximized = m_actions.viewMaximized;
        if (maximized && maximized->isChecked() && m_stack->currentWidget())
            resize(m_stack->currentWidget()->maximumSize());
    }
    prefixWindowTitles(windowTitle(), m_options, m_stations ? m_stations->chooser() : nullptr);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveGeometry();
    if (m_settings)
        syncSettingsFile(*m_settings);
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (QScreen* s = QGuiApplication::screenAt(geometry().topLeft()))
        m_screenArea = s->availableGeometry();
    if (isVisible())
        m_lastGeometry = geometry();
    if (m_tools)
        m_tools->mainWindowMoved();
    if (m_phaseTwoRuns > 0)
        positionHandOff();
    // The player and the answering machine keep their place relative to the main window.
    const QPoint offset = event->pos() - event->oldPos();
    for (QWidget* follower : { static_cast<QWidget*>(m_player), static_cast<QWidget*>(m_answer) })
        if (follower && !offset.isNull())
            follower->move(follower->pos() + offset);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Ticked at the page's full size only: its full height alone, on the narrow page, is not.
    if (QWidget* page = m_stack ? m_stack->currentWidget() : nullptr; page && m_actions.viewMaximized)
        m_actions.viewMaximized->setChecked(
            event->size().height() == page->maximumHeight() && event->size().width() >= page->maximumWidth());
    if (isVisible())
        m_lastGeometry = geometry();
    if (m_tools)
        m_tools->mainWindowMoved();
    if (m_phaseTwoRuns > 0)
        positionHandOff();
}

void MainWindow::on_actionView_Maximized_triggered(bool checked)
{
    if (QWidget* page = m_stack ? m_stack->currentWidget() : nullptr)
        resize(checked ? page->maximumSize() : page->minimumSize());
}

void MainWindow::on_actionLock_Window_toggled(bool locked)
{
    if (m_settings)
        m_settings->setValue(QStringLiteral("Geometry/MainWindowLock"), locked);
    Qt::WindowFlags flags = windowFlags() & Qt::WindowType_Mask;
    // Locked: no frame to drag it by; otherwise a frame without a maximise button.
    if (locked)
        flags |= Qt::FramelessWindowHint;
    else
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint;
    const bool shown = isVisible();
    const QPoint at(std::max(0, pos().x()), std::max(0, pos().y()));
    setWindowFlags(flags);
    move(at);
    if (shown)
        show();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QMainWindow::changeEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls())
        openDropFile(url);
}

DropKind dropKindFor(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return DropKind::None;
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("brup"))
        return DropKind::Instance;
    if (suffix == QLatin1String("csv"))
        return DropKind::Phonebook;
    return DropKind::Import;
}

void MainWindow::openDropFile(const QUrl& url)
{
    const QString file = url.toLocalFile();
    switch (dropKindFor(file)) {
    case DropKind::Instance:
        // A dropped settings file starts this very program on it; a program that runs on the
        // default settings hands over to it.
        if (!QProcess::startDetached(QStringLiteral("/proc/self/exe"), { QFileInfo(file).absoluteFilePath() })) {
            qWarning().noquote() << "could not start an instance on" << file;
            return;
        }
        if (!m_instanceMode)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    case DropKind::Phonebook:
        if (m_phonebook)
            m_phonebook->DownloadPhonebook(QFileInfo(file).absoluteFilePath());
        return;
    case DropKind::Import:
        importDroppedFile(QFileInfo(file).absoluteFilePath());
        return;
    case DropKind::None:
        return;
    }
}
