/*
 * Runs the manager's main window from start to shutdown. Construction first settles whether a
 * running service is to be stopped, then opens the settings, makes the Manager and its
 * distribution, and builds the form, wizards, actions and tray on top of them. From then on the
 * Manager's signals fill the table and the messages, while menu actions call back into the Manager
 * by instance key. The global settings are lent to the Manager by pointer, so they must outlive
 * it, and shutdownManager() keeps that order. If the user declines to stop the service,
 * construction ends early and most members stay null, which is why several methods check them.
 */
#include "manager/window/managerwindow.h"

#include "manager/core/manager.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/distribution/treeaddresses.h"
#include "manager/ember/emberprovider.h"
#include "manager/service/servicecontroller.h"
#include "manager/window/about.h"
#include "manager/window/dialogs.h"
#include "manager/window/windowlogic.h"
#include "manager/window/wizards/filterwizard.h"
#include "manager/window/wizards/instanceswizard.h"
#include "manager/window/wizards/oscwizard.h"
#include "manager/window/wizards/snmpwizard.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// main() asks for the service under this same name before it makes the window, so the two strings
// have to stay equal.
const QString kServiceName = QStringLiteral("BrenvaManager service");

QString appName()
{
    return QCoreApplication::applicationName();
}

} // namespace

ManagerWindow::ManagerWindow(QWidget* parent)
    : ManagerWindow(parent, ManagerWindowSetup {})
{
}

ManagerWindow::ManagerWindow(QWidget* parent, const ManagerWindowSetup& setup)
    : QMainWindow(parent)
{
    construct(setup);
}

// The explicit shutdown is needed for the order: members such as m_global are destroyed before
// QObject deletes the children, and the Manager is a child that was given a pointer to m_global.
ManagerWindow::~ManagerWindow()
{
    shutdownManager();
}

// The order of the steps matters: each later part uses objects made by an earlier one. On the
// early return only the service path and the controller are set; there is no Manager, table, tray
// or wizard.
void ManagerWindow::construct(const ManagerWindowSetup& setup)
{
    managerdialogs::loadResources();
    m_serviceExecutable = setup.serviceExecutable.isEmpty()
        ? managerwindow::serviceExecutable(QCoreApplication::applicationDirPath())
        : setup.serviceExecutable;
    m_controller = std::make_unique<QtServiceController>(kServiceName);

    // The state is asked again after each attempt, so a stop that failed, or has not taken effect
    // yet, brings the question back until the service is gone or the user quits.
    while (m_controller->isRunning()) {
        QMessageBox box(QMessageBox::Question, tr("Service is running"),
            tr("The BrenvaManager is running as a service\nDo you want to stop the service?"), QMessageBox::NoButton);
        QPushButton* stop = box.addButton(tr("Stop"), QMessageBox::AcceptRole);
        box.addButton(tr("Quit"), QMessageBox::RejectRole);
        managerdialogs::exec(box);
        // Anything but Stop counts as Quit, including closing the box with Escape.
        if (box.clickedButton() != stop) {
            // A quit() before the event loop runs would have no effect, so it is put on a timer
            // that fires once app.exec() is running.
            QTimer::singleShot(10, this, &ManagerWindow::lm_quit);
            return;
        }
        if (!m_controller->stop())
            qWarning().noquote() << "the service could not be stopped:" << m_controller->lastError();
    }

    openGlobalSettings(setup);

    const QStringList args = setup.arguments.isEmpty() ? QCoreApplication::arguments() : setup.arguments;
    // A path from the command line is stored before the Manager is made, so the settings handed to
    // it already hold the value. Without the option the path stored earlier stays.
    const QString brma = managerwindow::brmaOption(args);
    if (!brma.isEmpty())
        m_global->setValue(QStringLiteral("Path_To_BRMA"), brma);

    Manager::Options options;
    options.global = m_global.get();
    // An empty name leaves the default that Manager::Options brings along.
    if (!setup.pipeName.isEmpty())
        options.pipeName = setup.pipeName;
    options.ownExecutable = setup.ownExecutable;
    options.providerFactory = emberProviderFactory();
    // The distribution reads the configuration the manager opened as it started.
    m_manager = new Manager(options, this);
    m_distribution = new ParameterDistribution(*m_manager, registerTreeAddresses, this);

    // The table has to exist before the connections below use it and before createActions() hangs
    // the row actions on it.
    buildForm();

    m_about = new About(this);
    m_instancesWizard = new InstancesWizard(this, m_manager);
    m_oscWizard = new OscWizard(this, m_manager, m_distribution);
    m_snmpWizard = new SnmpWizard(this, m_manager, m_distribution);
    m_filterWizard = new FilterWizard(this, m_manager, m_distribution);

    // With a direct connection the slot runs inside the Manager's emit, which therefore goes on
    // only after the user has closed the box.
    connect(m_manager, &Manager::doubleDetect, this, &ManagerWindow::onDoubleDetect, Qt::DirectConnection);
    connect(m_manager, &Manager::StatusMessage, this, &ManagerWindow::infoShowMessage);
    connect(m_manager, &Manager::StatusRemove, this, &ManagerWindow::infoRemove);
    connect(m_manager, &Manager::StatusUpdate, this, &ManagerWindow::infoUpdate);
    connect(m_manager, &Manager::EditInstance, this, &ManagerWindow::slotCellDoubleClicked);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &ManagerWindow::slotCellDoubleClicked);

    // The tray menu reuses the actions made here, and restoreWindowState() checks and may trigger
    // them, so these three calls keep this order.
    createActions();
    createTray();
    restoreWindowState();
    // The window is not visible yet, as its showing is at most queued, so this message appears as
    // a tray balloon and not in the status bar.
    infoShowMessage(tr("BrenvaManager Started"));
    // Asked for last, when the table, the tray and the connections are in place: whatever the
    // Manager emitted in its constructor came before the connections and reached no slot here.
    m_manager->refreshAllRows();
}

bool ManagerWindow::openGlobalSettings(const ManagerWindowSetup& setup)
{
    // Applies to QSettings objects made later without a format of their own; the one below names
    // its format itself.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    const QString file = setup.globalFile.isEmpty() ? managerwindow::globalSettingsFile() : setup.globalFile;
    m_global = std::make_unique<QSettings>(file, QSettings::IniFormat);
    return true;
}

void ManagerWindow::buildForm()
{
    setObjectName(QStringLiteral("ManagerWindow"));
    resize(538, 304);
    setWindowIcon(QIcon(QStringLiteral(":/logo")));
    setWindowTitle(appName());
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);
    m_table = new QTableWidget(0, 4, central);
    m_table->setObjectName(QStringLiteral("tableIntances"));
    m_table->setAccessibleName(tr("List of Instances"));
    m_table->setHorizontalHeaderLabels({ tr("Instance"), tr("Clients"), tr("Send Status"), tr("Receive Status") });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Nothing gets highlighted, but a click still moves the current cell, and the row actions work
    // from currentRow().
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Default widths: the instance's name, the clients column as wide as "no ember+", the
    // station column as wide as the watchdog's "Non-responsive...", the rest for the last one.
    m_table->resizeColumnsToContents();
    // Room around a cell's text: the style's focus margin plus one pixel on both sides, and two
    // more. A style margin of 2 gives 2 * (2 + 1) + 2 = 8 pixels.
    const int margins = 2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1) + 2;
    // Only ever widens a column: with margins of 8, a text of 90 pixels needs 98, so a column of
    // 70 grows to 98 and one of 120 stays.
    const auto fit = [&](int column, const char* text) {
        // Looked up in the "Manager" translation context and not with tr(), which would search
        // under ManagerWindow.
        const int need = m_table->fontMetrics().horizontalAdvance(QCoreApplication::translate("Manager", text));
        m_table->setColumnWidth(column, std::max(m_table->columnWidth(column), need + margins));
    };
    m_table->setColumnWidth(0, std::max(m_table->columnWidth(0), 100));
    fit(1, "no ember+");
    fit(2, "Non-responsive...");
    // The context menu is made from the table's own actions, which createActions() adds.
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    layout->addWidget(m_table);
    setCentralWidget(central);
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setToolTip(tr("Status information"));
    m_statusBar->setAccessibleName(tr("Status information"));
    setStatusBar(m_statusBar);
}

// Makes an action owned by the window and lists it for action(). It hides QWidget::addAction() and
// does not attach the action to a widget: until a menu or the table takes it, its shortcut does
// not work.
QAction* ManagerWindow::addAction(const QString& text, const QString& shortcut, const QString& tip, bool checkable)
{
    auto* a = new QAction(text, this);
    if (!shortcut.isEmpty())
        a->setShortcut(QKeySequence(shortcut));
    if (!tip.isEmpty())
        a->setToolTip(tip);
    a->setCheckable(checkable);
    m_actions << a;
    return a;
}

QAction* ManagerWindow::action(const QString& text) const
{
    // The first match in order of creation wins. "Open " is a prefix of both the "Open ..." action
    // with the program's name and "Open Log File Location"; it finds the former because
    // createActions() adds that one first.
    for (QAction* a : m_actions)
        if (a->text() == text || (text.endsWith(QLatin1Char(' ')) && a->text().startsWith(text)))
            return a;
    return nullptr;
}

void ManagerWindow::createActions()
{
    m_openAction = addAction(tr("Open ") + appName(), QStringLiteral("Ctrl+O"), tr("Open the Main Window"));
    connect(m_openAction, &QAction::triggered, this, &ManagerWindow::windowShow);
    // Triggering calls close(), which is not a spontaneous close, so closeEvent() hides the window
    // without its explanation box. The check mark is what gets saved as HideWindow.
    m_hideAction = addAction(tr("Hide Window"), QStringLiteral("Ctrl+H"), tr("Hide the Main Window"), true);
    connect(m_hideAction, &QAction::triggered, this, &QWidget::close);
    m_instancesAction
        = addAction(tr("Edit Instances ..."), QStringLiteral("Ctrl+E"), tr("Add,Change or Remove an Instance"));
    connect(m_instancesAction, &QAction::triggered, this, [this] {
        if (m_instancesWizard)
            m_instancesWizard->show();
    });
    // Ctrl+O opens the window; the OSC set-up takes Ctrl+Shift+O so that each key does one thing.
    m_oscAction = addAction(tr("OSC configuration ..."), QStringLiteral("Ctrl+Shift+O"), tr("OSC settings"));
    connect(m_oscAction, &QAction::triggered, this, [this] {
        if (m_oscWizard)
            m_oscWizard->show();
    });
    m_snmpAction = addAction(tr("SNMP configuration ..."), QStringLiteral("Ctrl+S"), tr("SNMP settings"));
    connect(m_snmpAction, &QAction::triggered, this, [this] {
        if (m_snmpWizard)
            m_snmpWizard->show();
    });
    m_filterAction = addAction(tr("Feedback Filter"), QStringLiteral("Ctrl+X"), tr("Set feedback excluding filter"));
    connect(m_filterAction, &QAction::triggered, this, [this] {
        if (m_filterWizard)
            m_filterWizard->show();
    });
    m_exportAction = addAction(tr("Export configuration"), QString(), tr("Save settings to file"));
    connect(m_exportAction, &QAction::triggered, this, &ManagerWindow::slotBRMAexport);
    m_logAction = addAction(tr("Log to File"), QStringLiteral("Ctrl+L"), tr("Set logging on/off"), true);
    // Connected to triggered, which fires when the user picks the action but not on setChecked();
    // restoring the check mark at start therefore does not call loggingSet().
    connect(m_logAction, &QAction::triggered, m_manager, &Manager::loggingSet);
    m_logLocationAction
        = addAction(tr("Open Log File Location"), QStringLiteral("Ctrl+F"), tr("To show the log file(s)"));
    connect(m_logLocationAction, &QAction::triggered, m_manager, &Manager::loggingOpenLoc);
    // Made without a text because the wording depends on whether the service is installed;
    // labelServiceAction() fills it in, here and after each change.
    m_serviceAction = addAction(QString(), QString(), QString());
    connect(m_serviceAction, &QAction::triggered, this, &ManagerWindow::createService);
    labelServiceAction();
    m_quitAction = addAction(tr("Quit"), QStringLiteral("Ctrl+Q"), tr("Stop the program"));
    connect(m_quitAction, &QAction::triggered, this, &ManagerWindow::lm_quit);
    m_aboutAction = addAction(tr("About ..."), QString(), tr("Show program info"));
    connect(m_aboutAction, &QAction::triggered, this, &ManagerWindow::slotAbout);
    m_editAction = addAction(tr("Edit Instance"), QString(), QString());
    connect(m_editAction, &QAction::triggered, this, &ManagerWindow::onActionEdit);
    m_restartAction = addAction(tr("Restart Instance"), QString(), QString());
    connect(m_restartAction, &QAction::triggered, this, &ManagerWindow::onActionRestart);
    m_removeAction = addAction(tr("Remove Instance"), QString(), QString());
    connect(m_removeAction, &QAction::triggered, this, &ManagerWindow::onActionRemove);

    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_fileMenu->addAction(m_hideAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addActions({ m_instancesAction, m_oscAction, m_snmpAction, m_filterAction, m_exportAction });
    m_fileMenu->addSeparator();
    m_fileMenu->addActions({ m_logAction, m_logLocationAction });
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_serviceAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_quitAction);
    m_aboutMenu = menuBar()->addMenu(tr("&About"));
    m_aboutMenu->addAction(m_aboutAction);

    m_table->addActions({ m_editAction, m_restartAction, m_removeAction });
}

// Shares its QAction objects with the File menu, so check marks and the service label stay the
// same in both. Needs the actions and the window icon from buildForm().
void ManagerWindow::createTray()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(m_openAction);
    m_trayMenu->addSeparator();
    m_trayMenu->addActions({ m_instancesAction, m_oscAction, m_snmpAction, m_exportAction });
    m_trayMenu->addSeparator();
    m_trayMenu->addActions({ m_logAction, m_logLocationAction });
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(m_serviceAction);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(m_quitAction);
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(appName());
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &ManagerWindow::windowShow);
    connect(m_tray, &QSystemTrayIcon::activated, this, &ManagerWindow::trayIconActivated);
    m_tray->setVisible(true);
}

// Applies what saveWindowState() wrote. Keys that are missing, as on a first run, leave the sizes
// given by buildForm().
void ManagerWindow::restoreWindowState()
{
    QSettings& g = *m_global;
    if (g.contains(QStringLiteral("Pos/x"))) {
        m_savedGeometry = managerwindow::savedRect(g.value(QStringLiteral("Pos/x")).toLongLong(),
            g.value(QStringLiteral("Pos/y")).toLongLong(), g.value(QStringLiteral("Pos/w")).toLongLong(),
            g.value(QStringLiteral("Pos/h")).toLongLong());
        // Without a primary screen the saved rectangle is used as it is.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            m_savedGeometry = managerwindow::fitGeometry(m_savedGeometry, screen->availableGeometry());
        setGeometry(m_savedGeometry);
    }
    const QString widths[] = { QStringLiteral("Pos/NameColumnWidth"), QStringLiteral("Pos/ClientColumnWidth"),
        QStringLiteral("Pos/SendColumnWidth") };
    // The fourth column has no stored width, since it stretches over the rest of the table.
    for (int c = 0; c < 3; ++c)
        if (g.contains(widths[c]))
            m_table->setColumnWidth(c, g.value(widths[c]).toInt());
    m_logAction->setChecked(g.value(QStringLiteral("LoggingLevel"), 0).toInt() != 0);
    const bool hidden = g.value(QStringLiteral("HideWindow"), false).toBool();
    m_hideAction->setChecked(hidden);
    // Queued, so the window opens once the event loop runs and construction is complete. When
    // hidden was saved, only the tray icon appears.
    if (!hidden)
        QTimer::singleShot(0, this, &ManagerWindow::windowShow);
    // Without a configuration, a program path or a log folder the user is taken straight to the
    // instances wizard. This goes through the action, so the wizard and its connection must
    // already exist.
    if (!m_manager->configuration() || m_manager->executablePath().isEmpty() || m_manager->logFolder().isEmpty())
        m_instancesAction->trigger();
}

// Stores geometry(), the area without the frame, which is what setGeometry() expects on the next
// start. Needs the table and m_global, so it has to run before the settings are released.
void ManagerWindow::saveWindowState()
{
    QSettings& g = *m_global;
    g.setValue(QStringLiteral("HideWindow"), m_hideAction->isChecked());
    const QRect r = geometry();
    g.setValue(QStringLiteral("Pos/x"), r.x());
    g.setValue(QStringLiteral("Pos/y"), r.y());
    g.setValue(QStringLiteral("Pos/w"), r.width());
    g.setValue(QStringLiteral("Pos/h"), r.height());
    g.setValue(QStringLiteral("Pos/NameColumnWidth"), m_table->columnWidth(0));
    g.setValue(QStringLiteral("Pos/ClientColumnWidth"), m_table->columnWidth(1));
    g.setValue(QStringLiteral("Pos/SendColumnWidth"), m_table->columnWidth(2));
    g.sync();
}

void ManagerWindow::setTrayToolTip()
{
    if (m_tray)
        m_tray->setToolTip(tr("%1 : %2 Instances").arg(appName()).arg(m_table->rowCount()));
}

// Fills one row from the Manager's message and makes the row if needed. An update for row 5 in an
// empty table sets the count to 6, and rows 0 to 4 have no items until their own updates come.
void ManagerWindow::infoUpdate(int row, QString messlist)
{
    if (row < 0)
        return;
    const managerwindow::RowFields f = managerwindow::splitRow(messlist);
    if (row >= m_table->rowCount())
        m_table->setRowCount(row + 1);
    const QString tips[] = { QString(), tr("E+(number of ember+ clients), O(osc address), S(snmp agent id)"),
        tr("Station setting"), tr("Receiving state or settings") };
    // Items are made once per cell and kept; later updates only change their texts. After the loop
    // the four cells of this row exist, so the setText() calls below need no null check.
    for (int c = 0; c < 4; ++c) {
        if (m_table->item(row, c))
            continue;
        auto* item = new QTableWidgetItem;
        if (c == 0) {
            auto* header = new QTableWidgetItem;
            header->setToolTip(f.settingsPath);
            m_table->setVerticalHeaderItem(row, header);
        } else {
            item->setToolTip(tips[c]);
        }
        m_table->setItem(row, c, item);
    }
    // The number is written on every update, because removing a row moves the ones below it up
    // together with their header items.
    if (QTableWidgetItem* header = m_table->verticalHeaderItem(row))
        header->setText(QString::number(row));
    m_table->item(row, 0)->setText(f.name);
    m_table->item(row, 0)->setToolTip(tr("Instance name, ember+ port number (%1)").arg(f.settingsPath));
    m_table->item(row, 1)->setText(f.clients);
    m_table->item(row, 2)->setText(f.station);
    m_table->item(row, 3)->setText(f.state);
    setTrayToolTip();
    const QString own = m_manager ? m_manager->ownAddress().toString() : QString();
    // The title gets the address only once the Manager knows its own; until then the plain program
    // name stays.
    if (!own.isEmpty())
        setWindowTitle(tr("%1 at %2").arg(appName(), own));
}

// Rows below move up by one: removing row 1 of three leaves the former row 2 as row 1.
void ManagerWindow::infoRemove(int row)
{
    m_table->removeRow(row);
    setTrayToolTip();
}

void ManagerWindow::infoShowMessage(QString mess)
{
    m_lastMessage = mess;
    // A minimised window still counts as visible, so its messages go to the status bar for five
    // seconds; a balloon asks for one second.
    if (isVisible())
        m_statusBar->showMessage(mess, 5000);
    else if (m_tray)
        m_tray->showMessage(appName(), mess, windowIcon(), 1000);
}

void ManagerWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click is handled here; the menu for the context click comes from
    // setContextMenu().
    if (reason == QSystemTrayIcon::Trigger)
        m_trayMenu->popup(QCursor::pos());
}

// Also brings back a minimised window. Clearing the check mark means that a quit from now on saves
// the window as shown.
void ManagerWindow::windowShow()
{
    showNormal();
    m_hideAction->setChecked(false);
}

void ManagerWindow::closeEvent(QCloseEvent* event)
{
    // Spontaneous means the close came from the window system, such as the title bar's button.
    // That way leaves the hide action unchecked, so the window opens again on the next start.
    if (event->spontaneous() && !m_quitting) {
        QMessageBox box(QMessageBox::Information, tr("Hiding Window"),
            tr("The Application keeps Running in the background<br>Acces through the Taskbar icon"), QMessageBox::Ok,
            this);
        managerdialogs::exec(box);
        if (m_tray)
            m_tray->showMessage(
                appName(), tr("Click on the Tray icon for re-opening the Application"), windowIcon(), 1000);
    }
    // The base class accepts the event, which hides the window. The program goes on because main()
    // turned off quitting on the last closed window.
    QMainWindow::closeEvent(event);
}

// The flag is set before quit(), so that closeEvent() does not stop to explain hiding. The wizards
// are null if the user chose Quit while the window was being constructed.
void ManagerWindow::lm_quit()
{
    m_quitting = true;
    // Quitting closes every window first, and a wizard that is closed checks its page and may
    // ask: the wizards are hidden instead.
    for (QWidget* w : std::initializer_list<QWidget*> { m_instancesWizard, m_oscWizard, m_snmpWizard, m_filterWizard })
        if (w)
            w->hide();
    QCoreApplication::quit();
}

// Table rows and the Manager's instance numbers run alike, so the current row is used as the
// number to look up.
int ManagerWindow::currentInstanceKey() const
{
    if (!m_manager)
        return 0;
    const int row = m_table->currentRow();
    if (row < 0)
        return 0;
    return int(m_manager->instanceKeyByNumber(row));
}

void ManagerWindow::onActionEdit(bool)
{
    if (!m_manager || m_table->currentRow() < 0)
        return;
    slotCellDoubleClicked(m_table->currentRow(), 0);
}

void ManagerWindow::onActionRestart(bool)
{
    if (const InstanceKey key = InstanceKey(currentInstanceKey()))
        m_manager->restartInstance(key);
}

void ManagerWindow::onActionRemove(bool)
{
    // The key is taken before the box opens. Events go on while it is shown, so rows may shift,
    // but the key still means the same instance.
    const InstanceKey key = InstanceKey(currentInstanceKey());
    if (!key)
        return;
    const ManagedInstance* m = m_manager->findInstance(key);
    QMessageBox box(QMessageBox::Question, tr("Remove Instance"),
        tr("Are you sure to stop handling instance:\n%1").arg(m ? m->settingsPath : QString()),
        QMessageBox::Yes | QMessageBox::No, this);
    if (managerdialogs::exec(box) != QMessageBox::Yes)
        return;
    // The table is left alone here; a row is taken out by infoRemove(), when the Manager emits
    // StatusRemove.
    m_manager->removeInstance(key, true);
    m_manager->saveSettings();
}

void ManagerWindow::slotCellDoubleClicked(int row, int)
{
    if (row < 0 || !m_manager)
        return;
    editInstanceRow(row);
}

void ManagerWindow::slotAbout()
{
    m_about->exec();
}

void ManagerWindow::slotBRMAexport()
{
    QSettings* config = m_manager ? m_manager->configuration() : nullptr;
    // The suggested path is made once: a configuration at /a/b.ini suggests /a/configuration.brma.
    // Later calls offer what the previous choice left in m_exportPath.
    if (!m_exportPathMade) {
        m_exportPathMade = true;
        if (config)
            m_exportPath = QFileInfo(config->fileName()).absolutePath() + QStringLiteral("/configuration.brma");
    }
    m_exportPath = managerdialogs::saveFileName(
        this, tr("Choose Destination for Configuration file"), m_exportPath, tr("settings (*.brma)"));
    if (m_exportPath.isEmpty())
        return;
    // The copy is made beside the target first: a file already there is replaced only by a
    // whole copy, never lost to a copy that failed.
    const QString part = m_exportPath + QStringLiteral(".part");
    // QFile::copy() does not overwrite, so a part file left by an earlier run would make the copy
    // fail.
    QFile::remove(part);
    // Copies the file as it is on disk; values that QSettings has not written yet are not
    // included. Without a configuration this is false and the error box follows.
    bool ok = config && QFile::copy(config->fileName(), part);
    if (ok) {
        // QFile::rename() does not replace an existing file either, so the target has to go first.
        if (QFileInfo::exists(m_exportPath))
            QFile::remove(m_exportPath);
        ok = QFile::rename(part, m_exportPath);
    }
    if (!ok)
        QFile::remove(part);
    if (ok) {
        QMessageBox box(
            QMessageBox::Information, tr("Done"), tr("Configuration file succesfully exported"), QMessageBox::Ok, this);
        managerdialogs::exec(box);
    } else {
        QMessageBox box(QMessageBox::Critical, tr("Error"),
            tr("Cannot save the file, maybe this file allready exists?"), QMessageBox::Ok, this);
        managerdialogs::exec(box);
    }
}

void ManagerWindow::labelServiceAction()
{
    if (m_controller->isInstalled()) {
        m_serviceAction->setText(tr("Start or Uninstall the Service ..."));
        m_serviceAction->setToolTip(tr("Start or Uninstall the BrenvaManager Service"));
    } else {
        m_serviceAction->setText(tr("Install as a Service..."));
        m_serviceAction->setToolTip(tr("Install BrenvaManager as a Service"));
    }
}

// Offers start or uninstall for an installed service, and otherwise installs it and offers the
// start. Success is judged by asking isInstalled() again, not by what the call returned.
void ManagerWindow::createService()
{
    if (m_controller->isInstalled()) {
        QMessageBox box(QMessageBox::Question, tr("Service is installed"),
            tr("Do you want to start or uninstall it ?\nWhen you start it this program will Quit."),
            QMessageBox::Cancel, this);
        QPushButton* start = box.addButton(tr("Start"), QMessageBox::AcceptRole);
        QPushButton* uninstall = box.addButton(tr("Uninstall"), QMessageBox::DestructiveRole);
        managerdialogs::exec(box);
        if (box.clickedButton() == start) {
            startServiceAndQuit();
            // The program is quitting by now, so the label is not refreshed.
            return;
        }
        // Cancel and closing the box both end here, with nothing changed.
        if (box.clickedButton() != uninstall)
            return;
        m_controller->uninstall();
        if (m_controller->isInstalled()) {
            QMessageBox fail(QMessageBox::Critical, tr("Service Status"),
                tr("The %1 service could NOT be uninstalled").arg(kServiceName), QMessageBox::Ok, this);
            managerdialogs::exec(fail);
        } else {
            QMessageBox done(QMessageBox::Information, tr("Service Status"),
                tr("The %1 service is uninstalled").arg(kServiceName), QMessageBox::Ok, this);
            managerdialogs::exec(done);
        }
    } else {
        // A failed install is only logged; the code then falls through to the label, which still
        // offers to install.
        if (!m_controller->install(m_serviceExecutable, QString()))
            qWarning().noquote() << "the service could not be installed:" << m_controller->lastError();
        if (m_controller->isInstalled()) {
            QMessageBox box(QMessageBox::Question, tr("Service is installed"),
                tr("Do you want to start it now ?\nThen this program will Quit."), QMessageBox::NoButton, this);
            QPushButton* start = box.addButton(tr("Start"), QMessageBox::AcceptRole);
            box.addButton(tr("No"), QMessageBox::RejectRole);
            managerdialogs::exec(box);
            if (box.clickedButton() == start) {
                startServiceAndQuit();
                return;
            }
        }
    }
    labelServiceAction();
}

// There is no way back to normal work from here: the window's Manager is ended first, so it does
// not run beside the service's, and every path out calls lm_quit().
void ManagerWindow::startServiceAndQuit()
{
    shutdownManager();
    if (m_controller->isRunning()) {
        lm_quit();
        return;
    }
    // Each try blocks the window for about a second, half before start() and half after it to let
    // the service come up. Whether it worked is read from isRunning() alone.
    for (;;) {
        QThread::msleep(500);
        m_controller->start();
        QThread::msleep(500);
        if (m_controller->isRunning()) {
            QMessageBox box(QMessageBox::Information, tr("Service Status"),
                tr("The %1 service is running, all good").arg(kServiceName), QMessageBox::Ok, this);
            managerdialogs::exec(box);
            lm_quit();
            return;
        }
        QMessageBox box(QMessageBox::Question, tr("Service Status"),
            tr("The %1 service is not running, try again?").arg(kServiceName), QMessageBox::NoButton, this);
        QPushButton* yes = box.addButton(tr("Yes"), QMessageBox::AcceptRole);
        box.addButton(tr("Quit"), QMessageBox::RejectRole);
        managerdialogs::exec(box);
        // The service may have come up while the box was open; then even Yes ends the loop instead
        // of starting it again.
        if (box.clickedButton() != yes || m_controller->isRunning()) {
            lm_quit();
            return;
        }
    }
}

// The distribution goes first because it was built on the Manager, and the Manager goes before the
// settings it points to. A second call does no harm: after startServiceAndQuit() the destructor
// deletes null pointers and, with m_global reset, saves nothing again.
void ManagerWindow::shutdownManager()
{
    delete m_distribution;
    m_distribution = nullptr;
    delete m_manager;
    m_manager = nullptr;
    qInfo("Quiting Manager Window");
    // Both are null when construction ended early, and then there is no window state to save.
    if (m_global && m_table) {
        saveWindowState();
        m_global.reset();
    }
}

void ManagerWindow::onDoubleDetect()
{
    QMessageBox box(QMessageBox::Critical, tr("Application Error"),
        tr("There is already a Manager running\nProbably under another User\nThis program will quit"), QMessageBox::Ok,
        this);
    managerdialogs::exec(box);
}

// Shared end of the double click, the Edit Instance action and the Manager's EditInstance signal,
// which all arrive through slotCellDoubleClicked().
void ManagerWindow::editInstanceRow(int row)
{
    InstancesWizard::editInstanceInWizard(m_instancesWizard, row);
}
