// The log viewer on a log of about 200 MB (engine lines around a few calls), offscreen. Counters:
// the longest stall of the window's event loop while the log is read [ms], the time to read it
// in the viewer [ms], the raw read of the same file with QFile split into lines [ms], and the
// ratio of the two; then a refresh after one more line, which reads only what was added [ms].

#include "app/tools/logviewer.h"
#include "bench/common/bench_offscreen.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace
{

const QDate kDay(2026, 3, 5);

struct Host final : LogViewerHost {
    QString folder;
    QSettings* s = nullptr;
    int graphRange(int) override { return 0; }
    int themeStyle() override { return 0; }
    int loggingDays() override { return 6; }
    QString logFolder() override { return folder; }
    QSettings* settings() override { return s; }
    void prepareMessageBox(QMessageBox*) override { }
    void fitToScreen(QWidget* w, QRect r) override { w->setGeometry(r); }
};

QByteArray callLine(const char* time, const char* text)
{
    return "0|" + kDay.toString(Qt::ISODate).toLatin1() + "T" + time + "|Call| " + text + "\n";
}

QString logFile(const QTemporaryDir& dir)
{
    return dir.filePath(
        QStringLiteral("log.%1.%2.csv").arg(kDay.year()).arg(kDay.dayOfYear(), 3, 10, QLatin1Char('0')));
}

void writeLargeLog(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const QByteArray filler = QByteArray("0||Lib| ") + QByteArray(180, 'x') + "\n";
    QByteArray block;
    for (int i = 0; i < 5000; ++i)
        block += filler;
    for (int i = 0; i < 220; ++i) {
        f.write(block);
        if (i % 50 == 0)
            f.write(callLine(QStringLiteral("1%1:00:00").arg(i / 50).toLatin1().constData(), "Studio : Connected"));
    }
}

// [ms] to read the file whole and split it into lines, as the plain floor.
double rawReadMs(const QString& path)
{
    QElapsedTimer t;
    t.start();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    qsizetype lines = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        lines += chunk.count('\n');
    }
    benchmark::DoNotOptimize(lines);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void BM_LargeLog(benchmark::State& state)
{
    QTemporaryDir dir;
    Host host;
    host.folder = dir.path();
    QSettings settings(dir.filePath("t.brup"), QSettings::IniFormat);
    host.s = &settings;
    writeLargeLog(logFile(dir));
    double worst = 0, load = 0, raw = 0, refresh = 0;
    for (auto _ : state) {
        raw = rawReadMs(logFile(dir));
        auto v = std::make_unique<LogViewer>(&host);
        v->resize(931, 530);
        v->show();
        QTest::qWaitFor([&] { return !v->loading(); }, 60000);
        QElapsedTimer clock;
        qint64 last = 0, gap = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            gap = std::max(gap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        tick.start(20);
        v->findChild<QCalendarWidget*>("calendarWidget")->setSelectedDate(kDay);
        gap = std::max(gap, clock.elapsed() - last);
        last = clock.elapsed();
        QTest::qWaitFor([&] { return !v->loading(); }, 600000);
        load = static_cast<double>(clock.elapsed());
        tick.stop();
        worst = static_cast<double>(gap);

        QFile f(logFile(dir));
        f.open(QIODevice::Append);
        f.write(callLine("17:00:00", "Studio : Closed"));
        f.close();
        QElapsedTimer again;
        again.start();
        v->ReloadView();
        QTest::qWaitFor([&] { return !v->loading(); }, 600000);
        refresh = static_cast<double>(again.elapsed());
    }
    state.counters["worst_stall_ms"] = worst;
    state.counters["load_ms"] = load;
    state.counters["raw_read_ms"] = raw;
    state.counters["load_over_raw"] = raw > 0 ? load / raw : 0;
    state.counters["refresh_ms"] = refresh;
}
BENCHMARK(BM_LargeLog)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
