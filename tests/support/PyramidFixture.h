#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class IImageEditor;
class TSegmentImage;

// A synthetic segment image on disk and in the test catalogue: folder <temp>/<imageId> with one
// folder per level and catalogue rows for levels 0..levels-1. Segments are flat colours that tell
// their level and cell, so a moved or rebuilt segment shows where it came from. Rows and files
// are removed again when the fixture goes.
class TPyramidFixture {
public:
    TPyramidFixture(int imageId, int levels);
    ~TPyramidFixture();

    QString Folder;
    int ImageId;
    QList<int> LevelIds;

    QString LevelFolder(int level) const;
    QString SegmentPath(int level, int x, int y, bool capital = false) const;
    // Writes a flat segment of the cell's own colour (or of colour when given).
    void WriteSegment(int level, int x, int y, bool capital = false, QColor colour = {}) const;
    std::unique_ptr<TSegmentImage> Open(IImageEditor &editor) const;

    static QColor CellColour(int level, int x, int y);

private:
    QTemporaryDir Temp;
};

// A flat 256 × 256 JPEG of one colour, as Qt writes it.
QByteArray FlatJpeg(QColor colour, int size = 256);
