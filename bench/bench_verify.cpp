// verify against the all-core decode floor of the same files in the same run (each file read whole and
// decoded in full with plain libjpeg calls on every core), in turns: a one-level image holding a 128 × 128
// level of real photograph segments (16,384 files), and with --parents a pyramid of levels 0 to 7 over
// the same photograph segments, its parents composed from their children as Regen composes them (21,845
// files). The catalogue is given, not queried. After the runs it prints the ratios the goals are set in.
//
// Run: build/bench/bench_verify [--benchmark_repetitions=3]
// The tile stores are made once under the system's temporary folder.

#include "PhotographLevel.h"
#include "Repeated.h"
#include "operations/ParallelCells.h"
#include "operations/ParentComposition.h"
#include "operations/RasterHelpers.h"
#include "operations/VerifyImage.h"
#include "platform/JpegSegment.h"
#include "pyramid/TileStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int Level = 7; // 128 × 128 segments

// The level's files, rows outer and columns inner.
QList<QString> SegmentFiles(const QString &levelFolder, int side)
{
    QList<QString> files;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            files.append(TileStore::SegmentFile(levelFolder, x, y));
    return files;
}

// A pyramid of one level: the level's number is the row's, its cells the level's grid.
QString LevelImageFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("morvelt-bench-verify/1"));
    WritePhotographLevel(TileStore::LevelFolder(folder, 1), 1 << Level);
    return folder;
}

// Levels 0 to Level, level k in L<k + 1>: the bottom one of photograph segments, each level above composed
// from the one below, unless its top segment is there already.
QString PyramidFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("morvelt-bench-verify/2"));
    WritePhotographLevel(TileStore::LevelFolder(folder, Level + 1), 1 << Level);
    for (int k = Level - 1; k >= 0; --k) {
        const QString parents = TileStore::LevelFolder(folder, k + 1), children = TileStore::LevelFolder(folder, k + 2);
        if (QFile::exists(TileStore::SegmentFile(parents, (1 << k) - 1, (1 << k) - 1)))
            continue;
        QDir().mkpath(parents);
        const QList<QString> files = SegmentFiles(parents, 1 << k);
        QList<int> cells(files.size());
        std::iota(cells.begin(), cells.end(), 0);
        QtConcurrent::blockingMap(cells, [&](int i) {
            const QPoint cell(i % (1 << k), i / (1 << k));
            QImage picture = NewRaster(256, 256);
            DrawHalvedQuarters(picture, [&](size_t q) {
                const QPoint child = cell * 2 + ChildQuadrants[q];
                return LoadJpegAsBitmap(TileStore::SegmentFile(children, child.x(), child.y()));
            });
            TJpegSegment segment;
            segment.Assign(picture);
            segment.SaveToFile(files[i]);
        });
    }
    return folder;
}

std::map<std::string, TSamples> Times;

// The floor and verify in turns, so that the machine's other work weighs on both alike.
void Measure(benchmark::State &state, const QString &folder, const std::vector<TVerifyRow> &rows, const QList<QString> &files,
             bool parents, const std::string &name)
{
    TNoEditor editor;
    TVerifyOptions options;
    options.Parents = parents;
    for (auto _ : state) {
        TimedInto(state, Times[name + " floor"], [&] {
            QtConcurrent::blockingMap(&OperationThreads(), files, [](const QString &file) { ReadAndDecodeFloor(file, 1); });
        });
        TimedInto(state, Times[name], [&] {
            const TVerifyReport report = VerifyImageAgainst(editor, folder, rows, options);
            // The one-level image lacks the levels above its level, which verify reports; the pyramid is whole.
            if (report.Segments != files.size() || (parents && !report.Findings.empty()))
                state.SkipWithError("verify did not find the image as it was made");
            benchmark::DoNotOptimize(report.Segments);
        });
    }
    state.counters["segments"] = double(files.size());
    state.counters["threads"] = OperationThreads().maxThreadCount();
}

void BM_VerifyAgainstFloor(benchmark::State &state)
{
    const QString folder = LevelImageFolder();
    // A one-level image whose only level is the photograph level, as level 7 of the catalogue.
    Measure(state, folder, {{1, Level, 1 << Level, 1 << Level}}, SegmentFiles(TileStore::LevelFolder(folder, 1), 1 << Level),
            false, "verify");
}
BENCHMARK(BM_VerifyAgainstFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_VerifyParentsAgainstFloor(benchmark::State &state)
{
    const QString folder = PyramidFolder();
    std::vector<TVerifyRow> rows;
    QList<QString> files;
    for (int k = 0; k <= Level; ++k) {
        rows.push_back({k + 1, k, 1 << k, 1 << k});
        files.append(SegmentFiles(TileStore::LevelFolder(folder, k + 1), 1 << k));
    }
    Measure(state, folder, rows, files, true, "verify --parents");
}
BENCHMARK(BM_VerifyParentsAgainstFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void PrintRatio(const std::string &name, const char *what)
{
    if (Times[name].Empty())
        return;
    std::printf("%s: %s = %.2f x the all-core decode floor, %s (medians)\n", what, Times[name].Text(1e3, "ms").c_str(),
                Times[name].Median() / Times[name + " floor"].Median(), Times[name + " floor"].Text(1e3, "ms").c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    PrintRatio("verify", "verify of 16,384 photograph segments");
    PrintRatio("verify --parents", "verify --parents of 21,845 segments (levels 0-7)");
    return 0;
}
