// Regen on real segment files and the test catalogue: which parents are rebuilt from which files, the
// base picture of partial parents (old parent, restored ancestors, white on level 0), the geometry of
// repeated partial rebuilds, failures in the middle, and the same bytes with one thread and many.

#include "InChange.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestChecks.h"
#include "TestCatalogue.h"
#include "WindowTestTools.h"
#include "operations/RegenerateUpLevels.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "operations/ParallelCells.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/SegmentLookup.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QThreadPool>

namespace {

constexpr int ImageId = 970001;
// JPEG rounding of flat colours through two or three encodings.
constexpr int Tolerance = 6;
const QColor White(255, 255, 255);

struct TCell {
    int Level, X, Y;
};

// The picture of a cell's file under whichever spelling it has.
QImage CellPicture(const TPyramidFixture &fixture, int level, int x, int y)
{
    return ReadPicture(FileSystem::ExistingSpelling(fixture.SegmentPath(level, x, y)));
}

QByteArray CellBytes(const TPyramidFixture &fixture, int level, int x, int y)
{
    return FileSystem::ReadWholeFile(FileSystem::ExistingSpelling(fixture.SegmentPath(level, x, y)));
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    FileSystem::WriteFileAtomically(path, bytes);
}

bool QuartersNear(const std::array<QColor, 4> &actual, const std::array<QColor, 4> &expected)
{
    for (size_t q = 0; q < 4; ++q)
        if (!Near(actual[q], expected[q], Tolerance)) {
            qWarning() << "quarter" << q << actual[q] << "expected" << expected[q];
            return false;
        }
    return true;
}

// Regen from cells of level on a freshly opened image.
void Regen(TTestEditor &editor, const TPyramidFixture &fixture, int level, QRect cells)
{
    const auto image = fixture.Open(editor);
    Select(*image->Levels[size_t(level)], cells);
    InChange(*image->Levels[size_t(level)], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[size_t(level)]->Selection());
}

// Files whose name is not a segment's (temporary files of a write that did not finish); the record of
// changed cells in the hidden folder is none.
QStringList StrayFiles(const QString &folder)
{
    QStringList stray;
    for (const QString &name : FolderSnapshot(folder).keys())
        if (name != QLatin1String(".morvelt/changed-cells") &&
            (!name.endsWith(QLatin1String(".jpg")) || name.contains(QLatin1Char('~'))))
            stray.append(name);
    return stray;
}

// Where along a line of pixels the red channel first crosses middle, in pixels from the start.
double EdgePosition(const QImage &picture, QPoint from, QPoint step, int length, double middle)
{
    const auto red = [&](int i) { return double(qRed(picture.pixel(from + step * i))); };
    for (int i = 1; i < length; ++i)
        if ((red(i - 1) - middle) * (red(i) - middle) <= 0 && red(i - 1) != red(i))
            return i - 1 + (red(i - 1) - middle) / (red(i - 1) - red(i));
    return -1;
}

} // namespace

class TestRegenerate : public QObject {
    Q_OBJECT

private slots:
    void rebuildsTheCoveringParents();
    void changesNothing_data();
    void changesNothing();
    void parentWithoutChildrenIsUntouched();
    void topLeftChildKeepsTheOtherQuarters();
    void parentWithChildrenOnlyOutsideTheSelection();
    void missingLevelZeroIsComposedOverWhite();
    void missingLevelOneIsRestoredFromLevelZero();
    void restoreChains_data();
    void restoreChains();
    void repeatedPartialRegensKeepEdgesInPlace();
    void unwritableParentLevelKeepsTheStepsBefore();
    void damagedChildStopsItsStep();
    void damagedChildAfterARestoreKeepsTheRestoredFile();
    void sameBytesWithOneAndManyThreads();
    void lookupsAndListingGiveTheSameRegen_data();
    void lookupsAndListingGiveTheSameRegen();

private:
    TTestEditor Editor;
};

void TestRegenerate::rebuildsTheCoveringParents()
{
    const TPyramidFixture fixture(ImageId, 4);
    for (int y = 2; y <= 3; ++y)
        for (int x = 4; x <= 7; ++x)
            fixture.WriteSegment(3, x, y);
    fixture.WriteSegment(2, 2, 0);
    fixture.WriteSegment(2, 3, 0);
    fixture.WriteSegment(1, 0, 0);
    fixture.WriteSegment(0, 0, 0);
    const auto before = FolderSnapshot(fixture.Folder);

    const auto image = fixture.Open(Editor);
    Select(*image->Levels[3], QRect(QPoint(5, 2), QPoint(6, 2)));
    InChange(*image->Levels[3], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[3]->Selection());

    const auto c = &TPyramidFixture::CellColour;
    // Level 2: cells (2, 1) and (3, 1), each from all four children, three of (2, 1)'s outside the selection.
    QVERIFY(QuartersNear(QuarterColours(ReadPicture(fixture.SegmentPath(2, 2, 1, true))),
                         {c(3, 4, 2), c(3, 5, 2), c(3, 5, 3), c(3, 4, 3)}));
    QVERIFY(QuartersNear(QuarterColours(ReadPicture(fixture.SegmentPath(2, 3, 1, true))),
                         {c(3, 6, 2), c(3, 7, 2), c(3, 7, 3), c(3, 6, 3)}));
    // Level 1: cell (1, 0) from the two old level-2 files and the two just written.
    const QImage level1 = ReadPicture(fixture.SegmentPath(1, 1, 0, true));
    QVERIFY(Near(QuarterColours(level1)[0], c(2, 2, 0), Tolerance));
    QVERIFY(Near(QuarterColours(level1)[1], c(2, 3, 0), Tolerance));
    QVERIFY(Near(MeanColour(level1, QRect(136, 136, 48, 48)), c(3, 6, 2), Tolerance));
    QVERIFY(Near(MeanColour(level1, QRect(8, 136, 48, 48)), c(3, 4, 2), Tolerance));
    // Level 0: the old picture fills the quarters of the missing level-1 children; the existing
    // lower-case file is overwritten.
    const QImage level0 = ReadPicture(fixture.SegmentPath(0, 0, 0));
    QVERIFY(Near(QuarterColours(level0)[0], c(1, 0, 0), Tolerance));
    QVERIFY(Near(MeanColour(level0, QRect(136, 8, 48, 48)), c(2, 2, 0), Tolerance));
    QVERIFY(Near(QuarterColours(level0)[2], c(0, 0, 0), Tolerance));
    QVERIFY(Near(QuarterColours(level0)[3], c(0, 0, 0), Tolerance));

    // Exactly the four parents were written; every other file is as it was.
    auto after = FolderSnapshot(fixture.Folder);
    const QDir folder(fixture.Folder);
    const QStringList written{folder.relativeFilePath(fixture.SegmentPath(2, 2, 1, true)),
                              folder.relativeFilePath(fixture.SegmentPath(2, 3, 1, true)),
                              folder.relativeFilePath(fixture.SegmentPath(1, 1, 0, true))};
    for (const QString &name : written)
        QVERIFY(after.remove(name) == 1);
    const QString level0Name = folder.relativeFilePath(fixture.SegmentPath(0, 0, 0));
    QVERIFY(after.value(level0Name) != before.value(level0Name));
    after.insert(level0Name, before.value(level0Name));
    QCOMPARE(after, before);

    // The written segments' slots hold no bytes; drawn, they show the written files.
    for (const TCell &cell : {TCell{2, 2, 1}, TCell{2, 3, 1}, TCell{1, 1, 0}, TCell{0, 0, 0}}) {
        const QString file = cell.Level == 0 ? fixture.SegmentPath(0, 0, 0) : fixture.SegmentPath(cell.Level, cell.X, cell.Y, true);
        const QString fault = WrittenCellFault(*image->Levels[size_t(cell.Level)], cell.X, cell.Y, file);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

void TestRegenerate::changesNothing_data()
{
    AddUnchangedStoreColumns();
    QTest::newRow("Regen on level 0") << 2 << QList<QPoint>{{0, 0}, {1, 0}, {1, 3}} << 0 << QRect(0, 0, 1, 1);
    QTest::newRow("without a selection") << 2 << QList<QPoint>{{1, 0}, {1, 1}} << 1 << QRect(QPoint(-1, 0), QPoint(0, 0));
    // Level-2 cell (3, 3) lies outside the children of the halved region; no level-1 file is a child of level 0.
    QTest::newRow("no child files under the halved regions") << 3 << QList<QPoint>{{0, 0}, {2, 15}} << 2 << QRect(0, 0, 2, 2);
}

void TestRegenerate::changesNothing()
{
    CheckStoreUnchanged(Editor, ImageId, [](TImageLevel &level) { InChange(level, QStringLiteral("Regen"), RegenerateUpLevels, level.Selection()); });
}

void TestRegenerate::parentWithoutChildrenIsUntouched()
{
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(1, 0, 0);
    fixture.WriteSegment(1, 1, 0);
    fixture.WriteSegment(0, 0, 0);
    fixture.WriteSegment(2, 2, 0);
    const QByteArray parent = CellBytes(fixture, 1, 0, 0);
    Regen(Editor, fixture, 2, QRect(0, 0, 4, 1));
    // Level-1 cell (0, 0) has no child file; (1, 0) has one and its old picture as base.
    QCOMPARE(CellBytes(fixture, 1, 0, 0), parent);
    QVERIFY(Near(QuarterColours(CellPicture(fixture, 1, 1, 0))[0], TPyramidFixture::CellColour(2, 2, 0), Tolerance));
    QVERIFY(Near(QuarterColours(CellPicture(fixture, 1, 1, 0))[2], TPyramidFixture::CellColour(1, 1, 0), Tolerance));
}

void TestRegenerate::topLeftChildKeepsTheOtherQuarters()
{
    const TPyramidFixture fixture(ImageId, 3);
    const QColor old(200, 60, 40), child(40, 60, 200);
    fixture.WriteSegment(1, 0, 0, false, old);
    fixture.WriteSegment(2, 0, 0, false, child);
    fixture.WriteSegment(0, 0, 0);
    Regen(Editor, fixture, 2, QRect(0, 0, 1, 1));
    // Written through the lower-case name that exists.
    QVERIFY(!QFile::exists(fixture.SegmentPath(1, 0, 0, true)));
    QVERIFY(QuartersNear(QuarterColours(ReadPicture(fixture.SegmentPath(1, 0, 0))), {child, old, old, old}));
}

void TestRegenerate::parentWithChildrenOnlyOutsideTheSelection()
{
    // Level-2 cell (2, 1) covers level-3 columns 4 and 5; of its children only (4, 2), outside the
    // selection, has a file. The cell is rebuilt all the same, as every parent of the halved region is.
    const TPyramidFixture fixture(ImageId, 4);
    const QColor old(40, 200, 60);
    fixture.WriteSegment(3, 4, 2);
    fixture.WriteSegment(3, 6, 2);
    fixture.WriteSegment(2, 2, 1, false, old);
    fixture.WriteSegment(2, 3, 1, false, old);
    fixture.WriteSegment(1, 1, 0);
    fixture.WriteSegment(0, 0, 0);
    Regen(Editor, fixture, 3, QRect(5, 2, 2, 1));
    QVERIFY(QuartersNear(QuarterColours(CellPicture(fixture, 2, 2, 1)),
                         {TPyramidFixture::CellColour(3, 4, 2), old, old, old}));
    QVERIFY(QuartersNear(QuarterColours(CellPicture(fixture, 2, 3, 1)),
                         {TPyramidFixture::CellColour(3, 6, 2), old, old, old}));
}

void TestRegenerate::missingLevelZeroIsComposedOverWhite()
{
    const TPyramidFixture fixture(ImageId, 2);
    fixture.WriteSegment(1, 1, 1);
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[1], QRect(1, 1, 1, 1));
    InChange(*image->Levels[1], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[1]->Selection());
    QVERIFY(QuartersNear(QuarterColours(ReadPicture(fixture.SegmentPath(0, 0, 0, true))),
                         {White, White, TPyramidFixture::CellColour(1, 1, 1), White}));
    TSegmentImage::TMissingParent missing;
    QVERIFY(image->CheckValidity(missing));
}

void TestRegenerate::missingLevelOneIsRestoredFromLevelZero()
{
    // Level 1 has no file above the only level-2 child; the chain reads the level-0 picture, whose
    // top-left quarter becomes the level-1 cell's base.
    const TPyramidFixture fixture(ImageId, 3);
    const std::array<QColor, 4> top{QColor(220, 40, 40), QColor(40, 220, 40), QColor(40, 40, 220), QColor(200, 200, 40)};
    FileSystem::WriteFileAtomically(fixture.SegmentPath(0, 0, 0), QuarteredJpeg(top));
    fixture.WriteSegment(2, 0, 0);
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[2], QRect(0, 0, 1, 1));
    InChange(*image->Levels[2], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[2]->Selection());

    const QImage level1 = CellPicture(fixture, 1, 0, 0);
    QVERIFY(!level1.isNull());
    QVERIFY(Near(MeanColour(level1, QRect(16, 16, 96, 96)), TPyramidFixture::CellColour(2, 0, 0), Tolerance));
    for (const QRect area : {QRect(144, 16, 96, 96), QRect(144, 144, 96, 96), QRect(16, 144, 96, 96)})
        QVERIFY(Near(MeanColour(level1, area), top[0], Tolerance));
    TSegmentImage::TMissingParent missing;
    QVERIFY(image->CheckValidity(missing));
}

void TestRegenerate::restoreChains_data()
{
    QTest::addColumn<int>("levels");
    // Regen from one cell of the bottom level; the level-1 ancestor (1, 0) is the nearest file above it.
    QTest::newRow("parent missing, grandparent on level 1") << 4;
    QTest::newRow("parent and grandparent missing, level 1 there") << 5;
}

void TestRegenerate::restoreChains()
{
    QFETCH(int, levels);
    const TPyramidFixture fixture(ImageId, levels);
    const int bottom = levels - 1;
    // The bottom cell under level-1 cell (1, 0), in the bottom-left quarter of it, top-left all the way down.
    const QPoint child(1 << (bottom - 1), 1 << (bottom - 2));
    const std::array<QColor, 4> ancestor{QColor(220, 40, 40), QColor(40, 220, 40), QColor(40, 40, 220), QColor(200, 200, 40)};
    const QColor bottomLeft = ancestor[3], childColour(90, 20, 160);
    FileSystem::WriteFileAtomically(fixture.SegmentPath(1, 1, 0), QuarteredJpeg(ancestor));
    fixture.WriteSegment(bottom, child.x(), child.y(), false, childColour);

    Regen(Editor, fixture, bottom, QRect(child, child));

    // Every missing level between level 1 and the child was rebuilt from the ancestor's quarter and
    // then composed with the child in the top-left quarter.
    for (int k = bottom - 1; k >= 2; --k) {
        const QImage picture = ReadPicture(fixture.SegmentPath(k, child.x() >> (bottom - k), child.y() >> (bottom - k), true));
        QVERIFY2(!picture.isNull(), qPrintable(QStringLiteral("level %1").arg(k)));
        const auto quarters = QuarterColours(picture);
        QVERIFY(Near(quarters[1], bottomLeft, Tolerance) && Near(quarters[2], bottomLeft, Tolerance) &&
                Near(quarters[3], bottomLeft, Tolerance));
        const int corner = 256 >> (bottom - k);
        QVERIFY(Near(MeanColour(picture, QRect(corner / 4, corner / 4, corner / 2, corner / 2)), childColour, Tolerance));
    }
    // The ancestor keeps its other quarters.
    const auto ancestorQuarters = QuarterColours(CellPicture(fixture, 1, 1, 0));
    for (size_t q : {0, 1, 2})
        QVERIFY(Near(ancestorQuarters[q], ancestor[q], Tolerance));
}

void TestRegenerate::repeatedPartialRegensKeepEdgesInPlace()
{
    const TPyramidFixture fixture(ImageId, 3);
    // The parent's right quarters hold a vertical edge at column 200, its bottom quarters a horizontal
    // edge at row 200; its top-left quarter is rebuilt ten times from one child.
    QImage parent(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            parent.setPixel(x, y, (y < 128 ? x < 200 : y < 200) ? qRgb(230, 120, 60) : qRgb(30, 120, 60));
    FileSystem::WriteFileAtomically(fixture.SegmentPath(1, 0, 0), JpegOf(parent));
    fixture.WriteSegment(2, 0, 0, false, QColor(20, 20, 200));
    const auto edges = [&] {
        const QImage picture = CellPicture(fixture, 1, 0, 0);
        // Away from the rebuilt quarter, whose border blurs a little.
        return std::pair{EdgePosition(picture, QPoint(150, 64), QPoint(1, 0), 100, 130),
                         EdgePosition(picture, QPoint(64, 150), QPoint(0, 1), 100, 130)};
    };
    const auto [column, row] = edges();
    for (int run = 0; run < 10; ++run)
        Regen(Editor, fixture, 2, QRect(0, 0, 1, 1));
    const auto [columnAfter, rowAfter] = edges();
    QVERIFY2(std::abs(columnAfter - column) <= 1, qPrintable(QStringLiteral("%1 -> %2").arg(column).arg(columnAfter)));
    QVERIFY2(std::abs(rowAfter - row) <= 1, qPrintable(QStringLiteral("%1 -> %2").arg(row).arg(rowAfter)));
}

void TestRegenerate::unwritableParentLevelKeepsTheStepsBefore()
{
    const TPyramidFixture fixture(ImageId, 4);
    for (int y = 2; y <= 3; ++y)
        for (int x = 4; x <= 5; ++x)
            fixture.WriteSegment(3, x, y);
    for (QPoint cell : {QPoint(2, 0), QPoint(3, 0), QPoint(3, 1)})
        fixture.WriteSegment(2, cell.x(), cell.y());
    fixture.WriteSegment(0, 0, 0);
    // Level 1's parent file is a folder: it cannot be written.
    QVERIFY(QDir().mkpath(fixture.SegmentPath(1, 1, 0, true)));
    const QByteArray level0 = CellBytes(fixture, 0, 0, 0);

    const auto image = fixture.Open(Editor);
    Select(*image->Levels[3], QRect(4, 2, 2, 2));
    try {
        InChange(*image->Levels[3], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[3]->Selection());
        QFAIL("the write to the level-1 file went through");
    } catch (const TMorveltError &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("could not write %1")
                                                .arg(QDir::toNativeSeparators(fixture.SegmentPath(1, 1, 0, true)))),
                 qPrintable(error.message()));
    }
    // The level-2 step before stays written, in the files and in the grid; level 0 was not reached.
    const QByteArray level2 = CellBytes(fixture, 2, 2, 1);
    QVERIFY(QuartersNear(QuarterColours(ReadPicture(fixture.SegmentPath(2, 2, 1, true))),
                         {TPyramidFixture::CellColour(3, 4, 2), TPyramidFixture::CellColour(3, 5, 2),
                          TPyramidFixture::CellColour(3, 5, 3), TPyramidFixture::CellColour(3, 4, 3)}));
    QVERIFY(!image->Levels[2]->Segment(2, 1));
    QCOMPARE(CellBytes(fixture, 0, 0, 0), level0);
    QCOMPARE(StrayFiles(fixture.Folder), QStringList());
}

void TestRegenerate::damagedChildStopsItsStep()
{
    const TPyramidFixture fixture(ImageId, 3);
    WriteFile(fixture.SegmentPath(2, 1, 0), "this is not a JPEG file");
    fixture.WriteSegment(2, 0, 0);
    fixture.WriteSegment(2, 2, 1);
    fixture.WriteSegment(1, 0, 0);
    fixture.WriteSegment(1, 1, 0);
    fixture.WriteSegment(0, 0, 0);
    const auto before = FolderSnapshot(fixture.Folder);
    const QString decoderMessage = LoadError(fixture.SegmentPath(2, 1, 0));
    QVERIFY(!decoderMessage.isEmpty());

    const auto image = fixture.Open(Editor);
    Select(*image->Levels[2], QRect(0, 0, 4, 4));
    try {
        InChange(*image->Levels[2], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[2]->Selection());
        QFAIL("the damaged child went unnoticed");
    } catch (const TMorveltError &error) {
        QCOMPARE(error.message(), decoderMessage);
    }
    // The damaged cell's parent and level 0 are as they were; no file is half-written.
    QCOMPARE(CellBytes(fixture, 1, 0, 0), before.value(QDir(fixture.Folder).relativeFilePath(fixture.SegmentPath(1, 0, 0))));
    QCOMPARE(CellBytes(fixture, 0, 0, 0), before.value(QDir(fixture.Folder).relativeFilePath(fixture.SegmentPath(0, 0, 0))));
    QVERIFY(StrayFiles(fixture.Folder).isEmpty());
}

void TestRegenerate::damagedChildAfterARestoreKeepsTheRestoredFile()
{
    const TPyramidFixture fixture(ImageId, 4);
    const std::array<QColor, 4> ancestor{QColor(220, 40, 40), QColor(40, 220, 40), QColor(40, 40, 220), QColor(200, 200, 40)};
    FileSystem::WriteFileAtomically(fixture.SegmentPath(1, 1, 0), QuarteredJpeg(ancestor));
    WriteFile(fixture.SegmentPath(3, 4, 2), "this is not a JPEG file");
    const auto image = fixture.Open(Editor);
    Select(*image->Levels[3], QRect(4, 2, 1, 1));
    QVERIFY_THROWS_EXCEPTION(TMorveltError, InChange(*image->Levels[3], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[3]->Selection()));
    // The parent rebuilt from the ancestor's bottom-left quarter was written before the child failed.
    const QImage restored = ReadPicture(fixture.SegmentPath(2, 2, 1, true));
    QVERIFY(QuartersNear(QuarterColours(restored), {ancestor[3], ancestor[3], ancestor[3], ancestor[3]}));
    QVERIFY(!image->Levels[2]->Segment(2, 1));
    QVERIFY(StrayFiles(fixture.Folder).isEmpty());
}

void TestRegenerate::sameBytesWithOneAndManyThreads()
{
    QVERIFY2(QThread::idealThreadCount() > 1, "needs more than one core");
    const TPyramidFixture fixture(ImageId, 5);
    // Photograph segments on level 4 with gaps; few parents on level 3, fewer on level 2, so many
    // partial parents rebuild their base through ancestors shared by neighbouring cells; level 1
    // lacks one cell (its chains start from the missing level 0: white).
    int n = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if ((x * 3 + y * 5) % 7 != 0)
                FileSystem::WriteFileAtomically(fixture.SegmentPath(4, x, y), JpegOf(PhotographTile(n++)));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; x += 3)
            FileSystem::WriteFileAtomically(fixture.SegmentPath(3, x, y), JpegOf(PhotographTile(n++)));
    FileSystem::WriteFileAtomically(fixture.SegmentPath(2, 0, 0), JpegOf(PhotographTile(n++)));
    FileSystem::WriteFileAtomically(fixture.SegmentPath(2, 3, 3), JpegOf(PhotographTile(n++)));
    for (QPoint cell : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1)})
        FileSystem::WriteFileAtomically(fixture.SegmentPath(1, cell.x(), cell.y()), JpegOf(PhotographTile(n++)));
    const auto initial = FolderSnapshot(fixture.Folder);

    const auto regenWithThreads = [&](int threads) {
        for (const QString &name : FolderSnapshot(fixture.Folder).keys())
            QFile::remove(QDir(fixture.Folder).filePath(name));
        for (auto it = initial.begin(); it != initial.end(); ++it)
            WriteFile(QDir(fixture.Folder).filePath(it.key()), it.value());
        OperationThreads().setMaxThreadCount(threads);
        Regen(Editor, fixture, 4, QRect(0, 0, 16, 16));
        OperationThreads().setMaxThreadCount(QThread::idealThreadCount());
        return FolderSnapshot(fixture.Folder);
    };
    const auto one = regenWithThreads(1);
    const auto many = regenWithThreads(QThread::idealThreadCount());
    QVERIFY(one.size() > initial.size());
    QCOMPARE(one.keys(), many.keys());
    for (const QString &name : one.keys())
        QVERIFY2(one.value(name) == many.value(name), qPrintable(name));
}

void TestRegenerate::lookupsAndListingGiveTheSameRegen_data()
{
    QTest::addColumn<QRect>("region"); // on level 6
    QTest::newRow("even bounds") << QRect(4, 4, 4, 4);
    QTest::newRow("odd bounds") << QRect(3, 5, 5, 3);
}

void TestRegenerate::lookupsAndListingGiveTheSameRegen()
{
    // The same pyramid twice: once with only the files around the region, whose few entries a listing
    // reads at once, and once with many more files far from the region's column on levels 6 and 5,
    // where a lookup of each cell costs less. Both find the same files and write the same bytes.
    QFETCH(QRect, region);
    const auto regen = [&](bool manyFiles) {
        const TPyramidFixture fixture(ImageId, 7);
        for (int y = 2; y < 10; ++y)
            for (int x = 2; x < 10; ++x)
                if ((x + 2 * y) % 5 != 0)
                    fixture.WriteSegment(6, x, y, (x + y) % 3 == 0);
        fixture.WriteSegment(6, 5, 6, true); // both spellings of one cell: the capital one counts
        fixture.WriteSegment(5, 2, 2);
        fixture.WriteSegment(4, 1, 0);
        fixture.WriteSegment(2, 0, 0);
        if (manyFiles) {
            for (int n = 0; n < 800; ++n)
                fixture.WriteSegment(6, 32 + n % 32, 32 + n / 32);
            for (int n = 0; n < 250; ++n)
                fixture.WriteSegment(5, 16 + n % 16, 16 + n / 16);
        }
        const TCellRect halved = TCellRect{region.left(), region.top(), region.right(), region.bottom()}.Up().Down();
        const QString bottom = fixture.LevelFolder(6);
        const bool lookups = SegmentLookup::LooksUpCells(halved.CellCount(), SegmentLookup::EstimatedEntries(bottom));
        if (lookups != manyFiles)
            qFatal("the pyramid is on the wrong side of the crossover");
        const std::vector<TileStore::TListedFile> found = SegmentLookup::SegmentFilesIn(bottom, halved);
        const std::vector<TileStore::TListedFile> listed = TileStore::ListSegmentFilesIn(bottom, halved);
        if (found.size() != listed.size() ||
            !std::equal(found.begin(), found.end(), listed.begin(), [](const TileStore::TListedFile &a, const TileStore::TListedFile &b) {
                return a.Cell == b.Cell && a.Capital == b.Capital;
            }))
            qFatal("the lookups found other files than the listing");
        Regen(Editor, fixture, 6, region);
        // Levels 0 to 5 by level number, without the files written far from the region.
        QMap<QString, QByteArray> column;
        for (int k = 0; k < 6; ++k) {
            const QMap<QString, QByteArray> level = FolderSnapshot(fixture.LevelFolder(k));
            for (auto it = level.begin(); it != level.end(); ++it) {
                int x = 0, y = 0;
                if (!TileStore::ParseSegmentFileName(it.key(), x, y) || x < 16)
                    column.insert(QStringLiteral("%1/%2").arg(k).arg(it.key()), it.value());
            }
        }
        return column;
    };
    const auto listing = regen(false);
    const auto lookups = regen(true);
    QVERIFY(listing.size() > 4);
    QCOMPARE(lookups.keys(), listing.keys());
    QVERIFY(lookups == listing);
}

QTEST_GUILESS_MAIN(TestRegenerate)
#include "tst_regenerate.moc"
