#include "operations/CreateFromTiles.h"

#include "operations/AddBottomLevel.h"
#include "operations/ParallelCells.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/RemoveBottomLevel.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "change/ImageChange.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QPainter>

#include <bit>
#include <map>

using TileLayouts::TLayout;
using TileLayouts::TTileTree;

namespace {

constexpr int SegmentSize = 256;
// Deep Zoom level of a 256-pixel picture: level d is the picture at 2^(d - D), level 8 is 256 pixels.
constexpr int DziLevelOf256 = 8;

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The catalogue rows and level folders of the new image, made the way create makes them: the folder new
// or empty, no rows for its id yet, and the image's lock taken before either is looked at. Every file
// goes through the image's change. Unless kept, everything made is removed again when it goes: the
// files written into the level folders, the levels, and the folder when it was made here.
class TAdoptedImage {
public:
    TAdoptedImage(IImageEditor &editor, const QString &folder, int levels)
        : Image(TSegmentImage::WithoutLevels(editor, QDir::cleanPath(QDir(folder).absolutePath()))),
          Change(*Image, QStringLiteral("Create"), TImageChange::TPurpose::MakeImage)
    {
        if (Image->HasCatalogueRows())
            throw TMorveltError(QStringLiteral("image %1 already has levels in the catalogue").arg(Image->ImageId));
        const QDir dir(Image->Folder);
        if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            throw TMorveltError(QStringLiteral("the folder %1 is not empty").arg(Native(Image->Folder)));
        FolderMade = !dir.exists();
        if (FolderMade && !QDir().mkpath(Image->Folder))
            throw TMorveltError(QStringLiteral("could not create the folder %1").arg(Native(Image->Folder)));
        try {
            for (int k = 0; k < levels; ++k)
                AddBottomLevel(Change, *Image);
        } catch (...) {
            RollBack();
            throw;
        }
    }
    ~TAdoptedImage()
    {
        if (!Kept)
            RollBack();
    }
    void Keep()
    {
        Kept = true;
        Change.End();
    }

    const std::unique_ptr<TSegmentImage> Image;
    TImageChange Change;

private:
    void RollBack() noexcept
    {
        try {
            for (const auto &level : Image->Levels) {
                QDir dir(level->Folder());
                for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
                    dir.remove(name);
            }
            while (!Image->Levels.empty())
                RemoveBottomLevel(Change, *Image);
            if (FolderMade)
                QDir().rmdir(Image->Folder);
        } catch (const TMorveltError &) {
            // The failure that led here is the one to report; what stays is visible in the folder.
        }
    }

    bool FolderMade = false;
    bool Kept = false;
};

// Every write into the new image's store.
void StoreSegment(TImageChange &change, const TImageLevel &level, int x, int y, const TJpegSegment &segment)
{
    change.CreateSegment(level, x, y, segment.CompressedBytes());
}

struct TTile {
    int Z = 0;
    int Column = 0;
    int Row = 0;
    QString Path;
    QSize Size; // from the check
};

bool IsPng(const TTileTree &tree)
{
    return tree.Suffix.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
}

// The tile's picture as 32-bit RGB, transparent parts on white; fails naming the tile when it cannot be
// read or is damaged (the segment decoder's rule for JPEG: no damage papered over with grey). With
// scaleDenominator 8 a JPEG still has every code read, in a raster of 1/64 the size.
QImage ReadTilePicture(const TTileTree &tree, const QString &path, QSize *size, int scaleDenominator = 1)
{
    const QByteArray bytes = FileSystem::ReadWholeFile(path);
    QImage picture;
    QString damage;
    if (IsPng(tree)) {
        picture.loadFromData(bytes, "PNG");
        if (picture.isNull())
            damage = QStringLiteral("not a readable PNG picture");
        else if (picture.hasAlphaChannel()) {
            QImage flat(picture.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            QPainter(&flat).drawImage(0, 0, picture);
            picture = flat;
        } else
            picture = picture.convertToFormat(QImage::Format_RGB32);
        if (size)
            *size = picture.size();
    } else {
        try {
            TJpegSegment jpeg;
            jpeg.LoadFromBytes(bytes);
            picture = jpeg.Decode(scaleDenominator);
            if (size)
                *size = QSize(jpeg.Width(), jpeg.Height());
        } catch (const TMorveltError &error) {
            damage = error.message();
        }
    }
    if (!damage.isEmpty())
        throw TMorveltError(QStringLiteral("the tile %1 is damaged: %2").arg(Native(path), damage));
    return picture;
}

// The tree's tiles of levels from..to, every one read and checked on all cores; their sizes noted.
std::vector<TTile> CheckedTiles(IImageEditor &editor, const TTileTree &tree, int from, int to)
{
    std::vector<TTile> tiles;
    for (int z = from; z <= to; ++z)
        tree.ForEachTile(z, [&](int column, int row, const QString &path) { tiles.push_back({z, column, row, path, {}}); });
    const std::unique_ptr<IOperationProgress> progress =
        editor.StartProgress(QStringLiteral("Checking the tiles"), qint64(tiles.size()));
    RunInParallel(*progress, qsizetype(tiles.size()), true, [&](qsizetype i) {
        ReadTilePicture(tree, tiles[size_t(i)].Path, &tiles[size_t(i)].Size, 8);
    }).ThrowFailure();
    return tiles;
}

// The levels a segment image needs for a bottom level of side pixels.
int LevelsForSide(qint64 side)
{
    return side <= SegmentSize ? 1 : 1 + std::bit_width(quint64((side - 1) / SegmentSize));
}

// A picture of at most a segment's size as a segment: at the top-left, white where it does not reach.
QImage OnSegment(const QImage &picture)
{
    QImage segment(SegmentSize, SegmentSize, QImage::Format_RGB32);
    segment.fill(Qt::white);
    QPainter(&segment).drawImage(0, 0, picture);
    return segment;
}

// Tiles of 256 × 256 without overlap: each the segment of its cell, level for level.
void AdoptTiles(TImageChange &change, TSegmentImage &image, const TTileTree &tree, const std::vector<TTile> &tiles, int firstZ)
{
    const std::unique_ptr<IOperationProgress> progress =
        image.Editor.StartProgress(QStringLiteral("Adopting the tiles"), qint64(tiles.size()));
    RunInParallel(*progress, qsizetype(tiles.size()), true, [&](qsizetype i) {
        const TTile &tile = tiles[size_t(i)];
        const TImageLevel &level = *image.Levels[size_t(tile.Z - firstZ)];
        TJpegSegment segment;
        if (!IsPng(tree) && tile.Size == QSize(SegmentSize, SegmentSize))
            segment.LoadFromFile(tile.Path);
        else
            segment.Assign(OnSegment(ReadTilePicture(tree, tile.Path, nullptr)));
        StoreSegment(change, level, tile.Column, tile.Row, segment);
    }).ThrowFailure();
}

// Where the tiles of the deepest level lie in its picture: tile (c, r) starts tileSize · (c, r) minus the
// overlap it shares with the tile before it.
struct TTileGrid {
    int TileSize;
    int Overlap;
    int Start(int index) const { return index * TileSize - (index > 0 ? Overlap : 0); }
};

// Tiles of another size or with overlap: the deepest level assembled band by band, each band of one
// segment row from the tiles it overlaps, and cut into segments. A tile row stays decoded while the
// bands it reaches are made. Cells no tile reaches stay empty.
void RecutDeepestLevel(TImageChange &change, TSegmentImage &image, const TTileTree &tree, const std::vector<TTile> &tiles, QSize picture)
{
    const TTileGrid grid{tree.TileSize, tree.Overlap};
    std::map<int, std::vector<const TTile *>> tileRows;
    for (const TTile &tile : tiles)
        tileRows[tile.Row].push_back(&tile);
    const TImageLevel &bottom = *image.Levels.back();
    const int columns = (picture.width() + SegmentSize - 1) / SegmentSize;
    const int bands = (picture.height() + SegmentSize - 1) / SegmentSize;
    const std::unique_ptr<IOperationProgress> progress =
        image.Editor.StartProgress(QStringLiteral("Cutting level %1").arg(bottom.Level), qint64(columns) * bands);
    TSilentProgress silent;
    std::map<int, std::vector<QImage>> decoded; // tile row -> pictures, in the order of tileRows
    for (int band = 0; band < bands; ++band) {
        const int top = band * SegmentSize;
        // The tile rows this band overlaps, decoded once each.
        std::vector<int> rows;
        for (const auto &[row, rowTiles] : tileRows)
            if (grid.Start(row) < top + SegmentSize && grid.Start(row) + rowTiles.front()->Size.height() > top)
                rows.push_back(row);
        for (int row : rows) {
            if (decoded.count(row))
                continue;
            const std::vector<const TTile *> &rowTiles = tileRows[row];
            std::vector<QImage> &pictures = decoded[row];
            pictures.resize(rowTiles.size());
            RunInParallel(silent, qsizetype(rowTiles.size()), false, [&](qsizetype i) {
                pictures[size_t(i)] = ReadTilePicture(tree, rowTiles[size_t(i)]->Path, nullptr);
            }).ThrowFailure();
        }
        QImage strip(columns * SegmentSize, SegmentSize, QImage::Format_RGB32);
        strip.fill(Qt::white);
        std::vector<bool> reached(size_t(columns), false);
        {
            QPainter painter(&strip);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (int row : rows) {
                const std::vector<const TTile *> &rowTiles = tileRows[row];
                for (size_t i = 0; i < rowTiles.size(); ++i) {
                    const QImage &tile = decoded[row][i];
                    const int left = grid.Start(rowTiles[i]->Column);
                    painter.drawImage(left, grid.Start(row) - top, tile);
                    for (int c = std::max(0, left / SegmentSize);
                         c < columns && c * SegmentSize < left + tile.width(); ++c)
                        reached[size_t(c)] = true;
                }
            }
        }
        // Rows that no later band reaches are let go.
        for (auto it = decoded.begin(); it != decoded.end();)
            it = grid.Start(it->first) + tileRows[it->first].front()->Size.height() <= top + SegmentSize
                     ? decoded.erase(it)
                     : std::next(it);
        RunInParallel(*progress, columns, true, [&](qsizetype c) {
            if (!reached[size_t(c)])
                return;
            TJpegSegment segment;
            segment.Assign(strip.copy(int(c) * SegmentSize, 0, SegmentSize, SegmentSize));
            StoreSegment(change, bottom, int(c), band, segment);
        }).ThrowFailure();
    }
}

// The levels above a cut deepest level, rebuilt from it by Regen over the whole level. A parent whose
// children do not all exist gets its missing quarters from its ancestors, which on a new image are all
// empty: white, as the white beyond a picture that create leaves.
void RebuildUpperLevels(TImageChange &change, TSegmentImage &image)
{
    TImageLevel &bottom = *image.Levels.back();
    RegenerateUpLevels(change, bottom, TCellRect{0, 0, bottom.Division - 1, bottom.Division - 1});
}

[[noreturn]] void OutsideGrid(const TTile &tile)
{
    throw TMorveltError(QStringLiteral("the tile %1 lies outside the grid of its level").arg(Native(tile.Path)));
}

} // namespace

TFromTilesOutcome CreateFromTiles(IImageEditor &editor, const TFromTilesOptions &options)
{
    TTileTree tree = TileLayouts::ReadTileTree(options.Tiles, options.Layout);
    TFromTilesOutcome outcome;
    outcome.Layout = tree.Layout;
    const bool dzi = tree.Layout == TLayout::Dzi;

    // A Deep Zoom tree of 256-pixel tiles without overlap keeps our levels from its level 8 down; any
    // other Deep Zoom tree is cut anew from its deepest level. The other layouts are cut anew when their
    // deepest tiles are of another size.
    const bool dziAsSegments = dzi && tree.TileSize == SegmentSize && tree.Overlap == 0 && tree.DeepestLevel >= DziLevelOf256;
    const int firstZ = dzi ? (dziAsSegments ? DziLevelOf256 : tree.DeepestLevel) : tree.FirstLevel;
    std::vector<TTile> tiles = CheckedTiles(editor, tree, firstZ, tree.DeepestLevel);
    if (tiles.empty())
        throw TMorveltError(QStringLiteral("no tiles in %1").arg(Native(options.Tiles)));
    if (!dzi)
        for (const TTile &tile : tiles)
            if (tile.Z == tree.DeepestLevel)
                tree.TileSize = std::max({tree.TileSize, tile.Size.width(), tile.Size.height()});
    outcome.Recut = dzi ? !dziAsSegments : tree.TileSize != SegmentSize;

    if (!outcome.Recut) {
        const int levels = tree.DeepestLevel - (dzi ? DziLevelOf256 : 0) + 1;
        for (const TTile &tile : tiles) {
            const qint64 division = qint64(1) << (tile.Z - (dzi ? DziLevelOf256 : 0));
            if (tile.Column >= division || tile.Row < 0 || tile.Row >= division)
                OutsideGrid(tile);
            if (tile.Size.width() > SegmentSize || tile.Size.height() > SegmentSize)
                throw TMorveltError(QStringLiteral("the tile %1 is larger than the tiles of its level").arg(Native(tile.Path)));
        }
        TAdoptedImage made(editor, options.Folder, levels);
        AdoptTiles(made.Change, *made.Image, tree, tiles, firstZ);
        made.Keep();
        outcome.Levels = levels;
        return outcome;
    }

    // The deepest level's picture: as the descriptor says, else as far as its tiles reach.
    std::erase_if(tiles, [&](const TTile &tile) { return tile.Z != tree.DeepestLevel; });
    const TTileGrid grid{tree.TileSize, tree.Overlap};
    QSize picture = tree.PictureSize;
    if (!picture.isValid())
        for (const TTile &tile : tiles)
            picture = picture.expandedTo(QSize(grid.Start(tile.Column) + tile.Size.width(), grid.Start(tile.Row) + tile.Size.height()));
    for (const TTile &tile : tiles)
        if (tile.Row < 0 || grid.Start(tile.Column) >= picture.width() || grid.Start(tile.Row) >= picture.height())
            OutsideGrid(tile);
    const int levels = LevelsForSide(std::max(picture.width(), picture.height()));
    if (levels > 31)
        throw TMorveltError(QStringLiteral("the tiles of %1 make a picture larger than a segment image can hold").arg(Native(options.Tiles)));
    TAdoptedImage made(editor, options.Folder, levels);
    RecutDeepestLevel(made.Change, *made.Image, tree, tiles, picture);
    RebuildUpperLevels(made.Change, *made.Image);
    made.Keep();
    outcome.Levels = levels;
    return outcome;
}
