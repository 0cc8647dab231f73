// morvelt-cli empty, save, export and import through the real executable, on real segment files and
// the test catalogue; Export while morvelt-cli moves segments under it; and the peak memory of saving a
// region picture of 200 × 20 segments.

#include "JpegInspect.h"
#include "PyramidFixture.h"
#include "CliRun.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "operations/SegmentExchange.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

namespace {

// The two ids keep the source and the target image of exportThenImport apart in the test
// catalogue; the other tests need one image and take the first id.
constexpr int ImageId = 960201;
constexpr int OtherImageId = 960202;

// Hidden files are listed too, so a temporary file left behind under a dot name would break the
// exact comparisons in the tests. The names are sorted because a folder listing has no order to
// rely on. A folder that does not exist gives an empty list, not an error.
QStringList Files(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// The largest resident set of any child process this test has waited for, in kilobytes.
long ChildrenPeakKilobytes()
{
    // The figure is a maximum over the ended children, not a sum, and it does not go down again.
    // Children of earlier tests count as well, so a reading can be too high for the run just made
    // but not too low.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

} // namespace

// The tests share one pattern: build an image folder with a few segment files, run the executable
// with Cli(), then compare its exit status, its text and the files on disk. The exit status is 0
// for success and 2 for a refusal. The concurrent move also calls ExportSegments in this process,
// so that the test can run exports while morvelt-cli changes the store.
class TestRegionCli : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function, and before each data row of usageMistakes.
    void init();
    void emptyDeletesTheRegionAndBelow();
    void saveWritesTheRegionPicture();
    void exportThenImport();
    void exportUnderAConcurrentMove();
    void usageMistakes_data();
    void usageMistakes();
    void largeRegionPictureWithBoundedMemory();

private:
    TCliRun Cli(const QStringList &args) const { return Work.Run(args); }

    // One folder serves the whole test object, so files that one test leaves there are still
    // present for the next. Pictures that save names with the relative path ExportedRegions are
    // looked for in it.
    TCliWorkFolder Work;
};

void TestRegionCli::init()
{
    // saveWritesTheRegionPicture starts by expecting that this folder is missing, and QDir::mkdir
    // returns false for a folder that exists, so a leftover would fail the tests that create it.
    QDir(Work.FilePath(QStringLiteral("ExportedRegions"))).removeRecursively();
}

// A cell (x, y) covers the cells 2x to 2x+1 and 2y to 2y+1 one level down. Cell (1,1) of level 1
// therefore takes (3,3) of level 2 with it, while (1,3) belongs to (0,1) and has to stay.
void TestRegionCli::emptyDeletesTheRegionAndBelow()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(0, 0, 0);
    fixture.WriteSegment(1, 1, 1);
    fixture.WriteSegment(1, 0, 1);
    fixture.WriteSegment(2, 3, 3);
    fixture.WriteSegment(2, 1, 3);
    // The region is given as left, top, right and bottom cell, both ends included, so 1,1,1,1 is a
    // single cell.
    const TCliRun run = Cli({QStringLiteral("empty"), fixture.Folder, QStringLiteral("1"), QStringLiteral("1,1,1,1")});
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    // The two deleted segments are (1,1) on level 1 and (3,3) on level 2. The three empty cells
    // below (1,1) do not count.
    QCOMPARE(run.Out, QStringLiteral("Emptied cells 1,1 to 1,1 of level 1 and the cells below them on 1 lower level(s): 2 segment(s) deleted.\n"));
    QCOMPARE(Files(fixture.LevelFolder(0)), QStringList{QStringLiteral("x0y0.jpg")});
    QCOMPARE(Files(fixture.LevelFolder(1)), QStringList{QStringLiteral("x0y1.jpg")});
    QCOMPARE(Files(fixture.LevelFolder(2)), QStringList{QStringLiteral("x1y3.jpg")});
}

void TestRegionCli::saveWritesTheRegionPicture()
{
    // With five levels the last is level 4, with 16 cells each way, so the region 3,5 to 4,5 lies
    // well inside it.
    const TPyramidFixture fixture(ImageId, 5);
    fixture.WriteSegment(4, 3, 5);
    const QStringList args{QStringLiteral("save"), fixture.Folder, QStringLiteral("4"), QStringLiteral("3,5,4,5")};

    // The first run has no ExportedRegions folder. Save has to report this and must not create the
    // folder itself.
    const TCliRun missing = Cli(args);
    QCOMPARE(missing.Status, 2);
    QVERIFY2(missing.Err.contains(QStringLiteral("could not write ExportedRegions/Region_%1_4_3_5_4_5.jpg").arg(ImageId)),
             qPrintable(missing.Err));
    QVERIFY(!QDir(Work.FilePath(QStringLiteral("ExportedRegions"))).exists());

    QVERIFY(QDir(Work.Path()).mkdir(QStringLiteral("ExportedRegions")));
    const TCliRun run = Cli(args);
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    const QString name = QStringLiteral("ExportedRegions/Region_%1_4_3_5_4_5.jpg").arg(ImageId);
    QCOMPARE(run.Out, QStringLiteral("Segments image are saved: %1\n").arg(name));
    const QImage picture(Work.FilePath(name));
    // Two cells of 256 pixels side by side and one cell high make 512 × 256, although just one of
    // them has a segment.
    QCOMPARE(picture.size(), QSize(512, 256));
    // Colours are compared with a tolerance because JPEG is lossy. Column 100 lies in cell (3,5),
    // and column 400 lies in the second cell, columns 256 to 511, which has no segment and so
    // shows white.
    QVERIFY(NearColour(picture.pixel(100, 100), TPyramidFixture::CellColour(4, 3, 5)));
    QVERIFY(NearColour(picture.pixel(400, 100), Qt::white));
}

// Export names the files after their source cells, and import shifts the smallest column and row
// it finds to the anchor. With x4y2 as the corner and the anchor 0,0 the shift is 4 columns and 2
// rows, so x4y3 arrives as x0y1.
void TestRegionCli::exportThenImport()
{
    const TPyramidFixture source(ImageId, 4);
    source.WriteSegment(3, 4, 2);
    source.WriteSegment(3, 5, 2);
    source.WriteSegment(3, 4, 3);
    const TPyramidFixture target(OtherImageId, 4);
    QTemporaryDir exported;

    const TCliRun exportRun = Cli({QStringLiteral("export"), source.Folder, QStringLiteral("3"), QStringLiteral("4,2,5,3"), exported.path()});
    QVERIFY2(exportRun.Status == 0, qPrintable(exportRun.Err));
    // The region has four cells, but (5,3) has no segment and gives no file.
    QCOMPARE(exportRun.Out, QStringLiteral("Segments are exported: 3 file(s) to %1.\n").arg(exported.path()));
    QCOMPARE(Files(exported.path()), (QStringList{"x4y2.jpg", "x4y3.jpg", "x5y2.jpg"}));

    // The three files span 2 × 2 cells. Cell (1,1) would receive x5y3, for which there is no file,
    // yet a segment there blocks the import: the whole rectangle has to be free.
    target.WriteSegment(3, 1, 1);
    const TCliRun blocked = Cli({QStringLiteral("import"), target.Folder, QStringLiteral("3"), QStringLiteral("0,0"), exported.path()});
    QCOMPARE(blocked.Status, 2);
    QVERIFY2(blocked.Err.contains(QLatin1String("target place has a non-empty segments")), qPrintable(blocked.Err));
    QCOMPARE(Files(target.LevelFolder(3)), QStringList{QStringLiteral("x1y1.jpg")});

    // The same command succeeds once the blocking segment is gone, so the refusal came from that
    // cell alone.
    QVERIFY(QFile::remove(target.SegmentPath(3, 1, 1)));
    const TCliRun importRun = Cli({QStringLiteral("import"), target.Folder, QStringLiteral("3"), QStringLiteral("0,0"), exported.path()});
    QVERIFY2(importRun.Status == 0, qPrintable(importRun.Err));
    QCOMPARE(importRun.Out, QStringLiteral("Segments are imported: 3 file(s) from %1.\n").arg(exported.path()));
    QCOMPARE(Files(target.LevelFolder(3)), (QStringList{"x0y0.jpg", "x0y1.jpg", "x1y0.jpg"}));
    // The bytes are compared, not the pictures: export followed by import must not compress a
    // segment again.
    QCOMPARE(FileSystem::ReadWholeFile(target.SegmentPath(3, 0, 1)), FileSystem::ReadWholeFile(source.SegmentPath(3, 4, 3)));
}

// Export takes no lock: while another editor moves two segments back and forth, every export holds each
// segment where the store held it at one moment (at its source, its target, or both while the move puts
// it in place), never lost and never half, or it says that the image was changed during the export.
void TestRegionCli::exportUnderAConcurrentMove()
{
    const TPyramidFixture fixture(ImageId, 4);
    fixture.WriteSegment(3, 0, 0);
    fixture.WriteSegment(3, 1, 0);
    // The reference bytes have to be read before the mover starts, because afterwards neither
    // segment has a fixed place.
    const QByteArray first = FileSystem::ReadWholeFile(fixture.SegmentPath(3, 0, 0));
    const QByteArray second = FileSystem::ReadWholeFile(fixture.SegmentPath(3, 1, 0));
    TTestEditor editor;
    const auto image = fixture.Open(editor);
    TImageLevel &level = *image->Levels[3];

    QProcess mover;
    mover.setWorkingDirectory(Work.Path());
    // With bash -c the arguments after the script become $0 and $1, here the program and the image
    // folder, so their paths need no quoting inside the script. Each of the 15 rounds moves the
    // pair two columns right and back again, 30 moves in all. A move that fails ends the loop with
    // status 1, which the exit code check below reports.
    mover.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("for i in $(seq 15); do \"$0\" move \"$1\" 3 0,0,1,0 2,0 && "
                                                                              "\"$0\" move \"$1\" 3 2,0,3,0 0,0 || exit 1; done"),
                                          CliProgram(), fixture.Folder});
    QVERIFY(mover.waitForStarted());
    // A failed check ends the test here: the mover goes with it.
    const auto stopMover = qScopeGuard([&] {
        mover.kill();
        mover.waitForFinished();
    });
    int exports = 0, refused = 0;
    while (mover.state() != QProcess::NotRunning) {
        // A new folder for each export keeps files of an earlier round from standing in for a lost
        // segment.
        QTemporaryDir target;
        ++exports;
        try {
            // Columns 0 to 3 hold both the source and the target of either move, so a segment in
            // transit cannot leave the exported region.
            ExportSegments(level, TCellRect{0, 0, 3, 0}, target.path());
        } catch (const TMorveltError &error) {
            QVERIFY2(error.message().contains(QLatin1String("was changed by another editor during the export")), qPrintable(error.message()));
            // A refused export must leave no partial set of files behind.
            QCOMPARE(Files(target.path()), QStringList{});
            ++refused;
            continue;
        }
        const QStringList files = Files(target.path());
        // The full bytes have to match, so a half-written segment fails here as surely as a
        // missing one.
        const auto holds = [&](const QString &name, const QByteArray &bytes) {
            return files.contains(name) && FileSystem::ReadWholeFile(target.filePath(name)) == bytes;
        };
        QVERIFY2(holds(QStringLiteral("x0y0.jpg"), first) || holds(QStringLiteral("x2y0.jpg"), first), qPrintable(files.join(u' ')));
        QVERIFY2(holds(QStringLiteral("x1y0.jpg"), second) || holds(QStringLiteral("x3y0.jpg"), second), qPrintable(files.join(u' ')));
        // No file may hold the wrong segment: columns 0 and 2 belong to the first one, columns 1
        // and 3 to the second.
        for (const QString &name : files)
            QVERIFY2(holds(name, name == QLatin1String("x0y0.jpg") || name == QLatin1String("x2y0.jpg") ? first : second), qPrintable(name));
        // No event loop runs here, so state() changes only through such a call; without it the
        // loop would not see the mover end. A refused round skips it, and the next export that
        // succeeds makes up for it.
        mover.waitForFinished(0);
    }
    QCOMPARE(mover.exitStatus(), QProcess::NormalExit);
    QVERIFY2(mover.exitCode() == 0, mover.readAllStandardError().constData());
    qInfo("%d exports during 30 moves, %d of them refused", exports, refused);
    // At least one export has to succeed, or the checks of the exported bytes would not have run
    // at all. No export at all, 0 < 0, fails as well.
    QVERIFY(refused < exports);
}

// The word IMAGE in the arguments stands for the folder that usageMistakes creates. A message may
// hold several texts separated by |, and the output has to contain each of them.
void TestRegionCli::usageMistakes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("help lists the commands") << QStringList{QStringLiteral("--help")}
                                             << "morvelt-cli empty FOLDER LEVEL REGION|morvelt-cli save FOLDER LEVEL REGION|"
                                                "morvelt-cli export FOLDER LEVEL REGION DIR|morvelt-cli import FOLDER LEVEL X,Y DIR";
    // F names no image folder. The expected message is about the missing argument, so the
    // arguments are counted before the folder matters.
    QTest::newRow("empty without region") << QStringList{QStringLiteral("empty"), QStringLiteral("F"), QStringLiteral("1")}
                                          << "empty needs FOLDER LEVEL REGION";
    QTest::newRow("export without dir") << QStringList{QStringLiteral("export"), QStringLiteral("F"), QStringLiteral("1"), QStringLiteral("all")}
                                        << "export needs FOLDER LEVEL REGION DIR";
    // Level 2 has 2² = 4 cells each way, so column 4 is the first one outside.
    QTest::newRow("import anchor outside the level") << QStringList{"import", "IMAGE", "2", "4,0", "."}
                                                     << "X,Y 4,0 is outside level 2 (cells 0 to 3 each way)";
    QTest::newRow("save of a region outside the level") << QStringList{"save", "IMAGE", "1", "0,0,2,0"}
                                                        << "REGION 0,0,2,0 is outside level 1";
    QTest::newRow("import from a folder that is not there") << QStringList{"import", "IMAGE", "2", "0,0", "/nonexistent-morvelt"}
                                                            << "no folder /nonexistent-morvelt to import from";
    // The path exists but is a file. Only the end of the message is compared, as the start of the
    // path depends on the fixture.
    QTest::newRow("import from a file") << QStringList{"import", "IMAGE", "2", "0,0", "IMAGE/L0/x0y0.jpg"}
                                        << "x0y0.jpg to import from";
    QTest::newRow("export to a folder that is not there") << QStringList{"export", "IMAGE", "2", "all", "/nonexistent-morvelt"}
                                                          << "no folder /nonexistent-morvelt to export to";
}

void TestRegionCli::usageMistakes()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(0, 0, 0);
    // The longer placeholder goes first. Replacing IMAGE first would also change IMAGE/L0 and
    // leave nothing for this line to find.
    args.replaceInStrings(QStringLiteral("IMAGE/L0"), fixture.LevelFolder(0));
    args.replaceInStrings(QStringLiteral("IMAGE"), fixture.Folder);
    const TCliRun run = Cli(args);
    QCOMPARE(run.Status, args.first() == QLatin1String("--help") ? 0 : 2);
    // Both output streams are searched together, so a row does not fix which of them carries the
    // text.
    for (const QString &part : message.split(u'|'))
        QVERIFY2((run.Out + run.Err).contains(part), qPrintable(run.Out + run.Err));
}

void TestRegionCli::largeRegionPictureWithBoundedMemory()
{
    // 200 × 20 segments make a picture of 51,200 × 5,120 pixels: 1 GB as one 32-bit raster.
    const TPyramidFixture fixture(ImageId, 9);
    // Level 8 has 256 cells each way, so columns 0 to 199 fit.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            if ((x + y) % 7 != 0) // some cells empty
                fixture.WriteSegment(8, x, y);
    QVERIFY(QDir(Work.Path()).mkdir(QStringLiteral("ExportedRegions")));

    const TCliRun run = Cli({QStringLiteral("save"), fixture.Folder, QStringLiteral("8"), QStringLiteral("0,0,199,19")});
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    // The reading also covers the children of earlier tests. This can make the check fail for a
    // run other than save, but it cannot hide a save that took too much.
    const long peakKilobytes = ChildrenPeakKilobytes();
    qInfo("peak resident memory of morvelt-cli save: %ld MB", peakKilobytes / 1024);
    // Far below the whole raster: a band of one segment row is 52 MB. AddressSanitizer's shadow memory and
    // quarantine add about as much again as the program holds, still far below 1 GB.
#ifdef __SANITIZE_ADDRESS__
    constexpr long boundKilobytes = 700 * 1024;
#else
    // One band is 51,200 × 256 pixels of 4 bytes, 50 × 1024 kilobytes, so the bound leaves room
    // for about six bands.
    constexpr long boundKilobytes = 300 * 1024;
#endif
    QVERIFY2(peakKilobytes < boundKilobytes, qPrintable(QString::number(peakKilobytes)));

    const QString file = Work.FilePath(QStringLiteral("ExportedRegions/Region_%1_8_0_0_199_19.jpg").arg(ImageId));
    // The file is examined through its compressed bytes and a picture reduced 8 times, 6400 × 640
    // pixels, so that the test itself need not hold the 1 GB raster.
    TJpegSegment picture;
    picture.LoadFromFile(file);
    QCOMPARE(QSize(picture.Width(), picture.Height()), QSize(51200, 5120));
    QVERIFY(InspectJpeg(picture.CompressedBytes()).Baseline);
    const QImage small = DecodeJpegPicture(picture.CompressedBytes(), file, 8); // 32 × 32 pixels a segment
    // Cell (0,7) has a sum divisible by 7, so it was left without a segment and must be white; the
    // other four have segments. Cell (199,19) is the last one of the region.
    for (const QPoint cell : {QPoint(1, 0), QPoint(199, 19), QPoint(100, 10), QPoint(0, 7), QPoint(57, 3)}) {
        // The offset of 16 reads the middle of a cell of 32 pixels, away from the borders, where
        // neighbouring colours could mix.
        const QRgb pixel = small.pixel(cell.x() * 32 + 16, cell.y() * 32 + 16);
        const QColor expected = (cell.x() + cell.y()) % 7 ? TPyramidFixture::CellColour(8, cell.x(), cell.y()) : QColor(Qt::white);
        QVERIFY2(NearColour(pixel, expected), qPrintable(QStringLiteral("cell %1,%2").arg(cell.x()).arg(cell.y())));
    }

    // Columns 0 to 255 are a valid region of level 8, but 256 × 256 = 65,536 pixels exceed what a
    // JPEG side can express. With 255 segments the side is 65,280 pixels and fits.
    const TCliRun refused = Cli({QStringLiteral("save"), fixture.Folder, QStringLiteral("8"), QStringLiteral("0,0,255,0")});
    QCOMPARE(refused.Status, 2);
    QVERIFY2(refused.Err.contains(QLatin1String("a region picture can be at most 255 segments (65500 pixels) a side, "
                                                "the selection is 256 x 1 segments")),
             qPrintable(refused.Err));
    // The refused run must leave neither a second picture nor a temporary file beside the first.
    QCOMPARE(Files(Work.FilePath(QStringLiteral("ExportedRegions"))), QStringList{QFileInfo(file).fileName()});
}

// The main function without a GUI application needs no display. The moc output is included below
// because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestRegionCli)
#include "tst_regioncli.moc"
