#pragma once

#include <QBrush>
#include <QColor>
#include <QRect>

class QPainter;

// Drawing in view coordinates that are 64-bit: a deep level's cells are far larger than the painter's
// integers, so every rectangle is cut to the paint area before the painter sees it.

// Integer division rounding toward minus infinity, for divisors of either sign.
inline qint64 FloorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A rectangle of the view, left and top inclusive, right = Left + Width and bottom = Top + Height not.
struct TScreenRect {
    qint64 Left;
    qint64 Top;
    qint64 Width;
    qint64 Height;
};

// The part of rect inside area; empty when there is none.
QRect Clipped(const QRect &area, const TScreenRect &rect);

// Fills the rectangle's pixels inside the paint area with brush (nothing with Qt::NoBrush), then gives it
// a one-pixel outline covering exactly the pixels from its top-left corner up to, not including, its
// right and bottom. The edges are filled rather than stroked: QPainter's one-pixel stroke of a rectangle
// whose corner lies outside the surface leaves out the bottom-right corner pixel.
void DrawFramedRect(QPainter &surface, const QRect &area, const TScreenRect &rect, const QBrush &brush,
                    const QColor &outline);
