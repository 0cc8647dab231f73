/*
 * Turns a block of segments into one JPEG, built a band at a time so that the whole picture is
 * never held decoded. The size is checked first, then the writer is opened for the full pixel
 * size, filled from top to bottom and committed last. An exception on the way skips the commit.
 */
#include "operations/RegionImage.h"

#include "platform/JpegBandWriter.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include <QPainter>

#include <algorithm>
#include <vector>

QString RegionImageFileName(const TImageLevel &level, const TCellRect &region)
{
    return QStringLiteral("ExportedRegions/Region_%1_%2_%3_%4_%5_%6.jpg")
        .arg(level.Image.ImageId)
        .arg(level.Level)
        .arg(region.X1)
        .arg(region.Y1)
        .arg(region.X2)
        .arg(region.Y2);
}

void ComposeRegion(TImageLevel &level, const TCellRect &region, TJpegBandWriter &writer)
{
    const int x1 = int(region.X1), x2 = int(region.X2), y1 = int(region.Y1), y2 = int(region.Y2);
    const int width = level.SegmentWidth, height = level.SegmentHeight;
    // Loaded up front, so the loop below only looks cells up; one without a segment stays white.
    level.LoadSegments(region);

    // A band is one row of segments. Pictures higher than a segment also reach into the bands below;
    // they are kept decoded, in drawing order, for as long as they do, so each segment is decoded once.
    struct TReaching {
        QPoint Cell;
        QImage Picture;
    };
    std::vector<TReaching> reachingDown;
    // The bounds are inclusive: columns 3 to 5 make a band three segments wide.
    QImage band((x2 - x1 + 1) * width, height, QImage::Format_RGB32);
    if (band.isNull())
        throw TMorveltError(QStringLiteral("not enough memory for a band of %1 x %2 pixels").arg(band.width()).arg(height));
    for (int y = y1; y <= y2; ++y) {
        const int bandTop = (y - y1) * height;
        // Negative for a cell of an earlier row, which shifts its picture up so that only the part
        // still due falls in this band.
        const auto topInBand = [&](QPoint cell) { return QPoint((cell.x() - x1) * width, (cell.y() - y1) * height - bandTop); };
        band.fill(Qt::white);
        QPainter painter(&band);
        // With segments 256 high, a picture 600 high from the first row has its top at -256, then
        // -512, and is kept; at -768 it ends above the band and goes.
        std::erase_if(reachingDown, [&](const TReaching &reaching) { return topInBand(reaching.Cell).y() + reaching.Picture.height() <= 0; });
        // Drawn before this row's own segments, which must paint over them.
        for (const TReaching &reaching : reachingDown)
            painter.drawImage(topInBand(reaching.Cell), reaching.Picture);
        for (int x = x1; x <= x2; ++x) {
            const TJpegSegment *segment = level.Segment(x, y);
            if (!segment || segment->IsEmpty())
                continue;
            QImage picture = segment->Decode();
            painter.drawImage(topInBand(QPoint(x, y)), picture);
            // Only height matters here: what overhangs to the right is already in this band.
            if (picture.height() > height)
                reachingDown.push_back({QPoint(x, y), std::move(picture)});
        }
        painter.end();
        writer.WriteBand(band);
    }
}

QString WriteRegionImage(TImageLevel &level, const TCellRect &region)
{
    const int columns = int(region.Width()), rows = int(region.Height());
    if (columns > MaxRegionImageSegments || rows > MaxRegionImageSegments)
        throw TMorveltError(QStringLiteral("a region picture can be at most %1 segments (%2 pixels) a side, "
                                           "the selection is %3 x %4 segments")
                                .arg(MaxRegionImageSegments).arg(TJpegBandWriter::MaxSide).arg(columns).arg(rows));
    const QString file = RegionImageFileName(level, region);
    TJpegBandWriter writer(file, columns * level.SegmentWidth, rows * level.SegmentHeight);
    ComposeRegion(level, region, writer);
    writer.Commit();
    return file;
}

void SaveRegionImage(TImageLevel &level, const TCellRect &region)
{
    if (!region.IsEmpty())
        WriteRegionImage(level, region);
}
