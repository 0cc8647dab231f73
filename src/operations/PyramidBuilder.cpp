/*
 * Turns rows of full-size pixels into a pyramid of JPEG segments, halving upwards without ever
 * holding a whole level. PlanLevels fixes the size and cell counts of each level, and
 * TPyramidBuilder works from that plan. A caller fills a raster from NewBottomRow and hands it to
 * WriteRow with the bottom level's index; WriteRow then calls itself for the level above whenever
 * a row of parents is complete, up to level 0. The half-filled parent rows persist between calls,
 * so rows must come one at a time, from y = 0 down to the last.
 */
#include "operations/PyramidBuilder.h"

#include "operations/ParallelCells.h"
#include "operations/RasterHelpers.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/NewImage.h"
#include "pyramid/TileStore.h"

#include <QDir>

#include <cmath>
#include <limits>

namespace {

constexpr int SegmentSize = 256;

// Encodes raster as segment (x, y) of a level folder of the image being built.
void WriteNewSegment(const QString &levelFolder, int x, int y, const QImage &raster)
{
    TJpegSegment segment;
    segment.Assign(raster);
    FileSystem::WriteUnpublishedFile(TileStore::SegmentFile(levelFolder, x, y), segment.CompressedBytes());
}

// Paints white what lies right of column width and below row height of a segment: the padding of the
// level's picture, which the halving of the level below blurs half a pixel into.
void WhitenBeyond(QImage &segment, int width, int height)
{
    for (int row = 0; row < segment.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(segment.scanLine(row));
        const int from = row < height ? std::max(0, width) : 0;
        std::fill(line + std::min(from, segment.width()), line + segment.width(), qRgb(255, 255, 255));
    }
}

[[noreturn]] void RefuseWidth(qint64 width, const QString &source)
{
    throw TMorveltError(QStringLiteral("the picture of %1 is too wide to build: a row of its segments (%2 × 256 pixels) "
                                       "does not fit in memory")
                            .arg(QDir::toNativeSeparators(source))
                            .arg(width));
}

// A white row of columns segments; fails naming source when it does not fit in memory.
QImage RowRaster(int columns, const QString &source)
{
    // The product is 64-bit and checked before it is narrowed to int below; a width within the
    // limit can still fail to allocate, which shows as a null raster.
    const qint64 width = qint64(columns) * SegmentSize;
    RequireBuildableWidth(width, source);
    QImage row = NewRaster(int(width), SegmentSize);
    if (row.isNull())
        RefuseWidth(width, source);
    return row;
}

} // namespace

// The limit is 536870911 pixels: 2097151 columns of 256 pass, one more is refused.
void RequireBuildableWidth(qint64 width, const QString &source)
{
    // A raster's lines are counted in bytes of an int, four to a pixel.
    if (width > std::numeric_limits<int>::max() / 4)
        RefuseWidth(width, source);
}

std::vector<TLevelPlan> PlanLevels(const TNewImage &image, QSize pictureSize, double bottomScale)
{
    std::vector<TLevelPlan> plans;
    const int levels = image.LevelCount();
    for (int k = 0; k < levels; ++k) {
        // Each size is rounded from the full picture, not from the level below. A picture 1025
        // wide at scale 1 gives widths 1025, 513 and 256, so 5, 3 and 1 columns: a level can have
        // fewer than half the columns below it, rounded up.
        const double scale = std::ldexp(bottomScale, k - (levels - 1));
        const QSize size(std::max(1, int(std::lround(pictureSize.width() * scale))),
                         std::max(1, int(std::lround(pictureSize.height() * scale))));
        plans.push_back({image.LevelFolder(k), size, (size.width() + SegmentSize - 1) / SegmentSize,
                         (size.height() + SegmentSize - 1) / SegmentSize});
    }
    return plans;
}

TPyramidBuilder::TPyramidBuilder(std::vector<TLevelPlan> levels, IOperationProgress &progress, const QString &source)
    : Levels(std::move(levels)), Progress(progress), Source(source)
{
    for (size_t k = 0; k + 1 < Levels.size(); ++k) {
        Parents.push_back(RowRaster(Levels[k].Columns, Source));
        ParentsReached.emplace_back(size_t(Levels[k].Columns), false);
    }
}

QImage TPyramidBuilder::NewBottomRow() const
{
    return RowRaster(Levels.back().Columns, Source);
}

// Call this for a row even when none of its cells is reached: an odd or last y is what sends the
// parents up and empties them.
void TPyramidBuilder::WriteRow(int k, int y, const QImage &row, const std::vector<bool> &reached)
{
    const TLevelPlan &plan = Levels[size_t(k)];
    constexpr int Half = SegmentSize / 2;
    // Sized beforehand so that each parallel task fills only its own slot.
    std::vector<QImage> halves(k > 0 ? size_t(plan.Columns) : 0);
    const TParallelOutcome outcome = RunInParallel(Progress, plan.Columns, true, [&](qsizetype i) {
        const int x = int(i);
        if (!reached[size_t(x)])
            return;
        QImage segment = row.copy(x * SegmentSize, 0, SegmentSize, SegmentSize);
        // Must precede both the write and the halving, so that the padding is white in the file
        // and in the parent.
        WhitenBeyond(segment, plan.Picture.width() - x * SegmentSize, plan.Picture.height() - y * SegmentSize);
        WriteNewSegment(plan.Folder, x, y, segment);
        if (k > 0) {
            halves[size_t(x)] = NewRaster(Half, Half);
            DrawScaled(halves[size_t(x)], segment, 0, 0, Half, Half, 0, 0, SegmentSize, SegmentSize);
        }
    });
    if (outcome.Cancelled)
        throw TMorveltError(QStringLiteral("the new image was stopped"));
    outcome.ThrowFailure();
    if (k == 0)
        return;
    QImage &parents = Parents[size_t(k - 1)];
    std::vector<bool> &parentsReached = ParentsReached[size_t(k - 1)];
    // Done after the parallel part because two neighbours share a parent's raster and flag. The
    // bound drops a child whose parent column the rounding left out, such as column 2 of 3 under a
    // single column.
    for (int x = 0; x < plan.Columns; ++x)
        if (reached[size_t(x)] && size_t(x / 2) < parentsReached.size()) {
            // Child (5, 3) lands at (640, 128), the lower right quarter of parent column 2.
            DrawUnscaled(parents, halves[size_t(x)], x * Half, (y % 2) * Half);
            parentsReached[size_t(x / 2)] = true;
        }
    halves.clear();
    if (y % 2 == 1 || y == plan.Rows - 1) {
        if (y / 2 < Levels[size_t(k - 1)].Rows)
            WriteRow(k - 1, y / 2, parents, parentsReached);
        // Only after the parents are written: the next pair of rows must start white, or unreached
        // quarters would show old pixels.
        parents.fill(Qt::white);
        std::fill(parentsReached.begin(), parentsReached.end(), false);
    }
}
