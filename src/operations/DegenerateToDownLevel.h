#pragma once

#include "operations/ParallelCells.h"

class TImageLevel;

// Fills the level below the selection where it has no segments: every empty child of a selected
// segment that holds a picture becomes the matching quarter of that segment, blown up to a full
// segment and written under the lower-case file name; the child's grid slot is dropped, so a later use
// reads the new file. Children that hold a picture, or whose file exists, are never overwritten; lower
// levels are not touched. Both levels' folders are listed once.
// Nothing happens without a selection or on the bottom level. The selected segments run on every core;
// the operator may stop between them, and what was written stays written, also after a failure.
// Answers how many child segments it wrote of those it planned to make.
TCellsWritten DegenerateToDownLevel(TImageLevel &level);
