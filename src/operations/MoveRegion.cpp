// Moving a region of segment files on a level, optionally with everything below it.

#include "operations/MoveRegion.h"

#include "operations/ParallelCells.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/SegmentLookup.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QFile>
#include <QPoint>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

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

// One level's share of a move: the region, the shift, and the files that move.
class TLevelMove {
public:
    TLevelMove(TImageLevel &level, const TCellRect &source, qint64 dx, qint64 dy)
        : Level(level), Source(source), Target(source.Shifted(dx, dy)), DX(dx), DY(dy)
    {
    }

    const TCellRect &TargetRegion() const { return Target; }

    void CheckInsideGrid() const
    {
        if (Target.X1 < 0 || Target.Y1 < 0 || Target.X2 >= Level.Division || Target.Y2 >= Level.Division)
            throw TMorveltError(QStringLiteral("target place is out of bound"));
    }

    // Finds the entries named like a segment in the source, in the order the files move, and refuses
    // any in the target outside the source, where a segment file would be overwritten and any other
    // entry under a segment's name occupies its cell as well; by one listing of the level folder or by
    // lookups of the cells, whichever costs less. A target cell that is itself a source comes after that
    // source, as in a memory move of overlapping ranges, so each file goes to a name its own file has left.
    void FindSourcesAndCheckTarget()
    {
        std::vector<TCellRect> regions = OutsideOf(Target, Source);
        regions.push_back(Source);
        for (SegmentLookup::TNamedEntry &entry : SegmentLookup::EntriesIn(Level.Folder(), regions)) {
            if (!Source.Contains(entry.Cell.x(), entry.Cell.y()))
                throw TMorveltError(QStringLiteral("target place has a non-empty segments"));
            Files.push_back({&Level, entry.Cell, ToTarget(entry.Cell), std::move(entry.Name), 0, {}});
        }
        const qint64 dx = DX, dy = DY;
        std::sort(Files.begin(), Files.end(), [dx, dy](const TImageChange::TSegmentMove &a, const TImageChange::TSegmentMove &b) {
            if (a.From.y() != b.From.y())
                return dy > 0 ? a.From.y() > b.From.y() : a.From.y() < b.From.y();
            if (a.From.x() != b.From.x())
                return dx > 0 ? a.From.x() > b.From.x() : a.From.x() < b.From.x();
            return a.Name < b.Name;
        });
    }

    // Looks up each listed entry once, for the step: its size and identity. An entry that is no file (a
    // folder under a cell's name, say) cannot leave its cell, and refuses the move.
    void LookUpSources()
    {
        for (TImageChange::TSegmentMove &file : Files) {
            const QString path = FileSystem::Join(Level.Folder(), file.Name);
            struct stat link {};
            if (::lstat(QFile::encodeName(path).constData(), &link) != 0 ||
                (!S_ISREG(link.st_mode) && FileSystem::EntryAt(path) != FileSystem::TEntry::File)) {
                const QString existing = FileSystem::ExistingSpelling(path);
                throw TMorveltError(QStringLiteral("could not delete segment - ") +
                                    QDir::toNativeSeparators(existing.isEmpty() ? path : existing));
            }
            file.Size = qint64(link.st_size);
            file.Identity = {quint64(link.st_ino), qint64(link.st_mtim.tv_sec) * 1000000000 + link.st_mtim.tv_nsec};
        }
    }

    // The number of cells whose files move.
    qint64 FileCount() const
    {
        qint64 cells = 0;
        for (std::size_t i = 0; i < Files.size(); ++i)
            cells += i == 0 || Files[i].From != Files[i - 1].From;
        return cells;
    }

    void AppendMoves(std::vector<TImageChange::TSegmentMove> &moves) const
    {
        moves.insert(moves.end(), Files.begin(), Files.end());
    }

    // Drops the grid objects of every cell whose file changed; they are read again from the moved files
    // when next used.
    void UpdateGrid() const
    {
        for (const TImageChange::TSegmentMove &file : Files) {
            Level.SetSegment(file.From.x(), file.From.y(), nullptr);
            Level.SetSegment(file.To.x(), file.To.y(), nullptr);
        }
    }

private:
    QPoint ToTarget(const QPoint &cell) const { return QPoint(int(cell.x() + DX), int(cell.y() + DY)); }

    TImageLevel &Level;
    const TCellRect Source;
    const TCellRect Target;
    const qint64 DX;
    const qint64 DY;
    std::vector<TImageChange::TSegmentMove> Files;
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
    moves.emplace_back(level, region, dx, dy);
    moves.front().CheckInsideGrid();
    if (!withDown) {
        if (level.HasDownLevelSegments(source))
            throw TMorveltError(QStringLiteral("source place has a down level segments"));
        if (level.HasDownLevelSegments(moves.front().TargetRegion()))
            throw TMorveltError(QStringLiteral("target place has a down level segments"));
    }
    moves.front().FindSourcesAndCheckTarget();
    if (withDown)
        for (int k = level.Level + 1; k < level.Image.LevelCount(); ++k) {
            region = region.Down();
            dx *= 2;
            dy *= 2;
            moves.emplace_back(*level.Image.Levels[size_t(k)], region, dx, dy);
            moves.back().CheckInsideGrid();
            moves.back().FindSourcesAndCheckTarget();
        }
    if (dx == 0 && dy == 0)
        return 0;

    for (TLevelMove &move : moves)
        move.LookUpSources();
    // The files move off the calling thread, with the progress display but no Cancel: a move is all or
    // nothing. They move by renames within their level folders, all after one sync of the step: every
    // segment keeps its bytes and its file, at its source or its target at every instant, also after a
    // kill. On a failure every level is moved back.
    const std::unique_ptr<IOperationProgress> progress =
        level.Image.Editor.StartProgress(QStringLiteral("Moving the segments"), 1, TCancel::Never);
    std::vector<TImageChange::TSegmentMove> files;
    for (const TLevelMove &move : moves)
        move.AppendMoves(files);
    RunInParallel(*progress, 1, true, [&](qsizetype) { change.MoveSegmentFiles(files); }).ThrowFailure();

    qint64 moved = 0;
    for (const TLevelMove &move : moves) {
        move.UpdateGrid();
        moved += move.FileCount();
    }
    change.SetDescription(QStringLiteral("Move %1 segments ").arg(moved) + what);
    return moved;
}
