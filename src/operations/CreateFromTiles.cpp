#include "operations/CreateFromTiles.h"

#include "change/ImageChange.h"
#include "operations/ParallelCells.h"
#include "operations/PyramidBuilder.h"
#include "operations/TileChecks.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/NewImage.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <bit>
#include <cerrno>
#include <map>
#include <unistd.h>

using TileLayouts::TLayout;
using TileLayouts::TTileTree;

namespace {

constexpr int SegmentSize = 256;
// Deep Zoom level of a 256-pixel picture: level d is the picture at 2^(d - D), level 8 is 256 pixels.
constexpr int DziLevelOf256 = 8;
// A segment image has 31 levels at most.
constexpr int MostLevels = 31;

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The levels a segment image needs for a bottom level of side pixels.
int LevelsForSide(qint64 side)
{
    return side <= SegmentSize ? 1 : 1 + std::bit_width(quint64((side - 1) / SegmentSize));
}

void StopWhenCancelled(const TParallelOutcome &outcome)
{
    if (outcome.Cancelled)
        throw TMorveltError(QStringLiteral("the new image was stopped"));
    outcome.ThrowFailure();
}

// A picture of at most a segment's size as a segment: at the top-left, white where it does not reach.
QImage OnSegment(const QImage &picture)
{
    QImage segment(SegmentSize, SegmentSize, QImage::Format_RGB32);
    segment.fill(Qt::white);
    QPainter(&segment).drawImage(0, 0, picture);
    return segment;
}

// Puts a tile's file into the build folder as a segment: a hard link when both lie on one file system,
// else a copy. A linked segment shares the tile's file; the image's own writes never go through it, as
// they replace a segment by a new file.
void LinkOrCopy(const QString &tile, const QString &segment)
{
    if (::link(QFile::encodeName(tile).constData(), QFile::encodeName(segment).constData()) == 0)
        return;
    // Another file system, one without hard links, a file of another owner under the system's link
    // protection, or a file with as many links as it can have: copied instead.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
        throw TMorveltError(QStringLiteral("could not link the tile %1 into the new image: %2").arg(Native(tile), qt_error_string(errno)));
    FileSystem::WriteUnpublishedFile(segment, FileSystem::ReadWholeFile(tile));
}

// Tiles of 256 × 256 without overlap: each the segment of its cell, level for level. JPEG tiles of the
// full size are taken as they are; PNG tiles and smaller edge tiles are encoded.
void AdoptTiles(IImageEditor &editor, const TNewImage &image, const TTileTree &tree, const std::vector<TTile> &tiles, int levelZero)
{
    const std::unique_ptr<IOperationProgress> progress =
        editor.StartProgress(QStringLiteral("Adopting the tiles"), qint64(tiles.size()));
    StopWhenCancelled(RunInParallel(*progress, qsizetype(tiles.size()), true, [&](qsizetype i) {
        const TTile &tile = tiles[size_t(i)];
        const QString segmentFile = TileStore::SegmentFile(image.LevelFolder(tile.Z - levelZero), tile.Column, tile.Row);
        if (!IsPngTree(tree) && tile.Size == QSize(SegmentSize, SegmentSize))
            return LinkOrCopy(tile.Path, segmentFile);
        TJpegSegment segment;
        segment.Assign(OnSegment(ReadTilePicture(tree, tile.Path, nullptr)));
        FileSystem::WriteUnpublishedFile(segmentFile, segment.CompressedBytes());
    }));
}

// Where the tiles of the deepest level lie in its picture: tile (c, r) starts tileSize · (c, r) minus the
// overlap it shares with the tile before it.
struct TTileGrid {
    qint64 TileSize;
    qint64 Overlap;
    qint64 Start(int index) const { return index * TileSize - (index > 0 ? Overlap : 0); }
};

// Tiles of another size or with overlap: the deepest level assembled band by band, each band of one
// segment row from the tiles it overlaps, and written with the levels above it as create writes them.
// A tile row stays decoded while the bands it reaches are made. Cells no tile reaches stay empty.
void RecutTiles(IImageEditor &editor, const TNewImage &image, const TTileTree &tree, const std::vector<TTile> &tiles, QSize picture)
{
    const TTileGrid grid{tree.TileSize, tree.Overlap};
    std::map<int, std::vector<const TTile *>> tileRows;
    for (const TTile &tile : tiles)
        tileRows[tile.Row].push_back(&tile);
    const std::vector<TLevelPlan> plans = PlanLevels(image, picture, 1.0);
    qint64 cells = 0;
    for (const TLevelPlan &plan : plans)
        cells += qint64(plan.Columns) * plan.Rows;
    const std::unique_ptr<IOperationProgress> progress = editor.StartProgress(QStringLiteral("Cutting the tiles into segments"), cells);
    TPyramidBuilder builder(plans, *progress, tree.LevelsRoot);
    const TLevelPlan &bottom = plans.back();
    QImage strip = builder.NewBottomRow();
    TSilentProgress silent;
    std::map<int, std::vector<QImage>> decoded; // tile row -> pictures, in the order of tileRows
    const auto rowEnd = [&](int row) { return grid.Start(row) + tileRows[row].front()->Size.height(); };
    for (int band = 0; band < bottom.Rows; ++band) {
        const qint64 top = qint64(band) * SegmentSize;
        // The tile rows this band overlaps, decoded once each.
        std::vector<int> rows;
        for (const auto &[row, rowTiles] : tileRows)
            if (grid.Start(row) < top + SegmentSize && rowEnd(row) > top)
                rows.push_back(row);
        for (int row : rows) {
            if (decoded.count(row))
                continue;
            const std::vector<const TTile *> &rowTiles = tileRows[row];
            std::vector<QImage> &pictures = decoded[row];
            pictures.resize(rowTiles.size());
            StopWhenCancelled(RunInParallel(silent, qsizetype(rowTiles.size()), false, [&](qsizetype i) {
                pictures[size_t(i)] = ReadTilePicture(tree, rowTiles[size_t(i)]->Path, nullptr);
            }));
        }
        strip.fill(Qt::white);
        std::vector<bool> reached(size_t(bottom.Columns), false);
        {
            QPainter painter(&strip);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (int row : rows) {
                const std::vector<const TTile *> &rowTiles = tileRows[row];
                for (size_t i = 0; i < rowTiles.size(); ++i) {
                    const QImage &tile = decoded[row][i];
                    // Inside the picture, whose width fits a raster: both fit an int.
                    const qint64 left = grid.Start(rowTiles[i]->Column);
                    painter.drawImage(int(left), int(grid.Start(row) - top), tile);
                    for (qint64 c = left / SegmentSize; c < bottom.Columns && c * SegmentSize < left + tile.width(); ++c)
                        reached[size_t(c)] = true;
                }
            }
        }
        // Rows that no later band reaches are let go.
        for (auto it = decoded.begin(); it != decoded.end();)
            it = rowEnd(it->first) <= top + SegmentSize ? decoded.erase(it) : std::next(it);
        builder.WriteRow(int(plans.size()) - 1, band, strip, reached);
    }
}

[[noreturn]] void OutsideGrid(const TTile &tile)
{
    throw TMorveltError(QStringLiteral("the tile %1 lies outside the grid of its level").arg(Native(tile.Path)));
}

// The deepest level's picture: as the descriptor says, else as far as its tiles reach; every tile within
// it, and the picture within what a segment image holds.
QSize PictureOfTiles(const TTileTree &tree, const std::vector<TTile> &tiles, const QString &source)
{
    const TTileGrid grid{tree.TileSize, tree.Overlap};
    qint64 width = tree.PictureSize.width(), height = tree.PictureSize.height();
    if (!tree.PictureSize.isValid())
        for (const TTile &tile : tiles) {
            width = std::max(width, grid.Start(tile.Column) + tile.Size.width());
            height = std::max(height, grid.Start(tile.Row) + tile.Size.height());
        }
    for (const TTile &tile : tiles)
        if (tile.Row < 0 || grid.Start(tile.Column) >= width || grid.Start(tile.Row) >= height)
            OutsideGrid(tile);
    if (LevelsForSide(std::max(width, height)) > MostLevels)
        throw TMorveltError(QStringLiteral("the tiles of %1 make a picture larger than a segment image can hold").arg(Native(source)));
    RequireBuildableWidth(width, source);
    return QSize(int(width), int(height));
}

} // namespace

TFromTilesOutcome CreateFromTiles(IImageEditor &editor, const TFromTilesOptions &options)
{
    // The lock of the new id comes first, as for create: a second adoption of the same image is refused
    // at once.
    const std::unique_ptr<TSegmentImage> locked =
        TSegmentImage::WithoutLevels(editor, QDir::cleanPath(QDir(options.Folder).absolutePath()));
    TImageChange lock(*locked, QStringLiteral("Create"), TImageChange::TPurpose::MakeImage);

    TTileTree tree = TileLayouts::ReadTileTree(options.Tiles, options.Layout);
    TFromTilesOutcome outcome;
    outcome.Layout = tree.Layout;
    const bool dzi = tree.Layout == TLayout::Dzi;

    // A Deep Zoom tree of 256-pixel tiles without overlap keeps our levels from its level 8 down; any
    // other Deep Zoom tree is cut anew from its deepest level. The other layouts are cut anew when their
    // deepest tiles are of another size.
    const bool dziAsSegments = dzi && tree.TileSize == SegmentSize && tree.Overlap == 0 && tree.DeepestLevel >= DziLevelOf256;
    std::vector<TTile> tiles = CheckedTiles(editor, tree, dziAsSegments ? DziLevelOf256 : tree.DeepestLevel, tree.DeepestLevel);
    if (tiles.empty())
        throw TMorveltError(QStringLiteral("no tiles in %1").arg(Native(options.Tiles)));
    if (!dzi)
        tree.TileSize = LargestTileSide(tiles);
    outcome.Recut = dzi ? !dziAsSegments : tree.TileSize != SegmentSize;
    RequireFullTilesInside(tree, tiles);

    if (!outcome.Recut) {
        // Zoom z of the tree is level z of the image (level z + 8 of a Deep Zoom tree).
        if (!dzi && tree.FirstLevel > 0)
            throw TMorveltError(QStringLiteral("the tile tree %1 starts at zoom %2, not 0: its zoom z becomes level z of the "
                                               "image, so the levels above zoom %2 would have no segments")
                                    .arg(Native(tree.LevelsRoot))
                                    .arg(tree.FirstLevel));
        if (!dzi) {
            std::vector<TTile> upper = CheckedTiles(editor, tree, 0, tree.DeepestLevel - 1);
            RequireFullTilesInside(tree, upper);
            tiles.insert(tiles.end(), upper.begin(), upper.end());
        }
        const int levelZero = dzi ? DziLevelOf256 : 0;
        for (const TTile &tile : tiles) {
            const qint64 division = qint64(1) << (tile.Z - levelZero);
            if (tile.Row < 0 || tile.Column >= division || tile.Row >= division)
                OutsideGrid(tile);
        }
        TNewImage image(editor, options.Folder, tree.DeepestLevel - levelZero + 1);
        AdoptTiles(editor, image, tree, tiles, levelZero);
        image.Publish();
        outcome.Levels = image.LevelCount();
    } else {
        const QSize picture = PictureOfTiles(tree, tiles, options.Tiles);
        TNewImage image(editor, options.Folder, LevelsForSide(std::max(picture.width(), picture.height())));
        RecutTiles(editor, image, tree, tiles, picture);
        image.Publish();
        outcome.Levels = image.LevelCount();
    }
    lock.End();
    return outcome;
}
