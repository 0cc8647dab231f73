// Small work on a big level: Regen of 8 × 8 cells and Regen changed of 64 scattered cells of level 10,
// once on a level of 1,048,576 files (every cell) and once on one of 4,096 files (a 64 × 64 block that
// holds the cells worked on); the first should cost at most twice the second. And the crossover of
// finding a level's files: a listing of the full level folder per entry against a lookup of one cell's
// two spellings, whose ratio SegmentLookup::ListedEntriesPerLookup is set from.
// The full level is made of hard links to a few tiny segments (ext4 allows 65,000 links per file), so
// it is small on disk; each store is made once and kept, on a RAM disk (/dev/shm) and on a disk (by
// default the system's temporary folder). The runs are interleaved, five repetitions each; afterwards
// it prints the medians with their spread and the ratios.
//
// Run in a folder with MySQLParams.cfg (every change takes the image's lock on that server):
// build/bench/bench_regen_region [--store=FOLDER] [--benchmark_repetitions=N]

#include "PhotographLevel.h"
#include "Repeated.h"
#include "change/ChangeRecord.h"
#include "change/ImageChange.h"
#include "operations/RegenerateChanged.h"
#include "operations/RegenerateUpLevels.h"
#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QBuffer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <unistd.h>

namespace {

constexpr int Level = 10;
constexpr int Side = 1 << Level;
constexpr int BlockSide = 64;                     // the small level's files: cells 0..63 each way
constexpr int LinksPerFile = 60000;                // below ext4's 65,000 links per file
const TCellRect Region{24, 24, 31, 31};            // 8 × 8 cells inside the block
enum TStore { RamDisk, Disk };
enum TLevelSize { Small, Full };

QString &DiskRoot()
{
    static QString root = QDir::tempPath();
    return root;
}

// The image folder of a store and level size; its name is the image's id.
QString ImageFolder(int store, int size)
{
    const QString root = store == RamDisk ? QStringLiteral("/dev/shm") : DiskRoot();
    return root + QStringLiteral("/morvelt-bench-region/%1").arg(size == Full ? 5 : 4);
}

QString LevelFolder(const QString &image, int level)
{
    return image + QStringLiteral("/L%1").arg(100 + level);
}

QByteArray TinySegment(int n)
{
    QImage picture(256, 256, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(n * 37 % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return bytes;
}

// Level 10 filled (the block, or every cell) with hard links to a few tiny segments; the upper levels
// empty. Made once: kept when its last file is there.
void MakeStore(int store, int size)
{
    const QString image = ImageFolder(store, size);
    const int side = size == Full ? Side : BlockSide;
    const QString bottom = LevelFolder(image, Level);
    if (QFile::exists(TileStore::SegmentFile(bottom, side - 1, side - 1)))
        return;
    for (int k = 0; k <= Level; ++k)
        QDir().mkpath(LevelFolder(image, k));
    const QString sources = image + QStringLiteral("/sources");
    QDir().mkpath(sources);
    for (qint64 n = 0; n < qint64(side) * side; ++n) {
        const QString source = sources + QStringLiteral("/s%1.jpg").arg(n / LinksPerFile);
        if (n % LinksPerFile == 0)
            FileSystem::WriteFileAtomically(source, TinySegment(int(n / LinksPerFile)));
        const QString target = TileStore::SegmentFile(bottom, int(n % side), int(n / side));
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0 && errno != EEXIST) {
            std::perror("link");
            std::exit(1);
        }
    }
}

struct TImage {
    TCatalogueEditor Editor;
    std::unique_ptr<TSegmentImage> Image;
    explicit TImage(const QString &folder) : Image(TSegmentImage::WithoutLevels(Editor, folder))
    {
        for (int k = 0; k <= Level; ++k)
            Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, 100 + k, k));
    }
};

// 64 cells of the region's block spread over it, recorded as written.
std::vector<QPoint> ScatteredCells()
{
    std::vector<QPoint> cells;
    for (int i = 0; i < 64; ++i)
        cells.emplace_back(i % 8 * 8 + i / 8 % 8, i / 8 * 8 + i % 8);
    std::sort(cells.begin(), cells.end(), InRowOrder);
    return cells;
}

void BM_RegenRegion(benchmark::State &state)
{
    const int store = int(state.range(0)), size = int(state.range(1));
    MakeStore(store, size);
    TSamples samples;
    for (auto _ : state) {
        TImage image(ImageFolder(store, size));
        TImageLevel &bottom = *image.Image->Levels.back();
        TimedInto(state, samples, [&] {
            TImageChange change(bottom, QStringLiteral("Regen"));
            RegenerateUpLevels(change, bottom, Region);
            change.End();
        });
    }
}
BENCHMARK(BM_RegenRegion)->ArgsProduct({{RamDisk, Disk}, {Small, Full}})->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RegenChanged(benchmark::State &state)
{
    const int store = int(state.range(0)), size = int(state.range(1));
    MakeStore(store, size);
    TSamples samples;
    for (auto _ : state) {
        TChangeRecord record;
        record.Add(Level, ScatteredCells(), TChangeRecord::TChange::Written);
        record.Save(ImageFolder(store, size));
        TImage image(ImageFolder(store, size));
        TimedInto(state, samples, [&] {
            TImageChange change(*image.Image, QStringLiteral("Regen changed"));
            RegenerateChanged(change, *image.Image);
            change.End();
        });
    }
}
BENCHMARK(BM_RegenChanged)->ArgsProduct({{RamDisk, Disk}, {Small, Full}})->Unit(benchmark::kMillisecond)->UseManualTime();

// One listing of the full level folder, in nanoseconds per entry.
void BM_ListingPerEntry(benchmark::State &state)
{
    const int store = int(state.range(0));
    MakeStore(store, Full);
    const QString bottom = LevelFolder(ImageFolder(store, Full), Level);
    TSamples samples;
    for (auto _ : state)
        TimedInto(state, samples, [&] { benchmark::DoNotOptimize(TileStore::ListSegmentFilesIn(bottom, {0, 0, Side - 1, Side - 1})); });
    state.counters["ns_per_entry"] = samples.Median() * 1e9 / (double(Side) * Side);
}
BENCHMARK(BM_ListingPerEntry)->Arg(RamDisk)->Arg(Disk)->Unit(benchmark::kMillisecond)->UseManualTime();

// Lookups of both spellings of 100,000 random cells of the full level (nine in ten of them held by
// the plain spelling, found on the second lookup, as in a store of lower-case names), in nanoseconds
// per cell.
void BM_LookupPerCell(benchmark::State &state)
{
    const int store = int(state.range(0));
    MakeStore(store, Full);
    const QString bottom = LevelFolder(ImageFolder(store, Full), Level);
    std::mt19937 random(7);
    std::vector<QString> paths;
    for (int i = 0; i < 100000; ++i)
        paths.push_back(TileStore::SegmentFile(bottom, int(random() % Side), int(random() % (Side + Side / 10))));
    TSamples samples;
    for (auto _ : state)
        TimedInto(state, samples, [&] {
            for (const QString &path : paths)
                if (FileSystem::EntryAt(FileSystem::CapitalSpelling(path)) == FileSystem::TEntry::None)
                    benchmark::DoNotOptimize(FileSystem::EntryAt(path));
        });
    state.counters["ns_per_cell"] = samples.Median() * 1e9 / double(paths.size());
}
BENCHMARK(BM_LookupPerCell)->Arg(RamDisk)->Arg(Disk)->Unit(benchmark::kMillisecond)->UseManualTime();

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                Times[run.run_name.str()].Add(run.GetAdjustedRealTime());
    }
    void PrintRatios()
    {
        std::printf("\nmedian (fastest to slowest repetition)\n");
        for (int store : {RamDisk, Disk}) {
            std::printf("\n%s:\n", store == RamDisk ? "RAM disk (/dev/shm)" : qPrintable(QStringLiteral("disk (%1)").arg(DiskRoot())));
            for (const char *name : {"BM_RegenRegion", "BM_RegenChanged"}) {
                TSamples &small = Times[Name(name, store, Small)], &full = Times[Name(name, store, Full)];
                if (small.Empty() || full.Empty())
                    continue;
                std::printf("  %s: 4,096 files %s, 1,048,576 files %s; ratio %.2f (goal <= 2)\n", name,
                            small.Text(1, "ms").c_str(), full.Text(1, "ms").c_str(), full.Median() / small.Median());
            }
            TSamples &listing = Times["BM_ListingPerEntry/" + std::to_string(store) + "/manual_time"];
            TSamples &lookup = Times["BM_LookupPerCell/" + std::to_string(store) + "/manual_time"];
            if (!listing.Empty() && !lookup.Empty())
                std::printf("  listing of 1,048,576 entries %s; 100,000 cell lookups %s; one lookup costs %.1f listed entries\n",
                            listing.Text(1, "ms").c_str(), lookup.Text(1, "ms").c_str(),
                            (lookup.Median() / 1e5) / (listing.Median() / (double(Side) * Side)));
        }
    }

private:
    static std::string Name(const char *benchmark, int store, int size)
    {
        return std::string(benchmark) + "/" + std::to_string(store) + "/" + std::to_string(size) + "/manual_time";
    }
    std::map<std::string, TSamples> Times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InitializeInterleaved(argc, argv);
    if (const char *store = OptionValue(argc, argv, "store"))
        DiskRoot() = QString::fromLocal8Bit(store);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
