#include "operations/RasterHelpers.h"

#include "platform/JpegSegment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// One source row blended across: for each target column and each of the four bytes of a pixel, the
// two neighbouring source pixels weighted by fractions of 256 (values up to 255 · 256). The alpha byte
// of 32-bit RGB is 255 throughout, so it blends to 255.
void BlendRow(const uchar *row, const TAxis &columns, std::vector<quint16> &out)
{
    const size_t width = columns.Near.size();
    out.resize(width * 4);
    for (size_t c = 0; c < width; ++c) {
        const uchar *near = row + 4 * columns.Near[c], *far = row + 4 * columns.Far[c];
        const int wx = columns.Weight[c];
        for (int byte = 0; byte < 4; ++byte)
            out[c * 4 + byte] = quint16(near[byte] * (WeightOne - wx) + far[byte] * wx);
    }
}

// Blends two rows of BlendRow down: byte i of the target row from value i of each, weighted by fractions
// of 256; eight values at a time with SSE2 where the processor has it, the same integer arithmetic.
void BlendRows(const quint16 *nearRow, const quint16 *farRow, int wy, uchar *out, size_t count)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i nearWeight = _mm_set1_epi16(short(WeightOne - wy)), farWeight = _mm_set1_epi16(short(wy));
    const __m128i half = _mm_set1_epi32(WeightOne * WeightOne / 2);
    // The 32-bit products of eight 16-bit values and a weight, as two halves of four.
    const auto products = [](__m128i values, __m128i weight, __m128i &low, __m128i &high) {
        const __m128i lo = _mm_mullo_epi16(values, weight), hi = _mm_mulhi_epu16(values, weight);
        low = _mm_unpacklo_epi16(lo, hi);
        high = _mm_unpackhi_epi16(lo, hi);
    };
    for (; i + 8 <= count; i += 8) {
        __m128i nearLow, nearHigh, farLow, farHigh;
        products(_mm_loadu_si128(reinterpret_cast<const __m128i *>(nearRow + i)), nearWeight, nearLow, nearHigh);
        products(_mm_loadu_si128(reinterpret_cast<const __m128i *>(farRow + i)), farWeight, farLow, farHigh);
        const __m128i low = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(nearLow, farLow), half), 16);
        const __m128i high = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(nearHigh, farHigh), half), 16);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(low, high), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), bytes);
    }
#endif
    for (; i < count; ++i)
        out[i] = uchar((nearRow[i] * (WeightOne - wy) + farRow[i] * wy + WeightOne * WeightOne / 2) / (WeightOne * WeightOne));
}

// Whether an axis halves its source exactly: target pixel d the mean of source pixels 2d and 2d + 1 from
// the first. (Shrinking by 4, 6, ... also samples at pixel borders, but steps further than two.)
bool Halves(const TAxis &axis)
{
    if (axis.Near.empty())
        return false;
    for (size_t d = 0; d < axis.Near.size(); ++d)
        if (axis.Weight[d] != WeightOne / 2 || axis.Near[d] != axis.Near[0] + 2 * int(d) ||
            axis.Far[d] != axis.Near[d] + 1)
            return false;
    return true;
}

// The 2 × 2 mean with the rounding of the bilinear blend at weights of one half, two channels at a time.
inline QRgb MeanOfFour(QRgb a, QRgb b, QRgb c, QRgb d)
{
    constexpr QRgb Lanes = 0x00ff00ffu;
    const QRgb redBlue = (a & Lanes) + (b & Lanes) + (c & Lanes) + (d & Lanes) + 0x00020002u;
    const QRgb green = ((a >> 8) & Lanes) + ((b >> 8) & Lanes) + ((c >> 8) & Lanes) + ((d >> 8) & Lanes) + 0x00020002u;
    return 0xff000000u | ((redBlue >> 2) & Lanes) | (((green >> 2) & 0xffu) << 8);
}

// Target pixel c of a halved row is the mean of source pixels 2c and 2c + 1 of the two rows; four at a
// time with SSE2 where the processor has it, the same integer arithmetic as MeanOfFour.
void HalveRow(const QRgb *top, const QRgb *bottom, QRgb *out, size_t width)
{
    size_t c = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2), opaque = _mm_set1_epi32(int(0xff000000u));
    // Sums of the channels of two target pixels from four source pixels of each row.
    const auto sums = [&](__m128i topPixels, __m128i bottomPixels) {
        const __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(topPixels, zero), _mm_unpacklo_epi8(bottomPixels, zero));
        const __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(topPixels, zero), _mm_unpackhi_epi8(bottomPixels, zero));
        return _mm_unpacklo_epi64(_mm_add_epi16(first, _mm_srli_si128(first, 8)),
                                  _mm_add_epi16(second, _mm_srli_si128(second, 8)));
    };
    for (; c + 4 <= width; c += 4) {
        const auto *t = reinterpret_cast<const __m128i *>(top + 2 * c);
        const auto *b = reinterpret_cast<const __m128i *>(bottom + 2 * c);
        const __m128i low = _mm_srli_epi16(_mm_add_epi16(sums(_mm_loadu_si128(t), _mm_loadu_si128(b)), two), 2);
        const __m128i high = _mm_srli_epi16(_mm_add_epi16(sums(_mm_loadu_si128(t + 1), _mm_loadu_si128(b + 1)), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_or_si128(_mm_packus_epi16(low, high), opaque));
    }
#endif
    for (; c < width; ++c)
        out[c] = MeanOfFour(top[2 * c], top[2 * c + 1], bottom[2 * c], bottom[2 * c + 1]);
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
    const size_t width = columns.Near.size();
    if (Halves(columns) && Halves(rows)) {
        for (size_t r = 0; r < rows.Near.size(); ++r) {
            const auto *top = reinterpret_cast<const QRgb *>(source.constScanLine(rows.Near[r]));
            const auto *bottom = reinterpret_cast<const QRgb *>(source.constScanLine(rows.Far[r]));
            HalveRow(top + columns.Near[0], bottom + columns.Near[0],
                     reinterpret_cast<QRgb *>(target.scanLine(rows.First + int(r))) + columns.First, width);
        }
        return;
    }
    // Rows blended across once each, kept while consecutive target rows use them.
    std::vector<quint16> nearBlend, farBlend;
    int nearRow = -1, farRow = -1;
    for (size_t r = 0; r < rows.Near.size(); ++r) {
        if (rows.Near[r] != nearRow) {
            if (rows.Near[r] == farRow) {
                std::swap(nearBlend, farBlend);
                std::swap(nearRow, farRow);
            } else {
                BlendRow(source.constScanLine(rows.Near[r]), columns, nearBlend);
                nearRow = rows.Near[r];
            }
        }
        if (rows.Far[r] != farRow) {
            BlendRow(source.constScanLine(rows.Far[r]), columns, farBlend);
            farRow = rows.Far[r];
        }
        BlendRows(nearBlend.data(), farBlend.data(), rows.Weight[r],
                  target.scanLine(rows.First + int(r)) + 4 * columns.First, width * 4);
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
