#pragma once

#include "change/ImageHistory.h"

#include <QString>

class TImageLock;
class TSegmentImage;

// What a killed (or cut off) process leaves open in an image's history: a step without its end mark,
// or an Undo or Redo entered in the head and not finished. Only a holder of the image's lock takes it
// over, and only once the process that left it is gone (its session's own lock is free).
namespace InterruptedChange {

struct TTakeOver {
    // The head after the take-over (the head as it was when nothing was open).
    ImageHistory::THead Head;
    // What the next command tells the operator; empty when nothing was open.
    QString Notice;
};

// Closes what is open: a step counts as done with what it did; an interrupted Redo counts as done with
// what it did (Undo takes it back); an interrupted Undo leaves its step in effect (Undo finishes it).
// Fails, changing nothing, while the process that left it still works.
TTakeOver TakeOver(TSegmentImage &image, TImageLock &lock);

} // namespace InterruptedChange

// The notice about a step (or an Undo or Redo) that a killed process left open, as the next command on
// the image gives it once: the step is then closed as done with what it did. Empty when there is none,
// or while another process is still making it.
QString InterruptedChangeNotice(TSegmentImage &image);
