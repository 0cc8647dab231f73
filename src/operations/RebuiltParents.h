#pragma once

#include "operations/ParentComposition.h"

class TSegmentImage;

// Brings the image's record up to date after parents were rebuilt: the children of each written or
// removed parent leave it (a child recorded as removed only when whiteForRemoved: its quarter was drawn
// white, not filled from the parent's old picture), and the parents enter it, their own ancestors
// waiting for the next level step; level 0 has no ancestors and is not recorded.
void RecordRebuiltParents(TSegmentImage &image, const TWrittenCells &written, const TWrittenCells &removed,
                          bool whiteForRemoved);
