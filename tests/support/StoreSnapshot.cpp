/*
 * Reads a pyramid's segments into a map from cell to file bytes, works out what such a map should
 * hold after a move, and describes it by where each segment came from. Cells are told apart by
 * their bytes, so a description is only as clear as the segments are distinct. Other helpers write
 * test cells and read the history folder's files.
 */
#include "StoreSnapshot.h"

#include "PyramidFixture.h"
#include "platform/FileSystem.h"
#include "change/ImageHistory.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

TStore ReadStore(const TPyramidFixture &pyramid)
{
    TStore store;
    for (int level = 0; level < pyramid.LevelIds.size(); ++level) {
        const QDir folder(pyramid.LevelFolder(level));
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) {
            int x, y;
            // Files whose names don't parse as segment names are left out.
            if (TileStore::ParseSegmentFileName(name, x, y))
                store[{level, x, y}] = FileSystem::ReadWholeFile(folder.filePath(name));
        }
    }
    return store;
}

std::map<QString, QByteArray> ReadHistory(const QString &imageFolder)
{
    std::map<QString, QByteArray> files;
    const QDir root(ImageHistory::HistoryFolder(imageFolder));
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[root.relativeFilePath(path)] = FileSystem::ReadWholeFile(path);
    }
    return files;
}

QList<TCell> CellList(const QString &text)
{
    QList<TCell> cells;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "1:2,3" is level 1, x 2, y 3; an item must have all three parts, as they are indexed
        // unchecked.
        const QStringList parts = item.split(QRegularExpression(QStringLiteral("[:,]")));
        cells.append({parts[0].toInt(), parts[1].toInt(), parts[2].toInt()});
    }
    return cells;
}

void WriteCells(const TPyramidFixture &pyramid, const QList<TCell> &cells)
{
    for (const TCell &cell : cells)
        pyramid.WriteSegment(cell.Level, cell.X, cell.Y);
}

TStore Moved(const TStore &before, int level, QRect region, QPoint shift, bool withDown, int levels)
{
    TStore after = before;
    const int last = withDown ? levels - 1 : level;
    for (int k = level; k <= last; ++k) {
        // The whole region is lifted out before any cell is put down, so a shift that overlaps the
        // region can't overwrite cells still to be moved. Cells already at the destination are
        // replaced.
        TStore taken;
        for (auto it = after.begin(); it != after.end();)
            if (it->first.Level == k && region.contains(it->first.X, it->first.Y)) {
                taken[it->first] = it->second;
                it = after.erase(it);
            } else {
                ++it;
            }
        for (const auto &[cell, bytes] : taken)
            after[{k, cell.X + shift.x(), cell.Y + shift.y()}] = bytes;
        // A cell covers 2 × 2 cells one level down: a 2 × 1 region at (1, 1) shifted by (1, 0)
        // becomes 4 × 2 at (2, 2) shifted by (2, 0).
        region = QRect(2 * region.left(), 2 * region.top(), 2 * region.width(), 2 * region.height());
        shift *= 2;
    }
    return after;
}

QStringList Describe(const TStore &store, const TStore &reference)
{
    std::map<QByteArray, TCell> origin;
    // When several reference cells hold the same bytes, emplace keeps the first in map order.
    for (const auto &[cell, bytes] : reference)
        origin.emplace(bytes, cell);
    const auto name = [](const TCell &cell) { return QStringLiteral("%1:%2,%3").arg(cell.Level).arg(cell.X).arg(cell.Y); };
    QStringList lines;
    for (const auto &[cell, bytes] : store) {
        const auto found = origin.find(bytes);
        // "1:2,0=1:0,0" says cell (2, 0) of level 1 holds the reference's bytes of (0, 0); "?"
        // marks bytes the reference lacks.
        lines.append(name(cell) + QLatin1Char('=') + (found == origin.end() ? QStringLiteral("?") : name(found->second)));
    }
    return lines;
}

void WriteBlock(const TPyramidFixture &pyramid, int top, int side, int levels)
{
    QList<TCell> cells;
    for (int k = top; k < levels; ++k) {
        // The side doubles with each level: side 2 at top gives 2 × 2 cells, then 4 × 4, then 8 ×
        // 8.
        const int across = side << (k - top);
        for (int y = 0; y < across; ++y)
            for (int x = 0; x < across; ++x)
                cells.append({k, x, y});
    }
    WriteCells(pyramid, cells);
}
