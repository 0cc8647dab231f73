#include "operations/EmptyRegion.h"

#include "platform/MorveltError.h"
#include "pyramid/ImageChange.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>

void EmptySelection(TImageLevel &level)
{
    if (level.SelX1 == -1)
        return;
    EmptySegments(level, level.SelX1, level.SelX2, level.SelY1, level.SelY2);
}

void EmptySegments(TImageLevel &level, int x1, int x2, int y1, int y2)
{
    const QString region = QStringLiteral("on level %1 (%2,%3)-(%4,%5)").arg(level.Level).arg(x1).arg(y1).arg(x2).arg(y2);
    TImageChange change(level, QStringLiteral("Empty"), QStringLiteral("Empty ") + region);
    qint64 emptied = 0;
    qint64 rx1 = x1, rx2 = x2, ry1 = y1, ry2 = y2;
    for (int k = level.Level; k < level.Image.LevelCount(); ++k) {
        TImageLevel &current = *level.Image.Levels[size_t(k)];
        // A folder named like a segment file takes the cell's name too: the cell is only empty once
        // the entry is gone, so it is deleted like a file, and a failure to do so stops the work.
        const std::vector<QPoint> occupied = TileStore::CellsWithEntriesIn(
            current.Folder(), rx1, rx2, ry1, ry2, TileStore::TEntries::AnyNamedLikeASegment);
        for (const QPoint cell : occupied) {
            const QString file = current.SegmentFileName(cell.x(), cell.y());
            try {
                change.RemoveSegment(current, cell.x(), cell.y());
                ++emptied;
            } catch (const TMorveltError &) {
                // The cells before the failing one in row order are empty now.
                current.DropSegments(rx1, rx2, ry1, cell.y() - 1);
                current.DropSegments(rx1, cell.x() - 1, cell.y(), cell.y());
                throw TMorveltError(QStringLiteral("could not delete segment - ") + QDir::toNativeSeparators(file));
            }
        }
        current.DropSegments(rx1, rx2, ry1, ry2);
        rx1 *= 2;
        rx2 = rx2 * 2 + 1;
        ry1 *= 2;
        ry2 = ry2 * 2 + 1;
    }
    change.SetDescription(QStringLiteral("Empty %1 segments ").arg(emptied) + region);
}
