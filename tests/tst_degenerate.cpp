// Degen on real segment files and the test catalogue: which children are made from which quarter,
// what is never overwritten, failures, and a Degen followed by a Regen on a photograph.

#include "InChange.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "WindowTestTools.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/RegenerateUpLevels.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

constexpr int ImageId = 970101;
// The pictures have been through JPEG, which is lossy, so colours are compared within this margin
// and not exactly.
constexpr int Tolerance = 6;
// Clockwise from the top left: top left, top right, bottom right, bottom left. The cell list in
// fillsOnlyTheMissingChildren picks colours by index and relies on this order.
const std::array<QColor, 4> Quarters{QColor(220, 40, 40), QColor(40, 220, 40), QColor(40, 40, 220), QColor(200, 200, 40)};

QByteArray Bytes(const QString &path)
{
    return FileSystem::ReadWholeFile(path);
}

} // namespace

// Builds small pyramids on disk, selects cells of one level and runs Degen on them through
// InChange, then checks the reported number of written segments against the files. The children of
// cell (x, y) are the cells (2x..2x+1, 2y..2y+1) one level down, and the expected counts follow
// from that. Files are normally written before the image is opened; where a test writes one later,
// that order is the case under test.
class TestDegenerate : public QObject {
    Q_OBJECT

private slots:
    void fillsOnlyTheMissingChildren();
    void changesNothing_data();
    void changesNothing();
    void secondDegenChangesNothing();
    void childFileUnknownToItsObjectIsKept();
    void failures_data();
    void failures();
    void regenAfterDegenGivesBackThePhotograph();

private:
    // One editor serves all tests and data rows, while the fixtures and images made in the tests
    // are local to them.
    TTestEditor Editor;
};

void TestDegenerate::fillsOnlyTheMissingChildren()
{
    const TPyramidFixture fixture(ImageId, 4);
    FileSystem::WriteFileAtomically(fixture.SegmentPath(1, 1, 0), QuarteredJpeg(Quarters));
    // A filled neighbour outside the selection: if Degen took it as well, level 2 would end up
    // with more than the 4 files counted below.
    fixture.WriteSegment(1, 0, 0);
    fixture.WriteSegment(2, 3, 0, /*capital=*/true);
    const QByteArray kept = Bytes(fixture.SegmentPath(2, 3, 0, true));

    const auto image = fixture.Open(Editor);
    Select(*image->Levels[1], QRect(1, 0, 1, 1));
    // Cell (1, 0) has the four children (2..3, 0..1); (3, 0) already has a file under its capital
    // name, which leaves 3.
    QCOMPARE(InChange(*image->Levels[1], QStringLiteral("Degen"), DegenerateToDownLevel, image->Levels[1]->Selection()).Written, qint64(3));

    // Among level-2 cells (2..3, 0..1) only the three missing ones were made, each the matching quarter
    // of the selected segment, under the lower-case name.
    QCOMPARE(Bytes(fixture.SegmentPath(2, 3, 0, true)), kept);
    TImageLevel &child = *image->Levels[2];
    for (const auto &[cell, colour] : {std::pair{QPoint(2, 0), Quarters[0]}, std::pair{QPoint(3, 1), Quarters[2]},
                                       std::pair{QPoint(2, 1), Quarters[3]}}) {
        const QString path = fixture.SegmentPath(2, cell.x(), cell.y());
        QVERIFY(QFile::exists(path));
        QVERIFY(!QFile::exists(fixture.SegmentPath(2, cell.x(), cell.y(), true)));
        const QImage picture = ReadPicture(path);
        QCOMPARE(picture.size(), QSize(256, 256));
        // The child is one flat quarter enlarged to full size, so all four of its own quarters
        // must show the same colour; a crop from the wrong place would show another.
        for (const QColor &quarter : QuarterColours(picture))
            QVERIFY(Near(quarter, colour, Tolerance));
        // The child's slot holds no bytes; drawn, it shows its new file.
        const QString fault = WrittenCellFault(child, cell.x(), cell.y(), path);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    // Neither the other children of level 2 nor level 3 were touched.
    QCOMPARE(QDir(fixture.LevelFolder(2)).entryList(QDir::Files).size(), 4);
    QVERIFY(QDir(fixture.LevelFolder(3)).entryList(QDir::Files).isEmpty());
}

void TestDegenerate::changesNothing_data()
{
    AddUnchangedStoreColumns();
    QTest::newRow("bottom level") << 2 << QList<QPoint>{{0, 0}, {1, 0}} << 1 << QRect(0, 0, 2, 2);
    // The points are (level, cell number): level 0 has its one segment and level 1 has cells 0 to
    // 3, so no child is missing.
    QTest::newRow("all four children there") << 2 << QList<QPoint>{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}} << 0
                                             << QRect(0, 0, 1, 1);
    // Cell 0 of level 1 has no file, so there is nothing to cut into quarters; the filled cell 1
    // lies outside the selection.
    QTest::newRow("empty selected segment") << 3 << QList<QPoint>{{0, 0}, {1, 1}} << 1 << QRect(0, 0, 1, 1);
    // Built from its corners, this rectangle spans columns -1 to 0 and is not empty to Qt; the
    // left edge of -1 is what marks it as no selection.
    QTest::newRow("without a selection") << 2 << QList<QPoint>{{0, 0}} << 0 << QRect(QPoint(-1, 0), QPoint(0, 0));
}

void TestDegenerate::changesNothing()
{
    CheckStoreUnchanged(Editor, ImageId, [](TImageLevel &level) { QCOMPARE(InChange(level, QStringLiteral("Degen"), DegenerateToDownLevel, level.Selection()).Written, qint64(0)); });
}

void TestDegenerate::secondDegenChangesNothing()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(1, 0, 0);
    fixture.WriteSegment(1, 1, 1);
    fixture.WriteSegment(2, 1, 1);
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[1], QRect(0, 0, 2, 2));
    // Two of the four selected cells are filled, which gives 8 possible children; (1, 1) of level
    // 2, a child of cell (0, 0), exists already, so 7 are written. The empty cells add none.
    QCOMPARE(InChange(*image->Levels[1], QStringLiteral("Degen"), DegenerateToDownLevel, image->Levels[1]->Selection()).Written, qint64(7));
    const auto once = FolderSnapshot(fixture.Folder);
    QCOMPARE(InChange(*image->Levels[1], QStringLiteral("Degen"), DegenerateToDownLevel, image->Levels[1]->Selection()).Written, qint64(0));
    QCOMPARE(FolderSnapshot(fixture.Folder), once);
}

void TestDegenerate::childFileUnknownToItsObjectIsKept()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(0, 0, 0);
    const auto image = fixture.Open(Editor);
    // Loading has to come before the file is written below; otherwise the object would hold the
    // picture and the disagreement between memory and disk would not arise.
    image->Levels[1]->LoadSegments({0, 0, 1, 1}); // all four children loaded while they have no file
    // Another program writes one of them afterwards: its object still holds no picture.
    fixture.WriteSegment(1, 1, 0);
    const QByteArray written = Bytes(fixture.SegmentPath(1, 1, 0));
    Select(*image->Levels[0], QRect(0, 0, 1, 1));
    // Three and not four: the file on disk decides whether a child is missing, not the empty
    // object in memory.
    QCOMPARE(InChange(*image->Levels[0], QStringLiteral("Degen"), DegenerateToDownLevel, image->Levels[0]->Selection()).Written, qint64(3));
    QCOMPARE(Bytes(fixture.SegmentPath(1, 1, 0)), written);
}

void TestDegenerate::failures_data()
{
    QTest::addColumn<bool>("damagedSegment"); // else the child level's folder is a file
    QTest::newRow("selected segment not a JPEG") << true;
    QTest::newRow("child level folder is a file") << false;
}

void TestDegenerate::failures()
{
    QFETCH(bool, damagedSegment);
    const TPyramidFixture fixture(ImageId, 2);
    QString expected;
    if (damagedSegment) {
        FileSystem::WriteFileAtomically(fixture.SegmentPath(0, 0, 0), "this is not a JPEG file");
        expected = LoadError(fixture.SegmentPath(0, 0, 0));
    } else {
        fixture.WriteSegment(0, 0, 0);
        // The folder has to go first, since a file cannot take a path that a folder still holds.
        QVERIFY(QDir(fixture.LevelFolder(1)).removeRecursively());
        FileSystem::WriteFileAtomically(fixture.LevelFolder(1), "not a folder");
        // Found when the child level's folder is listed, before anything is written, with the system's reason.
        expected = QStringLiteral("could not list the folder %1: Not a directory").arg(QDir::toNativeSeparators(fixture.LevelFolder(1)));
    }
    // Taken before the image is opened, so the comparison after the failure covers the opening as
    // well as Degen.
    const auto before = FolderSnapshot(fixture.Folder);
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[0], QRect(0, 0, 1, 1));
    try {
        InChange(*image->Levels[0], QStringLiteral("Degen"), DegenerateToDownLevel, image->Levels[0]->Selection());
        QFAIL("Degen went through");
    } catch (const TMorveltError &error) {
        // Only the start is compared, so the message may carry further text after the expected
        // reason.
        QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
    }
    QCOMPARE(FolderSnapshot(fixture.Folder), before);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // A failed Degen must leave nothing in memory either: a child may have no object at
            // all, or one without a picture.
            const TJpegSegment *object = image->Levels[1]->Segment(x, y);
            QVERIFY(!object || object->IsEmpty());
        }
}

void TestDegenerate::regenAfterDegenGivesBackThePhotograph()
{
    const TPyramidFixture fixture(ImageId, 3);
    TJpegSegment photograph;
    photograph.Assign(PhotographTile(11));
    photograph.SaveToFile(fixture.SegmentPath(1, 1, 1));
    // Read back from the file, so the loss of the first JPEG encoding is in both pictures and does
    // not count against Degen and Regen.
    const QImage original = ReadPicture(fixture.SegmentPath(1, 1, 1));

    const auto image = fixture.Open(Editor);
    Select(*image->Levels[1], QRect(1, 1, 1, 1));
    QCOMPARE(InChange(*image->Levels[1], QStringLiteral("Degen"), DegenerateToDownLevel, image->Levels[1]->Selection()).Written, qint64(4));
    // The four children of (1, 1) are the cells (2..3, 2..3); Regen from them writes the parent's
    // file anew.
    Select(*image->Levels[2], QRect(2, 2, 2, 2));
    InChange(*image->Levels[2], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[2]->Selection());

    const QImage rebuilt = ReadPicture(fixture.SegmentPath(1, 1, 1));
    const double psnr = Psnr(original, rebuilt);
    qInfo("PSNR of the parent rebuilt after Degen and Regen: %.2f dB", psnr);
    // For 8-bit values, 36 dB is a root mean square error of about 4 levels out of 255. Exact
    // equality is out of reach after scaling and JPEG encoding in both directions.
    QVERIFY2(psnr > 36, qPrintable(QString::number(psnr)));
}

QTEST_GUILESS_MAIN(TestDegenerate)
#include "tst_degenerate.moc"
