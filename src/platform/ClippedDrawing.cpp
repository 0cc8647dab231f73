/*
 * Cuts 64-bit view rectangles to the paint area and fills what remains; DrawFramedRect passes its
 * interior and each of its four edges through Clipped.
 */
#include "platform/ClippedDrawing.h"

#include <QPainter>

#include <algorithm>

QRect Clipped(const QRect &area, const TScreenRect &rect)
{
    const qint64 l = std::max<qint64>(rect.Left, area.left());
    const qint64 t = std::max<qint64>(rect.Top, area.top());
    // Exclusive edges, where QRect::right() would be one less. An area 100 wide from 0 and a rect
    // from 90 with width 50 give min(140, 100) = 100, so 10 columns remain.
    const qint64 r = std::min<qint64>(rect.Left + rect.Width, qint64(area.left()) + area.width());
    const qint64 b = std::min<qint64>(rect.Top + rect.Height, qint64(area.top()) + area.height());
    if (r <= l || b <= t)
        return {};
    // The values now lie within area, so they fit an int.
    return QRect(int(l), int(t), int(r - l), int(b - t));
}

void DrawFramedRect(QPainter &surface, const QRect &area, const TScreenRect &rect, const QBrush &brush,
                    const QColor &outline)
{
    const auto [left, top, width, height] = rect;
    const QRect inside = Clipped(area, rect);
    if (!inside.isEmpty() && brush.style() != Qt::NoBrush)
        surface.fillRect(inside, brush);
    for (const TScreenRect edge : {TScreenRect{left, top, width, 1}, TScreenRect{left, top + height - 1, width, 1},
                                   TScreenRect{left, top, 1, height}, TScreenRect{left + width - 1, top, 1, height}})
        if (const QRect clipped = Clipped(area, edge); !clipped.isEmpty())
            surface.fillRect(clipped, outline);
}
