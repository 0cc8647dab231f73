#include "pyramid/SegmentLookup.h"

#include "platform/FileSystem.h"
#include "platform/NetworkShare.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace SegmentLookup {

namespace {

// A folder's size per entry of a segment's name: 20 bytes on tmpfs, about 30 on ext4 (its blocks' free
// room shared out).
constexpr qint64 FolderBytesPerEntry = 24;

// The cell's file, plain spelling first, as a listing keeps it; false when the cell has none.
bool LookUp(const QString &levelFolder, QPoint cell, TileStore::TListedFile &found)
{
    const QString plain = TileStore::SegmentFile(levelFolder, cell.x(), cell.y());
    if (FileSystem::EntryAt(plain) == FileSystem::TEntry::File) {
        found = {cell, false};
        return true;
    }
    if (FileSystem::EntryAt(FileSystem::CapitalSpelling(plain)) == FileSystem::TEntry::File) {
        found = {cell, true};
        return true;
    }
    return false;
}

// Whether the cells of levelFolder are looked up one by one rather than found in a listing. On a network
// share always a listing: a client may answer a lookup of one name from its cache, while a change
// holding the lock has its listings refreshed.
bool LooksUpCellsOf(const QString &levelFolder, qint64 cells)
{
    return NetworkShare::KindOf(levelFolder) == NetworkShare::TKind::Local && LooksUpCells(cells, EstimatedEntries(levelFolder));
}

} // namespace

qint64 EstimatedEntries(const QString &levelFolder)
{
    struct stat info {};
    if (::stat(QFile::encodeName(levelFolder).constData(), &info) != 0)
        return 0;
    return qint64(info.st_size) / FolderBytesPerEntry;
}

bool LooksUpCells(qint64 cells, qint64 entries)
{
    return cells * ListedEntriesPerLookup < entries;
}

std::vector<TileStore::TListedFile> SegmentFilesIn(const QString &levelFolder, const TCellRect &region)
{
    if (region.IsEmpty() || !LooksUpCellsOf(levelFolder, region.CellCount()))
        return TileStore::ListSegmentFilesIn(levelFolder, region);
    std::vector<TileStore::TListedFile> files;
    region.ForEachCell([&](qint64 x, qint64 y) {
        TileStore::TListedFile file;
        if (LookUp(levelFolder, QPoint(int(x), int(y)), file))
            files.push_back(file);
        return true;
    });
    return files;
}

std::vector<TileStore::TListedFile> SegmentFilesAt(const QString &levelFolder, const std::vector<QPoint> &cells)
{
    std::vector<TileStore::TListedFile> files;
    if (cells.empty())
        return files;
    if (LooksUpCellsOf(levelFolder, qint64(cells.size()))) {
        for (QPoint cell : cells) {
            TileStore::TListedFile file;
            if (LookUp(levelFolder, cell, file))
                files.push_back(file);
        }
        return files;
    }
    // One listing over the cells' bounds, of which only the cells asked for stay.
    TCellRect bounds = TCellRect::Cell(cells.front().x(), cells.front().y());
    for (QPoint cell : cells)
        bounds = {std::min(bounds.X1, qint64(cell.x())), std::min(bounds.Y1, qint64(cell.y())),
                  std::max(bounds.X2, qint64(cell.x())), std::max(bounds.Y2, qint64(cell.y()))};
    for (const TileStore::TListedFile &file : TileStore::ListSegmentFilesIn(levelFolder, bounds))
        if (std::binary_search(cells.begin(), cells.end(), file.Cell, InRowOrder))
            files.push_back(file);
    return files;
}

std::vector<TNamedEntry> EntriesIn(const QString &levelFolder, const std::vector<TCellRect> &regions)
{
    std::vector<TNamedEntry> entries;
    qint64 cells = 0;
    for (const TCellRect &region : regions)
        cells += region.IsEmpty() ? 0 : region.CellCount();
    if (cells == 0)
        return entries;
    if (!LooksUpCellsOf(levelFolder, cells)) {
        FileSystem::ForEachFileIn(
            levelFolder,
            [&](const QString &name) {
                int x, y;
                if (TileStore::ParseSegmentFileName(name, x, y) &&
                    std::any_of(regions.begin(), regions.end(), [&](const TCellRect &region) { return region.Contains(x, y); }))
                    entries.push_back({QPoint(x, y), name});
                return true;
            },
            FileSystem::TListing::EveryEntry);
        return entries;
    }
    for (const TCellRect &region : regions)
        region.ForEachCell([&](qint64 x, qint64 y) {
            for (const QString &name : {QStringLiteral("x%1y%2.jpg").arg(x).arg(y), QStringLiteral("X%1Y%2.jpg").arg(x).arg(y)})
                if (FileSystem::EntryAt(FileSystem::Join(levelFolder, name)) != FileSystem::TEntry::None)
                    entries.push_back({QPoint(int(x), int(y)), name});
            return true;
        });
    return entries;
}

} // namespace SegmentLookup
