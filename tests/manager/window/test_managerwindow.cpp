// The manager window headless: its rows, actions, keys, tray texts, window state, export and
// the instance actions, with a Manager on a configuration of its own (no programs run: the
// instances have no inactivity time).

#include "common/qtwait.h"
#include "manager/core/manager.h"
#include "tests/manager/inicopy.h"
#include "tests/manager/window/windowtest.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace windowtest;
using testsupport::waitUntil;

namespace
{

// A configuration with two instances that are shown but not started.
QString twoInstances(const Home& home, const QString& program)
{
    const QString brma = home.file("studio.brma");
    testsupport::writeIni(brma, [&](QSettings& c) {
        for (int i = 0; i < 2; ++i) {
            const QString k = QStringLiteral("Instances/Instance%1").arg(i);
            const QString brup = home.file(QStringLiteral("S%1.brup").arg(i));
            QFile(brup).open(QIODevice::WriteOnly);
            c.setValue(k, brup);
            c.setValue(k + "_exe", program);
            c.setValue(k + "_emberport", 0);
            c.setValue(k + "_inactivitytime", 0);
        }
    });
    return brma;
}

} // namespace

TEST(ManagerWindow, ActionsMenusAndKeys)
{
    Home home;
    Boxes boxes;
    setUp(home, home.fakeProgram(), twoInstances(home, home.fakeProgram()));
    ManagerWindow w(nullptr, setupIn(home));
    EXPECT_EQ(w.objectName(), "ManagerWindow");
    EXPECT_EQ(w.instanceTable()->objectName(), "tableIntances");
    EXPECT_EQ(w.instanceTable()->accessibleName(), "List of Instances");
    EXPECT_EQ(w.instanceTable()->columnCount(), 4);
    EXPECT_EQ(w.instanceTable()->horizontalHeaderItem(3)->text(), "Receive Status");

    // Every key does one thing: the window's Open and the OSC set-up do not share Ctrl+O.
    std::set<QString> keys;
    for (QAction* a : w.findChildren<QAction*>()) {
        if (a->shortcut().isEmpty())
            continue;
        EXPECT_TRUE(keys.insert(a->shortcut().toString()).second) << a->shortcut().toString().toStdString();
    }
    ASSERT_NE(w.action("Open "), nullptr);
    EXPECT_EQ(w.action("Open ")->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(w.action("OSC configuration ...")->shortcut(), QKeySequence("Ctrl+Shift+O"));
    EXPECT_EQ(w.action("Hide Window")->shortcut(), QKeySequence("Ctrl+H"));
    EXPECT_EQ(w.action("Feedback Filter")->shortcut(), QKeySequence("Ctrl+X"));
    EXPECT_TRUE(w.action("Log to File")->isCheckable());
    // Without a unit installed the service action offers the install.
    EXPECT_NE(w.action("Install as a Service..."), nullptr);

    const QList<QAction*> menus = w.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "&File");
    QStringList file;
    for (QAction* a : menus[0]->menu()->actions())
        file << (a->isSeparator() ? QStringLiteral("|") : a->text());
    EXPECT_EQ(file.join(','),
        "Hide Window,|,Edit Instances ...,OSC configuration ...,SNMP configuration ...,Feedback Filter,"
        "Export configuration,|,Log to File,Open Log File Location,|,Install as a Service...,|,Quit");
    QStringList context;
    for (QAction* a : w.instanceTable()->actions())
        context << a->text();
    EXPECT_EQ(context.join(','), "Edit Instance,Restart Instance,Remove Instance");
    EXPECT_EQ(w.instanceTable()->contextMenuPolicy(), Qt::ActionsContextMenu);
    screenshot(&w, "managerwindow-empty");
}

TEST(ManagerWindow, RowsFromTheManager)
{
    Home home;
    Boxes boxes;
    setUp(home, home.fakeProgram(), twoInstances(home, home.fakeProgram()));
    ManagerWindow w(nullptr, setupIn(home));
    QTableWidget* t = w.instanceTable();
    // The Manager's rows came in at the end of the construction.
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->item(0, 0)->text(), "start: S0");
    EXPECT_EQ(t->item(1, 0)->toolTip(), "Instance name, ember+ port number (" + home.file("S1.brup") + ")");
    EXPECT_EQ(t->verticalHeaderItem(1)->toolTip(), home.file("S1.brup"));
    EXPECT_EQ(t->item(1, 1)->text(), "no ember+");
    EXPECT_EQ(t->item(1, 2)->toolTip(), "Station setting");
    EXPECT_EQ(w.trayIcon()->toolTip(), "test_managerwindow : 2 Instances");

    // A row far behind the table: the rows between stay empty.
    w.infoUpdate(4, "/x/X.brup:;X:;E+(1):;Studio X:;Stand by");
    ASSERT_EQ(t->rowCount(), 5);
    EXPECT_EQ(t->item(2, 0), nullptr);
    EXPECT_EQ(t->item(4, 3)->text(), "Stand by");
    EXPECT_EQ(t->verticalHeaderItem(4)->text(), "4");
    EXPECT_EQ(w.trayIcon()->toolTip(), "test_managerwindow : 5 Instances");
    w.infoRemove(4);
    EXPECT_EQ(t->rowCount(), 4);
    EXPECT_EQ(w.trayIcon()->toolTip(), "test_managerwindow : 4 Instances");
}

// At the window's default size the columns before the last show the rows the watchdog writes
// whole: an instance that does not answer ("Non-responsive..."), and one that is down.
TEST(ManagerWindow, WatchdogRowsShowWholeAtTheDefaultSize)
{
    Home home;
    Boxes boxes;
    setUp(home, home.fakeProgram(), twoInstances(home, home.fakeProgram()));
    ManagerWindow w(nullptr, setupIn(home));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTableWidget* t = w.instanceTable();
    w.infoUpdate(0, "/x/S0.brup:;Studio Nord 2:;E+(1) O S:;Non-responsive...:;No Watchdog Inactivitytime set");
    w.infoUpdate(1, "/x/S1.brup:;Studio Süd 1:;no ember+:;Down...:;Start again in 12");
    QApplication::processEvents();
    // The last column takes what is left (its longest texts need a wider window).
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c + 1 < t->columnCount(); ++c) {
            const QString text = t->item(r, c)->text();
            // What the cell has for text: its width less the style's margins on both sides.
            const int room = t->visualRect(t->model()->index(r, c)).width() - 2 * 3;
            EXPECT_LE(t->fontMetrics().horizontalAdvance(text), room)
                << text.toStdString() << " in a window " << w.width() << " wide, table " << t->width() << ", columns "
                << t->columnWidth(0) << " " << t->columnWidth(1) << " " << t->columnWidth(2) << " "
                << t->columnWidth(3);
        }
    screenshot(&w, "managerwindow-watchdog-rows");
}

TEST(ManagerWindow, RemoveAsksThenSavesAndRestartAsksNothing)
{
    Home home;
    Boxes boxes;
    const QString brma = twoInstances(home, home.fakeProgram());
    setUp(home, home.fakeProgram(), brma);
    ManagerWindow w(nullptr, setupIn(home));
    QTableWidget* t = w.instanceTable();
    ASSERT_EQ(t->rowCount(), 2);

    t->setCurrentCell(0, 1);
    boxes.answers = { "No" };
    w.action("Remove Instance")->trigger();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0], "Remove Instance: Are you sure to stop handling instance:\n" + home.file("S0.brup"));
    EXPECT_EQ(w.manager()->instances().size(), 2u);

    // Restart asks nothing.
    w.action("Restart Instance")->trigger();
    EXPECT_EQ(boxes.shown.size(), 1);

    boxes.answers = { "Yes" };
    t->setCurrentCell(0, 1);
    w.action("Remove Instance")->trigger();
    EXPECT_EQ(w.manager()->instances().size(), 1u);
    EXPECT_EQ(t->rowCount(), 1);
    // The instance behind moved up, in the table and in the manager.
    EXPECT_EQ(t->item(0, 0)->text(), "start: S1");
    EXPECT_EQ(w.manager()->findInstance(Manager::instanceKey(home.file("S1.brup")))->InstanceNumber, 0);
    // Saved at once: the instances group holds what is left of the guarded ones (none here;
    // the group was written anew).
    const testsupport::SettingsCopy saved(brma);
    EXPECT_TRUE(saved->contains("Instances/Instance0"));
    EXPECT_FALSE(saved->contains("Instances/Instance1"));
}

TEST(ManagerWindow, ExportCopiesTheFileOnDisk)
{
    Home home;
    Boxes boxes;
    const QString brma = twoInstances(home, home.fakeProgram());
    setUp(home, home.fakeProgram(), brma);
    ManagerWindow w(nullptr, setupIn(home));

    // A file already there is replaced.
    const QString target = home.file("out/copy.brma");
    QDir().mkpath(home.file("out"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    boxes.files = { target };
    w.action("Export configuration")->trigger();
    ASSERT_EQ(boxes.asked.size(), 1);
    // The first proposal lies beside the configuration.
    EXPECT_EQ(boxes.asked[0], "Choose Destination for Configuration file @ " + home.file("configuration.brma"));
    QFile a(brma), b(target);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    EXPECT_EQ(boxes.shown.last(), "Done: Configuration file succesfully exported");

    // Cancelled: nothing happens, and the next proposal is empty.
    w.action("Export configuration")->trigger();
    EXPECT_EQ(boxes.asked[1], "Choose Destination for Configuration file @ " + target);
    w.action("Export configuration")->trigger();
    EXPECT_EQ(boxes.asked[2], "Choose Destination for Configuration file @ ");
    EXPECT_EQ(boxes.shown.size(), 1);

    // A folder that cannot be written.
    boxes.files = { home.file("missing/folder/copy.brma") };
    w.action("Export configuration")->trigger();
    EXPECT_EQ(boxes.shown.last(), "Error: Cannot save the file, maybe this file allready exists?");

    // A copy that fails leaves the file at the chosen path as it was.
    ASSERT_TRUE(QFile::remove(brma));
    boxes.files = { target };
    w.action("Export configuration")->trigger();
    EXPECT_EQ(boxes.shown.last(), "Error: Cannot save the file, maybe this file allready exists?");
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_FALSE(kept.readAll().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target + ".part"));
}

TEST(ManagerWindow, WindowStateIsSavedAndRestored)
{
    Home home;
    Boxes boxes;
    const QString brma = twoInstances(home, home.fakeProgram());
    setUp(home, home.fakeProgram(), brma);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QSettings g(home.file("BrenvaManager.ini"), QSettings::IniFormat);
        g.setValue("Pos/x", 0);
        g.setValue("Pos/y", 0);
        g.setValue("Pos/w", area.width() + 100);
        g.setValue("Pos/h", 300);
        g.setValue("Pos/ClientColumnWidth", 77);
        g.setValue("HideWindow", true);
        g.setValue("LoggingLevel", 2);
    }
    {
        ManagerWindow w(nullptr, setupIn(home));
        // Hidden at start: only the tray, and the start message as a balloon.
        testsupport::pump(50);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(w.action("Hide Window")->isChecked());
        EXPECT_EQ(w.lastMessage(), "BrenvaManager Started");
        EXPECT_TRUE(w.action("Log to File")->isChecked());
        EXPECT_EQ(w.instanceTable()->columnWidth(1), 77);
        // Too wide: half the available width, centred.
        EXPECT_EQ(w.geometry().width(), area.width() / 2);
        EXPECT_EQ(w.geometry().center().x(), area.center().x());
        w.action("Open ")->trigger();
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.action("Hide Window")->isChecked());
        w.instanceTable()->setColumnWidth(0, 123);
        // "Hide Window" hides without a notice.
        w.action("Hide Window")->trigger();
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
    QSettings g(home.file("BrenvaManager.ini"), QSettings::IniFormat);
    EXPECT_TRUE(g.value("HideWindow").toBool());
    EXPECT_EQ(g.value("Pos/NameColumnWidth").toInt(), 123);
    EXPECT_EQ(g.value("Pos/w").toInt(), area.width() / 2);
}

TEST(ManagerWindow, StatusMessagesGoToTheStatusBarWhileShown)
{
    Home home;
    Boxes boxes;
    setUp(home, home.fakeProgram(), twoInstances(home, home.fakeProgram()));
    ManagerWindow w(nullptr, setupIn(home));
    ASSERT_TRUE(waitUntil([&] { return w.isVisible(); }));
    w.infoShowMessage("processStarted: x");
    EXPECT_EQ(w.statusBar()->currentMessage(), "processStarted: x");
}

TEST(ManagerWindow, BrmaOptionIsWrittenBeforeTheManagerOpensIt)
{
    Home home;
    Boxes boxes;
    setUp(home, home.fakeProgram(), QString());
    const QString brma = twoInstances(home, home.fakeProgram());
    ManagerWindowSetup s = setupIn(home);
    s.arguments = { "brenva-manager", "-brma", brma };
    ManagerWindow w(nullptr, s);
    ASSERT_NE(w.manager()->configuration(), nullptr);
    EXPECT_EQ(w.manager()->configuration()->fileName(), brma);
    EXPECT_EQ(w.instanceTable()->rowCount(), 2);
}

namespace
{

// systemctl stood in for by a script: "is-active" answers from a state file that "start" and
// "stop" change; every call is noted.
struct FakeSystemctl {
    explicit FakeSystemctl(const QString& folder)
    {
        script = folder + "/systemctl";
        state = folder + "/state";
        calls = folder + "/calls";
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("#!/bin/sh\n"
                               "echo \"$*\" >> '%1'\n"
                               "for a in \"$@\"; do case \"$a\" in\n"
                               "  is-active) cat '%2' 2>/dev/null || echo inactive; exit 0;;\n"
                               "  start) echo active > '%2'; exit 0;;\n"
                               "  stop) echo inactive > '%2'; exit 0;;\n"
                               "esac; done\n"
                               "exit 0\n")
                    .arg(calls, state)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QtServiceController::setSystemctl(script, 5000);
    }
    ~FakeSystemctl() { QtServiceController::setSystemctl(QStringLiteral("false"), 5000); }
    void set(const char* s)
    {
        QFile f(state);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(s);
    }
    QString noted() const
    {
        QFile f(calls);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    QString script, state, calls;
};

} // namespace

TEST(ManagerWindow, ServiceIsInstalledStartedAndUninstalledFromTheMenu)
{
    Home home;
    Boxes boxes;
    FakeSystemctl systemctl(home.path);
    setUp(home, home.fakeProgram(), twoInstances(home, home.fakeProgram()));
    ManagerWindow w(nullptr, setupIn(home));
    ASSERT_NE(w.action("Install as a Service..."), nullptr);
    EXPECT_EQ(w.action("Install as a Service...")->toolTip(), "Install BrenvaManager as a Service");

    // Installed, and not started now.
    boxes.answers = { "No" };
    w.action("Install as a Service...")->trigger();
    const QString unit = home.path + "/config/systemd/user/brenva-manager.service";
    ASSERT_TRUE(QFileInfo::exists(unit));
    QFile text(unit);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(text.readAll().contains("ExecStart=\"" + home.file("bin/brenva-manager-service").toUtf8() + "\""));
    EXPECT_EQ(boxes.shown.last(), "Service is installed: Do you want to start it now ?\nThen this program will Quit.");
    QAction* service = w.action("Start or Uninstall the Service ...");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->toolTip(), "Start or Uninstall the BrenvaManager Service");
    EXPECT_NE(w.manager(), nullptr);

    // Cancel leaves everything as it was.
    boxes.answers = { "Cancel" };
    service->trigger();
    EXPECT_EQ(boxes.shown.last(),
        "Service is installed: Do you want to start or uninstall it ?\nWhen you start it this program will Quit.");
    EXPECT_EQ(service->text(), "Start or Uninstall the Service ...");
    EXPECT_TRUE(QFileInfo::exists(unit));

    // Uninstalled.
    boxes.answers = { "Uninstall" };
    service->trigger();
    EXPECT_FALSE(QFileInfo::exists(unit));
    EXPECT_EQ(boxes.shown.last(), "Service Status: The BrenvaManager service service is uninstalled");
    EXPECT_EQ(service->text(), "Install as a Service...");

    // Installed and started: the manager hands over and the window quits.
    boxes.answers = { "Start", "OK" };
    service->trigger();
    EXPECT_EQ(boxes.shown.last(), "Service Status: The BrenvaManager service service is running, all good");
    EXPECT_TRUE(w.quitting());
    EXPECT_EQ(w.manager(), nullptr);
    EXPECT_TRUE(systemctl.noted().contains("--user start brenva-manager.service")) << systemctl.noted().toStdString();
    // The window's state was saved on the way.
    QSettings g(home.file("BrenvaManager.ini"), QSettings::IniFormat);
    EXPECT_TRUE(g.contains("Pos/NameColumnWidth"));
}

TEST(ManagerWindow, RunningServiceIsStoppedOrLeftAlone)
{
    Home home;
    Boxes boxes;
    FakeSystemctl systemctl(home.path);
    setUp(home, home.fakeProgram(), twoInstances(home, home.fakeProgram()));
    {
        // Left alone: no manager, and the program quits.
        systemctl.set("active");
        boxes.answers = { "Quit" };
        ManagerWindow w(nullptr, setupIn(home));
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0],
            "Service is running: The BrenvaManager is running as a service\nDo you want to stop the service?");
        EXPECT_EQ(w.manager(), nullptr);
        EXPECT_TRUE(testsupport::waitUntil([&] { return w.quitting(); }));
    }
    // Stopped: the window takes over.
    systemctl.set("active");
    boxes.answers = { "Stop" };
    ManagerWindow w(nullptr, setupIn(home));
    EXPECT_TRUE(systemctl.noted().contains("--user stop brenva-manager.service"));
    ASSERT_NE(w.manager(), nullptr);
    EXPECT_EQ(w.instanceTable()->rowCount(), 2);
}
