#pragma once

#include "pyramid/CellRect.h"
#include "pyramid/TileStore.h"

#include <QString>

#include <vector>

// Finding the segment files of some cells of a level folder, by whichever costs less: a lookup of each
// cell's two spellings, or one listing of the folder. A listing costs about the same for every entry of
// the folder, a lookup the same for every cell; so a few cells of a big level are looked up, and many
// cells, or a small folder, are listed. Both answer the same files.
namespace SegmentLookup {

// One lookup of a cell's two spellings costs about this many entries of a listing: bench_regen_region
// measured 6.7 on ext4 and 17.4 on a RAM disk (a folder of 1 M entries, warm); between the two, either
// choice near the crossover costs at most about 1.5 times the better one.
inline constexpr qint64 ListedEntriesPerLookup = 12;

// About how many entries the folder holds, from its size on disk (the file systems the store lives on
// give a folder a size that grows with its entries); 0 for a missing folder.
qint64 EstimatedEntries(const QString &levelFolder);
// Whether cells cells of a folder of about entries entries are found faster by lookups than by listing.
bool LooksUpCells(qint64 cells, qint64 entries);

// The segment files of region, rows outer and columns inner; a cell with files under both spellings
// comes once, with the capital one (as TileStore::ListSegmentFilesIn answers).
std::vector<TileStore::TListedFile> SegmentFilesIn(const QString &levelFolder, const TCellRect &region);
// The same for cells, which are in row order without repeats.
std::vector<TileStore::TListedFile> SegmentFilesAt(const QString &levelFolder, const std::vector<QPoint> &cells);

// An entry named like a segment file (a file, a link, a folder): its cell and its name.
struct TNamedEntry {
    QPoint Cell;
    QString Name;
};
// Every entry named like a segment file in any of regions (which do not overlap), each spelling of a
// cell's name apart, in no particular order.
std::vector<TNamedEntry> EntriesIn(const QString &levelFolder, const std::vector<TCellRect> &regions);

} // namespace SegmentLookup
