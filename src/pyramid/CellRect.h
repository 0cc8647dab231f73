#pragma once

#include <QPoint>
#include <QtGlobal>

#include <algorithm>

// Row order of cells: rows outer, columns inner.
inline bool InRowOrder(QPoint a, QPoint b)
{
    return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
}

// An inclusive rectangle of cells of one level, x1..x2 × y1..y2. 64-bit, so that the same area some
// levels down, or a shifted one, never overflows before it is checked against a grid of 2^30 cells a side.
// A rectangle with x2 < x1 or y2 < y1 holds no cell.
struct TCellRect {
    qint64 X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;

    static TCellRect Cell(qint64 x, qint64 y) { return {x, y, x, y}; }

    bool IsEmpty() const { return X2 < X1 || Y2 < Y1; }
    qint64 Width() const { return IsEmpty() ? 0 : X2 - X1 + 1; }
    qint64 Height() const { return IsEmpty() ? 0 : Y2 - Y1 + 1; }
    qint64 CellCount() const { return Width() * Height(); }
    bool Contains(qint64 x, qint64 y) const { return X1 <= x && x <= X2 && Y1 <= y && y <= Y2; }

    // The same area one level down: every cell has four children there.
    TCellRect Down() const { return {2 * X1, 2 * Y1, 2 * X2 + 1, 2 * Y2 + 1}; }
    // The cells one level up that hold a part of this area: every bound halved, rounding down.
    TCellRect Up() const { return {X1 >> 1, Y1 >> 1, X2 >> 1, Y2 >> 1}; }
    TCellRect Shifted(qint64 dx, qint64 dy) const { return {X1 + dx, Y1 + dy, X2 + dx, Y2 + dy}; }
    TCellRect Intersected(const TCellRect &other) const
    {
        return {std::max(X1, other.X1), std::max(Y1, other.Y1), std::min(X2, other.X2), std::min(Y2, other.Y2)};
    }
    // The part that lies on a level of division × division cells.
    TCellRect ClippedTo(qint64 division) const { return Intersected({0, 0, division - 1, division - 1}); }

    // Calls visit(x, y) for every cell, rows outer and columns inner, until it returns false; false then.
    template <typename Visit>
    bool ForEachCell(Visit &&visit) const
    {
        for (qint64 y = Y1; y <= Y2; ++y)
            for (qint64 x = X1; x <= X2; ++x)
                if (!visit(x, y))
                    return false;
        return true;
    }

    bool operator==(const TCellRect &) const = default;
};
