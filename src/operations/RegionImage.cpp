#include "operations/RegionImage.h"

#include "platform/JpegBandWriter.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include <QPainter>

#include <algorithm>
#include <vector>

QString RegionImageFileName(const TImageLevel &level)
{
    return QStringLiteral("ExportedRegions/Region_%1_%2_%3_%4_%5_%6.jpg")
        .arg(level.Image.ImageId)
        .arg(level.Level)
        .arg(level.SelX1)
        .arg(level.SelY1)
        .arg(level.SelX2)
        .arg(level.SelY2);
}

void ComposeRegion(TImageLevel &level, TJpegBandWriter &writer)
{
    const int x1 = level.SelX1, x2 = level.SelX2, y1 = level.SelY1, y2 = level.SelY2;
    const int width = level.SegmentWidth, height = level.SegmentHeight;
    level.LoadSegments(x1, x2, y1, y2);

    // A band is one row of segments. Pictures higher than a segment also reach into the bands below;
    // they are kept decoded, in drawing order, for as long as they do, so each segment is decoded once.
    struct TReaching {
        QPoint Cell;
        QImage Picture;
    };
    std::vector<TReaching> reachingDown;
    QImage band((x2 - x1 + 1) * width, height, QImage::Format_RGB32);
    if (band.isNull())
        throw TMorveltError(QStringLiteral("not enough memory for a band of %1 x %2 pixels").arg(band.width()).arg(height));
    for (int y = y1; y <= y2; ++y) {
        const int bandTop = (y - y1) * height;
        const auto topInBand = [&](QPoint cell) { return QPoint((cell.x() - x1) * width, (cell.y() - y1) * height - bandTop); };
        band.fill(Qt::white);
        QPainter painter(&band);
        std::erase_if(reachingDown, [&](const TReaching &reaching) { return topInBand(reaching.Cell).y() + reaching.Picture.height() <= 0; });
        for (const TReaching &reaching : reachingDown)
            painter.drawImage(topInBand(reaching.Cell), reaching.Picture);
        for (int x = x1; x <= x2; ++x) {
            const TJpegSegment *segment = level.Segment(x, y);
            if (!segment || segment->IsEmpty())
                continue;
            QImage picture = segment->Decode();
            painter.drawImage(topInBand(QPoint(x, y)), picture);
            if (picture.height() > height)
                reachingDown.push_back({QPoint(x, y), std::move(picture)});
        }
        painter.end();
        writer.WriteBand(band);
    }
}

QString WriteRegionImage(TImageLevel &level)
{
    const int columns = level.SelX2 - level.SelX1 + 1, rows = level.SelY2 - level.SelY1 + 1;
    if (columns > MaxRegionImageSegments || rows > MaxRegionImageSegments)
        throw TMorveltError(QStringLiteral("a region picture can be at most %1 segments (%2 pixels) a side, "
                                           "the selection is %3 x %4 segments")
                                .arg(MaxRegionImageSegments).arg(TJpegBandWriter::MaxSide).arg(columns).arg(rows));
    const QString file = RegionImageFileName(level);
    TJpegBandWriter writer(file, columns * level.SegmentWidth, rows * level.SegmentHeight);
    ComposeRegion(level, writer);
    writer.Commit();
    return file;
}

void SaveSelectionImage(TImageLevel &level)
{
    if (level.SelX1 != -1)
        WriteRegionImage(level);
}
