#pragma once

#include "pyramid/CellRect.h"

#include <QPoint>
#include <QString>

#include <vector>

class TImageChange;
class TImageLevel;

// The name Export gives the segment of cell (x, y): x<col>y<row>.jpg.
QString ExchangeFileName(int x, int y);

// Export: writes every segment of region that holds a picture to folder as ExchangeFileName of its
// cell, replacing files of that name, rows top to bottom and columns left to right; its bytes are
// copied unchanged, as the store held them at one moment: a file that another editor put in place,
// moved away or removed while it was read is read again from where the store holds it now, and a
// region that changes each time it is read fails with "image N was changed by another editor during the
// export, ...". Every segment is read (its header checked) before the first file is written: one that
// cannot be read fails the export with nothing written. Fails when folder is no folder; nothing for an
// empty region. Returns the count. (SegmentExport.cpp.)
int ExportSegments(TImageLevel &level, const TCellRect &region, const QString &folder);

// The column and row a file name of an import folder stands for, by the import rule (the tile store's
// own, stricter rule is TileStore::ParseSegmentFileName): the first character is skipped, the column
// is the text up to the first lower-case "y" and the row the text after it up to the next "."; both
// are read as integers (with the conversion error). The tile store's capital form X<col>Y<row>.jpg is
// read like x<col>y<row>.jpg; any other name without a lower-case "y" has the rest of the name as its
// column text.
void ParseImportFileName(const QString &name, int &column, int &row);

struct TImportFile {
    QPoint Cell;  // as its name gives it
    QString Name; // the name alone
};
// What an import folder holds: one file per cell, rows top to bottom and columns left to right, and
// the bounds of their cells (unset while there is none).
struct TImportSet {
    std::vector<TImportFile> Files;
    int MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
    bool Found() const { return !Files.empty(); }
};
// Every .jpg entry of folder (any case, hidden ones included) that is no folder, with its name
// parsed; of several names of one cell, the plain x<col>y<row>.jpg is taken. Fails when folder is
// no folder ("no folder DIR to import from"), and at the first name that does not parse.
TImportSet ScanImportFolder(const QString &folder);

// Import: copies the files of folder into the level, anchored at region's top-left cell (the
// smallest column and row found go there, the others keep their offsets; the region's extent does
// not matter). Refuses a block that does not fit ("target place is small to import
// segments") or a target rectangle, gaps included, that holds a segment file ("target place has a
// non-empty segments"); an entry of any kind under a segment's name there counts. Then every file is
// read and decoded whole: one that cannot be read or that would not show fails the import with its
// error naming it, before anything is written. Nothing for an empty region or without files. Every file
// is written through change, which names what was imported. Returns the count imported.
int ImportSegments(TImageChange &change, TImageLevel &level, const TCellRect &region, const QString &folder);
