/*
 * Looks up which cells of a block are stale and paints a triangle in a cell's top-right corner,
 * either straight into its picture or as one-pixel-high rectangles for a painter. Both ways make
 * row r side - r pixels wide, ending at the right edge. Rectangles from several cells can gather
 * in one vector before a single draw call.
 */
#include "view/StaleMarks.h"

#include "change/ChangeRecord.h"
#include "platform/ClippedDrawing.h"
#include "pyramid/ImageLevel.h"

#include <QPainter>

#include <algorithm>

TStaleCells::TStaleCells(const TChangeRecord &record, int level, const TCellRect &block) : Block(block)
{
    // Otherwise Stale remains empty, and Contains answers false for every cell.
    if (record.DeepestLevel() > level && !block.IsEmpty())
        Stale = record.StaleCellsIn(level, int(block.X1), int(block.Y1), int(block.X2), int(block.Y2));
}

bool TStaleCells::Contains(qint64 x, qint64 y) const
{
    // Row by row from the block's corner, so the cell must lie inside the block: with width 3 and
    // corner (4, 2), cell (5, 3) is entry 4.
    return !Stale.empty() && Stale[size_t((y - Block.Y1) * Block.Width() + (x - Block.X1))];
}

void DrawStaleMarkInto(QImage &picture, int side)
{
    const QImage::Format format = picture.format();
    // The fill below writes 32-bit QRgb pixels, so other formats are converted first.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    // Keeps the rows and the fill within a picture smaller than the mark.
    side = std::min({side, picture.width(), picture.height()});
    for (int row = 0; row < side; ++row) {
        QRgb *line = reinterpret_cast<QRgb *>(picture.scanLine(row));
        std::fill(line + picture.width() - (side - row), line + picture.width(), TImageLevel::StaleMarkColour);
    }
}

void AddStaleMarkRows(std::vector<QRect> &rows, const QRect &area, qint64 right, qint64 top, qint64 side)
{
    for (qint64 row = 0; row < side; ++row) {
        const QRect line = Clipped(area, {right - (side - row), top + row, side - row, 1});
        if (!line.isEmpty())
            rows.push_back(line);
    }
}

void DrawStaleMarkRows(QPainter &surface, const std::vector<QRect> &rows)
{
    if (rows.empty())
        return;
    surface.save();
    // A pen would outline each rectangle as well.
    surface.setPen(Qt::NoPen);
    surface.setBrush(QColor::fromRgb(TImageLevel::StaleMarkColour));
    surface.drawRects(rows.data(), int(rows.size()));
    surface.restore();
}

qint64 StaleMarkSide(qint64 cellSize)
{
    // Large enough to see on the smallest cells of an upper level, never more than a quarter of a cell.
    return std::min<qint64>(std::max<qint64>(cellSize / 4, 1), 24);
}
