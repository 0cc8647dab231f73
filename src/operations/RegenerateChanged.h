#pragma once

#include "operations/ParentComposition.h"

#include <QtGlobal>

class TSegmentImage;

// Rebuilds exactly the ancestors of every cell in the image's record of changed cells, one level step at
// a time from the deepest changed level up to level 0, each parent composed from its children as Regen
// does, except that a child the record says was removed is white in its quarter, a parent whose four
// children were all removed is removed too (and counts as removed for its own parent), and a missing
// ancestor is rebuilt from the levels above, level 0 included. The cells whose parents a step rebuilt
// leave the record and the rebuilt parents enter it, so a Cancel (between cells, as in Regen) or a
// failure keeps in the record what is still to do. Answers how many segments it wrote or removed.
qint64 RegenerateChanged(TSegmentImage &image);

// Brings the image's record up to date after parents were rebuilt: the children of each written or
// removed parent leave it (a child recorded as removed only when whiteForRemoved: its quarter was drawn
// white, not filled from the parent's old picture), and the parents enter it, their own ancestors
// waiting for the next level step; level 0 has no ancestors and is not recorded.
void RecordRebuiltParents(TSegmentImage &image, const TWrittenCells &written, const TWrittenCells &removed,
                          bool whiteForRemoved);
