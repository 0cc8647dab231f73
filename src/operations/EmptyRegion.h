#pragma once

class TImageLevel;

// Empties the selection (nothing without one) on its level and everything below it on every lower
// level; the selection stays.
void EmptySelection(TImageLevel &level);

// Deletes the segment files of the inclusive region x1..x2 × y1..y2 on level and, with the region
// doubled each level down, on every lower level, and leaves those cells without object (a later load
// finds no file: the cell is empty). Cells are handled level by level, rows top to bottom, columns
// left to right, and only cells that have a file cost work. A deletion that fails stops there with
// "could not delete segment - <path>": the cells before it are empty, that cell and the ones after it
// are as they were.
void EmptySegments(TImageLevel &level, int x1, int x2, int y1, int y2);
