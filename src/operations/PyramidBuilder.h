#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

class IOperationProgress;
class TNewImage;

// One level of an image being built: its folder, the size of the picture on it and the cells that
// picture covers.
struct TLevelPlan {
    QString Folder;
    QSize Picture;
    int Columns = 0;
    int Rows = 0;
};

// The levels of a new image whose bottom level shows a picture of pictureSize at bottomScale: level k
// shows it at 2^(k - bottom) of the bottom's size.
std::vector<TLevelPlan> PlanLevels(const TNewImage &image, QSize pictureSize, double bottomScale);

// Fails naming source (the picture or tiles an image is made from) when a row of segments of a level
// width pixels wide cannot be held in memory.
void RequireBuildableWidth(qint64 width, const QString &source);

// Writes the levels of a new image row of segments by row, bottom level first. A row of a level is
// written on every core and each segment, halved, goes into its quarter of the row of parents above; a
// row of parents is written as soon as its two rows of children are in. So each level holds one row of
// segments at most. A cell is written when something of the picture reaches it: a parent when one of
// its children is written.
class TPyramidBuilder {
public:
    // Fails naming source (the picture or tiles the image is made from) when a row of a level's
    // segments does not fit in memory.
    TPyramidBuilder(std::vector<TLevelPlan> levels, IOperationProgress &progress, const QString &source);

    // A row raster of the bottom level, white: its columns of segments side by side. Fails as the
    // constructor does.
    QImage NewBottomRow() const;
    // Writes row y of level k from its raster (the level's columns of segments side by side); reached
    // says which of its cells to write.
    void WriteRow(int k, int y, const QImage &row, const std::vector<bool> &reached);

private:
    const std::vector<TLevelPlan> Levels;
    IOperationProgress &Progress;
    // Per level above the bottom: the row of segments its children are being halved into, and which
    // of them a child reached.
    std::vector<QImage> Parents;
    std::vector<std::vector<bool>> ParentsReached;
    const QString Source;
};
