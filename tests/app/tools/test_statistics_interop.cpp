// Connection-event graph files written during a real call: the controller on the real engine
// sends RTP to its own port on loopback with JACK audio (a dummy-driver server of the test's
// own); the statistics rows sample it as the statistics window does, and Python's csv module
// reads the files back.

#include "app/tools/statisticsgraph.h"
#include "app/tools/statisticssource.h"
#include "controller/fakehost.h"
#include "controller/jackloop.h"
#include "csvrows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTime>

namespace
{

using namespace jackloop;

class CegDuringCall : public JackLoopTest
{
protected:
    CegDuringCall()
        : JackLoopTest("brenva-ceg")
    {
    }
};

TEST_F(CegDuringCall, EveryGraphRowWritesAReadableFileWhileTheCallRuns)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("t.brup"), QSettings::IniFormat);
    const QString ceg = dir.filePath("CEG");
    const struct {
        int id;
        const char* label;
    } rows[] = { { 7, "Dropped packets" }, { 14, "Buffer status" }, { 15, "Peak jitter" } };
    for (const auto& r : rows) {
        const QString name = QString::fromLatin1(r.label).replace(' ', '-');
        settings.setValue(QStringLiteral("Options/InfoWindow-%1-Grid").arg(name), 200);
        settings.setValue(QStringLiteral("Options/InfoWindow-%1-Log").arg(name), -2);
    }

    CLiveLib lib { fakeHost() }; // the real engine
    LibStatisticsSource source(&lib);
    std::vector<std::unique_ptr<graphWidgetItem>> items;
    for (const auto& r : rows) {
        items.push_back(std::make_unique<graphWidgetItem>("-", graphWidgetItem::kGraphType, &source, &settings, ceg));
        items.back()->graph()->resize(300, 30);
        items.back()->graph()->setLabel(QString::fromLatin1(r.label));
    }
    const quint16 port = freeUdpPort();
    ToneClient tone("brenvaceg");
    loopToSelf(lib, tone, port);
    if (HasFatalFailure())
        return;
    lib.setMicOn(true);
    ASSERT_TRUE(waitFor([&] { return source.callRunning(); }, 10000)) << "state " << lib.connectState();

    // The statistics window's tick, for three seconds of the call; the controller tick moves
    // the connection time on.
    lib.SetLibTimerPeriod(100);
    QElapsedTimer clock;
    clock.start();
    qint64 nextTick = 0;
    while (clock.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (clock.elapsed() >= nextTick) {
            nextTick += 100;
            lib.LibTimer();
            for (size_t i = 0; i < items.size(); ++i)
                items[i]->setValue(lib.InfoText(rows[i].id), lib.InfoGraphRange(rows[i].id));
        }
    }
    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();
    for (auto& item : items)
        item->setValue("0", 0); // the final value once the call is down
    const qint64 lastTime = items[0]->graph()->samples().isEmpty() ? -1 : items[0]->graph()->samples().first().time;
    items.clear(); // the rows go: Log On keeps every file

    const QStringList files = QDir(ceg).entryList({ "*.csv" }, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    ASSERT_GT(lastTime, 1000) << "the connection time moved on during the call";
    for (const QString& f : files) {
        const QJsonArray csv = csvRows(QDir(ceg).filePath(f));
        SCOPED_TRACE(QJsonDocument(csv).toJson(QJsonDocument::Compact).left(300).toStdString());
        ASSERT_GE(csv.size(), 6) << f.toStdString();
        // A counter is a delta graph; the buffer status always has a full scale. The peak jitter's
        // scale is the jitter-buffer setting, which this stream leaves at 0.
        const QString kind = csv[0].toArray()[1].toString();
        EXPECT_EQ(csv[0].toArray()[0].toString(), "Time");
        if (f.endsWith("-Dropped-packets.csv"))
            EXPECT_EQ(kind, "Delta");
        else if (f.endsWith("-Buffer-status.csv"))
            EXPECT_EQ(kind, "Maximum");
        else
            EXPECT_TRUE(kind == "Maximum" || kind == "Delta") << kind.toStdString();
        QTime previous;
        for (int i = 1; i < csv.size(); ++i) {
            const QJsonArray row = csv[i].toArray();
            ASSERT_EQ(row.size(), 2) << f.toStdString() << " row " << i;
            const QTime t = QTime::fromString(row[0].toString(), "hh:mm:ss.zzz");
            ASSERT_TRUE(t.isValid()) << row[0].toString().toStdString();
            if (previous.isValid())
                EXPECT_GT(previous.msecsTo(t), 0) << "rows in time order, none twice";
            previous = t;
            bool number = false;
            EXPECT_GE(row[1].toString().toInt(&number), 0);
            EXPECT_TRUE(number) << row[1].toString().toStdString();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
