// Composing parents from their children: the files of each parent as its turn comes, the composition
// rasters, and the level steps that run the parents on every core.

#include "operations/ParentComposition.h"

#include "operations/AncestorRestore.h"
#include "operations/KnownFiles.h"
#include "operations/ParallelCells.h"
#include "operations/RasterHelpers.h"
#include "platform/JpegSegment.h"
#include "change/ImageChange.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/SegmentLookup.h"

#include <QMutex>
#include <QPainter>

#include <algorithm>
#include <array>

namespace {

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

// The parent's picture, one segment, from the files of its children drawn over big, which holds the
// parent's base picture where a child is missing.
QImage ComposedFromChildren(const TSegmentImage &image, int p, const TParentFiles &files, QImage &big)
{
    const TImageLevel &childLevel = *image.Levels[size_t(p + 1)];
    const int childCount = files.ChildCount();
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
    return small;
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
    const TImageLevel &parent = *image.Levels[size_t(p)];
    // A base rebuilt from the ancestors is written only when the composition fails, in place of the
    // missing parent: so each cell is written once in its step, and no batch holds two writes of one
    // file, whose order of placing would decide which stays.
    QImage restored;
    if (childCount < 4) {
        if (files.Parent.isEmpty())
            restored = RestoreFromAncestors(change, image, p, cell, known, written, false);
        const QImage base = restored.isNull() ? LoadJpegAsBitmap(files.Parent) : restored;
        DrawScaled(big, base, 0, 0, big.width(), big.height(), 0, 0, base.width(), base.height());
        if (anyWhite) {
            QPainter painter(&big);
            for (size_t q = 0; q < ChildQuadrants.size(); ++q)
                if (files.White[q])
                    painter.fillRect(childLevel.SegmentWidth * ChildQuadrants[q].x(), childLevel.SegmentHeight * ChildQuadrants[q].y(),
                                     childLevel.SegmentWidth, childLevel.SegmentHeight, Qt::white);
        }
    }
    QImage small;
    try {
        small = ComposedFromChildren(image, p, files, big);
    } catch (...) {
        if (!restored.isNull())
            WriteComposedSegment(change, parent, cell, QString(), restored, written);
        throw;
    }
    WriteComposedSegment(change, parent, cell, files.Parent, small, written);
}

} // namespace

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
    // The cells the step reads, found on each level by lookups or a listing, whichever costs less: the
    // parents' children, the parents, and their ancestors, which the restore chains read.
    std::vector<QPoint> cells;
    for (const TParentToCompose &parent : parents)
        for (QPoint q : ChildQuadrants)
            cells.push_back(parent.Cell * 2 + q);
    TKnownFiles known(image);
    for (int j = p + 1; j >= 0; --j) {
        std::sort(cells.begin(), cells.end(), InRowOrder);
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        known.AddFound(j, SegmentLookup::SegmentFilesAt(image.Levels[size_t(j)]->Folder(), cells));
        for (QPoint &cell : cells)
            cell = QPoint(cell.x() / 2, cell.y() / 2);
    }
    try {
        const bool finished = ComposeStep(change, image, p, parents, progress, known);
        tally.insert(known.WrittenCells().begin(), known.WrittenCells().end());
        return finished;
    } catch (...) {
        tally.insert(known.WrittenCells().begin(), known.WrittenCells().end());
        throw;
    }
}
