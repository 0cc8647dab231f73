#include "pyramid/TileStore.h"

#include "platform/FileSystem.h"
#include "pyramid/SegmentLookup.h"

#include <algorithm>

namespace TileStore {

namespace {

// Plain decimal without leading zeros, as the store names cells.
bool ParseCellNumber(QStringView digits, int &value)
{
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0'))
        return false;
    qint64 v = 0;
    for (QChar c : digits) {
        if (!c.isDigit() || c.unicode() > 127)
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v > std::numeric_limits<int>::max())
        return false;
    value = int(v);
    return true;
}

} // namespace

QString LevelFolder(const QString &imageFolder, int levelId)
{
    return FileSystem::Join(imageFolder, QStringLiteral("L%1").arg(levelId));
}

QString SegmentFile(const QString &levelFolder, int x, int y)
{
    return FileSystem::Join(levelFolder, QStringLiteral("x%1y%2.jpg").arg(x).arg(y));
}

bool ParseSegmentFileName(const QString &name, int &x, int &y)
{
    if (!name.endsWith(QLatin1String(".jpg")) || name.size() < 8)
        return false;
    const QChar column = name[0];
    const QChar row = column == u'x' ? u'y' : u'Y';
    if (column != u'x' && column != u'X')
        return false;
    const QStringView body = QStringView(name).mid(1, name.size() - 5);
    const qsizetype split = body.indexOf(row);
    return split > 0 && ParseCellNumber(body.left(split), x) && ParseCellNumber(body.mid(split + 1), y);
}

void ForEachSegmentFile(const QString &levelFolder, const std::function<bool(int x, int y)> &visit)
{
    FileSystem::ForEachFileIn(levelFolder, [&](const QString &name) {
        int x, y;
        return !ParseSegmentFileName(name, x, y) || visit(x, y);
    });
}

namespace {

// Calls visit(x, y) for every cell of the inclusive region that has an entry of the kind asked for, until
// it returns false. A region of few cells against the folder's entries tests each cell, rows outer and
// columns inner; otherwise the folder is read once, in no particular order (a cell whose entry exists
// under both spellings is visited twice then).
void ForEachCellWithEntryIn(const QString &levelFolder, const TCellRect &region, TEntries entries,
                            const std::function<bool(int x, int y)> &visit)
{
    if (region.IsEmpty())
        return;
    const bool anyEntry = entries == TEntries::AnyNamedLikeASegment;
    if (SegmentLookup::LooksUpCells(region.CellCount(), SegmentLookup::EstimatedEntries(levelFolder))) {
        region.ForEachCell([&](qint64 x, qint64 y) {
            const QString file = SegmentFile(levelFolder, int(x), int(y));
            const bool present = anyEntry ? !FileSystem::ExistingEntry(file).isEmpty() : FileSystem::SegmentFileExists(file);
            return !present || visit(int(x), int(y));
        });
        return;
    }
    FileSystem::ForEachFileIn(
        levelFolder,
        [&](const QString &name) {
            int x, y;
            return !ParseSegmentFileName(name, x, y) || !region.Contains(x, y) || visit(x, y);
        },
        anyEntry ? FileSystem::TListing::EveryEntry : FileSystem::TListing::Files);
}

} // namespace

bool AnySegmentFileIn(const QString &levelFolder, const TCellRect &region)
{
    return AnyCellWithEntryIn(levelFolder, region, TEntries::SegmentFiles);
}

bool AnyCellWithEntryIn(const QString &levelFolder, const TCellRect &region, TEntries entries)
{
    bool found = false;
    ForEachCellWithEntryIn(levelFolder, region, entries, [&](int, int) {
        found = true;
        return false;
    });
    return found;
}

std::vector<QPoint> SegmentFilesIn(const QString &levelFolder, const TCellRect &region)
{
    return CellsWithEntriesIn(levelFolder, region, TEntries::SegmentFiles);
}

std::vector<QPoint> CellsWithEntriesIn(const QString &levelFolder, const TCellRect &region, TEntries entries)
{
    std::vector<QPoint> cells;
    ForEachCellWithEntryIn(levelFolder, region, entries, [&](int x, int y) {
        cells.emplace_back(x, y);
        return true;
    });
    // A listing comes in no order, and both spellings of one cell list it twice.
    std::sort(cells.begin(), cells.end(), InRowOrder);
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    return cells;
}

std::vector<TListedFile> ListSegmentFilesIn(const QString &levelFolder, const TCellRect &region)
{
    std::vector<TListedFile> files;
    if (region.IsEmpty())
        return files;
    FileSystem::ForEachFileIn(levelFolder, [&](const QString &name) {
        int x, y;
        if (ParseSegmentFileName(name, x, y) && region.Contains(x, y))
            files.push_back({QPoint(x, y), name[0] == u'X'});
        return true;
    });
    // Rows, columns, and the plain spelling before the capital one, which unique then drops.
    std::sort(files.begin(), files.end(), [](const TListedFile &a, const TListedFile &b) {
        if (a.Cell != b.Cell)
            return a.Cell.y() != b.Cell.y() ? a.Cell.y() < b.Cell.y() : a.Cell.x() < b.Cell.x();
        return a.Capital < b.Capital;
    });
    files.erase(std::unique(files.begin(), files.end(), [](const TListedFile &a, const TListedFile &b) { return a.Cell == b.Cell; }),
                files.end());
    return files;
}

} // namespace TileStore
