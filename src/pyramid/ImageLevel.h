#pragma once

#include "platform/JpegSegment.h"
#include "pyramid/CellRect.h"

#include <QImage>
#include <QString>

#include <memory>
#include <unordered_map>

class TSegmentImage;

// One level of an opened segment image: a Division × Division grid of cells, each backed by one
// segment file in the level folder L<Id>. The grid holds the segment objects that operations load and
// keep; it is sparse, so an untouched level of any size costs nothing. The view holds no segment
// objects: it draws cell pictures of its own, read from the files as needed.
class TImageLevel {
public:
    TImageLevel(TSegmentImage &image, int id, int level);
    ~TImageLevel();
    TImageLevel(const TImageLevel &) = delete;
    TImageLevel &operator=(const TImageLevel &) = delete;

    TSegmentImage &Image;
    const int Id;
    const int Level;
    const int Division;
    const int SegmentWidth = 256;
    const int SegmentHeight = 256;

    // The selection, inclusive; SelX1 = -1 means none.
    int SelX1 = -1;
    int SelY1 = 0;
    int SelX2 = 0;
    int SelY2 = 0;

    // The selection as a rectangle; one without cells when there is none.
    TCellRect Selection() const { return SelX1 == -1 ? TCellRect{} : TCellRect{SelX1, SelY1, SelX2, SelY2}; }
    // Selects rect, whose bounds fit the selection's integers; a rect without cells clears the selection.
    void SetSelection(const TCellRect &rect);
    // The level's whole grid.
    TCellRect Grid() const { return {0, 0, Division - 1, Division - 1}; }

    QString Folder() const;
    QString SegmentFileName(int x, int y) const;
    // On-screen size of one cell: the bottom level's cells are BaseCellSize wide, each level up doubles.
    // 64 bits: a 31-level image at the largest zoom has cells of 2^38 pixels.
    qint64 CellSize() const;

    // Creates the segment object of every cell of the region that has none yet, loading its file when
    // one exists (rows outer, columns inner). A header error stops at that cell, which stays without object.
    void LoadSegments(const TCellRect &region);
    bool HasSegmentFiles(const TCellRect &region) const;
    // Whether any lower level has a segment file under the region.
    bool HasDownLevelSegments(const TCellRect &region) const;
    bool InSelection(int x, int y) const;
    bool IsValidCell(int x, int y) const { return x >= 0 && y >= 0 && x < Division && y < Division; }

    // The cell's segment object, or null while the cell has none.
    TJpegSegment *Segment(int x, int y) const;
    // The cell's segment object, created and loaded as LoadSegments does when it has none.
    TJpegSegment &LoadSegment(int x, int y);
    // Replaces the cell's object (freeing the old one); null leaves the cell without object.
    void SetSegment(int x, int y, std::unique_ptr<TJpegSegment> segment);
    // Leaves every cell of the inclusive region without object, as SetSegment with null does; costs
    // what the smaller of the region and the objects held is, so any region size is fine.
    void DropSegments(const TCellRect &region);
    std::size_t SegmentObjectCount() const { return Segments.size(); }

    // The mark the view puts on a cell whose descendants changed since the levels above them were
    // rebuilt: a right triangle of this colour (used nowhere else in the view) in the cell's top-right corner.
    static constexpr QRgb StaleMarkColour = 0xFFFF00FF;
    // Compressed bytes of the segment objects the grid holds.
    qint64 CompressedBytes() const;

private:
    qint64 Slot(int x, int y) const { return qint64(y) * Division + x; }

    std::unordered_map<qint64, std::unique_ptr<TJpegSegment>> Segments;
};
