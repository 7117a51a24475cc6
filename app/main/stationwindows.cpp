#include "app/main/stationwindows.h"

#include "app/main/mainwindow.h"
#include "controller/clivelib.h"
#include "controller/net/upnpio.h"
#include "phonebook/addstation.h"
#include "phonebook/choosestation.h"
#include "phonebook/connectionwizard.h"
#include "phonebook/phonebookio.h"
#include "phonebook/stationwindowhooks.h"

#include <QSettings>

bool LibStationLink::engineRunning() const
{
    return m_lib->engineRunning();
}

int LibStationLink::connectState() const
{
    return m_lib->connectState();
}

QString LibStationLink::currentSipUser() const
{
    return m_lib->CurrentSipDomain();
}

bool LibStationLink::callActive() const
{
    return m_lib->CallActive();
}

void LibStationLink::playDtmf(int key, int ms)
{
    m_lib->PlayDtmf(key, ms);
}

bool LibStationLink::resolves(const QString& host)
{
    const ResolvedServer r = m_lib->ResolveServer(host);
    return !r.ipv4.isNull() || !r.ipv6.isNull();
}

QString LibStationLink::audioInputText()
{
    return m_lib->AudioInputText(true);
}

QString LibStationLink::audioOutputText()
{
    return m_lib->AudioOutputText(true);
}

bool LibStationLink::redialEnabled() const
{
    return m_settings && m_settings->value(QStringLiteral("Redial/Enabled"), 0).toInt() != 0;
}

bool LibStationLink::hasUpnp() const
{
    return m_lib->upnp() != nullptr;
}

bool LibStationLink::hasPublicAddress()
{
    return m_lib->HasPublicAddress();
}

void LibStationLink::discoverUpnp()
{
    m_lib->DiscoverUPnP();
}

void LibStationLink::testServerPort(int port)
{
    UPnPio* u = m_lib->upnp();
    if (!u)
        return;
    // One receiver of the result at a time: the controller's report to the user.
    QObject::disconnect(u, &UPnPio::portTestresult, nullptr, nullptr);
    QObject::connect(u, &UPnPio::portTestresult, m_lib, &CLiveLib::slot_testServerPortResult, Qt::QueuedConnection);
    m_lib->TestServerPort(port, false);
}

void LibStationLink::testAndForwardPort(int port)
{
    UPnPio* u = m_lib->upnp();
    if (!u)
        return;
    QObject::disconnect(u, &UPnPio::portTestresult, nullptr, nullptr);
    QObject::connect(
        u, &UPnPio::portTestresult, u,
        [u](bool ipv6, int tested, bool reachable) {
            if (reachable)
                return;
            // A router whose own outside address is private sits behind another one: mapping
            // on it alone would not make the port reachable.
            const bool behindAnother = !ipv6 && UPnPio::isPrivateAddress(u->routerExternalAddress());
            if (!u->routerList().isEmpty() && !u->publicIPv4() && !behindAnother)
                u->addForwarding(unsigned(tested), false);
        },
        Qt::QueuedConnection);
    m_lib->TestServerPort(port, false);
}

QString LibStationLink::publicAddress()
{
    UPnPio* u = m_lib->upnp();
    if (!u)
        return {};
    QString address = u->externalAddress(false);
    if (address.isEmpty() && u->publicIPv6())
        address = QLatin1Char('[') + u->externalAddress(true) + QLatin1Char(']');
    return address;
}

StationWindows::StationWindows(MainWindow* main, CLiveLib* lib, phonebookIO* store, QSettings* settings)
    : QObject(main)
    , m_main(main)
    , m_lib(lib)
    , m_store(store)
    , m_settings(settings)
    , m_link(lib, settings)
{
    StationWindowHooks& hooks = stationWindowHooks();
    hooks.place = fitRectToScreen;
    hooks.prepare = messageBoxPrepare;

    m_chooser = new choosestation(store, settings, &m_link, main);
    connect(m_chooser, &choosestation::AddNewStation, this, &StationWindows::AddStation);
    connect(m_chooser, &choosestation::AddFromFile, main, &MainWindow::PhonebookFromFile);
    connect(m_chooser, &choosestation::PhonebookFromInternet, main, &MainWindow::PhonebookFromInternet);
    connect(m_chooser, &choosestation::EditStation, this, &StationWindows::EditStation);
    connect(m_chooser, &choosestation::hideme, this, &StationWindows::HideChooseStation, Qt::QueuedConnection);
    connect(lib, &CLiveLib::LiveActive, m_chooser, &choosestation::SetLiveActive);
    connect(
        lib, &CLiveLib::getSubscriptionNames, m_chooser, &choosestation::getSubscriptionNames, Qt::DirectConnection);
    connect(lib, &CLiveLib::displayPresence, m_chooser, &choosestation::displayPresence, Qt::DirectConnection);
}

StationWindows::~StationWindows()
{
    // The windows go first, while the settings they store their places in still exist.
    delete m_wizard.data();
    delete m_editor;
    delete m_chooser;
    StationWindowHooks& hooks = stationWindowHooks();
    hooks.place = nullptr;
    hooks.prepare = nullptr;
}

void StationWindows::ChooseStations()
{
    m_chooser->show();
    m_chooser->raise();
    m_chooser->activateWindow();
}

void StationWindows::HideChooseStation()
{
    m_chooser->hide();
    m_main->bringToFront();
}

void StationWindows::ensureStationEditor()
{
    if (m_editor)
        return;
    m_editor = new addstation(m_settings, &m_link, m_main);
    connect(m_editor, &addstation::AddLocalStation, m_store, &phonebookIO::AddLocalStation);
    connect(m_editor, &addstation::hideme, this, &StationWindows::HideAddStation, Qt::QueuedConnection);
    connect(m_lib, &CLiveLib::updateUpnpUi, m_editor, &addstation::testIsServer);
}

void StationWindows::AddStation()
{
    ensureStationEditor();
    m_editor->PrepareAdd(&m_store->current());
    m_editor->show();
}

void StationWindows::EditStation(StationProfile* station, int book, int index)
{
    ensureStationEditor();
    m_editor->PrepareEdit(station, book, index);
    m_editor->show();
}

void StationWindows::HideAddStation()
{
    m_editor->hide();
    if (m_chooser->isVisible()) {
        m_chooser->InitStationList(true);
        m_chooser->activateWindow();
    } else {
        m_main->bringToFront();
    }
}

void StationWindows::ShowConnectionWizard()
{
    if (!m_wizard) {
        m_wizard = new ConnectionWizard(m_settings, &m_link, m_main);
        connect(m_wizard, &ConnectionWizard::AddLocalStation, m_store, &phonebookIO::AddLocalStation);
        connect(m_wizard, &ConnectionWizard::ConnectNewStation, m_main, [this] {
            if (m_main->liveWindow())
                m_main->liveWindow()->AutoConnectOnStart();
        });
        connect(m_wizard, &ConnectionWizard::SelectAudio, m_main, &MainWindow::SelectAudioIO);
        connect(m_wizard, &ConnectionWizard::SelectNetwork, m_main, &MainWindow::ShowOptionsNetwork);
    }
    m_wizard->restart();
    // Over the main window, as the program's other windows open, not at the screen's corner.
    m_wizard->adjustSize();
    QRect r(QPoint(), m_wizard->size());
    r.moveCenter(m_main->frameGeometry().center());
    fitRectToScreen(m_wizard, r);
    m_wizard->show();
}

void StationWindows::retranslate()
{
    m_chooser->Retranslate();
    delete m_wizard.data();
}
