#pragma once

#include <QImage>
#include <QSize>

#include <memory>
#include <vector>

// The rows of a picture, handed out top to bottom.
class TPictureRows {
public:
    virtual ~TPictureRows() = default;
    virtual QSize Size() const = 0;
    // Puts the next rows of the picture into the first rows of band (32-bit RGB, at least the picture's
    // width wide), from its column 0; rows is no more than are left.
    virtual void Read(QImage &band, int rows) = 0;
};

// The rows of a picture scaled down to a smaller size by area averaging, as they are asked for: each
// pixel is the mean of the source area it covers, weighted by how much of each source pixel lies in it.
// Holds one row of sums and a few source rows, whatever the size.
class TScaledPictureRows : public TPictureRows {
public:
    TScaledPictureRows(std::unique_ptr<TPictureRows> source, QSize size);
    QSize Size() const override { return Target; }
    void Read(QImage &band, int rows) override;

private:
    // Adds a source row, reduced across and weighted by the share of it that lies in the current target
    // row, to that row's sums.
    void AddSourceRow(const QRgb *line, double weight);
    void EmitRow(QRgb *line);

    std::unique_ptr<TPictureRows> Source;
    const QSize SourceSize;
    const QSize Target;
    const double StepX, StepY; // source pixels per target pixel
    // For each target column, the first source column it covers and the weights of the columns from there.
    std::vector<int> FirstColumn;
    std::vector<int> ColumnCount;
    std::vector<float> ColumnWeights;
    std::vector<float> Sums; // three per target column
    QImage SourceBand;
    int BandRows = 0, BandNext = 0; // rows held in SourceBand and the next one to use
    int NextSourceRow = 0;          // rows taken from Source so far
    int NextTargetRow = 0;
    double Carried = 0;             // weight the current source row still has for the next target row
    bool CarriedRow = false;
};
