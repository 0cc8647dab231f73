#pragma once

#include "pyramid/CellRect.h"

#include <QStringList>

class TImageChange;
class TImageLevel;

// The paint program Edit starts, as a program and its arguments (the picture's file name follows
// them): mspaint.exe on Windows; elsewhere the command in MORVELT_PAINT_PROGRAM when it is set,
// split into words at spaces, double quotes keeping a word with spaces together
// (QProcess::splitCommand), else kolourpaint.
QStringList PaintProgramCommand();

// Round-trips region of level through the paint program: writes the region picture (as Save does),
// starts the paint program with its relative file name and waits for it, repainting the editor; when
// the picture was saved meanwhile (its size, its last-write time or its content changed), cuts it
// back into one segment per cell of the region, white where it is smaller than the region, and
// writes them; then deletes the picture. Returns true when segments were replaced; false for an empty
// region or when the picture was not saved. Refuses a region with segment files on a lower level.
// A paint program that cannot be started fails with "could not start the paint program ..." and
// keeps the picture; no segment changes. The segments are written through change, whose lock is held
// while the paint program runs, so nobody else changes the cells being edited.
bool EditRegion(TImageChange &change, TImageLevel &level, const TCellRect &region);
