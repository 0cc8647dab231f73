// The record of changed cells with 1,000,000 changed cells spread over a level of 2^20 × 2^20 cells:
// the memory it holds, the time of one "has changed descendants" lookup for cells of every level above
// it, and the time of adding a batch of 1,000 cells, saving and loading the record.
//
// Run: build/bench/bench_changerecord

#include "change/ChangeRecord.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int ChangedLevel = 20;
constexpr int ChangedCount = 1000000;

std::vector<QPoint> RandomCells(int level, int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, (1 << level) - 1);
    std::vector<QPoint> cells;
    cells.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        cells.emplace_back(coordinate(random), coordinate(random));
    return cells;
}

const TChangeRecord &Record()
{
    static const TChangeRecord record = [] {
        TChangeRecord made;
        made.Add(ChangedLevel, RandomCells(ChangedLevel, ChangedCount, 1), TChangeRecord::TChange::Written);
        return made;
    }();
    return record;
}

// One lookup of a random cell of the level given as the argument.
void BM_Lookup(benchmark::State &state)
{
    const int level = int(state.range(0));
    const TChangeRecord &record = Record();
    const std::vector<QPoint> cells = RandomCells(level, 4096, 2);
    std::size_t i = 0;
    int stale = 0;
    for (auto _ : state) {
        stale += record.HasChangedDescendants(level, cells[i++ & 4095]) ? 1 : 0;
        benchmark::DoNotOptimize(stale);
    }
    state.counters["stale share"] = double(stale) / double(state.iterations());
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(8)->Arg(12)->Arg(16)->Arg(19);

// Adding the cells of one change (1,000 of them) to the record of 1 M cells.
void BM_AddBatch(benchmark::State &state)
{
    const std::vector<QPoint> batch = RandomCells(ChangedLevel, 1000, 3);
    for (auto _ : state) {
        state.PauseTiming();
        TChangeRecord record = Record();
        state.ResumeTiming();
        record.Add(ChangedLevel, batch, TChangeRecord::TChange::Removed);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_AddBatch)->Unit(benchmark::kMillisecond);

void BM_SaveAndLoad(benchmark::State &state)
{
    QTemporaryDir folder;
    for (auto _ : state) {
        Record().Save(folder.path());
        benchmark::DoNotOptimize(TChangeRecord::Load(folder.path()));
    }
}
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("record of %d changed cells on level %d: %.2f MB of memory (%.2f bytes a cell)\n", ChangedCount,
                ChangedLevel, double(Record().MemoryBytes()) / 1e6,
                double(Record().MemoryBytes()) / double(Record().Count()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
