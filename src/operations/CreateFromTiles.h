#pragma once

#include "pyramid/TileLayouts.h"

#include <QString>

#include <optional>

class IImageEditor;

struct TFromTilesOptions {
    // The tile tree: its folder (for Deep Zoom the folder of NAME.dzi, or the descriptor itself).
    QString Tiles;
    // The new image's folder: new or empty, its last name the image id.
    QString Folder;
    // The tree's layout; found from the tree when not given.
    std::optional<TileLayouts::TLayout> Layout;
};

struct TFromTilesOutcome {
    int Levels = 0;
    TileLayouts::TLayout Layout = TileLayouts::TLayout::Xyz;
    // Whether the tiles were cut anew (another tile size, or overlap) rather than taken as segments.
    bool Recut = false;
};

// Adopts a tile pyramid another tool made as a new segment image, built as create builds one: in a
// hidden folder beside the final one with the rows of all levels in one transaction, put in place with
// one rename, so a failed or killed adoption leaves nothing that blocks the id. Tiles of 256 × 256
// without overlap become the segments of their cells, zoom z on level z (Deep Zoom level z + 8): JPEG
// tiles as they are, hard-linked on the same file system and copied across file systems; smaller edge
// tiles and PNG tiles encoded as segments, white where they do not reach. Such a tree must start at
// zoom 0. Tiles of another size or with overlap are cut anew: the deepest level is assembled band by
// band from the tiles each band overlaps, and it and the levels above are written as create writes
// them. Missing tiles stay empty cells. Every tile is read, and its header and picture checked, before
// anything is made; a damaged tile, one that does not fit the grid of its level, a symbolic link out of
// the tree, or a picture wider than a row of segments memory can hold is an error naming the file and
// the reason.
TFromTilesOutcome CreateFromTiles(IImageEditor &editor, const TFromTilesOptions &options);
