// Moving a region of segment files on one level: 512 segments of a real photograph, moved by a quarter
// of their width onto themselves and back, so every move overlaps its target. The counter gives the time
// per moved segment (a read, an atomic write by temporary file and rename, and a deletion for the cells
// left behind).
//
// With the image's history (argument 1) and without it (0): the history's cost is the ratio of the two.
//
// Run in a folder with MySQLParams.cfg (every change takes the image's lock on that server):
// build/bench/bench_move [--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true]
// The tile store is made once under the system's temporary folder.

#include "PhotographLevel.h"
#include "change/ImageChange.h"
#include "operations/MoveRegion.h"
#include "platform/JpegSegment.h"
#include "pyramid/SegmentImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <benchmark/benchmark.h>

namespace {

constexpr int BottomLevel = 5; // 32 × 32 cells
constexpr int LevelId = 1;
constexpr int Columns = 16;     // the region: 16 × 32 cells, all with files
constexpr int Shift = 4;

QString TileStore()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("morvelt-bench-move/1"));
    const QString level = folder + QStringLiteral("/L%1").arg(LevelId);
    QDir(level).removeRecursively();
    QDir().mkpath(level);
    const QImage photo = QImage(QStringLiteral("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"))
                             .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < (1 << BottomLevel); ++y)
        for (int x = 0; x < Columns; ++x) {
            TJpegSegment segment;
            segment.Assign(photo.copy(x * 256, (y * 256) % (photo.height() - 256), 256, 256));
            segment.SaveToFile(level + QStringLiteral("/x%1y%2.jpg").arg(x).arg(y));
        }
    return folder;
}

// Argument: 1 with the image's history kept, 0 without.
void BM_MoveOverlapping(benchmark::State &state)
{
    KeepHistory(state.range(0) != 0);
    TCatalogueEditor editor;
    auto image = TSegmentImage::WithoutLevels(editor, TileStore());
    for (int k = 0; k < BottomLevel; ++k)
        image->Levels.push_back(std::make_unique<TImageLevel>(*image, 1000 + k, k));
    image->Levels.push_back(std::make_unique<TImageLevel>(*image, LevelId, BottomLevel));
    TImageLevel &level = *image->Levels.back();
    const int bottom = (1 << BottomLevel) - 1;
    qint64 moved = 0;
    int x = 0;
    for (auto _ : state) {
        const int dx = x == 0 ? Shift : -Shift;
        TImageChange change(level, QStringLiteral("Move"));
        moved += MoveSegments(change, level, {x, 0, x + Columns - 1, bottom}, dx, 0, false);
        change.End();
        x += dx;
    }
    state.counters["segments"] = benchmark::Counter(double(moved));
    state.counters["time_per_segment"] =
        benchmark::Counter(double(moved), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MoveOverlapping)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EnterBenchWorkFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
