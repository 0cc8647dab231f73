// Fit in the real window (offscreen): it fits the part of the level that holds segments, found from the
// level's own folder or, when that folder is big, from the level above; Fit twice in a row fits the
// whole grid.

#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/FilledPart.h"
#include "app/MainWindow.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentLookup.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cmath>

namespace {

constexpr int ImageId = 963101;
// The demo photograph of 6,028 × 3,391 pixels on the bottom level of a six-level image: 24 × 14 of its
// 32 × 32 cells; each level above holds the parents of the cells below.
constexpr int Levels = 6;
constexpr QSize PhotographCells(24, 14);

void WritePhotograph(const TPyramidFixture &image)
{
    const int bottom = Levels - 1;
    for (int y = 0; y < PhotographCells.height(); ++y)
        for (int x = 0; x < PhotographCells.width(); ++x) {
            QFile file(image.SegmentPath(bottom, x, y));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(JpegOf(PhotographTile(y * PhotographCells.width() + x))) > 0);
        }
    for (int level = bottom - 1; level >= 0; --level) {
        const int shift = bottom - level;
        for (int y = 0; y <= (PhotographCells.height() - 1) >> shift; ++y)
            for (int x = 0; x <= (PhotographCells.width() - 1) >> shift; ++x)
                image.WriteSegment(level, x, y);
    }
}

// The part of the level's picture that cells (of the level) cover, in paint-area pixels.
QRectF OnScreen(const TfmMorvelt &window, QRect cells)
{
    const double cell = double(window.CurLevel->CellSize());
    return QRectF(cells.x() * cell - window.OffsetX, cells.y() * cell - window.OffsetY, cells.width() * cell,
                  cells.height() * cell);
}

// The bottom level's cells under level's cells.
QRect CellsOnLevel(QSize bottomCells, int level)
{
    const int shift = Levels - 1 - level;
    return QRect(0, 0, ((bottomCells.width() - 1) >> shift) + 1, ((bottomCells.height() - 1) >> shift) + 1);
}

// Whether the rectangle lies in the paint area and fills it across or down to within the last zoom
// step: one step more and it would not fit.
bool FillsTheView(const TfmMorvelt &window, QRectF shown)
{
    const QRectF area(QPointF(0, 0), window.PaintBox->size());
    const double zoom = window.tbScale->Position();
    const double step = (zoom + 1) / zoom;
    return area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown) &&
           (shown.width() * step > area.width() || shown.height() * step > area.height());
}

} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT

private slots:
    void fitShowsThePhotographsCells_data();
    void fitShowsThePhotographsCells();
    void fitTwiceShowsTheWholeGrid();
    void bigFolderIsNotListed();
};

void TestWindowFit::fitShowsThePhotographsCells_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("bottom level") << Levels - 1;
    QTest::newRow("level above it") << Levels - 2;
    QTest::newRow("three levels up") << Levels - 4;
}

void TestWindowFit::fitShowsThePhotographsCells()
{
    QFETCH(int, level);
    const TPyramidFixture image(ImageId, Levels);
    WritePhotograph(image);
    if (QTest::currentTestFailed())
        return;
    TWindowFixture fixture(QSize(800, 600));
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(level);
    window.OffsetX = 1234;
    window.OffsetY = -77;

    window.bbFit->click();
    const QRect cells = CellsOnLevel(PhotographCells, level);
    const QRectF shown = OnScreen(window, cells);
    QVERIFY2(FillsTheView(window, shown), qPrintable(QStringLiteral("zoom %1, cells shown at %2,%3 %4 × %5")
                                                          .arg(window.tbScale->Position())
                                                          .arg(shown.x())
                                                          .arg(shown.y())
                                                          .arg(shown.width())
                                                          .arg(shown.height())));
    // Centred.
    QVERIFY(std::abs(shown.center().x() - 400) <= 0.5);
    QVERIFY(std::abs(shown.center().y() - 300) <= 0.5);
    // The photograph's pixels reach the view's edges: the cells there are drawn from their pictures.
    const QImage view = window.GrabSettledView();
    for (const QPointF corner : {shown.topLeft() + QPointF(2, 2), shown.bottomRight() - QPointF(2, 2)})
        QVERIFY(view.pixel(corner.toPoint()) != PaintAreaBackground);
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
}

void TestWindowFit::fitTwiceShowsTheWholeGrid()
{
    const TPyramidFixture image(ImageId, Levels);
    WritePhotograph(image);
    if (QTest::currentTestFailed())
        return;
    TWindowFixture fixture(QSize(800, 600));
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(Levels - 1);
    const QRect grid(0, 0, 32, 32);
    const QRect photograph(QPoint(0, 0), PhotographCells);

    QTest::keyClick(window.PaintBox, Qt::Key_Home);
    QVERIFY(FillsTheView(window, OnScreen(window, photograph)));
    QTest::keyClick(window.PaintBox, Qt::Key_Home);
    QVERIFY(FillsTheView(window, OnScreen(window, grid)));
    // Once more: the photograph again.
    window.bbFit->click();
    QVERIFY(FillsTheView(window, OnScreen(window, photograph)));
    // A pan between two Fits: the second fits the photograph, as the first did.
    QTest::keyClick(window.PaintBox, Qt::Key_Right);
    QTest::keyClick(window.PaintBox, Qt::Key_Home);
    QVERIFY(FillsTheView(window, OnScreen(window, photograph)));
}

void TestWindowFit::bigFolderIsNotListed()
{
    // The bottom level holds one segment, at (0, 0); the level above tells of segments over a part 3 ×
    // 2 cells of it (6 × 4 cells below). The bottom level's folder also holds so many other names that
    // listing it is not cheap: Fit goes by the level above.
    const TPyramidFixture image(ImageId, 4);
    image.WriteSegment(3, 0, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.WriteSegment(2, x, y);
    const QString bottom = image.LevelFolder(3);
    const QString longName(200, QLatin1Char('n'));
    for (int n = 0; SegmentLookup::EstimatedEntries(bottom) <= FilledPart::SmallFolderEntries; ++n) {
        QFile other(QStringLiteral("%1/%2%3").arg(bottom, longName).arg(n));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }
    TWindowFixture fixture(QSize(800, 600));
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(3);

    QTest::keyClick(window.PaintBox, Qt::Key_Home);
    QVERIFY(FillsTheView(window, OnScreen(window, QRect(0, 0, 6, 4))));
    // The level above is listed for itself.
    window.tbLevels->SetPosition(2);
    QTest::keyClick(window.PaintBox, Qt::Key_Home);
    QVERIFY(FillsTheView(window, OnScreen(window, QRect(0, 0, 3, 2))));
}

QTEST_MAIN(TestWindowFit)
#include "tst_window_fit.moc"
