// Moving a region of segment files on a level, optionally with everything below it.

#include "operations/MoveRegion.h"

#include "operations/ParallelCells.h"
#include "operations/RemovalBatches.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QPoint>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

// The parts of target that lie outside source, as at most four rectangles (both have the same size).
std::vector<TCellRect> OutsideOf(const TCellRect &target, const TCellRect &source)
{
    const TCellRect common = target.Intersected(source);
    if (common.IsEmpty())
        return {target};
    return {{target.X1, target.Y1, target.X2, common.Y1 - 1},
            {target.X1, common.Y2 + 1, target.X2, target.Y2},
            {target.X1, common.Y1, common.X1 - 1, common.Y2},
            {common.X2 + 1, common.Y1, target.X2, common.Y2}};
}

// One level's share of a move: the region, the shift, the source cells that have files, and how far the
// work on the files got, so that it can be undone.
class TLevelMove {
public:
    TLevelMove(TImageChange &change, TImageLevel &level, const TCellRect &source, qint64 dx, qint64 dy)
        : Change(change), Level(level), Source(source), Target(source.Shifted(dx, dy)), DX(dx), DY(dy)
    {
    }

    const TCellRect &TargetRegion() const { return Target; }
    qint64 FileCount() const { return qint64(Cells.size()); }

    void CheckInsideGrid() const
    {
        if (Target.X1 < 0 || Target.Y1 < 0 || Target.X2 >= Level.Division || Target.Y2 >= Level.Division)
            throw TMorveltError(QStringLiteral("target place is out of bound"));
    }

    // Segment files in the target outside the source would be overwritten; any other entry under a
    // segment's name occupies its cell as well.
    void CheckTargetEmpty() const
    {
        for (const TCellRect &part : OutsideOf(Target, Source))
            if (TileStore::AnyCellWithEntryIn(Level.Folder(), part, TileStore::TEntries::AnyNamedLikeASegment))
                throw TMorveltError(QStringLiteral("target place has a non-empty segments"));
    }

    // The source cells that have files, in the order their targets are written: a target cell that is
    // itself a source comes after that source, as in a memory move of overlapping ranges, so no source's
    // bytes are overwritten before they are written to their target.
    void ListSourceFiles()
    {
        Cells = TileStore::SegmentFilesIn(Level.Folder(), Source);
        for (const QPoint &cell : Cells)
            SourceSlots.insert(Slot(cell.x(), cell.y()));
        const qint64 dx = DX, dy = DY;
        std::sort(Cells.begin(), Cells.end(), [dx, dy](const QPoint &a, const QPoint &b) {
            if (a.y() != b.y())
                return dy > 0 ? a.y() > b.y() : a.y() < b.y();
            return dx > 0 ? a.x() > b.x() : a.x() < b.x();
        });
    }

    // Writes every target into the open batch, in the order its files are put in place.
    void WriteTargets(IOperationProgress &progress) const
    {
        for (const QPoint &cell : Cells) {
            const QPoint target = ToTarget(cell);
            CopyCell(cell, target, !SourceSlots.count(Slot(target.x(), target.y())));
            progress.Step();
        }
    }

    // Counts one more of this level's targets as in place; false when all of them are, so the file
    // placed is the next level's.
    bool NotePlaced()
    {
        if (Written == Cells.size())
            return false;
        ++Written;
        return true;
    }

    // Deletes the sources that no moved segment landed on, once every target is in place, through
    // removals that go in batches.
    void DeleteSources(TRemovalBatches &removals)
    {
        for (const QPoint &cell : Cells)
            if (!IsTargetOfMovedFile(cell)) {
                // Counted before the attempt: the cell is entered now and goes with its batch.
                Deleted.push_back(cell);
                removals.Remove(Level, cell);
            }
    }

    // Puts back the files of the cells moved so far, in the reverse order, so that again every segment is
    // in a complete file at every instant: first the deleted sources from their targets, then each written
    // target gets the source bytes it replaced (now at its own target) or is removed. Stops at the first
    // failure, leaving every segment in at least one file; the error that caused the undoing is the one
    // reported.
    void Undo() noexcept
    {
        try {
            while (!Deleted.empty()) {
                CopyCell(ToTarget(Deleted.back()), Deleted.back(), false);
                Deleted.pop_back();
            }
            while (Written > 0) {
                const QPoint target = ToTarget(Cells[Written - 1]);
                if (SourceSlots.count(Slot(target.x(), target.y())))
                    CopyCell(ToTarget(target), target, false);
                else
                    Change.RemoveSegment(Level, target.x(), target.y());
                --Written;
            }
        } catch (const std::exception &) {
        }
    }

    // Drops the grid objects of every cell whose file changed; they are read again from the moved files
    // when next used.
    void UpdateGrid() const
    {
        for (const QPoint &cell : Cells) {
            const QPoint target = ToTarget(cell);
            Level.SetSegment(target.x(), target.y(), nullptr);
        }
        for (const QPoint &cell : Deleted)
            Level.SetSegment(cell.x(), cell.y(), nullptr);
    }

private:
    qint64 Slot(qint64 x, qint64 y) const { return y * Level.Division + x; }
    QPoint ToTarget(const QPoint &cell) const { return QPoint(int(cell.x() + DX), int(cell.y() + DY)); }

    // Whether a moved segment was written onto this source cell.
    bool IsTargetOfMovedFile(const QPoint &cell) const
    {
        return Target.Contains(cell.x(), cell.y()) && SourceSlots.count(Slot(cell.x() - DX, cell.y() - DY));
    }

    // Writes the bytes of from's segment file to to's, unchanged; the header is read on the way, so a file
    // that is no JPEG is refused as loading it would be. A target that must be new is refused when a
    // file of its cell appeared since the checks.
    void CopyCell(const QPoint &from, const QPoint &to, bool mustBeNew) const
    {
        const QString source = FileSystem::ExistingSpelling(Level.SegmentFileName(from.x(), from.y()));
        TJpegSegment segment;
        segment.LoadFromFile(source.isEmpty() ? Level.SegmentFileName(from.x(), from.y()) : source);
        if (mustBeNew)
            Change.CreateSegment(Level, to.x(), to.y(), segment.CompressedBytes());
        else
            Change.WriteSegment(Level, to.x(), to.y(), segment.CompressedBytes());
    }

    TImageChange &Change;
    TImageLevel &Level;
    const TCellRect Source;
    const TCellRect Target;
    const qint64 DX;
    const qint64 DY;
    std::vector<QPoint> Cells;
    std::unordered_set<qint64> SourceSlots;
    std::size_t Written = 0;
    std::vector<QPoint> Deleted;
};

} // namespace

qint64 MoveSelection(TImageChange &change, TImageLevel &level, qint64 dx, qint64 dy, bool withDown)
{
    const TCellRect selection = level.Selection();
    if (selection.IsEmpty())
        return 0;
    const qint64 moved = MoveSegments(change, level, selection, dx, dy, withDown);
    // The target lies inside the grid, so the moved selection does too.
    level.SetSelection(selection.Shifted(dx, dy));
    return moved;
}

qint64 MoveSegments(TImageChange &change, TImageLevel &level, const TCellRect &source, qint64 dx, qint64 dy, bool withDown)
{
    const QString what = QStringLiteral("(%1,%2)-(%3,%4) to (%5,%6) on level %7%8")
                             .arg(source.X1).arg(source.Y1).arg(source.X2).arg(source.Y2)
                             .arg(source.X1 + dx).arg(source.Y1 + dy).arg(level.Level)
                             .arg(withDown ? QStringLiteral(" with the levels below") : QString());
    change.SetDescription(QStringLiteral("Move ") + what);
    // Every level's checks come before the first file is written.
    std::vector<TLevelMove> moves;
    moves.reserve(size_t(withDown ? level.Image.LevelCount() - level.Level : 1));
    TCellRect region = source;
    moves.emplace_back(change, level, region, dx, dy);
    moves.front().CheckInsideGrid();
    if (!withDown) {
        if (level.HasDownLevelSegments(source))
            throw TMorveltError(QStringLiteral("source place has a down level segments"));
        if (level.HasDownLevelSegments(moves.front().TargetRegion()))
            throw TMorveltError(QStringLiteral("target place has a down level segments"));
    }
    moves.front().CheckTargetEmpty();
    if (withDown)
        for (int k = level.Level + 1; k < level.Image.LevelCount(); ++k) {
            region = region.Down();
            dx *= 2;
            dy *= 2;
            moves.emplace_back(change, *level.Image.Levels[size_t(k)], region, dx, dy);
            moves.back().CheckInsideGrid();
            moves.back().CheckTargetEmpty();
        }
    if (dx == 0 && dy == 0)
        return 0;

    for (TLevelMove &move : moves)
        move.ListSourceFiles();
    // The files move off the calling thread, with the progress display but no Cancel: a move is all or
    // nothing. On a failure every level is moved back, lowest first.
    qint64 files = 0;
    for (const TLevelMove &move : moves)
        files += move.FileCount();
    const std::unique_ptr<IOperationProgress> progress =
        level.Image.Editor.StartProgress(QStringLiteral("Moving the segments"), files, TCancel::Never);
    // Every target is written first, into one batch: made durable with one sync, then put in place
    // in the order a memory move uses for overlapping ranges, so that a target which is itself a source
    // is replaced only after its own segment is in place at its target. Every segment is in a complete
    // file at every instant, also after a kill, and the sources go only after the targets are in place.
    RunInParallel(*progress, 1, false, [&](qsizetype) {
        try {
            change.BeginBatch();
            for (const TLevelMove &move : moves)
                move.WriteTargets(*progress);
            // The batch puts the files in place level by level, in the order they were written.
            change.CommitBatch([&moves, level = std::size_t(0)]() mutable {
                while (!moves[level].NotePlaced())
                    ++level;
            });
            // Then the sources go, in batches of removals made durable in the step before their files go.
            TRemovalBatches removals(change);
            try {
                for (TLevelMove &move : moves)
                    move.DeleteSources(removals);
                removals.Finish();
            } catch (const TMorveltError &) {
                const QPoint cell = removals.FailedCell();
                const QString path = removals.FailedLevel()->SegmentFileName(cell.x(), cell.y());
                const QString existing = FileSystem::ExistingSpelling(path);
                throw TMorveltError(QStringLiteral("could not delete segment - ") +
                                    QDir::toNativeSeparators(existing.isEmpty() ? path : existing));
            }
        } catch (...) {
            for (auto move = moves.rbegin(); move != moves.rend(); ++move)
                move->Undo();
            throw;
        }
    }).ThrowFailure();

    qint64 moved = 0;
    for (const TLevelMove &move : moves) {
        move.UpdateGrid();
        moved += move.FileCount();
    }
    change.SetDescription(QStringLiteral("Move %1 segments ").arg(moved) + what);
    return moved;
}
