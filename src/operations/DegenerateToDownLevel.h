#pragma once

#include "operations/ParallelCells.h"
#include "pyramid/CellRect.h"

class TImageChange;
class TImageLevel;

// Fills the level below region where it has no segments: every empty child of a region's
// segment that holds a picture becomes the matching quarter of that segment, blown up to a full
// segment and written under the lower-case file name; the child's grid slot is dropped, so a later use
// reads the new file. Children that hold a picture, or whose file exists, are never overwritten; lower
// levels are not touched. Both levels' folders are listed once.
// Nothing happens for an empty region or on the bottom level. The region's segments run on every core;
// the operator may stop between them, and what was written stays written, also after a failure.
// Every file is written through change, which names what was filled. Answers how many child segments
// it wrote of those it planned to make.
TCellsWritten DegenerateToDownLevel(TImageChange &change, TImageLevel &level, const TCellRect &region);
