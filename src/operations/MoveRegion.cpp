// Moving a region of segment files on a level, optionally with everything below it.

#include "operations/MoveRegion.h"

#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageChange.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QPoint>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

// An inclusive rectangle of cells; 64-bit so that a shifted region never overflows before it is checked.
struct TRegion {
    qint64 X1, X2, Y1, Y2;

    bool Contains(qint64 x, qint64 y) const { return X1 <= x && x <= X2 && Y1 <= y && y <= Y2; }
    TRegion Shifted(qint64 dx, qint64 dy) const { return {X1 + dx, X2 + dx, Y1 + dy, Y2 + dy}; }
    // The same area one level down.
    TRegion Down() const { return {2 * X1, 2 * X2 + 1, 2 * Y1, 2 * Y2 + 1}; }
};

// The parts of target that lie outside source, as at most four rectangles (both have the same size).
std::vector<TRegion> OutsideOf(const TRegion &target, const TRegion &source)
{
    const TRegion common{std::max(target.X1, source.X1), std::min(target.X2, source.X2),
                         std::max(target.Y1, source.Y1), std::min(target.Y2, source.Y2)};
    if (common.X1 > common.X2 || common.Y1 > common.Y2)
        return {target};
    return {{target.X1, target.X2, target.Y1, common.Y1 - 1},
            {target.X1, target.X2, common.Y2 + 1, target.Y2},
            {target.X1, common.X1 - 1, common.Y1, common.Y2},
            {common.X2 + 1, target.X2, common.Y1, common.Y2}};
}

// One level's share of a move: the region, the shift, the source cells that have files, and how far the
// work on the files got, so that it can be undone.
class TLevelMove {
public:
    TLevelMove(TImageLevel &level, const TRegion &source, qint64 dx, qint64 dy)
        : Level(level), Source(source), Target(source.Shifted(dx, dy)), DX(dx), DY(dy)
    {
    }

    const TRegion &TargetRegion() const { return Target; }
    qint64 FileCount() const { return qint64(Cells.size()); }

    void CheckInsideGrid() const
    {
        if (Target.X1 < 0 || Target.Y1 < 0 || Target.X2 >= Level.Division || Target.Y2 >= Level.Division)
            throw TMorveltError(QStringLiteral("target place is out of bound"));
    }

    // Segment files in the target outside the source would be overwritten.
    void CheckTargetEmpty() const
    {
        for (const TRegion &part : OutsideOf(Target, Source))
            if (TileStore::AnySegmentFileIn(Level.Folder(), part.X1, part.X2, part.Y1, part.Y2))
                throw TMorveltError(QStringLiteral("target place has a non-empty segments"));
    }

    // The source cells that have files, in the order their targets are written: a target cell that is
    // itself a source comes after that source, as in a memory move of overlapping ranges, so no source's
    // bytes are overwritten before they are written to their target.
    void ListSourceFiles()
    {
        Cells = TileStore::SegmentFilesIn(Level.Folder(), Source.X1, Source.X2, Source.Y1, Source.Y2);
        for (const QPoint &cell : Cells)
            SourceSlots.insert(Slot(cell.x(), cell.y()));
        const qint64 dx = DX, dy = DY;
        std::sort(Cells.begin(), Cells.end(), [dx, dy](const QPoint &a, const QPoint &b) {
            if (a.y() != b.y())
                return dy > 0 ? a.y() > b.y() : a.y() < b.y();
            return dx > 0 ? a.x() > b.x() : a.x() < b.x();
        });
    }

    // Writes every target, then deletes the sources that no moved segment landed on. On failure the
    // level's files are put back as they were and the error passes on.
    void MoveFiles()
    {
        try {
            for (; Written < Cells.size(); ++Written) {
                const QPoint target = ToTarget(Cells[Written]);
                CopyCell(Cells[Written], target, !SourceSlots.count(Slot(target.x(), target.y())));
            }
            for (const QPoint &cell : Cells)
                if (!IsTargetOfMovedFile(cell)) {
                    // Counted before the attempt: a failed deletion may have removed one spelling.
                    Deleted.push_back(cell);
                    DeleteCell(cell);
                }
        } catch (...) {
            Undo();
            throw;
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
                    OpenChangeOf(Level.Image).RemoveSegment(Level, target.x(), target.y());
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
        TImageChange &change = OpenChangeOf(Level.Image);
        if (mustBeNew)
            change.CreateSegment(Level, to.x(), to.y(), segment.CompressedBytes());
        else
            change.WriteSegment(Level, to.x(), to.y(), segment.CompressedBytes());
    }

    void DeleteCell(const QPoint &cell) const
    {
        const QString path = Level.SegmentFileName(cell.x(), cell.y());
        const QString existing = FileSystem::ExistingSpelling(path);
        try {
            OpenChangeOf(Level.Image).RemoveSegment(Level, cell.x(), cell.y());
        } catch (const TMorveltError &) {
            throw TMorveltError(QStringLiteral("could not delete segment - ") +
                                QDir::toNativeSeparators(existing.isEmpty() ? path : existing));
        }
    }

    TImageLevel &Level;
    const TRegion Source;
    const TRegion Target;
    const qint64 DX;
    const qint64 DY;
    std::vector<QPoint> Cells;
    std::unordered_set<qint64> SourceSlots;
    std::size_t Written = 0;
    std::vector<QPoint> Deleted;
};

} // namespace

qint64 MoveSelection(TImageLevel &level, qint64 dx, qint64 dy, bool withDown)
{
    if (level.SelX1 == -1)
        return 0;
    const qint64 moved = MoveSegments(level, level.SelX1, level.SelX2, level.SelY1, level.SelY2, dx, dy, withDown);
    // The target lies inside the grid, so the moved selection does too.
    level.SelX1 = int(level.SelX1 + dx);
    level.SelX2 = int(level.SelX2 + dx);
    level.SelY1 = int(level.SelY1 + dy);
    level.SelY2 = int(level.SelY2 + dy);
    return moved;
}

qint64 MoveSegments(TImageLevel &level, int x1, int x2, int y1, int y2, qint64 dx, qint64 dy, bool withDown)
{
    const QString what = QStringLiteral("(%1,%2)-(%3,%4) to (%5,%6) on level %7%8")
                             .arg(x1).arg(y1).arg(x2).arg(y2).arg(x1 + dx).arg(y1 + dy).arg(level.Level)
                             .arg(withDown ? QStringLiteral(" with the levels below") : QString());
    TImageChange change(level, QStringLiteral("Move"), QStringLiteral("Move ") + what);
    // Every level's checks come before the first file is written.
    std::vector<TLevelMove> moves;
    moves.reserve(size_t(withDown ? level.Image.LevelCount() - level.Level : 1));
    TRegion region{x1, x2, y1, y2};
    moves.emplace_back(level, region, dx, dy);
    moves.front().CheckInsideGrid();
    if (!withDown) {
        const TRegion &target = moves.front().TargetRegion();
        if (level.HasDownLevelSegments(x1, x2, y1, y2))
            throw TMorveltError(QStringLiteral("source place has a down level segments"));
        if (level.HasDownLevelSegments(int(target.X1), int(target.X2), int(target.Y1), int(target.Y2)))
            throw TMorveltError(QStringLiteral("target place has a down level segments"));
    }
    moves.front().CheckTargetEmpty();
    if (withDown)
        for (int k = level.Level + 1; k < level.Image.LevelCount(); ++k) {
            region = region.Down();
            dx *= 2;
            dy *= 2;
            moves.emplace_back(*level.Image.Levels[size_t(k)], region, dx, dy);
            moves.back().CheckInsideGrid();
            moves.back().CheckTargetEmpty();
        }
    if (dx == 0 && dy == 0)
        return 0;

    for (TLevelMove &move : moves)
        move.ListSourceFiles();
    // A level that fails puts itself back; the levels moved before it are moved back, lowest first.
    std::size_t done = 0;
    try {
        for (; done < moves.size(); ++done)
            moves[done].MoveFiles();
    } catch (...) {
        while (done > 0)
            moves[--done].Undo();
        throw;
    }

    qint64 moved = 0;
    for (const TLevelMove &move : moves) {
        move.UpdateGrid();
        moved += move.FileCount();
    }
    change.SetDescription(QStringLiteral("Move %1 segments ").arg(moved) + what);
    return moved;
}
