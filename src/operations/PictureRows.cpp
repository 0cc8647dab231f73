/*
 * Scales a picture down in one pass from top to bottom, holding float sums for the target row in
 * progress. The constructor works out the horizontal weights once, since they are the same for
 * every row. Read then pulls source rows through a band, adds each with its vertical share and
 * emits a row once its lower edge is reached. Band position and carried weight last from one call
 * to the next, so a picture can be read in pieces of any height, but only forwards.
 */
#include "operations/PictureRows.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int SourceBandRows = 64;

} // namespace

TScaledPictureRows::TScaledPictureRows(std::unique_ptr<TPictureRows> source, QSize size)
    : Source(std::move(source)), SourceSize(Source->Size()), Target(size),
      StepX(double(SourceSize.width()) / size.width()), StepY(double(SourceSize.height()) / size.height()),
      Sums(size_t(size.width()) * 3, 0.0f),
      SourceBand(SourceSize.width(), std::min(SourceBandRows, SourceSize.height()), QImage::Format_RGB32)
{
    for (int column = 0; column < Target.width(); ++column) {
        const double from = column * StepX;
        // Five source columns onto two give a StepX of 2.5: column 0 takes source columns 0 to 2
        // with weights 0.4, 0.4 and 0.2, column 1 takes 2 to 4 with 0.2, 0.4 and 0.4. The last
        // edge is the exact source width, so rounding in the product cannot lose or overrun the
        // final column.
        const double to = column + 1 == Target.width() ? SourceSize.width() : (column + 1) * StepX;
        const int first = int(std::floor(from));
        const int last = std::min(SourceSize.width(), int(std::ceil(to)));
        FirstColumn.push_back(first);
        ColumnCount.push_back(last - first);
        for (int x = first; x < last; ++x)
            ColumnWeights.push_back(float((std::min(to, x + 1.0) - std::max(from, double(x))) / StepX));
    }
}

void TScaledPictureRows::AddSourceRow(const QRgb *line, double weight)
{
    const float share = float(weight / StepY);
    const float *weights = ColumnWeights.data();
    for (int column = 0; column < Target.width(); ++column) {
        float red = 0, green = 0, blue = 0;
        for (int i = 0; i < ColumnCount[size_t(column)]; ++i) {
            const QRgb pixel = line[FirstColumn[size_t(column)] + i];
            red += weights[i] * float(qRed(pixel));
            green += weights[i] * float(qGreen(pixel));
            blue += weights[i] * float(qBlue(pixel));
        }
        weights += ColumnCount[size_t(column)];
        float *sum = &Sums[size_t(column) * 3];
        sum[0] += share * red;
        sum[1] += share * green;
        sum[2] += share * blue;
    }
}

void TScaledPictureRows::EmitRow(QRgb *line)
{
    const auto channel = [](float value) { return std::clamp(int(std::lround(value)), 0, 255); };
    for (int column = 0; column < Target.width(); ++column) {
        const float *sum = &Sums[size_t(column) * 3];
        line[column] = qRgb(channel(sum[0]), channel(sum[1]), channel(sum[2]));
    }
    std::fill(Sums.begin(), Sums.end(), 0.0f);
}

void TScaledPictureRows::Read(QImage &band, int rows)
{
    for (int row = 0; row < rows; ++row, ++NextTargetRow) {
        const double to = NextTargetRow + 1 == Target.height() ? SourceSize.height() : (NextTargetRow + 1) * StepY;
        // The part of the last source row of the previous target row that lies in this one.
        if (CarriedRow)
            AddSourceRow(reinterpret_cast<const QRgb *>(SourceBand.constScanLine(BandNext - 1)), Carried);
        CarriedRow = false;
        while (NextSourceRow < to) {
            // A refill overwrites the band, but a row carried from the previous target row was
            // added before this loop, so it is no longer needed.
            if (BandNext == BandRows) {
                BandRows = std::min(SourceBand.height(), SourceSize.height() - NextSourceRow);
                Source->Read(SourceBand, BandRows);
                BandNext = 0;
            }
            const int sourceRow = NextSourceRow++;
            const double from = std::max(double(sourceRow), NextTargetRow * StepY);
            const double inside = std::min(to, sourceRow + 1.0) - from;
            AddSourceRow(reinterpret_cast<const QRgb *>(SourceBand.constScanLine(BandNext++)), inside);
            // With five rows onto two, source row 2 gives 0.5 to the first target row and carries
            // 0.5 to the second. One carry is enough only while StepY is at least 1, when a source
            // row touches two target rows at most.
            if (sourceRow + 1.0 > to) {
                Carried = sourceRow + 1.0 - to;
                CarriedRow = true;
            }
        }
        EmitRow(reinterpret_cast<QRgb *>(band.scanLine(row)));
    }
}
