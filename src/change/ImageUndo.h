#pragma once

#include "change/ImageHistory.h"

#include <optional>

class TImageChange;
class TSegmentImage;

// Undo and Redo of the image's history, shared by every editor of the image. Each runs in a change of
// its own, opened as a replay ("Undo", "Redo"): it holds the image's lock and keeps the view in step.

// The step Undo would undo (the newest in effect), and the one Redo would redo; none when there is none.
std::optional<ImageHistory::TStep> StepToUndo(const QString &imageFolder);
std::optional<ImageHistory::TStep> StepToRedo(const QString &imageFolder);

// Puts back the newest step in effect: every file it replaced or removed comes back byte for byte,
// every file it made goes, a level it added or removed is removed or added again. Returns the step;
// fails with "nothing to undo" when there is none. A kill part-way leaves the step in effect: Undo
// again finishes it. The level of the step gets the selection it had before the step.
ImageHistory::TStep UndoStep(TImageChange &change, TSegmentImage &image);
// Applies the step after the head again, and gives its level the selection it had after the step;
// fails with "nothing to redo".
ImageHistory::TStep RedoStep(TImageChange &change, TSegmentImage &image);
