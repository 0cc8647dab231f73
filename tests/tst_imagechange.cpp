// The one way to change an image: TImageChange's writes, creations and removals, the view it keeps in
// step, the image's lock, the history it keeps, and Undo and Redo of every operation on real files and
// the test catalogue.

#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "StoreSnapshot.h"
#include "StoreState.h"
#include "TestCatalogue.h"
#include "WorkingFolder.h"
#include "TestChecks.h"
#include "WindowTestTools.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/EmptyRegion.h"
#include "operations/ExternalEdit.h"
#include "operations/MoveRegion.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/SegmentExchange.h"
#include "platform/FileSystem.h"
#include "pyramid/ImageChange.h"
#include "pyramid/ImageHistory.h"
#include "pyramid/ImageLock.h"
#include "pyramid/ImageUndo.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <optional>

#include <sys/stat.h>

namespace {

constexpr int ImageId = 970301;

using TOperation = std::function<void(TSegmentImage &)>;

TImageLevel &LevelOf(TSegmentImage &image, int level)
{
    return *image.Levels[size_t(level)];
}

ino_t Inode(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// Morvelt.ini in the working folder for the life of the object.
struct TSettings {
    explicit TSettings(const QByteArray &text)
    {
        FileSystem::WriteFileAtomically(QStringLiteral("Morvelt.ini"), text);
    }
    ~TSettings() { QFile::remove(QStringLiteral("Morvelt.ini")); }
};

} // namespace

class TestImageChange : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void writeKeepsTheOldFileAndDropsThePicture();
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
    void historyKeepsToItsBounds_data();
    void historyKeepsToItsBounds();
    void secondEditorGetsTheLockMessage();
    void lostLockStopsTheChangeAtTheNextFile();
    void interruptedStepIsReportedOnce();
    void catalogueRefusesARepeatedLevel();

private:
    std::unique_ptr<TTestEditor> Editor;
    std::optional<TWorkingFolder> Working;
};

void TestImageChange::initTestCase()
{
    Editor = std::make_unique<TTestEditor>();
    // Edit writes its picture into ExportedRegions/ of the working folder, the bounds come from its
    // Morvelt.ini.
    Working.emplace();
}

void TestImageChange::cleanupTestCase()
{
    Working.reset();
}

void TestImageChange::writeKeepsTheOldFileAndDropsThePicture()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 1, 1);
    const QString file = fixture.SegmentPath(2, 1, 1);
    const QByteArray old = FileSystem::ReadWholeFile(file);
    const ino_t oldInode = Inode(file);
    const auto image = fixture.Open(*Editor);
    TImageLevel &level = LevelOf(*image, 2);
    image->Pictures.Insert({2, qint64(1) * level.Division + 1}, {QImage(4, 4, QImage::Format_RGB32), 4});

    TImageChange change(level, QStringLiteral("Test"), QStringLiteral("write one"));
    const QByteArray written = FlatJpeg(Qt::blue);
    change.WriteSegment(level, 1, 1, written);

    QCOMPARE(FileSystem::ReadWholeFile(file), written);
    QVERIFY(!image->Pictures.Peek({2, qint64(1) * level.Division + 1}));
    const QString step = ImageHistory::StepFolder(fixture.Folder, change.StepNumber());
    // The old file itself, by a link: no copy of its bytes.
    QCOMPARE(Inode(step + QStringLiteral("/o0")), oldInode);
    QCOMPARE(FileSystem::ReadWholeFile(step + QStringLiteral("/o0")), old);
    change.End();
    QVERIFY(!ImageHistory::ReadStep(fixture.Folder, 1).Open);
    // Undo takes the written file into the step, for Redo, which puts that very file back.
    const ino_t writtenInode = Inode(file);
    UndoStep(*image);
    QCOMPARE(Inode(file), oldInode);
    QCOMPARE(Inode(step + QStringLiteral("/n0")), writtenInode);
    RedoStep(*image);
    QCOMPARE(Inode(file), writtenInode);
}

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
    TImageChange change(*image, QStringLiteral("Test"), QStringLiteral("create"));
    QCOMPARE(ErrorMessageOf([&] { change.CreateSegment(LevelOf(*image, 1), 0, 1, FlatJpeg(Qt::red)); }),
             QStringLiteral("could not write %1: the cell has a segment file already")
                 .arg(QDir::toNativeSeparators(fixture.SegmentPath(1, 0, 1))));
    QCOMPARE(FileSystem::ReadWholeFile(existing), before);
    QCOMPARE(QDir(fixture.LevelFolder(1)).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // A new cell is made.
    change.CreateSegment(LevelOf(*image, 1), 1, 1, FlatJpeg(Qt::red));
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(1, 1, 1)), FlatJpeg(Qt::red));
}

void TestImageChange::removeRenamesIntoTheStep()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 1, 0);
    fixture.WriteSegment(1, 1, 0, /*capital=*/true);
    const ino_t lower = Inode(fixture.SegmentPath(1, 1, 0)), capital = Inode(fixture.SegmentPath(1, 1, 0, true));
    const auto image = fixture.Open(*Editor);
    TImageLevel &level = LevelOf(*image, 1);
    image->Pictures.Insert({1, 1}, {QImage(4, 4, QImage::Format_RGB32), 4});
    TImageChange change(level, QStringLiteral("Test"), QStringLiteral("remove"));
    change.RemoveSegment(level, 1, 0);
    QVERIFY(!FileSystem::SegmentFileExists(fixture.SegmentPath(1, 1, 0)));
    QVERIFY(!image->Pictures.Peek({1, 1}));
    const QString step = ImageHistory::StepFolder(fixture.Folder, change.StepNumber());
    QCOMPARE(QSet<ino_t>({Inode(step + QStringLiteral("/o0")), Inode(step + QStringLiteral("/o1"))}), QSet<ino_t>({lower, capital}));
    change.End();
    UndoStep(*image);
    QCOMPARE(Inode(fixture.SegmentPath(1, 1, 0)) != 0 && Inode(fixture.SegmentPath(1, 1, 0, true)) != 0, true);
}

void TestImageChange::batchedRemovalsWaitForTheCommit()
{
    const TPyramidFixture fixture(ImageId, 2);
    for (const QPoint cell : {QPoint(0, 0), QPoint(1, 0), QPoint(1, 1)})
        fixture.WriteSegment(1, cell.x(), cell.y());
    const TStore before = ReadStore(fixture);
    const auto image = fixture.Open(*Editor);
    TImageLevel &level = LevelOf(*image, 1);
    TImageChange change(level, QStringLiteral("Test"), QStringLiteral("remove in batches"));
    change.BeginBatch();
    change.RemoveSegment(level, 1, 0);
    change.RemoveSegment(level, 0, 0);
    // Entered in the step, still in the store.
    QCOMPARE(ReadStore(fixture), before);
    QStringList order;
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
    QCOMPARE(cells.Removed.at(1), (std::vector<QPoint>{QPoint(0, 0), QPoint(1, 0)}));
    UndoStep(*image);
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
    FileSystem::WriteFileAtomically(fixture.Folder + QStringLiteral("/.morvelt/unjournaled-writes"),
                                    QStringLiteral("../outside\n%1\n%2\n").arg(QFileInfo(level).fileName(), outside).toUtf8());
    const auto image = fixture.Open(*Editor);
    TImageChange change(*image, QStringLiteral("Test"), QStringLiteral("nothing"));
    QVERIFY(!QFile::exists(QDir(level).filePath(temporaryName)));
    QVERIFY(QFile::exists(QDir(outside).filePath(temporaryName)));
    QVERIFY(!QFile::exists(fixture.Folder + QStringLiteral("/.morvelt/unjournaled-writes")));
    QVERIFY(QDir(outside).removeRecursively());
}

void TestImageChange::endHandsOutTheChangedCells()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 3, 3);
    const auto image = fixture.Open(*Editor);
    TImageChange change(*image, QStringLiteral("Test"), QStringLiteral("cells"));
    change.WriteSegment(LevelOf(*image, 2), 2, 1, FlatJpeg(Qt::red));
    change.CreateSegment(LevelOf(*image, 2), 0, 1, FlatJpeg(Qt::red));
    change.WriteSegment(LevelOf(*image, 2), 2, 1, FlatJpeg(Qt::green));
    change.WriteSegment(LevelOf(*image, 1), 1, 0, FlatJpeg(Qt::red));
    change.RemoveSegment(LevelOf(*image, 2), 3, 3);
    const TChangedCells cells = change.End();
    QCOMPARE(cells.Written.at(2), (std::vector<QPoint>{QPoint(0, 1), QPoint(2, 1)}));
    QCOMPARE(cells.Written.at(1), std::vector<QPoint>{QPoint(1, 0)});
    QCOMPARE(cells.Removed.at(2), std::vector<QPoint>{QPoint(3, 3)});
    QCOMPARE(cells.Removed.size(), std::size_t(1));
}

void TestImageChange::changeWithoutEntriesLeavesNoStep()
{
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(*Editor);
    Select(LevelOf(*image, 1), QRect(0, 0, 2, 2));
    EmptySegments(LevelOf(*image, 1), LevelOf(*image, 1).Selection());
    QVERIFY(!QFileInfo::exists(ImageHistory::HistoryFolder(fixture.Folder)));
    QCOMPARE(ErrorMessageOf([&] { UndoStep(*image); }), QStringLiteral("nothing to undo"));
}

void TestImageChange::undoAndRedoGiveBackEveryFile_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("files");
    QTest::addColumn<TOperation>("operation");

    const QString tree = QStringLiteral("0:0,0 1:0,0 1:1,0 2:0,0 2:1,0 2:0,1 2:2,0 3:0,0 3:1,1 3:2,1 3:5,0");
    QTest::newRow("Move with the levels below") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 1), QRect(0, 0, 1, 1));
        MoveSelection(LevelOf(image, 1), 0, 1, true);
    });
    QTest::newRow("Move overlapping itself") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 3), QRect(0, 0, 3, 2));
        MoveSelection(LevelOf(image, 3), 1, 1, false);
    });
    QTest::newRow("Empty") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 1), QRect(0, 0, 2, 1));
        EmptySegments(LevelOf(image, 1), LevelOf(image, 1).Selection());
    });
    // Level 2's parent of (5,0) is missing and is restored from level 1's (1,0).
    QTest::newRow("Regen with a restore chain") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 3), QRect(0, 0, 6, 2));
        RegenerateUpLevels(LevelOf(image, 3), LevelOf(image, 3).Selection());
    });
    QTest::newRow("Degen") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 2), QRect(0, 0, 3, 2));
        DegenerateToDownLevel(LevelOf(image, 2), LevelOf(image, 2).Selection());
    });
    QTest::newRow("Edit") << 4 << tree << TOperation([](TSegmentImage &image) {
        Select(LevelOf(image, 3), QRect(1, 1, 2, 1));
        QTemporaryDir paint;
        qputenv("MORVELT_PAINT_PROGRAM", SavingPaintProgram(paint).toUtf8());
        const bool saved = EditRegion(LevelOf(image, 3), LevelOf(image, 3).Selection());
        qunsetenv("MORVELT_PAINT_PROGRAM");
        QVERIFY(saved);
    });
    QTest::newRow("Import") << 4 << tree << TOperation([](TSegmentImage &image) {
        QTemporaryDir source;
        for (const QString &name : {QStringLiteral("x0y0.jpg"), QStringLiteral("x1y0.jpg"), QStringLiteral("x1y2.jpg")})
            FileSystem::WriteFileAtomically(source.filePath(name), FlatJpeg(QColor(30, 60, 90)));
        Select(LevelOf(image, 3), QRect(4, 4, 1, 1));
        QCOMPARE(ImportSegments(LevelOf(image, 3), LevelOf(image, 3).Selection(), source.path()), 3);
    });
    QTest::newRow("New") << 3 << tree.left(29) << TOperation([](TSegmentImage &image) { image.AddBottomLevel(); });
    QTest::newRow("Del") << 4 << tree.left(29) << TOperation([](TSegmentImage &image) { image.RemoveBottomLevel(); });
}

void TestImageChange::undoAndRedoGiveBackEveryFile()
{
    QFETCH(int, levels);
    QFETCH(QString, files);
    QFETCH(TOperation, operation);
    const TPyramidFixture fixture(ImageId, levels);
    for (const QString &cell : files.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = cell.split(QRegularExpression(QStringLiteral("[:,]")));
        fixture.WriteSegment(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    }
    const auto image = fixture.Open(*Editor);
    const auto before = StoreState(fixture.Folder, ImageId);
    operation(*image);
    const auto after = StoreState(fixture.Folder, ImageId);
    QVERIFY(after != before);

    const ImageHistory::TStep undone = UndoStep(*image);
    QCOMPARE(StoreState(fixture.Folder, ImageId), before);
    QVERIFY(!StepToUndo(fixture.Folder));
    QCOMPARE(StepToRedo(fixture.Folder)->Number, undone.Number);
    RedoStep(*image);
    QCOMPARE(StoreState(fixture.Folder, ImageId), after);
    // Undo again from a fresh look at the image, as another editor would.
    const auto other = std::make_unique<TTestEditor>();
    std::unique_ptr<TSegmentImage> again = TSegmentImage::WithoutLevels(*other, fixture.Folder);
    again->LoadLevels();
    image.get()->ClearLevels();
    UndoStep(*again);
    QCOMPARE(StoreState(fixture.Folder, ImageId), before);
}

void TestImageChange::changeAfterUndoDropsWhatCouldBeRedone()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 0, 0);
    fixture.WriteSegment(2, 1, 0);
    const auto image = fixture.Open(*Editor);
    Select(LevelOf(*image, 2), QRect(0, 0, 1, 1));
    EmptySegments(LevelOf(*image, 2), LevelOf(*image, 2).Selection());
    UndoStep(*image);
    QVERIFY(StepToRedo(fixture.Folder));
    Select(LevelOf(*image, 2), QRect(1, 0, 1, 1));
    EmptySegments(LevelOf(*image, 2), LevelOf(*image, 2).Selection());
    QVERIFY(!StepToRedo(fixture.Folder));
    QCOMPARE(ErrorMessageOf([&] { RedoStep(*image); }), QStringLiteral("nothing to redo"));
    QCOMPARE(StepToUndo(fixture.Folder)->Description, QStringLiteral("Empty 1 segments on level 2 (1,0)-(1,0)"));
    QVERIFY(FileSystem::SegmentFileExists(fixture.SegmentPath(2, 0, 0)));
}

void TestImageChange::historyKeepsToItsBounds_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("kept");
    QTest::newRow("defaults") << QByteArray() << 4;
    QTest::newRow("two steps") << QByteArray("HistorySteps=2\n") << 2;
    // Every step keeps more than one byte: only the newest stays.
    QTest::newRow("one byte") << QByteArray("HistoryBytes=1\n") << 1;
}

void TestImageChange::historyKeepsToItsBounds()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, kept);
    const TSettings ini(settings);
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(*Editor);
    for (int x = 0; x < 4; ++x) {
        fixture.WriteSegment(2, x, 0);
        Select(LevelOf(*image, 2), QRect(x, 0, 1, 1));
        EmptySegments(LevelOf(*image, 2), LevelOf(*image, 2).Selection());
    }
    const std::vector<int> steps = ImageHistory::StepNumbers(fixture.Folder);
    QCOMPARE(int(steps.size()), kept);
    QCOMPARE(steps.back(), 4);
    for (int i = 0; i < kept; ++i)
        UndoStep(*image);
    QCOMPARE(ErrorMessageOf([&] { UndoStep(*image); }), QStringLiteral("nothing to undo"));
}

void TestImageChange::secondEditorGetsTheLockMessage()
{
    const TPyramidFixture fixture(ImageId, 2);
    const auto image = fixture.Open(*Editor);
    auto change = std::make_unique<TImageChange>(LevelOf(*image, 1), QStringLiteral("Empty"), QStringLiteral("held"));

    const auto second = std::make_unique<TTestEditor>();
    // Reading and viewing do not wait.
    const auto viewer = fixture.Open(*second);
    QElapsedTimer timer;
    timer.start();
    const QString refused = ErrorMessageOf([&] { TImageChange(*viewer, QStringLiteral("Move"), QStringLiteral("second")); });
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    const QRegularExpression message(QStringLiteral("^image %1 is being changed by another editor: %2, Empty since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                                         .arg(ImageId)
                                         .arg(QRegularExpression::escape(UserAtHost())));
    QVERIFY2(message.match(refused).hasMatch(), qPrintable(refused));
    change->End();
    TImageChange(*viewer, QStringLiteral("Move"), QStringLiteral("after the first")).End();
    // Dropping the change without End frees the lock too.
    change = std::make_unique<TImageChange>(LevelOf(*image, 1), QStringLiteral("Empty"), QStringLiteral("held"));
    change.reset();
    TImageChange(*viewer, QStringLiteral("Move"), QStringLiteral("after the second")).End();
}

void TestImageChange::lostLockStopsTheChangeAtTheNextFile()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 0, 0);
    const QByteArray old = FileSystem::ReadWholeFile(fixture.SegmentPath(1, 0, 0));
    const auto image = fixture.Open(*Editor);
    TImageChange change(LevelOf(*image, 1), QStringLiteral("Test"), QStringLiteral("lost"));
    change.WriteSegment(LevelOf(*image, 1), 0, 0, FlatJpeg(Qt::red));
    QSqlQuery holder(QSqlDatabase::database(QStringLiteral("test-direct")));
    QVERIFY(holder.exec(QStringLiteral("SELECT IS_USED_LOCK('morvelt.image.%1')").arg(ImageId)) && holder.next());
    TestCatalogue::Exec(QStringLiteral("KILL %1").arg(holder.value(0).toLongLong()));
    QString error;
    for (int x = 1; error.isEmpty() && x < 40; ++x) {
        QThread::msleep(100);
        error = ErrorMessageOf([&] { change.WriteSegment(LevelOf(*image, 1), x % 2, x / 2 % 2 , FlatJpeg(Qt::green)); });
    }
    QVERIFY2(error.startsWith(QStringLiteral("the lock of image %1 on the catalogue server was lost (").arg(ImageId)), qPrintable(error));
    QVERIFY(error.endsWith(QStringLiteral("the change stopped here, and Undo puts back what it did")));
    change.End();
    // What was done stays, and so does its step.
    QVERIFY(!StoreState(fixture.Folder, ImageId).isEmpty());
    UndoStep(*image);
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(1, 0, 0)), old);
}

void TestImageChange::interruptedStepIsReportedOnce()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(2, 0, 0);
    fixture.WriteSegment(2, 1, 0);
    const auto image = fixture.Open(*Editor);
    const auto before = StoreState(fixture.Folder, ImageId);
    Select(LevelOf(*image, 2), QRect(0, 0, 2, 1));
    EmptySegments(LevelOf(*image, 2), LevelOf(*image, 2).Selection());
    // The step as a kill leaves it: entries, no end mark and no totals.
    const QString step = ImageHistory::StepFolder(fixture.Folder, 1);
    QFile manifest(step + QStringLiteral("/manifest"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    QByteArray text = manifest.readAll();
    manifest.close();
    text.chop(QByteArray("end\n").size());
    FileSystem::WriteFileAtomically(manifest.fileName(), text);
    QVERIFY(QFile::remove(step + QStringLiteral("/summary")));

    QCOMPARE(InterruptedChangeNotice(*image),
             QStringLiteral("the last change (Empty 2 segments on level 2 (0,0)-(1,0)) was interrupted; Undo puts the image back as it was before it"));
    QCOMPARE(InterruptedChangeNotice(*image), QString());
    QVERIFY(ImageHistory::ReadStep(fixture.Folder, 1, false).Interrupted);
    UndoStep(*image);
    QCOMPARE(StoreState(fixture.Folder, ImageId), before);
}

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

QTEST_GUILESS_MAIN(TestImageChange)
#include "tst_imagechange.moc"
