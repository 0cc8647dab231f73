/*
 * Decodes the tiles of a tile tree and checks their sizes. ReadTilePicture turns one PNG or JPEG
 * file into a picture or an error; CheckedTiles runs it in parallel over the tiles of a range of
 * levels and keeps only their sizes. LargestTileSide and RequireFullTilesInside work on that list
 * without opening a file again, so they depend on the sizes being filled in.
 */
#include "operations/TileChecks.h"

#include "operations/ParallelCells.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/OperationProgress.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QPainter>

#include <map>

using TileLayouts::TTileTree;

namespace {

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A PNG tile read whole by Qt's reader, transparent parts on white; empty with the reason in failure
// when it cannot be read.
QImage ReadPng(const QByteArray &bytes, QString &failure, bool &damaged)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "PNG");
    QImage picture = reader.read();
    if (picture.isNull()) {
        failure = reader.errorString();
        // Only these two errors count as damage; for the others, such as a device error, the
        // message says that the tile could not be read.
        damaged = reader.error() == QImageReader::InvalidDataError || reader.error() == QImageReader::UnknownError;
        return {};
    }
    if (!picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_RGB32);
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    // The painter is a temporary, so it has finished with flat before flat is returned.
    QPainter(&flat).drawImage(0, 0, picture);
    return flat;
}

} // namespace

bool IsPngTree(const TTileTree &tree)
{
    return tree.Suffix.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
}

QImage ReadTilePicture(const TTileTree &tree, const QString &path, QSize *size, int scaleDenominator)
{
    const QByteArray bytes = FileSystem::ReadWholeFile(path);
    QImage picture;
    QString failure;
    // Starts true because an error from the JPEG decoder counts as damage; only ReadPng can set it
    // to false.
    bool damaged = true;
    if (IsPngTree(tree)) {
        picture = ReadPng(bytes, failure, damaged);
        if (size)
            *size = picture.size();
    } else {
        try {
            TJpegSegment jpeg;
            jpeg.LoadFromBytes(bytes);
            picture = jpeg.Decode(scaleDenominator);
            // The size comes from the JPEG itself, since picture may be scaled down: at
            // denominator 8 a tile of 256 pixels decodes to 32.
            if (size)
                *size = QSize(jpeg.Width(), jpeg.Height());
        } catch (const TMorveltError &error) {
            failure = error.message();
        }
    }
    if (!failure.isEmpty())
        throw TMorveltError((damaged ? QStringLiteral("the tile %1 is damaged: %2") : QStringLiteral("could not read the tile %1: %2"))
                                .arg(Native(path), failure));
    return picture;
}

std::vector<TTile> CheckedTiles(IImageEditor &editor, const TTileTree &tree, int from, int to)
{
    // Tiles of any size: memory is the operator's call, as for the picture of create.
    QImageReader::setAllocationLimit(0);
    // The list is complete before the parallel part starts, so it does not reallocate there, and
    // each call writes only the Size of its own tile; no lock is needed.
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

// Gives 0 for an empty list.
int LargestTileSide(const std::vector<TTile> &tiles)
{
    int side = 0;
    for (const TTile &tile : tiles)
        side = std::max({side, tile.Size.width(), tile.Size.height()});
    return side;
}

void RequireFullTilesInside(const TTileTree &tree, const std::vector<TTile> &tiles)
{
    // With a tile size of 254 and an overlap of 1, full is 256; without overlap it is the tile
    // size itself.
    const qint64 full = qint64(tree.TileSize) + 2 * qint64(tree.Overlap);
    // Per level, its last column and row.
    std::map<int, std::pair<int, int>> edges;
    for (const TTile &tile : tiles) {
        // The first tile of a level enters 0 and 0; later ones find that entry and raise it. The
        // edges are thus those of the tiles listed.
        auto &[column, row] = edges.try_emplace(tile.Z, 0, 0).first->second;
        column = std::max(column, tile.Column);
        row = std::max(row, tile.Row);
    }
    for (const TTile &tile : tiles) {
        const QSize size = tile.Size;
        if (size.width() > full || size.height() > full)
            throw TMorveltError(QStringLiteral("the tile %1 is larger than the tiles of its level").arg(Native(tile.Path)));
        const auto [lastColumn, lastRow] = edges.at(tile.Z);
        // With full at 256 and a last column of 3, a tile 200 wide passes in column 3 and fails in
        // column 2. A tree with overlap skips this test, as its outer tiles lack the overlap on
        // their outer sides.
        if (tree.Overlap == 0 && ((size.width() < full && tile.Column < lastColumn) || (size.height() < full && tile.Row < lastRow)))
            throw TMorveltError(QStringLiteral("the tile %1 is %2 × %3 pixels, smaller than the %4-pixel tiles of its level, "
                                               "and not at its edge")
                                    .arg(Native(tile.Path))
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(full));
    }
}
