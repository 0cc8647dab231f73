#include "operations/RegenerateUpLevels.h"

#include "operations/ParallelCells.h"
#include "operations/ParentComposition.h"
#include "operations/RasterHelpers.h"
#include "operations/RebuiltParents.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "change/ImageChange.h"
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

using TileStore::TListedFile;

// What the operation knows of the segment files of the levels it works on: what the listings of its
// plan found when it began, and what it wrote since. The workers of a step only look it up; it changes on
// the calling thread, between the phases of a step.
class TKnownFiles {
public:
    explicit TKnownFiles(const TSegmentImage &image) : Image(image), Listed(image.Levels.size()) {}

    void AddListing(int level, std::vector<TListedFile> files) { Listed[size_t(level)] = std::move(files); }
    bool Has(int level, QPoint cell) const { return Find(level, cell) || Written.count({level, cell.y(), cell.x()}); }
    // The cell's file: under the spelling listed, else the capital one this operation creates.
    QString Path(int level, QPoint cell) const
    {
        const QString lower = Image.Levels[size_t(level)]->SegmentFileName(cell.x(), cell.y());
        const TListedFile *listed = Find(level, cell);
        return listed && !listed->Capital ? lower : FileSystem::CapitalSpelling(lower);
    }
    void MarkWritten(int level, QPoint cell) { Written.insert({level, cell.y(), cell.x()}); }
    // The segments the operation wrote, each once however often it was written.
    const TWrittenCells &WrittenCells() const { return Written; }
    qint64 WrittenCount() const { return qint64(Written.size()); }

private:
    const TListedFile *Find(int level, QPoint cell) const
    {
        const std::vector<TListedFile> &files = Listed[size_t(level)];
        const auto at = std::lower_bound(files.begin(), files.end(), cell,
                                         [](const TListedFile &file, QPoint c) { return InRowOrder(file.Cell, c); });
        return at != files.end() && at->Cell == cell ? &*at : nullptr;
    }

    const TSegmentImage &Image;
    std::vector<std::vector<TListedFile>> Listed; // by level, in row order
    TWrittenCells Written;
};

// A segment written by a work item, for the calling thread to note and to drop from its level's grid
// (a later use reads the file).
struct TWrittenSegment {
    int Level;
    QPoint Cell;
};
using TWrites = std::vector<TWrittenSegment>;

void NoteWrites(TSegmentImage &image, TWrites &written, TKnownFiles &known)
{
    for (const TWrittenSegment &segment : written) {
        image.Levels[size_t(segment.Level)]->SetSegment(segment.Cell.x(), segment.Cell.y(), nullptr);
        known.MarkWritten(segment.Level, segment.Cell);
    }
    written.clear();
}

// Encodes raster (24-bit, quality 90, baseline) and writes it as the cell's segment file, replacing
// existing, the file the listing found (empty for none), else creating the capital spelling.
void WriteSegment(TImageChange &change, const TImageLevel &level, QPoint cell, const QString &existing, const QImage &raster,
                  TWrites &written)
{
    TJpegSegment segment;
    segment.Assign(raster);
    change.WriteListedSegment(level, cell.x(), cell.y(), existing, segment.CompressedBytes());
    written.push_back({level.Level, cell});
}

QImage Restore(TImageChange &change, const TSegmentImage &image, int k, QPoint cell, const TKnownFiles &known, TWrites &written)
{
    const TImageLevel &level = *image.Levels[size_t(k)];
    if (k == 0)
        return NewRaster(level.SegmentWidth, level.SegmentHeight);
    // Level 0 is read like every other ancestor; without its file the chain starts from white.
    const QPoint parentCell(cell.x() / 2, cell.y() / 2);
    const QImage source = known.Has(k - 1, parentCell) ? LoadJpegAsBitmap(known.Path(k - 1, parentCell))
                                                       : Restore(change, image, k - 1, parentCell, known, written);
    // The quadrant of the cell within its parent, blown up to the whole segment.
    QImage out = NewRaster(level.SegmentWidth, level.SegmentHeight);
    const int halfWidth = HalfToEven(source.width()), halfHeight = HalfToEven(source.height());
    DrawScaled(out, source, 0, 0, out.width(), out.height(), HalfToEven(source.width() * (cell.x() % 2)),
               HalfToEven(source.height() * (cell.y() % 2)), halfWidth, halfHeight);
    WriteSegment(change, level, cell, known.Has(k, cell) ? known.Path(k, cell) : QString(), out, written);
    return out;
}

// Restore on the calling thread, the written chain noted straight away, also when it fails. A chain
// writes each level once, so what it reads was known before it began.
QImage RestoreAndNote(TImageChange &change, TSegmentImage &image, int k, QPoint cell, TKnownFiles &known)
{
    TWrites written;
    try {
        QImage out = Restore(change, image, k, cell, known, written);
        NoteWrites(image, written, known);
        return out;
    } catch (...) {
        NoteWrites(image, written, known);
        throw;
    }
}

// The files of one parent cell as they are on disk when its turn comes.
struct TParentFiles {
    QString Parent;
    std::array<QString, 4> Children; // in quadrant order
    std::array<bool, 4> White{};     // quadrants drawn white rather than from the base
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

// One level step: the parents of the child level that are to be visited, in row order.
struct TLevelStep {
    int ParentLevel;
    std::vector<QPoint> Parents;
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

std::vector<QPoint> CellsOf(const std::vector<TListedFile> &files)
{
    std::vector<QPoint> cells;
    cells.reserve(files.size());
    for (const TListedFile &file : files)
        cells.push_back(file.Cell);
    return cells;
}

std::vector<QPoint> Union(const std::vector<QPoint> &a, const std::vector<QPoint> &b)
{
    std::vector<QPoint> cells;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(cells), InRowOrder);
    return cells;
}

// The segment files of a level under the parents of region's halved region: every child of those
// parents, which reach one column and row past the region where its bounds are odd or even.
std::vector<TListedFile> ChildFilesOfHalved(const TImageLevel &level, const TCellRect &region)
{
    return TileStore::ListSegmentFilesIn(level.Folder(), region.Up().Down());
}

// The parents each step may rebuild: those of the halved region with a child file now, or with a child
// that the step before may write. Every other parent of a step's region has no child file when its
// turn comes, and is skipped. Each level folder is listed once; what the listings found goes into known.
std::vector<TLevelStep> PlanSteps(const TImageLevel &level, TCellRect region, TKnownFiles &known)
{
    const TSegmentImage &image = level.Image;
    std::vector<TListedFile> childFiles = ChildFilesOfHalved(level, region);
    std::vector<QPoint> children = CellsOf(childFiles);
    known.AddListing(level.Level, std::move(childFiles));
    std::vector<TLevelStep> steps;
    for (int p = level.Level - 1; p >= 0; --p) {
        region = region.Up();
        // Listed over the children of the next step's parents, which cover this step's region too.
        std::vector<TListedFile> parentFiles = ChildFilesOfHalved(*image.Levels[size_t(p)], region);
        steps.push_back({p, ParentsOf(children)});
        children = Union(CellsOf(parentFiles), steps.back().Parents);
        known.AddListing(p, std::move(parentFiles));
    }
    return steps;
}

// Composes parent cell from the files of its children over its base picture and writes it; a cell
// without any child file and without a white quarter is left alone.
void ComposeParent(TImageChange &change, const TSegmentImage &image, int p, QPoint cell, const TParentFiles &files,
                   QImage &big, const TKnownFiles &known, TWrites &written)
{
    const int childCount = files.ChildCount();
    const bool anyWhite = std::find(files.White.begin(), files.White.end(), true) != files.White.end();
    if (childCount == 0 && !anyWhite)
        return;
    const TImageLevel &childLevel = *image.Levels[size_t(p + 1)];
    if (childCount < 4) {
        const QImage base = files.Parent.isEmpty() ? Restore(change, image, p, cell, known, written) : LoadJpegAsBitmap(files.Parent);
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
    WriteSegment(change, parent, cell, files.Parent, small, written);
}

// Composes the parents of level p on every core; false when the operator stopped them. The workers
// read, decode, compose, encode and write; which files there are comes from known.
bool ComposeStep(TImageChange &change, TSegmentImage &image, int p, const std::vector<TParentToCompose> &parents,
                 IOperationProgress &progress, TKnownFiles &known)
{
    const TImageLevel &childLevel = *image.Levels[size_t(p + 1)];
    // None of the workers reads what another writes, so their writes are one batch.
    std::vector<TWrites> written(parents.size());
    TRasterPool rasters(2 * childLevel.SegmentWidth, 2 * childLevel.SegmentHeight);
    change.BeginBatch();
    const TParallelOutcome outcome = RunInParallel(progress, qsizetype(parents.size()), true, [&](qsizetype i) {
        const QPoint cell = parents[size_t(i)].Cell;
        TParentFiles files;
        if (known.Has(p, cell))
            files.Parent = known.Path(p, cell);
        for (size_t q = 0; q < ChildQuadrants.size(); ++q)
            if (known.Has(p + 1, cell * 2 + ChildQuadrants[q]))
                files.Children[q] = known.Path(p + 1, cell * 2 + ChildQuadrants[q]);
        files.White = parents[size_t(i)].WhiteQuadrants;
        QImage big = rasters.Take();
        ComposeParent(change, image, p, cell, files, big, known, written[size_t(i)]);
        rasters.Give(std::move(big));
    });
    change.CommitBatch();
    for (TWrites &cellWrites : written)
        NoteWrites(image, cellWrites, known);
    outcome.ThrowFailure();
    return !outcome.Cancelled;
}

// Rebuilds the parents of one step; false when the operator stopped it.
bool RunLevelStep(TImageChange &change, TSegmentImage &image, const TLevelStep &step, IOperationProgress &progress,
                  TKnownFiles &known)
{
    const int p = step.ParentLevel;

    // Ancestors that several cells of this step may need are rebuilt once, here, in row order, before
    // the cells run; each cell then finds its parent's file on disk. A cell needs one when it has no
    // file but some of its children have. A chain may read what the one before wrote, so these are
    // written one by one.
    if (p >= 2) {
        std::set<std::pair<int, int>> tried;
        for (QPoint cell : step.Parents) {
            if (known.Has(p, cell))
                continue;
            const auto children = std::count_if(ChildQuadrants.begin(), ChildQuadrants.end(),
                                                [&](QPoint q) { return known.Has(p + 1, cell * 2 + q); });
            const QPoint up(cell.x() / 2, cell.y() / 2);
            if (children > 0 && children < 4 && tried.insert({up.y(), up.x()}).second && !known.Has(p - 1, up))
                RestoreAndNote(change, image, p - 1, up, known);
        }
    }

    std::vector<TParentToCompose> parents;
    parents.reserve(step.Parents.size());
    for (QPoint cell : step.Parents)
        parents.push_back({cell, {}});
    return ComposeStep(change, image, p, parents, progress, known);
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

bool ComposeParents(TImageChange &change, TSegmentImage &image, int p, const std::vector<TParentToCompose> &parents,
                    IOperationProgress &progress, TWrittenCells &tally)
{
    if (parents.empty())
        return true;
    // One listing per level: the parents' level and their children's over the parents' block, and every
    // level above over the block's ancestors, which the restore chains read.
    TCellRect block = TCellRect::Cell(parents.front().Cell.x(), parents.front().Cell.y());
    for (const TParentToCompose &parent : parents)
        block = {std::min(block.X1, qint64(parent.Cell.x())), std::min(block.Y1, qint64(parent.Cell.y())),
                 std::max(block.X2, qint64(parent.Cell.x())), std::max(block.Y2, qint64(parent.Cell.y()))};
    TKnownFiles known(image);
    const TCellRect children = block.Down();
    known.AddListing(p + 1, TileStore::ListSegmentFilesIn(image.Levels[size_t(p + 1)]->Folder(), children));
    for (int j = p; j >= 0; --j, block = block.Up())
        known.AddListing(j, TileStore::ListSegmentFilesIn(image.Levels[size_t(j)]->Folder(), block));
    try {
        const bool finished = ComposeStep(change, image, p, parents, progress, known);
        tally.insert(known.WrittenCells().begin(), known.WrittenCells().end());
        return finished;
    } catch (...) {
        tally.insert(known.WrittenCells().begin(), known.WrittenCells().end());
        throw;
    }
}

QImage RestoreSegment(TImageChange &change, TSegmentImage &image, int k, int x, int y)
{
    // Rebuilt from their ancestors, the cells of the chain leave nothing waiting above them.
    change.RecordsChangedCellsItself();
    // The chain reads the ancestors of (x, y) only: each of their levels is listed for that one cell.
    TKnownFiles known(image);
    for (int j = 0; j <= k; ++j) {
        const int shift = k - j;
        known.AddListing(j, TileStore::ListSegmentFilesIn(image.Levels[size_t(j)]->Folder(),
                                                          TCellRect::Cell(x >> shift, y >> shift)));
    }
    return RestoreAndNote(change, image, k, QPoint(x, y), known);
}

void RegenerateUpLevels(TImageChange &change, TImageLevel &level, const TCellRect &region)
{
    RegenerateUpLevelsCounted(change, level, region);
}

TCellsWritten RegenerateUpLevelsCounted(TImageChange &change, TImageLevel &level, const TCellRect &region)
{
    if (region.IsEmpty() || level.Level == 0)
        return {};
    TSegmentImage &image = level.Image;
    const QString above = QStringLiteral("above level %1 (%2,%3)-(%4,%5)")
                              .arg(level.Level).arg(region.X1).arg(region.Y1).arg(region.X2).arg(region.Y2);
    change.SetDescription(QStringLiteral("Regen ") + above);
    TKnownFiles known(image);
    const std::vector<TLevelStep> steps = PlanSteps(level, region, known);
    qint64 total = 0;
    for (const TLevelStep &step : steps)
        total += qint64(step.Parents.size());
    const std::unique_ptr<IOperationProgress> progress =
        image.Editor.StartProgress(QStringLiteral("Regenerating the up levels"), total);
    change.RecordsChangedCellsItself();
    bool stopped = false;
    try {
        for (const TLevelStep &step : steps)
            if (!RunLevelStep(change, image, step, *progress, known)) {
                stopped = true;
                break;
            }
    } catch (...) {
        RecordRebuiltParents(image, known.WrittenCells(), {}, false);
        throw;
    }
    RecordRebuiltParents(image, known.WrittenCells(), {}, false);
    change.SetDescription(QStringLiteral("Regen %1 segments ").arg(known.WrittenCount()) + above);
    return {known.WrittenCount(), total, stopped};
}
