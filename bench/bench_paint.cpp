// Painting a full-HD view of small cells: the first paint (files read, headers parsed, pictures
// decoded at the scale the cells need) and a repaint (pictures already decoded). The counters give
// the memory the level holds afterwards.
//
// Run: build/bench/bench_paint [--benchmark_repetitions=3]
// The tile store is made once under the system's temporary folder (about 16k segments).

#include "PhotographLevel.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int BottomLevel = 7; // 128 × 128 segments
constexpr int LevelId = 1;
const QSize View(1920, 1080);

// Segments of a real photograph, so decoding costs what it costs on real stores.
QString TileStore()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("morvelt-bench/1"));
    WritePhotographLevel(folder + QStringLiteral("/L%1").arg(LevelId), 1 << BottomLevel);
    return folder;
}

struct TView {
    TNoEditor Editor;
    std::unique_ptr<TSegmentImage> Image;
    TImageLevel *Level = nullptr;
    QImage Surface{View, QImage::Format_RGB32};

    explicit TView(const QString &folder) : Image(TSegmentImage::WithoutLevels(Editor, folder))
    {
        // Only the bottom level is drawn; the upper levels are there for the cell size.
        for (int k = 0; k < BottomLevel; ++k)
            Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, 1000 + k, k));
        Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, LevelId, BottomLevel));
        Level = Image->Levels.back().get();
    }
    void Paint()
    {
        QPainter painter(&Surface);
        Level->DrawLevel(painter, 0, 0, View.width(), View.height());
    }
};

void SetMemoryCounters(benchmark::State &state, const TImageLevel &level)
{
    state.counters["cells"] = double(level.SegmentObjectCount());
    state.counters["decoded_MB"] = double(level.DecodedPictureBytes()) / (1 << 20);
    state.counters["compressed_MB"] = double(level.CompressedBytes()) / (1 << 20);
}

void BM_FirstPaint(benchmark::State &state)
{
    const QString folder = TileStore();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<TView>(folder);
        state.ResumeTiming();
        view->Paint();
        state.PauseTiming();
        SetMemoryCounters(state, *view->Level);
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Repaint(benchmark::State &state)
{
    TView view(TileStore());
    view.Paint();
    for (auto _ : state)
        view.Paint();
    SetMemoryCounters(state, *view.Level);
}
BENCHMARK(BM_Repaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
