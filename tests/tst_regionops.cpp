// The region operations Empty, Save, Export and Import on real segment files, a real tile store and
// the test catalogue.

#include "InChange.h"
#include "JpegInspect.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "WindowTestTools.h"
#include "operations/EmptyRegion.h"
#include "operations/MoveRegion.h"
#include "operations/RegionImage.h"
#include "operations/SegmentExchange.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/SegmentLookup.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests that export, save, empty or move use the first id; the import tests use the second one for
// their target image.
constexpr int ImageId = 960001;
constexpr int OtherImageId = 960002;

// Every segment file of the image as "level:x,y".
QSet<QString> SegmentFiles(const TPyramidFixture &fixture)
{
    // The result is a set of cells, not of files: the lower-case and the capital spelling of a
    // cell give the same entry. Folders are not listed, so a folder named like a segment does not
    // appear either.
    QSet<QString> files;
    for (int k = 0; k < fixture.LevelIds.size(); ++k)
        for (const QString &name : QDir(fixture.LevelFolder(k)).entryList(QDir::Files)) {
            // The search starts behind the leading x and ignores case, so X1Y1.jpg is split like
            // x1y1.jpg.
            const qsizetype y = name.indexOf(u'y', 1, Qt::CaseInsensitive);
            // The 5 stands for the y and the four characters of .jpg. For x12y3.jpg the y is at
            // index 3 and the size is 9, so the column is the 2 characters from index 1, "12", and
            // the row is 9 - 3 - 5 = 1 character, "3".
            files.insert(QStringLiteral("%1:%2,%3").arg(k).arg(name.mid(1, y - 1)).arg(name.mid(y + 1, name.size() - y - 5)));
        }
    return files;
}

// Writes every segment of levels 0..levels-1 of the fixture.
void WriteAllSegments(const TPyramidFixture &fixture)
{
    // Level k has 2^k cells each way, so three levels give 1 + 4 + 16 = 21 segments. The counts
    // expected in the tests below start from these numbers.
    for (int k = 0; k < fixture.LevelIds.size(); ++k)
        for (int y = 0; y < (1 << k); ++y)
            for (int x = 0; x < (1 << k); ++x)
                fixture.WriteSegment(k, x, y);
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    FileSystem::WriteFileAtomically(path, bytes);
}

// Entries that name no cell, enough to make a level folder big against a region of a few cells, so that
// its cells are looked up rather than the folder listed.
void FillWithOtherEntries(const QString &levelFolder)
{
    // On Unix QFile::link makes a symbolic link, so 3000 entries cost one small file. The names do
    // not begin with x, so no cell can claim them.
    WriteBytes(levelFolder + QStringLiteral("/other"), "not a segment");
    // A failed QVERIFY in a helper function records the failure and leaves the helper only; the
    // calling test runs on.
    for (int n = 0; n < 3000; ++n)
        QVERIFY(QFile::link(levelFolder + QStringLiteral("/other"), levelFolder + QStringLiteral("/other-%1").arg(n)));
}

// An editor whose progress display, once an operation has planned its work, takes a file away first, as
// the operator might by hand meanwhile.
class TFileTakingEditor : public TTestEditor {
public:
    // The path of the file to take away; while it is empty the editor behaves like TTestEditor.
    QString Taken;

    // An operation knows its total when it asks for the progress display, so this call falls after
    // the search for files and before the first deletion. Taking the file here gives the same
    // timing on every run, with no second thread.
    std::unique_ptr<IOperationProgress> StartProgress(const QString &label, qint64 total, TCancel cancel) override
    {
        if (!Taken.isEmpty())
            QFile::remove(Taken);
        return TTestEditor::StartProgress(label, total, cancel);
    }
};

} // namespace

// A test builds its own fixture, opens it as an image, selects cells and calls the operation,
// through InChange for those that change the store. It then checks three things that must agree:
// the files on disk, the segment objects held by the levels, and the error message or returned
// count. Slots ending in _data supply the rows for the test of the same name.
class TestRegionOps : public QObject {
    Q_OBJECT

private slots:
    // The first two run once around the whole class, while cleanup() runs after each test function
    // and after each data row.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void emptyRegion_data();
    void emptyRegion();
    void emptyDropsTheRegionsObjects();
    void emptyStopsAtACellThatCannotBeDeleted_data();
    void emptyStopsAtACellThatCannotBeDeleted();
    void unreadableLevelFolderStopsTheOperations_data();
    void unreadableLevelFolderStopsTheOperations();
    void entriesNamedLikeSegmentsOccupyTheirCells_data();
    void entriesNamedLikeSegmentsOccupyTheirCells();
    void emptyOfAHugeRegionFollowsTheFiles();
    void emptyCountsOnlyTheFilesItDeleted();
    void lookupsAndListingSeeTheSameEntries_data();
    void lookupsAndListingSeeTheSameEntries();

    void regionImageFileName();
    void saveComposesTheRegion();
    void saveTwiceKeepsTheSecondPicture();
    void savePlacesPicturesOfOtherSizes();
    void saveFailures_data();
    void saveFailures();

    void exportWritesSegmentsWithPictures();
    void importAnchorsAtTheSelection();
    void importRefusals_data();
    void importRefusals();
    void importFileNames();
    void importOfAFolderWithoutJpegFiles();
    void importChecksEveryFileFirst_data();
    void importChecksEveryFileFirst();
    void exportReadsEverySegmentFirst();
    void parseImportFileName_data();
    void parseImportFileName();

private:
    // One editor serves nearly all tests; emptyCountsOnlyTheFilesItDeleted brings its own to
    // interfere with the operation.
    TTestEditor Editor;
    // The folder is created in initTestCase and removed with this object, which happens after
    // cleanupTestCase has left it.
    std::unique_ptr<QTemporaryDir> Work;
    QString PreviousDir;
};

void TestRegionOps::initTestCase()
{
    Work = std::make_unique<QTemporaryDir>();
    // Save writes to the relative path ExportedRegions, so the tests need a current directory of
    // their own. The earlier one is kept to be restored at the end.
    PreviousDir = QDir::currentPath();
    QDir::setCurrent(Work->path());
}

void TestRegionOps::cleanupTestCase()
{
    QDir::setCurrent(PreviousDir);
}

void TestRegionOps::cleanup()
{
    // Several tests create this folder with QDir::mkdir, which fails when it exists, and one row
    // of saveFailures needs it missing.
    QDir(Work->filePath(QStringLiteral("ExportedRegions"))).removeRecursively();
}

// ---- Empty

void TestRegionOps::emptyRegion_data()
{
    // Regions in these rows are QRect values of left, top, width and height. The TCellRect values
    // elsewhere in the file give the last column and row instead.
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QStringList>("deleted");
    // One cell on level 1 covers 2 × 2 cells on level 2, here columns and rows 2 to 3, so five
    // segments go.
    QTest::newRow("(1,1) on level 1 of 3") << 3 << 1 << QRect(1, 1, 1, 1)
                                           << QStringList{"1:1,1", "2:2,2", "2:3,2", "2:2,3", "2:3,3"};
    // Level 2 is the last of three, so there is nothing below it, and its parents on level 1 have
    // to stay.
    QTest::newRow("bottom level only") << 3 << 2 << QRect(0, 1, 2, 1) << QStringList{"2:0,1", "2:1,1"};
    QTest::newRow("the top level empties everything") << 2 << 0 << QRect(0, 0, 1, 1)
                                                      << QStringList{"0:0,0", "1:0,0", "1:1,0", "1:0,1", "1:1,1"};
}

void TestRegionOps::emptyRegion()
{
    QFETCH(int, levels);
    QFETCH(int, level);
    QFETCH(QRect, region);
    QFETCH(QStringList, deleted);
    const TPyramidFixture fixture(ImageId, levels);
    WriteAllSegments(fixture);
    // The capital spelling is the same cell and goes too.
    QVERIFY(QFile::rename(fixture.SegmentPath(levels - 1, 1, 1), fixture.SegmentPath(levels - 1, 1, 1, true)));
    // The set is taken after the renaming, and both spellings count as the same cell, so the
    // capital file appears here as cell (1,1) of the last level. The second and third row delete
    // that cell; in the first row it lies outside the region and stays.
    const QSet<QString> before = SegmentFiles(fixture);
    const auto image = fixture.Open(Editor);
    TImageLevel &current = *image->Levels[level];
    Select(current, region);

    InChange(current, QStringLiteral("Empty"), EmptySegments, current.Selection());

    // Taking the listed cells out of the earlier set also proves that they were there. The
    // comparison of whole sets then shows that nothing else went.
    QSet<QString> expected = before;
    for (const QString &cell : deleted)
        QVERIFY2(expected.remove(cell), qPrintable(cell));
    QCOMPARE(SegmentFiles(fixture), expected);
    // Emptying keeps the selection, so the operator can go on with the same cells.
    QCOMPARE(Selection(current), region);
}

void TestRegionOps::emptyDropsTheRegionsObjects()
{
    const TPyramidFixture fixture(ImageId, 3);
    WriteAllSegments(fixture);
    const auto image = fixture.Open(Editor);
    // All cells of levels 1 and 2 are loaded first, 4 and 16 objects, so that dropping some of
    // them can be seen.
    image->Levels[1]->LoadSegments({0, 0, 1, 1});
    image->Levels[2]->LoadSegments({0, 0, 3, 3});
    // Cell (1,0) of level 1 covers columns 2 to 3 and rows 0 to 1 on level 2.
    Select(*image->Levels[1], QRect(1, 0, 1, 1));

    InChange(*image->Levels[1], QStringLiteral("Empty"), EmptySegments, image->Levels[1]->Selection());

    // The emptied cells hold no object; a later look finds no file and an empty segment.
    QVERIFY(!image->Levels[1]->Segment(1, 0));
    // Segment() only looks and gives null for a cell without an object, while LoadSegment()
    // creates one. The checks use the first so that they do not bring back what Empty dropped.
    QVERIFY(image->Levels[1]->Segment(0, 0));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(image->Levels[2]->Segment(x, y) == nullptr, x >= 2);
    // Four of the 16 objects are gone. The count has to come before the next line, which adds an
    // object for an empty cell.
    QCOMPARE(image->Levels[2]->SegmentObjectCount(), std::size_t(12));
    QVERIFY(image->Levels[2]->LoadSegment(3, 1).IsEmpty());
    QVERIFY(image->Levels[0]->LoadSegment(0, 0).Width() == 256); // the level above is not touched

    // Without a selection nothing happens.
    image->Levels[2]->SelX1 = -1;
    InChange(*image->Levels[2], QStringLiteral("Empty"), EmptySegments, image->Levels[2]->Selection());
    // Level 1 lost one of its 4 segments and level 2 lost 4 of its 16; the call without a
    // selection changed none of these numbers.
    QCOMPARE(SegmentFiles(fixture).size(), 1 + 3 + 12);
}

void TestRegionOps::emptyStopsAtACellThatCannotBeDeleted_data()
{
    // The blocking folder is tried under both spellings, since either one names the cell.
    QTest::addColumn<bool>("capital");
    QTest::newRow("x2y3.jpg") << false;
    QTest::newRow("X2Y3.jpg") << true;
}

void TestRegionOps::emptyStopsAtACellThatCannotBeDeleted()
{
    QFETCH(bool, capital);
    const TPyramidFixture fixture(ImageId, 3);
    WriteAllSegments(fixture);
    // A folder with a file in it, named like the segment file of level-2 cell (2, 3).
    const QString blocked = fixture.SegmentPath(2, 2, 3, capital);
    // The regular file goes in both rows, so that the folder is the one entry left for this cell,
    // under either spelling.
    QVERIFY(QFile::remove(fixture.SegmentPath(2, 2, 3)));
    QVERIFY(QDir().mkpath(blocked));
    // A folder with something in it cannot be removed by a plain delete, and this makes the
    // failure certain.
    WriteBytes(blocked + QStringLiteral("/inside"), "keeps the folder");
    const auto image = fixture.Open(Editor);
    TImageLevel &bottom = *image->Levels[2];
    bottom.LoadSegments({2, 2, 3, 3});
    image->Levels[1]->LoadSegment(1, 1);
    // These pointers are kept to compare identity: cells that Empty did not delete must keep the
    // very same objects, not newly loaded ones.
    const TJpegSegment *failing = bottom.Segment(2, 3);
    const TJpegSegment *after = bottom.Segment(3, 3);
    // The selected cell covers columns and rows 2 to 3 of the bottom level. They go row by row:
    // (2,2), (3,2), then the blocked (2,3), so (3,3) is not reached.
    Select(*image->Levels[1], QRect(1, 1, 1, 1));

    // The message names the entry that is there.
    QCOMPARE(ErrorMessageOf([&] { InChange(*image->Levels[1], QStringLiteral("Empty"), EmptySegments, image->Levels[1]->Selection()); }),
             QStringLiteral("could not delete segment - ") + QDir::toNativeSeparators(blocked));

    // The bottom level goes first, so the level above is still whole: every segment left has its parent.
    const QSet<QString> files = SegmentFiles(fixture);
    QVERIFY(files.contains(QStringLiteral("1:1,1")));
    QVERIFY(image->Levels[1]->Segment(1, 1));
    // What was deleted before the failure stays deleted, and the file of the cell after it is
    // still there.
    QVERIFY(!files.contains(QStringLiteral("2:2,2")) && !files.contains(QStringLiteral("2:3,2")));
    QVERIFY(files.contains(QStringLiteral("2:3,3")));
    QVERIFY(QFileInfo(blocked).isDir());
    // Objects follow the files: dropped for the two deleted cells, untouched for the blocked cell
    // and the one behind it.
    QVERIFY(!bottom.Segment(2, 2) && !bottom.Segment(3, 2));
    QCOMPARE(bottom.Segment(2, 3), failing);
    QCOMPARE(bottom.Segment(3, 3), after);
    QVERIFY(!after->IsEmpty());
}

void TestRegionOps::unreadableLevelFolderStopsTheOperations_data()
{
    // The rows name four operations that have to stop with the same message about the folder.
    QTest::addColumn<QString>("operation");
    QTest::newRow("empty") << "empty";
    QTest::newRow("export") << "export";
    QTest::newRow("import") << "import";
    QTest::newRow("move") << "move";
}

void TestRegionOps::unreadableLevelFolderStopsTheOperations()
{
    // A small region is tested cell by cell: a level folder that is a link to itself must not pass for
    // one without files.
    QFETCH(QString, operation);
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(1, 0, 0);
    const QString folder = fixture.LevelFolder(2);
    // The folder is replaced by a symbolic link that points to its own path. Such a link cannot be
    // resolved, and the system reports too many levels of symbolic links. A plain test whether a
    // file exists would just answer no.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QFile::link(folder, folder));
    const QTemporaryDir exchange;
    const auto image = fixture.Open(Editor);
    TImageLevel &bottom = *image->Levels[2];
    // Empty and Move start on level 1 and meet the broken folder on the level below. Export and
    // Import work on level 2 directly, so both levels get a selection.
    Select(*image->Levels[1], QRect(0, 0, 1, 1));
    Select(bottom, QRect(0, 0, 2, 2));
    const QString message = ErrorMessageOf([&] {
        if (operation == QLatin1String("empty"))
            InChange(*image->Levels[1], QStringLiteral("Empty"), EmptySegments, image->Levels[1]->Selection());
        else if (operation == QLatin1String("export"))
            ExportSegments(bottom, bottom.Selection(), exchange.path());
        else if (operation == QLatin1String("import")) {
            // Import needs a file to bring in; with an empty exchange folder it would return
            // before looking at the target level.
            WriteBytes(exchange.filePath(QStringLiteral("x0y0.jpg")), FlatJpeg(Qt::red));
            InChange(bottom, QStringLiteral("Import"), ImportSegments, bottom.Selection(), exchange.path());
        } else
            InChange(*image->Levels[1], QStringLiteral("Move"), MoveSelection, 1, 0, true);
    });
    QCOMPARE(message, QStringLiteral("could not list the folder %1: Too many levels of symbolic links").arg(folder));
    // The segment on the readable level has to survive: none of the operations may begin its work
    // before the broken folder is noticed.
    QVERIFY(QFile::exists(fixture.SegmentPath(1, 0, 0)));
}

void TestRegionOps::entriesNamedLikeSegmentsOccupyTheirCells_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("capital");
    QTest::addColumn<bool>("link"); // a link to nowhere instead of a folder
    // Folder or link, lower case or capital, and three operations make 12 rows.
    for (const bool link : {false, true})
        for (const bool capital : {false, true}) {
            const QByteArray tag = QByteArray(link ? "a link to nowhere" : "a folder") + (capital ? " X1Y0.jpg" : " x1y0.jpg");
            QTest::addRow("empty must delete %s", tag.constData()) << "empty" << capital << link;
            QTest::addRow("move refuses %s", tag.constData()) << "move" << capital << link;
            QTest::addRow("import refuses %s", tag.constData()) << "import" << capital << link;
        }
}

void TestRegionOps::entriesNamedLikeSegmentsOccupyTheirCells()
{
    // A folder named like the segment file of level-2 cell (1, 0): the cell is occupied. Empty has to
    // remove it as it removes a file, and cannot; Move and Import do not write beside it. A link to
    // nowhere is a file that occupies its cell, whose bytes cannot be kept for Undo: Empty stops at it as
    // well, and Move and Import refuse it.
    QFETCH(QString, operation);
    QFETCH(bool, capital);
    QFETCH(bool, link);
    const TPyramidFixture fixture(ImageId, 3);
    // This ordinary segment is what Empty deletes before it gets to the blocked cell, and what
    // Move tries to push onto it.
    fixture.WriteSegment(2, 0, 0);
    const QString entry = fixture.SegmentPath(2, 1, 0, capital);
    if (link)
        QVERIFY(QFile::link(entry + QStringLiteral(".missing/segment.jpg"), entry));
    else
        QVERIFY(QDir().mkdir(entry));
    const QTemporaryDir exchange;
    // The name x5y5 does not matter for the place: as the only file it is also the smallest column
    // and row, so it goes to the anchor cell.
    WriteBytes(exchange.filePath(QStringLiteral("x5y5.jpg")), FlatJpeg(Qt::red));
    const auto image = fixture.Open(Editor);
    TImageLevel &bottom = *image->Levels[2];
    QString error;
    if (operation == QLatin1String("empty")) {
        // The region covers (0,0) and (1,0), so Empty succeeds at the first cell and stops at the
        // second.
        Select(bottom, QRect(0, 0, 2, 1));
        error = ErrorMessageOf([&] { InChange(bottom, QStringLiteral("Empty"), EmptySegments, bottom.Selection()); });
    } else if (operation == QLatin1String("move")) {
        // The selected cell (0,0) is moved one column to the right, onto the occupied cell.
        Select(bottom, QRect(0, 0, 1, 1));
        error = ErrorMessageOf([&] { InChange(bottom, QStringLiteral("Move"), MoveSelection, 1, 0, false); });
    } else {
        // The occupied cell itself is the anchor, so the single file would land on it.
        Select(bottom, QRect(1, 0, 1, 1));
        error = ErrorMessageOf([&] { InChange(bottom, QStringLiteral("Import"), ImportSegments, bottom.Selection(), exchange.path()); });
    }
    const bool emptying = operation == QLatin1String("empty");
    const QString refusal = emptying ? QStringLiteral("could not delete segment - ") + QDir::toNativeSeparators(entry)
                                     : QStringLiteral("target place has a non-empty segments");
    QCOMPARE(error, refusal);
    // The entry must still be there in its own kind. For a link to nowhere QFile::exists would
    // answer false, so the link itself is asked.
    QVERIFY(link ? QFileInfo(entry).isSymLink() : QFileInfo(entry).isDir());
    // Empty had already removed this segment when it stopped. Move and Import test their target
    // first and leave it alone.
    QCOMPARE(QFile::exists(fixture.SegmentPath(2, 0, 0)), !emptying);
    // A refused operation must not have written a file under the other spelling, which would give
    // the cell two entries.
    QVERIFY(!QFile::exists(fixture.SegmentPath(2, 1, 0, !capital)));
}

void TestRegionOps::emptyOfAHugeRegionFollowsTheFiles()
{
    // Cell (0, 0) of level 2 of a 16-level image stands for 8192 × 8192 cells of the bottom level.
    const TPyramidFixture fixture(ImageId, 16);
    // The factor is 2^(15-2) = 8192, so the region spans columns and rows 0 to 8191. Cell
    // (8191,8191) is the last one inside; (8192,0) and (0,8192) are the first ones outside in
    // either direction. The block has about 67 million cells for three files, so the work has to
    // follow the files and not the cells.
    for (const QPoint cell : {QPoint(0, 0), QPoint(8191, 8191), QPoint(4000, 17), QPoint(8192, 0), QPoint(0, 8192)})
        fixture.WriteSegment(15, cell.x(), cell.y());
    // On level 3 the region covers columns and rows 0 to 1, so (1,1) goes and (2,1) stays.
    fixture.WriteSegment(3, 1, 1);
    fixture.WriteSegment(3, 2, 1);
    const auto image = fixture.Open(Editor);
    // One object is loaded inside the region and one just outside, to see that only the first is
    // dropped.
    image->Levels[15]->LoadSegment(8191, 8191);
    image->Levels[15]->LoadSegment(8192, 0);
    Select(*image->Levels[2], QRect(0, 0, 1, 1));

    InChange(*image->Levels[2], QStringLiteral("Empty"), EmptySegments, image->Levels[2]->Selection());

    QCOMPARE(SegmentFiles(fixture), (QSet<QString>{"3:2,1", "15:8192,0", "15:0,8192"}));
    QVERIFY(!image->Levels[15]->Segment(8191, 8191));
    QVERIFY(image->Levels[15]->Segment(8192, 0));
    // Emptying must not create objects for the cells it passes: the one loaded outside the region
    // is the most that a level may hold.
    for (const auto &level : image->Levels)
        QVERIFY(level->SegmentObjectCount() <= 1);
}

// A file taken away by hand after Empty found it is no file Empty deleted: the count says so, the other
// cells go all the same, and the cell's grid object is dropped too.
void TestRegionOps::emptyCountsOnlyTheFilesItDeleted()
{
    const TPyramidFixture fixture(ImageId, 3);
    WriteAllSegments(fixture);
    TFileTakingEditor editor;
    // The file of cell (2,2) disappears when the progress display starts. It lies inside the
    // region selected below, so Empty has already found it.
    editor.Taken = fixture.SegmentPath(2, 2, 2);
    const auto image = fixture.Open(editor);
    TImageLevel &bottom = *image->Levels[2];
    bottom.LoadSegments({0, 0, 3, 3});
    // Three columns from 1 and two rows from 1 make six cells, each with a segment.
    Select(bottom, QRect(1, 1, 3, 2));

    const TEmptied emptied = InChange(bottom, QStringLiteral("Empty"), EmptySegments, bottom.Selection());

    // Found counts the files at the time of planning, and Deleted counts those that the operation
    // removed itself, one fewer here. A file that is already gone does not stop the rest.
    QCOMPARE(emptied.Found, qint64(6));
    QCOMPARE(emptied.Deleted, qint64(5));
    QVERIFY(!emptied.Stopped);
    // Ten of the 16 bottom segments are left: six cells are empty, five through Empty and one
    // through the editor.
    QCOMPARE(SegmentFiles(fixture).size(), 1 + 4 + 10);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 3; ++x)
            QVERIFY(!bottom.Segment(x, y));
}

void TestRegionOps::lookupsAndListingSeeTheSameEntries_data()
{
    // Both rows expect the same entries. The folder's size decides which of the two ways is used
    // to find them.
    QTest::addColumn<bool>("lookups");
    QTest::newRow("listed") << false;
    QTest::newRow("looked up") << true;
}

// Every kind of entry under a cell's name, as lookups of the cells and a listing of the folder see it:
// a file under either spelling or both, a link to a file and a link to nowhere are files; a folder is
// an entry of its cell but no file; a name outside the store's rule is no cell's.
void TestRegionOps::lookupsAndListingSeeTheSameEntries()
{
    QFETCH(bool, lookups);
    const TPyramidFixture fixture(ImageId, 3);
    const QString folder = fixture.LevelFolder(2);
    fixture.WriteSegment(2, 0, 0);
    fixture.WriteSegment(2, 1, 0, true);
    fixture.WriteSegment(2, 2, 0);
    fixture.WriteSegment(2, 2, 0, true);
    // The first argument is the existing file and the second the new link, so cell (3,0) is a link
    // to the segment of (0,0).
    QVERIFY(QFile::link(fixture.SegmentPath(2, 0, 0), fixture.SegmentPath(2, 3, 0)));
    QVERIFY(QFile::link(folder + QStringLiteral("/missing/x.jpg"), fixture.SegmentPath(2, 0, 1, true)));
    QVERIFY(QDir().mkdir(fixture.SegmentPath(2, 1, 1)));
    // This name and the next would belong to cells (2,1) and (3,1) if numbers were read loosely or
    // case were ignored letter by letter.
    WriteBytes(folder + QStringLiteral("/x02y1.jpg"), "a leading zero");
    WriteBytes(folder + QStringLiteral("/X3y1.jpg"), "mixed letters");
    if (lookups)
        FillWithOtherEntries(folder);
    // The whole level: listed in a folder of few entries.
    const TCellRect region{0, 0, 3, 3};
    // This makes sure that the row runs the way it is named. The region has 16 cells: against 9
    // entries the folder is listed, and against more than 3000 the cells are looked up.
    QCOMPARE(SegmentLookup::LooksUpCells(region.CellCount(), SegmentLookup::EstimatedEntries(folder)), lookups);

    // The cells come row by row, and (2,0) appears once although it has files under both
    // spellings.
    const std::vector<QPoint> files{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}};
    QCOMPARE(TileStore::CellsWithEntriesIn(folder, region, TileStore::TEntries::SegmentFiles), files);
    std::vector<QPoint> occupied = files;
    // Cell (1,1) holds a folder, which counts as occupied but not as a segment file. In row order
    // it comes last, so appending it keeps the expected order.
    occupied.push_back({1, 1});
    QCOMPARE(TileStore::CellsWithEntriesIn(folder, region, TileStore::TEntries::AnyNamedLikeASegment), occupied);
    QVERIFY(TileStore::AnyCellWithEntryIn(folder, {1, 1, 1, 1}, TileStore::TEntries::AnyNamedLikeASegment));
    QVERIFY(!TileStore::AnySegmentFileIn(folder, {1, 1, 1, 1}));
    // The rectangle covers the places where x02y1.jpg and X3y1.jpg would fall, so it must come out
    // free.
    QVERIFY(!TileStore::AnyCellWithEntryIn(folder, {2, 1, 3, 3}, TileStore::TEntries::AnyNamedLikeASegment));

    QStringList names;
    // The three rectangles do not overlap and together cover the 4 × 4 cells, 8 + 2 + 6 = 16, so
    // an entry reported twice or missed would show in the names.
    for (const SegmentLookup::TNamedEntry &entry : SegmentLookup::EntriesIn(folder, {{0, 0, 1, 3}, {2, 0, 3, 0}, {2, 1, 3, 3}})) {
        // The name has to fit the cell it is reported for; the letters' case is left out because
        // both spellings are valid.
        QCOMPARE(TileStore::SegmentFile(folder, entry.Cell.x(), entry.Cell.y()).toLower(),
                 FileSystem::Join(folder, entry.Name).toLower());
        names.append(entry.Name);
    }
    names.sort();
    // Entries are files, not cells, so both spellings of (2,0) are listed, seven names in all.
    // Sorting puts the capitals first.
    QCOMPARE(names, (QStringList{"X0Y1.jpg", "X1Y0.jpg", "X2Y0.jpg", "x0y0.jpg", "x1y1.jpg", "x2y0.jpg", "x3y0.jpg"}));
}

// ---- Save

void TestRegionOps::regionImageFileName()
{
    const TPyramidFixture fixture(ImageId, 5);
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[4];
    // A QRect built from two points includes both corners. The name carries image id, level, left,
    // top, right and bottom, so this selection ends in 4_3_5_4_5.
    Select(level, QRect(QPoint(3, 5), QPoint(4, 5)));
    QCOMPARE(RegionImageFileName(level, level.Selection()), QStringLiteral("ExportedRegions/Region_%1_4_3_5_4_5.jpg").arg(ImageId));
    // Two-digit cells are written as they are, without padding.
    Select(level, QRect(QPoint(10, 0), QPoint(15, 12)));
    QCOMPARE(RegionImageFileName(level, level.Selection()), QStringLiteral("ExportedRegions/Region_%1_4_10_0_15_12.jpg").arg(ImageId));
}

void TestRegionOps::saveComposesTheRegion()
{
    const TPyramidFixture fixture(ImageId, 5);
    fixture.WriteSegment(4, 3, 5);
    fixture.WriteSegment(4, 2, 5); // outside the selection
    QVERIFY(QDir().mkdir(QStringLiteral("ExportedRegions")));
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[4];

    // Saving without a selection is not an error: it returns quietly and writes no file.
    level.SelX1 = -1;
    SaveRegionImage(level, level.Selection());
    QVERIFY(QDir(QStringLiteral("ExportedRegions")).isEmpty());

    Select(level, QRect(QPoint(3, 5), QPoint(4, 5)));
    SaveRegionImage(level, level.Selection());

    const QString file = RegionImageFileName(level, level.Selection());
    const QByteArray bytes = FileSystem::ReadWholeFile(file);
    const TJpegMarkers markers = InspectJpeg(bytes);
    QVERIFY(markers.Baseline);
    // The first quantization table shows the quality the picture was compressed with, here that of
    // the standard luminance table at 90.
    QCOMPARE(markers.FirstQuantTable, StandardLuminanceTable(90));
    const QImage picture = QImage::fromData(bytes);
    QCOMPARE(picture.size(), QSize(512, 256));
    // The points lie near two corners and an edge of the left cell, so a picture that is shifted
    // or too small would be noticed. Those in the next loop do the same for columns 256 to 511.
    for (const QPoint at : {QPoint(5, 5), QPoint(250, 250), QPoint(128, 3)})
        QVERIFY(NearColour(picture.pixel(at), TPyramidFixture::CellColour(4, 3, 5)));
    for (const QPoint at : {QPoint(262, 5), QPoint(510, 250), QPoint(400, 128)})
        QVERIFY(NearColour(picture.pixel(at), Qt::white)); // the empty cell
    QCOMPARE(level.SegmentObjectCount(), std::size_t(2)); // the region's cells stay loaded
    QCOMPARE(QDir(QStringLiteral("ExportedRegions")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestRegionOps::saveTwiceKeepsTheSecondPicture()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 1, 0);
    QVERIFY(QDir().mkdir(QStringLiteral("ExportedRegions")));
    {
        // The first image is closed at the end of this block, before the segment file is replaced,
        // and the second save opens the image again so that it reads the new file.
        const auto image = fixture.Open(Editor);
        Select(*image->Levels[1], QRect(1, 0, 1, 1));
        SaveRegionImage(*image->Levels[1], image->Levels[1]->Selection());
    }
    // The same cell gets another colour, which tells the second picture from the first under the
    // same file name.
    fixture.WriteSegment(1, 1, 0, false, Qt::darkMagenta);
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[1], QRect(1, 0, 1, 1));
    SaveRegionImage(*image->Levels[1], image->Levels[1]->Selection());
    const QStringList files = QDir(QStringLiteral("ExportedRegions")).entryList(QDir::Files | QDir::Hidden);
    // The listing includes hidden files, so this also shows that replacing the picture leaves no
    // temporary file.
    QCOMPARE(files, QStringList{QStringLiteral("Region_%1_1_1_0_1_0.jpg").arg(ImageId)});
    QVERIFY(NearColour(QImage(QStringLiteral("ExportedRegions/") + files.first()).pixel(100, 100), Qt::darkMagenta));
}

void TestRegionOps::savePlacesPicturesOfOtherSizes()
{
    // (0,0) is 300 × 300 and reaches into its three neighbours; (1,1) is 100 × 100 and paints over
    // the part of (0,0) it covers, leaving the rest of its cell white.
    const TPyramidFixture fixture(ImageId, 2);
    // The second argument is the side in pixels. Both files are written directly because their
    // sizes differ from the regular 256.
    WriteBytes(fixture.SegmentPath(1, 0, 0), FlatJpeg(Qt::red, 300));
    WriteBytes(fixture.SegmentPath(1, 1, 1), FlatJpeg(Qt::blue, 100));
    QVERIFY(QDir().mkdir(QStringLiteral("ExportedRegions")));
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[1];
    Select(level, QRect(0, 0, 2, 2));
    SaveRegionImage(level, level.Selection());

    const QImage picture(RegionImageFileName(level, level.Selection()));
    // The size of the result follows from the cells, 2 × 256 each way, and not from the pictures
    // inside them.
    QCOMPARE(picture.size(), QSize(512, 512));
    // The red picture reaches to pixel 299 and the blue one covers 256 to 355. So (290,10) is red
    // inside the neighbouring cell, (320,10) is white, (270,270) is blue where both overlap, and
    // (290,370) lies below both and is white.
    const QList<std::pair<QPoint, QColor>> expected = {
        {{10, 10}, Qt::red},     {{290, 10}, Qt::red},   {{10, 290}, Qt::red}, // reaching right and down
        {{320, 10}, Qt::white},  {{10, 320}, Qt::white}, {{500, 500}, Qt::white},
        {{270, 270}, Qt::blue},  {{350, 350}, Qt::blue}, {{290, 370}, Qt::white}};
    for (const auto &[at, colour] : expected)
        QVERIFY2(NearColour(picture.pixel(at), colour),
                 qPrintable(QStringLiteral("(%1, %2) is %3").arg(at.x()).arg(at.y()).arg(QColor(picture.pixel(at)).name())));
}

void TestRegionOps::saveFailures_data()
{
    // The first column tells whether ExportedRegions exists before the save.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QString>("message");
    QTest::newRow("ExportedRegions missing") << false << QRect(0, 0, 2, 1)
                                             << QStringLiteral("could not write ExportedRegions/Region_%1_8_0_0_1_0.jpg: ").arg(ImageId);
    // Level 8 is 256 cells wide, so the selection itself is valid and only the size of the picture
    // is refused. The next row does the same for the height.
    QTest::newRow("256 segments wide") << true << QRect(0, 3, 256, 1)
                                       << QStringLiteral("a region picture can be at most 255 segments (65500 pixels) a side, "
                                                         "the selection is 256 x 1 segments");
    QTest::newRow("256 segments high") << true << QRect(7, 0, 1, 256)
                                       << QStringLiteral("a region picture can be at most 255 segments (65500 pixels) a side, "
                                                         "the selection is 1 x 256 segments");
    // The bad file is at (2,0), the last cell of this region. The message goes on with a path that
    // depends on the fixture, so the row gives just its start.
    QTest::newRow("a segment that is no JPEG") << true << QRect(0, 0, 3, 1) << QStringLiteral("could not decode ");
    // The text is completed in saveFailures, since the path of the segment is known only once the
    // fixture exists.
    QTest::newRow("a segment beyond 4096 pixels a side") << true << QRect(0, 3, 2, 1) << QStringLiteral("segment ");
}

void TestRegionOps::saveFailures()
{
    QFETCH(bool, folder);
    QFETCH(QRect, region);
    QFETCH(QString, message);
    const TPyramidFixture fixture(ImageId, 9);
    fixture.WriteSegment(8, 0, 0);
    fixture.WriteSegment(8, 1, 3);
    WriteBytes(fixture.SegmentPath(8, 2, 0), "this is not a JPEG file");
    // A small file of a picture far larger than a segment: refused before it is decoded.
    WriteBytes(fixture.SegmentPath(8, 0, 3), FlatJpeg(Qt::gray, 4100));
    if (message == QLatin1String("segment "))
        message = QStringLiteral("segment %1 is 4100 × 4100 pixels").arg(fixture.SegmentPath(8, 0, 3));
    if (folder)
        QVERIFY(QDir().mkdir(QStringLiteral("ExportedRegions")));
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[8];
    Select(level, region);
    // An earlier picture of the same selection stays as it was.
    if (folder)
        WriteBytes(RegionImageFileName(level, level.Selection()), "the earlier picture");

    const QString failure = ErrorMessageOf([&] { SaveRegionImage(level, level.Selection()); });

    // Only the start is compared, because a reason from the system may follow the expected text.
    QVERIFY2(failure.startsWith(message), qPrintable(failure));
    if (folder) {
        // A failed save must leave the earlier picture unchanged and put no second file beside it.
        QCOMPARE(QDir(QStringLiteral("ExportedRegions")).entryList(QDir::Files | QDir::Hidden).size(), 1);
        QCOMPARE(FileSystem::ReadWholeFile(RegionImageFileName(level, level.Selection())), QByteArray("the earlier picture"));
    }
    // In the row without the folder, the failed save must not have created it.
    QVERIFY(!QDir(QStringLiteral("ExportedRegions")).exists() || folder);
    if (region.width() > 255 || region.height() > 255)
        QCOMPARE(level.SegmentObjectCount(), std::size_t(0)); // refused before anything was loaded
}

// ---- Export and Import

void TestRegionOps::exportWritesSegmentsWithPictures()
{
    const TPyramidFixture fixture(ImageId, 4);
    fixture.WriteSegment(3, 4, 2);
    // The source has the capital spelling, while the exported name expected below is lower case.
    fixture.WriteSegment(3, 5, 2, /*capital=*/true);
    fixture.WriteSegment(3, 4, 3);
    fixture.WriteSegment(3, 6, 2); // outside the selection
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[3];
    QTemporaryDir target;
    // The two files prepared here test overwriting: (4,2) has a segment and replaces its file, but
    // (5,3) is empty, and its file is not the export's to remove.
    WriteBytes(target.filePath(QStringLiteral("x4y2.jpg")), "replaced");
    WriteBytes(target.filePath(QStringLiteral("x5y3.jpg")), "kept: an empty cell removes nothing");

    // Without a selection the call returns 0 and writes nothing.
    level.SelX1 = -1;
    QCOMPARE(ExportSegments(level, level.Selection(), target.path()), 0);
    Select(level, QRect(QPoint(4, 2), QPoint(5, 3)));
    // Four cells are selected and three have segments. The result counts written files, so the
    // kept x5y3.jpg is not included.
    QCOMPARE(ExportSegments(level, level.Selection(), target.path()), 3);

    QStringList names = QDir(target.path()).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    QCOMPARE(names, (QStringList{"x4y2.jpg", "x4y3.jpg", "x5y2.jpg", "x5y3.jpg"}));
    QCOMPARE(FileSystem::ReadWholeFile(target.filePath(QStringLiteral("x4y2.jpg"))), FileSystem::ReadWholeFile(fixture.SegmentPath(3, 4, 2)));
    QCOMPARE(FileSystem::ReadWholeFile(target.filePath(QStringLiteral("x5y2.jpg"))),
             FileSystem::ReadWholeFile(fixture.SegmentPath(3, 5, 2, true)));
    QCOMPARE(FileSystem::ReadWholeFile(target.filePath(QStringLiteral("x5y3.jpg"))), QByteArray("kept: an empty cell removes nothing"));

    // A folder that is not there: refused before anything is read.
    QCOMPARE(ErrorMessageOf([&] { ExportSegments(level, level.Selection(), target.filePath(QStringLiteral("missing"))); }),
             QStringLiteral("no folder %1 to export to").arg(target.filePath(QStringLiteral("missing"))));
}

void TestRegionOps::importAnchorsAtTheSelection()
{
    QTemporaryDir exported;
    // The colour is made from the digits of the name, for example (160, 120, 9) for x4y2.jpg, so
    // the three files differ and a segment written to the wrong cell is noticed.
    for (const QString &name : {QStringLiteral("x4y2.jpg"), QStringLiteral("x5y2.jpg"), QStringLiteral("x4y3.jpg")})
        WriteBytes(exported.filePath(name), FlatJpeg(QColor(name.mid(1, 1).toInt() * 40, name.mid(3, 1).toInt() * 60, 9)));
    const TPyramidFixture fixture(OtherImageId, 4);
    fixture.WriteSegment(3, 3, 3); // outside the target block
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[3];
    level.LoadSegment(1, 0); // an empty object in the target takes the import
    Select(level, QRect(0, 0, 1, 1)); // one cell is enough as anchor

    // The smallest column 4 and row 2 go to the anchor (0,0), so x5y2 becomes (1,0) and x4y3
    // becomes (0,1).
    QCOMPARE(InChange(level, QStringLiteral("Import"), ImportSegments, level.Selection(), exported.path()), 3);

    QCOMPARE(SegmentFiles(fixture), (QSet<QString>{"3:3,3", "3:0,0", "3:1,0", "3:0,1"}));
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(3, 1, 0)), FileSystem::ReadWholeFile(exported.filePath(QStringLiteral("x5y2.jpg"))));
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(3, 0, 1)), FileSystem::ReadWholeFile(exported.filePath(QStringLiteral("x4y3.jpg"))));
    // The imported cells' slots hold no bytes; drawn, they show their new files.
    for (const QPoint cell : {QPoint(1, 0), QPoint(0, 1)}) {
        // The helper returns an empty text when the cell shows its file, and otherwise a
        // description for the failure message.
        const QString fault = WrittenCellFault(level, cell.x(), cell.y(), fixture.SegmentPath(3, cell.x(), cell.y()));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QVERIFY(!level.LoadSegment(1, 0).IsEmpty());
    // The gap at x5y3 falls on (1,1), which stays empty.
    QVERIFY(level.LoadSegment(1, 1).IsEmpty());
    // The selection stays the single anchor cell and does not grow to the imported block.
    QCOMPARE(Selection(level), QRect(0, 0, 1, 1));
}

void TestRegionOps::importRefusals_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<QString>("message");
    // These files span 2 × 2 cells with a gap at x5y3.jpg.
    const QStringList block{"x4y2.jpg", "x5y2.jpg", "x4y3.jpg"};
    // The segment at (1,1) lies exactly on that gap. No file would be written there, and the
    // import is refused all the same.
    QTest::newRow("segment at the gap") << block << QPoint(0, 0) << QStringLiteral("target place has a non-empty segments");
    // Level 3 has columns 0 to 7. Files in columns 0 and 2 span three columns, and from column 6
    // they would reach column 8.
    QTest::newRow("3 columns from the second-to-last column") << QStringList{"x0y0.jpg", "x2y0.jpg"} << QPoint(6, 5)
                                                              << QStringLiteral("target place is small to import segments");
    // Rows 2 to 3 placed at row 7 would end in row 8, one too many.
    QTest::newRow("2 rows from the last row") << block << QPoint(2, 7) << QStringLiteral("target place is small to import segments");
    QTest::newRow("column text not a number") << QStringList{"x1y2.jpg", "xAy2.jpg"} << QPoint(0, 0)
                                              << QStringLiteral("'A' is not a valid integer value");
    // Without a lower-case y there is no place to split the name, so everything behind the first
    // character is taken for the column.
    QTest::newRow("name without lower-case y") << QStringList{"x1y2.jpg", "x3Y2.jpg"} << QPoint(0, 0)
                                               << QStringLiteral("'3Y2.jpg' is not a valid integer value");
}

void TestRegionOps::importRefusals()
{
    QFETCH(QStringList, names);
    QFETCH(QPoint, anchor);
    QFETCH(QString, message);
    QTemporaryDir exported;
    for (const QString &name : names)
        WriteBytes(exported.filePath(name), FlatJpeg(Qt::green));
    const TPyramidFixture fixture(OtherImageId, 4);
    fixture.WriteSegment(3, 1, 1);
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[3];
    Select(level, QRect(anchor, QSize(1, 1)));
    QCOMPARE(ErrorMessageOf([&] { InChange(level, QStringLiteral("Import"), ImportSegments, level.Selection(), exported.path()); }), message);
    // After a refusal only the fixture's own segment is left; no file of the set was written, not
    // even those with valid names.
    QCOMPARE(SegmentFiles(fixture), QSet<QString>{QStringLiteral("3:1,1")});
}

void TestRegionOps::importFileNames()
{
    // Both spellings of (2, 1): the lower-case file is taken; the capital (3, 1) alone is read too.
    QTemporaryDir exported;
    WriteBytes(exported.filePath(QStringLiteral("x2y1.jpg")), FlatJpeg(Qt::green));
    WriteBytes(exported.filePath(QStringLiteral("X2Y1.jpg")), FlatJpeg(Qt::red));
    WriteBytes(exported.filePath(QStringLiteral("X3Y1.jpg")), FlatJpeg(Qt::blue));
    // The extension is accepted in capitals as well. The text file and the folder that follow must
    // be passed over.
    WriteBytes(exported.filePath(QStringLiteral("x3y2.JPG")), FlatJpeg(Qt::yellow));
    WriteBytes(exported.filePath(QStringLiteral("notes.txt")), "not an import file");
    QVERIFY(QDir().mkpath(exported.filePath(QStringLiteral("folder.jpg"))));

    const TImportSet set = ScanImportFolder(exported.path());
    // Five entries end in .jpg in some spelling, but one is a folder and two name the same cell,
    // so three files are left.
    QCOMPARE(set.Files.size(), std::size_t(3));
    QCOMPARE(set.Files[0].Name, QStringLiteral("x2y1.jpg"));
    QCOMPARE(set.Files[1].Name, QStringLiteral("X3Y1.jpg"));
    QCOMPARE(set.Files[2].Name, QStringLiteral("x3y2.JPG"));
    // The bounds come from the files that were kept: columns 2 to 3 and rows 1 to 2. Import uses
    // them for the shift and for the size test.
    QCOMPARE((QList<int>{set.MinX, set.MaxX, set.MinY, set.MaxY}), (QList<int>{2, 3, 1, 2}));

    const TPyramidFixture fixture(OtherImageId, 3);
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[2];
    Select(level, QRect(1, 1, 3, 3));
    // The smallest cell (2,1) goes to the anchor (1,1), one column to the left, so (3,1) becomes
    // (2,1) and (3,2) becomes (2,2).
    QCOMPARE(InChange(level, QStringLiteral("Import"), ImportSegments, level.Selection(), exported.path()), 3);
    QCOMPARE(SegmentFiles(fixture), (QSet<QString>{"2:1,1", "2:2,1", "2:2,2"}));
    // Green proves that the lower-case file was taken for the cell with two spellings; the capital
    // one was red.
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(2, 1, 1)), FlatJpeg(Qt::green));
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(2, 2, 1)), FlatJpeg(Qt::blue));
}

void TestRegionOps::importOfAFolderWithoutJpegFiles()
{
    QTemporaryDir exported;
    WriteBytes(exported.filePath(QStringLiteral("readme.txt")), "nothing to import");
    const TPyramidFixture fixture(OtherImageId, 2);
    fixture.WriteSegment(1, 0, 0);
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[1], QRect(0, 0, 1, 1)); // no bounds test: the occupied anchor does not matter
    // A folder with files but no JPEG among them is a valid, empty result, unlike the missing
    // folder tested next.
    QVERIFY(!ScanImportFolder(exported.path()).Found());
    // A folder that is not there is a mistake, not an empty folder.
    QCOMPARE(ErrorMessageOf([&] { ScanImportFolder(exported.filePath(QStringLiteral("missing"))); }),
             QStringLiteral("no folder %1 to import from").arg(exported.filePath(QStringLiteral("missing"))));
    // With nothing to import the call returns 0 before it looks at the occupied anchor.
    QCOMPARE(InChange(*image->Levels[1], QStringLiteral("Import"), ImportSegments, image->Levels[1]->Selection(), exported.path()), 0);
    QCOMPARE(SegmentFiles(fixture), QSet<QString>{QStringLiteral("1:0,0")});
}

void TestRegionOps::importChecksEveryFileFirst_data()
{
    // x1y0.jpg, between two good files in import order, is broken.
    const QByteArray photograph = JpegOf(PhotographTile(3));
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QString>("reason");
    // The reason quotes the first two bytes of the text, t and h, as 0x74 and 0x68.
    QTest::newRow("no JPEG") << QByteArray("this is not a JPEG file") << "Not a JPEG file: starts with 0x74 0x68";
    QTest::newRow("cut to 2,000 bytes") << photograph.left(2000) << "Premature end of JPEG file";
    // Eight bytes are overwritten 400 bytes before the end, in the compressed data. The header
    // stays whole, so only decoding the entire picture finds the damage. The length is given
    // because the text contains zero bytes, and a copy is changed so that the other rows keep the
    // original.
    QTest::newRow("bytes flipped in the scan") << QByteArray(photograph).replace(photograph.size() - 400, 8, QByteArray("\xff\x00\xff\x00\xff\x00\xff\x00", 8))
                                                << "Corrupt JPEG data: bad Huffman code";
}

void TestRegionOps::importChecksEveryFileFirst()
{
    QFETCH(QByteArray, broken);
    QFETCH(QString, reason);
    QTemporaryDir exported;
    // Files are taken row by row, so this good file comes before the broken one. If import wrote
    // as it read, it would be in the store when the error is raised.
    WriteBytes(exported.filePath(QStringLiteral("x0y0.jpg")), FlatJpeg(Qt::green));
    WriteBytes(exported.filePath(QStringLiteral("x1y0.jpg")), broken);
    WriteBytes(exported.filePath(QStringLiteral("x0y1.jpg")), FlatJpeg(Qt::blue));
    const TPyramidFixture fixture(OtherImageId, 2);
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[1], QRect(0, 0, 1, 1));
    QCOMPARE(ErrorMessageOf([&] { InChange(*image->Levels[1], QStringLiteral("Import"), ImportSegments, image->Levels[1]->Selection(), exported.path()); }),
             QStringLiteral("could not decode %1: %2").arg(exported.filePath(QStringLiteral("x1y0.jpg")), reason));
    QCOMPARE(SegmentFiles(fixture), QSet<QString>());
    // The level must not hold an object with the picture of the first good file either.
    QVERIFY(image->Levels[1]->LoadSegment(0, 0).IsEmpty());
}

void TestRegionOps::exportReadsEverySegmentFirst()
{
    const TPyramidFixture fixture(ImageId, 4);
    fixture.WriteSegment(3, 4, 2);
    fixture.WriteSegment(3, 4, 3);
    // The broken segment lies between the two good ones in row order, so a writing pass that ran
    // along with the reading would have left x4y2.jpg behind.
    WriteBytes(fixture.SegmentPath(3, 5, 2), "garbage");
    const auto image = fixture.Open(Editor);
    TImageLevel &level = *image->Levels[3];
    Select(level, QRect(QPoint(4, 2), QPoint(5, 3)));
    const QTemporaryDir target;
    QCOMPARE(ErrorMessageOf([&] { ExportSegments(level, level.Selection(), target.path()); }),
             QStringLiteral("could not decode %1: Not a JPEG file: starts with 0x67 0x61").arg(fixture.SegmentPath(3, 5, 2)));
    // Hidden files are included, so no temporary file may remain in the target folder either.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestRegionOps::parseImportFileName_data()
{
    // The third column is the expected error; an empty text means that the name is accepted.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<QString>("message");
    QTest::newRow("plain") << "x12y345.jpg" << QPoint(12, 345) << QString();
    // Whatever stands first is skipped, so an a does as well as an x.
    QTest::newRow("first character not examined") << "a5y6.jpg" << QPoint(5, 6) << QString();
    // A capital Y separates the numbers in a name that starts with a capital X. The row with
    // x5Y6.jpg below shows that after a lower-case x it does not.
    QTest::newRow("capital form") << "X5Y6.jpg" << QPoint(5, 6) << QString();
    // A leading $ marks hexadecimal, so $10 is 16, and a minus sign is accepted. The parser itself
    // sets no range for the cell.
    QTest::newRow("integer text as the conversion reads it") << "x$10y-2.jpg" << QPoint(16, -2) << QString();
    QTest::newRow("column not a number") << "xAy2.jpg" << QPoint() << "'A' is not a valid integer value";
    // The split succeeds here and leaves nothing between the y and the dot, so the message quotes
    // an empty text.
    QTest::newRow("empty row text") << "x1y.jpg" << QPoint() << "'' is not a valid integer value";
    QTest::newRow("no lower-case y") << "x5Y6.jpg" << QPoint() << "'5Y6.jpg' is not a valid integer value";
    // The row text ends at the dot, or at the end of the name when there is none.
    QTest::newRow("no dot after the y") << "x5y6" << QPoint(5, 6) << QString();
}

void TestRegionOps::parseImportFileName()
{
    QFETCH(QString, name);
    QFETCH(QPoint, cell);
    QFETCH(QString, message);
    QPoint parsed;
    // ErrorMessageOf gives an empty text when nothing is thrown, so one comparison serves the
    // accepted and the refused names.
    QCOMPARE(ErrorMessageOf([&] { ParseImportFileName(name, parsed.rx(), parsed.ry()); }), message);
    // For a refused name the cell has no defined value, so it is compared only after success.
    if (message.isEmpty())
        QCOMPARE(parsed, cell);
}

// No GUI application is started, so the tests run without a display; QImage works without one.
QTEST_GUILESS_MAIN(TestRegionOps)
#include "tst_regionops.moc"
