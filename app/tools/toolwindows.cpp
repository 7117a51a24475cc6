#include "app/tools/toolwindows.h"

#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/media/editor/editorwindow.h"
#include "app/services/programidentity.h"
#include "app/services/xplatform.h"
#include "app/tools/aboutwindow.h"
#include "app/tools/infowindow.h"
#include "app/tools/keycommands.h"
#include "app/tools/keydispatch.h"
#include "app/tools/logviewer.h"
#include "app/tools/statisticssource.h"
#include "app/tools/swupdate.h"
#include "controller/callstate.h"
#include "controller/clivelib.h"
#include "phonebook/phonebookio.h"
#include "phonebook/sipmessagewindow.h"
#include "settings/optioncatalogue.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

// The live window as the key filter sees it.
class ToolWindows::LiveKeys final : public KeyCommandTarget
{
public:
    explicit LiveKeys(MainWindow* main)
        : m_main(main)
    {
    }
    QWidget* window() const override { return m_main->liveWindow() ? m_main->liveWindow()->widget() : nullptr; }
    int KeyCommand(int command, QKeyEvent*) override
    {
        return m_main->liveWindow() ? m_main->liveWindow()->KeyCommand(command) : 0;
    }

private:
    MainWindow* m_main;
};

// The audio editor as the key filter sees it: only while it exists.
class ToolWindows::EditorKeys final : public KeyCommandTarget
{
public:
    explicit EditorKeys(MainWindow* main)
        : m_main(main)
    {
    }
    QWidget* window() const override { return m_main->editor(); }
    int KeyCommand(int command, QKeyEvent*) override
    {
        return m_main->editor() ? m_main->editor()->KeyCommand(command) : 0;
    }

private:
    MainWindow* m_main;
};

// The controller as the SIP message window sees it.
class ToolWindows::SipHost final : public SipMessageHost
{
public:
    SipHost(MainWindow* main, CLiveLib* lib)
        : m_main(main)
        , m_lib(lib)
    {
    }
    bool sendSipMessage(const SIPMessage& msg) override { return m_lib->SendSipMessage(msg); }
    void setRemoteMessage(const QString& text) override { m_lib->SetRemoteMessage(text); }
    QString currentStationName() const override { return m_lib->CurrentStationName(); }
    bool managerLinked() const override
    {
        const InstanceLinks& links = m_main->instanceLinks();
        return links.remote && links.remote->managerId() != 0;
    }

private:
    MainWindow* m_main;
    CLiveLib* m_lib;
};

// The program as the log viewer sees it.
class ToolWindows::ViewerHost final : public LogViewerHost
{
public:
    explicit ViewerHost(MainWindow* main)
        : m_main(main)
    {
    }
    int graphRange(int id) override { return m_main->lib()->InfoGraphRange(id); }
    int themeStyle() override { return readOption("Options/ThemeStyle", *m_main->settings()).toInt(); }
    int loggingDays() override { return readOption("Options/LoggingDays", *m_main->settings()).toInt(); }
    QString logFolder() override { return xplatform::instance().GetPath(xplatform::Log); }
    QSettings* settings() override { return m_main->settings(); }
    void prepareMessageBox(QMessageBox* box) override { messageBoxPrepare(box); }
    void fitToScreen(QWidget* w, QRect r) override { fitRectToScreen(w, r); }

private:
    MainWindow* m_main;
};

ToolWindows::ToolWindows(MainWindow* main, QMenu* fileMenu)
    : QObject(main)
    , m_main(main)
    , m_source(std::make_unique<LibStatisticsSource>(main->lib()))
    , m_liveKeys(std::make_unique<LiveKeys>(main))
    , m_editorKeys(std::make_unique<EditorKeys>(main))
    , m_sipHost(std::make_unique<SipHost>(main, main->lib()))
    , m_viewerHost(std::make_unique<ViewerHost>(main))
{
    QSettings* settings = main->settings();
    QDir::addSearchPath(QStringLiteral("product"), QStringLiteral(":/product"));

    // Keyboard commands: the table, its editor and the key filter on the whole application.
    m_keys = new KeyCommands(settings);
    connect(m_keys, &KeyCommands::hideme, this, &ToolWindows::HideKeyboardEditor);
    m_dispatch = std::make_unique<KeyCommandDispatcher>(m_keys);
    m_dispatch->setLive(m_liveKeys.get());
    m_dispatch->setEditor(m_editorKeys.get());
    qApp->installEventFilter(m_dispatch.get());

    m_about = new about;
    connect(m_about, &about::SwitchToLive, main, [this] {
        m_about->hide();
        m_main->ShowLiveWindow();
    });

    // The update check, quiet unless a service address is set.
    m_update = new swupdate(settings, QStringLiteral(BRENVA_VERSION), programIdentityText(), nullptr,
        settings ? readOption("Options/AutoCheckUpdates", *settings).toBool() : false);
    connect(m_update, &swupdate::hideme, this, &ToolWindows::HideSWUpdate, Qt::QueuedConnection);
    // Download asks like Exit: a running call or recording is never ended without the user's word.
    connect(m_update, &swupdate::quitmain, main, &MainWindow::Exit, Qt::QueuedConnection);

    m_info = new Info(
        m_source.get(), settings, xplatform::instance().GetPath(xplatform::Log, QStringLiteral("CEG")), main);
    m_infoTimer = new QTimer(this);
    m_infoTimer->setObjectName(QStringLiteral("statisticsTick"));
    m_infoTimer->setInterval(200);
    connect(m_infoTimer, &QTimer::timeout, this, &ToolWindows::infoTick);
    connect(m_info, &Info::showLogViewer, this, &ToolWindows::ShowLogViewer);
    m_info->installEventFilter(this);
    connect(main->lib(), &CLiveLib::LiveActive, this, &ToolWindows::updateInfoTick);
    updateInfoTick();

    m_sip = new sipmessage(m_sipHost.get(), settings, main);
    m_sip->setPlacer(fitRectToScreen);
    connect(main->lib(), &CLiveLib::sipMessageRecieved, m_sip, &sipmessage::MessageReceived);
    connect(main->lib(), &CLiveLib::sipMessageAnswered, m_sip, &sipmessage::MessageSend);
    connect(main->phonebook(), &phonebookIO::NewProfile, m_sip, &sipmessage::NewProfile);
    // "Call" calls the sender back the way the manager's connect command does.
    connect(m_sip, &sipmessage::callAction, main->lib(),
        [lib = main->lib()](const QString& json) { lib->ConnectFromJson(json); });

    const MenuActions& actions = main->menuActions();
    if (QAction* a = actions.keyboardCommands)
        connect(a, &QAction::triggered, this, &ToolWindows::ShowKeyboardEditor);
    if (QAction* a = actions.about)
        connect(a, &QAction::triggered, this, &ToolWindows::ShowAboutWindow);
    if (QAction* a = actions.checkForUpdates)
        connect(a, &QAction::triggered, m_update, &swupdate::CheckForUpdatesAsked);
    if (QAction* a = actions.logViewer)
        connect(a, &QAction::triggered, this, &ToolWindows::ShowLogViewer);
    if (QAction* a = actions.statistics) {
        // Ticked while the window is open (the eventFilter follows it).
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this] { ShowInfo(!m_info->isVisible()); });
    }
    // Its close button and Esc close it for the next start too.
    connect(m_info, &QDialog::rejected, this, [this] {
        if (QSettings* s = m_main->settings())
            s->setValue(QStringLiteral("Geometry/InfoWindowV"), false);
    });
    if (fileMenu) {
        m_showSip = new QAction(main);
        m_showSip->setObjectName(QStringLiteral("actionShow_SIP_Message"));
        const QList<QAction*> entries = fileMenu->actions();
        fileMenu->insertAction(entries.isEmpty() ? nullptr : entries.last(), m_showSip);
        connect(m_showSip, &QAction::triggered, this, &ToolWindows::ShowSipMessage);
        // Not one of the entries the File menu offers.
        m_showSip->setVisible(false);
    }
    retranslate();
}

ToolWindows::~ToolWindows()
{
    // The main window would delete these children after this object, and with it the hosts
    // and the source they call on their way out (the viewer saves its settings then).
    delete m_viewer;
    m_viewer = nullptr;
    delete m_sip;
    m_sip = nullptr;
    m_infoTimer->stop();
    m_info->removeEventFilter(this);
    delete m_info;
    m_info = nullptr;
    qApp->removeEventFilter(m_dispatch.get());
    m_dispatch.reset();
    delete m_keys;
    delete m_about;
    delete m_update;
}

void ToolWindows::applyOptions(const QSettings& settings)
{
    m_info->setShowCpuUsage(readOption("Options/ShowCPUinfo", settings).toBool());
}

void ToolWindows::instanceCheck()
{
    m_keys->Reload();
    m_info->fillRows(true);
}

void ToolWindows::phaseTwo()
{
    if (m_about->isVisible())
        m_about->refreshTexts();
    if (QSettings* s = m_main->settings(); s && s->value(QStringLiteral("Geometry/InfoWindowV"), false).toBool())
        ShowInfo(true);
}

void ToolWindows::retranslate()
{
    m_keys->retranslate();
    m_about->refreshTexts();
    m_update->retranslate();
    m_info->fillRows(false);
    if (m_viewer)
        m_viewer->retranslate();
    if (m_showSip)
        m_showSip->setText(tr("Show SIP Message"));
}

void ToolWindows::mainWindowMoved()
{
    if (m_info)
        m_info->placeBelowParent(m_main->currentScreenArea());
}

void ToolWindows::ShowKeyboardEditor()
{
    m_keys->show();
    m_keys->raise();
    m_keys->activateWindow();
}

void ToolWindows::HideKeyboardEditor()
{
    m_keys->hide();
    m_main->bringToFront();
}

void ToolWindows::infoTick()
{
    if (m_info)
        m_info->updateInfo();
    // While a stream runs the log viewer follows today's files.
    const bool streaming = m_main->lib()->connectState() > ConnectWaitingStream;
    if (streaming != m_streaming && m_viewer)
        m_viewer->setAutoRefresh(streaming);
    m_streaming = streaming;
}

void ToolWindows::updateInfoTick()
{
    if (!m_infoTimer)
        return;
    const bool wanted = m_main->lib()->engineRunning() || (m_info && m_info->isVisible());
    if (wanted == m_infoTimer->isActive())
        return;
    if (wanted) {
        m_infoTimer->start();
        return;
    }
    m_infoTimer->stop();
    infoTick(); // the final values and the end of the follow
}

bool ToolWindows::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_info && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        updateInfoTick();
        if (QAction* a = m_main->menuActions().statistics)
            a->setChecked(event->type() == QEvent::Show);
    }
    return QObject::eventFilter(watched, event);
}

void ToolWindows::ShowAboutWindow()
{
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void ToolWindows::ShowInfo(bool on)
{
    if (on) {
        m_info->placeBelowParent(m_main->currentScreenArea());
        m_info->show();
    } else {
        m_info->hide();
    }
    if (QSettings* s = m_main->settings())
        s->setValue(QStringLiteral("Geometry/InfoWindowV"), on);
}

void ToolWindows::HideSWUpdate()
{
    m_update->hide();
    m_main->bringToFront();
}

void ToolWindows::ShowLogViewer()
{
    if (!m_viewer) {
        m_viewer = new LogViewer(m_viewerHost.get(), m_main);
        connect(m_viewer, &LogViewer::hideme, this, &ToolWindows::HideLogViewer, Qt::QueuedConnection);
    }
    m_viewer->showNormal();
    m_viewer->raise();
    m_viewer->activateWindow();
    m_viewer->setAutoRefresh(m_streaming);
}

void ToolWindows::HideLogViewer()
{
    if (!m_viewer)
        return;
    m_viewer->setAutoRefresh(false);
    m_viewer->hide();
}

void ToolWindows::ShowSipMessage()
{
    m_sip->showNormal();
    m_sip->raise();
    m_sip->activateWindow();
}
