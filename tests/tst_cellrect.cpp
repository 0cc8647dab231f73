// The cell rectangle: the same area one level down and up, clipping to a level, sizes and the order
// its cells are visited in, also at the edge of a grid of 2^30 cells a side.

#include "pyramid/CellRect.h"

#include <QTest>

#include <vector>

// Checks inclusive cell rectangles against tables of worked corners: the step to the next finer
// and coarser level, clipping to a grid, and the walk over the cells. A slot ending in _data fills
// the rows for the slot of the same name, which Qt Test then runs once per row, fetching the
// columns by name. Corners are compared exactly, so an empty result must have the expected corners
// too. Declaring the type to Qt's metatype system lets it travel through those tables.
Q_DECLARE_METATYPE(TCellRect)

namespace {

// 64 bits wide, because twice this side, 2^31, is computed below and would overflow a 32-bit int.
constexpr qint64 Deepest = qint64(1) << 30;

} // namespace

class TestCellRect : public QObject {
    Q_OBJECT

private slots:
    void levelSteps_data();
    void levelSteps();
    void clipping_data();
    void clipping();
    void rowOrder();
};

void TestCellRect::levelSteps_data()
{
    QTest::addColumn<TCellRect>("rect");
    QTest::addColumn<TCellRect>("down");
    QTest::addColumn<TCellRect>("up");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::newRow("one cell") << TCellRect::Cell(1, 1) << TCellRect{2, 2, 3, 3} << TCellRect::Cell(0, 0) << qint64(1) << qint64(1);
    // Both corners are inclusive, so going down doubles the first and turns the last into 2n + 1
    // (x 3..4 becomes 6..9), while going up halves both (3..4 becomes 1..2).
    QTest::newRow("odd bounds") << TCellRect{3, 5, 4, 5} << TCellRect{6, 10, 9, 11} << TCellRect{1, 2, 2, 2} << qint64(2) << qint64(1);
    QTest::newRow("the last cell of 2^30") << TCellRect::Cell(Deepest - 1, Deepest - 1)
                                           << TCellRect{2 * Deepest - 2, 2 * Deepest - 2, 2 * Deepest - 1, 2 * Deepest - 1}
                                           << TCellRect::Cell(Deepest / 2 - 1, Deepest / 2 - 1) << qint64(1) << qint64(1);
    QTest::newRow("a whole level of 2^30") << TCellRect{0, 0, Deepest - 1, Deepest - 1}
                                           << TCellRect{0, 0, 2 * Deepest - 1, 2 * Deepest - 1}
                                           << TCellRect{0, 0, Deepest / 2 - 1, Deepest / 2 - 1} << Deepest << Deepest;
    // Halving must round towards minus infinity: x -3 goes up to -2, where C++ integer division
    // would give -1.
    QTest::newRow("a shifted area left of the grid") << TCellRect{-3, -1, -2, 0} << TCellRect{-6, -2, -3, 1}
                                                     << TCellRect{-2, -1, -1, 0} << qint64(2) << qint64(2);
    QTest::newRow("no cell") << TCellRect{} << TCellRect{0, 0, -1, -1} << TCellRect{0, 0, -1, -1} << qint64(0) << qint64(0);
}

void TestCellRect::levelSteps()
{
    QFETCH(TCellRect, rect);
    QFETCH(TCellRect, down);
    QFETCH(TCellRect, up);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QCOMPARE(rect.Down(), down);
    QCOMPARE(rect.Up(), up);
    QCOMPARE(rect.Width(), width);
    QCOMPARE(rect.Height(), height);
    QCOMPARE(rect.CellCount(), width * height);
    if (!rect.IsEmpty())
        QCOMPARE(rect.Down().Up(), rect);
}

void TestCellRect::clipping_data()
{
    QTest::addColumn<TCellRect>("rect");
    QTest::addColumn<qint64>("division");
    QTest::addColumn<TCellRect>("clipped");
    QTest::newRow("inside") << TCellRect{1, 2, 3, 3} << qint64(4) << TCellRect{1, 2, 3, 3};
    QTest::newRow("over the right and bottom edge") << TCellRect{2, 3, 5, 9} << qint64(4) << TCellRect{2, 3, 3, 3};
    QTest::newRow("over the left and top edge") << TCellRect{-2, -1, 1, 0} << qint64(4) << TCellRect{0, 0, 1, 0};
    // Only the last corner moves: x becomes 4..3, whose width 3 - 4 + 1 is 0, so an area beyond
    // the level ends up empty.
    QTest::newRow("outside") << TCellRect{4, 0, 6, 1} << qint64(4) << TCellRect{4, 0, 3, 1};
    QTest::newRow("the edge of 2^30") << TCellRect{Deepest - 2, 0, Deepest + 5, 2 * Deepest} << Deepest
                                      << TCellRect{Deepest - 2, 0, Deepest - 1, Deepest - 1};
}

void TestCellRect::clipping()
{
    QFETCH(TCellRect, rect);
    QFETCH(qint64, division);
    QFETCH(TCellRect, clipped);
    QCOMPARE(rect.ClippedTo(division), clipped);
    QCOMPARE(rect.ClippedTo(division).IsEmpty(), clipped.CellCount() == 0);
}

void TestCellRect::rowOrder()
{
    std::vector<QPoint> visited;
    TCellRect{Deepest - 2, 5, Deepest - 1, 6}.ForEachCell([&](qint64 x, qint64 y) {
        visited.emplace_back(int(x), int(y));
        return true;
    });
    const std::vector<QPoint> rows{{int(Deepest - 2), 5}, {int(Deepest - 1), 5}, {int(Deepest - 2), 6}, {int(Deepest - 1), 6}};
    QCOMPARE(visited, rows);
    QVERIFY(std::is_sorted(visited.begin(), visited.end(), InRowOrder));
    // The row decides before the column does, so (9, 0) sorts before (0, 1).
    QVERIFY(InRowOrder(QPoint(9, 0), QPoint(0, 1)) && !InRowOrder(QPoint(0, 1), QPoint(9, 0)));

    // A visit that returns false ends the walk there.
    int seen = 0;
    const TCellRect square{0, 0, 2, 2};
    // Row 0 gives three visits and row 1 two, (0, 1) and (1, 1), so the count is 5: the stopping
    // cell is counted too, and the walk reports the stop by returning false.
    QVERIFY(!square.ForEachCell([&](qint64 x, qint64 y) { return ++seen, !(x == 1 && y == 1); }));
    QCOMPARE(seen, 5);
}

QTEST_GUILESS_MAIN(TestCellRect)
#include "tst_cellrect.moc"
