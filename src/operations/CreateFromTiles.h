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

// Adopts a tile pyramid another tool made as a new segment image, with catalogue rows and level folders
// as create makes them. Tiles of 256 × 256 without overlap become the segments of their cells: JPEG
// tiles byte for byte, smaller edge tiles and PNG tiles encoded as segments, white where they do not
// reach. Tiles of another size or with overlap are cut anew: the deepest level is assembled band by band
// from the tiles each band overlaps and cut into segments, and the levels above are rebuilt from it as
// Regen does. Missing tiles stay empty cells. Every tile is read, and its header and picture checked,
// before anything is made; a damaged tile is an error naming it. A failure removes what was made.
TFromTilesOutcome CreateFromTiles(IImageEditor &editor, const TFromTilesOptions &options);
