#pragma once

#include <QtGlobal>

class TImageChange;
class TSegmentImage;

// Rebuilds exactly the ancestors of every cell in the image's record of changed cells, one level step at
// a time from the deepest changed level up to level 0, each parent composed from its children as Regen
// does, except that a child the record says was removed is white in its quarter, a parent whose four
// children were all removed is removed too (and counts as removed for its own parent), and a missing
// ancestor is rebuilt from the levels above, level 0 included. The cells whose parents a step rebuilt
// leave the record and the rebuilt parents enter it, so a Cancel (between cells, as in Regen) or a
// failure keeps in the record what is still to do. Every file is written and removed through change,
// which names what was done. Answers how many segment files it wrote or removed (a parent to remove
// that had no file counts for none).
qint64 RegenerateChanged(TImageChange &change, TSegmentImage &image);
