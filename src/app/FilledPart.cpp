#include "app/FilledPart.h"

#include "pyramid/CellRect.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/SegmentLookup.h"
#include "pyramid/TileStore.h"

namespace FilledPart {

namespace {

// The bounding box of the cells of the level's grid that have files; none without any.
TCellRect FilledCells(const TImageLevel &level)
{
    TCellRect box;
    TileStore::ForEachSegmentFile(level.Folder(), [&](int x, int y) {
        // A name past the grid is no cell of the level.
        if (!level.IsValidCell(x, y))
            return true;
        box = box.IsEmpty() ? TCellRect::Cell(x, y)
                            : TCellRect{std::min<qint64>(box.X1, x), std::min<qint64>(box.Y1, y),
                                        std::max<qint64>(box.X2, x), std::max<qint64>(box.Y2, y)};
        return true;
    });
    return box;
}

} // namespace

std::optional<QRectF> Of(const TImageLevel &level)
{
    // Level 0 has one cell, so some level at or above this one is always small enough.
    const TImageLevel *listed = &level;
    while (listed->Level > 0 && SegmentLookup::EstimatedEntries(listed->Folder()) > SmallFolderEntries)
        listed = listed->Image.Levels[listed->Level - 1].get();
    const TCellRect box = FilledCells(*listed);
    if (box.IsEmpty())
        return std::nullopt;
    const double division = listed->Division;
    return QRectF(box.X1 / division, box.Y1 / division, box.Width() / division, box.Height() / division);
}

} // namespace FilledPart
