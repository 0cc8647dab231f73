#pragma once

#include "operations/ParallelCells.h"
#include "pyramid/CellRect.h"

#include <QtGlobal>

class TImageChange;
class TImageLevel;
class TSegmentImage;

// Rebuilds, for region of level, the covering segment of every upper level up to level 0,
// one level step after another: each parent is composed at double size from the segment files of its
// four children, missing quarters filled from the parent's old picture or from one rebuilt from its
// ancestors, and scaled down to one segment. Each level's files are found once, by lookups of the
// region's cells on a level of many more files, else by one listing of its folder; the written cells'
// grid slots are dropped, so a later use reads the new file.
// Nothing happens for an empty region or on level 0. The cells of a step run on every core; the
// operator may stop between cells, and what was written stays written, also after a failure. Every file
// is written through change, which names what was rebuilt.
void RegenerateUpLevels(TImageChange &change, TImageLevel &level, const TCellRect &region);
// The same, answering how many segment files it wrote (each counted once) of the parents it planned.
TCellsWritten RegenerateUpLevelsCounted(TImageChange &change, TImageLevel &level, const TCellRect &region);
