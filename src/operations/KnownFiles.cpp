/*
 * Finds a cell's segment file by binary search in per-level lists, which AddFound must fill before
 * the lookups; NoteWrites adds later writes to a separate set.
 */
#include "operations/KnownFiles.h"

#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"

#include <algorithm>

TKnownFiles::TKnownFiles(const TSegmentImage &image) : Image(image), Found(image.Levels.size()) {}

void TKnownFiles::AddFound(int level, std::vector<TileStore::TListedFile> files)
{
    // Replaces the level's list; a level never given one stays empty and finds nothing.
    Found[size_t(level)] = std::move(files);
}

QString TKnownFiles::Path(int level, QPoint cell) const
{
    const QString lower = Image.Levels[size_t(level)]->SegmentFileName(cell.x(), cell.y());
    const TileStore::TListedFile *found = Find(level, cell);
    // A cell only marked as written has no entry in Found, so it takes the capital spelling.
    return found && !found->Capital ? lower : FileSystem::CapitalSpelling(lower);
}

const TileStore::TListedFile *TKnownFiles::Find(int level, QPoint cell) const
{
    const std::vector<TileStore::TListedFile> &files = Found[size_t(level)];
    const auto at = std::lower_bound(files.begin(), files.end(), cell,
                                     [](const TileStore::TListedFile &file, QPoint c) { return InRowOrder(file.Cell, c); });
    // The search stops at the first file not before cell: looking for (3,1) may land on (4,1),
    // which means no file.
    return at != files.end() && at->Cell == cell ? &*at : nullptr;
}

void NoteWrites(TSegmentImage &image, TWrites &written, TKnownFiles &known)
{
    for (const TWrittenSegment &segment : written) {
        image.Levels[size_t(segment.Level)]->SetSegment(segment.Cell.x(), segment.Cell.y(), nullptr);
        known.MarkWritten(segment.Level, segment.Cell);
    }
    written.clear();
}
