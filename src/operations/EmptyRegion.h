#pragma once

#include <QtGlobal>

class TImageLevel;

// What Empty did: segment files deleted of those found, on levels FromLevel to ToLevel, and whether
// the operator stopped it between cells.
struct TEmptied {
    qint64 Deleted = 0;
    qint64 Found = 0;
    int FromLevel = 0;
    int ToLevel = 0;
    bool Stopped = false;
};

// Empties the selection (nothing without one) on its level and everything below it on every lower
// level; the selection stays.
TEmptied EmptySelection(TImageLevel &level);

// Deletes the segment files of the inclusive region x1..x2 × y1..y2 on level and, with the region
// doubled each level down, on every lower level, and leaves those cells without object (a later load
// finds no file: the cell is empty). Cells are handled level by level, rows top to bottom, columns
// left to right, and only cells that have a file cost work. A deletion that fails stops there with
// "could not delete segment - <path>": the cells before it are empty, that cell and the ones after it
// are as they were. The deletions run off the calling thread, with the image's progress display; the
// operator may stop between cells, and the cells deleted by then stay deleted.
TEmptied EmptySegments(TImageLevel &level, int x1, int x2, int y1, int y2);
