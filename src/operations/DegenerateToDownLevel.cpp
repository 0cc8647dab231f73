#include "operations/DegenerateToDownLevel.h"

#include "operations/ParallelCells.h"
#include "operations/RasterHelpers.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <array>
#include <memory>

namespace {

// One selected segment with a picture, and which of its children are to be made.
struct TDegenCell {
    QPoint Cell;
    TJpegSegment Picture; // shares the compressed bytes of the grid's object
    std::array<bool, 4> MakeChild{};
    std::array<std::unique_ptr<TJpegSegment>, 4> Made;
};

// The selected cells with a picture that have a child to make. The tests look at the in-memory objects,
// loaded where a cell has none yet; only cells with a file can have a picture to load.
std::vector<TDegenCell> PlanCells(TImageLevel &level, TImageLevel &child)
{
    std::vector<TDegenCell> cells;
    for (QPoint cell : TileStore::SegmentFilesIn(level.Folder(), level.SelX1, level.SelX2, level.SelY1, level.SelY2)) {
        const TJpegSegment &segment = level.LoadSegment(cell.x(), cell.y());
        if (segment.IsEmpty())
            continue;
        TDegenCell work{cell, segment, {}, {}};
        bool any = false;
        for (size_t q = 0; q < ChildQuadrants.size(); ++q) {
            const QPoint c = cell * 2 + ChildQuadrants[q];
            // A child file that its object does not know of yet (written by another program since the
            // cell was loaded) is kept as well.
            work.MakeChild[q] = child.LoadSegment(c.x(), c.y()).IsEmpty() &&
                                !FileSystem::SegmentFileExists(child.SegmentFileName(c.x(), c.y()));
            any = any || work.MakeChild[q];
        }
        if (any)
            cells.push_back(std::move(work));
    }
    return cells;
}

// Draws each child to make from its quarter of the picture, encodes it and writes its file.
void MakeChildren(TImageChange &change, const TImageLevel &child, TDegenCell &work)
{
    const QImage r1 = work.Picture.Decode();
    const int halfWidth = HalfToEven(r1.width()), halfHeight = HalfToEven(r1.height());
    QImage r2 = NewRaster(child.SegmentWidth, child.SegmentHeight);
    for (size_t q = 0; q < ChildQuadrants.size(); ++q) {
        if (!work.MakeChild[q])
            continue;
        DrawScaled(r2, r1, 0, 0, r2.width(), r2.height(), halfWidth * ChildQuadrants[q].x(), halfHeight * ChildQuadrants[q].y(),
                   halfWidth, halfHeight);
        auto object = std::make_unique<TJpegSegment>();
        object->Assign(r2);
        const QPoint c = work.Cell * 2 + ChildQuadrants[q];
        change.CreateSegment(child, c.x(), c.y(), object->CompressedBytes());
        work.Made[q] = std::move(object);
    }
}

} // namespace

qint64 DegenerateToDownLevel(TImageLevel &level)
{
    TSegmentImage &image = level.Image;
    if (level.SelX1 == -1 || level.Level >= image.LevelCount() - 1)
        return 0;
    TImageLevel &child = *image.Levels[size_t(level.Level + 1)];
    TImageChange change(level, QStringLiteral("Degen"),
                        QStringLiteral("Degen level %1 (%2,%3)-(%4,%5)").arg(level.Level).arg(level.SelX1).arg(level.SelY1).arg(level.SelX2).arg(level.SelY2));
    std::vector<TDegenCell> cells = PlanCells(level, child);
    const std::unique_ptr<IOperationProgress> progress =
        image.Editor.StartProgress(QStringLiteral("Degenerating to the down level"), qint64(cells.size()));
    const TParallelOutcome outcome =
        RunInParallel(*progress, qsizetype(cells.size()), true, [&](qsizetype i) { MakeChildren(change, child, cells[size_t(i)]); });
    qint64 written = 0;
    for (TDegenCell &work : cells)
        for (size_t q = 0; q < ChildQuadrants.size(); ++q)
            if (work.Made[q]) {
                const QPoint c = work.Cell * 2 + ChildQuadrants[q];
                child.SetSegment(c.x(), c.y(), std::move(work.Made[q]));
                ++written;
            }
    change.SetDescription(QStringLiteral("Degen %1 segments on level %2 from level %3 (%4,%5)-(%6,%7)")
                              .arg(written).arg(child.Level).arg(level.Level).arg(level.SelX1).arg(level.SelY1).arg(level.SelX2).arg(level.SelY2));
    outcome.ThrowFailure();
    return written;
}
