#include "operations/EmptyRegion.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>

#include <vector>

void EmptySelection(TImageLevel &level)
{
    if (level.SelX1 == -1)
        return;
    EmptySegments(level, level.Selection());
}

void EmptySegments(TImageLevel &level, const TCellRect &region)
{
    std::vector<TCellRect> regions{region};
    for (int k = level.Level + 1; k < level.Image.LevelCount(); ++k)
        regions.push_back(regions.back().Down());
    // The deepest level first: whenever the work stops, every segment left still has its parent.
    for (int k = level.Image.LevelCount() - 1; k >= level.Level; --k) {
        TImageLevel &current = *level.Image.Levels[size_t(k)];
        const TCellRect &part = regions[size_t(k - level.Level)];
        // A folder named like a segment file takes the cell's name too: the cell is only empty once
        // the entry is gone, so it is deleted like a file, and a failure to do so stops the work.
        for (const QPoint cell : TileStore::CellsWithEntriesIn(current.Folder(), part, TileStore::TEntries::AnyNamedLikeASegment)) {
            const QString file = current.SegmentFileName(cell.x(), cell.y());
            try {
                FileSystem::DeleteSegmentFile(file);
            } catch (const TMorveltError &) {
                // The cells before the failing one in row order are empty now.
                current.DropSegments({part.X1, part.Y1, part.X2, cell.y() - 1});
                current.DropSegments({part.X1, cell.y(), cell.x() - 1, cell.y()});
                const QString left = FileSystem::ExistingEntry(file);
                throw TMorveltError(QStringLiteral("could not delete segment - ") + QDir::toNativeSeparators(left.isEmpty() ? file : left));
            }
        }
        current.DropSegments(part);
    }
}
