#pragma once

#include "platform/JpegSegment.h"

#include <QImage>
#include <QString>

#include <memory>
#include <unordered_map>
#include <unordered_set>

class QPainter;
class TSegmentImage;

// One level of an opened segment image: a Division × Division grid of cells, each backed by one
// segment file in the level folder L<Id>. Segment objects are created on first use of a cell and kept;
// the grid is sparse, so an untouched level of any size costs nothing.
class TImageLevel {
public:
    TImageLevel(TSegmentImage &image, int id, int level);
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

    QString Folder() const;
    QString SegmentFileName(int x, int y) const;
    // On-screen size of one cell: the bottom level's cells are BaseCellSize wide, each level up doubles.
    int CellSize() const;

    // Creates the segment object of every cell of the region that has none yet, loading its file when
    // one exists (rows outer, columns inner). A header error stops at that cell, which stays without object.
    void LoadSegments(int x1, int x2, int y1, int y2);
    bool HasSegmentFiles(int x1, int x2, int y1, int y2) const;
    // Whether any lower level has a segment file under the region.
    bool HasDownLevelSegments(int x1, int x2, int y1, int y2) const;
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
    void DropSegments(qint64 x1, qint64 x2, qint64 y1, qint64 y2);
    std::size_t SegmentObjectCount() const { return Segments.size(); }

    // Draws the cells visible in a width × height area whose top-left corner shows point (offX, offY)
    // of the level's on-screen picture, then the selection. Cells are loaded on first view and decoded
    // at the smallest DCT scale that still covers the cell size. A cell whose file cannot be read or
    // decoded raises its error once and is drawn empty from then on.
    void DrawLevel(QPainter &surface, int offX, int offY, int width, int height);
    std::size_t DecodedPictureCount() const { return Pictures.size(); }
    // Memory the level holds: decoded pictures, and the compressed bytes of its segment objects.
    qint64 DecodedPictureBytes() const;
    qint64 CompressedBytes() const;

    // The cell's picture decoded for the cell size, as DrawLevel draws it (stretched to the cell);
    // null when the cell shows empty. A cell that cannot be read or decoded raises its error once.
    const QImage *PictureForCell(int x, int y, int cellSize);

private:
    qint64 Slot(int x, int y) const { return qint64(y) * Division + x; }

    std::unordered_map<qint64, std::unique_ptr<TJpegSegment>> Segments;
    // Decoded pictures of drawn cells, each at the scale it was last drawn at.
    struct TDecoded {
        int ScaleDenominator = 0;
        QImage Picture;
    };
    std::unordered_map<qint64, TDecoded> Pictures;
    // Cells whose file failed to load or decode; drawn empty until their object is replaced.
    std::unordered_set<qint64> Undrawable;
};
