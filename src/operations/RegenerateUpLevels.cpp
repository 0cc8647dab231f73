#include "operations/RegenerateUpLevels.h"

#include "operations/ParallelCells.h"
#include "operations/ParentComposition.h"
#include "operations/RegenerateChanged.h"
#include "operations/RasterHelpers.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QMutex>
#include <QPainter>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

namespace {

// A segment written by a work item: the object of the written bytes, for the calling thread to put
// into the grid of its level.
struct TWrittenSegment {
    int Level;
    QPoint Cell;
    std::unique_ptr<TJpegSegment> Object;
};
using TWrites = std::vector<TWrittenSegment>;

void PutIntoGrids(TSegmentImage &image, TWrites &written, TWrittenCells &tally)
{
    for (TWrittenSegment &segment : written) {
        image.Levels[size_t(segment.Level)]->SetSegment(segment.Cell.x(), segment.Cell.y(), std::move(segment.Object));
        tally.insert({segment.Level, segment.Cell.y(), segment.Cell.x()});
    }
    written.clear();
}

// The cell's file name in the capital form this operation uses.
QString CapitalFileName(const TImageLevel &level, QPoint cell)
{
    return FileSystem::CapitalSpelling(level.SegmentFileName(cell.x(), cell.y()));
}

// The file of the cell under either spelling; empty when it has none.
QString ExistingFile(const TImageLevel &level, QPoint cell)
{
    return FileSystem::ExistingSpelling(CapitalFileName(level, cell));
}

// Encodes raster (24-bit, quality 90, baseline) and writes it as the cell's segment file, replacing the
// file under the spelling that exists, else creating the capital one.
void WriteSegment(const TImageLevel &level, QPoint cell, const QImage &raster, TWrites &written)
{
    auto object = std::make_unique<TJpegSegment>();
    object->Assign(raster);
    OpenChangeOf(level.Image).WriteSegment(level, cell.x(), cell.y(), object->CompressedBytes(), true);
    written.push_back({level.Level, cell, std::move(object)});
}

QImage Restore(const TSegmentImage &image, int k, QPoint cell, TWrites &written)
{
    const TImageLevel &level = *image.Levels[size_t(k)];
    if (k == 0)
        return NewRaster(level.SegmentWidth, level.SegmentHeight);
    const QPoint parentCell(cell.x() / 2, cell.y() / 2);
    const QString parentFile = ExistingFile(*image.Levels[size_t(k - 1)], parentCell);
    const QImage source =
        parentFile.isEmpty() ? Restore(image, k - 1, parentCell, written) : LoadJpegAsBitmap(parentFile);
    // The quadrant of the cell within its parent, blown up to the whole segment.
    QImage out = NewRaster(level.SegmentWidth, level.SegmentHeight);
    const int halfWidth = HalfToEven(source.width()), halfHeight = HalfToEven(source.height());
    DrawScaled(out, source, 0, 0, out.width(), out.height(), HalfToEven(source.width() * (cell.x() % 2)),
               HalfToEven(source.height() * (cell.y() % 2)), halfWidth, halfHeight);
    WriteSegment(level, cell, out, written);
    return out;
}

// Restore on the calling thread, the written chain put into the grids straight away, also when it fails.
QImage RestoreAndStore(TSegmentImage &image, int k, QPoint cell, TWrittenCells &tally)
{
    TWrites written;
    try {
        QImage out = Restore(image, k, cell, written);
        PutIntoGrids(image, written, tally);
        return out;
    } catch (...) {
        PutIntoGrids(image, written, tally);
        throw;
    }
}

// The files of one parent cell as they are on disk when its turn comes.
struct TParentFiles {
    QString Parent;
    std::array<QString, 4> Children; // in quadrant order
    std::array<bool, 4> White{};       // quadrants drawn white rather than from the base
    int ChildCount() const
    {
        return int(std::count_if(Children.begin(), Children.end(), [](const QString &file) { return !file.isEmpty(); }));
    }
};

// The composition rasters of one level step, one per worker at a time, reused from cell to cell.
class TRasterPool {
public:
    TRasterPool(int width, int height) : Width(width), Height(height) {}
    QImage Take()
    {
        const QMutexLocker lock(&Lock);
        if (Free.empty())
            return NewRaster(Width, Height);
        QImage raster = std::move(Free.back());
        Free.pop_back();
        return raster;
    }
    void Give(QImage raster)
    {
        const QMutexLocker lock(&Lock);
        Free.push_back(std::move(raster));
    }

private:
    const int Width, Height;
    QMutex Lock;
    std::vector<QImage> Free;
};

// One level step: the parents of the child level that are to be visited, in row order, and the segment
// files the parent and the child level had in the step's region when the operation began (the parent
// level's only from level 1 down), in row order.
struct TLevelStep {
    int ParentLevel;
    std::vector<QPoint> Parents;
    std::vector<QPoint> ParentFiles;
    std::vector<QPoint> ChildFiles;
};

std::vector<QPoint> ParentsOf(const std::vector<QPoint> &cells)
{
    std::vector<QPoint> parents;
    parents.reserve(cells.size());
    for (QPoint cell : cells)
        parents.emplace_back(cell.x() / 2, cell.y() / 2);
    std::sort(parents.begin(), parents.end(), InRowOrder);
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    return parents;
}

std::vector<QPoint> Union(const std::vector<QPoint> &a, const std::vector<QPoint> &b)
{
    std::vector<QPoint> cells;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(cells), InRowOrder);
    return cells;
}

// The segment files of a level under the parents of region's halved region: every child of those
// parents, which reach one column and row past the region where its bounds are odd or even.
std::vector<QPoint> ChildFilesOfHalved(const TImageLevel &level, int x1, int x2, int y1, int y2)
{
    return TileStore::SegmentFilesIn(level.Folder(), 2 * (x1 / 2), 2 * (x2 / 2) + 1, 2 * (y1 / 2), 2 * (y2 / 2) + 1);
}

// The parents each step may rebuild: those of the halved region with a child file now, or with a child
// that the step before may write. Every other parent of a step's region has no child file when its
// turn comes, and is skipped. Each level folder is looked at once.
std::vector<TLevelStep> PlanSteps(const TImageLevel &level)
{
    const TSegmentImage &image = level.Image;
    int x1 = level.SelX1, x2 = level.SelX2, y1 = level.SelY1, y2 = level.SelY2;
    std::vector<QPoint> childFiles = ChildFilesOfHalved(level, x1, x2, y1, y2);
    std::vector<QPoint> children = childFiles;
    std::vector<TLevelStep> steps;
    for (int p = level.Level - 1; p >= 0; --p) {
        x1 /= 2, x2 /= 2, y1 /= 2, y2 /= 2;
        // Listed over the children of the next step's parents, which cover this step's region too.
        std::vector<QPoint> parentFiles;
        if (p > 0)
            parentFiles = ChildFilesOfHalved(*image.Levels[size_t(p)], x1, x2, y1, y2);
        steps.push_back({p, ParentsOf(children), parentFiles, std::move(childFiles)});
        children = Union(parentFiles, steps.back().Parents);
        childFiles = std::move(parentFiles);
    }
    return steps;
}

// Whether a cell of level has a file by what the operation knows: listed when it began, or written since.
bool KnownFile(const std::vector<QPoint> &listed, const TWrittenCells &tally, int level, QPoint cell)
{
    return std::binary_search(listed.begin(), listed.end(), cell, InRowOrder) ||
           tally.count({level, cell.y(), cell.x()});
}

// Composes parent cell from the files of its children over its base picture and writes it; a cell
// without any child file is left alone.
void ComposeParent(const TSegmentImage &image, int p, QPoint cell, const TParentFiles &files, QImage &big,
                   TWrites &written)
{
    const int childCount = files.ChildCount();
    const bool anyWhite = std::find(files.White.begin(), files.White.end(), true) != files.White.end();
    if (childCount == 0 && !anyWhite)
        return;
    const TImageLevel &childLevel = *image.Levels[size_t(p + 1)];
    if (childCount < 4) {
        const QImage base =
            files.Parent.isEmpty() ? Restore(image, p, cell, written) : LoadJpegAsBitmap(files.Parent);
        DrawScaled(big, base, 0, 0, big.width(), big.height(), 0, 0, base.width(), base.height());
        if (anyWhite) {
            QPainter painter(&big);
            for (size_t q = 0; q < ChildQuadrants.size(); ++q)
                if (files.White[q])
                    painter.fillRect(childLevel.SegmentWidth * ChildQuadrants[q].x(), childLevel.SegmentHeight * ChildQuadrants[q].y(),
                                     childLevel.SegmentWidth, childLevel.SegmentHeight, Qt::white);
        }
    }
    // The children's files and headers first; each picture is decoded only when it is drawn, so it is
    // still in the cache while it is drawn.
    std::array<TJpegSegment, 4> children;
    for (size_t q = 0; q < ChildQuadrants.size(); ++q)
        if (!files.Children[q].isEmpty())
            children[q].LoadFromFile(files.Children[q]);
    const TImageLevel &parent = *image.Levels[size_t(p)];
    const QSize childSize(childLevel.SegmentWidth, childLevel.SegmentHeight);
    const bool segmentSized = std::all_of(children.begin(), children.end(), [&](const TJpegSegment &child) {
        return child.IsEmpty() || QSize(child.Width(), child.Height()) == childSize;
    });
    QImage small = NewRaster(parent.SegmentWidth, parent.SegmentHeight);
    if (childCount == 4 && segmentSized && small.size() == childSize) {
        // Halving the composition of four segment-sized children averages 2 × 2 blocks that each lie
        // within one child: halving each child into its quarter gives the same pixels, without the
        // composition.
        DrawHalvedQuarters(small, [&](size_t q) { return children[q].Decode(); });
    } else {
        // Without a base, children of any other size leave gaps, which show white rather than the
        // previous cell of this raster.
        if (childCount == 4)
            big.fill(Qt::white);
        for (size_t q = 0; q < ChildQuadrants.size(); ++q)
            if (!children[q].IsEmpty())
                DrawUnscaled(big, children[q].Decode(), children[q].Width() * ChildQuadrants[q].x(),
                             children[q].Height() * ChildQuadrants[q].y());
        DrawScaled(small, big, 0, 0, small.width(), small.height(), 0, 0, big.width(), big.height());
    }
    WriteSegment(parent, cell, small, written);
}

// Rebuilds the parents of one step; false when the operator stopped it.
bool RunLevelStep(TSegmentImage &image, const TLevelStep &step, IOperationProgress &progress, TWrittenCells &tally)
{
    const int p = step.ParentLevel;

    // Ancestors that several cells of this step may need are rebuilt once, here, in row order, before
    // the cells run; each cell then finds its parent's file on disk. A cell needs one when it has no
    // file but some of its children have.
    if (p >= 2) {
        std::set<std::pair<int, int>> tried;
        for (QPoint cell : step.Parents) {
            if (KnownFile(step.ParentFiles, tally, p, cell))
                continue;
            const auto children = std::count_if(ChildQuadrants.begin(), ChildQuadrants.end(), [&](QPoint q) {
                return KnownFile(step.ChildFiles, tally, p + 1, cell * 2 + q);
            });
            const QPoint up(cell.x() / 2, cell.y() / 2);
            if (children > 0 && children < 4 && tried.insert({up.y(), up.x()}).second &&
                ExistingFile(*image.Levels[size_t(p - 1)], up).isEmpty())
                RestoreAndStore(image, p - 1, up, tally);
        }
    }

    std::vector<TParentToCompose> parents;
    parents.reserve(step.Parents.size());
    for (QPoint cell : step.Parents)
        parents.push_back({cell, {}});
    return ComposeParents(image, p, parents, progress, tally);
}

} // namespace

void DrawHalvedQuarters(QImage &parent, const std::function<QImage(std::size_t quadrant)> &child)
{
    for (size_t q = 0; q < ChildQuadrants.size(); ++q) {
        const QImage picture = child(q);
        DrawScaled(parent, picture, parent.width() / 2 * ChildQuadrants[q].x(), parent.height() / 2 * ChildQuadrants[q].y(),
                   parent.width() / 2, parent.height() / 2, 0, 0, picture.width(), picture.height());
    }
}

bool ComposeParents(TSegmentImage &image, int p, const std::vector<TParentToCompose> &parents,
                    IOperationProgress &progress, TWrittenCells &tally)
{
    const TImageLevel &parent = *image.Levels[size_t(p)];
    const TImageLevel &childLevel = *image.Levels[size_t(p + 1)];
    std::vector<TWrites> written(parents.size());
    TRasterPool rasters(2 * childLevel.SegmentWidth, 2 * childLevel.SegmentHeight);
    const TParallelOutcome outcome = RunInParallel(progress, qsizetype(parents.size()), true, [&](qsizetype i) {
        const QPoint cell = parents[size_t(i)].Cell;
        TParentFiles files;
        files.Parent = ExistingFile(parent, cell);
        for (size_t q = 0; q < ChildQuadrants.size(); ++q)
            files.Children[q] = ExistingFile(childLevel, cell * 2 + ChildQuadrants[q]);
        files.White = parents[size_t(i)].WhiteQuadrants;
        QImage big = rasters.Take();
        ComposeParent(image, p, cell, files, big, written[size_t(i)]);
        rasters.Give(std::move(big));
    });
    for (TWrites &cellWrites : written)
        PutIntoGrids(image, cellWrites, tally);
    outcome.ThrowFailure();
    return !outcome.Cancelled;
}

QImage RestoreSegment(TSegmentImage &image, int k, int x, int y)
{
    TImageChange change(image, QStringLiteral("Regen"), QStringLiteral("Restore level %1 (%2,%3)").arg(k).arg(x).arg(y));
    // Rebuilt from their ancestors, the cells of the chain leave nothing waiting above them.
    change.RecordsChangedCellsItself();
    TWrittenCells tally;
    return RestoreAndStore(image, k, QPoint(x, y), tally);
}

void RegenerateUpLevels(TImageLevel &level)
{
    RegenerateUpLevelsCounted(level);
}

qint64 RegenerateUpLevelsCounted(TImageLevel &level)
{
    if (level.SelX1 == -1 || level.Level == 0)
        return 0;
    TSegmentImage &image = level.Image;
    const QString region = QStringLiteral("above level %1 (%2,%3)-(%4,%5)").arg(level.Level).arg(level.SelX1).arg(level.SelY1).arg(level.SelX2).arg(level.SelY2);
    TImageChange change(level, QStringLiteral("Regen"), QStringLiteral("Regen ") + region);
    const std::vector<TLevelStep> steps = PlanSteps(level);
    qint64 total = 0;
    for (const TLevelStep &step : steps)
        total += qint64(step.Parents.size());
    const std::unique_ptr<IOperationProgress> progress =
        image.Editor.StartProgress(QStringLiteral("Regenerating the up levels"), total);
    TWrittenCells tally;
    change.RecordsChangedCellsItself();
    try {
        for (const TLevelStep &step : steps)
            if (!RunLevelStep(image, step, *progress, tally))
                break;
    } catch (...) {
        RecordRebuiltParents(image, tally, {}, false);
        throw;
    }
    RecordRebuiltParents(image, tally, {}, false);
    change.SetDescription(QStringLiteral("Regen %1 segments ").arg(tally.size()) + region);
    return qint64(tally.size());
}
