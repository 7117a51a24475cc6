// The log analyser offscreen, from log and graph files made here: several days, an empty day, a
// damaged line and a large log. Rows, axes and zoom as the window shows them, pixels probed.

#include "app/tools/logviewer.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

namespace
{

const QDate kMon(2026, 3, 2), kTue(2026, 3, 3), kWed(2026, 3, 4), kThu(2026, 3, 5);

struct Host final : LogViewerHost {
    QString folder;
    QSettings* s = nullptr;
    int boxes = 0;
    bool plainBoxes = false; // as the program prepares boxes: plain text unless told otherwise
    int graphRange(int id) override { return id == 14 ? 32 : id == 15 ? 40 : 0; }
    int themeStyle() override { return 0; }
    int loggingDays() override { return 6; }
    QString logFolder() override { return folder; }
    QSettings* settings() override { return s; }
    void prepareMessageBox(QMessageBox* box) override
    {
        ++boxes;
        if (plainBoxes)
            box->setTextFormat(Qt::PlainText);
    }
    void fitToScreen(QWidget* w, QRect r) override { w->setGeometry(r); }
};

void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray line(QDate d, const char* time, const char* kind, const char* text)
{
    return "0|" + d.toString(Qt::ISODate).toLatin1() + "T" + time + "|" + kind + "| " + text + "\n";
}

QString dailyName(QDate d)
{
    return QStringLiteral("log.%1.%2.csv").arg(d.year()).arg(d.dayOfYear(), 3, 10, QLatin1Char('0'));
}

class Viewer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.folder = dir.path();
        settings = std::make_unique<QSettings>(dir.filePath("t.brup"), QSettings::IniFormat);
        host.s = settings.get();
        // Monday and Thursday have calls; Tuesday a damaged line only; Wednesday nothing.
        write(dir.filePath(dailyName(kMon)),
            line(kMon, "08:00:00", "Call", "Desk : Connected") + line(kMon, "08:30:00", "Call", "Desk : Closed"));
        write(dir.filePath(dailyName(kTue)), "0|2026-03-03Tbroken|Call| x\n");
        write(dir.filePath(dailyName(kThu)),
            line(kThu, "10:00:00", "Call", "Studio 2 : Connected") + line(kThu, "10:00:01", "SIP", "180 Ringing")
                + line(kThu, "10:00:02", "SIP", "200 OK") + line(kThu, "10:20:00", "Call", "Studio 2 : Closed"));
        QByteArray graph = "\"Time\",\"Delta\"\n";
        for (int m = 0; m < 20; ++m)
            graph += QStringLiteral("10:%1,%2\n").arg(m, 2, 10, QLatin1Char('0')).arg(m == 5 ? 40 : 1).toLatin1();
        write(dir.filePath("CEG/20260305-100000-Dropped-packets.csv"), graph);
        write(dir.filePath("CEG/20260305-100000-Buffer-status.csv"),
            "\"Time\",\"Maximum\"\n10:00,2\n10:01,14\n10:02,30\n");
        write(dir.filePath("CEG/20260302-080000-Peak-jitter.csv"), "\"Time\",\"Maximum\"\n08:00,5\n");
    }
    std::unique_ptr<LogViewer> open(int zoom = 0)
    {
        settings->setValue("LogViewer/Zoomlevel", zoom);
        auto v = std::make_unique<LogViewer>(&host);
        v->resize(931, 530);
        v->show();
        return v;
    }
    static bool settle(LogViewer& v)
    {
        return QTest::qWaitFor([&] { return !v.loading(); }, 20000);
    }
    static void select(LogViewer& v, QDate d)
    {
        v.findChild<QCalendarWidget*>("calendarWidget")->setSelectedDate(d);
        settle(v);
    }
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    Host host;
};

TEST_F(Viewer, RowsOfADayAreSortedWithTheTimeAxisLast)
{
    auto v = open();
    select(*v, kThu);
    ASSERT_TRUE(settle(*v));
    QTableWidget* t = v->table();
    ASSERT_EQ(t->rowCount(), 10);
    const int ids[] = { 0, 1, 7, 8, 9, 14, 15, 20, 21, 1000 };
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(t->verticalHeaderItem(r)->data(Qt::UserRole).toInt(), ids[r]);
    EXPECT_EQ(t->verticalHeaderItem(0)->text(), "Call Log   ");
    EXPECT_EQ(t->rowHeight(9), 30);
    EXPECT_EQ(t->columnWidth(0), 86400000 / 60000);
    auto* calls = qobject_cast<paintLogText*>(v->rowPainter(0));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->entries().size(), 2);
    auto* dropped = qobject_cast<paintLogGraph*>(v->rowPainter(7));
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->points().size(), 20);
    EXPECT_EQ(dropped->resolution(), 60000);
    // Events: the connection, the SIP success and the start of the graph recordings.
    const auto* events = v->findChild<QComboBox*>("comboEvents");
    QStringList texts;
    for (int i = 0; i < events->count(); ++i)
        texts << events->itemText(i);
    EXPECT_TRUE(texts.contains("10:00:00 -  Studio 2 : Connected")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("10:00:02 -  180 Ringing")) << texts.join('|').toStdString();
}

TEST_F(Viewer, WithEveryBoxOffOnlyTheTimeAxisStays)
{
    for (const char* key : { "showCallLog", "showSIPLog", "showDropped", "showSequence", "showUnderrun", "showBuffer",
             "showPeak", "showCPUtotal", "showCPUinst" })
        settings->setValue(QStringLiteral("LogViewer/%1").arg(key), false);
    auto v = open();
    ASSERT_TRUE(settle(*v));
    ASSERT_EQ(v->table()->rowCount(), 1);
    EXPECT_EQ(v->table()->rowHeight(0), 30);
}

TEST_F(Viewer, ZoomStepsStayInsideTheirRangeAndSetTheWidth)
{
    settings->setValue("LogViewer/Zoomlevel", 99);
    {
        LogViewer v(&host);
        EXPECT_EQ(v.zoomIndex(), 7) << "a damaged zoom setting is clamped";
    }
    auto v = open(0);
    select(*v, kThu);
    auto* out = v->findChild<QToolButton*>("zoomOut");
    auto* in = v->findChild<QToolButton*>("zoomIn");
    out->click();
    EXPECT_EQ(v->zoomIndex(), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v->table()->columnWidth(0), 86400000 / LogViewer::kZoomSteps[v->zoomIndex()]) << i;
        in->click();
        settle(*v);
    }
    EXPECT_EQ(v->zoomIndex(), 7);
    v.reset();
    EXPECT_EQ(settings->value("LogViewer/Zoomlevel").toInt(), 7);
}

TEST_F(Viewer, ADayWithoutDataSelectsTheLatestEarlierDayAtItsLastEvent)
{
    auto v = open();
    select(*v, kThu); // the log files name their days once read
    select(*v, kWed);
    EXPECT_EQ(v->selectedDate(), kMon);
    ASSERT_TRUE(settle(*v));
    EXPECT_EQ(v->findChild<QTimeEdit*>("timeEdit")->time(), QTime(8, 0, 0)) << "Monday's last event";
}

TEST_F(Viewer, NextAndPreviousWalkOverEventsAndDays)
{
    auto v = open();
    select(*v, kThu);
    auto* events = v->findChild<QComboBox*>("comboEvents");
    ASSERT_GT(events->count(), 1);
    events->setCurrentIndex(0);
    v->on_Previous_clicked();
    ASSERT_TRUE(settle(*v));
    EXPECT_EQ(v->selectedDate(), kMon);
    v->on_Next_clicked();
    ASSERT_TRUE(settle(*v));
    EXPECT_EQ(v->selectedDate(), kThu);
}

TEST_F(Viewer, TheGraphIsDrawnWhereItsPointsLie)
{
    auto v = open(0); // a minute per pixel
    select(*v, kThu);
    auto* buffer = qobject_cast<paintLogGraph*>(v->rowPainter(14));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->points().size(), 3);
    const int x0 = 600; // 10:00 at 60 s per pixel
    const QImage img
        = buffer->grab(QRect(x0 - 10, 0, 30, buffer->height())).toImage().convertToFormat(QImage::Format_RGB32);
    const int h = buffer->height() - 1;
    const auto at = [&](int x, int value) { return img.pixelColor(x - x0 + 10, h - value * h / 32).rgb(); };
    // Steep lines run down the column of their first point, in the colour of their second.
    EXPECT_EQ(at(x0, 8), QColor(Qt::darkGreen).rgb()) << "from 2 up to 14, under half the scale of 32";
    EXPECT_EQ(at(x0 + 1, 22), QColor(255, 148, 0).rgb()) << "from 14 up to 30, over half the scale";
    // Nothing where the recording has no points.
    const QImage empty
        = buffer->grab(QRect(100, 0, 20, buffer->height())).toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb bg = empty.pixelColor(10, h / 2).rgb();
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(empty.pixelColor(x, h * 3 / 4).rgb(), bg);
}

TEST_F(Viewer, TheTimeAxisMarksEveryHourAtAMinutePerPixel)
{
    auto v = open(0);
    select(*v, kThu);
    auto* axis = qobject_cast<paintLogText*>(v->rowPainter(1000));
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(v->table()->verticalHeaderItem(v->table()->rowCount() - 1)->text().trimmed().toStdString(),
        dayDisplayText(kThu).toStdString());
    const int margin = QFontMetrics(axis->font()).leading();
    const QImage img = axis->grab(QRect(0, 0, 200, axis->height())).toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb grid = QColor(0x88, 0x8c, 0xff).rgb();
    // 60 s per pixel: a line every hour, 60 pixels apart, none between.
    for (int x : { 0, 60, 120, 180 })
        EXPECT_EQ(img.pixelColor(margin + x, axis->height() / 2 + 6).rgb(), grid) << x;
    EXPECT_NE(img.pixelColor(margin + 30, 2).rgb(), grid);
}

TEST_F(Viewer, ADayWithoutLogShowsTheNotAvailableText)
{
    auto v = open();
    select(*v, kThu);
    auto* calls = qobject_cast<paintLogText*>(v->rowPainter(0));
    ASSERT_NE(calls, nullptr);
    auto* cpu = qobject_cast<paintLogGraph*>(v->rowPainter(20));
    ASSERT_NE(cpu, nullptr);
    EXPECT_TRUE(cpu->points().isEmpty());
    const int start = int(v->shared().viewStart / v->msPerPixel());
    const QImage img = cpu->grab(QRect(start, 0, 400, cpu->height())).toImage();
    bool ink = false;
    const QColor bg = img.pixelColor(399, cpu->height() - 2);
    for (int x = 0; x < 400 && !ink; ++x)
        for (int y = 0; y < img.height() && !ink; ++y)
            ink = img.pixelColor(x, y) != bg;
    EXPECT_TRUE(ink) << "the not-available text is drawn";
}

// A folder without call logs: the box shows its line breaks and bold part, not the markup.
TEST_F(Viewer, TheNoDataBoxShowsItsLayoutNotItsMarkup)
{
    QTemporaryDir empty;
    host.folder = empty.path();
    host.plainBoxes = true;
    auto v = open();
    auto* box = v->findChild<QMessageBox*>("LogViewerInformation");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("<br><br><b>"));
    EXPECT_EQ(box->textFormat(), Qt::RichText);
    box->close();
}

// A folder with a call log and no graph files: the box says what to switch on, spelt right.
TEST_F(Viewer, TheNoGraphDataBoxIsSpeltRight)
{
    QTemporaryDir logs;
    QFile log(logs.filePath("log.csv"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    host.folder = logs.path();
    auto v = open();
    QStringList texts;
    for (QMessageBox* box : v->findChildren<QMessageBox*>("LogViewerInformation"))
        texts << box->text();
    const QString all = texts.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains("switch on the desired graph logging in the Info window")) << all.toStdString();
    EXPECT_FALSE(all.contains("loggin ")) << all.toStdString();
    for (QMessageBox* box : v->findChildren<QMessageBox*>("LogViewerInformation"))
        box->close();
}

// The calendar's header reads "December 2026": nothing is drawn after the month's name on its
// button (the style's menu mark read as "December_").
TEST_F(Viewer, CalendarHeaderShowsTheMonthAlone)
{
    auto v = open();
    auto* calendar = v->findChild<QCalendarWidget*>("calendarWidget");
    calendar->setCurrentPage(2026, 12);
    auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    ASSERT_NE(month, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
    EXPECT_EQ(month->text(), calendar->locale().monthName(12));
    const QImage img = month->grab().toImage();
    const int textRight = (img.width() + month->fontMetrics().horizontalAdvance(month->text())) / 2 + 2;
    const QColor bg = img.pixelColor(img.width() - 1, 0);
    QStringList ink;
    for (int x = textRight; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixelColor(x, y) != bg)
                ink << QStringLiteral("%1,%2").arg(x).arg(y);
    EXPECT_TRUE(ink.isEmpty()) << "drawn after the name at " << ink.mid(0, 5).join(' ').toStdString();
    const char* folder = std::getenv("BRENVA_SCREENSHOTS");
    if (folder)
        calendar->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/logviewer-calendar.png"));
}

TEST_F(Viewer, ALargeLogLoadsWhileTheWindowKeepsTicking)
{
    // About 200 MB of engine lines around a few calls.
    {
        QFile f(dir.filePath(dailyName(kThu)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray filler = QByteArray("0||Lib| ") + QByteArray(180, 'x') + "\n";
        QByteArray block;
        for (int i = 0; i < 5000; ++i)
            block += filler;
        for (int i = 0; i < 220; ++i) {
            f.write(block);
            if (i % 50 == 0)
                f.write(line(kThu, QStringLiteral("1%1:00:00").arg(i / 50).toLatin1().constData(), "Call",
                    "Studio : Connected"));
        }
        ASSERT_GT(f.size(), 200LL * 1000 * 1000);
    }
    auto v = open();
    // How long the event loop may stall is measured by bench_logviewer; here the window must
    // go on handling its events at all while the log is read.
    int ticksWhileLoading = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ticksWhileLoading += v->loading() ? 1 : 0; });
    tick.start(20);
    v->findChild<QCalendarWidget*>("calendarWidget")->setSelectedDate(kThu);
    ASSERT_TRUE(v->loading()) << "the log is read away from the window's thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->loading(); }, 120000));
    tick.stop();
    EXPECT_GT(ticksWhileLoading, 0) << "the event loop stalled while the log was read";
    auto* calls = qobject_cast<paintLogText*>(v->rowPainter(0));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->entries().size(), 1) << "repeats of one text are drawn once";
    // A refresh shows what the log gained (that it reads only that is the reader's test).
    {
        QFile f(dir.filePath(dailyName(kThu)));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(line(kThu, "17:00:00", "Call", "Studio : Closed"));
    }
    v->ReloadView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->loading(); }, 120000));
    calls = qobject_cast<paintLogText*>(v->rowPainter(0));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->entries().size(), 2);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
