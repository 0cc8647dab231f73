// The raster helpers of the region operations: the bilinear DrawScaled against a plain reference,
// its exact halving, its edges and clipping, and the JPEG loading.

#include "PyramidFixture.h"
#include "operations/RasterHelpers.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// A fixed seed repeats the same picture on every run. Neighbouring pixels are unrelated, so a
// sample taken one pixel off or with wrong weights shows up as a clear difference.
QImage Noise(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    return image;
}

// Bilinear sampling at the target pixel centres in double precision, the source position clamped to
// the pixels of the source rectangle.
QRgb ReferencePixel(const QImage &source, QRectF dst, QRect src, int x, int y)
{
    // Maps a target pixel centre back into the source. With 16 source pixels from 16 drawn 32
    // wide, d = 1 gives 16 + 1.5 * 16 / 32 - 0.5 = 16.25, while d = 0 gives 15.75 and is clamped
    // to 16.
    const auto position = [](double d, double dstStart, double dstSize, int srcStart, int srcSize) {
        return std::clamp(srcStart + (d + 0.5 - dstStart) * srcSize / dstSize - 0.5, double(srcStart),
                          double(srcStart + srcSize - 1));
    };
    const double u = position(x, dst.x(), dst.width(), src.x(), src.width());
    const double v = position(y, dst.y(), dst.height(), src.y(), src.height());
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    // QRect::right() and bottom() name the last pixel inside the rectangle, so at that edge both
    // neighbours are the same pixel and nothing beyond the rectangle is read.
    const int x1 = std::min(x0 + 1, src.right()), y1 = std::min(y0 + 1, src.bottom());
    const double fx = u - x0, fy = v - y0;
    int channels[3];
    for (int c = 0; c < 3; ++c) {
        // Channel 0 is blue, 1 green and 2 red, as QRgb stores them from the low byte up, which is
        // why the result is put together in reverse order.
        const auto at = [&](int px, int py) { return double((source.pixel(px, py) >> (8 * c)) & 0xff); };
        const double value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        channels[c] = int(std::lround(value));
    }
    return qRgb(channels[2], channels[1], channels[0]);
}

int MaxDifference(QRgb a, QRgb b)
{
    // The worst single channel decides, so an error in one colour is not averaged away. Alpha is
    // left out.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

// DrawScaled is held to two standards: within one step of ReferencePixel for general ratios, and
// exact for halving and equal sizes. Several tests also use the white of a new raster as the sign
// of an untouched pixel.
class TestRasterHelpers : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the _data function first and then runs the test once per row. QFETCH finds a
    // column by its name, so the names and types in both functions must agree.
    void matchesTheReference_data();
    void matchesTheReference();
    void halvingIsTheRoundedMeanOfFour_data();
    void halvingIsTheRoundedMeanOfFour();
    void samplesStayInsideTheSourceRectangle();
    void drawsOnlyInsideTheDestination();
    void unscaledCopyIsClipped();
    void halfToEven();
    void loadJpegAsBitmap();
};

void TestRasterHelpers::matchesTheReference_data()
{
    QTest::addColumn<QSize>("sourceSize");
    QTest::addColumn<QRect>("src");
    QTest::addColumn<QRectF>("dst");
    QTest::addColumn<QSize>("targetSize");
    QTest::newRow("quarter blown up") << QSize(32, 32) << QRect(16, 0, 16, 16) << QRectF(0, 0, 32, 32) << QSize(32, 32);
    QTest::newRow("whole doubled") << QSize(20, 20) << QRect(0, 0, 20, 20) << QRectF(0, 0, 40, 40) << QSize(40, 40);
    // The two axes scale differently, 19 to 37 and 11 to 29, so swapped factors would show.
    QTest::newRow("odd ratio") << QSize(23, 17) << QRect(2, 3, 19, 11) << QRectF(0, 0, 37, 29) << QSize(37, 29);
    // The position is 3 * d + 1 here, a whole number, so each target pixel equals one source pixel
    // without blending.
    QTest::newRow("shrunk by three") << QSize(45, 45) << QRect(0, 0, 45, 45) << QRectF(0, 0, 15, 15) << QSize(15, 15);
    // Even factors above two sample at pixel borders like a halving, but step further than two.
    QTest::newRow("shrunk by four") << QSize(64, 64) << QRect(0, 0, 64, 64) << QRectF(0, 0, 16, 16) << QSize(16, 16);
    // Column 0 samples at 1024 + 0.5 * 4 - 0.5 = 1025.5, the even mix of columns 1025 and 1026.
    // Columns 1024 and 1027 do not count.
    QTest::newRow("quadrant of a 2048 picture into a segment")
        << QSize(2048, 8) << QRect(1024, 0, 1024, 8) << QRectF(0, 0, 256, 2) << QSize(256, 2);
    QTest::newRow("same size") << QSize(16, 16) << QRect(0, 0, 16, 16) << QRectF(0, 0, 16, 16) << QSize(16, 16);
    QTest::newRow("offset destination") << QSize(16, 16) << QRect(0, 0, 16, 16) << QRectF(5, 3, 24, 20) << QSize(40, 30);
}

void TestRasterHelpers::matchesTheReference()
{
    QFETCH(QSize, sourceSize);
    QFETCH(QRect, src);
    QFETCH(QRectF, dst);
    QFETCH(QSize, targetSize);
    const QImage source = Noise(sourceSize.width(), sourceSize.height(), 7);
    QImage target = NewRaster(targetSize.width(), targetSize.height());
    DrawScaled(target, source, dst.x(), dst.y(), dst.width(), dst.height(), src.x(), src.y(), src.width(), src.height());
    // QRectF::bottom() is top plus height, one past the last row, unlike QRect's, hence the strict
    // comparison. The rows use whole-numbered destinations, so the conversion to int loses
    // nothing.
    for (int y = int(dst.top()); y < int(dst.bottom()); ++y)
        for (int x = int(dst.left()); x < int(dst.right()); ++x) {
            const QRgb expected = ReferencePixel(source, dst, src, x, y);
            QVERIFY2(MaxDifference(target.pixel(x, y), expected) <= 1, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
        }
    // At equal size each sample falls on a pixel centre, so the tolerance of one is not granted
    // and the copy must be exact.
    if (src.size() == dst.size().toSize())
        QCOMPARE(target.copy(dst.toRect()), source.copy(src));
}

void TestRasterHelpers::halvingIsTheRoundedMeanOfFour_data()
{
    QTest::addColumn<QSize>("sourceSize");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("segment") << QSize(512, 512) << QPoint(0, 0);
    QTest::newRow("into a quarter") << QSize(256, 256) << QPoint(128, 128);
    // Halves to 23 by 15, the only row that leaves target pixels free to the right of the picture.
    QTest::newRow("width not a multiple of four") << QSize(46, 30) << QPoint(3, 1);
}

void TestRasterHelpers::halvingIsTheRoundedMeanOfFour()
{
    QFETCH(QSize, sourceSize);
    QFETCH(QPoint, at);
    const QImage source = Noise(sourceSize.width(), sourceSize.height(), 11);
    QImage target = NewRaster(256, 256);
    const QSize half = sourceSize / 2;
    DrawScaled(target, source, at.x(), at.y(), half.width(), half.height(), 0, 0, sourceSize.width(), sourceSize.height());
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x) {
            int expected[3];
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)})
                    sum += (source.pixel(2 * x + d.x(), 2 * y + d.y()) >> (8 * c)) & 0xff;
                // Adding 2 rounds halves up: a sum of 6 gives 8 / 4 = 2, a sum of 5 gives 7 / 4 =
                // 1.
                expected[c] = (sum + 2) / 4;
            }
            QCOMPARE(target.pixel(at.x() + x, at.y() + y), qRgb(expected[2], expected[1], expected[0]));
        }
    // Checks for a column too many. The other rows reach the target's right edge at 256 and skip
    // this.
    if (at.x() + half.width() < target.width())
        QCOMPARE(target.pixel(at.x() + half.width(), at.y()), qRgb(255, 255, 255));
}

void TestRasterHelpers::samplesStayInsideTheSourceRectangle()
{
    // Green inside the source rectangle, red all around it: no red may bleed in at the edges.
    QImage source(12, 12, QImage::Format_RGB32);
    source.fill(Qt::red);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            source.setPixel(x, y, qRgb(0, 255, 0));
    QImage target = NewRaster(30, 30);
    // Target column 0 maps to 4 + 0.5 * 4 / 30 - 0.5, about 3.57, which would mix in red column 3
    // if it were not clamped to 4.
    DrawScaled(target, source, 0, 0, 30, 30, 4, 4, 4, 4);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            QCOMPARE(target.pixel(x, y), qRgb(0, 255, 0));
}

void TestRasterHelpers::drawsOnlyInsideTheDestination()
{
    const QImage source = Noise(8, 8, 3);
    QImage target = NewRaster(20, 20);
    // Reaching beyond the target on two sides; nothing outside the destination changes.
    DrawScaled(target, source, 10, -4, 16, 16, 0, 0, 8, 8);
    // The destination spans columns 10 to 25 and rows -4 to 11, so within the target only columns
    // from 10 and rows up to 11 may change.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (x < 10 || y >= 12)
                QCOMPARE(target.pixel(x, y), qRgb(255, 255, 255));
    // Without this a call that draws nothing would pass. Two pixels are tried because a noise
    // pixel could be white by chance.
    QVERIFY(target.pixel(10, 0) != qRgb(255, 255, 255) || target.pixel(19, 11) != qRgb(255, 255, 255));
}

void TestRasterHelpers::unscaledCopyIsClipped()
{
    const QImage source = Noise(10, 10, 5);
    QImage target = NewRaster(8, 8);
    // Source columns 3 to 9 land on target columns 0 to 6 and rows 0 to 3 on rows 4 to 7, leaving
    // column 7 and the top four rows white.
    DrawUnscaled(target, source, -3, 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            QCOMPARE(target.pixel(x, y), y < 4 || x > 6 ? qRgb(255, 255, 255) : source.pixel(x + 3, y - 4));
}

void TestRasterHelpers::halfToEven()
{
    QCOMPARE(HalfToEven(256), 128);
    QCOMPARE(HalfToEven(255), 128); // 127.5 to the even 128
    // Together with 255 this tells the rule from its neighbours: rounding halves up would give 127
    // here, and cutting them off would give 127 for 255.
    QCOMPARE(HalfToEven(253), 126); // 126.5 to the even 126
    QCOMPARE(HalfToEven(1), 0);
    QCOMPARE(HalfToEven(3), 2);
    QCOMPARE(HalfToEven(0), 0);
}

void TestRasterHelpers::loadJpegAsBitmap()
{
    QTemporaryDir folder;
    const QString flat = folder.filePath(QStringLiteral("flat.jpg"));
    FileSystem::WriteFileAtomically(flat, FlatJpeg(QColor(10, 200, 90), 96));
    const QImage picture = LoadJpegAsBitmap(flat);
    QCOMPARE(picture.size(), QSize(96, 96));
    QCOMPARE(picture.format(), QImage::Format_RGB32);
    const QRgb pixel = picture.pixel(40, 40);
    // JPEG is lossy, so even a flat colour may come back slightly shifted.
    QVERIFY(std::abs(qRed(pixel) - 10) <= 3 && std::abs(qGreen(pixel) - 200) <= 3 && std::abs(qBlue(pixel) - 90) <= 3);

    const QString text = folder.filePath(QStringLiteral("text.jpg"));
    FileSystem::WriteFileAtomically(text, "no picture here");
    // Content that does not decode must raise the error even though the file exists and is named
    // .jpg; the next check covers a file that is not there.
    QVERIFY_THROWS_EXCEPTION(TMorveltError, LoadJpegAsBitmap(text));
    QVERIFY_THROWS_EXCEPTION(TMorveltError, LoadJpegAsBitmap(folder.filePath(QStringLiteral("missing.jpg"))));
}

QTEST_GUILESS_MAIN(TestRasterHelpers)
#include "tst_rasterhelpers.moc"
