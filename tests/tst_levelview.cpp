// A level drawn into a view: the picture cache's byte limit while a level larger than the limit is
// panned across, cells changed by an operation drawn anew, and the same pixels whether the cells are
// decoded on one thread or on many. Real segment files, drawn onto a plain raster.

#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/SegmentImage.h"

#include <QFile>
#include <QPainter>
#include <QThreadPool>
#include <QTest>

#include <cmath>

namespace {

constexpr int ImageId = 1011001;
const QRgb Grey = qRgb(128, 128, 128);
constexpr int JpegTolerance = 8;

bool Near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) <= JpegTolerance &&
           std::abs(qGreen(actual) - expected.green()) <= JpegTolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= JpegTolerance;
}

QImage Draw(TImageLevel &level, QSize area, QPoint offset)
{
    QImage surface(area, QImage::Format_RGB32);
    surface.fill(Qt::white);
    QPainter painter(&surface);
    level.DrawLevel(painter, offset.x(), offset.y(), area.width(), area.height());
    return surface;
}

// Tiles of the test photograph as a level's segment files, so that decoding and scaling show in
// every pixel.
void WritePhotographSegments(const TPyramidFixture &pyramid, int level)
{
    const QImage photo = QImage(QStringLiteral(MORVELT_TEST_PHOTOGRAPH)).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!photo.isNull());
    const int side = 1 << level;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            TJpegSegment segment;
            segment.Assign(photo.copy(x * 256, y * 256, 256, 256));
            segment.SaveToFile(pyramid.SegmentPath(level, x, y));
        }
}

} // namespace

class TestLevelView : public QObject {
    Q_OBJECT

private slots:
    void panningStaysWithinCacheLimit_data();
    void panningStaysWithinCacheLimit();
    void changedCellDrawnAnew();
    void regionDroppedFromCache_data();
    void regionDroppedFromCache();
    void parallelDrawsAsOneThread_data();
    void parallelDrawsAsOneThread();
    void picturesMadeAtDevicePixels_data();
    void picturesMadeAtDevicePixels();

private:
    TTestEditor Editor;
};

void TestLevelView::panningStaysWithinCacheLimit_data()
{
    QTest::addColumn<int>("baseCellSize");
    QTest::addColumn<QSize>("area");
    QTest::newRow("16-pixel cells") << 16 << QSize(64, 48);
    QTest::newRow("40-pixel cells, partial cells at the edges") << 40 << QSize(100, 90);
    QTest::newRow("256-pixel cells") << 256 << QSize(512, 300);
}

void TestLevelView::panningStaysWithinCacheLimit()
{
    QFETCH(int, baseCellSize);
    QFETCH(QSize, area);
    // The bottom level of five: 16 x 16 cells, every fifth without a file.
    const TPyramidFixture pyramid(ImageId, 5);
    const auto hasFile = [](int x, int y) { return (x + 16 * y) % 5 != 0; };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (hasFile(x, y))
                pyramid.WriteSegment(4, x, y);
    const auto image = pyramid.Open(Editor);
    image->BaseCellSize = baseCellSize;
    TImageLevel &level = *image->Levels[4];
    const int s = baseCellSize;
    // Room for two views' pictures, a small part of the level's.
    const int perView = (area.width() / s + 2) * (area.height() / s + 2);
    const qint64 limit = 2 * perView * (qint64(s) * s * 4 + 256);
    image->Pictures.SetByteLimit(limit);
    QVERIFY(limit < 16 * 16 * qint64(s) * s * 4);

    // Across the whole level in view-sized steps, rows outer, and back to the start.
    QList<QPoint> offsets;
    for (int y = 0; y < 16 * s; y += area.height())
        for (int x = 0; x < 16 * s; x += area.width())
            offsets.append(QPoint(x, y));
    offsets.append(QPoint(0, 0));
    qint64 most = 0;
    for (const QPoint offset : offsets) {
        const QImage shown = Draw(level, area, offset);
        QVERIFY2(image->Pictures.Bytes() <= limit,
                 qPrintable(QStringLiteral("%1 bytes held at (%2, %3), limit %4")
                                .arg(image->Pictures.Bytes()).arg(offset.x()).arg(offset.y()).arg(limit)));
        most = std::max(most, image->Pictures.Bytes());
        // Every cell that shows, also one read again after it left the cache, in its own colour, seen
        // at the middle of its visible part.
        for (int row = offset.y() / s; row < 16 && row * s < offset.y() + area.height(); ++row)
            for (int column = offset.x() / s; column < 16 && column * s < offset.x() + area.width(); ++column) {
                const int left = std::max(column * s, offset.x()) - offset.x();
                const int right = std::min((column + 1) * s, offset.x() + area.width()) - offset.x();
                const int top = std::max(row * s, offset.y()) - offset.y();
                const int bottom = std::min((row + 1) * s, offset.y() + area.height()) - offset.y();
                const QPoint at((left + right) / 2, (top + bottom) / 2);
                if (hasFile(column, row))
                    QVERIFY2(Near(shown.pixel(at), TPyramidFixture::CellColour(4, column, row)),
                             qPrintable(QStringLiteral("cell (%1, %2)").arg(column).arg(row)));
                else
                    QCOMPARE(shown.pixel(at), Grey);
            }
    }
    QVERIFY(most > limit / 2);
    QCOMPARE(level.SegmentObjectCount(), std::size_t(0));
}

void TestLevelView::changedCellDrawnAnew()
{
    const TPyramidFixture pyramid(ImageId, 2);
    pyramid.WriteSegment(1, 0, 0);
    pyramid.WriteSegment(1, 1, 1);
    const auto image = pyramid.Open(Editor);
    TImageLevel &level = *image->Levels[1];
    const QSize area(40, 40);
    const QPoint cell11(24, 24); // inside cell (1, 1) of 16 pixels
    QVERIFY(Near(Draw(level, area, {}).pixel(cell11), TPyramidFixture::CellColour(1, 1, 1)));

    // Another program rewrites the file: the level is not refreshed from disk, the picture stays.
    const QColor written(250, 20, 200);
    FileSystem::WriteFileAtomically(pyramid.SegmentPath(1, 1, 1), FlatJpeg(written));
    QVERIFY(Near(Draw(level, area, {}).pixel(cell11), TPyramidFixture::CellColour(1, 1, 1)));

    // An operation replaces the cell's object: the cell is drawn from its file again, the others stay.
    auto segment = std::make_unique<TJpegSegment>();
    segment->LoadFromFile(pyramid.SegmentPath(1, 1, 1));
    level.SetSegment(1, 1, std::move(segment));
    QVERIFY(!level.HasDecodedPicture(1, 1));
    QVERIFY(level.HasDecodedPicture(0, 0));
    QImage shown = Draw(level, area, {});
    QVERIFY(Near(shown.pixel(cell11), written));
    QVERIFY(Near(shown.pixel(8, 8), TPyramidFixture::CellColour(1, 0, 0)));
    QCOMPARE(level.SegmentObjectCount(), std::size_t(1)); // the operation's object, not the view's

    // Emptied by an operation: file gone, slot dropped.
    QVERIFY(QFile::remove(pyramid.SegmentPath(1, 1, 1)));
    level.SetSegment(1, 1, nullptr);
    QCOMPARE(Draw(level, area, {}).pixel(cell11), Grey);

    // A file added where the view saw none, then the cell set by an operation: drawn.
    pyramid.WriteSegment(1, 1, 0);
    QCOMPARE(Draw(level, area, {}).pixel(24, 8), Grey);
    level.SetSegment(1, 0, nullptr);
    QVERIFY(Near(Draw(level, area, {}).pixel(24, 8), TPyramidFixture::CellColour(1, 1, 0)));
}

void TestLevelView::regionDroppedFromCache_data()
{
    QTest::addColumn<QRect>("region");
    // The bottom level's cells (0..1, 0..1) and the four of the level above have pictures.
    QTest::newRow("one cell, looked up") << QRect(1, 0, 1, 1);
    QTest::newRow("more cells than pictures, the pictures searched") << QRect(0, 1, 4, 3);
}

void TestLevelView::regionDroppedFromCache()
{
    QFETCH(QRect, region);
    const TPyramidFixture pyramid(ImageId, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            pyramid.WriteSegment(2, x, y);
            if (x < 2 && y < 2)
                pyramid.WriteSegment(1, x, y);
        }
    const auto image = pyramid.Open(Editor);
    TImageLevel &bottom = *image->Levels[2];
    TImageLevel &above = *image->Levels[1];
    Draw(bottom, QSize(32, 32), {});
    Draw(above, QSize(64, 64), {});
    QCOMPARE(bottom.DecodedPictureCount(), std::size_t(4));
    QCOMPARE(above.DecodedPictureCount(), std::size_t(4));

    image->Pictures.DropRegion(2, bottom.Division, {region.left(), region.top(), region.right(), region.bottom()});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            QCOMPARE(bottom.HasDecodedPicture(x, y), !region.contains(x, y));
            QVERIFY(above.HasDecodedPicture(x, y));
        }
}

void TestLevelView::parallelDrawsAsOneThread_data()
{
    QTest::addColumn<int>("baseCellSize");
    QTest::addColumn<int>("level");
    QTest::newRow("16: 1/8 scale, halved") << 16 << 3;
    QTest::newRow("33: 1/4 scale, scaled down") << 33 << 3;
    QTest::newRow("100: 1/2 scale, scaled down") << 100 << 3;
    QTest::newRow("256: full scale, unscaled") << 256 << 3;
    QTest::newRow("256 on the level above: enlarged") << 256 << 2;
}

void TestLevelView::parallelDrawsAsOneThread()
{
    QFETCH(int, baseCellSize);
    QFETCH(int, level);
    // The bottom level of four, 8 x 8 tiles of the photograph, and its parent level.
    const TPyramidFixture pyramid(ImageId, 4);
    WritePhotographSegments(pyramid, 3);
    WritePhotographSegments(pyramid, 2);
    // Partial cells at every edge of the area.
    const QSize area(700, 500);
    const QPoint offset(baseCellSize / 3, baseCellSize / 5);

    const auto drawn = [&](int threads) {
        const auto image = pyramid.Open(Editor);
        image->BaseCellSize = baseCellSize;
        TSegmentImage::PictureDecoders().setMaxThreadCount(threads);
        return Draw(*image->Levels[level], area, offset);
    };
    const QImage parallel = drawn(8);
    const QImage serial = drawn(1);
    TSegmentImage::PictureDecoders().setMaxThreadCount(QThread::idealThreadCount());
    QVERIFY(parallel == serial);
    // Photograph pixels, not the grey of empty cells or the white of the raster.
    QVERIFY(parallel.pixel(area.width() / 2, area.height() / 2) != Grey);
    QVERIFY(parallel.pixel(1, 1) != qRgb(255, 255, 255));
}

void TestLevelView::picturesMadeAtDevicePixels_data()
{
    QTest::addColumn<qreal>("pixelRatio");
    QTest::addColumn<bool>("linesShow");
    // A 32-pixel cell takes 1/8 scale on a plain screen, where the lines blur into an even grey, and
    // 1/4 scale for its 64 device pixels on a 2x screen, where they show.
    QTest::newRow("1x: 32 device pixels") << qreal(1) << false;
    QTest::newRow("2x: 64 device pixels") << qreal(2) << true;
}

void TestLevelView::picturesMadeAtDevicePixels()
{
    QFETCH(qreal, pixelRatio);
    QFETCH(bool, linesShow);
    // One level of one cell: white with black columns at x = 7 and 8 of every 16, so each 8 x 8 block
    // holds one of them.
    const TPyramidFixture pyramid(ImageId, 1);
    QImage lines(256, 256, QImage::Format_RGB32);
    lines.fill(Qt::white);
    for (int x = 0; x < 256; ++x)
        if (x % 16 == 7 || x % 16 == 8)
            for (int y = 0; y < 256; ++y)
                lines.setPixel(x, y, qRgb(0, 0, 0));
    TJpegSegment segment;
    segment.Assign(lines);
    segment.SaveToFile(pyramid.SegmentPath(0, 0, 0));
    const auto image = pyramid.Open(Editor);
    image->BaseCellSize = 32;

    const int device = int(32 * pixelRatio);
    QImage surface(QSize(40, 40) * pixelRatio, QImage::Format_RGB32);
    surface.setDevicePixelRatio(pixelRatio);
    const QRgb blue = qRgb(0, 0, 255);
    surface.fill(blue);
    {
        QPainter painter(&surface);
        image->Levels[0]->DrawLevel(painter, 0, 0, 40, 40);
    }
    // The cell covers exactly its device pixels.
    QVERIFY(surface.pixel(device - 1, device - 1) != blue);
    QCOMPARE(surface.pixel(device, device / 2), blue);
    QCOMPARE(surface.pixel(device / 2, device), blue);
    int off = 0;
    for (int y = 0; y < device; ++y)
        for (int x = 0; x < device; ++x)
            if (!Near(surface.pixel(x, y), QColor(223, 223, 223)))
                ++off;
    if (linesShow)
        QVERIFY2(off > device * device / 4, qPrintable(QStringLiteral("only %1 pixels off the mean").arg(off)));
    else
        QCOMPARE(off, 0);
}

QTEST_MAIN(TestLevelView)
#include "tst_levelview.moc"
