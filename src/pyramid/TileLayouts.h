#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// The standard layouts of tile pyramids that viewers and other tools read and write. A tile tree has
// levels numbered as its layout numbers them; level z of the XYZ, TMS and Google layouts is a grid of
// 2^z × 2^z tiles, Deep Zoom level d is the picture at 2^(d - D) of its size, D being the deepest level.
//
//   XYZ     z/x/y.SUFFIX                x = column, y = row
//   TMS     z/x/y.SUFFIX                y = 2^z - 1 - row (rows counted from the bottom)
//   Google  z/y/x.SUFFIX                row folder first
//   DZI     NAME_files/d/x_y.SUFFIX     with the descriptor NAME.dzi
namespace TileLayouts {

enum class TLayout { Xyz, Tms, Google, Dzi };

// "xyz", "tms", "google", "dzi"; nullopt for any other name.
std::optional<TLayout> LayoutNamed(const QString &name);
QString NameOf(TLayout layout);

// The path of tile (column, row) of level z, relative to the tree's level folders (for DZI the
// NAME_files folder).
QString TilePath(TLayout layout, int z, int column, int row, const QString &suffix);

// A tile tree on disk, as far as reading it needs.
struct TTileTree {
    TLayout Layout = TLayout::Xyz;
    // The folder holding the level folders.
    QString LevelsRoot;
    // File suffix of the tiles, without the dot ("jpg", "jpeg", "png").
    QString Suffix;
    // Level numbers of the tree, shallowest and deepest.
    int FirstLevel = 0;
    int DeepestLevel = 0;
    // DZI: from the descriptor; other layouts: 0 until the caller reads a tile.
    int TileSize = 0;
    int Overlap = 0;
    // DZI: the picture's size at the deepest level; invalid for the other layouts.
    QSize PictureSize;

    QString TileFile(int z, int column, int row) const;
    // Calls visit(column, row, path) for every tile of level z, in no particular order. Names that are
    // not tiles of the layout are passed over; a folder that cannot be listed fails naming it. A tile or
    // folder that is a symbolic link is followed within the tree (path is then where it leads) and fails
    // naming it when it leads out of LevelsRoot.
    void ForEachTile(int z, const std::function<void(int column, int row, const QString &path)> &visit) const;
};

// Reads the tree in folder: the layout given, else the one its marks tell (a .dzi descriptor, vips's
// blank.png for Google, gdal2tiles's tilemapresource.xml for TMS, else XYZ), its suffix and its levels.
// Fails with a message naming folder when it holds no tile tree of that layout, and naming the
// descriptor when it is no Deep Zoom descriptor of JPEG or PNG tiles or its overlap is not less than
// its tile size.
TTileTree ReadTileTree(const QString &folder, std::optional<TLayout> layout);

// The Deep Zoom descriptor of a width × height picture made of tiles of tileSize with overlap.
QByteArray DziDescriptor(qint64 width, qint64 height, int tileSize, int overlap, const QString &format);

} // namespace TileLayouts
