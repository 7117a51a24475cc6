// The instance check's markers and the window-position messages and grid.

#include "app/services/instancecheck.h"
#include "app/services/watchposition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// A marker as another instance leaves it: QLockFile's contents for a process that runs (or not).
void writeMarker(const QString& folder, const QString& session, qint64 pid, const QString& app)
{
    // For session 7 and pid 4242 this makes "7.4242.lock". The two-argument arg() fills folder and
    // session in one pass, so a percent sign in either is not taken for a placeholder.
    QFile f(QStringLiteral("%1/%2.%3.lock").arg(folder, session).arg(pid));
    // A fatal assertion in a helper returns only from the helper; the calling test goes on and is
    // still marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(pid) + '\n' + app.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
}

} // namespace

TEST(InstanceCheck, CountsLiveMarkersBySession)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("instances");
    InstanceMarker own(folder, "7");
    ASSERT_TRUE(own.held());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // A real child process supplies a live pid whose program name matches the marker. Thirty
    // seconds outlasts the checks, and the test kills it itself.
    QProcess sleeper;
    sleeper.start("sleep", { "30" });
    ASSERT_TRUE(sleeper.waitForStarted());
    writeMarker(folder, "7", sleeper.processId(), "sleep");
    InstanceMarker::Census c = own.census();
    // The census counts the asking marker too: own plus the sleeper make 2.
    EXPECT_EQ(c.sameSession, 2);
    EXPECT_EQ(c.otherSession, 0);

    // Another login session of this user.
    QProcess other;
    other.start("sleep", { "30" });
    ASSERT_TRUE(other.waitForStarted());
    writeMarker(folder, "c12", other.processId(), "sleep");
    c = own.census();
    EXPECT_EQ(c.otherSession, 1);

    // A marker whose process ended, or whose pid now belongs to another program, counts for
    // nothing and goes.
    other.kill();
    // Waiting reaps the child. Until then the killed process would keep its pid and could still
    // look alive.
    other.waitForFinished();
    // This pid is alive, since it is the test's own, so only the program name can rule the marker
    // out.
    writeMarker(folder, "c13", QCoreApplication::applicationPid(), "not-this-program");
    c = own.census();
    EXPECT_EQ(c.otherSession, 0);
    EXPECT_EQ(c.sameSession, 2);
    EXPECT_FALSE(QFile::exists(QStringLiteral("%1/c12.%2.lock").arg(folder).arg(other.processId())));
    sleeper.kill();
    sleeper.waitForFinished();
    EXPECT_EQ(own.census().sameSession, 1);
}

TEST(InstanceCheck, SessionAndProgramName)
{
    qputenv("XDG_SESSION_ID", "c3/../x");
    EXPECT_EQ(currentLoginSession(), "c3x") << "only letters and digits reach a file name";
    qunsetenv("XDG_SESSION_ID");
    EXPECT_FALSE(currentLoginSession().isEmpty());
    // The folder, the letter case and an .exe ending are ignored, but the rest must match in full,
    // so "brenva2" is another program.
    EXPECT_TRUE(executableNameIs("/usr/bin/brenva", "Brenva"));
    EXPECT_TRUE(executableNameIs("/opt/BRENVA.exe", "Brenva"));
    EXPECT_FALSE(executableNameIs("/usr/bin/brenva2", "Brenva"));
}

TEST(WatchPosition, MessageIs17BigEndianBytes)
{
    // Four 32-bit numbers and one lock byte make 17. The corners are inclusive: right is 100 + 300
    // - 1 = 399 (0x18f), bottom is 100 + 200 - 1 = 299 (0x12b).
    const QByteArray m = watchPositionMessage(QRect(QPoint(100, 100), QSize(300, 200)), true);
    ASSERT_EQ(m.size(), 17);
    EXPECT_EQ(m.toHex(),
        "00000064"
        "00000064"
        "0000018f"
        "0000012b"
        "01");
    const auto back = readWatchPosition(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rect, QRect(100, 100, 300, 200));
    EXPECT_TRUE(back->locked);
    EXPECT_FALSE(readWatchPosition(m.left(16)));
    EXPECT_FALSE(readWatchPosition(m + 'x'));
    EXPECT_FALSE(readWatchPosition("syncset7"));
}

TEST(WatchPosition, Grid)
{
    const QRect one(100, 100, 300, 200);
    struct Case {
        QPoint own;
        int n, ownId, senderId;
        std::optional<QPoint> to;
    };
    // Ids fill rows of n cells, each the size of the sender's window. With n = 2, id 3 sits one
    // row below id 1: (100, 100 + 200). With n = 3, id 1 is one column left of and one row above
    // id 5: (100 - 300, 100 - 200).
    const Case cases[] = {
        { { 500, 50 }, 2, 3, 1, QPoint(100, 300) }, { { 400, 500 }, 2, 3, 1, std::nullopt }, // already whole cells away
        { { 500, 50 }, 2, 2, 1, QPoint(400, 100) }, { { 0, 0 }, 3, 1, 5, QPoint(-200, -100) },
        { { 500, 50 }, 0, 3, 1, std::nullopt }, // grid off
        { { 500, 50 }, 2, 0, 1, std::nullopt }, // no id yet
    };
    for (const Case& c : cases)
        EXPECT_EQ(gridTarget(c.own, one, c.n, c.ownId, c.senderId), c.to) << c.n << " " << c.ownId;
    // A sender rectangle without size gives no cell to measure by, so there is no target.
    EXPECT_EQ(gridTarget({ 5, 5 }, QRect(0, 0, 0, 0), 2, 2, 1), std::nullopt);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
