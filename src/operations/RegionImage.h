#pragma once

#include "pyramid/CellRect.h"

#include <QString>

class TImageLevel;
class TJpegBandWriter;

// The most segments a region picture holds each way: JPEG's limit of 65,500 pixels a side.
constexpr int MaxRegionImageSegments = 255;

// ExportedRegions/Region_<image id>_<level>_<X1>_<Y1>_<X2>_<Y2>.jpg, relative to the working
// directory, for region of level.
QString RegionImageFileName(const TImageLevel &level, const TCellRect &region);

// Loads every cell of region and hands the region picture to writer band by band, one row
// of segments at a time: white, with each picture drawn unscaled at its cell's top-left, rows top to
// bottom and columns left to right, so a picture larger than its cell reaches into the cells to its
// right and below until a later picture paints over it, and is clipped at the region's edge.
void ComposeRegion(TImageLevel &level, const TCellRect &region, TJpegBandWriter &writer);

// Writes the picture of region (which must hold a cell) to RegionImageFileName, replacing an earlier
// one, and returns that name. The folder ExportedRegions has to exist. A region wider or higher than
// MaxRegionImageSegments fails before anything is loaded or written.
QString WriteRegionImage(TImageLevel &level, const TCellRect &region);

// WriteRegionImage of region; nothing for an empty one.
void SaveRegionImage(TImageLevel &level, const TCellRect &region);
