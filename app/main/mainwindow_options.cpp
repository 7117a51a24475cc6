// The main window's side of the Options dialog: the phonebook logins it answers, the
// provisioning request, and the ways a user opens it.
#include "app/live/studiowindow.h"
#include "app/main/mainwindow.h"
#include "app/options/optionsdialog.h"
#include "app/options/provisioningsource.h"
#include "phonebook/phonebookio.h"

#include <QAction>
#include <QMenu>

void MainWindow::wireOptions()
{
    // The store reads the login right after it asks, so the answer must come at once.
    connect(m_phonebook, &phonebookIO::GetPhonebookCredentials, m_options, &Options::GetPhonebookCredentials,
        Qt::DirectConnection);
    // The live window's settings button opens the File menu: the other menus hang below it.
    const QList<QAction*> entries = m_fileMenu->actions();
    QAction* beforeExit = nullptr;
    for (QAction* a : entries)
        if (a->isSeparator())
            beforeExit = a;
    for (QMenu* m : { m_connectMenu, m_phonebookMenu, m_toolsMenu, m_settingsMenu })
        m_fileMenu->insertMenu(beforeExit, m);
    if (StudioWindow* studio = m_live->studio())
        connect(studio, &StudioWindow::SettingsClicked, this, &MainWindow::SettingsClicked);
}

void MainWindow::setProvisioningSource(ProvisioningSource* source)
{
    disconnect(m_options, &Options::reloadConfig, nullptr, nullptr);
    if (source)
        connect(
            m_options, &Options::reloadConfig, source, [source] { source->requestConfig(); }, Qt::QueuedConnection);
}

void MainWindow::ShowOptionsNetwork()
{
    m_options->showAtTab(m_options->networkTabIndex());
    m_options->show();
    m_options->raise();
}

void MainWindow::SettingsClicked(QRect s)
{
    m_fileMenu->popup(mapToGlobal(s.topLeft()), m_actions.viewMaximized);
}
