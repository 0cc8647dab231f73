// The editor window's view: zoom by slider and wheel, the level switch, and the painted pixels of the
// paint area (grid block, segment cells, selection, centre mark, unreadable segments); the real window,
// offscreen, on the real test catalogue and real segment files.

#include "PyramidFixture.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/Dialogs.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include <QBuffer>
#include <QFile>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int ImageId = 950001;

const QRgb Grey = qRgb(128, 128, 128);
const QRgb Black = qRgb(0, 0, 0);
const QRgb Red = qRgb(255, 0, 0);
// Flat segments come back from JPEG within a few steps per channel, also after scaled decoding.
constexpr int JpegTolerance = 8;
const QSize Area(800, 600);

// Shows level at the given offset; the offset is set first, so no other part of the level is viewed.
void View(TfmMorvelt &window, int level, QPointF offset)
{
    window.OffsetX = offset.x();
    window.OffsetY = offset.y();
    window.tbLevels->SetPosition(level);
    window.PaintSettled();
}

// Expected pictures, built pixel by pixel.
void FillPixels(QImage &image, QRect area, QRgb colour)
{
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            image.setPixel(x, y, colour);
}

void OutlinePixels(QImage &image, QRect area, QRgb colour)
{
    FillPixels(image, QRect(area.left(), area.top(), area.width(), 1), colour);
    FillPixels(image, QRect(area.left(), area.bottom(), area.width(), 1), colour);
    FillPixels(image, QRect(area.left(), area.top(), 1, area.height()), colour);
    FillPixels(image, QRect(area.right(), area.top(), 1, area.height()), colour);
}

QString ColourText(QRgb rgb)
{
    return QStringLiteral("RGB(%1, %2, %3)").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
}

// Empty when both pictures are the same, else where they first differ.
QString FirstDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1 x %2").arg(actual.width()).arg(actual.height());
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("(%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(ColourText(actual.pixel(x, y)), ColourText(expected.pixel(x, y)));
    return {};
}

bool Near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) <= JpegTolerance &&
           std::abs(qGreen(actual) - expected.green()) <= JpegTolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= JpegTolerance;
}

// A real segment with a stray marker in its entropy-coded data: the header reads, decoding fails.
QByteArray WithStrayMarker(QByteArray jpeg)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    const int headerLength = (uchar(jpeg.at(sos + 2)) << 8) | uchar(jpeg.at(sos + 3));
    const qsizetype dataStart = sos + 2 + headerLength;
    jpeg.insert(dataStart + (jpeg.size() - dataStart) / 2, QByteArray("\xFF\x4D", 2));
    return jpeg;
}

// A white segment with black columns at x = 7 and 8 of every 16: each 8 x 8 block holds one of
// them, so at 1/8 scale the picture is an even light grey; finer scales still show the lines.
QByteArray ColumnsJpeg()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (x % 16 == 7 || x % 16 == 8)
                image.setPixel(x, y, Black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestWindowView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void scaleChangeKeepsCentrePoint_data();
    void scaleChangeKeepsCentrePoint();
    void scaleChangeWithoutImage();
    void levelChangeKeepsOffset();
    void wheelZoomKeepsPointUnderPointer_data();
    void wheelZoomKeepsPointUnderPointer();
    void wheelWithoutImage();

    void noImageShowsOnlyCentreMark_data();
    void noImageShowsOnlyCentreMark();
    void emptyGridPaintsBlockOutline_data();
    void emptyGridPaintsBlockOutline();
    void cellsShowTheirSegments_data();
    void cellsShowTheirSegments();
    void selectionOutlineAndHatch_data();
    void selectionOutlineAndHatch();
    void cellsDecodedAtCoveringScale_data();
    void cellsDecodedAtCoveringScale();
    void onlyVisibleCellsAreLoaded();
    void unreadableSegmentReportedOnce_data();
    void unreadableSegmentReportedOnce();
};

void TestWindowView::initTestCase()
{
    const TWindowFixture fixture(Area);
    QCOMPARE(fixture.Window->PaintBox->size(), Area);
}

void TestWindowView::scaleChangeKeepsCentrePoint_data()
{
    QTest::addColumn<int>("fromScale");
    QTest::addColumn<QPointF>("fromOffset");
    QTest::addColumn<int>("toScale");
    QTest::addColumn<QPointF>("toOffset");
    // 800 x 600 paint area: the picture point at (400, 300) stays there.
    QTest::newRow("16 to 32 from the origin") << 16 << QPointF(0, 0) << 32 << QPointF(400, 300);
    QTest::newRow("32 back to 16") << 32 << QPointF(400, 300) << 16 << QPointF(0, 0);
    QTest::newRow("16 to 48 from (100, 50)") << 16 << QPointF(100, 50) << 48 << QPointF(1100, 750);
    QTest::newRow("256 to 16, fractional result") << 256 << QPointF(0, 0) << 16 << QPointF(-375, -281.25);
}

void TestWindowView::scaleChangeKeepsCentrePoint()
{
    QFETCH(int, fromScale);
    QFETCH(QPointF, fromOffset);
    QFETCH(int, toScale);
    QFETCH(QPointF, toOffset);
    const TPyramidFixture pyramid(ImageId, 3);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    window.tbScale->SetPosition(fromScale);
    QCOMPARE(window.Image->BaseCellSize, fromScale);
    window.OffsetX = fromOffset.x();
    window.OffsetY = fromOffset.y();

    window.tbScale->SetPosition(toScale);
    QCOMPARE(window.OffsetX, toOffset.x());
    QCOMPARE(window.OffsetY, toOffset.y());
    QCOMPARE(window.Image->BaseCellSize, toScale);
    QCOMPARE(window.CurLevel->CellSize(), toScale * 4);
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::scaleChangeWithoutImage()
{
    TWindowFixture fixture(Area);
    TfmMorvelt &window = *fixture.Window;
    window.OffsetX = 12;
    window.OffsetY = 34;
    window.tbScale->SetPosition(64);
    QCOMPARE(window.tbScale->Position(), 64);
    QCOMPARE(window.OffsetX, 12.0);
    QCOMPARE(window.OffsetY, 34.0);
    QVERIFY(!window.Image);
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::levelChangeKeepsOffset()
{
    const TPyramidFixture pyramid(ImageId, 4);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    View(window, 2, QPointF(100, 50));
    QCOMPARE(window.CurLevel->CellSize(), 32);
    const QImage onLevel2 = fixture.Grab();

    window.tbLevels->SetPosition(3);
    QCOMPARE(window.CurLevel, window.Image->Levels[3].get());
    QCOMPARE(window.OffsetX, 100.0);
    QCOMPARE(window.OffsetY, 50.0);
    QCOMPARE(window.CurLevel->CellSize(), 16);
    QCOMPARE(window.CurLevel->Division, 8);
    // Every level is shown at the same overall size: the grid's corner stays under the same pixels.
    const QImage onLevel3 = fixture.Grab();
    QCOMPARE(onLevel3.pixel(27, 77), Black);
    QCOMPARE(onLevel3.pixel(28, 77), PaintAreaBackground);
    QCOMPARE(FirstDifference(onLevel3, onLevel2), QString());
}

void TestWindowView::wheelZoomKeepsPointUnderPointer_data()
{
    QTest::addColumn<int>("fromScale");
    QTest::addColumn<QPointF>("fromOffset");
    QTest::addColumn<QList<int>>("deltas"); // one wheel event each; 120 is one notch
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QList<int>>("scales"); // the scale after each event
    // Each notch zooms by the fourth root of 2, rounded to the slider's positions.
    QTest::newRow("one notch up") << 16 << QPointF(0, 0) << QList<int>{120} << QPoint(100, 200) << QList<int>{19};
    QTest::newRow("one notch down") << 32 << QPointF(-37.5, 12) << QList<int>{-120} << QPoint(700, 50)
                                    << QList<int>{27};
    QTest::newRow("four notches from 16, one at a time")
        << 16 << QPointF(0, 0) << QList<int>{120, 120, 120, 120} << QPoint(100, 200) << QList<int>{19, 23, 27, 32};
    QTest::newRow("four notches in one event") << 16 << QPointF(5, 5) << QList<int>{480} << QPoint(0, 599)
                                               << QList<int>{32};
    QTest::newRow("four notches down from 32") << 32 << QPointF(400, 300) << QList<int>{-120, -120, -120, -120}
                                               << QPoint(799, 0) << QList<int>{27, 23, 19, 16};
    QTest::newRow("three notches up from 100") << 100 << QPointF(250, 80) << QList<int>{360} << QPoint(0, 599)
                                               << QList<int>{168};
    // Fine-grained deltas add up; a turn back takes off what had gathered.
    QTest::newRow("30-unit deltas add up to a notch") << 16 << QPointF(0, 0) << QList<int>{30, 30, 30, 30, 30}
                                                      << QPoint(300, 300) << QList<int>{16, 16, 16, 19, 19};
    QTest::newRow("partial deltas and a turn back") << 64 << QPointF(0, 0) << QList<int>{90, -60, 60, 30}
                                                    << QPoint(300, 300) << QList<int>{64, 64, 64, 76};
    QTest::newRow("notch and a half, then the other half") << 64 << QPointF(0, 0) << QList<int>{180, 60}
                                                           << QPoint(10, 20) << QList<int>{76, 90};
    QTest::newRow("down notches add up too") << 64 << QPointF(0, 0) << QList<int>{-40, -40, -40}
                                             << QPoint(10, 20) << QList<int>{64, 64, 54};
    // The slider's limits.
    QTest::newRow("up to the maximum") << 230 << QPointF(10, 20) << QList<int>{120, 120} << QPoint(300, 300)
                                       << QList<int>{256, 256};
    QTest::newRow("down to the minimum") << 18 << QPointF(10, 20) << QList<int>{-120, -120} << QPoint(300, 300)
                                         << QList<int>{16, 16};
}

void TestWindowView::wheelZoomKeepsPointUnderPointer()
{
    QFETCH(int, fromScale);
    QFETCH(QPointF, fromOffset);
    QFETCH(QList<int>, deltas);
    QFETCH(QPoint, pointer);
    QFETCH(QList<int>, scales);
    const TPyramidFixture pyramid(ImageId, 3);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    window.tbScale->SetPosition(fromScale);
    window.OffsetX = fromOffset.x();
    window.OffsetY = fromOffset.y();
    // The picture point under the pointer, in bottom-level cells.
    const auto underPointer = [&] {
        return QPointF((pointer.x() + window.OffsetX) / window.Image->BaseCellSize,
                       (pointer.y() + window.OffsetY) / window.Image->BaseCellSize);
    };
    const QPointF before = underPointer();

    for (int i = 0; i < deltas.size(); ++i) {
        QWheelEvent wheel(QPointF(pointer), QPointF(window.PaintBox->mapToGlobal(pointer)), QPoint(),
                          QPoint(0, deltas[i]), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.PaintBox, &wheel);
        QCOMPARE(window.tbScale->Position(), scales[i]);
        QCOMPARE(window.Image->BaseCellSize, scales[i]);
        const QPointF after = underPointer();
        QVERIFY2(std::abs(after.x() - before.x()) < 1e-9 && std::abs(after.y() - before.y()) < 1e-9,
                 qPrintable(QStringLiteral("(%1, %2) moved to (%3, %4)")
                                .arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    }
    const int toScale = scales.last();

    // The slider's own moves keep zooming about the centre.
    const double offsetX = window.OffsetX;
    const double k = 128.0 / toScale;
    window.tbScale->SetPosition(128);
    QCOMPARE(window.OffsetX, offsetX * k + Area.width() * (k - 1) / 2);
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::wheelWithoutImage()
{
    TWindowFixture fixture(Area);
    TfmMorvelt &window = *fixture.Window;
    QWheelEvent wheel(QPointF(100, 100), QPointF(window.PaintBox->mapToGlobal(QPoint(100, 100))), QPoint(),
                      QPoint(0, QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window.PaintBox, &wheel);
    QCOMPARE(window.tbScale->Position(), 16);
    QCOMPARE(window.OffsetX, 0.0);
    QCOMPARE(window.OffsetY, 0.0);
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::noImageShowsOnlyCentreMark_data()
{
    QTest::addColumn<QSize>("area");
    QTest::newRow("800 x 600") << Area;
    QTest::newRow("odd 333 x 257") << QSize(333, 257);
}

void TestWindowView::noImageShowsOnlyCentreMark()
{
    QFETCH(QSize, area);
    TWindowFixture fixture(area);
    QCOMPARE(fixture.Window->PaintBox->size(), area);
    QCOMPARE(FirstDifference(fixture.Grab(), BackgroundWithCentreMark(area)), QString());

    // Closing an image leaves the same picture.
    const TPyramidFixture pyramid(ImageId, 2);
    fixture.Open(pyramid.Folder);
    fixture.Window->CloseImage();
    QCOMPARE(FirstDifference(fixture.Grab(), BackgroundWithCentreMark(area)), QString());
}

void TestWindowView::emptyGridPaintsBlockOutline_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("baseCellSize");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QRect>("grid"); // where the whole grid lies on screen; empty: nothing is drawn
    // The bottom level of three: 4 x 4 cells of 16 pixels.
    QTest::newRow("whole grid inside") << 3 << 16 << QPointF(-100, -50) << QRect(100, 50, 64, 64);
    QTest::newRow("left edge at 10, c0 = 0") << 3 << 16 << QPointF(-10, -30) << QRect(10, 30, 64, 64);
    QTest::newRow("left edge at 20, c0 = -1 clamped") << 3 << 16 << QPointF(-20, -30) << QRect(20, 30, 64, 64);
    QTest::newRow("left edge at 16, c0 = -1 clamped") << 3 << 16 << QPointF(-16, -16) << QRect(16, 16, 64, 64);
    QTest::newRow("top-left part off-screen") << 3 << 16 << QPointF(20, 10) << QRect(-20, -10, 64, 64);
    QTest::newRow("centre mark over the grid") << 3 << 16 << QPointF(-380, -290) << QRect(380, 290, 64, 64);
    // Offsets are drawn rounded to the nearest integer, ties to even.
    QTest::newRow("-10.5 draws as -10") << 3 << 16 << QPointF(-10.5, -10.5) << QRect(10, 10, 64, 64);
    QTest::newRow("-11.5 draws as -12") << 3 << 16 << QPointF(-11.5, -11.5) << QRect(12, 12, 64, 64);
    QTest::newRow("10.5 draws as 10") << 3 << 16 << QPointF(10.5, 10.5) << QRect(-10, -10, 64, 64);
    QTest::newRow("11.5 draws as 12") << 3 << 16 << QPointF(11.5, 11.5) << QRect(-12, -12, 64, 64);
    QTest::newRow("-10.4 draws as -10") << 3 << 16 << QPointF(-10.4, -20.6) << QRect(10, 21, 64, 64);
    // Off-screen grids draw nothing but the centre mark.
    QTest::newRow("past the last column") << 3 << 16 << QPointF(64, 0) << QRect();
    QTest::newRow("past the last row") << 3 << 16 << QPointF(0, 64) << QRect();
    QTest::newRow("far left") << 3 << 16 << QPointF(-850, 0) << QRect();
    QTest::newRow("far above") << 3 << 16 << QPointF(0, -5000) << QRect();
    QTest::newRow("far right and below") << 3 << 16 << QPointF(10000, 10000) << QRect();
    // A large level: the block takes one column and row more than fit, so its far outline stays
    // beyond the paint area also when the area is not a whole number of cells.
    QTest::newRow("large level at 48") << 8 << 48 << QPointF(40, 40) << QRect(-40, -40, 128 * 48, 128 * 48);
    QTest::newRow("large level at 16") << 8 << 16 << QPointF(0, 0) << QRect(0, 0, 128 * 16, 128 * 16);
}

void TestWindowView::emptyGridPaintsBlockOutline()
{
    QFETCH(int, levels);
    QFETCH(int, baseCellSize);
    QFETCH(QPointF, offset);
    QFETCH(QRect, grid);
    const TPyramidFixture pyramid(ImageId, levels);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    window.tbScale->SetPosition(baseCellSize);
    View(window, levels - 1, offset);

    QImage expected = BackgroundWithCentreMark(Area);
    if (!grid.isEmpty()) {
        FillPixels(expected, grid, Grey);
        OutlinePixels(expected, grid, Black);
        DrawCentreMark(expected);
    }
    QCOMPARE(FirstDifference(fixture.Grab(), expected), QString());
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::cellsShowTheirSegments_data()
{
    QTest::addColumn<int>("baseCellSize");
    QTest::newRow("16") << 16;
    QTest::newRow("40") << 40;
    QTest::newRow("100") << 100;
    QTest::newRow("256: pixel for pixel") << 256;
}

void TestWindowView::cellsShowTheirSegments()
{
    QFETCH(int, baseCellSize);
    const int s = baseCellSize;
    // The bottom level of two: 2 x 2 cells, two of them with segments.
    const TPyramidFixture pyramid(ImageId, 2);
    pyramid.WriteSegment(1, 0, 0);
    pyramid.WriteSegment(1, 1, 1, /*capital=*/true);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    window.tbScale->SetPosition(s);
    View(window, 1, QPointF(-10, -20));
    const QImage shown = fixture.Grab();

    const auto cellRect = [&](int x, int y) { return QRect(10 + x * s, 20 + y * s, s, s); };
    for (const QPoint cell : {QPoint(0, 0), QPoint(1, 1)}) {
        const QColor colour = TPyramidFixture::CellColour(1, cell.x(), cell.y());
        const QRect area = cellRect(cell.x(), cell.y());
        for (const QPoint at : {area.center(), area.topLeft() + QPoint(1, 1), area.bottomRight() - QPoint(1, 1),
                                QPoint(area.left() + 1, area.bottom() - 1)}) {
            if (QRect(390, 290, 20, 20).contains(at))
                continue; // under the centre mark
            QVERIFY2(Near(shown.pixel(at), colour),
                     qPrintable(QStringLiteral("cell (%1, %2) at (%3, %4) is %5")
                                    .arg(cell.x()).arg(cell.y()).arg(at.x()).arg(at.y())
                                    .arg(ColourText(shown.pixel(at)))));
        }
    }
    // Cells without a segment file keep the grey block, inside the black outline.
    const QRect empty = cellRect(1, 0);
    QCOMPARE(shown.pixel(empty.center()), Grey);
    QCOMPARE(shown.pixel(empty.right() - 1, empty.top() + 1), Grey);
    QCOMPARE(shown.pixel(empty.right(), empty.center().y()), Black);
    QCOMPARE(shown.pixel(empty.right() + 1, empty.center().y()), PaintAreaBackground);
    QCOMPARE(shown.pixel(empty.center().x(), empty.top()), Black);
    QCOMPARE(shown.pixel(cellRect(0, 1).center()), Grey);
    QCOMPARE(window.View->DecodedPictureCount(window.CurLevel->Level), std::size_t(2));
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::selectionOutlineAndHatch_data()
{
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QRect>("cells");
    // The bottom level of three, 4 x 4 cells of 16 pixels, the top row with segments.
    QTest::newRow("inside the paint area") << QPointF(-100, -50) << QRect(QPoint(1, 0), QPoint(2, 1));
    QTest::newRow("one cell") << QPointF(-100, -50) << QRect(QPoint(3, 0), QPoint(3, 0));
    QTest::newRow("partly off-screen") << QPointF(20, 8) << QRect(QPoint(0, 0), QPoint(2, 2));
    QTest::newRow("reaching past the grid") << QPointF(-100, -50) << QRect(QPoint(2, 0), QPoint(5, 1));
}

void TestWindowView::selectionOutlineAndHatch()
{
    QFETCH(QPointF, offset);
    QFETCH(QRect, cells);
    const TPyramidFixture pyramid(ImageId, 3);
    for (int x = 0; x < 4; ++x)
        pyramid.WriteSegment(2, x, 0);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    Select(*window.Image->Levels[2], cells);
    View(window, 2, offset);
    const QImage shown = fixture.Grab();

    const int s = 16;
    const QRect outline(cells.left() * s - int(offset.x()), cells.top() * s - int(offset.y()), cells.width() * s,
                        cells.height() * s);
    const QRect visible = outline.intersected(shown.rect());
    // The red outline covers exactly the selection's pixels from its corner up to right and bottom.
    for (int x = visible.left(); x <= visible.right(); ++x) {
        for (int y : {outline.top(), outline.bottom()})
            if (shown.rect().contains(x, y))
                QCOMPARE(shown.pixel(x, y), Red);
    }
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        for (int x : {outline.left(), outline.right()})
            if (shown.rect().contains(x, y))
                QCOMPARE(shown.pixel(x, y), Red);
        for (int x : {outline.left() - 1, outline.right() + 1})
            if (shown.rect().contains(x, y))
                QVERIFY(shown.pixel(x, y) != Red);
    }

    // Inside: hatch lines running from lower left to upper right over the cells, which show between them.
    const QRect inside = visible.intersected(outline.adjusted(1, 1, -1, -1));
    const QRect grid(-int(offset.x()), -int(offset.y()), 4 * s, 4 * s);
    int red = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        bool rowHasRed = false;
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = shown.pixel(x, y);
            if (pixel == Red) {
                ++red;
                rowHasRed = true;
                if (inside.contains(x + 1, y - 1))
                    QVERIFY2(shown.pixel(x + 1, y - 1) == Red,
                             qPrintable(QStringLiteral("hatch breaks at (%1, %2)").arg(x).arg(y)));
                continue;
            }
            const int column = (x - grid.left()) / s;
            const int row = (y - grid.top()) / s;
            // Segments cover the top row; elsewhere the block's grey, its black outline or the background.
            QRgb under = PaintAreaBackground;
            if (grid.contains(x, y) && row == 0)
                under = TPyramidFixture::CellColour(2, column, 0).rgb();
            else if (grid.contains(x, y))
                under = x == grid.left() || x == grid.right() || y == grid.bottom() ? Black : Grey;
            QVERIFY2(grid.contains(x, y) && row == 0 ? Near(pixel, QColor(under)) : pixel == under,
                     qPrintable(QStringLiteral("(%1, %2) between the hatch lines is %3, expected %4")
                                    .arg(x).arg(y).arg(ColourText(pixel), ColourText(under))));
        }
        if (inside.width() >= 8)
            QVERIFY2(rowHasRed, qPrintable(QStringLiteral("no hatch in row %1").arg(y)));
    }
    const int area = inside.width() * inside.height();
    QVERIFY2(red * 6 < area && red * 12 > area, qPrintable(QStringLiteral("%1 of %2 pixels red").arg(red).arg(area)));
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::cellsDecodedAtCoveringScale_data()
{
    QTest::addColumn<int>("baseCellSize");
    QTest::addColumn<bool>("even");
    // 1/8 of 256 is 32 pixels, which covers cells of up to 32 pixels; larger cells take 1/4.
    QTest::newRow("16: 1/8") << 16 << true;
    QTest::newRow("32: 1/8") << 32 << true;
    QTest::newRow("33: 1/4, the lines show") << 33 << false;
}

void TestWindowView::cellsDecodedAtCoveringScale()
{
    QFETCH(int, baseCellSize);
    QFETCH(bool, even);
    const TPyramidFixture pyramid(ImageId, 2);
    WriteFile(pyramid.SegmentPath(1, 0, 0), ColumnsJpeg());
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    // Seen first at 16, then at the row's size: a picture kept from before is decoded again as needed.
    View(window, 1, QPointF(-10, -20));
    fixture.Grab();
    window.tbScale->SetPosition(baseCellSize);
    View(window, 1, QPointF(-10, -20));
    const QImage shown = fixture.Grab();
    // Seven of every eight pixels white: the blocks' mean is 223.
    const QColor blockMean(223, 223, 223);
    QStringList off;
    for (int y = 20; y < 20 + baseCellSize; ++y)
        for (int x = 10; x < 10 + baseCellSize; ++x)
            if (!Near(shown.pixel(x, y), blockMean))
                off.append(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(ColourText(shown.pixel(x, y))));
    if (even)
        QVERIFY2(off.isEmpty(), qPrintable(off.mid(0, 5).join(QStringLiteral("; "))));
    else
        QVERIFY2(off.size() > baseCellSize, qPrintable(QStringLiteral("only %1 pixels off the mean").arg(off.size())));
}

void TestWindowView::onlyVisibleCellsAreLoaded()
{
    // The bottom level of eight: 128 x 128 cells of 16 pixels; 800 x 600 shows columns 0..49 and rows
    // 0..37, the last row in part. The grey block takes one more of each, but only cells that show are
    // read, and the view keeps no segment objects.
    const TPyramidFixture pyramid(ImageId, 8);
    for (const QPoint cell : {QPoint(0, 0), QPoint(49, 37), QPoint(50, 0), QPoint(0, 38), QPoint(127, 127)})
        pyramid.WriteSegment(7, cell.x(), cell.y());
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    View(window, 7, QPointF(0, 0));
    const TImageLevel &level = *window.CurLevel;
    QCOMPARE(level.SegmentObjectCount(), std::size_t(0));
    QCOMPARE(window.View->DecodedPictureCount(level.Level), std::size_t(2));
    QVERIFY(window.View->HasDecodedPicture(level.Level, 0, 0));
    QVERIFY(window.View->HasDecodedPicture(level.Level, 49, 37));
    QVERIFY(!window.View->HasDecodedPicture(level.Level, 50, 0));
    QVERIFY(!window.View->HasDecodedPicture(level.Level, 0, 38));

    // One cell to the right: the new column is read, everything seen before is kept.
    window.OffsetX = 16;
    fixture.Grab();
    QCOMPARE(window.View->DecodedPictureCount(level.Level), std::size_t(3));
    QVERIFY(window.View->HasDecodedPicture(level.Level, 50, 0));
    QVERIFY(window.View->HasDecodedPicture(level.Level, 0, 0));
    QVERIFY(!window.View->HasDecodedPicture(level.Level, 0, 38));
    QVERIFY(!window.View->HasDecodedPicture(level.Level, 127, 127));
    QCOMPARE(level.SegmentObjectCount(), std::size_t(0));
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

void TestWindowView::unreadableSegmentReportedOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("headerReads");
    QTest::newRow("not a JPEG header") << QByteArray("this is no JPEG file") << false;
    QTest::newRow("stray marker in the picture data")
        << WithStrayMarker(FlatJpeg(TPyramidFixture::CellColour(2, 1, 1))) << true;
    // Damage the decoder would fill with grey: the picture must not be drawn as if it were whole.
    const QByteArray whole = FlatJpeg(TPyramidFixture::CellColour(2, 1, 1));
    QTest::newRow("file cut in half") << whole.left(whole.size() / 2) << true;
    QTest::newRow("end marker inside the picture data")
        << QByteArray(whole).insert(whole.size() - 40, QByteArray("\xFF\xD9", 2)) << true;
}

void TestWindowView::unreadableSegmentReportedOnce()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, headerReads);
    // The file is broken in the intended way: its header reads or not, its picture never decodes.
    // The bottom level of three, 4 x 4 cells of 16 pixels: (1, 1) is broken, cells before and after it
    // in drawing order have segments.
    const TPyramidFixture pyramid(ImageId, 3);
    pyramid.WriteSegment(2, 0, 0);
    WriteFile(pyramid.SegmentPath(2, 1, 1), bytes);
    // The file is broken in the intended way: its header reads or not, its picture never decodes. The
    // message names the file.
    QString decoderMessage;
    TJpegSegment probe;
    try {
        probe.LoadFromFile(pyramid.SegmentPath(2, 1, 1));
        probe.Decode(8);
        QFAIL("the broken segment decodes");
    } catch (const TMorveltError &error) {
        decoderMessage = error.message();
    }
    QCOMPARE(probe.IsEmpty(), !headerReads);
    QVERIFY2(decoderMessage.startsWith(QStringLiteral("could not decode ") + pyramid.SegmentPath(2, 1, 1)), qPrintable(decoderMessage));
    pyramid.WriteSegment(2, 2, 2);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    Select(*window.Image->Levels[2], QRect(3, 0, 1, 1));
    View(window, 2, QPointF(10000, 0)); // level current, nothing of it viewed yet
    QVERIFY(!window.CurLevel->Segment(0, 0));

    // The failing pass: the broken cell is drawn empty, the other cells, the selection and the centre
    // mark as usual.
    window.OffsetX = -100;
    window.OffsetY = -50;
    const QImage failing = fixture.Grab();
    const auto centreOf = [](int x, int y) { return QPoint(100 + 16 * x + 8, 50 + 16 * y + 8); };
    QVERIFY(Near(failing.pixel(centreOf(0, 0)), TPyramidFixture::CellColour(2, 0, 0)));
    QCOMPARE(failing.pixel(centreOf(1, 1)), Grey);
    QVERIFY(Near(failing.pixel(centreOf(2, 2)), TPyramidFixture::CellColour(2, 2, 2)));
    QCOMPARE(failing.pixel(148, 58), Red);
    QCOMPARE(failing.pixel(400, 300), Red);
    // The error is shown once the paint event is over.
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
    QTest::qWait(0);
    QCOMPARE(fixture.Dialogs.Errors(), QStringList{ErrorBoxText(decoderMessage)});

    // From then on the broken cell is drawn empty, the others and the centre mark as usual, and no error
    // comes again.
    for (int pass = 0; pass < 2; ++pass) {
        const QImage later = fixture.Grab();
        QVERIFY(Near(later.pixel(centreOf(0, 0)), TPyramidFixture::CellColour(2, 0, 0)));
        QCOMPARE(later.pixel(centreOf(1, 1)), Grey);
        QVERIFY(Near(later.pixel(centreOf(2, 2)), TPyramidFixture::CellColour(2, 2, 2)));
        QCOMPARE(later.pixel(148, 58), Red);
        QCOMPARE(later.pixel(400, 300), Red);
        QTest::qWait(0);
    }
    QCOMPARE(fixture.Dialogs.Errors(), QStringList{ErrorBoxText(decoderMessage)});
}

QTEST_MAIN(TestWindowView)
#include "tst_window_view.moc"
