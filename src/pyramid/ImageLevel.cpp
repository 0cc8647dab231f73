/*
 * Keeps one level's segment objects in a map keyed by cell and answers what the level has in
 * memory and on disk. Loading creates a cell's object on first request and reads its file if there
 * is one; later requests get that same object until it is replaced or dropped. Questions about
 * folders and files go to TileStore, under the image's folder and the level's Id.
 */
#include "pyramid/ImageLevel.h"

#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <vector>

TImageLevel::TImageLevel(TSegmentImage &image, int id, int level)
    : Image(image), Id(id), Level(level), Division(1 << level)
{
}

TImageLevel::~TImageLevel() = default;

QString TImageLevel::Folder() const
{
    return TileStore::LevelFolder(Image.Folder, Id);
}

QString TImageLevel::SegmentFileName(int x, int y) const
{
    return TileStore::SegmentFile(Folder(), x, y);
}

// With BaseCellSize 4 and three levels, level 2 gives 4 << 0 = 4 and level 0 gives 4 << 2 = 16;
// widening before the shift keeps large results from overflowing an int.
qint64 TImageLevel::CellSize() const
{
    return qint64(Image.BaseCellSize) << (Image.LevelCount() - Level - 1);
}

void TImageLevel::LoadSegments(const TCellRect &region)
{
    region.ForEachCell([this](qint64 x, qint64 y) {
        LoadSegment(int(x), int(y));
        return true;
    });
}

bool TImageLevel::HasSegmentFiles(const TCellRect &region) const
{
    return TileStore::AnySegmentFileIn(Folder(), region);
}

bool TImageLevel::HasDownLevelSegments(const TCellRect &region) const
{
    TCellRect below = region;
    for (int k = Level + 1; k < Image.LevelCount(); ++k) {
        below = below.Down();
        if (TileStore::AnyCellWithEntryIn(Image.Levels[k]->Folder(), below, TileStore::TEntries::SegmentFiles))
            return true;
    }
    return false;
}

void TImageLevel::SetSelection(const TCellRect &rect)
{
    if (rect.IsEmpty()) {
        SelX1 = -1;
        return;
    }
    SelX1 = int(rect.X1);
    SelY1 = int(rect.Y1);
    SelX2 = int(rect.X2);
    SelY2 = int(rect.Y2);
}

bool TImageLevel::InSelection(int x, int y) const
{
    return Selection().Contains(x, y);
}

// x must lie inside the grid: with Division 4, (4, 0) gives slot 4, which belongs to cell (0, 1).
TJpegSegment *TImageLevel::Segment(int x, int y) const
{
    const auto it = Segments.find(Slot(x, y));
    return it == Segments.end() ? nullptr : it->second.get();
}

TJpegSegment &TImageLevel::LoadSegment(int x, int y)
{
    if (TJpegSegment *existing = Segment(x, y))
        return *existing;
    auto segment = std::make_unique<TJpegSegment>();
    const QString file = FileSystem::ExistingSpelling(SegmentFileName(x, y));
    if (!file.isEmpty())
        segment->LoadFromFile(file);
    // Stored only after loading, so a throw leaves the cell without object; a cell without a file
    // gets an object with nothing loaded.
    return *Segments.emplace(Slot(x, y), std::move(segment)).first->second;
}

void TImageLevel::SetSegment(int x, int y, std::unique_ptr<TJpegSegment> segment)
{
    if (segment)
        Segments.insert_or_assign(Slot(x, y), std::move(segment));
    else
        Segments.erase(Slot(x, y));
}

void TImageLevel::DropSegments(const TCellRect &region)
{
    if (region.IsEmpty())
        return;
    if (region.CellCount() <= qint64(Segments.size())) {
        region.ForEachCell([this](qint64 x, qint64 y) {
            SetSegment(int(x), int(y), nullptr);
            return true;
        });
        return;
    }
    // Slots are collected first, as erasing inside the loop would invalidate its iterator; with
    // Division 4, slot 11 is cell (3, 2).
    std::vector<qint64> dropped;
    for (const auto &[slot, segment] : Segments)
        if (region.Contains(slot % Division, slot / Division))
            dropped.push_back(slot);
    for (qint64 slot : dropped)
        SetSegment(int(slot % Division), int(slot / Division), nullptr);
}

qint64 TImageLevel::CompressedBytes() const
{
    qint64 bytes = 0;
    for (const auto &[slot, segment] : Segments)
        bytes += segment->CompressedBytes().size();
    return bytes;
}
