// The record of changed cells: Morton codes, the descendant lookup across levels, merging and taking
// out, the count of waiting segments, and its file (round trip, damage found).

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "change/ChangeRecord.h"
#include "TestChecks.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using TChange = TChangeRecord::TChange;

// Qt Test calls each _data slot first and then runs the slot of the same name once per row. Every
// run builds its own record, so the tests do not depend on their order.
class TestChangeRecord : public QObject {
    Q_OBJECT

private slots:
    void mortonCodes_data();
    void mortonCodes();
    void descendantLookup_data();
    void descendantLookup();
    void staleCellsOfABlock_data();
    void staleCellsOfABlock();
    void newChangeReplacesTheOld();
    void takingOut();
    void waitingSegmentCount_data();
    void waitingSegmentCount();
    void fileRoundTrip();
    void damagedFileIsNamed_data();
    void damagedFileIsNamed();
};

void TestChangeRecord::mortonCodes_data()
{
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<quint64>("code");
    QTest::newRow("origin") << QPoint(0, 0) << quint64(0);
    QTest::newRow("x is the lower bit") << QPoint(1, 0) << quint64(1);
    QTest::newRow("y is the upper bit") << QPoint(0, 1) << quint64(2);
    // x = 011 and y = 101 interleave from the top, y before x, to 10 01 11, which is 39.
    QTest::newRow("3,5") << QPoint(3, 5) << quint64(0b100111);
    // Thirty one-bits from each coordinate fill the 60 bits of the code.
    QTest::newRow("deepest corner") << QPoint((1 << 30) - 1, (1 << 30) - 1) << quint64((1ull << 60) - 1);
}

void TestChangeRecord::mortonCodes()
{
    QFETCH(QPoint, cell);
    QFETCH(quint64, code);
    QCOMPARE(quint64(TChangeRecord::CodeOf(cell)), code);
    QCOMPARE(TChangeRecord::CellOf(code), cell);
    // The children of a cell are the four codes after its own times four.
    for (int q = 0; q < 4; ++q) {
        // Code 39 has the children 156 to 159, the cells (6, 10), (7, 10), (6, 11) and (7, 11),
        // and halving each gives (3, 5) again. For the deepest corner the last child is at 2^31 -
        // 1, the largest int.
        const QPoint child = TChangeRecord::CellOf(code * 4 + quint64(q));
        QCOMPARE(QPoint(child.x() / 2, child.y() / 2), cell);
    }
}

// A changed cell lies under the cell asked about when its coordinates, halved once per level
// between them, give that cell: (5, 2) on level 3 becomes (2, 1) on level 2. In codes, cell (1, 1)
// of level 2 has code 3 and covers 3 · 16 = 48 to 63 on level 4. There (7, 7) is code 63, the last
// one inside, and (8, 0) is 64, the first one outside.
void TestChangeRecord::descendantLookup_data()
{
    QTest::addColumn<int>("changedLevel");
    QTest::addColumn<QPoint>("changed");
    QTest::addColumn<int>("level");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<bool>("stale");
    QTest::newRow("parent") << 3 << QPoint(5, 2) << 2 << QPoint(2, 1) << true;
    QTest::newRow("neighbour of the parent") << 3 << QPoint(5, 2) << 2 << QPoint(3, 1) << false;
    QTest::newRow("level 0 over anything") << 7 << QPoint(100, 27) << 0 << QPoint(0, 0) << true;
    QTest::newRow("the cell itself is no descendant") << 3 << QPoint(5, 2) << 3 << QPoint(5, 2) << false;
    QTest::newRow("below the cell is not above it") << 2 << QPoint(2, 1) << 3 << QPoint(5, 2) << false;
    QTest::newRow("last cell of the range") << 4 << QPoint(7, 7) << 2 << QPoint(1, 1) << true;
    QTest::newRow("first cell after the range") << 4 << QPoint(8, 0) << 2 << QPoint(1, 1) << false;
    QTest::newRow("deepest level, far corner") << 30 << QPoint((1 << 30) - 1, (1 << 30) - 1) << 1 << QPoint(1, 1) << true;
    QTest::newRow("deepest level, other quarter") << 30 << QPoint((1 << 30) - 1, 0) << 1 << QPoint(1, 1) << false;
}

void TestChangeRecord::descendantLookup()
{
    QFETCH(int, changedLevel);
    QFETCH(QPoint, changed);
    QFETCH(int, level);
    QFETCH(QPoint, cell);
    QFETCH(bool, stale);
    TChangeRecord record;
    // Neighbours on other levels that never are under the cell asked about.
    record.Add(changedLevel, {changed}, TChange::Written);
    QCOMPARE(record.HasChangedDescendants(level, cell), stale);
    // Replaces the Written entry. A removed segment makes the cells above it stale just as a
    // written one does.
    record.Add(changedLevel, {changed}, TChange::Removed);
    QCOMPARE(record.HasChangedDescendants(level, cell), stale);
}

// The block asked about has 15 × 6 = 90 cells, so the two rows lie well to either side of that
// number.
void TestChangeRecord::staleCellsOfABlock_data()
{
    QTest::addColumn<int>("changed"); // random cells of level 9
    QTest::newRow("fewer recorded cells than the block has") << 20;
    QTest::newRow("many more recorded cells than the block has") << 60000;
}

void TestChangeRecord::staleCellsOfABlock()
{
    // The block's answer, whichever way it is found, is the lookup's for every cell of it.
    QFETCH(int, changed);
    // A fixed seed gives the same cells in every run, so a failure can be repeated.
    QRandomGenerator random(17);
    TChangeRecord record;
    std::vector<QPoint> cells;
    for (int i = 0; i < changed; ++i)
        cells.emplace_back(random.bounded(512), random.bounded(512));
    record.Add(9, cells, TChange::Written);
    // Lies under (10, 10) of level 5, which is inside the block, so at least one cell is stale
    // wherever the random ones fall.
    record.Add(6, {QPoint(20, 21)}, TChange::Removed);
    const int level = 5, x0 = 3, y0 = 7, x1 = 17, y1 = 12;
    const std::vector<char> stale = record.StaleCellsIn(level, x0, y0, x1, y1);
    QCOMPARE(stale.size(), size_t((x1 - x0 + 1) * (y1 - y0 + 1)));
    int marked = 0;
    // The answer is row by row, with i running on across rows: (10, 10) is at 3 · 15 + 7 = 52.
    for (int y = y0, i = 0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x, ++i) {
            QCOMPARE(bool(stale[size_t(i)]), record.HasChangedDescendants(level, QPoint(x, y)));
            marked += stale[size_t(i)];
        }
    QVERIFY(marked > 0);
}

void TestChangeRecord::newChangeReplacesTheOld()
{
    TChangeRecord record;
    record.Add(3, {QPoint(1, 1), QPoint(4, 4), QPoint(2, 0)}, TChange::Written);
    record.Add(3, {QPoint(4, 4), QPoint(7, 7)}, TChange::Removed);
    // Three cells and two more, with (4, 4) in both, make four.
    QCOMPARE(record.Count(), 4);
    QCOMPARE(record.ChangeOf(3, QPoint(4, 4)), std::optional(TChange::Removed));
    QCOMPARE(record.ChangeOf(3, QPoint(1, 1)), std::optional(TChange::Written));
    QCOMPARE(record.ChangeOf(3, QPoint(0, 0)), std::nullopt);
    // The same coordinates on another level are a different cell.
    QCOMPARE(record.ChangeOf(2, QPoint(4, 4)), std::nullopt);
    record.Add(3, {QPoint(4, 4)}, TChange::Written);
    QCOMPARE(record.ChangeOf(3, QPoint(4, 4)), std::optional(TChange::Written));
    // Morton order, each cell once.
    QList<QPoint> cells;
    for (const auto &cell : record.CellsOf(3))
        cells.append(cell.Cell);
    // The codes are 3, 4, 48 and 63, although (4, 4) was added before (2, 0).
    QCOMPARE(cells, (QList<QPoint>{QPoint(1, 1), QPoint(2, 0), QPoint(4, 4), QPoint(7, 7)}));
}

void TestChangeRecord::takingOut()
{
    TChangeRecord record;
    record.Add(2, {QPoint(0, 0), QPoint(3, 3)}, TChange::Written);
    record.Add(5, {QPoint(9, 9)}, TChange::Removed);
    // (1, 1) was never recorded; taking it out changes nothing. The same goes for (9, 9) on level
    // 4 below, since it is recorded on level 5 only.
    record.TakeOut(2, {QPoint(3, 3), QPoint(1, 1)});
    record.TakeOut(4, {QPoint(9, 9)});
    QCOMPARE(record.Count(), 2);
    QCOMPARE(record.DeepestLevel(), 5);
    record.TakeOut(5, {QPoint(9, 9)});
    QCOMPARE(record.DeepestLevel(), 2);
    // (9, 9) of level 5 lay under this cell (9 / 8 = 1), so its removal must clear the answer,
    // while level 2's own (0, 0) still counts for level 1.
    QVERIFY(!record.HasChangedDescendants(2, QPoint(1, 1)));
    QVERIFY(record.HasChangedDescendants(1, QPoint(0, 0)));
    record.TakeOut(2, {QPoint(0, 0)});
    QVERIFY(record.IsEmpty());
    QCOMPARE(record.DeepestLevel(), -1);
}

// The count is of distinct cells above the changed ones, up to level 0. The cells (0, 0) and (7,
// 7) of level 3 have two ancestors each on levels 2 and 1 together and share level 0, so 5. The 4
// × 3 block starts at an even column and row and has 2 × 2 parents, then 2 cells, 1 and 1 above
// them, so 8.
void TestChangeRecord::waitingSegmentCount_data()
{
    QTest::addColumn<QString>("cells"); // level:x,y ...
    QTest::addColumn<int>("waiting");
    QTest::newRow("none") << QString() << 0;
    QTest::newRow("one cell of level 3") << "3:5,2" << 3;
    QTest::newRow("siblings share their ancestors") << "3:4,2 3:5,3" << 3;
    QTest::newRow("two quarters of level 1") << "3:0,0 3:7,7" << 5;
    QTest::newRow("a changed ancestor is counted once") << "3:5,2 2:2,1" << 3;
    QTest::newRow("a 4 x 3 block of level 4") << "4:2,4 4:3,4 4:4,4 4:5,4 4:2,5 4:3,5 4:4,5 4:5,5 4:2,6 4:3,6 4:4,6 4:5,6"
                                            << 4 + 2 + 1 + 1;
}

void TestChangeRecord::waitingSegmentCount()
{
    QFETCH(QString, cells);
    QFETCH(int, waiting);
    TChangeRecord record;
    for (const QString &item : cells.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "3:5,2" splits into level 3, x 5 and y 2. An empty text yields no items, which leaves
        // the record empty.
        const QStringList parts = item.split(QRegularExpression(QStringLiteral("[:,]")));
        record.Add(parts[0].toInt(), {QPoint(parts[1].toInt(), parts[2].toInt())}, TChange::Written);
    }
    QCOMPARE(record.WaitingSegmentCount(), waiting);
}

void TestChangeRecord::fileRoundTrip()
{
    QTemporaryDir folder;
    // A folder without the file reads as an empty record, not as an error.
    QCOMPARE(TChangeRecord::Load(folder.path()), TChangeRecord());
    TChangeRecord record;
    record.Add(1, {QPoint(1, 0)}, TChange::Removed);
    // The deepest level with its largest x, so the code needs its full width in the file.
    record.Add(30, {QPoint(0, 0), QPoint((1 << 30) - 1, 12345)}, TChange::Written);
    record.Save(folder.path());
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral(".morvelt/changed-cells"))).isFile());
    QCOMPARE(TChangeRecord::Load(folder.path()), record);
    const auto stamp = TChangeRecord::FileStamp(folder.path());
    record.TakeOut(1, {QPoint(1, 0)});
    record.Save(folder.path());
    // A changed file must be recognisable by its stamp alone.
    QVERIFY(TChangeRecord::FileStamp(folder.path()) != stamp);
    QCOMPARE(TChangeRecord::Load(folder.path()), record);
    // A level without entries (Save writes none) reads as no level.
    const QString file = TChangeRecord::FileOf(folder.path());
    QByteArray bytes = FileSystem::ReadWholeFile(file);
    // Goes in right after the first line, ahead of the entry for level 30. The length is given
    // because the bytes contain zeros, at which a plain string would end.
    bytes.insert(bytes.indexOf('\n') + 1, QByteArray("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
    QCOMPARE(TChangeRecord::FromBytes(bytes, file), record);
    // Writing the record back drops the empty level and gives the saved bytes again.
    QCOMPARE(TChangeRecord::FromBytes(bytes, file).Bytes(), FileSystem::ReadWholeFile(file));
    // No temporary file stays behind.
    QCOMPARE(QDir(folder.filePath(QStringLiteral(".morvelt"))).entryList(QDir::Files), QStringList{QStringLiteral("changed-cells")});
}

// A cut of -2 discards the good file entirely, so the tail is all there is; 0 keeps it whole and a
// positive number shortens it. In the last row the appended level 2 has 4 × 4 cells with codes 0
// to 15, so code 255 names none of them.
void TestChangeRecord::damagedFileIsNamed_data()
{
    QTest::addColumn<int>("cut");        // bytes cut from the end of a good file; -1: keep it
    QTest::addColumn<QByteArray>("tail"); // bytes appended
    QTest::newRow("not a record") << -2 << QByteArray("hello");
    QTest::newRow("cut short") << 3 << QByteArray();
    QTest::newRow("trailing byte") << 0 << QByteArray("\x01", 1);
    // Level 2, count 1, a code outside level 1's grid.
    QTest::newRow("code outside the grid") << 0 << QByteArray("\x02\0\0\0\x01\0\0\0\0\0\0\0\xff\0\0\0\0\0\0\0", 20);
}

void TestChangeRecord::damagedFileIsNamed()
{
    QFETCH(int, cut);
    QFETCH(QByteArray, tail);
    QTemporaryDir folder;
    TChangeRecord record;
    record.Add(1, {QPoint(1, 0), QPoint(0, 1)}, TChange::Written);
    // Saving first creates the folder and a good file, which is then overwritten with the damaged
    // bytes.
    record.Save(folder.path());
    const QString file = TChangeRecord::FileOf(folder.path());
    QByteArray bytes = cut == -2 ? QByteArray() : FileSystem::ReadWholeFile(file);
    bytes.chop(std::max(cut, 0));
    FileSystem::WriteFileAtomically(file, bytes + tail);
    // If Load accepts the file, the message is empty and the check below fails.
    const QString message = ErrorMessageOf([&] { TChangeRecord::Load(folder.path()); });
    QVERIFY2(message.contains(QStringLiteral("is damaged")) && message.contains(QDir::toNativeSeparators(file)),
             qPrintable(message));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestChangeRecord)
#include "tst_changerecord.moc"
