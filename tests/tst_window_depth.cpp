// The editor window on images of the greatest depths: cells of up to 2^38 pixels at the top level,
// offsets far beyond 32 bits, and the slider, wheel, level switch and caption working there. The real
// window, offscreen, on the real test catalogue and real segment files.

#include "PyramidFixture.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "pyramid/SegmentImage.h"

#include <QFile>
#include <QHash>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int ImageId = 1010001;

const QSize Area(800, 600);
const QPoint Centre(400, 300);
const QRgb Grey = qRgb(128, 128, 128);
const QRgb Black = qRgb(0, 0, 0);
constexpr int JpegTolerance = 8;

QString ColourText(QRgb rgb)
{
    return QStringLiteral("RGB(%1, %2, %3)").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
}

bool Near(QRgb actual, QRgb expected)
{
    return std::abs(qRed(actual) - qRed(expected)) <= JpegTolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= JpegTolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= JpegTolerance;
}

// Empty when the paint area shows the current level as it should, else the first pixel that differs:
// the block of visible cells (64-bit picture coordinates) where it lies on screen, with its black
// outline, the cells with segments in their colour over it, the background elsewhere, the centre mark
// over all of it.
QString CheckShown(const TfmMorvelt &window, const QImage &shown)
{
    const TImageLevel &level = *window.CurLevel;
    const qint64 s = level.CellSize();
    const qint64 offX = qint64(std::nearbyint(window.OffsetX));
    const qint64 offY = qint64(std::nearbyint(window.OffsetY));
    // The block: from the column and row at the offset (truncated toward zero) one more than fit,
    // clamped to the grid; the grid stays in view in these tests.
    const qint64 c0 = std::max<qint64>(offX / s, 0);
    const qint64 c1 = std::min<qint64>(offX / s + Area.width() / s + 1, level.Division - 1);
    const qint64 r0 = std::max<qint64>(offY / s, 0);
    const qint64 r1 = std::min<qint64>(offY / s + Area.height() / s + 1, level.Division - 1);
    const qint64 left = c0 * s, top = r0 * s, right = (c1 + 1) * s, bottom = (r1 + 1) * s;
    QHash<QPoint, bool> hasFile;
    const auto segmentAt = [&](int column, int row) {
        const QPoint cell(column, row);
        if (!hasFile.contains(cell))
            hasFile.insert(cell, QFile::exists(level.SegmentFileName(column, row)));
        return hasFile.value(cell);
    };
    QImage mark(Area, QImage::Format_RGB32);
    mark.fill(Qt::white);
    DrawCentreMark(mark);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb actual = shown.pixel(x, y);
            const qint64 gx = x + offX;
            const qint64 gy = y + offY;
            const bool inGrid = gx >= left && gy >= top && gx < right && gy < bottom;
            const int column = inGrid ? int(gx / s) : -1;
            const int row = inGrid ? int(gy / s) : -1;
            bool near = false;
            QRgb expected = PaintAreaBackground;
            if (mark.pixel(x, y) != qRgb(255, 255, 255)) {
                expected = mark.pixel(x, y);
            } else if (inGrid && segmentAt(column, row)) {
                expected = TPyramidFixture::CellColour(level.Level, column, row).rgb();
                near = true;
            } else if (inGrid) {
                const bool outline = gx == left || gy == top || gx == right - 1 || gy == bottom - 1;
                expected = outline ? Black : Grey;
            }
            if (near ? !Near(actual, expected) : actual != expected)
                return QStringLiteral("(%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(ColourText(actual), ColourText(expected));
        }
    return {};
}

void Wheel(TfmMorvelt &window, QPoint at, int steps)
{
    QWheelEvent wheel(QPointF(at), QPointF(window.PaintBox->mapToGlobal(at)), QPoint(),
                      QPoint(0, steps * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window.PaintBox, &wheel);
}

QString Place(const TfmMorvelt &window)
{
    const QString title = window.windowTitle();
    return title.mid(title.lastIndexOf(QLatin1Char('(')));
}

} // namespace

class TestWindowDepth : public QObject {
    Q_OBJECT

private slots:
    void deepImageViewedAtEveryZoom_data();
    void deepImageViewedAtEveryZoom();
};

void TestWindowDepth::deepImageViewedAtEveryZoom_data()
{
    QTest::addColumn<int>("levels");
    QTest::newRow("24 levels") << 24;
    QTest::newRow("28 levels") << 28;
    QTest::newRow("29 levels") << 29;
    QTest::newRow("31 levels") << 31;
}

void TestWindowDepth::deepImageViewedAtEveryZoom()
{
    QFETCH(int, levels);
    const int bottom = levels - 1;
    const int last = (1 << bottom) - 1; // the bottom level's last column and row
    // Catalogue rows and empty level folders, with segments at the top level's one cell and at the
    // bottom level's last cell.
    const TPyramidFixture pyramid(ImageId, levels);
    pyramid.WriteSegment(0, 0, 0);
    pyramid.WriteSegment(bottom, last, last);
    TWindowFixture fixture(Area);
    fixture.Open(pyramid.Folder);
    TfmMorvelt &window = *fixture.Window;
    QCOMPARE(window.Image->LevelCount(), levels);
    QCOMPARE(window.CurLevel->CellSize(), qint64(16) << bottom);
    QCOMPARE(CheckShown(window, fixture.Grab()), QString());

    // The grid's bottom-right corner at the centre of the paint area, on the top level at scale 16.
    const qint64 picture16 = qint64(16) << bottom;
    window.OffsetX = double(picture16 - Centre.x());
    window.OffsetY = double(picture16 - Centre.y());
    QCOMPARE(CheckShown(window, fixture.Grab()), QString());
    Move(window, Centre - QPoint(1, 1));
    QCOMPARE(Place(window), QStringLiteral("(0; 0)"));
    Move(window, Centre);
    QCOMPARE(Place(window), QStringLiteral("(\?\?; \?\?)"));

    // The slider to 256 keeps the corner at the centre: the offsets stay exact far beyond 32 bits.
    window.tbScale->SetPosition(256);
    QCOMPARE(window.CurLevel->CellSize(), qint64(256) << bottom);
    QCOMPARE(window.OffsetX, double(16 * picture16 - Centre.x()));
    QCOMPARE(window.OffsetY, double(16 * picture16 - Centre.y()));
    QCOMPARE(CheckShown(window, fixture.Grab()), QString());

    // The bottom level at 256 shows the same place, pixel for pixel.
    window.tbLevels->SetPosition(bottom);
    QCOMPARE(window.CurLevel->CellSize(), qint64(256));
    QCOMPARE(CheckShown(window, fixture.Grab()), QString());
    Move(window, Centre - QPoint(1, 1));
    QCOMPARE(Place(window), QStringLiteral("(%1; %1)").arg(last));
    Move(window, Centre - QPoint(257, 1));
    QCOMPARE(Place(window), QStringLiteral("(%1; %2)").arg(last - 1).arg(last));

    // The slider back to 16 on the bottom level, then the wheel there and on the top level, zooming
    // about the corner under the pointer.
    window.tbScale->SetPosition(16);
    QCOMPARE(window.OffsetX, double(picture16 - Centre.x()));
    QCOMPARE(CheckShown(window, fixture.Grab()), QString());
    Wheel(window, Centre, 3);
    QVERIFY(window.Image->BaseCellSize > 16);
    QCOMPARE(CheckShown(window, fixture.Grab()), QString());
    window.tbLevels->SetPosition(0);
    Wheel(window, Centre, 1);
    QCOMPARE(CheckShown(window, fixture.Grab()), QString());
    Move(window, Centre - QPoint(1, 1));
    QCOMPARE(Place(window), QStringLiteral("(0; 0)"));
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

QTEST_MAIN(TestWindowDepth)
#include "tst_window_depth.moc"
