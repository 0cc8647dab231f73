#pragma once

#include "operations/EmptyRegion.h"
#include "operations/ParallelCells.h"

#include <QString>

// The status bar's texts of what a command did.

// A count with thousands separators: 1,344.
QString CountText(qint64 n);
// "1 segment", "1,344 segments".
QString SegmentCount(qint64 n);
// "Regen: 341 segments written in 0.8 s", or "Degen stopped: 868 of 1,344 segments written".
QString WrittenOutcome(const QString &command, const TCellsWritten &written, qint64 elapsedMs);
// "Empty: 12 segments deleted on levels 5–6", or "Empty stopped: 40 of 5,376 segments deleted".
QString EmptiedOutcome(const TEmptied &emptied);
