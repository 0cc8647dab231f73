#pragma once

#include "pyramid/TileLayouts.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

class IImageEditor;

// A tile of a tree, with its size as its check found it.
struct TTile {
    int Z = 0;
    int Column = 0;
    int Row = 0;
    QString Path;
    QSize Size;
};

bool IsPngTree(const TileLayouts::TTileTree &tree);

// The tile's picture as 32-bit RGB, transparent parts on white; fails naming the tile when it cannot be
// read or is damaged (the segment decoder's rule for JPEG: no damage papered over with grey). With
// scaleDenominator 8 a JPEG still has every code read, in a raster of 1/64 the size. Sets size to the
// tile's own size when given.
QImage ReadTilePicture(const TileLayouts::TTileTree &tree, const QString &path, QSize *size, int scaleDenominator = 1);

// The tree's tiles of levels from..to, every one read and checked on all cores; their sizes noted.
std::vector<TTile> CheckedTiles(IImageEditor &editor, const TileLayouts::TTileTree &tree, int from, int to);

// The longest side of the tiles.
int LargestTileSide(const std::vector<TTile> &tiles);

// Fails naming the tile when one is larger than the tiles of its level (the tree's tile size, with the
// overlap on both sides), or, in a tree without overlap, smaller where it is not at the right or
// bottom edge of its level: a grid of tiles of one size, cut short at its edges.
void RequireFullTilesInside(const TileLayouts::TTileTree &tree, const std::vector<TTile> &tiles);
