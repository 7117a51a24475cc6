// The manager window with two real Brenva programs: both rows show the programs' own names and
// states, and when one program dies its row (and only its row) turns non-responsive.

#include "common/qtwait.h"
#include "common/testsupport.h"
#include "manager/core/manager.h"
#include "tests/manager/programsettings.h"
#include "tests/manager/window/windowtest.h"

#include <QTableWidget>

#include <gtest/gtest.h>

#include <signal.h>

using namespace windowtest;
using testsupport::waitUntil;

namespace
{

QString g_binary;

QString cell(QTableWidget* t, int row, int column)
{
    const QTableWidgetItem* i = t->item(row, column);
    return i ? i->text() : QString();
}

} // namespace

TEST(ManagerWindowPrograms, ShowsTwoInstancesAndOneThatStops)
{
    Home home;
    Boxes boxes;
    const QString a = makeSettings(home.path, "A"), b = makeSettings(home.path, "B");
    const int ports[] = { testsupport::freePort(SOCK_STREAM), testsupport::freePort(SOCK_STREAM) };
    ASSERT_TRUE(ports[0] && ports[1] && ports[0] != ports[1]);
    const QString brma = home.file("studio.brma");
    {
        QSettings c(brma, QSettings::IniFormat);
        const QString files[] = { a, b };
        // Long enough that the watchdog does not restart the one that dies during the test.
        for (int i = 0; i < 2; ++i)
            writeInstance(c, i, files[i], g_binary, ports[i], 600);
    }
    setUp(home, g_binary, brma);
    ManagerWindow w(nullptr, setupIn(home));
    QTableWidget* t = w.instanceTable();
    ASSERT_TRUE(waitUntil([&] { return w.isVisible(); }));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join('\n').toStdString();

    const InstanceKey ka = Manager::instanceKey(a), kb = Manager::instanceKey(b);
    const auto linked = [&](InstanceKey k) {
        const ManagedInstance* i = w.manager()->findInstance(k);
        return i && i->pipeId != 0 && i->inactivityCounter >= 0;
    };
    ASSERT_TRUE(waitUntil([&] { return linked(ka) && linked(kb); }, 90000));
    // The rows carry what the programs reported.
    ASSERT_TRUE(waitUntil(
        [&] {
            return cell(t, 0, 0) == QStringLiteral("Studio A , port: %1").arg(ports[0])
                && cell(t, 1, 0) == QStringLiteral("Studio B , port: %1").arg(ports[1]);
        },
        30000))
        << cell(t, 0, 0).toStdString() << " / " << cell(t, 1, 0).toStdString();
    EXPECT_EQ(cell(t, 0, 1), "E+(0)");
    EXPECT_EQ(t->verticalHeaderItem(1)->toolTip(), b);
    EXPECT_EQ(w.trayIcon()->toolTip(), "interop_managerwindow_programs : 2 Instances");
    const QString stateA = cell(t, 0, 3);
    EXPECT_FALSE(stateA.isEmpty());
    screenshot(&w, "managerwindow-two-instances");

    // B dies: its row turns non-responsive and counts down to its restart; A's row stays.
    const qint64 pid = w.manager()->findInstance(kb)->processId;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return cell(t, 1, 2) == "Non-responsive..."; }, 30000)) << cell(t, 1, 2).toStdString();
    EXPECT_TRUE(cell(t, 1, 3).startsWith("Restart in ")) << cell(t, 1, 3).toStdString();
    EXPECT_NE(cell(t, 0, 2), "Non-responsive...");
    EXPECT_EQ(cell(t, 0, 0), QStringLiteral("Studio A , port: %1").arg(ports[0]));
    screenshot(&w, "managerwindow-one-stopped");
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    g_binary = qEnvironmentVariable("BRENVA_BINARY");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("JACK_NO_START_SERVER", "1");
    QtServiceController::setSystemctl(QStringLiteral("false"), 5000);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
