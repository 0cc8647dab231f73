// Moving a region of segment files: the moves in every direction with overlap, with and without the
// levels below, the checks and their order, and faults part-way that must leave every level as it was;
// on real flat-colour segment files and the test catalogue.

#include "FrozenFile.h"
#include "InChange.h"
#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "WindowTestTools.h"
#include "operations/MoveRegion.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include "change/ImageHistory.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <optional>

// Drives MoveSelection against real segment files and compares the whole store with a snapshot
// taken before it. The tests follow one path: write cells, snapshot the files, open the image,
// load some grid objects, select a region, run the move inside InChange, then compare files, grid
// objects and selection. The helpers below key their results by cell, so maps of several levels
// can be merged and shifted. The data rows feed the tests through Qt's meta types, which is why
// TCell is registered here: the column "blocked" carries one.
Q_DECLARE_METATYPE(TCell)

namespace {

// Shared by all tests, so each builds its own TPyramidFixture under this id and none may rely on
// files of another.
constexpr int ImageId = 980001;
// Levels 0 to 3: the bottom level has 8 x 8 cells.
constexpr int Levels = 4;

// The compressed bytes each loaded grid object of a level holds, by cell (empty for an object without picture).
std::map<TCell, QByteArray> GridObjects(const TImageLevel &level)
{
    // A slot that is not loaded gives no entry, a loaded one without picture gives an entry with
    // empty bytes. Comparing two such maps therefore also finds a slot that was loaded or dropped
    // in between, not just changed bytes.
    std::map<TCell, QByteArray> objects;
    for (int y = 0; y < level.Division; ++y)
        for (int x = 0; x < level.Division; ++x)
            if (const TJpegSegment *segment = level.Segment(x, y))
                objects[{level.Level, x, y}] = segment->CompressedBytes();
    return objects;
}

// Makes a folder where a file of that name must go; with content, so it cannot be removed as a file.
// A deletion of path fails: a folder with a file in it stands there.
void BlockWithFolder(const QString &path)
{
    // QVERIFY in a helper leaves only the helper: on a failure the test is marked failed, but the
    // caller runs on.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
}

// The inode and the bytes of every file of a level folder, by cell (-1, -1 for a name of no cell).
std::map<TCell, std::pair<quint64, QByteArray>> FilesOf(const TPyramidFixture &pyramid, int level)
{
    // The inode tells a rename from a copy: a renamed file keeps it, whereas a file written anew
    // under the target's name would have the same bytes but another inode.
    std::map<TCell, std::pair<quint64, QByteArray>> files;
    // Hidden files are listed too, so a leftover with a dot name would show up in the map as an
    // extra entry.
    for (const QString &name : QDir(pyramid.LevelFolder(level)).entryList(QDir::Files | QDir::Hidden)) {
        // Reset for every name, so a name that is no segment lands at cell -1,-1. One such stray
        // file is enough to make the map differ from the expected one; several share this key and
        // the last one read stays.
        int x = -1, y = -1;
        TileStore::ParseSegmentFileName(name, x, y);
        const QString path = pyramid.LevelFolder(level) + u'/' + name;
        // The word struct is needed because stat is also the name of a function. The zeroes matter
        // as well: the result of lstat is not checked, and a failed call leaves inode 0 instead of
        // a random value.
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        files[{level, x, y}] = {quint64(info.st_ino), FileSystem::ReadWholeFile(path)};
    }
    return files;
}

// The files shifted by (dx, dy) cells.
std::map<TCell, std::pair<quint64, QByteArray>> Shifted(const std::map<TCell, std::pair<quint64, QByteArray>> &files, int dx, int dy)
{
    // A new map, since the keys of a std::map cannot be changed in place and shifted cells may
    // coincide with old ones. The shift is not scaled by level, so it fits files of the level that
    // was selected, and nothing checks that the cells stay inside the grid.
    std::map<TCell, std::pair<quint64, QByteArray>> shifted;
    for (const auto &[cell, file] : files)
        shifted[{cell.Level, cell.X + dx, cell.Y + dy}] = file;
    return shifted;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// get its rows; the _data slots are not tests themselves.
class TestMove : public QObject {
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
    void refusals_data();
    void refusals();
    void faultsPartWay_data();
    void faultsPartWay();
    void unreadableSourceMovesAsItIs();
    void withoutSelectionNothingMoves();
    void filesMoveByRenameAndUndoRenamesBack_data();
    void filesMoveByRenameAndUndoRenamesBack();

private:
    TTestEditor Editor;
};

void TestMove::moves_data()
{
    // Each row must stream its values in the order and with the exact types of these columns, and
    // the test fetches them by these names.
    QTest::addColumn<QString>("files");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<bool>("withDown");

    // Eight cells around an empty one at 3,3, and 7,7 outside the region, which must stay. The gap
    // matters: moved right by one, nothing goes into 4,3, whose own file goes to 5,3, so 4,3 must
    // end up without a file although it lies inside the target.
    const QString block = QStringLiteral("3:2,2 3:3,2 3:4,2 3:2,3 3:4,3 3:2,4 3:3,4 3:4,4 3:7,7");
    // The constructor from two points includes both corners, so this is 3 x 3 cells, 2 to 4 each
    // way.
    const QRect middle(QPoint(2, 2), QPoint(4, 4));
    QTest::newRow("2 x 2 one to the right on the bottom level")
        << QStringLiteral("3:0,0 3:1,0 3:0,1 3:1,1 3:5,5") << 3 << QRect(0, 0, 2, 2) << QPoint(1, 0) << false;
    // The rows up to "down and left" cover the directions because the safe order differs for each:
    // moving right by one, 4,2 has to leave before 3,2 arrives there, and moving left it is the
    // other way round.
    QTest::newRow("right by one, overlapping, one empty cell") << block << 3 << middle << QPoint(1, 0) << false;
    QTest::newRow("left by one, overlapping") << block << 3 << middle << QPoint(-1, 0) << false;
    QTest::newRow("down by two, overlapping") << block << 3 << middle << QPoint(0, 2) << false;
    QTest::newRow("up by one, overlapping") << block << 3 << middle << QPoint(0, -1) << false;
    QTest::newRow("down and right, overlapping") << block << 3 << middle << QPoint(1, 1) << false;
    QTest::newRow("up and left, overlapping") << block << 3 << middle << QPoint(-1, -2) << false;
    QTest::newRow("up and right, overlapping") << block << 3 << middle << QPoint(2, -1) << false;
    QTest::newRow("down and left, overlapping") << block << 3 << middle << QPoint(-2, 1) << false;
    QTest::newRow("apart, far away") << block << 3 << middle << QPoint(3, -2) << false;
    // The test puts the file of 1,1 under its capital spelling and adds a capital 2,1 itself. The
    // target 2,1 is thus also a source, held under the other name; the lower-case and the capital
    // name must count as one cell.
    QTest::newRow("capital spellings move as their cells")
        << QStringLiteral("3:1,1") << 3 << QRect(1, 1, 2, 1) << QPoint(1, 0) << false;
    // A step of one cell doubles with each level down: 1 on level 1, 2 on level 2, 4 on level 3.
    // So 3:3,3 goes to 3:7,3 and 3:1,2 to 3:5,2.
    QTest::newRow("level 1 cell 0,0 by 1,0 with the levels below")
        << QStringLiteral("1:0,0 2:0,0 2:1,0 2:0,1 2:1,1 3:0,0 3:3,3 3:1,2") << 1 << QRect(0, 0, 1, 1) << QPoint(1, 0)
        << true;
    QTest::newRow("with the levels below from the bottom level")
        << QStringLiteral("3:0,0 3:1,0") << 3 << QRect(0, 0, 2, 1) << QPoint(0, 1) << true;
    QTest::newRow("with the levels below, overlapping diagonally")
        << QStringLiteral("2:1,1 2:2,1 3:2,2 3:3,2 3:4,2 3:5,3 3:2,3") << 2 << QRect(1, 1, 2, 1) << QPoint(-1, 1)
        << true;
    // Nothing lies under the region, so no file moves and the count is 0, yet the selection still
    // has to follow the shift.
    QTest::newRow("empty region") << QStringLiteral("3:7,7") << 3 << QRect(0, 0, 3, 3) << QPoint(1, 1) << false;
    QTest::newRow("zero shift") << block << 3 << middle << QPoint(0, 0) << false;
}

void TestMove::moves()
{
    QFETCH(QString, files);
    QFETCH(int, level);
    QFETCH(QRect, region);
    QFETCH(QPoint, shift);
    QFETCH(bool, withDown);

    const TPyramidFixture pyramid(ImageId, Levels);
    WriteCells(pyramid, CellList(files));
    if (QTest::currentDataTag() == QLatin1String("capital spellings move as their cells")) {
        // Has to happen before the snapshot below, as must every other change the test makes to
        // the files by itself.
        QVERIFY(QFile::rename(pyramid.SegmentPath(3, 1, 1), pyramid.SegmentPath(3, 1, 1, true)));
        pyramid.WriteSegment(3, 2, 1, true);
    }
    const TStore before = ReadStore(pyramid);
    // The expected store is computed from the snapshot alone, without touching the image, so it
    // cannot inherit an error of the move.
    const TStore expected = Moved(before, level, region, shift, withDown, Levels);

    const auto image = pyramid.Open(Editor);
    TImageLevel &moving = *image->Levels[size_t(level)];
    // The view has loaded some cells, among them ones that move.
    moving.LoadSegments({0, 0, 3, 3});
    Select(moving, region);

    const qint64 moved = InChange(moving, QStringLiteral("Move"), MoveSelection, shift.x(), shift.y(), withDown);

    // QCOMPARE comes first because it prints both sides when they differ; QVERIFY would only
    // report that the comparison was false.
    QCOMPARE(Describe(ReadStore(pyramid), before), Describe(expected, before));
    QVERIFY(ReadStore(pyramid) == expected);
    QCOMPARE(Selection(moving), region.translated(shift));
    // The count of files moved: those under the region on every level that moved.
    qint64 inRegion = 0;
    for (const auto &[cell, bytes] : before) {
        // The maximum keeps the shift count from going negative for cells above the selected
        // level; those are ruled out by the next line anyway.
        const int scale = 1 << std::max(cell.Level - level, 0);
        const bool moves = cell.Level == level || (withDown && cell.Level > level);
        // Adds 1 or 0, since && binds tighter than +=. For the row of level 1 with the levels
        // below, the region covers 1 x 1, 2 x 2 and 4 x 4 cells on levels 1 to 3, which gives 1 +
        // 4 + 3 = 8 files.
        inRegion += moves && QRect(region.topLeft() * scale, region.size() * scale).contains(cell.X, cell.Y);
    }
    // A zero shift must report 0 even though the region holds eight files.
    QCOMPARE(moved, shift.isNull() ? 0 : inRegion);
    // The moved cells' slots hold no bytes; drawn, they show their new files.
    if (!shift.isNull())
        for (const auto &[cell, bytes] : expected)
            if (cell.Level == level && region.translated(shift).contains(cell.X, cell.Y)) {
                // The target may carry either spelling, so the name is looked up on disk before
                // the drawn cell is compared with it.
                const QString file = FileSystem::ExistingSpelling(pyramid.SegmentPath(level, cell.X, cell.Y));
                const QString fault = WrittenCellFault(moving, cell.X, cell.Y, file);
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            }
    // The grid shows what the files hold: every loaded object of the moved levels.
    for (int k = level; k < Levels; ++k) {
        // Levels below the selected one are checked without withDown too; the expected store then
        // holds their old files, so they must show those.
        TImageLevel &checked = *image->Levels[size_t(k)];
        for (int y = 0; y < checked.Division; ++y)
            for (int x = 0; x < checked.Division; ++x) {
                const auto file = expected.find({k, x, y});
                QCOMPARE(checked.LoadSegment(x, y).CompressedBytes(), file == expected.end() ? QByteArray() : file->second);
            }
    }
}

void TestMove::refusals_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("region");
    // The shifts are 64-bit here, unlike the QPoint of the other tests, and the literals need LL
    // because Qt Test accepts only the exact column type.
    QTest::addColumn<qint64>("dx");
    QTest::addColumn<qint64>("dy");
    QTest::addColumn<bool>("withDown");
    QTest::addColumn<QString>("message");

    const QString outOfBound = QStringLiteral("target place is out of bound");
    const QString sourceDown = QStringLiteral("source place has a down level segments");
    const QString targetDown = QStringLiteral("target place has a down level segments");
    const QString nonEmpty = QStringLiteral("target place has a non-empty segments");
    const QString bottom = QStringLiteral("3:0,0 3:1,0 3:0,1 3:1,1");
    const QRect twoByTwo(0, 0, 2, 2);
    QTest::newRow("past the left edge") << bottom << 3 << twoByTwo << -1LL << 0LL << false << outOfBound;
    QTest::newRow("past the top edge") << bottom << 3 << twoByTwo << 0LL << -1LL << false << outOfBound;
    // The bottom level has cells 0 to 7. Two cells starting at 0 and shifted by 7 would cover 7
    // and 8, so one column fits and the other does not: the far edge of the region has to be
    // checked, not just its corner.
    QTest::newRow("past the right edge") << bottom << 3 << twoByTwo << 7LL << 0LL << false << outOfBound;
    QTest::newRow("past the bottom edge") << bottom << 3 << twoByTwo << 3LL << 7LL << false << outOfBound;
    QTest::newRow("far past the left edge") << bottom << 3 << twoByTwo << -2147483648LL << 0LL << false << outOfBound;
    // The lower row of the region would go to 1 + 2147483647 = 2147483648, one more than a 32-bit
    // int holds. The sum has to be made in 64 bits, or it would not come out as past the edge.
    QTest::newRow("far past the bottom edge") << bottom << 3 << twoByTwo << 0LL << 2147483647LL << false << outOfBound;
    // Two checks would refuse this row: level 2 has 4 cells across, so a shift of 4 leaves it, and
    // 3:0,0 lies below the source. The message expected here fixes which check comes first; the
    // rows named "before" fix the rest of the order.
    QTest::newRow("out of bound before the levels below")
        << QStringLiteral("2:0,0 3:0,0") << 2 << QRect(0, 0, 1, 1) << 4LL << 0LL << false << outOfBound;
    QTest::newRow("segments below the source")
        << QStringLiteral("2:0,0 3:1,1") << 2 << QRect(0, 0, 1, 1) << 1LL << 0LL << false << sourceDown;
    // A cell two levels down belongs to the source when its coordinates divided by 4 give the
    // source cell: 3:3,3 gives 0,0.
    QTest::newRow("segments two levels below the source")
        << QStringLiteral("1:0,0 3:3,3") << 1 << QRect(0, 0, 1, 1) << 1LL << 0LL << false << sourceDown;
    QTest::newRow("below the source before below the target")
        << QStringLiteral("2:0,0 3:1,1 3:2,0") << 2 << QRect(0, 0, 1, 1) << 1LL << 0LL << false << sourceDown;
    QTest::newRow("segments below the target")
        << QStringLiteral("2:0,0 3:3,1") << 2 << QRect(0, 0, 1, 1) << 1LL << 0LL << false << targetDown;
    // 3:3,1 lies below the target cell 2:1,0, which is itself full. The message about the lower
    // level wins.
    QTest::newRow("below the target before a full target")
        << QStringLiteral("2:0,0 2:1,0 3:3,1") << 2 << QRect(0, 0, 1, 1) << 1LL << 0LL << false << targetDown;
    // The targets are columns 1 and 2. Column 1 is full as well, but with files that move away
    // themselves, so only 2,1, which is no source, may cause the refusal.
    QTest::newRow("a segment in the target") << bottom + QStringLiteral(" 3:2,1") << 3 << twoByTwo << 1LL << 0LL
                                             << false << nonEmpty;
    QTest::newRow("a capital segment in the target") << bottom + QStringLiteral(" 3:3,3") << 3 << twoByTwo << 2LL
                                                     << 2LL << false << nonEmpty;
    // The shift of 1 becomes 4 on level 3, so the target there is 4 to 7 across and 0 to 3 down,
    // and 3:5,1 is in the way while levels 1 and 2 are free.
    QTest::newRow("the levels below need a free target too")
        << QStringLiteral("1:0,0 2:0,0 2:1,1 3:0,0 3:5,1") << 1 << QRect(0, 0, 1, 1) << 1LL << 0LL << true << nonEmpty;
    QTest::newRow("the level two below needs a free target too")
        << QStringLiteral("1:0,0 2:0,0 3:0,0 3:3,3 3:7,3") << 1 << QRect(0, 0, 1, 1) << 1LL << 0LL << true << nonEmpty;
}

void TestMove::refusals()
{
    QFETCH(QString, files);
    QFETCH(int, level);
    QFETCH(QRect, region);
    QFETCH(qint64, dx);
    QFETCH(qint64, dy);
    QFETCH(bool, withDown);
    QFETCH(QString, message);

    const TPyramidFixture pyramid(ImageId, Levels);
    WriteCells(pyramid, CellList(files));
    if (QTest::currentDataTag() == QLatin1String("a capital segment in the target"))
        QVERIFY(QFile::rename(pyramid.SegmentPath(3, 3, 3), pyramid.SegmentPath(3, 3, 3, true)));
    const TStore before = ReadStore(pyramid);
    const auto image = pyramid.Open(Editor);
    TImageLevel &moving = *image->Levels[size_t(level)];
    // The bounds are inclusive, so this loads the whole level; a refusal that dropped any slot
    // would show in the comparison at the end.
    moving.LoadSegments({0, 0, moving.Division - 1, moving.Division - 1});
    const auto objects = GridObjects(moving);
    Select(moving, region);

    try {
        InChange(moving, QStringLiteral("Move"), MoveSelection, dx, dy, withDown);
        // QFAIL returns from the test, so the checks after the try block run only when the move
        // was refused.
        QFAIL("the move went through");
    } catch (const TMorveltError &error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(Describe(ReadStore(pyramid), before), Describe(before, before));
    QVERIFY(ReadStore(pyramid) == before);
    QCOMPARE(Selection(moving), region);
    QVERIFY(GridObjects(moving) == objects);
}

void TestMove::faultsPartWay_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<bool>("withDown");
    // What is in the way: the target of a source file that cannot be renamed (the file is immutable), or a
    // folder under the other spelling of a source file's name.
    QTest::addColumn<TCell>("blocked");
    // Used by the deletion rows, where the blocked cell is the source itself and the folder takes
    // the capital form of its name. The write rows name the target cell instead and leave this
    // false.
    QTest::addColumn<bool>("capital");
    QTest::addColumn<QString>("message");

    const QString notWritten = QStringLiteral("could not write ");
    const QString notDeleted = QStringLiteral("could not delete segment - ");
    // Written right to left: (1,0) is overwritten by (0,0) before the write to (2,1) fails.
    QTest::newRow("a write fails after a source was overwritten")
        << QStringLiteral("3:0,0 3:1,0 3:0,1 3:1,1") << 3 << QRect(0, 0, 2, 2) << QPoint(1, 0) << false
        << TCell{3, 2, 1} << false << notWritten;
    QTest::newRow("the first write fails")
        << QStringLiteral("3:0,0 3:1,0") << 3 << QRect(0, 0, 2, 1) << QPoint(0, 3) << false << TCell{3, 0, 3}
        << false << notWritten;
    QTest::newRow("a deletion fails after another")
        << QStringLiteral("3:0,0 3:1,0 3:0,1") << 3 << QRect(0, 0, 2, 2) << QPoint(2, 0) << false
        << TCell{3, 0, 0} << true << notDeleted;
    QTest::newRow("the last deletion of an overlapping move fails")
        << QStringLiteral("3:2,2 3:3,2 3:2,3 3:3,3") << 3 << QRect(2, 2, 2, 2) << QPoint(1, 1) << false
        << TCell{3, 2, 2} << true << notDeleted;
    // The shift grows to 4 cells on level 3, so the blocked target 3:5,1 belongs to the source
    // 3:1,1.
    QTest::newRow("the bottom level fails to write, the upper levels move back")
        << QStringLiteral("1:0,0 2:0,0 2:1,1 3:0,0 3:1,1 3:2,2 3:3,3") << 1 << QRect(0, 0, 1, 1) << QPoint(1, 0)
        << true << TCell{3, 5, 1} << false << notWritten;
    QTest::newRow("the bottom level fails to delete, the upper levels move back")
        << QStringLiteral("1:0,0 2:0,0 2:1,1 3:0,0 3:1,1 3:2,2 3:3,3") << 1 << QRect(0, 0, 1, 1) << QPoint(1, 0)
        << true << TCell{3, 0, 0} << true << notDeleted;
    QTest::newRow("the middle level fails, the bottom level is not touched")
        << QStringLiteral("1:0,0 2:0,0 2:1,1 3:0,0 3:3,3") << 1 << QRect(0, 0, 1, 1) << QPoint(1, 0) << true
        << TCell{2, 3, 1} << false << notWritten;
}

void TestMove::faultsPartWay()
{
    QFETCH(QString, files);
    QFETCH(int, level);
    QFETCH(QRect, region);
    QFETCH(QPoint, shift);
    QFETCH(bool, withDown);
    QFETCH(TCell, blocked);
    QFETCH(bool, capital);
    QFETCH(QString, message);

    const TPyramidFixture pyramid(ImageId, Levels);
    WriteCells(pyramid, CellList(files));
    const TStore before = ReadStore(pyramid);
    // Stays in scope to the end of the test, so putting things back also has to work with the
    // immutable file in place. Declared after pyramid, it is destroyed before it.
    std::optional<TFrozenFile> frozen;
    if (message == QLatin1String("could not write ")) {
        // Leads back from the blocked target to its source with the shift scaled to that level.
        // For target 3:5,1 with level 1 and shift 1,0, the scale is 4 and the frozen file is
        // 3:1,1.
        const int scale = 1 << (blocked.Level - level);
        frozen.emplace(pyramid.SegmentPath(blocked.Level, blocked.X - shift.x() * scale, blocked.Y - shift.y() * scale));
        if (!frozen->IsFrozen())
            QSKIP("the file system or the user cannot make a file immutable here");
    } else {
        BlockWithFolder(pyramid.SegmentPath(blocked.Level, blocked.X, blocked.Y, capital));
    }
    const auto image = pyramid.Open(Editor);
    TImageLevel &moving = *image->Levels[size_t(level)];
    std::map<TCell, QByteArray> objects;
    for (int k = level; k < Levels; ++k) {
        TImageLevel &loaded = *image->Levels[size_t(k)];
        loaded.LoadSegments({0, 0, loaded.Division - 1, loaded.Division - 1});
        // merge skips keys that are already there, but the level is part of the key, so no object
        // of one level hides one of another.
        objects.merge(GridObjects(loaded));
    }
    Select(moving, region);

    try {
        InChange(moving, QStringLiteral("Move"), MoveSelection, shift.x(), shift.y(), withDown);
        QFAIL("the move went through");
    } catch (const TMorveltError &error) {
        // A failed write reports the target's path, a failed deletion the source's file in the
        // spelling opposite to that of the blocking folder.
        const QString path = QDir::toNativeSeparators(
            message == QLatin1String("could not write ")
                ? pyramid.SegmentPath(blocked.Level, blocked.X, blocked.Y)
                : pyramid.SegmentPath(blocked.Level, blocked.X, blocked.Y, !capital));
        // Only the beginning is compared, which leaves room for further text after the path.
        QVERIFY2(error.message().startsWith(message + path), qPrintable(error.message()));
    }
    // Every level as it began: the same files with the same bytes, the same grid objects, the selection
    // at its place; no temporary file left behind.
    QCOMPARE(Describe(ReadStore(pyramid), before), Describe(before, before));
    QVERIFY(ReadStore(pyramid) == before);
    // Read from the slots as the failed move left them, without loading again; reloading first
    // would hide a slot that was not put back.
    std::map<TCell, QByteArray> after;
    for (int k = level; k < Levels; ++k)
        after.merge(GridObjects(*image->Levels[size_t(k)]));
    QVERIFY(after == objects);
    QCOMPARE(Selection(moving), region);
    for (int k = 0; k < Levels; ++k)
        for (const QString &name : QDir(pyramid.LevelFolder(k)).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name.endsWith(QLatin1String(".jpg")), qPrintable(name));
}

// A file that is no JPEG moves as any other, unread: its bytes at the target, nothing at the source.
void TestMove::unreadableSourceMovesAsItIs()
{
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteCells(pyramid, CellList(QStringLiteral("3:0,0 3:1,0 3:2,1")));
    FileSystem::WriteFileAtomically(pyramid.SegmentPath(3, 2, 0), "not a JPEG file");
    const TStore before = ReadStore(pyramid);
    const auto image = pyramid.Open(Editor);
    TImageLevel &bottom = *image->Levels[3];
    Select(bottom, QRect(0, 0, 3, 2));

    // Four files: the three written cells and the broken one at 2,0. The cast is there because
    // QCOMPARE wants the same type on both sides.
    QCOMPARE(InChange(bottom, QStringLiteral("Move"), MoveSelection, 0, 2, false), qint64(4));
    QCOMPARE(FileSystem::ReadWholeFile(pyramid.SegmentPath(3, 2, 2)), QByteArray("not a JPEG file"));
    QVERIFY(!QFileInfo::exists(pyramid.SegmentPath(3, 2, 0)));
    QVERIFY(ReadStore(pyramid) == Moved(before, 3, QRect(0, 0, 3, 2), QPoint(0, 2), false, Levels));
}

void TestMove::withoutSelectionNothingMoves()
{
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteCells(pyramid, CellList(QStringLiteral("3:0,0 3:1,0")));
    const TStore before = ReadStore(pyramid);
    const auto image = pyramid.Open(Editor);
    TImageLevel &bottom = *image->Levels[3];
    Select(bottom, QRect(0, 0, 2, 1));
    // A selection whose SelX1 is -1 counts as none, even with its other bounds still set. The
    // shift itself would be valid, so only the missing selection can stop the move.
    bottom.SelX1 = -1;
    QCOMPARE(InChange(bottom, QStringLiteral("Move"), MoveSelection, 1, 0, false), qint64(0));
    QVERIFY(ReadStore(pyramid) == before);
    // The marker must not be shifted along with the region: -1 + 1 would be 0 and look like a
    // selection.
    QCOMPARE(bottom.SelX1, -1);
}

void TestMove::filesMoveByRenameAndUndoRenamesBack_data()
{
    QTest::addColumn<bool>("levelElsewhere"); // the level folder on a file system of its own (a RAM disk)
    QTest::addColumn<bool>("changeByHand");   // a moved file is rewritten before the Undo
    QTest::newRow("one file system") << false << false;
    QTest::newRow("the level folder on another file system than the history") << true << false;
    QTest::newRow("a moved file changed by hand") << false << true;
}

// Each moved file is the source's own file (its inode, its bytes) under its target's name; Undo renames
// every one back, Redo again. The history lives in the image folder, so with the level folder on a RAM
// disk the step's journal and the renamed files are on two file systems. A file changed after the move is
// not renamed back.
void TestMove::filesMoveByRenameAndUndoRenamesBack()
{
    QFETCH(bool, levelElsewhere);
    QFETCH(bool, changeByHand);
    const TPyramidFixture pyramid(ImageId, Levels);
    // Created for every row, but its validity matters only to the one that uses it.
    QTemporaryDir ramDisk(QStringLiteral("/dev/shm/morvelt-move-XXXXXX"));
    if (levelElsewhere) {
        // Equal device numbers would mean one file system, and the row would then repeat the first
        // one without proving anything.
        struct stat image {}, ram {};
        if (!ramDisk.isValid() || ::stat(QFile::encodeName(pyramid.Folder).constData(), &image) != 0 ||
            ::stat(QFile::encodeName(ramDisk.path()).constData(), &ram) != 0 || image.st_dev == ram.st_dev)
            QSKIP("no RAM disk on a file system of its own at /dev/shm");
        // The folder has to go before a link can take its name, and both steps come before the
        // cells are written, so that these land on the RAM disk through the link.
        QVERIFY(QDir(pyramid.LevelFolder(3)).removeRecursively());
        QVERIFY(QFile::link(ramDisk.path(), pyramid.LevelFolder(3)));
    }
    // Overlapping diagonally, a capital spelling among them.
    WriteCells(pyramid, CellList(QStringLiteral("3:2,2 3:3,2 3:4,2 3:2,3 3:3,3 3:4,4")));
    QVERIFY(QFile::rename(pyramid.SegmentPath(3, 3, 3), pyramid.SegmentPath(3, 3, 3, true)));
    const auto before = FilesOf(pyramid, 3);
    const auto image = pyramid.Open(Editor);
    TImageLevel &bottom = *image->Levels[3];
    Select(bottom, QRect(2, 2, 3, 3));

    QCOMPARE(InChange(bottom, QStringLiteral("Move"), MoveSelection, 1, 1, false), qint64(6));
    const auto moved = Shifted(before, 1, 1);
    QVERIFY(FilesOf(pyramid, 3) == moved);
    // The file of 3,3 was renamed to its capital spelling, and the move to 4,4 keeps that spelling
    // although 4,4 held a lower-case name before.
    QVERIFY(QFileInfo::exists(pyramid.SegmentPath(3, 4, 4, true)));

    if (changeByHand) {
        // 5,3 is where the file of 4,2 went. Writing it atomically replaces the file, so the
        // move's result there is gone.
        FileSystem::WriteFileAtomically(pyramid.SegmentPath(3, 5, 3), FlatJpeg(Qt::white));
        const auto changed = FilesOf(pyramid, 3);
        // The first call checks the type of the error, the second its text. A refused Undo leaves
        // the step applied, so it can be tried again, and the head still gives the step's number
        // for the message.
        QVERIFY_THROWS_EXCEPTION(TMorveltError, UndoLastStep(*image));
        try {
            UndoLastStep(*image);
        } catch (const TMorveltError &error) {
            QCOMPARE(error.message(), QStringLiteral("x5y3.jpg on level 3 changed after Move (step %1); nothing was undone")
                                          .arg(ImageHistory::ReadHead(pyramid.Folder).Applied));
        }
        // One changed file holds back all six: none of the others may have been renamed either.
        QVERIFY(FilesOf(pyramid, 3) == changed);
        return;
    }
    UndoLastStep(*image);
    QVERIFY(FilesOf(pyramid, 3) == before);
    RedoNextStep(*image);
    QVERIFY(FilesOf(pyramid, 3) == moved);
    // A second Undo after the Redo shows that the Redo left a step that can be undone again, still
    // with the same inodes.
    UndoLastStep(*image);
    QVERIFY(FilesOf(pyramid, 3) == before);
}

// Starts the tests with a core application only, without a GUI. The moc output has to be included
// after it because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestMove)
#include "tst_move.moc"
