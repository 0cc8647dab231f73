#include "operations/EmptyRegion.h"

#include "operations/ParallelCells.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>

namespace {

// One level's share: its region and the cells in it that have an entry, in row order.
struct TLevelCells {
    TImageLevel *Level;
    qint64 X1, X2, Y1, Y2;
    std::vector<QPoint> Occupied;
    // How many of them were deleted.
    std::size_t Deleted = 0;
};

} // namespace

TEmptied EmptySelection(TImageLevel &level)
{
    if (level.SelX1 == -1)
        return {0, 0, level.Level, level.Level, false};
    return EmptySegments(level, level.SelX1, level.SelX2, level.SelY1, level.SelY2);
}

TEmptied EmptySegments(TImageLevel &level, int x1, int x2, int y1, int y2)
{
    TEmptied emptied{0, 0, level.Level, level.Image.LevelCount() - 1, false};
    std::vector<TLevelCells> levels;
    qint64 rx1 = x1, rx2 = x2, ry1 = y1, ry2 = y2;
    for (int k = level.Level; k < level.Image.LevelCount(); ++k) {
        TImageLevel &current = *level.Image.Levels[size_t(k)];
        // A folder named like a segment file takes the cell's name too: the cell is only empty once
        // the entry is gone, so it is deleted like a file, and a failure to do so stops the work.
        levels.push_back({&current, rx1, rx2, ry1, ry2,
                          TileStore::CellsWithEntriesIn(current.Folder(), rx1, rx2, ry1, ry2,
                                                        TileStore::TEntries::AnyNamedLikeASegment)});
        emptied.Found += qint64(levels.back().Occupied.size());
        rx1 *= 2;
        rx2 = rx2 * 2 + 1;
        ry1 *= 2;
        ry2 = ry2 * 2 + 1;
    }

    // The files go on a worker thread, so the window stays painted and shows the progress; the grids
    // are changed here afterwards.
    const std::unique_ptr<IOperationProgress> progress =
        level.Image.Editor.StartProgress(QStringLiteral("Emptying the segments"), emptied.Found);
    const TParallelOutcome outcome = RunInParallel(*progress, 1, false, [&](qsizetype) {
        for (TLevelCells &cells : levels)
            for (; cells.Deleted < cells.Occupied.size(); ++cells.Deleted) {
                if (progress->Cancelled())
                    return;
                const QPoint cell = cells.Occupied[cells.Deleted];
                const QString file = cells.Level->SegmentFileName(cell.x(), cell.y());
                try {
                    FileSystem::DeleteSegmentFile(file);
                } catch (const TMorveltError &) {
                    throw TMorveltError(QStringLiteral("could not delete segment - ") + QDir::toNativeSeparators(file));
                }
                progress->Step();
            }
    });

    for (const TLevelCells &cells : levels) {
        emptied.Deleted += qint64(cells.Deleted);
        if (cells.Deleted == cells.Occupied.size()) {
            cells.Level->DropSegments(cells.X1, cells.X2, cells.Y1, cells.Y2);
            continue;
        }
        // The cells before the first one left in row order are empty now.
        const QPoint next = cells.Occupied[cells.Deleted];
        cells.Level->DropSegments(cells.X1, cells.X2, cells.Y1, next.y() - 1);
        cells.Level->DropSegments(cells.X1, next.x() - 1, next.y(), next.y());
        break;
    }
    emptied.Stopped = outcome.Cancelled && emptied.Deleted < emptied.Found;
    outcome.ThrowFailure();
    return emptied;
}
