#pragma once

#include "change/ImageHistory.h"

class TSegmentImage;

// What Undo and Redo check before they change anything. The history is read as untrusted input: any
// process that can write the image folder can write it, and an older version may have written it. Each
// check fails with a message naming the first problem it finds.
namespace HistoryChecks {

// The head names no step, or one the history has; its serial can still grow. Else the history is
// damaged.
void CheckHead(const QString &imageFolder, const ImageHistory::THead &head);

// Every line of the step reads, every entry names a level the image has and a cell of that level, and
// the kept files are the step's own. Then, going through the entries as the replay will: every file
// Undo (Redo) is about to replace or remove is what the step (its Undo) left there, or already what the
// replay puts there (an entry a kill cut off); a file changed since is refused as
// "x0y0.jpg on level 6 changed after Empty (step 12); nothing was undone". Every kept file the replay
// needs is there and is the file the step kept.
//
// Entries of older histories carry no sizes and hashes: for them only the names, the levels and the
// presence of the kept files are checked, not what the files hold.
void CheckUndo(const TSegmentImage &image, const ImageHistory::TStep &step);
void CheckRedo(const TSegmentImage &image, const ImageHistory::TStep &step);

} // namespace HistoryChecks
