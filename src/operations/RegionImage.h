#pragma once

#include <QString>

class TImageLevel;
class TJpegBandWriter;

// The most segments a region picture holds each way: JPEG's limit of 65,500 pixels a side.
constexpr int MaxRegionImageSegments = 255;

// ExportedRegions/Region_<image id>_<level>_<X1>_<Y1>_<X2>_<Y2>.jpg, relative to the working
// directory, for the level's selection.
QString RegionImageFileName(const TImageLevel &level);

// Loads every cell of the selection and hands the region picture to writer band by band, one row
// of segments at a time: white, with each picture drawn unscaled at its cell's top-left, rows top to
// bottom and columns left to right, so a picture larger than its cell reaches into the cells to its
// right and below until a later picture paints over it, and is clipped at the region's edge.
void ComposeRegion(TImageLevel &level, TJpegBandWriter &writer);

// Writes the selection's region picture (the level must have a selection) to RegionImageFileName,
// replacing an earlier one, and returns that name. The folder ExportedRegions has to exist. A
// selection wider or higher than MaxRegionImageSegments fails before anything is loaded or written.
QString WriteRegionImage(TImageLevel &level);

// WriteRegionImage of the selection; nothing without one.
void SaveSelectionImage(TImageLevel &level);
