// A level's grid, file names, cell sizes, segment loading and region queries on a real tile store.

#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include <QFile>
#include <QTest>

namespace {
constexpr int ImageId = 910001;
}

// Each test builds a fixture with a number of levels, opens it through Editor and questions one
// entry of Levels. Level n is a grid of 2^n cells a side, so level 1 has 2 and level 14 has 16384,
// and the last level is the bottom one. Regions are written {x1, y1, x2, y2} with both ends
// included.
class TestImageLevel : public QObject {
    Q_OBJECT

private slots:
    void segmentFileName();
    void cellSize_data();
    void cellSize();
    void loadSegmentsFindsEitherSpelling();
    void loadSegmentsKeepsLoadedObjects();
    void loadSegmentsStopsAtHeaderError();
    void hasSegmentFiles();
    void hasDownLevelSegments_data();
    void hasDownLevelSegments();
    void inSelection_data();
    void inSelection();
    void hugeLevelCostsNothingUntilTouched();

private:
    TTestEditor Editor;
};

void TestImageLevel::segmentFileName()
{
    const TPyramidFixture fixture(ImageId, 2);
    const auto image = fixture.Open(Editor);
    const TImageLevel &level = *image->Levels[1];
    // The L folder is named after the level's id, not its index. Cell (5, 12) lies outside the 2 ×
    // 2 grid of level 1, so the name must come from the numbers alone, without a range check; the
    // unequal numbers also show up a swap of x and y.
    QCOMPARE(level.SegmentFileName(5, 12),
             fixture.Folder + QStringLiteral("/L%1/x5y12.jpg").arg(fixture.LevelIds[1]));
    QCOMPARE(level.Division, 2);
    QCOMPARE(level.SegmentWidth, 256);
    QCOMPARE(level.SegmentHeight, 256);
    QCOMPARE(level.SelX1, -1);
}

void TestImageLevel::cellSize_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("baseCellSize");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("cellSize");
    // Cells double in size with each level above the bottom: base 16 with three levels gives 16 at
    // level 2, 32 at level 1 and 64 at level 0.
    QTest::newRow("top of three at 16") << 3 << 16 << 0 << 64;
    QTest::newRow("middle of three at 16") << 3 << 16 << 1 << 32;
    QTest::newRow("bottom of three at 16") << 3 << 16 << 2 << 16;
    QTest::newRow("bottom at 256 is pixel for pixel") << 3 << 256 << 2 << 256;
    QTest::newRow("single level") << 1 << 40 << 0 << 40;
}

void TestImageLevel::cellSize()
{
    QFETCH(int, levels);
    QFETCH(int, baseCellSize);
    QFETCH(int, level);
    QFETCH(int, cellSize);
    const TPyramidFixture fixture(ImageId, levels);
    const auto image = fixture.Open(Editor);
    // The base size is changed after opening, so CellSize has to follow the current value rather
    // than one taken when the levels were made.
    image->BaseCellSize = baseCellSize;
    QCOMPARE(image->Levels[level]->CellSize(), cellSize);
}

void TestImageLevel::loadSegmentsFindsEitherSpelling()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 3, 2, /*capital=*/true);
    fixture.WriteSegment(2, 1, 2);
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[2];
    // Row 2, columns 0 to 3: four cells and so four objects. The two cells without a file get an
    // object too, an empty one, which differs from the null pointer of a cell that was never
    // loaded.
    level.LoadSegments({0, 2, 3, 2});
    QCOMPARE(level.SegmentObjectCount(), std::size_t(4));
    QVERIFY(!level.Segment(3, 2)->IsEmpty());
    QVERIFY(!level.Segment(1, 2)->IsEmpty());
    QVERIFY(level.Segment(0, 2)->IsEmpty());
    QVERIFY(level.Segment(2, 2)->IsEmpty());
    QVERIFY(!level.Segment(0, 0)); // outside the region: no object
}

void TestImageLevel::loadSegmentsKeepsLoadedObjects()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 0, 0);
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[1];
    level.LoadSegments({0, 0, 1, 0});
    const TJpegSegment *loaded = level.Segment(0, 0);
    const TJpegSegment *empty = level.Segment(1, 0);
    // Files changed by another program are not looked at again once a cell has its object.
    QVERIFY(QFile::remove(fixture.SegmentPath(1, 0, 0)));
    fixture.WriteSegment(1, 1, 0);
    // The larger region takes in the two old cells and adds row 1. Only the new cells get objects,
    // so the count reaches 4 while the old pointers stay valid, and cell (1, 0) stays empty
    // although its file exists by now.
    level.LoadSegments({0, 0, 1, 1});
    QCOMPARE(level.Segment(0, 0), loaded);
    QVERIFY(!loaded->IsEmpty());
    QCOMPARE(level.Segment(1, 0), empty);
    QVERIFY(empty->IsEmpty());
    level.LoadSegments({1, 0, 0, 1}); // empty range
    QCOMPARE(level.SegmentObjectCount(), std::size_t(4));
}

void TestImageLevel::loadSegmentsStopsAtHeaderError()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 0, 0);
    QFile broken(fixture.SegmentPath(1, 1, 0));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("this is not a JPEG file");
    broken.close();
    fixture.WriteSegment(1, 0, 1);
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[1];
    // Cells are visited row by row: (0, 0), (1, 0), (0, 1), (1, 1). Going column by column would
    // reach (0, 1) before the bad cell and give it an object.
    QVERIFY_THROWS_EXCEPTION(TMorveltError, level.LoadSegments({0, 0, 1, 1}));
    QVERIFY(level.Segment(0, 0));  // before the bad cell
    QVERIFY(!level.Segment(1, 0)); // the bad cell stays without object
    QVERIFY(!level.Segment(0, 1)); // cells after it are not visited
}

void TestImageLevel::hasSegmentFiles()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 2, 3, /*capital=*/true);
    const auto image = fixture.Open(Editor);
    const TImageLevel &level = *image->Levels[2];
    QVERIFY(level.HasSegmentFiles({0, 0, 3, 3}));
    QVERIFY(level.HasSegmentFiles({2, 3, 2, 3}));
    QVERIFY(!level.HasSegmentFiles({0, 0, 1, 3}));
    // Columns 3 to 2 are an empty range, so the answer is false even though the one file lies in
    // column 2.
    QVERIFY(!level.HasSegmentFiles({3, 0, 2, 3}));
}

void TestImageLevel::hasDownLevelSegments_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("region"); // x1, y1 to x2, y2
    QTest::addColumn<int>("fileLevel");
    QTest::addColumn<QPoint>("fileCell");
    QTest::addColumn<bool>("found");
    // Level 1 cell (1, 0) covers level-2 columns 2..3 of rows 0..1 only.
    const QRect cell10(QPoint(1, 0), QPoint(1, 0));
    QTest::newRow("level 1: inside, top-left") << 1 << cell10 << 2 << QPoint(2, 0) << true;
    QTest::newRow("level 1: inside, bottom-right") << 1 << cell10 << 2 << QPoint(3, 1) << true;
    QTest::newRow("level 1: left of it") << 1 << cell10 << 2 << QPoint(1, 0) << false;
    QTest::newRow("level 1: below it") << 1 << cell10 << 2 << QPoint(2, 2) << false;
    QTest::newRow("level 1: own level does not count") << 1 << cell10 << 1 << QPoint(1, 0) << false;
    // Level 0 covers level 1 cells 0..1 × 0..1, then level 2 cells 0..3 × 0..3.
    const QRect top(QPoint(0, 0), QPoint(0, 0));
    QTest::newRow("level 0: level 1 file") << 0 << top << 1 << QPoint(1, 1) << true;
    QTest::newRow("level 0: level 2 corner file") << 0 << top << 2 << QPoint(3, 3) << true;
    // Nothing lies below the last level, so a file in the queried region itself must not count.
    QTest::newRow("bottom level: false even with files") << 2 << QRect(QPoint(0, 0), QPoint(3, 3)) << 2
                                                          << QPoint(0, 0) << false;
}

void TestImageLevel::hasDownLevelSegments()
{
    QFETCH(int, level);
    QFETCH(QRect, region);
    QFETCH(int, fileLevel);
    QFETCH(QPoint, fileCell);
    QFETCH(bool, found);
    const TPyramidFixture fixture(ImageId, 3);
    // Odd columns get the capital spelling, so the rows of the table between them cover both
    // spellings.
    fixture.WriteSegment(fileLevel, fileCell.x(), fileCell.y(), /*capital=*/fileCell.x() % 2 == 1);
    const auto image = fixture.Open(Editor);
    // A QRect made from two corner points gives the same corners back, since right() and bottom()
    // are inclusive, so they can be passed on as x2 and y2.
    QCOMPARE(image->Levels[level]->HasDownLevelSegments({region.left(), region.top(), region.right(), region.bottom()}),
             found);
}

void TestImageLevel::inSelection_data()
{
    QTest::addColumn<int>("selX1");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<bool>("inside");
    // Selection (x1, 1)-(3, 2).
    QTest::newRow("corner") << 1 << QPoint(1, 1) << true;
    QTest::newRow("far corner") << 1 << QPoint(3, 2) << true;
    QTest::newRow("right of it") << 1 << QPoint(4, 2) << false;
    QTest::newRow("above it") << 1 << QPoint(2, 0) << false;
    // A SelX1 of -1 alone switches the selection off. Compared as plain bounds, column 1 would lie
    // between -1 and 3 and the cell would wrongly count as inside.
    QTest::newRow("no selection") << -1 << QPoint(1, 1) << false;
}

void TestImageLevel::inSelection()
{
    QFETCH(int, selX1);
    QFETCH(QPoint, cell);
    QFETCH(bool, inside);
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[2];
    level.SelX1 = selX1;
    level.SelY1 = 1;
    level.SelX2 = 3;
    level.SelY2 = 2;
    QCOMPARE(level.InSelection(cell.x(), cell.y()), inside);
}

void TestImageLevel::hugeLevelCostsNothingUntilTouched()
{
    // A 15-level catalogue: the bottom level is 16384 × 16384 cells.
    const TPyramidFixture fixture(ImageId, 15);
    fixture.WriteSegment(14, 16383, 16383);
    const auto image = fixture.Open(Editor);
    TImageLevel &bottom = *image->Levels[14];
    QCOMPARE(bottom.Division, 16384);
    // Opening creates no object for any cell; they appear only for the region given to
    // LoadSegments.
    QCOMPARE(bottom.SegmentObjectCount(), std::size_t(0));
    bottom.LoadSegments({16382, 16382, 16383, 16383});
    QCOMPARE(bottom.SegmentObjectCount(), std::size_t(4));
    QVERIFY(!bottom.Segment(16383, 16383)->IsEmpty());
    // Whole-level queries answer from the folder, not from 268 million file tests.
    QVERIFY(bottom.HasSegmentFiles({0, 0, 16383, 16383}));
    QVERIFY(image->Levels[0]->HasDownLevelSegments({0, 0, 0, 0}));
    // Leaves out just column 16383, where the only file is.
    QVERIFY(!bottom.HasSegmentFiles({0, 0, 16382, 16383}));
    // Seen from level 1, cell (0, y) covers bottom columns 0 to 8191, so the file in column 16383
    // belongs under x = 1.
    QVERIFY(!image->Levels[1]->HasDownLevelSegments({0, 0, 0, 1}));
}

QTEST_GUILESS_MAIN(TestImageLevel)
#include "tst_imagelevel.moc"
