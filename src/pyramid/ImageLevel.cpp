#include "pyramid/ImageLevel.h"

#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <vector>

TImageLevel::TImageLevel(TSegmentImage &image, int id, int level)
    : Image(image), Id(id), Level(level), Division(1 << level)
{
}

TImageLevel::~TImageLevel()
{
    Image.Pictures.DropLevel(Level);
}

QString TImageLevel::Folder() const
{
    return TileStore::LevelFolder(Image.Folder, Id);
}

QString TImageLevel::SegmentFileName(int x, int y) const
{
    return TileStore::SegmentFile(Folder(), x, y);
}

qint64 TImageLevel::CellSize() const
{
    return qint64(Image.BaseCellSize) << (Image.LevelCount() - Level - 1);
}

void TImageLevel::LoadSegments(int x1, int x2, int y1, int y2)
{
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            LoadSegment(x, y);
}

bool TImageLevel::HasSegmentFiles(int x1, int x2, int y1, int y2) const
{
    return TileStore::AnySegmentFileIn(Folder(), x1, x2, y1, y2);
}

bool TImageLevel::HasDownLevelSegments(int x1, int x2, int y1, int y2) const
{
    qint64 rx1 = x1, rx2 = x2, ry1 = y1, ry2 = y2;
    for (int k = Level + 1; k < Image.LevelCount(); ++k) {
        rx1 *= 2;
        rx2 = rx2 * 2 + 1;
        ry1 *= 2;
        ry2 = ry2 * 2 + 1;
        if (TileStore::AnySegmentFileIn(Image.Levels[k]->Folder(), rx1, rx2, ry1, ry2))
            return true;
    }
    return false;
}

bool TImageLevel::InSelection(int x, int y) const
{
    return SelX1 != -1 && SelX1 <= x && x <= SelX2 && SelY1 <= y && y <= SelY2;
}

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
    return *Segments.emplace(Slot(x, y), std::move(segment)).first->second;
}

void TImageLevel::SetSegment(int x, int y, std::unique_ptr<TJpegSegment> segment)
{
    Image.Pictures.Drop(PictureKey(x, y));
    Undrawable.erase(Slot(x, y));
    if (segment)
        Segments.insert_or_assign(Slot(x, y), std::move(segment));
    else
        Segments.erase(Slot(x, y));
}

void TImageLevel::DropSegments(qint64 x1, qint64 x2, qint64 y1, qint64 y2)
{
    if (x2 < x1 || y2 < y1)
        return;
    // The view may hold pictures of cells that have no object: they go too.
    Image.Pictures.DropRegion(Level, Division, x1, x2, y1, y2);
    if ((x2 - x1 + 1) * (y2 - y1 + 1) <= qint64(Segments.size())) {
        for (qint64 y = y1; y <= y2; ++y)
            for (qint64 x = x1; x <= x2; ++x)
                SetSegment(int(x), int(y), nullptr);
        return;
    }
    std::vector<qint64> dropped;
    for (const auto &[slot, segment] : Segments) {
        const qint64 x = slot % Division, y = slot / Division;
        if (x >= x1 && x <= x2 && y >= y1 && y <= y2)
            dropped.push_back(slot);
    }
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
