#pragma once

#include "pyramid/CellRect.h"

#include <QtGlobal>

class TImageChange;
class TImageLevel;

// Moves the level's selection by (dx, dy) cells as MoveSegments does and, when that succeeds, moves
// the selection along. Nothing without a selection. Returns the number of segment files moved.
qint64 MoveSelection(TImageChange &change, TImageLevel &level, qint64 dx, qint64 dy, bool withDown);

// Moves the segment files of the region source of level by (dx, dy) cells, byte for byte; with
// withDown every lower level moves the region under it by the doubled shift as well. Target cells that
// belong to the region count as empty.
//
// All or nothing. Before any file is written, every level's target is checked: "target place is out of
// bound", then (without withDown) "source place has a down level segments" and "target place has a down
// level segments", then "target place has a non-empty segments" for segment files in the target outside
// the region. A failure while files are written or deleted ("could not delete segment - " and the path, or
// the file's own error) puts every level's files back as they were and passes the error on.
//
// At every instant each moved segment is in at least one complete file, at its source or at its target
// cell: targets are written first, in the order a memory move uses for overlapping ranges, and only then
// are the sources that are no targets deleted. Every file is written and deleted through change, which
// names what was moved. Returns the number of segment files moved.
qint64 MoveSegments(TImageChange &change, TImageLevel &level, const TCellRect &source, qint64 dx, qint64 dy, bool withDown);
