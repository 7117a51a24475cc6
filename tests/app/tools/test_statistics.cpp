// The statistics graphs and their connection-event graph files, and the statistics window:
// files checked by Python's csv module, the curve probed in the pixels.

#include "app/tools/infowindow.h"
#include "app/tools/statisticsgraph.h"
#include "app/tools/statisticssource.h"
#include "csvrows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{

struct FakeSource final : StatisticsSource {
    std::map<int, QString> texts;
    std::map<int, int> ranges;
    qint64 t = 0; // [ms] connection time
    bool running = true;
    QDateTime start { QDate(2026, 3, 5), QTime(10, 0, 0) }; // wall clock at t = 0
    qint64 clockShift = 0; // [ms] a step of the wall clock
    int calls20 = 0, calls21 = 0;
    QString InfoText(int item) override
    {
        if (item == 20)
            ++calls20;
        if (item == 21 && calls21++ >= calls20)
            ADD_FAILURE() << "the process CPU figure was asked before the total one";
        auto it = texts.find(item);
        return it == texts.end() ? QStringLiteral("0") : it->second;
    }
    int InfoGraphRange(int item) override
    {
        auto it = ranges.find(item);
        return it == ranges.end() ? 0 : it->second;
    }
    qint64 connectionTimeMs() const override { return t; }
    bool callRunning() const override { return running; }
    QDateTime now() const override { return start.addMSecs(t + clockShift); }
};

class Graph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("t.brup"), QSettings::IniFormat);
        settings->setValue("Options/ThemeStyle", 0);
        ceg = dir.filePath("CEG");
    }
    // A graph row with that label, period and log mode, as the statistics window makes it.
    std::unique_ptr<graphWidgetItem> row(const QString& label, int period, int logMode)
    {
        const QString name = QString(label).replace(' ', '-');
        settings->setValue(QStringLiteral("Options/InfoWindow-%1-Grid").arg(name), period);
        settings->setValue(QStringLiteral("Options/InfoWindow-%1-Log").arg(name), logMode);
        auto item = std::make_unique<graphWidgetItem>("-", graphWidgetItem::kGraphType, &src, settings.get(), ceg);
        item->graph()->resize(400, 40);
        item->graph()->setLabel(label);
        return item;
    }
    QStringList files() const { return QDir(ceg).entryList({ "*.csv" }, QDir::Files, QDir::Name); }
    // One tick every step ms until t reaches end, the counter from value(t).
    void run(graphWidgetItem& item, qint64 end, qint64 step, const std::function<int(qint64)>& value, int range = 0)
    {
        for (; src.t <= end; src.t += step)
            item.setValue(QString::number(value(src.t)), range);
        src.t -= step;
    }
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    QString ceg;
    FakeSource src;
};

TEST_F(Graph, PerMinuteLogOnCallOfTwoAndAHalfMinutes)
{
    auto item = row("Dropped packets", 60000, paintWidget::LogOn);
    run(*item, 150000, 1000, [](qint64 t) { return int(t / 1000); }); // one more packet a second
    item.reset(); // the graph goes with its row: the file is closed
    ASSERT_EQ(files().size(), 1);
    EXPECT_EQ(files()[0].toStdString(), "20260305-100000-Dropped-packets.csv");
    const QJsonArray rows = csvRows(QDir(ceg).filePath(files()[0]));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].toArray(), (QJsonArray { "Time", "Delta" }));
    // The first sample starts from the raw counter (0), so the first minute holds 59 steps.
    EXPECT_EQ(rows[1].toArray(), (QJsonArray { "10:00", "59" }));
    EXPECT_EQ(rows[2].toArray(), (QJsonArray { "10:01", "60" }));
    EXPECT_EQ(rows[3].toArray(), (QJsonArray { "10:02", "31" })) << "the partial third minute";
}

TEST_F(Graph, MaximumGraphInRealTimeWritesMilliseconds)
{
    auto item = row("Peak jitter", 200, paintWidget::LogOn);
    run(
        *item, 1000, 100, [](qint64 t) { return t == 300 ? 90 : 10; }, 60);
    const QString file = item->graph()->fileName();
    item.reset();
    const QJsonArray rows = csvRows(file);
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0].toArray(), (QJsonArray { "Time", "Maximum" }));
    EXPECT_EQ(rows[1].toArray(), (QJsonArray { "10:00:00.000", "10" }));
    EXPECT_EQ(rows[2].toArray(), (QJsonArray { "10:00:00.200", "90" })) << "the largest value of its period";
    EXPECT_EQ(rows[5].toArray(), (QJsonArray { "10:00:00.800", "10" }));
}

TEST_F(Graph, LogOnlyIssuesKeepsAFileOnlyWhenACounterJumped)
{
    struct Case {
        const char* what;
        std::function<int(qint64)> counter;
        bool kept;
    };
    const Case cases[] = {
        { "two a second", [](qint64 t) { return int(t / 500); }, false },
        { "three in one second", [](qint64 t) { return int(t / 500) + (t >= 4000 ? 1 : 0); }, true },
    };
    for (const Case& c : cases) {
        QDir(ceg).removeRecursively();
        src.t = 0;
        auto item = row("Dropped packets", 1000, paintWidget::LogIssues);
        run(*item, 8000, 250, c.counter);
        ASSERT_EQ(files().size(), 1) << c.what;
        const QString first = item->graph()->fileName();
        // The next connection comes up, a minute later.
        src.running = false;
        item->setValue("0", 0);
        src.running = true;
        src.t = 0;
        src.start = src.start.addSecs(60);
        item->setValue("0", 0);
        EXPECT_EQ(QFile::exists(first), c.kept) << c.what;
        item.reset();
    }
}

TEST_F(Graph, LogOffDuringACallDeletesTheFileSoFar)
{
    auto item = row("Sequence errors", 1000, paintWidget::LogOn);
    run(*item, 3000, 500, [](qint64) { return 5; });
    ASSERT_EQ(files().size(), 1);
    item->graph()->applyMenuChoice(paintWidget::LogOff);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(settings->value("Options/InfoWindow-Sequence-errors-Log").toInt(), -1);
}

// All data rows of all files, in file-name order.
QList<QJsonArray> dataRows(const QString& folder, const QStringList& names)
{
    QList<QJsonArray> all;
    for (const QString& n : names) {
        const QJsonArray rows = csvRows(QDir(folder).filePath(n));
        for (int i = 1; i < rows.size(); ++i)
            all << rows[i].toArray();
    }
    return all;
}

TEST_F(Graph, ACallAcrossMidnightGoesOnInASecondFileWithoutLosingOrRepeatingARow)
{
    src.start = QDateTime(QDate(2026, 3, 5), QTime(23, 59, 57, 500));
    auto item = row("Buffer underrun errors", 1000, paintWidget::LogIssues);
    run(*item, 6000, 100, [](qint64 t) { return int(t / 100); }); // ten a second: an issue
    item.reset();
    ASSERT_EQ(files().size(), 2);
    EXPECT_TRUE(files()[0].startsWith("20260305-235957-")) << files()[0].toStdString();
    EXPECT_TRUE(files()[1].startsWith("20260306-000000-")) << files()[1].toStdString();
    const QList<QJsonArray> rows = dataRows(ceg, files());
    ASSERT_EQ(rows.size(), 7);
    QStringList times;
    for (const QJsonArray& r : rows)
        times << r[0].toString();
    EXPECT_EQ(times.join(' ').toStdString(), "23:59:57 23:59:58 23:59:59 00:00:00 00:00:01 00:00:02 00:00:03");
    EXPECT_EQ(rows[0][1].toString(), "9") << "the first sample is the raw counter";
    for (int i = 1; i < rows.size() - 1; ++i)
        EXPECT_EQ(rows[i][1].toString(), "10") << i;
}

TEST_F(Graph, AWallClockSteppingBackNeitherSplitsNorRepeatsRows)
{
    auto item = row("Dropped packets", 1000, paintWidget::LogOn);
    run(*item, 2000, 500, [](qint64) { return 1; });
    src.clockShift = -3600000; // the clock is set back an hour during the call
    src.t += 500;
    run(*item, 5000, 500, [](qint64) { return 1; });
    item.reset();
    ASSERT_EQ(files().size(), 1);
    const QList<QJsonArray> rows = dataRows(ceg, files());
    QStringList times;
    for (const QJsonArray& r : rows)
        times << r[0].toString();
    EXPECT_EQ(times.join(' ').toStdString(), "10:00:00 10:00:01 10:00:02 10:00:03 10:00:04 10:00:05");
}

TEST_F(Graph, AFolderThatCannotBeMadeWritesNothingAndSamplingGoesOn)
{
    QFile blocker(ceg);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    auto item = row("Dropped packets", 1000, paintWidget::LogOn);
    run(*item, 3000, 500, [](qint64 t) { return int(t / 1000); });
    EXPECT_EQ(item->graph()->samples().size(), 4);
}

TEST_F(Graph, StoredPeriodsAndModesAreReadSafely)
{
    settings->setValue("Options/InfoWindow-Odd-Log", 7);
    auto a = row("Real", 100, paintWidget::LogOff);
    EXPECT_EQ(a->graph()->period(), 200);
    auto b = row("Negative", -5, paintWidget::LogOff);
    EXPECT_EQ(b->graph()->period(), 200);
    auto item = std::make_unique<graphWidgetItem>("-", graphWidgetItem::kGraphType, &src, settings.get(), ceg);
    item->graph()->setLabel("Odd");
    EXPECT_EQ(item->graph()->logMode(), paintWidget::LogOff);
    EXPECT_EQ(item->graph()->period(), 0);
    item->setValue("4", 0);
    EXPECT_EQ(item->checkState(), Qt::Unchecked) << "period 0";
    a->setValue("4", 0);
    EXPECT_EQ(a->checkState(), Qt::PartiallyChecked);
}

TEST_F(Graph, ALabelWithBlanksResetsTheGraphOnEveryRelabel)
{
    auto item = row("Dropped packets", 1000, paintWidget::LogOff);
    run(*item, 3000, 1000, [](qint64) { return 1; });
    ASSERT_FALSE(item->graph()->samples().isEmpty());
    item->graph()->setLabel("Dropped packets");
    EXPECT_TRUE(item->graph()->samples().isEmpty());
    EXPECT_EQ(item->graph()->settingsName(), "Dropped-packets");
}

TEST_F(Graph, APeriodChangeKeepsTheLastRawValue)
{
    auto item = row("Dropped packets", 1000, paintWidget::LogOff);
    run(*item, 2000, 1000, [](qint64) { return 50; });
    item->graph()->applyMenuChoice(10000);
    EXPECT_EQ(settings->value("Options/InfoWindow-Dropped-packets-Grid").toInt(), 10000);
    src.t += 1000;
    item->setValue("52", 0);
    ASSERT_EQ(item->graph()->samples().size(), 1);
    EXPECT_EQ(item->graph()->samples()[0].value, 2) << "no jump from the counter itself";
}

TEST_F(Graph, TheCurveIsDrawnInTheColourOfEachSample)
{
    auto item = row("Buffer status", 1000, paintWidget::LogOff);
    paintWidget* g = item->graph();
    g->resize(200, 41);
    // Newest first on screen: 0, then 90 (red, over the scale of 60), 40 (orange), 10 (green);
    // each line ends on its sample in the sample's colour.
    for (int v : { 10, 40, 90, 0 }) {
        item->setValue(QString::number(v), 60);
        src.t += 1000;
    }
    const QImage img = g->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int ymax = 40, m = g->leftMargin();
    ASSERT_EQ(g->largest(), 90);
    const auto at = [&](int x, int y) { return img.pixelColor(m + x, y).rgb(); };
    // Steep lines run down the column of the newer sample and end on the older one.
    EXPECT_EQ(at(0, 20), QColor(Qt::red).rgb()) << "from 0 up to 90";
    EXPECT_EQ(at(1, 10), QColor(255, 148, 0).rgb()) << "from 90 down to 40";
    EXPECT_EQ(at(2, 30), QColor(Qt::darkGreen).rgb()) << "from 40 down to 10";
    EXPECT_EQ(at(3, ymax - 10 * ymax / 90), QColor(Qt::darkGreen).rgb()) << "ends on 10";
    // Right of the newest samples nothing is drawn.
    const QRgb background = img.pixelColor(m + 150, ymax - 5).rgb();
    for (int x = m + 5; x < m + 150; ++x)
        ASSERT_EQ(img.pixelColor(x, ymax / 2).rgb(), background) << x;
}

TEST_F(Graph, AnOddThemeLightensTheLevelColours)
{
    settings->setValue("Options/ThemeStyle", 1);
    auto item = row("Buffer status", 1000, paintWidget::LogOff);
    paintWidget* g = item->graph();
    g->resize(100, 41);
    item->setValue("10", 60);
    item->setValue("10", 60);
    src.t += 1000;
    item->setValue("10", 60);
    const QImage img = g->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(img.pixelColor(g->leftMargin() + 1, 40 - 10 * 40 / 60).rgb(), QColor(Qt::darkGreen).lighter(150).rgb());
}

class Statistics : public Graph
{
};

TEST_F(Statistics, CpuRowsComeAndGoWithTheOption)
{
    Info info(&src, settings.get(), ceg);
    EXPECT_EQ(info.table()->rowCount(), 16);
    // The names column is at least its default width and shows every name whole.
    EXPECT_GE(info.table()->columnWidth(0), 119);
    for (int r = 0; r < info.table()->rowCount(); ++r) {
        const QString name = info.table()->item(r, 0)->text();
        EXPECT_LE(info.table()->fontMetrics().horizontalAdvance(name), info.table()->columnWidth(0) - 4)
            << name.toStdString();
    }
    EXPECT_EQ(info.table()->columnWidth(1), 119);
    info.setShowCpuUsage(true);
    ASSERT_EQ(info.table()->rowCount(), 18);
    ASSERT_NE(info.statusItem(20), nullptr);
    ASSERT_NE(info.statusItem(20)->graph(), nullptr);
    info.updateInfo();
    EXPECT_EQ(src.calls20, 1);
    info.setShowCpuUsage(false);
    EXPECT_EQ(info.table()->rowCount(), 16);
    EXPECT_EQ(info.statusItem(21), nullptr);
}

TEST_F(Statistics, GraphRowsSampleWhileTheWindowIsHiddenTextRowsDoNot)
{
    settings->setValue("Options/InfoWindow-Dropped-packets-Grid", 1000);
    Info info(&src, settings.get(), ceg);
    src.texts[7] = "3";
    src.texts[0] = "Mic: left";
    for (src.t = 0; src.t < 5000; src.t += 200)
        info.updateInfo();
    EXPECT_EQ(info.statusItem(7)->graph()->samples().size(), 5);
    EXPECT_EQ(info.statusItem(0)->text(), "-") << "text rows are stale while hidden";
    info.show();
    info.updateInfo();
    EXPECT_EQ(info.statusItem(0)->text(), "Mic: left");
}

// A codec with its rate and channels shows whole in the shown window: the status column and
// the window grow with it (the names beside it may be the longer German ones).
TEST_F(Statistics, CodecValuesShowWhole)
{
    Info info(&src, settings.get(), ceg);
    info.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));
    for (const char* value : { "AAC-LC 56kbps M", "Opus Audio 128kbps S", "Linear 24 bit Surround 4608kbps 6CH" }) {
        src.texts[2] = src.texts[3] = QString::fromLatin1(value);
        info.updateInfo();
        QTableWidget* table = info.table();
        EXPECT_LE(table->fontMetrics().horizontalAdvance(info.statusItem(2)->text()), table->columnWidth(1) - 4)
            << value;
        EXPECT_LE(table->columnWidth(0) + table->columnWidth(1), info.width()) << value;
    }
}

TEST_F(Statistics, PlacedBelowTheMainWindowOrAboveItNearTheBottom)
{
    QWidget main;
    main.setGeometry(100, 100, 400, 300);
    Info info(&src, settings.get(), ceg, &main);
    const QRect area(0, 0, 1000, 800);
    info.placeBelowParent(area);
    EXPECT_EQ(info.pos(), main.geometry().bottomLeft() + QPoint(0, 4));
    main.setGeometry(850, 600, 400, 150);
    info.placeBelowParent(area);
    EXPECT_EQ(info.y(), main.frameGeometry().top() - info.height() - 4);
    EXPECT_EQ(info.x(), area.right() - info.width()) << "shifted left to stay inside";
}

TEST_F(Statistics, RowHeightFollowsTheFont)
{
    Info info(&src, settings.get(), ceg);
    EXPECT_EQ(info.rowHeight(), QFontInfo(QApplication::font()).pixelSize() * 7 / 4);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
