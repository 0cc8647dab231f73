#include "operations/EmptyRegion.h"

#include "operations/ParallelCells.h"
#include "operations/RemovalBatches.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>

namespace {

// One level's share: its region and the cells in it that have an entry, in row order.
struct TLevelCells {
    TImageLevel *Level;
    TCellRect Region;
    std::vector<QPoint> Occupied;
    // How many of them were deleted, and how many are done: deleted, or found without an entry by then
    // (taken away by hand since the folder was read).
    std::size_t Deleted = 0;
    std::size_t Done = 0;
};

} // namespace

TEmptied EmptySegments(TImageChange &change, TImageLevel &level, const TCellRect &region)
{
    if (region.IsEmpty())
        return {0, 0, level.Level, level.Level, false};
    const QString place = QStringLiteral("on level %1 (%2,%3)-(%4,%5)").arg(level.Level).arg(region.X1).arg(region.Y1).arg(region.X2).arg(region.Y2);
    change.SetDescription(QStringLiteral("Empty ") + place);
    TEmptied emptied{0, 0, level.Level, level.Image.LevelCount() - 1, false};
    std::vector<TCellRect> regions{region};
    for (int k = level.Level + 1; k < level.Image.LevelCount(); ++k)
        regions.push_back(regions.back().Down());
    // The deepest level first: whenever the work stops, every segment left still has its parent.
    std::vector<TLevelCells> levels;
    for (int k = level.Image.LevelCount() - 1; k >= level.Level; --k) {
        TImageLevel &current = *level.Image.Levels[size_t(k)];
        const TCellRect &part = regions[size_t(k - level.Level)];
        // A folder named like a segment file takes the cell's name too: the cell is only empty once
        // the entry is gone, so it is deleted like a file, and a failure to do so stops the work.
        levels.push_back({&current, part,
                          TileStore::CellsWithEntriesIn(current.Folder(), part, TileStore::TEntries::AnyNamedLikeASegment)});
        emptied.Found += qint64(levels.back().Occupied.size());
    }

    // The files go on a worker thread, so the window stays painted and shows the progress; the grids
    // are changed here afterwards. They go in batches, in order: a stop is seen between cells while a
    // batch is entered, and that batch's files still go.
    const std::unique_ptr<IOperationProgress> progress =
        level.Image.Editor.StartProgress(QStringLiteral("Emptying the segments"), emptied.Found);
    const TParallelOutcome outcome = RunInParallel(*progress, 1, false, [&](qsizetype) {
        TRemovalBatches removals(change, [&](const TImageLevel &removed, QPoint) {
            for (TLevelCells &cells : levels)
                if (cells.Level == &removed) {
                    ++cells.Deleted;
                    ++cells.Done;
                }
            progress->Step();
        });
        try {
            for (TLevelCells &cells : levels)
                for (const QPoint &cell : cells.Occupied) {
                    if (progress->Cancelled()) {
                        removals.Finish();
                        return;
                    }
                    if (!removals.Remove(*cells.Level, cell)) {
                        ++cells.Done;
                        progress->Step();
                    }
                }
            removals.Finish();
        } catch (const TMorveltError &) {
            const QPoint cell = removals.FailedCell();
            const QString file = removals.FailedLevel()->SegmentFileName(cell.x(), cell.y());
            const QString left = FileSystem::ExistingEntry(file);
            throw TMorveltError(QStringLiteral("could not delete segment - ") +
                                QDir::toNativeSeparators(left.isEmpty() ? file : left));
        }
    });

    qint64 done = 0;
    for (const TLevelCells &cells : levels) {
        emptied.Deleted += qint64(cells.Deleted);
        done += qint64(cells.Done);
        if (cells.Done == cells.Occupied.size()) {
            cells.Level->DropSegments(cells.Region);
            continue;
        }
        // The cells before the first one left in row order are empty now.
        const QPoint next = cells.Occupied[cells.Done];
        const TCellRect &part = cells.Region;
        cells.Level->DropSegments({part.X1, part.Y1, part.X2, next.y() - 1});
        cells.Level->DropSegments({part.X1, next.y(), next.x() - 1, next.y()});
        break;
    }
    emptied.Stopped = outcome.Cancelled && done < emptied.Found;
    change.SetDescription(QStringLiteral("Empty %1 segments ").arg(emptied.Deleted) + place);
    outcome.ThrowFailure();
    return emptied;
}
