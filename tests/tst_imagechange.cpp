// The one way to change an image: TImageChange's writes, creations and removals, the view it keeps in
// step, the image's lock, the history it keeps, and Undo and Redo of every operation on real files and
// the test catalogue.

#include "InChange.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "StoreSnapshot.h"
#include "StoreState.h"
#include "TestCatalogue.h"
#include "WorkingFolder.h"
#include "TestChecks.h"
#include "WindowTestTools.h"
#include "operations/AddBottomLevel.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/EmptyRegion.h"
#include "operations/ExternalEdit.h"
#include "operations/MoveRegion.h"
#include "operations/RemoveBottomLevel.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/SegmentExchange.h"
#include "platform/FileSystem.h"
#include "change/ChangeRecord.h"
#include "change/ImageChange.h"
#include "change/InterruptedChange.h"
#include "change/ImageHistory.h"
#include "change/ImageLock.h"
#include "change/ImageUndo.h"
#include "pyramid/SegmentImage.h"
#include "view/ImageView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every fixture here uses this one id, and it is formatted into the expected messages and into the
// lock name that the lost-lock test asks the server about.
constexpr int ImageId = 970301;

using TOperation = std::function<void(TSegmentImage &)>;

// The index is not checked: the level must be loaded and not negative, as a negative number would
// turn into a huge size_t. The result is a reference to what the image owns, so it must not be
// used after the image has cleared or reloaded its levels.
TImageLevel &LevelOf(TSegmentImage &image, int level)
{
    return *image.Levels[size_t(level)];
}

// The tests compare inode numbers where equal bytes would prove too little: a rename or a hard
// link keeps the number, a copy gets a new one. The zeroed struct makes a failed stat give 0, so a
// path without a file reads as 0 and "!= 0" serves as a check that it exists.
ino_t Inode(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// The folder's manifest made unremovable for the life of the object: immutable where the user may set
// that (root), else the folder read-only.
struct TUnremovable {
    // Removing a file takes write permission on its folder, not on the file, so an ordinary user
    // only needs the folder at 0555. Root passes over permission bits, hence the immutable flag
    // there. Either way may fail, so whoever creates the object has to look at Made before relying
    // on it.
    explicit TUnremovable(const QString &stepFolder)
        : Folder(stepFolder), Manifest(QFile::encodeName(stepFolder + QStringLiteral("/manifest")))
    {
        if (::geteuid() != 0) {
            Made = ::chmod(QFile::encodeName(Folder).constData(), 0555) == 0;
            return;
        }
        Made = SetImmutable(true);
    }
    // The folder must become writable, or the manifest mutable, again before anyone tries to
    // delete the step. The chmod is repeated whether or not the first one worked; the flag is
    // cleared only if this object set it.
    ~TUnremovable()
    {
        if (::geteuid() != 0)
            ::chmod(QFile::encodeName(Folder).constData(), 0755);
        else if (Made)
            SetImmutable(false);
    }
    // Reads the file's present flags and changes the one bit, so that its other attributes
    // survive. The conditions run left to right and stop at the first failure: no flags are
    // written unless they were read. The descriptor is closed on success and failure alike.
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(Manifest.constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        // FS_IOC_SETFLAGS takes a pointer, so the new value is stored back into flags within the
        // expression and the address of that is passed.
        const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL)) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    QString Folder;
    QByteArray Manifest;
    // Stays false where the permission or the flag could not be set, for example on a file system
    // without the immutable attribute; the test using it then skips.
    bool Made = false;
};

// Morvelt.ini in the working folder for the life of the object.
struct TSettings {
    // The path is relative, so the file lands in whatever folder is current at this moment, and
    // the destructor removes it by the same relative path. The working folder must therefore be
    // entered before this object is made and left only after it is gone. An empty text gives an
    // empty file.
    explicit TSettings(const QByteArray &text)
    {
        FileSystem::WriteFileAtomically(QStringLiteral("Morvelt.ini"), text);
    }
    ~TSettings() { QFile::remove(QStringLiteral("Morvelt.ini")); }
};

// Something done to the image between its step and the Undo or Redo under test.
using TOutsideChange = std::function<void(const TPyramidFixture &)>;

// The operation as another operator runs it in a working folder of their own that keeps no history:
// their change leaves no step.
void WithoutHistory(const TPyramidFixture &fixture, const TOperation &operation)
{
    // The order of these locals matters. They are destroyed in reverse, so the image goes before
    // its editor, and the settings file is removed by its relative path while this working folder
    // still stands.
    const TWorkingFolder other;
    const TSettings ini("HistorySteps=0\n");
    TTestEditor editor;
    const auto image = fixture.Open(editor);
    operation(*image);
}

// Imports one flat segment of colour into the empty cell (x, y) of level.
void ImportOne(TSegmentImage &image, int level, int x, int y, QColor colour = QColor(200, 30, 90))
{
    // The file name counts from the selection's corner, not from the level's: x0y0.jpg imported
    // with the selection at (2, 2) becomes that level's x2y2.jpg. The folder lives until the
    // import has returned.
    QTemporaryDir source;
    FileSystem::WriteFileAtomically(source.filePath(QStringLiteral("x0y0.jpg")), FlatJpeg(colour));
    Select(LevelOf(image, level), QRect(x, y, 1, 1));
    // A failing QCOMPARE leaves only this helper; the calling test carries on. Tests that run such
    // helpers have to ask QTest::currentTestFailed() if they must stop.
    QCOMPARE(InChange(LevelOf(image, level), QStringLiteral("Import"), ImportSegments, LevelOf(image, level).Selection(), source.path()), 1);
}

// Writes the four segments of level 2's top-left 2 × 2 cells anew, as one step.
void WriteFour(TSegmentImage &image)
{
    // One change around all four writes makes them a single step, with entries in the order of the
    // calls: (0,0) is 0, (1,0) is 1, (0,1) is 2 and (1,1) is 3. The old file of (1,1) is thus kept
    // as o3, which one of the replay rows reads by that name. The colour depends on the cell, as
    // in (80, 100, 250) for (1,1), so no two files are alike.
    TImageChange change(LevelOf(image, 2), QStringLiteral("Write"));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            change.WriteSegment(LevelOf(image, 2), x, y, FlatJpeg(QColor(20 + 60 * x, 40 + 60 * y, 250)));
    change.End();
}

// The counterpart to WriteFour for the replay tests: its step keeps the removed files as o files
// and has no new contents to keep, which is why the rows on damaged files name only "o" for it.
void EmptyFour(TSegmentImage &image)
{
    Select(LevelOf(image, 2), QRect(0, 0, 2, 2));
    InChange(LevelOf(image, 2), QStringLiteral("Empty"), EmptySegments, LevelOf(image, 2).Selection());
}

// The image of the tests of Undo and Redo against what happened since: level 2's top-left 2 × 2 cells
// and the cell above them.
void WriteSmallTree(const TPyramidFixture &fixture)
{
    // The files are put in place by the fixture and not through a TImageChange, so they leave no
    // step. The operation under test then makes step 1, the number that the expected messages and
    // paths contain.
    for (const QPoint cell : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)})
        fixture.WriteSegment(2, cell.x(), cell.y());
    fixture.WriteSegment(1, 0, 0);
}

// The index of the entry of the step that names the file.
int EntryIndexOf(const QString &imageFolder, int step, const QString &name)
{
    // Either name may match, so that an entry which only creates or only removes a file is found
    // as well. The level is not compared: the name must occur on one level only, as x1y0.jpg does
    // in the small tree.
    for (const ImageHistory::TEntry &entry : ImageHistory::ReadStep(imageFolder, step).Entries)
        if (entry.OldName == name || entry.NewName == name)
            return entry.Index;
    // No entry names the file. The caller builds a path from this number, which then ends in -1
    // and fails its check that the kept file exists.
    return -1;
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, and a slot ending in _data
// fills the table for the test of the same name. Each test builds its own fixture under the same
// image id and reads step numbers from that fixture's folder, so numbering starts at 1 in each.
// Only the editor and the working folder are shared between tests.
class TestImageChange : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void writeKeepsTheOldFileAndOutdatesThePicture();
    void createRefusesACellThatHasAFile_data();
    void createRefusesACellThatHasAFile();
    void removeRenamesIntoTheStep();
    void batchedRemovalsWaitForTheCommit();
    void leftoversAreRemovedFromLevelFoldersOnly();
    void endHandsOutTheChangedCells();
    void changeWithoutEntriesLeavesNoStep();
    void undoAndRedoGiveBackEveryFile_data();
    void undoAndRedoGiveBackEveryFile();
    void changeAfterUndoDropsWhatCouldBeRedone();
    void secondUndoAfterAChangeUndoesTheStepBefore();
    void changedCellsAreRecordedWithoutStepsAndDespiteAFailedTrim_data();
    void changedCellsAreRecordedWithoutStepsAndDespiteAFailedTrim();
    void historyKeepsToItsBounds_data();
    void historyKeepsToItsBounds();
    void secondEditorGetsTheLockMessage();
    void lostLockStopsTheChangeAtTheNextFile();
    void interruptedStepIsReportedOnce();
    void catalogueRefusesARepeatedLevel();
    void replayRefusesAFileChangedSinceTheStep_data();
    void replayRefusesAFileChangedSinceTheStep();
    void replayRefusesADamagedKeptFile_data();
    void replayRefusesADamagedKeptFile();
    void olderManifestIsUndoneAndRedone();
    void userAndHostLoseControlCharacters_data();
    void userAndHostLoseControlCharacters();

private:
    // Shared by the tests, so its Warnings carry over from one to the next; a test that counts
    // them clears them first.
    std::unique_ptr<TTestEditor> Editor;
    // Optional, so that it is entered in initTestCase and left in cleanupTestCase, and does not
    // follow the lifetime of the test object.
    std::optional<TWorkingFolder> Working;
};

void TestImageChange::initTestCase()
{
    Editor = std::make_unique<TTestEditor>();
    // Edit writes its picture into ExportedRegions/ of the working folder, the bounds come from its
    // Morvelt.ini.
    Working.emplace();
}

// Left explicitly here, while the application object still exists; the editor stays until the test
// object is destroyed.
void TestImageChange::cleanupTestCase()
{
    Working.reset();
}

// Follows one file by its inode through a write, Undo and Redo. The write replaces the file at
// once, while the view hears of it only from End, so the two are checked on either side of that
// call.
void TestImageChange::writeKeepsTheOldFileAndOutdatesThePicture()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 1, 1);
    const QString file = fixture.SegmentPath(2, 1, 1);
    const QByteArray old = FileSystem::ReadWholeFile(file);
    const ino_t oldInode = Inode(file);
    const auto image = fixture.Open(*Editor);
    TImageLevel &level = LevelOf(*image, 2);
    TImageView view(*image);
    // The key is the level and the cell's number within it, row times Division plus column: cell
    // (1,1) is Division + 1. The cast comes before the multiplication so that it is done in 64
    // bits. The picture itself is a dummy, as only its Outdated mark is looked at.
    view.Pictures.Insert({2, qint64(1) * level.Division + 1}, {QImage(4, 4, QImage::Format_RGB32), 4});

    TImageChange change(level, QStringLiteral("Test"));
    const QByteArray written = FlatJpeg(Qt::blue);
    change.WriteSegment(level, 1, 1, written);

    QCOMPARE(FileSystem::ReadWholeFile(file), written);
    const QString step = ImageHistory::StepFolder(fixture.Folder, change.StepNumber());
    // The old file itself, by a link: no copy of its bytes.
    QCOMPARE(Inode(step + QStringLiteral("/o0")), oldInode);
    QCOMPARE(FileSystem::ReadWholeFile(step + QStringLiteral("/o0")), old);
    // The view learns of the cell when the change ends: its picture is read again.
    change.End();
    QVERIFY(view.Pictures.Peek({2, qint64(1) * level.Division + 1})->Outdated);
    QVERIFY(!ImageHistory::ReadStep(fixture.Folder, 1).Open);
    // Undo takes the written file into the step, for Redo, which puts that very file back.
    const ino_t writtenInode = Inode(file);
    UndoLastStep(*image);
    QCOMPARE(Inode(file), oldInode);
    QCOMPARE(Inode(step + QStringLiteral("/n0")), writtenInode);
    RedoNextStep(*image);
    QCOMPARE(Inode(file), writtenInode);
}

// The two spellings are different names to a case-sensitive file system, so asking only for the
// name about to be written would not find the other one.
void TestImageChange::createRefusesACellThatHasAFile_data()
{
    QTest::addColumn<bool>("capital");
    QTest::newRow("the same spelling") << false;
    QTest::newRow("the other spelling") << true;
}

void TestImageChange::createRefusesACellThatHasAFile()
{
    QFETCH(bool, capital);
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 0, 1, capital);
    const QString existing = fixture.SegmentPath(1, 0, 1, capital);
    const QByteArray before = FileSystem::ReadWholeFile(existing);
    const auto image = fixture.Open(*Editor);
    TImageChange change(*image, QStringLiteral("Test"));
    // The message names the path that was to be written. In the second row the file in the way has
    // the other spelling, so the path in the message is not the path of the existing file.
    QCOMPARE(ErrorMessageOf([&] { change.CreateSegment(LevelOf(*image, 1), 0, 1, FlatJpeg(Qt::red)); }),
             QStringLiteral("could not write %1: the cell has a segment file already")
                 .arg(QDir::toNativeSeparators(fixture.SegmentPath(1, 0, 1))));
    QCOMPARE(FileSystem::ReadWholeFile(existing), before);
    // Hidden files are counted too, so that a temporary file left by the refused creation would
    // show up. The refusal does not end the change: the next creation goes through the same
    // object.
    QCOMPARE(QDir(fixture.LevelFolder(1)).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // A new cell is made.
    change.CreateSegment(LevelOf(*image, 1), 1, 1, FlatJpeg(Qt::red));
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(1, 1, 1)), FlatJpeg(Qt::red));
}

// The cell has a file under each spelling, and a single RemoveSegment has to take both. Each gets
// its own entry, hence o0 and o1, and Undo must bring back both names.
void TestImageChange::removeRenamesIntoTheStep()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 1, 0);
    fixture.WriteSegment(1, 1, 0, /*capital=*/true);
    const ino_t lower = Inode(fixture.SegmentPath(1, 1, 0)), capital = Inode(fixture.SegmentPath(1, 1, 0, true));
    const auto image = fixture.Open(*Editor);
    TImageLevel &level = LevelOf(*image, 1);
    TImageView view(*image);
    view.Pictures.Insert({1, 1}, {QImage(4, 4, QImage::Format_RGB32), 4});
    TImageChange change(level, QStringLiteral("Test"));
    change.RemoveSegment(level, 1, 0);
    QVERIFY(!FileSystem::SegmentFileExists(fixture.SegmentPath(1, 1, 0)));
    const QString step = ImageHistory::StepFolder(fixture.Folder, change.StepNumber());
    // Compared as sets, because the order in which the two spellings are entered is not laid down
    // here. Equal inodes show that the files were moved and not copied.
    QCOMPARE(QSet<ino_t>({Inode(step + QStringLiteral("/o0")), Inode(step + QStringLiteral("/o1"))}), QSet<ino_t>({lower, capital}));
    change.End();
    QVERIFY(view.Pictures.Peek({1, 1})->Outdated);
    UndoLastStep(*image);
    // Inode gives 0 for a missing path, so this asks whether both spellings are back.
    QCOMPARE(Inode(fixture.SegmentPath(1, 1, 0)) != 0 && Inode(fixture.SegmentPath(1, 1, 0, true)) != 0, true);
}

// Between BeginBatch and CommitBatch a removal is only noted; the files leave the store in the
// commit. Three files are written, two removed in a committed batch, and the third in a batch that
// is never committed.
void TestImageChange::batchedRemovalsWaitForTheCommit()
{
    const TPyramidFixture fixture(ImageId, 2);
    for (const QPoint cell : {QPoint(0, 0), QPoint(1, 0), QPoint(1, 1)})
        fixture.WriteSegment(1, cell.x(), cell.y());
    const TStore before = ReadStore(fixture);
    const auto image = fixture.Open(*Editor);
    TImageLevel &level = LevelOf(*image, 1);
    TImageChange change(level, QStringLiteral("Test"));
    change.BeginBatch();
    change.RemoveSegment(level, 1, 0);
    change.RemoveSegment(level, 0, 0);
    // Entered in the step, still in the store.
    QCOMPARE(ReadStore(fixture), before);
    QStringList order;
    // The callback runs once for each file taken out and notes how many remain: of three files, 2
    // after the first and 1 after the second. A removal of both before the first call would give 1
    // and 1.
    change.CommitBatch([&] { order.append(QString::number(int(ReadStore(fixture).size()))); });
    // Taken out one by one, in the order of the calls.
    QCOMPARE(order, (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
    QVERIFY(!FileSystem::SegmentFileExists(fixture.SegmentPath(1, 1, 0)));
    QVERIFY(!FileSystem::SegmentFileExists(fixture.SegmentPath(1, 0, 0)));
    // A batch that ends without its commit leaves its removal without effect.
    change.BeginBatch();
    change.RemoveSegment(level, 1, 1);
    const TChangedCells cells = change.End();
    QVERIFY(FileSystem::SegmentFileExists(fixture.SegmentPath(1, 1, 1)));
    // The removed cells come back sorted, (0,0) before (1,0), although they were removed the other
    // way round. The cell of the uncommitted batch is not among them, as its file never left.
    QCOMPARE(cells.Removed.at(1), (std::vector<QPoint>{QPoint(0, 0), QPoint(1, 0)}));
    UndoLastStep(*image);
    QCOMPARE(ReadStore(fixture), before);
}

void TestImageChange::leftoversAreRemovedFromLevelFoldersOnly()
{
    // The record of unjournaled writes names a level folder and, tampered with, a folder beside the
    // image: the next change removes the temporary files of the level folder only.
    const TPyramidFixture fixture(ImageId, 2);
    const QString level = fixture.LevelFolder(1);
    const QString outside = QDir(fixture.Folder).filePath(QStringLiteral("../outside"));
    QVERIFY(QDir().mkpath(outside));
    const QString temporaryName = ImageHistory::TemporaryName(QStringLiteral("x0y0.jpg"), 0, 1);
    for (const QString &folder : {level, outside})
        FileSystem::WriteFileAtomically(QDir(folder).filePath(temporaryName), "left by a kill");
    QVERIFY(QDir().mkpath(fixture.Folder + QStringLiteral("/.morvelt")));
    // Three lines lead to two folders: the outside folder once by a relative path and once by its
    // absolute path, and between them the level folder by its bare name. The good line stands
    // after a bad one, so stopping at the first bad line would leave the level folder's file
    // behind and fail the test.
    FileSystem::WriteFileAtomically(fixture.Folder + QStringLiteral("/.morvelt/unjournaled-writes"),
                                    QStringLiteral("../outside\n%1\n%2\n").arg(QFileInfo(level).fileName(), outside).toUtf8());
    const auto image = fixture.Open(*Editor);
    // The constructor alone does the clearing, which is why the checks follow without any write or
    // End.
    TImageChange change(*image, QStringLiteral("Test"));
    QVERIFY(!QFile::exists(QDir(level).filePath(temporaryName)));
    QVERIFY(QFile::exists(QDir(outside).filePath(temporaryName)));
    // The record goes as well once it has been dealt with, so the next change does not go through
    // it again.
    QVERIFY(!QFile::exists(fixture.Folder + QStringLiteral("/.morvelt/unjournaled-writes")));
    // This folder lies beside the image's folder and not in it, so the test removes it itself.
    QVERIFY(QDir(outside).removeRecursively());
}

// End reports cells and not calls. Cell (2,1) is written twice but listed once, a created cell
// counts as written, and the lists are sorted: (0,1) comes before (2,1) although it was written
// later.
void TestImageChange::endHandsOutTheChangedCells()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 3, 3);
    const auto image = fixture.Open(*Editor);
    TImageChange change(*image, QStringLiteral("Test"));
    change.WriteSegment(LevelOf(*image, 2), 2, 1, FlatJpeg(Qt::red));
    change.CreateSegment(LevelOf(*image, 2), 0, 1, FlatJpeg(Qt::red));
    change.WriteSegment(LevelOf(*image, 2), 2, 1, FlatJpeg(Qt::green));
    change.WriteSegment(LevelOf(*image, 1), 1, 0, FlatJpeg(Qt::red));
    change.RemoveSegment(LevelOf(*image, 2), 3, 3);
    const TChangedCells cells = change.End();
    QCOMPARE(cells.Written.at(2), (std::vector<QPoint>{QPoint(0, 1), QPoint(2, 1)}));
    QCOMPARE(cells.Written.at(1), std::vector<QPoint>{QPoint(1, 0)});
    QCOMPARE(cells.Removed.at(2), std::vector<QPoint>{QPoint(3, 3)});
    // A level from which nothing was removed has no entry at all, not even an empty list; only
    // level 2 is present.
    QCOMPARE(cells.Removed.size(), std::size_t(1));
}

// The selected cells hold no files, so the operation has nothing to enter. Even the history folder
// must not appear, and Undo must find nothing, since an empty step would cost the operator an Undo
// without effect.
void TestImageChange::changeWithoutEntriesLeavesNoStep()
{
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(*Editor);
    Select(LevelOf(*image, 1), QRect(0, 0, 2, 2));
    InChange(LevelOf(*image, 1), QStringLiteral("Empty"), EmptySegments, LevelOf(*image, 1).Selection());
    QVERIFY(!QFileInfo::exists(ImageHistory::HistoryFolder(fixture.Folder)));
    QCOMPARE(ErrorMessageOf([&] { UndoLastStep(*image); }), QStringLiteral("nothing to undo"));
}

void TestImageChange::undoAndRedoGiveBackEveryFile_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("files");
    QTest::addColumn<TOperation>("operation");

    // Each word is level:x,y. A cell covers 2 × 2 cells of the level below it: under (0,0) of
    // level 1 lie (0,0), (1,0) and (0,1) of level 2, and (0,0), (1,1) and (2,1) of level 3.
    const QString tree = QStringLiteral("0:0,0 1:0,0 1:1,0 2:0,0 2:1,0 2:0,1 2:2,0 3:0,0 3:1,1 3:2,1 3:5,0");
    QTest::newRow("Move with the levels below") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 1), QRect(0, 0, 1, 1));
        InChange(LevelOf(image, 1), QStringLiteral("Move"), MoveSelection, 0, 1, true);
    });
    // The files (0,0), (1,1) and (2,1) go to (1,1), (2,2) and (3,2). Cell (1,1) is both left and
    // filled, so its own file must be out of the way before the other one lands there, and Undo
    // has to untangle the two again.
    QTest::newRow("Move overlapping itself") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 3), QRect(0, 0, 3, 2));
        InChange(LevelOf(image, 3), QStringLiteral("Move"), MoveSelection, 1, 1, false);
    });
    QTest::newRow("Empty") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 1), QRect(0, 0, 2, 1));
        InChange(LevelOf(image, 1), QStringLiteral("Empty"), EmptySegments, LevelOf(image, 1).Selection());
    });
    // Level 2's parent of (5,0) is missing and is restored from level 1's (1,0).
    QTest::newRow("Regen with a restore chain") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 3), QRect(0, 0, 6, 2));
        InChange(LevelOf(image, 3), QStringLiteral("Regen"), RegenerateUpLevels, LevelOf(image, 3).Selection());
    });
    QTest::newRow("Degen") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 2), QRect(0, 0, 3, 2));
        InChange(LevelOf(image, 2), QStringLiteral("Degen"), DegenerateToDownLevel, LevelOf(image, 2).Selection());
    });
    QTest::newRow("Edit") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 3), QRect(1, 1, 2, 1));
        QTemporaryDir paint;
        // The variable is set for this one call and unset before the result is checked, because a
        // failing QVERIFY returns at once and would leave it set for the rows and tests that
        // follow.
        qputenv("MORVELT_PAINT_PROGRAM", SavingPaintProgram(paint).toUtf8());
        const bool saved = InChange(LevelOf(image, 3), QStringLiteral("Edit"), EditRegion, LevelOf(image, 3).Selection());
        qunsetenv("MORVELT_PAINT_PROGRAM");
        QVERIFY(saved);
    });
    QTest::newRow("Import") << 4 << tree << TOperation([](TSegmentImage &image) {
        QTemporaryDir source;
        for (const QString &name : {QStringLiteral("x0y0.jpg"), QStringLiteral("x1y0.jpg"), QStringLiteral("x1y2.jpg")})
            FileSystem::WriteFileAtomically(source.filePath(name), FlatJpeg(QColor(30, 60, 90)));
        // The one selected cell only gives the corner: the three files land at (4,4), (5,4) and
        // (5,6), beyond the selection, and all three are counted.
        Select(LevelOf(image, 3), QRect(4, 4, 1, 1));
        QCOMPARE(InChange(LevelOf(image, 3), QStringLiteral("Import"), ImportSegments, LevelOf(image, 3).Selection(), source.path()), 3);
    });
    // The first 29 characters are the first five cells, each five characters long with four blanks
    // between them: levels 0 to 2 without 2:0,1 and 2:2,0. Such a pyramid has three levels, to
    // which the operation adds the fourth.
    QTest::newRow("New") << 3 << tree.left(29) << TOperation([](TSegmentImage &image) { InChange(image, QStringLiteral("New"), AddBottomLevel); });
    // The same five cells in a pyramid of four levels, so the bottom level that is removed holds
    // no segment files.
    QTest::newRow("Del") << 4 << tree.left(29) << TOperation([](TSegmentImage &image) { InChange(image, QStringLiteral("Del"), RemoveBottomLevel); });
}

// Takes the state of the image before and after the operation, then demands exactly the first
// after Undo and exactly the second after Redo. A new operation is covered by adding a row.
void TestImageChange::undoAndRedoGiveBackEveryFile()
{
    QFETCH(int, levels);
    QFETCH(QString, files);
    QFETCH(TOperation, operation);
    const TPyramidFixture fixture(ImageId, levels);
    for (const QString &cell : files.split(u' ', Qt::SkipEmptyParts)) {
        // A word such as "2:1,0" splits into 2, 1 and 0: level, column and row.
        const QStringList parts = cell.split(QRegularExpression(QStringLiteral("[:,]")));
        fixture.WriteSegment(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    }
    const auto image = fixture.Open(*Editor);
    const auto before = StoreState(fixture.Folder, ImageId);
    operation(*image);
    const auto after = StoreState(fixture.Folder, ImageId);
    // An operation that did nothing would pass the comparisons below without proving anything.
    QVERIFY(after != before);

    const ImageHistory::TStep undone = UndoLastStep(*image);
    QCOMPARE(StoreState(fixture.Folder, ImageId), before);
    // Nothing more to undo means that the whole operation went into a single step.
    QVERIFY(!StepToUndo(fixture.Folder));
    QCOMPARE(StepToRedo(fixture.Folder)->Number, undone.Number);
    RedoNextStep(*image);
    QCOMPARE(StoreState(fixture.Folder, ImageId), after);
    // Undo again from a fresh look at the image, as another editor would.
    const auto other = std::make_unique<TTestEditor>();
    // This object has seen neither the operation nor its replays, so what it undoes must come from
    // what is stored with the image and not from memory. Its editor is declared first, and so
    // outlives it.
    std::unique_ptr<TSegmentImage> again = TSegmentImage::WithoutLevels(*other, fixture.Folder);
    again->LoadLevels();
    image.get()->ClearLevels();
    UndoLastStep(*again);
    QCOMPARE(StoreState(fixture.Folder, ImageId), before);
}

// The second change touches another cell than the one undone. The first step must still be
// dropped, since a redo is only offered while nothing has been changed after the Undo.
void TestImageChange::changeAfterUndoDropsWhatCouldBeRedone()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 0, 0);
    fixture.WriteSegment(2, 1, 0);
    const auto image = fixture.Open(*Editor);
    Select(LevelOf(*image, 2), QRect(0, 0, 1, 1));
    InChange(LevelOf(*image, 2), QStringLiteral("Empty"), EmptySegments, LevelOf(*image, 2).Selection());
    UndoLastStep(*image);
    QVERIFY(StepToRedo(fixture.Folder));
    Select(LevelOf(*image, 2), QRect(1, 0, 1, 1));
    InChange(LevelOf(*image, 2), QStringLiteral("Empty"), EmptySegments, LevelOf(*image, 2).Selection());
    QVERIFY(!StepToRedo(fixture.Folder));
    QCOMPARE(ErrorMessageOf([&] { RedoNextStep(*image); }), QStringLiteral("nothing to redo"));
    // The corners in a description are inclusive: a selection of one cell at (1,0) reads
    // (1,0)-(1,0).
    QCOMPARE(StepToUndo(fixture.Folder)->Description, QStringLiteral("Empty 1 segments on level 2 (1,0)-(1,0)"));
    QVERIFY(FileSystem::SegmentFileExists(fixture.SegmentPath(2, 0, 0)));
}

// Steps A and B, Undo of B, then C: C replaces B as the step after A, so Undo of C and a second Undo
// take back C and then A, and nothing is left to undo.
void TestImageChange::secondUndoAfterAChangeUndoesTheStepBefore()
{
    const TPyramidFixture fixture(ImageId, 3);
    for (int x = 0; x < 3; ++x)
        fixture.WriteSegment(2, x, 0);
    const auto image = fixture.Open(*Editor);
    // Each call is a complete change of its own and so leaves one step: A empties (0,0), B (1,0)
    // and C (2,0). Undo of B before C puts (1,0) back, so after C only (1,0) has a file.
    const auto empty = [&](int x) {
        Select(LevelOf(*image, 2), QRect(x, 0, 1, 1));
        InChange(LevelOf(*image, 2), QStringLiteral("Empty"), EmptySegments, LevelOf(*image, 2).Selection());
    };
    empty(0);
    empty(1);
    UndoLastStep(*image);
    empty(2);
    QCOMPARE(UndoLastStep(*image).Description, QStringLiteral("Empty 1 segments on level 2 (2,0)-(2,0)"));
    QCOMPARE(UndoLastStep(*image).Description, QStringLiteral("Empty 1 segments on level 2 (0,0)-(0,0)"));
    // The file of (1,0) came back with the Undo of B, the other two with the last two Undos.
    for (int x = 0; x < 3; ++x)
        QVERIFY2(FileSystem::SegmentFileExists(fixture.SegmentPath(2, x, 0)), qPrintable(QString::number(x)));
    QCOMPARE(ErrorMessageOf([&] { UndoLastStep(*image); }), QStringLiteral("nothing to undo"));
}

// The record of changed cells does not hang on the history: an operator who keeps no steps leaves the
// same stale marks, and an old step that cannot be trimmed is reported while the change and its record
// stand.
void TestImageChange::changedCellsAreRecordedWithoutStepsAndDespiteAFailedTrim_data()
{
    QTest::addColumn<bool>("keepsSteps");
    QTest::newRow("HistorySteps=0") << false;
    QTest::newRow("an old step that cannot be trimmed") << true;
}

void TestImageChange::changedCellsAreRecordedWithoutStepsAndDespiteAFailedTrim()
{
    QFETCH(bool, keepsSteps);
    // The row that keeps steps writes an empty settings file, so the defaults hold for it.
    const TSettings ini(keepsSteps ? QByteArray() : QByteArray("HistorySteps=0\n"));
    const TPyramidFixture fixture(ImageId, 3);
    for (int x = 0; x < 3; ++x)
        fixture.WriteSegment(2, x, 0);
    const auto image = fixture.Open(*Editor);
    TImageLevel &level = LevelOf(*image, 2);
    for (int x = 0; x < 2; ++x) {
        Select(level, QRect(x, 0, 1, 1));
        InChange(level, QStringLiteral("Empty"), EmptySegments, level.Selection());
    }
    // Step 1's manifest cannot be removed (immutable, or the step's folder another user's): the step
    // cannot be trimmed.
    const std::optional<TUnremovable> unremovable =
        keepsSteps ? std::optional<TUnremovable>(std::in_place, ImageHistory::StepFolder(fixture.Folder, 1)) : std::nullopt;
    if (unremovable && !unremovable->Made)
        QSKIP("this file system cannot make a file that its owner cannot remove");
    // The bound of one step is set only now. Set earlier, it would have let the second change trim
    // step 1 before it was protected.
    ImageHistory::WriteBounds(fixture.Folder, {1, ImageHistory::TBounds().Bytes});
    Editor->Warnings.clear();
    Select(level, QRect(2, 0, 1, 1));
    InChange(level, QStringLiteral("Empty"), EmptySegments, level.Selection());

    // The record is read from disk and then compared with the one the image holds in memory, as a
    // change has to keep both in step.
    const TChangeRecord record = TChangeRecord::Load(fixture.Folder);
    QVERIFY(record.ChangeOf(2, {2, 0}).has_value());
    QCOMPARE(image->Changes(), record);
    // With a bound of one step the third change should leave step 3 alone. As step 1 cannot go,
    // step 2 stays too and all three are counted.
    QCOMPARE(ImageHistory::StepNumbers(fixture.Folder).size(), keepsSteps ? size_t(3) : size_t(0));
    QCOMPARE(Editor->Warnings.size(), keepsSteps ? 1 : 0);
    if (keepsSteps)
        QVERIFY2(Editor->Warnings.first().contains(QStringLiteral("keeps more than its bounds")), qPrintable(Editor->Warnings.first()));
}

void TestImageChange::historyKeepsToItsBounds_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("steps");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("kept");
    // Serves to set one bound at a time, the other staying at its default. Zero steps in a row
    // means that the test writes no bounds for the image at all.
    const ImageHistory::TBounds defaults;
    QTest::newRow("defaults") << QByteArray() << 0 << qint64(0) << 4;
    QTest::newRow("two steps") << QByteArray() << 2 << defaults.Bytes << 2;
    // Every step keeps more than one byte: only the newest stays.
    QTest::newRow("one byte") << QByteArray() << defaults.Steps << qint64(1) << 1;
    // The bounds are the image's: a working folder's old settings trim nobody's steps.
    QTest::newRow("working folder's settings") << QByteArray("HistorySteps=2\nHistoryBytes=1\n") << 0 << qint64(0) << 4;
}

// Makes four steps, each from a cell filled by hand just before, and counts those that remain.
void TestImageChange::historyKeepsToItsBounds()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, steps);
    QFETCH(qint64, bytes);
    QFETCH(int, kept);
    const TSettings ini(settings);
    const TPyramidFixture fixture(ImageId, 3);
    if (steps > 0)
        ImageHistory::WriteBounds(fixture.Folder, {steps, bytes});
    const auto image = fixture.Open(*Editor);
    for (int x = 0; x < 4; ++x) {
        fixture.WriteSegment(2, x, 0);
        Select(LevelOf(*image, 2), QRect(x, 0, 1, 1));
        InChange(LevelOf(*image, 2), QStringLiteral("Empty"), EmptySegments, LevelOf(*image, 2).Selection());
    }
    const std::vector<int> numbers = ImageHistory::StepNumbers(fixture.Folder);
    QCOMPARE(int(numbers.size()), kept);
    // Trimming takes the oldest steps and does not renumber the rest, so the newest is still 4
    // whatever was dropped before it.
    QCOMPARE(numbers.back(), 4);
    // Each step that was kept can be undone, and the one after that is refused: trimmed steps are
    // not offered.
    for (int i = 0; i < kept; ++i)
        UndoLastStep(*image);
    QCOMPARE(ErrorMessageOf([&] { UndoLastStep(*image); }), QStringLiteral("nothing to undo"));
}

// Holds the lock with one editor and tries to start a change with another. The refusal must name
// the holder's operation, Empty, and not the refused one, Move.
void TestImageChange::secondEditorGetsTheLockMessage()
{
    const TPyramidFixture fixture(ImageId, 2);
    const auto image = fixture.Open(*Editor);
    auto change = std::make_unique<TImageChange>(LevelOf(*image, 1), QStringLiteral("Empty"));

    const auto second = std::make_unique<TTestEditor>();
    // Reading and viewing do not wait.
    const auto viewer = fixture.Open(*second);
    QElapsedTimer timer;
    timer.start();
    // The constructor takes the lock, so the refusal comes from there and no object is left
    // behind.
    const QString refused = ErrorMessageOf([&] { TImageChange(*viewer, QStringLiteral("Move")); });
    // The limit of two seconds tells a refusal at once from one that first waits for the lock.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    const QRegularExpression message(QStringLiteral("^image %1 is being changed by another editor: %2, Empty since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                                         .arg(ImageId)
                                         .arg(QRegularExpression::escape(UserAtHost())));
    QVERIFY2(message.match(refused).hasMatch(), qPrintable(refused));
    change->End();
    TImageChange(*viewer, QStringLiteral("Move")).End();
    // Dropping the change without End frees the lock too.
    change = std::make_unique<TImageChange>(LevelOf(*image, 1), QStringLiteral("Empty"));
    change.reset();
    TImageChange(*viewer, QStringLiteral("Move")).End();
}

// Ends the connection that holds the lock from another connection, then keeps writing until the
// change notices. The first write comes before that, so that there is something for Undo to put
// back.
void TestImageChange::lostLockStopsTheChangeAtTheNextFile()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 0, 0);
    const QByteArray old = FileSystem::ReadWholeFile(fixture.SegmentPath(1, 0, 0));
    const auto image = fixture.Open(*Editor);
    TImageChange change(LevelOf(*image, 1), QStringLiteral("Test"));
    change.WriteSegment(LevelOf(*image, 1), 0, 0, FlatJpeg(Qt::red));
    QSqlQuery holder(QSqlDatabase::database(QStringLiteral("test-direct")));
    // IS_USED_LOCK gives the connection id of the lock's holder, and KILL ends that connection,
    // with which the server drops its locks.
    QVERIFY(holder.exec(QStringLiteral("SELECT IS_USED_LOCK('morvelt.image.%1')").arg(ImageId)) && holder.next());
    TestCatalogue::Exec(QStringLiteral("KILL %1").arg(holder.value(0).toLongLong()));
    QString error;
    // The loss need not show at the first write, so this tries up to 39 times, 100 ms apart, for
    // about four seconds. The cells go round (1,0), (0,1), (1,1), (0,0), and writes that still get
    // through belong to the same step.
    for (int x = 1; error.isEmpty() && x < 40; ++x) {
        QThread::msleep(100);
        error = ErrorMessageOf([&] { change.WriteSegment(LevelOf(*image, 1), x % 2, x / 2 % 2 , FlatJpeg(Qt::green)); });
    }
    QVERIFY2(error.startsWith(QStringLiteral("the lock of image %1 on the catalogue server was lost (").arg(ImageId)), qPrintable(error));
    QVERIFY(error.endsWith(QStringLiteral("the change stopped here, and Undo puts back what it did")));
    // Its end writes nothing either: the step stays open, for the next holder of the lock to close.
    QCOMPARE(ErrorMessageOf([&] { change.End(); }), error);
    QVERIFY(ImageHistory::ReadStep(fixture.Folder, 1, false).Open);
    // What was done stays, and so does its step.
    QVERIFY(!StoreState(fixture.Folder, ImageId).isEmpty());
    // Undo accepts a step that was never closed, and puts back the file that stood in (0,0) before
    // the first write.
    UndoLastStep(*image);
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(1, 0, 0)), old);
}

// Makes a finished step look interrupted by taking away what the end of a change adds. The files
// and the entries stay as they were, so Undo has all it needs.
void TestImageChange::interruptedStepIsReportedOnce()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 0, 0);
    fixture.WriteSegment(2, 1, 0);
    const auto image = fixture.Open(*Editor);
    const auto before = StoreState(fixture.Folder, ImageId);
    Select(LevelOf(*image, 2), QRect(0, 0, 2, 1));
    InChange(LevelOf(*image, 2), QStringLiteral("Empty"), EmptySegments, LevelOf(*image, 2).Selection());
    // The step as a kill leaves it: entries, no end mark and no totals.
    const QString step = ImageHistory::StepFolder(fixture.Folder, 1);
    QFile manifest(step + QStringLiteral("/manifest"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    QByteArray text = manifest.readAll();
    manifest.close();
    // This relies on the end mark being the last line of the manifest; only those four bytes are
    // cut off.
    text.chop(QByteArray("end\n").size());
    FileSystem::WriteFileAtomically(manifest.fileName(), text);
    QVERIFY(QFile::remove(step + QStringLiteral("/summary")));

    QCOMPARE(InterruptedChangeNotice(*image),
             QStringLiteral("the last change (Empty 2 segments on level 2 (0,0)-(1,0)) was interrupted; Undo puts the image back as it was before it"));
    // The second call returns an empty text. The notice is given once, while the step itself goes
    // on counting as interrupted and can still be undone.
    QCOMPARE(InterruptedChangeNotice(*image), QString());
    QVERIFY(ImageHistory::ReadStep(fixture.Folder, 1, false).Interrupted);
    UndoLastStep(*image);
    QCOMPARE(StoreState(fixture.Folder, ImageId), before);
}

// A pyramid of two levels has the levels 0 and 1 in the catalogue already, so a second row for
// level 1 must fail on the server's unique key. If nothing is thrown, the text stays empty and the
// check below fails.
void TestImageChange::catalogueRefusesARepeatedLevel()
{
    const TPyramidFixture fixture(ImageId, 2);
    QString refusal;
    try {
        TestCatalogue::InsertLevel(ImageId, 1, 2, 2);
    } catch (const std::runtime_error &error) {
        refusal = QString::fromUtf8(error.what());
    }
    QVERIFY2(refusal.contains(QStringLiteral("Duplicate entry")), qPrintable(refusal));
}

void TestImageChange::replayRefusesAFileChangedSinceTheStep_data()
{
    QTest::addColumn<TOperation>("operation");
    QTest::addColumn<bool>("redo"); // Undo at once, then the change since, then Redo
    QTest::addColumn<TOutsideChange>("since");
    QTest::addColumn<QString>("message"); // empty: the replay runs

    // Captures the cell by value, because the function is stored in the table and runs long after
    // this one has returned. A file written this way passes by the change mechanism and leaves no
    // trace in the history.
    const auto writeByHand = [](int level, int x, int y) {
        return TOutsideChange([=](const TPyramidFixture &fixture) {
            FileSystem::WriteFileAtomically(fixture.SegmentPath(level, x, y), FlatJpeg(QColor(5, 250, 5)));
        });
    };
    // Cell (2,2) lies outside the small tree, so this import creates a file and replaces none: its
    // Undo has to remove the file, its Redo to create it again.
    const TOperation importAt22 = [](TSegmentImage &image) { ImportOne(image, 2, 2, 2); };
    QTest::newRow("Undo of Empty over an import without history")
        << TOperation(EmptyFour) << false << TOutsideChange([](const TPyramidFixture &fixture) {
               WithoutHistory(fixture, [](TSegmentImage &image) { ImportOne(image, 2, 1, 1); });
           })
        << QStringLiteral("x1y1.jpg on level 2 changed after Empty (step 1); nothing was undone");
    QTest::newRow("Undo of Import over a file replaced by hand")
        << importAt22 << false << writeByHand(2, 2, 2)
        << QStringLiteral("x2y2.jpg on level 2 changed after Import (step 1); nothing was undone");
    QTest::newRow("Undo of a write over a file written again without history")
        << TOperation(WriteFour) << false << TOutsideChange([](const TPyramidFixture &fixture) {
               WithoutHistory(fixture, [](TSegmentImage &image) {
                   TImageChange change(image, QStringLiteral("Write"));
                   change.WriteSegment(LevelOf(image, 2), 1, 0, FlatJpeg(Qt::yellow));
               });
           })
        << QStringLiteral("x1y0.jpg on level 2 changed after Write (step 1); nothing was undone");
    QTest::newRow("Redo of Empty over a file replaced by hand after Undo")
        << TOperation(EmptyFour) << true << writeByHand(2, 0, 1)
        << QStringLiteral("x0y1.jpg on level 2 changed after Empty (step 1); nothing was redone");
    QTest::newRow("Redo of Import over an import without history after Undo")
        << importAt22 << true << TOutsideChange([](const TPyramidFixture &fixture) {
               WithoutHistory(fixture, [](TSegmentImage &image) { ImportOne(image, 2, 2, 2, Qt::cyan); });
           })
        << QStringLiteral("x2y2.jpg on level 2 changed after Import (step 1); nothing was redone");
    // The other import makes a new file with the same bytes. The replay goes by contents and not
    // by the file's identity or time, so this is no conflict.
    QTest::newRow("Redo of Import over the same picture imported without history")
        << importAt22 << true << TOutsideChange([](const TPyramidFixture &fixture) {
               WithoutHistory(fixture, [](TSegmentImage &image) { ImportOne(image, 2, 2, 2); });
           })
        << QString();
    // What a kill before the write was in place leaves: the cell holds the old file still.
    QTest::newRow("Undo of a write whose cell holds the old file again")
        << TOperation(WriteFour) << false << TOutsideChange([](const TPyramidFixture &fixture) {
               // The number is the order of the writes in WriteFour: (1,1) comes fourth, so its
               // old file is o3.
               FileSystem::WriteFileAtomically(fixture.SegmentPath(2, 1, 1),
                                               FileSystem::ReadWholeFile(ImageHistory::StepFolder(fixture.Folder, 1) + QStringLiteral("/o3")));
           })
        << QString();
    QTest::newRow("Undo of a write whose file was removed") << TOperation(WriteFour) << false << TOutsideChange([](const TPyramidFixture &fixture) {
        // A failure here returns from the function in the table only; the test looks for it right
        // after the call.
        QVERIFY(QFile::remove(fixture.SegmentPath(2, 0, 0)));
    }) << QString();
    QTest::newRow("Redo of Empty whose file was removed after Undo") << TOperation(EmptyFour) << true << TOutsideChange([](const TPyramidFixture &fixture) {
        QVERIFY(QFile::remove(fixture.SegmentPath(2, 1, 0)));
    }) << QString();
}

// A file that another operator (whose working folder keeps no history) or a hand changed after the step
// is never replaced or removed by its Undo or Redo: the replay is refused naming the file, and neither
// the store nor the history changes. A cell that holds what the replay puts there, or nothing, is fine.
void TestImageChange::replayRefusesAFileChangedSinceTheStep()
{
    QFETCH(TOperation, operation);
    QFETCH(bool, redo);
    QFETCH(TOutsideChange, since);
    QFETCH(QString, message);
    const TPyramidFixture fixture(ImageId, 3);
    WriteSmallTree(fixture);
    const auto image = fixture.Open(*Editor);
    const TStore before = ReadStore(fixture);
    operation(*image);
    const TStore after = ReadStore(fixture);
    QVERIFY(after != before);
    if (redo)
        UndoLastStep(*image);
    since(fixture);
    // Without this check a failed preparation would go on into the replay and bury its cause under
    // later failures.
    if (QTest::currentTestFailed())
        return;
    // Taken after the outside change, since a refused replay must leave the store as it found it,
    // with the other operator's file included.
    const TStore changed = ReadStore(fixture);
    const auto history = ReadHistory(fixture.Folder);

    const QString refusal = ErrorMessageOf([&] { redo ? RedoNextStep(*image) : UndoLastStep(*image); });
    QCOMPARE(refusal, message);
    if (message.isEmpty()) {
        // A replay that runs must give the full state again, so a file removed in the meantime is
        // put back by Undo, and a cell already holding the right contents stays right.
        QVERIFY(ReadStore(fixture) == (redo ? after : before));
        return;
    }
    QVERIFY(ReadStore(fixture) == changed);
    QVERIFY(ReadHistory(fixture.Folder) == history);
}

// Undo of a write needs its o files, and Redo of it the n files, which exist only once Undo has
// taken the written files into the step. Empty keeps its o files after Undo as well, so that is
// the kind damaged for its Redo.
void TestImageChange::replayRefusesADamagedKeptFile_data()
{
    QTest::addColumn<TOperation>("operation");
    QTest::addColumn<bool>("redo"); // Undo first, then the damage, then Redo
    QTest::addColumn<QString>("kept"); // "o" or "n": the kept file of x1y0.jpg's entry that is damaged
    QTest::addColumn<QString>("damage"); // missing, truncated, changed (same size)

    QTest::newRow("Undo of Empty, kept file missing") << TOperation(EmptyFour) << false << "o" << "missing";
    QTest::newRow("Undo of Empty, kept file truncated") << TOperation(EmptyFour) << false << "o" << "truncated";
    QTest::newRow("Undo of Empty, kept file changed") << TOperation(EmptyFour) << false << "o" << "changed";
    QTest::newRow("Undo of a write, kept file missing") << TOperation(WriteFour) << false << "o" << "missing";
    QTest::newRow("Undo of a write, kept file changed") << TOperation(WriteFour) << false << "o" << "changed";
    QTest::newRow("Redo of a write, kept file truncated") << TOperation(WriteFour) << true << "n" << "truncated";
    QTest::newRow("Redo of Empty, kept file changed") << TOperation(EmptyFour) << true << "o" << "changed";
}

// A kept file that is gone, or no longer holds what the manifest says, stops Undo and Redo before they
// change anything, with a message naming it: nothing is put back half, nor a damaged file in place.
void TestImageChange::replayRefusesADamagedKeptFile()
{
    QFETCH(TOperation, operation);
    QFETCH(bool, redo);
    QFETCH(QString, kept);
    QFETCH(QString, damage);
    const TPyramidFixture fixture(ImageId, 3);
    WriteSmallTree(fixture);
    const auto image = fixture.Open(*Editor);
    operation(*image);
    if (redo)
        UndoLastStep(*image);
    // The kept file is the letter and the number of its entry; for WriteFour the entry of x1y0.jpg
    // is 1, which gives o1 or n1. The number is looked up, as the order of the entries is up to
    // each operation.
    const QString file = ImageHistory::StepFolder(fixture.Folder, 1) + u'/' + kept +
                         QString::number(EntryIndexOf(fixture.Folder, 1, QStringLiteral("x1y0.jpg")));
    // Makes sure that the damage hits a real file and not a name that nothing reads.
    QVERIFY(QFile::exists(file));
    if (damage == QLatin1String("missing")) {
        QVERIFY(QFile::remove(file));
    } else {
        // Through a new file: the kept file may be a link of a file in the store.
        QByteArray bytes = FileSystem::ReadWholeFile(file);
        if (damage == QLatin1String("truncated"))
            bytes.clear();
        else
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        FileSystem::WriteFileAtomically(file, bytes);
    }
    const TStore store = ReadStore(fixture);
    const auto history = ReadHistory(fixture.Folder);

    // Only a missing file gets its own wording; one cut to nothing and one with a changed bit are
    // both reported as changed since.
    QCOMPARE(ErrorMessageOf([&] { redo ? RedoNextStep(*image) : UndoLastStep(*image); }),
             QStringLiteral("the history of image %1 is damaged: step 1 kept x1y0.jpg of level 2 as %2, which %3")
                 .arg(ImageId)
                 .arg(QDir::toNativeSeparators(file), damage == QLatin1String("missing") ? QStringLiteral("is missing")
                                                                                          : QStringLiteral("has changed since")));
    QVERIFY(ReadStore(fixture) == store);
    QVERIFY(ReadHistory(fixture.Folder) == history);
}

// A step of an older version, whose entries carry no sizes and hashes, is undone and redone as before;
// its names are checked all the same.
void TestImageChange::olderManifestIsUndoneAndRedone()
{
    const TPyramidFixture fixture(ImageId, 3);
    WriteSmallTree(fixture);
    const auto image = fixture.Open(*Editor);
    const TStore before = ReadStore(fixture);
    WriteFour(*image);
    const TStore after = ReadStore(fixture);
    const QString manifest = ImageHistory::StepFolder(fixture.Folder, 1) + QStringLiteral("/manifest");
    // The text is kept as lines for the whole test: first to turn the manifest into an older one,
    // later to add a bad entry to that same text.
    QStringList lines = QString::fromUtf8(FileSystem::ReadWholeFile(manifest)).split(u'\n');
    for (QString &line : lines) {
        if (line.startsWith(QLatin1String("morvelt-step ")))
            line = QStringLiteral("morvelt-step 1");
        if (line.startsWith(QLatin1String("S ")))
            line = line.section(u' ', 0, 5);
    }
    FileSystem::WriteFileAtomically(manifest, lines.join(u'\n').toUtf8());
    // Shows that the rewriting worked; otherwise the rest would merely test a current manifest
    // again.
    QVERIFY(!ImageHistory::ReadStep(fixture.Folder, 1).Entries.front().HasContents);

    UndoLastStep(*image);
    QVERIFY(ReadStore(fixture) == before);
    RedoNextStep(*image);
    QVERIFY(ReadStore(fixture) == after);

    // The expression has to match the whole line, so this finds the last entry and not just a line
    // containing an S.
    const qsizetype last = lines.lastIndexOf(QRegularExpression(QStringLiteral("S .*")));
    QVERIFY(last > 0);
    // The added entry has the six fields of an older manifest, but its names climb out of the
    // level folder. It must be refused although such a step has no hashes to check.
    lines.insert(last + 1, QStringLiteral("S 9 2 ../../victim.jpg ../../victim.jpg 100"));
    FileSystem::WriteFileAtomically(manifest, lines.join(u'\n').toUtf8());
    QCOMPARE(ErrorMessageOf([&] { UndoLastStep(*image); }),
             QStringLiteral("the history of image %1 is damaged: step 1, line %2").arg(ImageId).arg(last + 2));
    QVERIFY(ReadStore(fixture) == after);
}

void TestImageChange::userAndHostLoseControlCharacters_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("shown");
    // The text after the newline looks like an entry of a manifest. With the newline gone it is
    // only an odd user name on a single line.
    QTest::newRow("a newline and a manifest line") << QStringLiteral("x\nS 99 2 - ../../victim/inj.jpg 0")
                                                   << QStringLiteral("xS 99 2 - ../../victim/inj.jpg 0");
    QTest::newRow("tab, carriage return, delete") << QStringLiteral("a\tb\rc\x7f") << QStringLiteral("abc");
    // U+0085 is a control character outside ASCII, so dropping the codes below 32 would not be
    // enough, while the letter after it must survive.
    QTest::newRow("a C1 control, other letters kept") << QStringLiteral("j\u0085\u00f6rg") << QStringLiteral("j\u00f6rg");
}

// A user name from the environment is stored and shown without its control characters: in the lock's
// holder row and the refusal message read from it, in the step's manifest and what is read back from it.
void TestImageChange::userAndHostLoseControlCharacters()
{
    QFETCH(QString, user);
    QFETCH(QString, shown);
    const QByteArray previous = qgetenv("USER");
    // The guard puts the variable back on every way out, also when a check fails and returns
    // early, so later tests do not run under the odd name.
    const auto restore = qScopeGuard([&previous] { qputenv("USER", previous); });
    qputenv("USER", user.toUtf8());
    QVERIFY(UserAtHost().startsWith(shown + u'@'));
    QVERIFY(!UserAtHost().contains(QRegularExpression(QStringLiteral("\\p{Cc}"))));

    const TPyramidFixture fixture(ImageId, 3);
    WriteSmallTree(fixture);
    const auto image = fixture.Open(*Editor);
    const TStore before = ReadStore(fixture);
    {
        // The block ends the held change and the second editor before the next operation, which
        // needs the lock itself. Nothing was entered in the held change, so the next one still
        // gets step 1.
        TImageChange held(LevelOf(*image, 2), QStringLiteral("Empty"));
        TTestEditor second;
        const auto viewer = fixture.Open(second);
        const QString refused = ErrorMessageOf([&] { TImageChange(*viewer, QStringLiteral("Move")); });
        QVERIFY2(QRegularExpression(QStringLiteral("^image %1 is being changed by another editor: %2, Empty since [-0-9: ]+$")
                                        .arg(ImageId)
                                        .arg(QRegularExpression::escape(UserAtHost())))
                     .match(refused)
                     .hasMatch(),
                 qPrintable(refused));
    }
    EmptyFour(*image);
    QCOMPARE(ImageHistory::ReadStep(fixture.Folder, 1).User, UserAtHost());
    const QString manifest = QString::fromUtf8(FileSystem::ReadWholeFile(ImageHistory::StepFolder(fixture.Folder, 1) + QStringLiteral("/manifest")));
    // The newlines on both sides ask for the name as a whole line of its own: a break inside the
    // name would split it and fail here.
    QVERIFY(manifest.contains(QStringLiteral("\nuser ") + UserAtHost() + u'\n'));
    UndoLastStep(*image);
    QVERIFY(ReadStore(fixture) == before);
}

// The tests run without a GUI application; QImage, the only picture class used directly here, does
// not need one. The class with Q_OBJECT is defined in a source file, so its moc output has to be
// included at the end.
QTEST_GUILESS_MAIN(TestImageChange)
#include "tst_imagechange.moc"
