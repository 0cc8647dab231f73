#include "operations/DegenerateToDownLevel.h"

#include "operations/ParallelCells.h"
#include "operations/RasterHelpers.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

using TileStore::TListedFile;

// One segment of the region with a picture, and which of its children are to be made.
struct TDegenCell {
    QPoint Cell;
    TJpegSegment Picture; // the grid's object when the cell has one (sharing its bytes); else read from File
    QString File;
    std::array<bool, 4> MakeChild{};
    std::array<bool, 4> Made{};
};

QString ListedPath(const TImageLevel &level, const TListedFile &file)
{
    const QString lower = level.SegmentFileName(file.Cell.x(), file.Cell.y());
    return file.Capital ? FileSystem::CapitalSpelling(lower) : lower;
}

bool Listed(const std::vector<TListedFile> &files, QPoint cell)
{
    return std::binary_search(files.begin(), files.end(), TListedFile{cell, false},
                              [](const TListedFile &a, const TListedFile &b) { return InRowOrder(a.Cell, b.Cell); });
}

// The cells of region with a picture that have a child to make, from one listing of each level's folder.
// A cell whose grid slot holds an object goes by that object, as the view shows it: a region cell
// without picture is skipped, a child with one is kept. A cell without object goes by its file. A child
// file that its object does not know of yet (written by another program since the cell was loaded) is
// kept as well.
std::vector<TDegenCell> PlanCells(const TImageLevel &level, const TCellRect &region, const TImageLevel &child)
{
    const std::vector<TListedFile> childFiles = TileStore::ListSegmentFilesIn(child.Folder(), region.Down());
    std::vector<TDegenCell> cells;
    for (const TListedFile &file : TileStore::ListSegmentFilesIn(level.Folder(), region)) {
        const TJpegSegment *object = level.Segment(file.Cell.x(), file.Cell.y());
        if (object && object->IsEmpty())
            continue;
        TDegenCell work{file.Cell, object ? *object : TJpegSegment(), ListedPath(level, file), {}, {}};
        bool any = false;
        for (size_t q = 0; q < ChildQuadrants.size(); ++q) {
            const QPoint c = file.Cell * 2 + ChildQuadrants[q];
            const TJpegSegment *childObject = child.Segment(c.x(), c.y());
            work.MakeChild[q] = !(childObject && !childObject->IsEmpty()) && !Listed(childFiles, c);
            any = any || work.MakeChild[q];
        }
        if (any)
            cells.push_back(std::move(work));
    }
    return cells;
}

// Draws each child to make from its quarter of the picture, encodes it and writes its file, counting
// each one written on progress; the picture's bytes go when it is done.
void MakeChildren(TImageChange &change, const TImageLevel &child, TDegenCell &work, IOperationProgress &progress)
{
    if (work.Picture.IsEmpty())
        work.Picture.LoadFromFile(work.File);
    const QImage r1 = work.Picture.DecodeToCover(2 * child.SegmentWidth, 2 * child.SegmentHeight);
    work.Picture = TJpegSegment();
    const int halfWidth = HalfToEven(r1.width()), halfHeight = HalfToEven(r1.height());
    QImage r2 = NewRaster(child.SegmentWidth, child.SegmentHeight);
    for (size_t q = 0; q < ChildQuadrants.size(); ++q) {
        if (!work.MakeChild[q])
            continue;
        DrawScaled(r2, r1, 0, 0, r2.width(), r2.height(), halfWidth * ChildQuadrants[q].x(), halfHeight * ChildQuadrants[q].y(),
                   halfWidth, halfHeight);
        TJpegSegment made;
        made.Assign(r2);
        const QPoint c = work.Cell * 2 + ChildQuadrants[q];
        change.CreateSegment(child, c.x(), c.y(), made.CompressedBytes());
        work.Made[q] = true;
        progress.Step();
    }
}

} // namespace

TCellsWritten DegenerateToDownLevel(TImageChange &change, TImageLevel &level, const TCellRect &region)
{
    TSegmentImage &image = level.Image;
    if (region.IsEmpty() || level.Level >= image.LevelCount() - 1)
        return {};
    TImageLevel &child = *image.Levels[size_t(level.Level + 1)];
    const QString area = QStringLiteral("(%1,%2)-(%3,%4)").arg(region.X1).arg(region.Y1).arg(region.X2).arg(region.Y2);
    change.SetDescription(QStringLiteral("Degen level %1 ").arg(level.Level) + area);
    std::vector<TDegenCell> cells = PlanCells(level, region, child);
    TCellsWritten written;
    for (const TDegenCell &work : cells)
        written.Planned += std::count(work.MakeChild.begin(), work.MakeChild.end(), true);
    // The progress counts the children, as the outcome does.
    const std::unique_ptr<IOperationProgress> progress =
        image.Editor.StartProgress(QStringLiteral("Degenerating to the down level"), written.Planned);
    change.BeginBatch();
    const TParallelOutcome outcome = RunInParallel(*progress, qsizetype(cells.size()), false,
                                                   [&](qsizetype i) { MakeChildren(change, child, cells[size_t(i)], *progress); });
    change.CommitBatch();
    for (TDegenCell &work : cells)
        for (size_t q = 0; q < ChildQuadrants.size(); ++q)
            if (work.Made[q]) {
                // Dropped: a later use reads the new file.
                const QPoint c = work.Cell * 2 + ChildQuadrants[q];
                child.SetSegment(c.x(), c.y(), nullptr);
                ++written.Written;
            }
    written.Stopped = outcome.Cancelled && written.Written < written.Planned;
    change.SetDescription(
        QStringLiteral("Degen %1 segments on level %2 from level %3 ").arg(written.Written).arg(child.Level).arg(level.Level) + area);
    outcome.ThrowFailure();
    return written;
}
