#include "operations/RasterHelpers.h"

#include "platform/JpegSegment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Interpolation weights are fractions of 256.
constexpr int WeightOne = 256;

QImage AsRgb32(const QImage &image)
{
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

// For one axis: the target pixels whose centres lie in [dst, dst + dstSize), and for each the two source
// pixels and the weight of the second, the source position clamped to the pixels of [src, src + srcSize).
struct TAxis {
    int First = 0; // first target pixel
    std::vector<int> Near, Far, Weight;
};

TAxis MapAxis(double dst, double dstSize, double src, double srcSize, int targetSize, int sourceSize)
{
    TAxis axis;
    const int srcFirst = std::max(0, int(std::ceil(src - 0.5)));
    const int srcLast = std::min(sourceSize - 1, int(std::ceil(src + srcSize - 0.5)) - 1);
    const int dstFirst = std::max(0, int(std::ceil(dst - 0.5)));
    const int dstLast = std::min(targetSize - 1, int(std::ceil(dst + dstSize - 0.5)) - 1);
    if (srcFirst > srcLast || dstFirst > dstLast)
        return axis;
    axis.First = dstFirst;
    const double ratio = srcSize / dstSize;
    for (int d = dstFirst; d <= dstLast; ++d) {
        const double position = std::clamp(src + (d + 0.5 - dst) * ratio - 0.5, double(srcFirst), double(srcLast));
        const int near = int(std::floor(position));
        axis.Near.push_back(near);
        axis.Far.push_back(std::min(near + 1, srcLast));
        axis.Weight.push_back(int(std::lround((position - near) * WeightOne)));
    }
    return axis;
}

inline int Channel(QRgb pixel, int shift)
{
    return int((pixel >> shift) & 0xff);
}

} // namespace

QImage NewRaster(int width, int height)
{
    QImage raster(width, height, QImage::Format_RGB32);
    raster.fill(Qt::white);
    return raster;
}

void DrawScaled(QImage &target, const QImage &sourceImage, float dstX, float dstY, float dstW, float dstH, float srcX,
                float srcY, float srcW, float srcH)
{
    if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0)
        return;
    if (target.format() != QImage::Format_RGB32)
        target = target.convertToFormat(QImage::Format_RGB32);
    const QImage source = AsRgb32(sourceImage);
    const TAxis columns = MapAxis(dstX, dstW, srcX, srcW, target.width(), source.width());
    const TAxis rows = MapAxis(dstY, dstH, srcY, srcH, target.height(), source.height());
    const int width = int(columns.Near.size());
    for (int r = 0; r < int(rows.Near.size()); ++r) {
        const auto *nearRow = reinterpret_cast<const QRgb *>(source.constScanLine(rows.Near[r]));
        const auto *farRow = reinterpret_cast<const QRgb *>(source.constScanLine(rows.Far[r]));
        const int wy = rows.Weight[r];
        auto *out = reinterpret_cast<QRgb *>(target.scanLine(rows.First + r)) + columns.First;
        for (int c = 0; c < width; ++c) {
            const int wx = columns.Weight[c];
            const QRgb p00 = nearRow[columns.Near[c]], p01 = nearRow[columns.Far[c]];
            const QRgb p10 = farRow[columns.Near[c]], p11 = farRow[columns.Far[c]];
            QRgb result = 0xff000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const int top = Channel(p00, shift) * (WeightOne - wx) + Channel(p01, shift) * wx;
                const int bottom = Channel(p10, shift) * (WeightOne - wx) + Channel(p11, shift) * wx;
                const int value = (top * (WeightOne - wy) + bottom * wy + WeightOne * WeightOne / 2) / (WeightOne * WeightOne);
                result |= QRgb(value) << shift;
            }
            out[c] = result;
        }
    }
}

void DrawUnscaled(QImage &target, const QImage &sourceImage, int x, int y)
{
    if (target.format() != QImage::Format_RGB32)
        target = target.convertToFormat(QImage::Format_RGB32);
    const QImage source = AsRgb32(sourceImage);
    const int left = std::max(0, x), top = std::max(0, y);
    const int right = std::min(target.width(), x + source.width());
    const int bottom = std::min(target.height(), y + source.height());
    if (left >= right || top >= bottom)
        return;
    for (int row = top; row < bottom; ++row)
        std::memcpy(target.scanLine(row) + left * 4, source.constScanLine(row - y) + (left - x) * 4,
                    size_t(right - left) * 4);
}

QImage LoadJpegAsBitmap(const QString &fileName)
{
    TJpegSegment jpeg;
    jpeg.LoadFromFile(fileName);
    return jpeg.Decode();
}
