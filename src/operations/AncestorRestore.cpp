#include "operations/AncestorRestore.h"

#include "operations/RasterHelpers.h"
#include "platform/JpegSegment.h"
#include "change/ImageChange.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/SegmentLookup.h"

void WriteComposedSegment(TImageChange &change, const TImageLevel &level, QPoint cell, const QString &existing,
                          const QImage &raster, TWrites &written)
{
    TJpegSegment segment;
    segment.Assign(raster);
    change.WriteListedSegment(level, cell.x(), cell.y(), existing, segment.CompressedBytes());
    written.push_back({level.Level, cell});
}

QImage RestoreFromAncestors(TImageChange &change, const TSegmentImage &image, int k, QPoint cell, const TKnownFiles &known,
                            TWrites &written, bool writeCell)
{
    const TImageLevel &level = *image.Levels[size_t(k)];
    if (k == 0)
        return NewRaster(level.SegmentWidth, level.SegmentHeight);
    // Level 0 is read like every other ancestor; without its file the chain starts from white.
    const QPoint parentCell(cell.x() / 2, cell.y() / 2);
    const QImage source = known.Has(k - 1, parentCell) ? LoadJpegAsBitmap(known.Path(k - 1, parentCell))
                                                       : RestoreFromAncestors(change, image, k - 1, parentCell, known, written);
    // The quadrant of the cell within its parent, blown up to the whole segment.
    QImage out = NewRaster(level.SegmentWidth, level.SegmentHeight);
    const int halfWidth = HalfToEven(source.width()), halfHeight = HalfToEven(source.height());
    DrawScaled(out, source, 0, 0, out.width(), out.height(), HalfToEven(source.width() * (cell.x() % 2)),
               HalfToEven(source.height() * (cell.y() % 2)), halfWidth, halfHeight);
    if (writeCell)
        WriteComposedSegment(change, level, cell, known.Has(k, cell) ? known.Path(k, cell) : QString(), out, written);
    return out;
}

QImage RestoreAndNote(TImageChange &change, TSegmentImage &image, int k, QPoint cell, TKnownFiles &known)
{
    TWrites written;
    try {
        QImage out = RestoreFromAncestors(change, image, k, cell, known, written);
        NoteWrites(image, written, known);
        return out;
    } catch (...) {
        NoteWrites(image, written, known);
        throw;
    }
}

QImage RestoreSegment(TImageChange &change, TSegmentImage &image, int k, int x, int y)
{
    // Rebuilt from their ancestors, the cells of the chain leave nothing waiting above them.
    change.RecordsChangedCellsItself();
    // The chain reads the ancestors of (x, y) only: each of their levels is looked up for that one cell.
    TKnownFiles known(image);
    for (int j = 0; j <= k; ++j) {
        const int shift = k - j;
        known.AddFound(j, SegmentLookup::SegmentFilesIn(image.Levels[size_t(j)]->Folder(),
                                                        TCellRect::Cell(x >> shift, y >> shift)));
    }
    return RestoreAndNote(change, image, k, QPoint(x, y), known);
}
