// A play list of 10,000 items dropped on the audio editor: items that all carry one friendly
// name against items of distinct names, each against loading the list alone (the baseline).
// Unique row names must not cost more than the list's length: the ratio same / distinct stays
// near 1, and the drop stays a small multiple of the load.
#include "app/media/editor/editorwindow.h"
#include "bench/common/bench_offscreen.h"
#include "media/editor/editorfiles.h"
#include "media/editor/playlistmodel.h"
#include "media/playlistfile.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr int kItems = 10000;

struct Lists {
    QTemporaryDir dir;
    QString same, distinct;

    Lists()
    {
        // One short mono WAV that every item names.
        const QString wav = dir.filePath(QStringLiteral("take.wav"));
        QFile f(wav);
        if (f.open(QIODevice::WriteOnly)) {
            const QByteArray data(1600, '\0');
            auto le = [](uint32_t v, int n) {
                QByteArray b;
                for (int i = 0; i < n; ++i)
                    b += char((v >> (8 * i)) & 0xFF);
                return b;
            };
            const QByteArray body = QByteArray("WAVEfmt ") + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4)
                + le(16000, 4) + le(2, 2) + le(16, 2) + QByteArray("data") + le(uint32_t(data.size()), 4) + data;
            f.write(QByteArray("RIFF") + le(uint32_t(body.size()), 4) + body);
        }
        same = write(wav, QStringLiteral("same.lpl"), false);
        distinct = write(wav, QStringLiteral("distinct.lpl"), true);
    }
    QString write(const QString& wav, const QString& name, bool distinctNames)
    {
        std::vector<PlaylistItem> items(kItems);
        for (int i = 0; i < kItems; ++i) {
            items[size_t(i)].set_path(QFile::encodeName(wav).constData());
            PlaylistFile::SetFriendlyName(
                items[size_t(i)], distinctNames ? QStringLiteral("take %1").arg(i) : QStringLiteral("take"));
        }
        PlaylistFile list;
        const QString path = dir.filePath(name);
        list.SaveAs(path, kItems, items.data());
        return path;
    }
    const QString& of(int distinctNames) const { return distinctNames ? distinct : same; }
};

Lists& lists()
{
    static Lists l;
    return l;
}

void BM_LoadList(benchmark::State& state)
{
    const QString path = lists().of(int(state.range(0)));
    for (auto _ : state) {
        PlaylistFile list;
        benchmark::DoNotOptimize(list.Load(path, false));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_LoadList)->ArgName("distinct")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rows a drop adds (load, unique names).
void BM_DropRows(benchmark::State& state)
{
    const QString path = lists().of(int(state.range(0)));
    for (auto _ : state) {
        const auto rows = editorfiles::rowsForDrop({}, { path });
        if (rows.size() != size_t(kItems))
            state.SkipWithError("the list did not give a row per item");
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DropRows)->ArgName("distinct")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole drop on the editor window (rows, items, probe of every item's file).
void BM_WindowDrop(benchmark::State& state)
{
    const QString path = lists().of(int(state.range(0)));
    QSettings settings(lists().dir.filePath(QStringLiteral("bench.brup")), QSettings::IniFormat);
    for (auto _ : state) {
        state.PauseTiming();
        auto edit = std::make_unique<Edit>(nullptr, &settings, lists().dir.filePath(QStringLiteral("QiraShared")));
        state.ResumeTiming();
        edit->filesdropped({ QUrl::fromLocalFile(path) });
        if (edit->playlistModel()->rowCount() != kItems)
            state.SkipWithError("the drop did not give a row per item");
        state.PauseTiming();
        edit.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_WindowDrop)->ArgName("distinct")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return runOffscreenBenchmarks(argc, argv);
}
