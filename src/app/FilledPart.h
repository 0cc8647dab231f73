#pragma once

#include <QRectF>

#include <optional>

class TImageLevel;

// The part of a level that holds segments, for Fit: the bounding box of the cells with files, in parts
// of the level's width and height (the whole grid is 0, 0, 1, 1). It comes from one listing of the
// level's folder when that folder is small; else from the nearest level above whose folder is, whose
// box covers the same part of the picture at a coarser grid. Nothing when that level has no segments.
namespace FilledPart {

// A level folder of up to about this many entries is listed for its box: some milliseconds.
inline constexpr qint64 SmallFolderEntries = 1 << 16;

std::optional<QRectF> Of(const TImageLevel &level);

} // namespace FilledPart
