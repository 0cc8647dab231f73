// Painting a full-HD view of the bottom level of a 128 × 128 level of real photograph segments, at
// cells of 16, 64 and 256 pixels, against what the work cannot go below:
// - the first paint (files read, pictures decoded and scaled, cells drawn) against the codec's floor on
//   the same cells: reading each visible cell's file and decoding it at the cell's DCT scale with plain
//   libjpeg calls, on one thread and on all cores;
// - the repaint of the unchanged view against copying the visible cells' pixels into the surface;
// - the bytes held after one view against the view's minimum (visible cells × cell area × 4);
// - a pan across the whole level in view-sized steps: the most bytes held after any step, against the
//   cache's limit plus one view;
// - the first paint and the repaint with 10,000 changed cells recorded on the level below the one
//   shown (stale marks on about half the visible cells), against the same paints without, at the cell
//   sizes an upper level has.
// The ratios of the median times are printed as a table after the benchmarks. Product and floors run
// interleaved: five repetitions of each, in random order (unless the command line says otherwise).
//
// Every paint here waits for its settled picture, as a first paint of today's window did.
//
// Run: build/bench/bench_paint [--benchmark_repetitions=N] [--benchmark_enable_random_interleaving=false]
// The tile store is made once under the system's temporary folder (about 16k segments).

#include "PhotographLevel.h"
#include "Repeated.h"
#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"
#include "view/ImageView.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <numeric>

#include <malloc.h>

namespace {

constexpr int BottomLevel = 7; // 128 × 128 segments
constexpr int LevelId = 1;
const QSize View(1920, 1080);

// Segments of a real photograph, so decoding costs what it costs on real stores.
QString TileStoreFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("morvelt-bench/1"));
    WritePhotographLevel(folder + QStringLiteral("/L%1").arg(LevelId), 1 << BottomLevel);
    return folder;
}

qint64 HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

constexpr int ChangedCells = 10000;

// The photograph level shown at a cell size, drawn at offset (0, 0) unless told otherwise. A level
// without files lies below it, where withChanges records changed cells spread over the whole level.
struct TView {
    TNoEditor Editor;
    std::unique_ptr<TSegmentImage> Image;
    std::unique_ptr<TImageView> Shown;
    TImageLevel *Level = nullptr;
    QImage Surface{View, QImage::Format_RGB32};

    TView(const QString &folder, int cellSize, bool withChanges = false) : Image(TSegmentImage::WithoutLevels(Editor, folder))
    {
        // Only the photograph level is drawn; the other levels are there for the cell size and the record.
        for (int k = 0; k < BottomLevel; ++k)
            Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, 1000 + k, k));
        Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, LevelId, BottomLevel));
        Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, 1000 + BottomLevel + 1, BottomLevel + 1));
        Image->BaseCellSize = cellSize / 2;
        if (withChanges)
            Image->RecordChanges([](TChangeRecord &record) {
                std::mt19937 random(7);
                std::uniform_int_distribution<int> coordinate(0, (2 << BottomLevel) - 1);
                std::set<std::pair<int, int>> distinct;
                while (int(distinct.size()) < ChangedCells)
                    distinct.insert({coordinate(random), coordinate(random)});
                std::vector<QPoint> cells;
                for (const auto &[x, y] : distinct)
                    cells.emplace_back(x, y);
                record.Add(BottomLevel + 1, cells, TChangeRecord::TChange::Written);
            });
        Shown = std::make_unique<TImageView>(*Image);
        Shown->Pictures.SetByteLimit(TPictureCache::LimitForScreen(View));
        Level = Image->Levels[BottomLevel].get();
        // The surface is there before the paint, as a window's backing store is.
        Surface.fill(Qt::white);
    }
    void Paint(qint64 offX = 0, qint64 offY = 0)
    {
        QPainter painter(&Surface);
        Shown->DrawSettled(*Level, painter, offX, offY, View.width(), View.height());
    }
    qint64 BytesHeld() const { return Shown->Pictures.Bytes() + Level->CompressedBytes(); }
};

// The cells a view at offset (0, 0) touches.
QList<QPoint> VisibleCells(int cellSize)
{
    QList<QPoint> cells;
    for (int y = 0; y * cellSize < View.height(); ++y)
        for (int x = 0; x * cellSize < View.width(); ++x)
            cells.append(QPoint(x, y));
    return cells;
}

qint64 ViewMinimumBytes(int cellSize)
{
    return qint64(VisibleCells(cellSize).size()) * cellSize * cellSize * 4;
}

int DctDenominator(int cellSize)
{
    for (int denominator : {8, 4, 2})
        if (256 / denominator >= cellSize)
            return denominator;
    return 1;
}

// The time of every iteration of every benchmark, by name and cell size, for the ratio table.
std::map<std::pair<std::string, int>, TSamples> Times;
std::map<int, double> HeldAfterView, PanMostHeld, PanLastHeld, PanLimit;
std::map<int, int> PanSteps;

template <typename Work>
void Timed(benchmark::State &state, const std::string &name, Work work)
{
    TimedInto(state, Times[std::pair(name, int(state.range(0)))], work);
}

void BM_FloorOneThread(benchmark::State &state)
{
    const int s = int(state.range(0));
    const QString level = TileStore::LevelFolder(TileStoreFolder(), LevelId);
    const QList<QPoint> cells = VisibleCells(s);
    for (auto _ : state)
        Timed(state, "floor1", [&] {
            for (const QPoint cell : cells)
                ReadAndDecodeFloor(TileStore::SegmentFile(level, cell.x(), cell.y()), DctDenominator(s));
        });
    state.counters["cells"] = double(cells.size());
}

void BM_FloorAllCores(benchmark::State &state)
{
    const int s = int(state.range(0));
    const QString level = TileStore::LevelFolder(TileStoreFolder(), LevelId);
    const QList<QPoint> cells = VisibleCells(s);
    for (auto _ : state)
        Timed(state, "floorN", [&] {
            QtConcurrent::blockingMap(cells, [&](const QPoint cell) {
                ReadAndDecodeFloor(TileStore::SegmentFile(level, cell.x(), cell.y()), DctDenominator(s));
            });
        });
    state.counters["threads"] = QThreadPool::globalInstance()->maxThreadCount();
}

void BM_FirstPaint(benchmark::State &state)
{
    const int s = int(state.range(0));
    const QString folder = TileStoreFolder();
    for (auto _ : state) {
        const qint64 heapBefore = HeapBytes();
        auto view = std::make_unique<TView>(folder, s);
        Timed(state, "first", [&] { view->Paint(); });
        HeldAfterView[s] = double(view->BytesHeld());
        state.counters["held_MB"] = double(view->BytesHeld()) / (1 << 20);
        state.counters["heap_MB"] = double(HeapBytes() - heapBefore - view->Surface.sizeInBytes()) / (1 << 20);
        state.counters["minimum_MB"] = double(ViewMinimumBytes(s)) / (1 << 20);
        state.counters["segment_objects"] = double(view->Level->SegmentObjectCount());
    }
}

void BM_Repaint(benchmark::State &state)
{
    const int s = int(state.range(0));
    TView view(TileStoreFolder(), s);
    view.Paint();
    for (auto _ : state)
        Timed(state, "repaint", [&] { view.Paint(); });
    state.counters["pictures"] = double(view.Shown->DecodedPictureCount(BottomLevel));
}

// The first paint and the repaint, without and with the changed cells, taken in turns so that the
// machine's other work weighs on both alike.
void BM_PaintWithMarks(benchmark::State &state)
{
    const int s = int(state.range(0));
    const QString folder = TileStoreFolder();
    for (auto _ : state) {
        for (const bool marks : {false, true}) {
            const std::string suffix = marks ? "_marked" : "_plain";
            auto view = std::make_unique<TView>(folder, s, marks);
            Timed(state, "first" + suffix, [&] { view->Paint(); });
            for (int i = 0; i < 40; ++i)
                Timed(state, "repaint" + suffix, [&] { view->Paint(); });
        }
    }
}

// Copying every visible cell's pixels, row by row, from a picture of the cell's size.
void BM_CopyCells(benchmark::State &state)
{
    const int s = int(state.range(0));
    const QList<QPoint> cells = VisibleCells(s);
    QImage cell(s, s, QImage::Format_RGB32);
    cell.fill(Qt::darkCyan);
    QImage surface(View, QImage::Format_RGB32);
    for (auto _ : state)
        Timed(state, "copy", [&] {
            for (const QPoint at : cells) {
                const int left = at.x() * s;
                const int width = std::min(s, View.width() - left);
                for (int y = 0; y < s && at.y() * s + y < View.height(); ++y)
                    std::memcpy(surface.scanLine(at.y() * s + y) + 4 * left, cell.constScanLine(y), 4 * size_t(width));
            }
        });
    benchmark::DoNotOptimize(surface.constBits());
}

// Across the whole level in view-sized steps, rows of views outer; the most bytes held after a step.
void BM_Pan(benchmark::State &state)
{
    const int s = int(state.range(0));
    const qint64 levelPixels = qint64(s) << BottomLevel;
    for (auto _ : state) {
        TView view(TileStoreFolder(), s);
        qint64 most = 0;
        int steps = 0;
        Timed(state, "pan", [&] {
            for (qint64 y = 0; y < levelPixels; y += View.height())
                for (qint64 x = 0; x < levelPixels; x += View.width()) {
                    view.Paint(x, y);
                    most = std::max(most, view.BytesHeld());
                    ++steps;
                }
        });
        PanMostHeld[s] = double(most);
        PanLastHeld[s] = double(view.BytesHeld());
        PanSteps[s] = steps;
        PanLimit[s] = double(view.Shown->Pictures.ByteLimit());
        state.counters["steps"] = steps;
        state.counters["most_held_MB"] = double(most) / (1 << 20);
        state.counters["limit_MB"] = double(view.Shown->Pictures.ByteLimit()) / (1 << 20);
    }
}

void CellSizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseManualTime();
}

BENCHMARK(BM_FloorOneThread)->Apply(CellSizes);
BENCHMARK(BM_FloorAllCores)->Apply(CellSizes);
BENCHMARK(BM_FirstPaint)->Apply(CellSizes);
BENCHMARK(BM_CopyCells)->Apply(CellSizes);
BENCHMARK(BM_Repaint)->Apply(CellSizes);
BENCHMARK(BM_Pan)->Apply(CellSizes)->Iterations(1)->Repetitions(1); // what it holds, not how long it takes
// Cells of an upper level are 32 pixels at the least (the bottom level's at the smallest zoom are 16).
BENCHMARK(BM_PaintWithMarks)->Arg(32)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void PrintRatios()
{
    std::printf("\nMedian times of this run (spread: fastest to slowest iteration) and the ratios of the medians,"
                "\n1920 x 1080 view of the bottom level:\n");
    const auto mb = [](double bytes) { return bytes / (1 << 20); };
    for (int s : {16, 64, 256}) {
        const auto median = [&](const char *name) { return Times[{name, s}].Median(); };
        const auto text = [&](const char *name) { return Times[{name, s}].Text(1e3, "ms"); };
        const double view = double(ViewMinimumBytes(s));
        std::printf("cells of %d px (%lld cells):\n", s, (long long)VisibleCells(s).size());
        std::printf("  first paint %s\n    = %.2f x one-thread floor %s\n    = %.2f x all-core floor %s\n",
                    text("first").c_str(), median("first") / median("floor1"), text("floor1").c_str(),
                    median("first") / median("floorN"), text("floorN").c_str());
        std::printf("  repaint %s = %.2f x copying the cells' pixels %s\n", text("repaint").c_str(),
                    median("repaint") / median("copy"), text("copy").c_str());
        std::printf("  held after one view %.1f MB = %.2f x the view's minimum (%.1f MB)\n", mb(HeldAfterView[s]),
                    HeldAfterView[s] / view, mb(view));
        std::printf("  whole-level pan, %d view-sized steps: at most %.1f MB held after a step = %.2f x (cache limit"
                    " %.1f MB + one view), %.1f MB at the end\n",
                    PanSteps[s], mb(PanMostHeld[s]), PanMostHeld[s] / (PanLimit[s] + view), mb(PanLimit[s]),
                    mb(PanLastHeld[s]));
    }
    for (int s : {32, 64, 256}) {
        const auto median = [&](const char *name) { return Times[{name, s}].Median(); };
        std::printf("cells of %d px with %d changed cells on the level below: first paint %.2f x without (%.1f ms),"
                    " repaint %.2f x without (%.2f ms)\n",
                    s, ChangedCells, median("first_marked") / median("first_plain"), median("first_plain") * 1e3,
                    median("repaint_marked") / median("repaint_plain"), median("repaint_plain") * 1e3);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InitializeInterleaved(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
