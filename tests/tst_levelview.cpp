// A level drawn into a view: the picture cache's byte limit while a level larger than the limit is
// panned across, changed cells drawn anew (their old pictures meanwhile), the same pixels whether the
// cells are decoded on one thread or on many, and the frames before a view settles: stand-ins while
// the decodes wait, requests dropped when their cells left the view, a decode error told once. Real
// segment files, drawn onto a plain raster; the decoding threads are held up where a test needs a
// decode to wait.

#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/SegmentImage.h"
#include "view/ImageView.h"

#include <QFile>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTest>

#include <cmath>
#include <optional>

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

// The settled picture of the view.
QImage Draw(TImageView &view, TImageLevel &level, QSize area, QPoint offset)
{
    QImage surface(area, QImage::Format_RGB32);
    surface.fill(Qt::white);
    QPainter painter(&surface);
    view.DrawSettled(level, painter, offset.x(), offset.y(), area.width(), area.height());
    return surface;
}

// One frame, whatever is at hand.
QImage DrawFrame(TImageView &view, TImageLevel &level, QSize area, QPoint offset = {})
{
    QImage surface(area, QImage::Format_RGB32);
    surface.fill(Qt::white);
    QPainter painter(&surface);
    view.Draw(level, painter, offset.x(), offset.y(), area.width(), area.height());
    return surface;
}

// Until every decode the view asked for (the top levels' too) is taken in.
void WaitUntilIdle(TImageView &view)
{
    while (!view.Idle())
        view.WaitForDecodes();
}

// Holds the view's one decoding thread until released, so that the decodes asked meanwhile wait.
class THeldDecoders {
public:
    THeldDecoders()
    {
        TDecodeQueue::Pool().setMaxThreadCount(1);
        TDecodeQueue::Pool().start([this] {
            Started.release();
            Release.acquire();
        });
        Started.acquire();
    }
    ~THeldDecoders()
    {
        Free();
        TDecodeQueue::Pool().waitForDone();
        TDecodeQueue::Pool().setMaxThreadCount(QThread::idealThreadCount());
    }
    void Free()
    {
        if (!std::exchange(Freed, true))
            Release.release();
    }

private:
    QSemaphore Started;
    QSemaphore Release;
    bool Freed = false;
};

bool IsPlaceholder(QRgb pixel)
{
    return pixel == TImageView::PlaceholderColour || pixel == TImageView::PlaceholderDotColour;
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
    void regionOutdatedInCache_data();
    void regionOutdatedInCache();
    void parallelDrawsAsOneThread_data();
    void parallelDrawsAsOneThread();
    void picturesMadeAtDevicePixels_data();
    void picturesMadeAtDevicePixels();
    void standInsWhileDecodesWait_data();
    void standInsWhileDecodesWait();
    void cellThatLeftTheViewIsNotDecoded();
    void clippedFrameDrawsItsCellsAndAsksForAll();
    void decodeErrorToldOnce();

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
    TImageView view(*image);
    view.Pictures.SetByteLimit(limit);
    QVERIFY(limit < 16 * 16 * qint64(s) * s * 4);

    // Across the whole level in view-sized steps, rows outer, and back to the start.
    QList<QPoint> offsets;
    for (int y = 0; y < 16 * s; y += area.height())
        for (int x = 0; x < 16 * s; x += area.width())
            offsets.append(QPoint(x, y));
    offsets.append(QPoint(0, 0));
    qint64 most = 0;
    for (const QPoint offset : offsets) {
        const QImage shown = Draw(view, level, area, offset);
        QVERIFY2(view.Pictures.Bytes() <= limit,
                 qPrintable(QStringLiteral("%1 bytes held at (%2, %3), limit %4")
                                .arg(view.Pictures.Bytes()).arg(offset.x()).arg(offset.y()).arg(limit)));
        most = std::max(most, view.Pictures.Bytes());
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
    TImageView view(*image);
    TImageLevel &level = *image->Levels[1];
    const QSize area(40, 40);
    const QPoint cell11(24, 24); // inside cell (1, 1) of 16 pixels
    QVERIFY(Near(Draw(view, level, area, {}).pixel(cell11), TPyramidFixture::CellColour(1, 1, 1)));

    // Another program rewrites the file: until the view is told, the picture stays.
    const QColor written(250, 20, 200);
    FileSystem::WriteFileAtomically(pyramid.SegmentPath(1, 1, 1), FlatJpeg(written));
    QVERIFY(Near(Draw(view, level, area, {}).pixel(cell11), TPyramidFixture::CellColour(1, 1, 1)));

    // Told that the cell changed: its old picture is drawn until the new one is read, the others stay.
    {
        const THeldDecoders held;
        view.Outdate({{1, {QPoint(1, 1)}}});
        QVERIFY(!view.HasDecodedPicture(1, 1, 1));
        QVERIFY(view.HasDecodedPicture(1, 0, 0));
        const QImage meanwhile = DrawFrame(view, level, area);
        QVERIFY(!view.Settled());
        QVERIFY(Near(meanwhile.pixel(cell11), TPyramidFixture::CellColour(1, 1, 1)));
    }
    QImage shown = Draw(view, level, area, {});
    QVERIFY(Near(shown.pixel(cell11), written));
    QVERIFY(Near(shown.pixel(8, 8), TPyramidFixture::CellColour(1, 0, 0)));
    QCOMPARE(level.SegmentObjectCount(), std::size_t(0)); // the view holds no segment objects

    // Emptied: once told, grey.
    QVERIFY(QFile::remove(pyramid.SegmentPath(1, 1, 1)));
    view.Outdate({{1, {QPoint(1, 1)}}});
    QCOMPARE(Draw(view, level, area, {}).pixel(cell11), Grey);

    // A file added where the view saw none, then told: drawn.
    pyramid.WriteSegment(1, 1, 0);
    QCOMPARE(Draw(view, level, area, {}).pixel(24, 8), Grey);
    view.OutdateAll();
    QVERIFY(Near(Draw(view, level, area, {}).pixel(24, 8), TPyramidFixture::CellColour(1, 1, 0)));
}

void TestLevelView::regionOutdatedInCache_data()
{
    QTest::addColumn<QRect>("region");
    // The bottom level's cells (0..1, 0..1) and the four of the level above have pictures.
    QTest::newRow("one cell, looked up") << QRect(1, 0, 1, 1);
    QTest::newRow("more cells than pictures, the pictures searched") << QRect(0, 1, 4, 3);
}

void TestLevelView::regionOutdatedInCache()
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
    TImageView view(*image);
    TImageLevel &bottom = *image->Levels[2];
    TImageLevel &above = *image->Levels[1];
    Draw(view, bottom, QSize(32, 32), {});
    Draw(view, above, QSize(64, 64), {});
    QCOMPARE(view.DecodedPictureCount(2), std::size_t(4));
    QCOMPARE(view.DecodedPictureCount(1), std::size_t(4));

    view.Pictures.OutdateRegion(2, bottom.Division, {region.left(), region.top(), region.right(), region.bottom()});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            QCOMPARE(view.HasDecodedPicture(2, x, y), !region.contains(x, y));
            QVERIFY(view.HasDecodedPicture(1, x, y));
        }
    // Outdated pictures are kept to stand in: none went.
    QCOMPARE(view.DecodedPictureCount(2), std::size_t(4));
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
        TDecodeQueue::Pool().setMaxThreadCount(threads);
        TImageView view(*image);
        return Draw(view, *image->Levels[level], area, offset);
    };
    const QImage parallel = drawn(8);
    const QImage serial = drawn(1);
    TDecodeQueue::Pool().setMaxThreadCount(QThread::idealThreadCount());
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
        TImageView(*image).DrawSettled(*image->Levels[0], painter, 0, 0, 40, 40);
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

void TestLevelView::standInsWhileDecodesWait_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("standIn");
    QTest::addColumn<int>("firstWithFiles");
    // Six levels, every cell with a file from firstWithFiles down; the view shows cells (5, 6) to (6, 7)
    // of level 4 (of level 2: (1, 2) to (2, 3)), each cell drawn as the fixture's colour of its level and
    // cell, so the picture drawn tells where it came from.
    QTest::newRow("level 4: its ancestor on level 3, kept decoded") << 4 << 3 << 0;
    QTest::newRow("level 2: its own picture on the top levels") << 2 << 2 << 0;
    QTest::newRow("level 4 without ancestors, its children drawn before: the children") << 4 << 5 << 4;
}

void TestLevelView::standInsWhileDecodesWait()
{
    QFETCH(int, shown);
    QFETCH(int, standIn);
    QFETCH(int, firstWithFiles);
    const TPyramidFixture pyramid(ImageId, 6);
    for (int level = firstWithFiles; level < 6; ++level)
        for (int y = 0; y < (1 << level); ++y)
            for (int x = 0; x < (1 << level); ++x)
                pyramid.WriteSegment(level, x, y);
    const auto image = pyramid.Open(Editor);
    image->BaseCellSize = 16;
    TImageView view(*image);
    TImageLevel &level = *image->Levels[size_t(shown)];
    const qint64 s = level.CellSize();
    const QSize area(int(s) * 2, int(s) * 2);
    const int column = shown > 2 ? 5 : 1, row = shown > 2 ? 6 : 2;
    const QPoint offset(int(column * s), int(row * s));
    if (standIn > shown)
        Draw(view, *image->Levels[size_t(standIn)], area, offset);
    WaitUntilIdle(view);

    std::optional<THeldDecoders> held(std::in_place);
    const QImage meanwhile = DrawFrame(view, level, area, offset);
    QVERIFY(!view.Settled());
    QCOMPARE(view.PlaceholderCells(), 0);
    const int scale = 1 << std::abs(standIn - shown);
    const QPoint standInCell = standIn < shown ? QPoint(column / scale, row / scale) : QPoint(column * scale, row * scale);
    QVERIFY2(Near(meanwhile.pixel(2, 2), TPyramidFixture::CellColour(standIn, standInCell.x(), standInCell.y())),
             qPrintable(QColor(meanwhile.pixel(2, 2)).name()));
    held->Free();
    const QImage settled = Draw(view, level, area, offset);
    QVERIFY(Near(settled.pixel(2, 2), TPyramidFixture::CellColour(shown, column, row)));
    QVERIFY(Near(settled.pixel(int(s) + 2, int(s) + 2), TPyramidFixture::CellColour(shown, column + 1, row + 1)));
}

void TestLevelView::cellThatLeftTheViewIsNotDecoded()
{
    const TPyramidFixture pyramid(ImageId, 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pyramid.WriteSegment(3, x, y);
    const auto image = pyramid.Open(Editor);
    image->BaseCellSize = 32;
    TImageView view(*image);
    TImageLevel &level = *image->Levels[3];
    const QSize area(64, 64); // 2 x 2 cells
    WaitUntilIdle(view);
    const qint64 before = view.DecodesStarted();
    {
        const THeldDecoders held;
        // Nothing of the image is at hand yet but the top levels: this level's own pictures wait.
        DrawFrame(view, level, area, {0, 0});
        QVERIFY(!view.Settled());
        // The view moves on before the decodes start.
        DrawFrame(view, level, area, {128, 128});
    }
    const QImage settled = Draw(view, level, area, {128, 128});
    QVERIFY(Near(settled.pixel(2, 2), TPyramidFixture::CellColour(3, 4, 4)));
    QCOMPARE(view.DecodesStarted() - before, qint64(4));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            QVERIFY(!view.HasDecodedPicture(3, x, y));
}

void TestLevelView::clippedFrameDrawsItsCellsAndAsksForAll()
{
    const TPyramidFixture pyramid(ImageId, 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pyramid.WriteSegment(3, x, y);
    const auto image = pyramid.Open(Editor);
    image->BaseCellSize = 32;
    TImageView view(*image);
    TImageLevel &level = *image->Levels[3];
    const QSize area(128, 128); // 4 x 4 cells
    WaitUntilIdle(view);
    const QImage whole = Draw(view, level, area, {0, 0});
    view.OutdateAll();
    WaitUntilIdle(view); // the top levels read again

    // A repaint of one cell and a half, as when a picture arrives.
    const QRect clip(32, 32, 48, 32);
    QImage surface(area, QImage::Format_RGB32);
    surface.fill(Qt::white);
    {
        QPainter painter(&surface);
        painter.setClipRect(clip);
        view.Draw(level, painter, 0, 0, area.width(), area.height());
    }
    // Every visible cell lacks its own picture and is asked for, the clip's and the others.
    QVERIFY(!view.Settled());
    QCOMPARE(view.LastFrameWanted().size(), std::size_t(16));
    // Settled under the clip, it is the whole frame's picture there.
    for (;;) {
        QPainter painter(&surface);
        painter.setClipRect(clip);
        view.Draw(level, painter, 0, 0, area.width(), area.height());
        if (view.Settled())
            break;
        painter.end();
        view.WaitForDecodes();
    }
    for (int y = clip.top(); y <= clip.bottom(); ++y)
        for (int x = clip.left(); x <= clip.right(); ++x)
            QCOMPARE(surface.pixel(x, y), whole.pixel(x, y));
}

void TestLevelView::decodeErrorToldOnce()
{
    const TPyramidFixture pyramid(ImageId, 2);
    pyramid.WriteSegment(1, 0, 0);
    FileSystem::WriteFileAtomically(pyramid.SegmentPath(1, 1, 0), QByteArray("not a JPEG file"));
    const auto image = pyramid.Open(Editor);
    std::optional<THeldDecoders> held(std::in_place);
    TImageView view(*image);
    QSignalSpy failed(&view, &TImageView::DecodeFailed);
    TImageLevel &level = *image->Levels[1];
    const QSize area(32, 16);
    // Before any decode ends, the cells are the loading placeholder, not an empty cell's grey.
    const QImage loading = DrawFrame(view, level, area);
    QVERIFY(IsPlaceholder(loading.pixel(24, 8)));
    QVERIFY(IsPlaceholder(loading.pixel(8, 8)));
    QCOMPARE(view.PlaceholderCells(), 2);
    held.reset();
    for (int frame = 0; frame < 3; ++frame) {
        DrawFrame(view, level, area);
        WaitUntilIdle(view);
    }
    const QImage shown = DrawFrame(view, level, area);
    QVERIFY(view.Settled());
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.front().front().toString().contains(QStringLiteral("x1y0.jpg")));
    QCOMPARE(shown.pixel(24, 8), Grey);
    QVERIFY(Near(shown.pixel(8, 8), TPyramidFixture::CellColour(1, 0, 0)));
}

QTEST_MAIN(TestLevelView)
#include "tst_levelview.moc"
