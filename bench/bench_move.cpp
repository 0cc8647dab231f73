// Moving regions of segment files, and the floor of what a move must do.
//
// BM_MoveOverlapping: 512 segments of a real photograph on one level, moved by a quarter of their width
// onto themselves and back, so every move overlaps its target; with the image's history (argument 1)
// and without it (0).
//
// BM_MoveWithDown: a move of 5,120 segments with the levels below (32 × 32 cells of level 6 and the
// 64 × 64 under them on level 7) by (32, 32) and back; the second argument puts the level folders on
// the RAM disk (/dev/shm) while the image folder with its history stays where the benchmark's folder is,
// so the step's journal and the renamed files are on two file systems. BM_UndoRedoMove undoes and redoes
// that move (each iteration one of them). BM_RenameFloor renames the same files the same way with plain
// C calls (renameat2 without replacing), one after another: the floor of a move and of its Undo.
//
// BM_EmptyBottom empties the 4,096 segments of level 7 (64 × 64 cells) with the image's history, and
// undoes it outside the timing; BM_EmptyFloor renames the same files into a folder beside, as a step
// keeps them, with plain C calls, and back outside the timing.
//
// The counters give the time per segment. Run in a folder with MySQLParams.cfg (every change takes the
// image's lock on that server), interleaved and repeated for medians and their spread:
// build/bench/bench_move --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
// The tile stores are made once under MORVELT_BENCH_FOLDER (the system's temporary folder when unset):
// point it at a RAM disk or at a disk to compare the two.

#include "PhotographLevel.h"
#include "change/ImageChange.h"
#include "change/ImageUndo.h"
#include "operations/EmptyRegion.h"
#include "operations/MoveRegion.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/SegmentImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int BottomLevel = 5; // 32 × 32 cells
constexpr int LevelId = 1;
constexpr int Columns = 16;     // the region: 16 × 32 cells, all with files
constexpr int Shift = 4;

// The move with the levels below: level 6's top-left 32 × 32 cells and level 7's 64 × 64 under them.
constexpr int DownTop = 6;
constexpr int DownLevels = 8;
constexpr int DownSide = 32;
constexpr int DownShift = 32;

QString BenchFolder()
{
    const QByteArray folder = qgetenv("MORVELT_BENCH_FOLDER");
    return folder.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(folder);
}

QImage Photograph()
{
    return QImage(QStringLiteral("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg")).convertToFormat(QImage::Format_RGB32);
}

QString TileStore()
{
    const QString folder = BenchFolder() + QStringLiteral("/morvelt-bench-move/1");
    const QString level = folder + QStringLiteral("/L%1").arg(LevelId);
    QDir(level).removeRecursively();
    QDir().mkpath(level);
    const QImage photo = Photograph();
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

// The image of the move with the levels below, its files at their sources, and no history: the level
// folders in the image folder, or on the RAM disk when elsewhere (the image folder holds links to them).
QString DownStore(bool elsewhere)
{
    const QString folder = BenchFolder() + QStringLiteral("/morvelt-bench-move-down/%1").arg(elsewhere ? 2 : 1);
    const QString levels = elsewhere ? QStringLiteral("/dev/shm/morvelt-bench-move-down") : folder;
    QDir(folder).removeRecursively();
    QDir(levels).removeRecursively();
    QDir().mkpath(folder);
    // A few segments of the photograph, their bytes written to every cell.
    const QImage photo = Photograph();
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 8; ++i) {
        TJpegSegment segment;
        segment.Assign(photo.copy(i * 256, 0, 256, 256));
        pictures.push_back(segment.CompressedBytes());
    }
    for (int k = DownTop; k < DownLevels; ++k) {
        const QString level = levels + QStringLiteral("/L%1").arg(k);
        QDir().mkpath(level);
        if (elsewhere && !QFile::link(level, folder + QStringLiteral("/L%1").arg(k)))
            throw std::runtime_error("could not link a level folder");
        const int side = DownSide << (k - DownTop);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                FileSystem::WriteUnpublishedFile(level + QStringLiteral("/x%1y%2.jpg").arg(x).arg(y), pictures[size_t(x + y) % pictures.size()]);
    }
    return folder;
}

std::unique_ptr<TSegmentImage> DownImage(IImageEditor &editor, bool elsewhere)
{
    auto image = TSegmentImage::WithoutLevels(editor, DownStore(elsewhere));
    for (int k = 0; k < DownLevels; ++k)
        image->Levels.push_back(std::make_unique<TImageLevel>(*image, k, k));
    return image;
}

qint64 MoveDown(TSegmentImage &image, bool back)
{
    TImageLevel &top = *image.Levels[DownTop];
    const int from = back ? DownShift : 0;
    const int shift = back ? -DownShift : DownShift;
    TImageChange change(top, QStringLiteral("Move"));
    const qint64 moved = MoveSegments(change, top, {from, from, from + DownSide - 1, from + DownSide - 1}, shift, shift, true);
    change.End();
    return moved;
}

void CountSegments(benchmark::State &state, qint64 segments)
{
    state.counters["segments"] = benchmark::Counter(double(segments));
    state.counters["time_per_segment"] =
        benchmark::Counter(double(segments), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: 1 with the image's history kept, 0 without; 1 with the level folders on the RAM disk.
void BM_MoveWithDown(benchmark::State &state)
{
    KeepHistory(state.range(0) != 0);
    TCatalogueEditor editor;
    const auto image = DownImage(editor, state.range(1) != 0);
    qint64 moved = 0;
    bool back = false;
    for (auto _ : state) {
        moved += MoveDown(*image, back);
        back = !back;
    }
    CountSegments(state, moved);
}
BENCHMARK(BM_MoveWithDown)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UndoRedoMove(benchmark::State &state)
{
    KeepHistory(true);
    TCatalogueEditor editor;
    const auto image = DownImage(editor, false);
    const qint64 moved = MoveDown(*image, false);
    qint64 replayed = 0;
    bool undo = true;
    for (auto _ : state) {
        TImageChange change(*image, undo ? QStringLiteral("Undo") : QStringLiteral("Redo"), TImageChange::TPurpose::Replay);
        undo ? UndoStep(change, *image) : RedoStep(change, *image);
        change.End();
        replayed += moved;
        undo = !undo;
    }
    CountSegments(state, replayed);
}
BENCHMARK(BM_UndoRedoMove)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same 5,120 renames with plain C calls, to names that must be free, and back.
void BM_RenameFloor(benchmark::State &state)
{
    TNoEditor editor;
    const QString folder = DownStore(false);
    qint64 renamed = 0;
    bool back = false;
    char from[4096], to[4096];
    for (auto _ : state) {
        for (int k = DownTop; k < DownLevels; ++k) {
            const QByteArray level = QFile::encodeName(folder + QStringLiteral("/L%1").arg(k));
            const int side = DownSide << (k - DownTop), shift = DownShift << (k - DownTop);
            const int start = back ? shift : 0, step = back ? -shift : shift;
            for (int y = start; y < start + side; ++y)
                for (int x = start; x < start + side; ++x) {
                    std::snprintf(from, sizeof from, "%s/x%dy%d.jpg", level.constData(), x, y);
                    std::snprintf(to, sizeof to, "%s/x%dy%d.jpg", level.constData(), x + step, y + step);
                    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
                        state.SkipWithError(std::strerror(errno));
                        return;
                    }
                    ++renamed;
                }
        }
        back = !back;
    }
    CountSegments(state, renamed);
}
BENCHMARK(BM_RenameFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyBottom(benchmark::State &state)
{
    KeepHistory(true);
    TCatalogueEditor editor;
    const auto image = DownImage(editor, false);
    TImageLevel &bottom = *image->Levels[DownLevels - 1];
    const int side = DownSide << (DownLevels - 1 - DownTop);
    qint64 emptied = 0;
    for (auto _ : state) {
        TImageChange change(bottom, QStringLiteral("Empty"));
        emptied += EmptySegments(change, bottom, {0, 0, side - 1, side - 1}).Deleted;
        change.End();
        state.PauseTiming();
        TImageChange undo(*image, QStringLiteral("Undo"), TImageChange::TPurpose::Replay);
        UndoStep(undo, *image);
        undo.End();
        state.ResumeTiming();
    }
    CountSegments(state, emptied);
}
BENCHMARK(BM_EmptyBottom)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyFloor(benchmark::State &state)
{
    TNoEditor editor;
    const QString folder = DownStore(false);
    const QByteArray level = QFile::encodeName(folder + QStringLiteral("/L%1").arg(DownLevels - 1));
    const QByteArray kept = QFile::encodeName(folder + QStringLiteral("/kept"));
    QDir().mkpath(QString::fromLocal8Bit(kept));
    const int side = DownSide << (DownLevels - 1 - DownTop);
    const auto renameAll = [&](const QByteArray &fromFolder, const QByteArray &toFolder) {
        char from[4096], to[4096];
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                std::snprintf(from, sizeof from, "%s/x%dy%d.jpg", fromFolder.constData(), x, y);
                std::snprintf(to, sizeof to, "%s/x%dy%d.jpg", toFolder.constData(), x, y);
                if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0)
                    return false;
            }
        return true;
    };
    qint64 emptied = 0;
    for (auto _ : state) {
        if (!renameAll(level, kept)) {
            state.SkipWithError(std::strerror(errno));
            return;
        }
        emptied += qint64(side) * side;
        state.PauseTiming();
        const bool back = renameAll(kept, level);
        state.ResumeTiming();
        if (!back) {
            state.SkipWithError(std::strerror(errno));
            return;
        }
    }
    CountSegments(state, emptied);
}
BENCHMARK(BM_EmptyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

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
