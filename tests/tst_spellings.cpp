// A cell with files under both spellings (x0y0.jpg and X0Y0.jpg): every reader reads the plain one and
// every writer replaces it, so what the view shows is what Save and Export take and what Regen, Degen
// and Edit change; the capital one stays as it is. Real segment files, the test catalogue, real operations.

#include "InChange.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "WorkingFolder.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/ExternalEdit.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/PublishImage.h"
#include "operations/RegionImage.h"
#include "operations/SegmentExchange.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileLayouts.h"
#include "view/ImageView.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

constexpr int ImageId = 960401;
// The plain file's picture and the capital one's.
const QColor Plain(200, 40, 40);
const QColor Capital(40, 40, 200);

// What an operation on the pair of level pairLevel, cell (0; 0), leaves: the colour found where the
// check looks (a picture it wrote, or a file of the store).
using TOperation = std::function<QRgb(const TPyramidFixture &, TSegmentImage &)>;

QRgb CentreOf(const QImage &picture)
{
    return picture.pixel(picture.width() / 2, picture.height() / 2);
}

QRgb FileCentre(const QString &path)
{
    return CentreOf(QImage(path));
}

} // namespace

Q_DECLARE_METATYPE(TOperation)

class TestSpellings : public QObject {
    Q_OBJECT

private slots:
    void oneFileForEveryReaderAndWriter_data();
    void oneFileForEveryReaderAndWriter();

private:
    TTestEditor Editor;
};

void TestSpellings::oneFileForEveryReaderAndWriter_data()
{
    QTest::addColumn<int>("pairLevel");
    QTest::addColumn<TOperation>("operation");
    QTest::addColumn<QColor>("expected");
    QTest::addColumn<bool>("plainReplaced"); // whether the plain file holds a new picture afterwards

    QTest::newRow("the view") << 1 << TOperation([](const TPyramidFixture &, TSegmentImage &image) {
        TImageLevel &level = *image.Levels[1];
        const int side = int(level.CellSize());
        QImage cell(side, side, QImage::Format_RGB32);
        {
            QPainter painter(&cell);
            TImageView(image).DrawSettled(level, painter, 0, 0, side, side);
        }
        return CentreOf(cell);
    }) << Plain << false;
    QTest::newRow("Save") << 1 << TOperation([](const TPyramidFixture &, TSegmentImage &image) {
        return FileCentre(WriteRegionImage(*image.Levels[1], TCellRect::Cell(0, 0)));
    }) << Plain << false;
    QTest::newRow("Export") << 1 << TOperation([](const TPyramidFixture &, TSegmentImage &image) {
        QTemporaryDir target;
        ExportSegments(*image.Levels[1], TCellRect::Cell(0, 0), target.path());
        return FileCentre(target.filePath(QStringLiteral("x0y0.jpg")));
    }) << Plain << false;
    QTest::newRow("Publish") << 1 << TOperation([](const TPyramidFixture &, TSegmentImage &image) {
        QTemporaryDir out;
        PublishImage(image, {out.path(), TileLayouts::TLayout::Xyz, false});
        return FileCentre(out.filePath(TileLayouts::TilePath(TileLayouts::TLayout::Xyz, 1, 0, 0, QStringLiteral("jpg"))));
    }) << Plain << false;
    // Below the pair, children of their own colour: Regen composes the parent the view shows.
    QTest::newRow("Regen") << 1 << TOperation([](const TPyramidFixture &f, TSegmentImage &image) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                f.WriteSegment(2, x, y, false, QColor(40, 160, 40));
        TImageLevel &bottom = *image.Levels[2];
        bottom.SetSelection({0, 0, 1, 1});
        InChange(bottom, QStringLiteral("Regen"), RegenerateUpLevels, bottom.Selection());
        return FileCentre(f.SegmentPath(1, 0, 0));
    }) << QColor(40, 160, 40) << true;
    // Degen makes the children from the picture the view shows.
    QTest::newRow("Degen") << 1 << TOperation([](const TPyramidFixture &f, TSegmentImage &image) {
        TImageLevel &level = *image.Levels[1];
        level.SetSelection(TCellRect::Cell(0, 0));
        InChange(level, QStringLiteral("Degen"), DegenerateToDownLevel, level.Selection());
        return FileCentre(f.SegmentPath(2, 1, 1));
    }) << Plain << false;
    // The paint program gets the picture the view shows and its result replaces the plain file.
    QTest::newRow("Edit") << 2 << TOperation([](const TPyramidFixture &f, TSegmentImage &image) {
        TImageLevel &bottom = *image.Levels[2];
        bottom.SetSelection({0, 0, 1, 1});
        QTemporaryDir paint;
        qputenv("MORVELT_PAINT_PROGRAM", SavingPaintProgram(paint).toUtf8());
        const bool saved = InChange(bottom, QStringLiteral("Edit"), EditRegion, bottom.Selection());
        qunsetenv("MORVELT_PAINT_PROGRAM");
        return saved ? FileCentre(f.SegmentPath(2, 0, 0)) : QRgb(0);
    }) << QColor(10, 200, 90) << true;
    // The cell is occupied under either name: Import leaves both files alone.
    QTest::newRow("Import") << 1 << TOperation([](const TPyramidFixture &f, TSegmentImage &image) {
        QTemporaryDir source;
        FileSystem::WriteFileAtomically(source.filePath(QStringLiteral("x0y0.jpg")), FlatJpeg(QColor(90, 90, 90)));
        TImageLevel &level = *image.Levels[1];
        level.SetSelection(TCellRect::Cell(0, 0));
        try {
            InChange(level, QStringLiteral("Import"), ImportSegments, level.Selection(), source.path());
        } catch (const TMorveltError &error) {
            if (error.message() == QLatin1String("target place has a non-empty segments"))
                return FileCentre(f.SegmentPath(1, 0, 0));
        }
        return QRgb(0);
    }) << Plain << false;
}

void TestSpellings::oneFileForEveryReaderAndWriter()
{
    QFETCH(int, pairLevel);
    QFETCH(TOperation, operation);
    QFETCH(QColor, expected);
    QFETCH(bool, plainReplaced);
    const TWorkingFolder working;
    const TPyramidFixture fixture(ImageId, 3);
    for (int k = 0; k < pairLevel; ++k)
        for (int y = 0; y < (1 << k); ++y)
            for (int x = 0; x < (1 << k); ++x)
                fixture.WriteSegment(k, x, y);
    fixture.WriteSegment(pairLevel, 0, 0, false, Plain);
    fixture.WriteSegment(pairLevel, 0, 0, true, Capital);
    const QByteArray plainBefore = FileSystem::ReadWholeFile(fixture.SegmentPath(pairLevel, 0, 0));
    const QByteArray capitalBefore = FileSystem::ReadWholeFile(fixture.SegmentPath(pairLevel, 0, 0, true));
    const auto image = fixture.Open(Editor);

    const QRgb found = operation(fixture, *image);
    QVERIFY2(NearColour(found, expected), qPrintable(QColor(found).name()));
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(pairLevel, 0, 0, true)), capitalBefore);
    QCOMPARE(FileSystem::ReadWholeFile(fixture.SegmentPath(pairLevel, 0, 0)) != plainBefore, plainReplaced);
}

QTEST_MAIN(TestSpellings)
#include "tst_spellings.moc"
