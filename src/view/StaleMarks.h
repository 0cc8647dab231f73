#pragma once

#include "pyramid/CellRect.h"

#include <QImage>
#include <QRect>

#include <vector>

class QPainter;
class TChangeRecord;

// The cells of a block of one level whose descendants changed since the levels above them were
// rebuilt, from the record in memory: one lookup per cell at the most.
class TStaleCells {
public:
    TStaleCells(const TChangeRecord &record, int level, const TCellRect &block);
    bool Contains(qint64 x, qint64 y) const;

private:
    TCellRect Block;
    std::vector<char> Stale;
};

// The stale mark drawn into a cell's picture: a right triangle with legs of side device pixels along
// its top and right edges.
void DrawStaleMarkInto(QImage &picture, int side);
// The rows of the stale mark of a cell whose top-right corner is at (right, top), for drawing over it.
void AddStaleMarkRows(std::vector<QRect> &rows, const QRect &area, qint64 right, qint64 top, qint64 side);
void DrawStaleMarkRows(QPainter &surface, const std::vector<QRect> &rows);
// The length of the mark's legs on a cell of cellSize pixels.
qint64 StaleMarkSide(qint64 cellSize);
