#pragma once

#include "pyramid/CellRect.h"

class TImageChange;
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

// Deletes the segment files of region (nothing for an empty one) on level and, with the region
// doubled each level down, on every lower level, and leaves those cells without object (a later load
// finds no file: the cell is empty).
// Levels are handled from the bottom level up to level, so an interrupted Empty leaves no segment
// without its parent; within a level rows top to bottom, columns left to right, and only cells that
// have an entry cost work. A deletion that fails stops there with "could not delete segment - <path>"
// naming the entry that is left: the cells before it are empty, that cell and the ones after it (on
// its level and on the levels above) are as they were. The deletions run off the calling thread, with
// the image's progress display; the operator may stop between cells, and the cells deleted by then
// stay deleted. Every deletion goes through change, which names what was emptied.
TEmptied EmptySegments(TImageChange &change, TImageLevel &level, const TCellRect &region);
