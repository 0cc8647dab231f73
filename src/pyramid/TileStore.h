#pragma once

#include "pyramid/CellRect.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

// Naming and region queries of the tile store: an image folder holds one folder L<id> per level, and a
// level folder holds one file x<col>y<row>.jpg per non-empty cell (X<col>Y<row>.jpg names the same file).
namespace TileStore {

QString LevelFolder(const QString &imageFolder, int levelId);
QString SegmentFile(const QString &levelFolder, int x, int y);

// The cell a file name of a level folder stands for, by the store's rule: x<col>y<row>.jpg or
// X<col>Y<row>.jpg, plain decimal without leading zeros; false for any other name. (Import folders
// are read by a looser rule, ParseImportFileName.)
bool ParseSegmentFileName(const QString &name, int &x, int &y);

// Calls visit(x, y) for every segment file of the folder, in no particular order, until it returns
// false; a missing folder has none, one that cannot be listed fails with a message naming it.
void ForEachSegmentFile(const QString &levelFolder, const std::function<bool(int x, int y)> &visit);

// True when any cell of region has a segment file.
bool AnySegmentFileIn(const QString &levelFolder, const TCellRect &region);

// The cells of region that have a segment file, rows outer and columns inner: from lookups of the cells
// when they are few against the folder's entries, else from one listing (SegmentLookup's choice).
std::vector<QPoint> SegmentFilesIn(const QString &levelFolder, const TCellRect &region);
// Which entries CellsWithEntriesIn counts.
enum class TEntries {
    SegmentFiles,
    // Also a folder (or any other entry) named like a segment file: it takes the cell's name, so the
    // cell is occupied. Empty removes such an entry; Move and Import refuse a target that holds one.
    AnyNamedLikeASegment,
};
// Whether any cell of the region has an entry of the kind asked for.
bool AnyCellWithEntryIn(const QString &levelFolder, const TCellRect &region, TEntries entries);
// SegmentFilesIn, counting the entries asked for.
std::vector<QPoint> CellsWithEntriesIn(const QString &levelFolder, const TCellRect &region, TEntries entries);

// A segment file that a listing found: its cell, and whether its name is spelt with capitals.
struct TListedFile {
    QPoint Cell;
    bool Capital = false;
};
// The segment files of region from one listing of the folder, whatever the region's size, rows outer
// and columns inner; a cell with files under both spellings comes once, with the plain one, which is
// the cell's file by the rule of FileSystem::ExistingSpelling.
std::vector<TListedFile> ListSegmentFilesIn(const QString &levelFolder, const TCellRect &region);

} // namespace TileStore
