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
// All or nothing. Before any file moves, every level's target is checked: "target place is out of
// bound", then (without withDown) "source place has a down level segments" and "target place has a down
// level segments", then "target place has a non-empty segments" for segment files in the target outside
// the region; then every source file is read ("could not delete segment - " and the path for an entry
// under a cell's name that is no file, or the decoder's error for one that is no JPEG). A failure while
// the files move (the file system's error for the target) puts every level's files back as they were
// and passes the error on.
//
// Each file moves by a rename within its level folder, under its spelling, in the order a memory move
// uses for overlapping ranges, so each target name is free when its file arrives: at every instant each
// moved segment is one complete file, at its source or at its target cell. The renames go through
// change, which names what was moved. Returns the number of segment files moved.
qint64 MoveSegments(TImageChange &change, TImageLevel &level, const TCellRect &source, qint64 dx, qint64 dy, bool withDown);
