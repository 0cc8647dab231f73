// morvelt-cli verify through the real executable, on a real tile store and the test catalogue: a clean
// image, then one injected fault at a time, each found with its line and exit status 1; work waiting for
// Regen changed counted as check counts it, and no finding; --clean removes only the temporary files of
// killed changes, and only under the image's lock.

#include "CliRun.h"
#include "InChange.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestCatalogue.h"
#include "WindowTestTools.h"
#include "operations/ParallelCells.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/VerifyImage.h"
#include "platform/FileSystem.h"
#include "change/ChangeRecord.h"
#include "change/ImageChange.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// The folders used in usageMistakes carry other numbers, so this pyramid's catalogue rows do not
// belong to them.
constexpr int ImageId = 970191;
// Each level doubles the one above: 1 x 1, 2 x 2 and 4 x 4 cells. The expected 21 segments (1 + 4
// + 16) and 5 parents (1 + 4) follow from this number and must change with it.
constexpr int Levels = 3;

using TFault = std::function<void(const TPyramidFixture &)>;

// The bottom level full of photograph pieces, the levels above made by Regen.
void MakePyramid(TTestEditor &editor, const TPyramidFixture &fixture)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            FileSystem::WriteFileAtomically(fixture.SegmentPath(2, x, y), JpegOf(PhotographTile(y * 4 + x), 90));
    const auto image = fixture.Open(editor);
    Select(*image->Levels[2], QRect(0, 0, 4, 4));
    InChange(*image->Levels[2], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[2]->Selection());
}

// The segment's bytes with a marker put into the middle of its scan.
QByteArray WithMarkerInTheScan(QByteArray bytes)
{
    // FF DA is the JPEG marker that starts the scan. The bytes must be a JPEG that has one, as the
    // middle is reckoned from its position.
    const qsizetype scan = bytes.indexOf(QByteArray("\xFF\xDA", 2));
    // For a scan at byte 600 of a 10600 byte file this gives 600 + 10000 / 2 = 5600, well clear of
    // the headers.
    const qsizetype at = scan + (bytes.size() - scan) / 2;
    // FF C4 announces a Huffman table, which may not stand inside scan data. Two bytes are
    // overwritten and none added, so headers and file size stay as they were and only decoding the
    // scan can show the fault.
    bytes[at] = char(0xFF);
    bytes[at + 1] = char(0xC4);
    return bytes;
}

} // namespace

class TestVerify : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanImage();
    void findsEachFault_data();
    void findsEachFault();
    void parentsAlikeOnEveryThreadCount();
    void findsLevelsTheOtherCommandsRefuse_data();
    void findsLevelsTheOtherCommandsRefuse();
    void pendingWorkIsNoDamage_data();
    void pendingWorkIsNoDamage();
    void cleanRemovesOnlyTemporaryFiles_data();
    void cleanRemovesOnlyTemporaryFiles();
    void cleanRefusedWhileAChangeRuns();
    void usageMistakes();

private:
    // Runs in the folder into which initTestCase copied the catalogue parameters, so it relies on
    // that copy.
    TCliRun Cli(const QStringList &args) const { return RunCli(args, Work.path()); }

    QTemporaryDir Work;
    std::unique_ptr<TTestEditor> Editor;
};

void TestVerify::initTestCase()
{
    Editor = std::make_unique<TTestEditor>();
    // A failure here makes Qt Test skip the other test functions, which could not reach the
    // catalogue anyway.
    QVERIFY(QFile::copy(TestCatalogueParamsFile(), Work.filePath(QStringLiteral("MySQLParams.cfg"))));
}

void TestVerify::cleanImage()
{
    const TPyramidFixture fixture(ImageId, Levels);
    MakePyramid(*Editor, fixture);
    const TCliRun run = Cli({QStringLiteral("verify"), fixture.Folder, QStringLiteral("--parents")});
    QCOMPARE(run.Status, 0);
    // Shows that the run did look at everything; "no findings" alone would also fit a run that
    // checked nothing.
    QVERIFY2(run.Out.startsWith(QLatin1String("verify: 3 levels, 21 segments, 5 parents composed")), qPrintable(run.Out));
    QVERIFY2(run.Out.endsWith(QLatin1String("verify: no findings\n")), qPrintable(run.Out));
}

void TestVerify::findsEachFault_data()
{
    QTest::addColumn<TFault>("fault");
    QTest::addColumn<QString>("summary"); // the summary's row
    QTest::addColumn<QString>("where");   // how the finding's lines start
    QTest::addColumn<QString>("what");    // and what they say
    QTest::addColumn<int>("lines");
    QTest::newRow("cut segment") << TFault([](const TPyramidFixture &f) {
        QByteArray bytes = FileSystem::ReadWholeFile(f.SegmentPath(2, 1, 1));
        bytes.truncate(bytes.size() / 2);
        FileSystem::WriteFileAtomically(f.SegmentPath(2, 1, 1), bytes);
    }) << "1  segments that cannot be decoded" << "level 2 cell (1; 1) " << "cannot be decoded" << 1;
    QTest::newRow("wrong marker in the scan") << TFault([](const TPyramidFixture &f) {
        FileSystem::WriteFileAtomically(f.SegmentPath(2, 3, 0), WithMarkerInTheScan(FileSystem::ReadWholeFile(f.SegmentPath(2, 3, 0))));
    }) << "1  segments that cannot be decoded" << "level 2 cell (3; 0) " << "cannot be decoded" << 1;
    QTest::newRow("a 255 x 256 picture") << TFault([](const TPyramidFixture &f) {
        QImage picture(255, 256, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        FileSystem::WriteFileAtomically(f.SegmentPath(2, 0, 3), JpegOf(picture));
    }) << "1  pictures not 256 x 256" << "level 2 cell (0; 3) " << "picture of 255 x 256, not 256 x 256" << 1;
    QTest::newRow("a PNG named .jpg") << TFault([](const TPyramidFixture &f) {
        QImage picture(256, 256, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(f.SegmentPath(1, 1, 0, true), "PNG"));
    }) << "1  segments that cannot be decoded" << "level 1 cell (1; 0) " << "cannot be decoded" << 1;
    QTest::newRow("a segment's name with a suffix") << TFault([](const TPyramidFixture &f) {
        FileSystem::WriteFileAtomically(f.SegmentPath(2, 2, 2) + QStringLiteral(".Ab12Cd"), "half");
    }) << "1  entries that are no segment" << "level 2 " << "x2y2.jpg.Ab12Cd: not a segment file" << 1;
    QTest::newRow("temporary file of a change") << TFault([](const TPyramidFixture &f) {
        FileSystem::WriteFileAtomically(f.SegmentPath(2, 2, 2, true) + QStringLiteral(".morvelt-12-5.tmp"), "half");
    }) << "1  temporary files of killed writes" << "level 2 " << "X2Y2.jpg.morvelt-12-5.tmp: temporary file of a killed write" << 1;
    QTest::newRow("both spellings of one cell") << TFault([](const TPyramidFixture &f) {
        QVERIFY(QFile::copy(f.SegmentPath(2, 2, 1), f.SegmentPath(2, 2, 1, true)));
    }) << "1  cells with two files" << "level 2 cell (2; 1) " << "the cell has a second file, " << 1;
    QTest::newRow("another name") << TFault([](const TPyramidFixture &f) {
        FileSystem::WriteFileAtomically(f.LevelFolder(1) + QStringLiteral("/notes.txt"), "x");
    }) << "1  entries that are no segment" << "level 1 " << "notes.txt: not a segment file" << 1;
    QTest::newRow("a level folder without row") << TFault([](const TPyramidFixture &f) {
        QVERIFY(QDir().mkdir(f.Folder + QStringLiteral("/L999999")));
    }) << "1  level folders without row" << "" << "L999999: level folder without a catalogue row" << 1;
    QTest::newRow("a row without folder") << TFault([](const TPyramidFixture &f) {
        TestCatalogue::InsertLevel(f.ImageId, 3, 8, 8);
    }) << "1  catalogue rows without folder" << "level 3 " << "has no level folder" << 1;
    QTest::newRow("three orphans") << TFault([](const TPyramidFixture &f) {
        QVERIFY(QFile::remove(f.SegmentPath(1, 0, 0, true)));
        QVERIFY(QFile::remove(f.SegmentPath(2, 0, 0)));
    }) << "3  segments without parent" << "level 2 cell (" << "its parent (0; 0) on level 1 has no file" << 3;
    // Its own parent, composed from it, is then unlike it as well.
    QTest::newRow("a parent replaced by another picture") << TFault([](const TPyramidFixture &f) {
        FileSystem::WriteFileAtomically(f.SegmentPath(1, 1, 1, true), JpegOf(PhotographTile(40), 90));
    }) << "2  parents unlike their children" << "level " << "differs from the composition of its children" << 2;
}

void TestVerify::findsEachFault()
{
    QFETCH(TFault, fault);
    QFETCH(QString, summary);
    QFETCH(QString, where);
    QFETCH(QString, what);
    QFETCH(int, lines);
    const TPyramidFixture fixture(ImageId, Levels);
    MakePyramid(*Editor, fixture);
    fault(fixture);
    const TCliRun run = Cli({QStringLiteral("verify"), fixture.Folder, QStringLiteral("--parents")});
    QCOMPARE(run.Status, 1);
    const QStringList output = run.Out.split(QLatin1Char('\n'));
    // The summary names the fault alone; a line names it where it is.
    QVERIFY2(output.size() > 1 && output[1].trimmed() == summary, qPrintable(run.Out));
    // An empty line ends the summary, so finding it right after the first row proves that no other
    // kind of fault was reported.
    QVERIFY2(output[2].isEmpty(), qPrintable(run.Out));
    int found = 0;
    // Each line adds 1 if both texts fit, else 0. The total must match exactly, so a finding
    // printed twice fails as well.
    for (const QString &line : output)
        found += line.startsWith(where) && line.contains(what);
    QVERIFY2(found == lines, qPrintable(run.Out));
}

// The parents' comparison decodes each segment once, walking the deeper levels depth first from the
// first level with enough segments for the threads and the levels above it one by one: whichever level
// that is, the report is the same, and every parent whose four children and itself decode is compared.
void TestVerify::parentsAlikeOnEveryThreadCount()
{
    const TPyramidFixture fixture(ImageId, 5);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            FileSystem::WriteFileAtomically(fixture.SegmentPath(4, x, y), JpegOf(PhotographTile(y * 16 + x), 90));
    {
        const auto image = fixture.Open(*Editor);
        Select(*image->Levels[4], QRect(0, 0, 16, 16));
        InChange(*image->Levels[4], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[4]->Selection());
    }
    // A parent of another picture, a parent gone (its four children are orphans), a cut child.
    FileSystem::WriteFileAtomically(FileSystem::ExistingSpelling(fixture.SegmentPath(3, 1, 1)), JpegOf(PhotographTile(40), 90));
    QVERIFY(QFile::remove(FileSystem::ExistingSpelling(fixture.SegmentPath(3, 3, 0))));
    QByteArray cut = FileSystem::ReadWholeFile(fixture.SegmentPath(4, 5, 5));
    cut.truncate(cut.size() / 2);
    FileSystem::WriteFileAtomically(fixture.SegmentPath(4, 5, 5), cut);

    // Parents with four children on levels 0 to 3, less (3; 0) of level 3 (gone), its parent (1; 0) of
    // level 2 (a child gone) and (2; 2) of level 3 (a child cut): 1 + 4 + 16 + 64 - 3. With one or two
    // threads the walks start on level 3 and go down to level 4; with three on level 4.
    const qint64 comparable = 82;
    std::optional<TVerifyReport> first;
    for (int threads : {1, 2, 3, QThread::idealThreadCount()}) {
        OperationThreads().setMaxThreadCount(threads);
        const TVerifyReport report = VerifyImage(*Editor, fixture.Folder, {true, false});
        OperationThreads().setMaxThreadCount(QThread::idealThreadCount());
        QCOMPARE(report.Segments, qint64(1 + 4 + 16 + 63 + 256));
        QCOMPARE(report.ParentsCompared, comparable);
        const auto unlike = std::count_if(report.Findings.begin(), report.Findings.end(), [](const TVerifyFinding &finding) {
            return finding.Kind == TVerifyFinding::UnlikeItsChildren && finding.Level == 3 && finding.Cell == QPoint(1, 1);
        });
        QCOMPARE(unlike, 1);
        if (!first) {
            first = report;
            continue;
        }
        QCOMPARE(report.LowestPsnr, first->LowestPsnr);
        QCOMPARE(report.Findings.size(), first->Findings.size());
        for (std::size_t i = 0; i < report.Findings.size(); ++i) {
            QCOMPARE(report.Findings[i].Kind, first->Findings[i].Kind);
            QCOMPARE(report.Findings[i].Cell, first->Findings[i].Cell);
            QCOMPARE(report.Findings[i].What, first->Findings[i].What);
        }
    }
}

void TestVerify::findsLevelsTheOtherCommandsRefuse_data()
{
    QTest::addColumn<TFault>("fault");
    QTest::addColumn<QString>("levels"); // as the refusal names them
    QTest::addColumn<int>("missing");
    QTest::newRow("a middle row gone") << TFault([](const TPyramidFixture &f) {
        TestCatalogue::Exec(QStringLiteral("DELETE FROM DetailedPictures_Levels WHERE id = %1").arg(f.LevelIds[1]));
    }) << "levels 0, 2: level 1 is missing" << 1;
    // Level 4 with its folder and segments whose parents level 3 would hold: every finding but the gap is
    // about the files, and there are none.
    QTest::newRow("a level added below a gap") << TFault([](const TPyramidFixture &f) {
        const int id = TestCatalogue::InsertLevel(f.ImageId, 4, 16, 16);
        const QString folder = f.Folder + QStringLiteral("/L%1").arg(id);
        QVERIFY(QDir().mkdir(folder));
        FileSystem::WriteFileAtomically(folder + QStringLiteral("/x0y0.jpg"), JpegOf(PhotographTile(3), 90));
    }) << "levels 0, 1, 2, 4: level 3 is missing" << 1;
    QTest::newRow("two levels missing") << TFault([](const TPyramidFixture &f) {
        TestCatalogue::Exec(QStringLiteral("DELETE FROM DetailedPictures_Levels WHERE id IN (%1, %2)").arg(f.LevelIds[0]).arg(f.LevelIds[1]));
    }) << "level 2: level 0 is missing" << 2;
}

// An image whose levels are not 0, 1, 2, ... is one that every other command refuses: verify names each
// missing level and gives that refusal as a finding of its own, with exit status 1.
void TestVerify::findsLevelsTheOtherCommandsRefuse()
{
    QFETCH(TFault, fault);
    QFETCH(QString, levels);
    QFETCH(int, missing);
    const TPyramidFixture fixture(ImageId, Levels);
    MakePyramid(*Editor, fixture);
    fault(fixture);
    const QString refusal = QStringLiteral("unsupported image: image %1 has %2").arg(ImageId).arg(levels);
    const TCliRun check = Cli({QStringLiteral("check"), fixture.Folder});
    QCOMPARE(check.Status, 2);
    QCOMPARE(check.Err, QStringLiteral("morvelt-cli: %1\n").arg(refusal));

    const TCliRun run = Cli({QStringLiteral("verify"), fixture.Folder});
    QCOMPARE(run.Status, 1);
    const QStringList output = run.Out.split(QLatin1Char('\n'));
    QVERIFY2(output.contains(QStringLiteral("%1  missing levels").arg(missing, 8)), qPrintable(run.Out));
    QVERIFY2(output.contains(QStringLiteral("       1  images the other commands refuse")), qPrintable(run.Out));
    QVERIFY2(output.contains(QStringLiteral("image: ") + refusal), qPrintable(run.Out));
    QVERIFY2(output.filter(QStringLiteral(": no catalogue row describes the level")).size() == missing, qPrintable(run.Out));
}

void TestVerify::pendingWorkIsNoDamage_data()
{
    QTest::addColumn<QList<QPoint>>("removed"); // cells of level 2 recorded as removed
    QTest::addColumn<QString>("waiting");       // the line check and verify give
    QTest::addColumn<bool>("damage");           // a cut segment besides
    // (3; 3) and (0; 1) have the parents (1; 1) and (0; 0) on level 1, and both have (0; 0) on level 0.
    QTest::newRow("two cells") << QList<QPoint>{QPoint(3, 3), QPoint(0, 1)} << "3 segments wait for Regen changed" << false;
    QTest::newRow("one cell") << QList<QPoint>{QPoint(2, 2)} << "2 segments wait for Regen changed" << false;
    QTest::newRow("siblings") << QList<QPoint>{QPoint(0, 0), QPoint(1, 0), QPoint(1, 1)} << "2 segments wait for Regen changed" << false;
    QTest::newRow("with damage") << QList<QPoint>{QPoint(3, 3), QPoint(0, 1)} << "3 segments wait for Regen changed" << true;
}

// Segments waiting for Regen changed are ordinary work, not damage: check and verify count them alike,
// as one line under one name; verify lists no finding for them and exits 0 unless something is damaged.
void TestVerify::pendingWorkIsNoDamage()
{
    QFETCH(QList<QPoint>, removed);
    QFETCH(QString, waiting);
    QFETCH(bool, damage);
    const TPyramidFixture fixture(ImageId, Levels);
    MakePyramid(*Editor, fixture);
    TChangeRecord record;
    record.Add(2, std::vector<QPoint>(removed.begin(), removed.end()), TChangeRecord::TChange::Removed);
    record.Save(fixture.Folder);
    if (damage) {
        QByteArray bytes = FileSystem::ReadWholeFile(fixture.SegmentPath(2, 1, 1));
        bytes.truncate(bytes.size() / 2);
        FileSystem::WriteFileAtomically(fixture.SegmentPath(2, 1, 1), bytes);
    }
    const TCliRun check = Cli({QStringLiteral("check"), fixture.Folder});
    QVERIFY2(check.Out.split(u'\n').contains(waiting), qPrintable(check.Out));

    const TCliRun run = Cli({QStringLiteral("verify"), fixture.Folder, QStringLiteral("--parents")});
    QCOMPARE(run.Status, damage ? 1 : 0);
    const QStringList output = run.Out.split(u'\n');
    QVERIFY2(output.size() > 2 && output[1] == QStringLiteral("verify: ") + waiting, qPrintable(run.Out));
    QCOMPARE(output.filter(QStringLiteral("Regen changed")).size(), 1);
    if (damage) {
        QVERIFY2(output[2].trimmed() == QLatin1String("1  segments that cannot be decoded"), qPrintable(run.Out));
        QVERIFY2(output.filter(QStringLiteral("level 2 cell (1; 1) ")).size() == 1, qPrintable(run.Out));
    } else {
        QVERIFY2(run.Out.endsWith(QLatin1String("verify: no findings\n")), qPrintable(run.Out));
    }
}

void TestVerify::cleanRemovesOnlyTemporaryFiles_data()
{
    QTest::addColumn<QString>("name"); // an entry of level 2's folder
    QTest::addColumn<bool>("folder");  // made as a folder, not a file
    QTest::addColumn<bool>("removed");
    QTest::newRow("temporary file of a change") << "X3Y4.jpg.morvelt-12-5.tmp" << false << true;
    QTest::newRow("temporary file of a change without history") << "x1y3.jpg.morvelt-0-7.tmp" << false << true;
    QTest::newRow("temporary file of Undo") << ".morvelt-replay.tmp" << false << true;
    QTest::newRow("backup") << "x0y0.jpg.bak" << false << false;
    QTest::newRow("original") << "x0y0.jpg.orig" << false << false;
    QTest::newRow("numbered copy") << "x0y0.jpg.1" << false << false;
    QTest::newRow("someone's copy") << "x0y0.jpg~mine" << false << false;
    QTest::newRow("editor's backup") << "x0y0.jpg~" << false << false;
    QTest::newRow("random suffix") << "x1y3.jpg.Zz9x8Y" << false << false;
    QTest::newRow("a change's suffix after no segment name") << "notes.morvelt-12-5.tmp" << false << false;
    QTest::newRow("a change's suffix with a letter in the step") << "x0y0.jpg.morvelt-1x-5.tmp" << false << false;
    QTest::newRow("a folder named like a temporary file") << "X1Y1.jpg.morvelt-3-4.tmp" << true << false;
}

// Only the names a change writes through (and whose writer is gone, as the lock shows) are removed;
// every other entry that is no segment may be someone's file: it stays and is reported.
void TestVerify::cleanRemovesOnlyTemporaryFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, removed);
    const TPyramidFixture fixture(ImageId, Levels);
    MakePyramid(*Editor, fixture);
    const QString path = fixture.LevelFolder(2) + u'/' + name;
    if (folder)
        QVERIFY(QDir().mkdir(path));
    else
        FileSystem::WriteFileAtomically(path, "half");
    FileSystem::WriteFileAtomically(fixture.LevelFolder(2) + QStringLiteral("/keep.me"), "x");
    const auto before = FolderSnapshot(fixture.Folder);

    const TCliRun run = Cli({QStringLiteral("verify"), fixture.Folder, QStringLiteral("--clean")});
    QCOMPARE(run.Status, 1);
    const QString line = QStringLiteral("level 2 %1: %2").arg(QDir::toNativeSeparators(path),
                                                              removed ? QStringLiteral("temporary file of a killed write, removed")
                                                                      : QStringLiteral("not a segment file"));
    QVERIFY2(run.Out.split(u'\n').contains(line), qPrintable(run.Out));
    auto expected = before;
    if (removed)
        expected.remove(QDir(fixture.Folder).relativeFilePath(path));
    QCOMPARE(FolderSnapshot(fixture.Folder), expected);
    QCOMPARE(QFileInfo(path).isDir(), folder);
}

// While another editor changes the image, its temporary files are its writes in progress: --clean is
// refused at once with the lock's message and removes nothing; plain verify takes no lock and reports them.
void TestVerify::cleanRefusedWhileAChangeRuns()
{
    const TPyramidFixture fixture(ImageId, Levels);
    MakePyramid(*Editor, fixture);
    const QString temporary = fixture.LevelFolder(2) + QStringLiteral("/X3Y4.jpg.morvelt-12-5.tmp");
    FileSystem::WriteFileAtomically(temporary, "half");
    const auto image = fixture.Open(*Editor);
    auto held = std::make_unique<TImageChange>(*image, QStringLiteral("Regen"));

    const TCliRun refused = Cli({QStringLiteral("verify"), fixture.Folder, QStringLiteral("--clean")});
    QCOMPARE(refused.Status, 2);
    const QRegularExpression message(QStringLiteral("^morvelt-cli: image %1 is being changed by another editor: \\S+@\\S+, Regen since "
                                                    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\n$")
                                         .arg(ImageId));
    QVERIFY2(message.match(refused.Err).hasMatch(), qPrintable(refused.Err));
    QVERIFY(refused.Out.isEmpty());
    QVERIFY(QFile::exists(temporary));

    const TCliRun looking = Cli({QStringLiteral("verify"), fixture.Folder});
    QCOMPARE(looking.Status, 1);
    QVERIFY2(looking.Out.contains(QLatin1String("X3Y4.jpg.morvelt-12-5.tmp: temporary file of a killed write\n")), qPrintable(looking.Out));
    QVERIFY(QFile::exists(temporary));

    held->End();
    held.reset();
    const TCliRun cleaned = Cli({QStringLiteral("verify"), fixture.Folder, QStringLiteral("--clean")});
    QVERIFY2(cleaned.Out.contains(QLatin1String("X3Y4.jpg.morvelt-12-5.tmp: temporary file of a killed write, removed\n")),
             qPrintable(cleaned.Out + cleaned.Err));
    QVERIFY(!QFile::exists(temporary));
}

void TestVerify::usageMistakes()
{
    // Nothing to verify is an error, not a clean image.
    QTemporaryDir empty;
    QVERIFY(QDir().mkdir(empty.filePath(QStringLiteral("970199"))));
    const TCliRun noRows = Cli({QStringLiteral("verify"), empty.filePath(QStringLiteral("970199"))});
    QCOMPARE(noRows.Status, 2);
    QCOMPARE(noRows.Err, QStringLiteral("morvelt-cli: no levels found\n"));
    // This folder was never made, unlike 970199, so the message differs. Its end holds a temporary
    // path, hence the comparison of the start only.
    const TCliRun noFolder = Cli({QStringLiteral("verify"), empty.filePath(QStringLiteral("970198"))});
    QCOMPARE(noFolder.Status, 2);
    QVERIFY2(noFolder.Err.startsWith(QLatin1String("morvelt-cli: no image folder ")), qPrintable(noFolder.Err));

    // No folder, two folders, an unknown option. Neither a nor b exists, yet the message is about
    // verify's usage, so the arguments are checked before the folder.
    for (const QStringList &args : {QStringList{QStringLiteral("verify")},
                                    QStringList{QStringLiteral("verify"), QStringLiteral("a"), QStringLiteral("b")},
                                    QStringList{QStringLiteral("verify"), QStringLiteral("a"), QStringLiteral("--fast")}}) {
        const TCliRun run = Cli(args);
        QCOMPARE(run.Status, 2);
        QVERIFY2(run.Err.startsWith(QLatin1String("morvelt-cli: verify ")), qPrintable(run.Err));
    }
}

// The class is declared in a .cpp file, so its moc file has to be included after it.
QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
