// verify of a one-level image holding a 128 × 128 level of real photograph segments (16,384 files),
// against the all-core decode floor of the same files in the same run: each file read whole and decoded
// in full with plain libjpeg calls on every core. The catalogue is given, not queried (one row).
// After the runs it prints the ratio the goal is set in.
//
// Run: build/bench/bench_verify [--benchmark_repetitions=3]
// The tile store is made once under the system's temporary folder.

#include "PhotographLevel.h"
#include "Repeated.h"
#include "operations/ParallelCells.h"
#include "operations/VerifyImage.h"
#include "pyramid/TileStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>


namespace {

constexpr int Level = 7; // 128 × 128 segments
constexpr int LevelId = 1;

QString ImageFolder()
{
    // A pyramid of one level: the level's number is the row's, its cells the level's grid.
    const QString folder = QDir::temp().filePath(QStringLiteral("morvelt-bench-verify/1"));
    WritePhotographLevel(TileStore::LevelFolder(folder, LevelId), 1 << Level);
    return folder;
}

std::map<std::string, TSamples> Times;

// The floor and verify in turns, so that the machine's other work weighs on both alike.
void BM_VerifyAgainstFloor(benchmark::State &state)
{
    const QString folder = ImageFolder();
    const QString level = TileStore::LevelFolder(folder, LevelId);
    QList<QString> files;
    for (int y = 0; y < (1 << Level); ++y)
        for (int x = 0; x < (1 << Level); ++x)
            files.append(TileStore::SegmentFile(level, x, y));
    // A one-level image whose only level is the photograph level, as level 7 of the catalogue.
    const std::vector<TVerifyRow> rows{{LevelId, Level, 1 << Level, 1 << Level}};
    TNoEditor editor;
    for (auto _ : state) {
        TimedInto(state, Times["floor"], [&] {
            QtConcurrent::blockingMap(&OperationThreads(), files, [](const QString &file) { ReadAndDecodeFloor(file, 1); });
        });
        TimedInto(state, Times["verify"], [&] {
            const TVerifyReport report = VerifyImageAgainst(editor, folder, rows, {});
            benchmark::DoNotOptimize(report.Segments);
        });
    }
    state.counters["segments"] = double(files.size());
    state.counters["threads"] = OperationThreads().maxThreadCount();
}
BENCHMARK(BM_VerifyAgainstFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nverify of 16,384 photograph segments: %s = %.2f x the all-core decode floor, %s (medians)\n",
                Times["verify"].Text(1e3, "ms").c_str(), Times["verify"].Median() / Times["floor"].Median(),
                Times["floor"].Text(1e3, "ms").c_str());
    return 0;
}
