// What the live window asks of the main window: the statistics window, the station chooser,
// the last-used time of the station, the manager's status, the menus while on air, the station
// reload, and the call confirmation.

#include "app/live/callwarning.h"
#include "app/live/studiowindow.h"
#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/main/stationwindows.h"
#include "app/tools/logviewer.h"
#include "app/tools/toolwindows.h"
#include "controller/callstate.h"
#include "controller/clivelib.h"
#include "logging/log.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebookio.h"
#include "phonebook/stationuri.h"

#include <QAction>

void MainWindow::wireLiveWindow()
{
    StudioWindow* studio = m_live ? m_live->studio() : nullptr;
    if (!studio)
        return;
    connect(studio, &StudioWindow::Info_CLicked, m_tools, &ToolWindows::ShowInfo);
    connect(studio, &StudioWindow::ChooseStations, m_stations, &StationWindows::ChooseStations);
    connect(studio, &StudioWindow::UpdateLastUsed, m_phonebook, &phonebookIO::updateLastUsed);
    connect(studio, &StudioWindow::ActivateMainWindow, this, &MainWindow::ActivateMainWindow);
    connect(studio, &StudioWindow::SendToRemote, this, qOverload<>(&MainWindow::SendToRemote), Qt::QueuedConnection);
    connect(studio, &StudioWindow::EnableMenu, this, &MainWindow::enableMenus);
    connect(studio, &StudioWindow::reLoadProfile, this, &MainWindow::ReLoadProfile);
    connect(studio, &StudioWindow::ChooseName, this, &MainWindow::ChooseName);
}

void MainWindow::enableMenus(bool enable)
{
    const MenuActions& m = m_actions;
    // A station that only waits (listening, or registered: the answering machine on, no caller)
    // has no call that the settings could break; its station stays as it is all the same.
    const StudioWindow* studio = m_live ? m_live->studio() : nullptr;
    const int state = m_lib->connectState();
    const bool waiting = (state == ConnectSipReady || state == ConnectWaitingStream) && studio
        && (studio->liveBits() & (StudioWindow::PlayOn | StudioWindow::MicOn)) == 0;
    const bool settings = enable || waiting;
    for (QAction* a : { m.upload, m.addStation, m.phonebookFromFile, m.phonebookFromInternet, m.chooseStation })
        if (a)
            a->setEnabled(enable && !a->property("windowMissing").toBool());
    for (QAction* a : { m.videoIO, m.options, m.about, m.connectionWizard, m.instanceFile })
        if (a)
            a->setEnabled(settings && !a->property("windowMissing").toBool());
    // The log analyser follows the running stream while the menus rest.
    if (LogViewer* viewer = m_tools ? m_tools->logViewer() : nullptr)
        viewer->setAutoRefresh(m_lib->connectState() > 9);
    // A production mixer chooses the audio while it is linked.
    if (!m_links || m_links->partner < 0)
        if (QAction* a = m.audioIO)
            a->setEnabled(settings && !a->property("windowMissing").toBool());
}

void MainWindow::ReLoadProfile()
{
    m_lib->RestoreCallUser();
    if (m_phonebook && !m_lib->IsCurrentStation(&m_phonebook->current()))
        m_phonebook->SelectStation(m_phonebook->currentBook(), m_phonebook->currentIndex());
}

void MainWindow::AskToCall(QString name, QString action)
{
    log_printf(1, "|Call| station %s added from a link; asking before calling", name.toUtf8().constData());
    log_flush(); // a call offered from outside is on record even if the run ends hard
    if (!m_askToCall) {
        m_askToCall = new asktocall(this);
        if (StudioWindow* studio = m_live ? m_live->studio() : nullptr)
            connect(m_askToCall, &asktocall::Call, studio, &StudioWindow::StartStopMicConnect);
        connect(m_askToCall, &asktocall::hideme, this, [this] {
            m_askToCall->hide();
            bringToFront();
        });
    }
    m_askToCall->setWindowTitle(m_baseTitle);
    // The name is the link's own choice; where the call goes is what the user must see.
    QString text = tr("Added to station list:\n") + name;
    if (m_phonebook && stationText(m_phonebook->lastStationFromUri().name) == name)
        text += QLatin1Char('\n') + stationDestinationText(m_phonebook->lastStationFromUri());
    m_askToCall->setTexts(text, action);
    m_askToCall->showNormal();
    m_askToCall->activateWindow();
    m_askToCall->raise();
}
