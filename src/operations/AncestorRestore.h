#pragma once

#include "operations/KnownFiles.h"

#include <QImage>

class TImageChange;
class TImageLevel;

// Rebuilding a missing segment from its nearest ancestor file, and writing the segments a rebuild makes.

// Encodes raster (24-bit, quality 90, baseline) and writes it as the cell's segment file, replacing
// existing, the file found for it (empty for none), else creating the capital spelling; the write goes
// into written.
void WriteComposedSegment(TImageChange &change, const TImageLevel &level, QPoint cell, const QString &existing,
                          const QImage &raster, TWrites &written);

// Rebuilds segment cell of level k from its nearest ancestor file that known has, level 0 included: the
// ancestor's quarter is blown up to a full segment, level by level, and each level of the chain is
// written to its file (into written). Level 0 has no ancestor: its reconstruction is a white raster,
// written nowhere, so a chain without any ancestor file starts from white. Without writeCell the chain
// is written above cell only, for a caller that writes cell itself. Safe on a worker thread.
QImage RestoreFromAncestors(TImageChange &change, const TSegmentImage &image, int k, QPoint cell, const TKnownFiles &known,
                            TWrites &written, bool writeCell = true);
// The same on the calling thread, the written chain noted in known straight away, also when it fails.
QImage RestoreAndNote(TImageChange &change, TSegmentImage &image, int k, QPoint cell, TKnownFiles &known);

// Rebuilds segment (x, y) of level k as RestoreFromAncestors does, each level of the chain found by a
// lookup of its one cell; its grid slots dropped. The chain is written through change, the change of
// the rebuild it is part of.
QImage RestoreSegment(TImageChange &change, TSegmentImage &image, int k, int x, int y);
