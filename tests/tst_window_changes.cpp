// The editor window and the record of changed cells, on the real window offscreen with a real tile
// store and the test catalogue: the stale marks on exactly the ancestors of the changed cells at every
// level and zoom, drawn under the selection; after an Edit answered No the marks, "Regen changed" and
// the marks gone afterwards; Check's line
// of segments waiting for it.

#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "ScriptedDialogs.h"
#include "TestCatalogue.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"
#include "view/StaleMarks.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <set>

namespace {

constexpr int ImageId = 970181;
constexpr int Levels = 4;

using TShown = TScriptedDialogs::TShown;

// The cells of the shown level whose stale mark is painted: a cell counts when the top-right pixel of
// the cell inside the picture has the mark's colour, and no pixel of that colour is anywhere else.
std::set<std::pair<int, int>> MarkedCells(const QImage &painted, const TfmMorvelt &window)
{
    const qint64 s = window.CurLevel->CellSize();
    const qint64 side = StaleMarkSide(s);
    const int ox = int(window.OffsetX), oy = int(window.OffsetY);
    std::set<std::pair<int, int>> marked;
    int markPixels = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x) {
            if (painted.pixel(x, y) != TImageLevel::StaleMarkColour)
                continue;
            ++markPixels;
            const qint64 column = (x + ox) / s, row = (y + oy) / s;
            const qint64 right = (column + 1) * s - ox, top = row * s - oy;
            // Inside the triangle along the cell's top and right edges.
            if (right - x > side - (y - top))
                return {{-1, -1}};
            marked.insert({int(column), int(row)});
        }
    return markPixels ? marked : std::set<std::pair<int, int>>{};
}

// Every cell of the bottom level in its own colour.
void WriteBottomLevel(const TPyramidFixture &image)
{
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.WriteSegment(Levels - 1, x, y);
}

} // namespace

class TestWindowChanges : public QObject {
    Q_OBJECT

private slots:
    void marksSitOnTheAncestors_data();
    void marksSitOnTheAncestors();
    void markUnderTheSelection();
    void marksOfAnotherProcessShowAtTheNextTick();
    void regenChangedRemovesTheMarks();
    void checkNamesTheWaitingSegments_data();
    void checkNamesTheWaitingSegments();
};

void TestWindowChanges::marksSitOnTheAncestors_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("expected"); // "x,y x,y"
    // Changed: level 3 cells (5, 2) and (0, 7) (removed), level 2 cell (3, 3).
    QTest::newRow("level 2") << 2 << 16 << "2,1 0,3";
    QTest::newRow("level 2 zoomed in") << 2 << 100 << "2,1 0,3";
    QTest::newRow("level 1") << 1 << 16 << "1,0 0,1 1,1";
    QTest::newRow("level 0") << 0 << 16 << "0,0";
    QTest::newRow("level 0 at the largest zoom") << 0 << 256 << "0,0";
    QTest::newRow("the bottom level has none") << 3 << 16 << "";
}

void TestWindowChanges::marksSitOnTheAncestors()
{
    QFETCH(int, level);
    QFETCH(int, scale);
    QFETCH(QString, expected);
    const TPyramidFixture image(ImageId, Levels);
    WriteBottomLevel(image);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.Image->RecordChanges([](TChangeRecord &record) {
        record.Add(3, {QPoint(5, 2)}, TChangeRecord::TChange::Written);
        record.Add(3, {QPoint(0, 7)}, TChangeRecord::TChange::Removed);
        record.Add(2, {QPoint(3, 3)}, TChangeRecord::TChange::Written);
    });
    window.tbLevels->SetPosition(level);
    window.tbScale->SetPosition(scale);
    // The top-right corner of cell (0, 0) inside the paint area, also where the cell is larger.
    const qint64 s = window.CurLevel->CellSize();
    window.OffsetX = double(std::max<qint64>(0, s - 800));
    window.OffsetY = 0;
    window.RepaintNow();

    std::set<std::pair<int, int>> cells;
    for (const QString &cell : expected.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        cells.insert({cell.section(QLatin1Char(','), 0, 0).toInt(), cell.section(QLatin1Char(','), 1, 1).toInt()});
    // Zoomed in, only the corners inside the paint area show.
    const qint64 ox = qint64(window.OffsetX);
    std::erase_if(cells, [&](const std::pair<int, int> &cell) { return (cell.first + 1) * s - ox > 800 || cell.second * s >= 600; });
    QCOMPARE(MarkedCells(fixture.Grab(), window), cells);
}

void TestWindowChanges::markUnderTheSelection()
{
    const TPyramidFixture image(ImageId, Levels);
    image.WriteSegment(2, 2, 1);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.Image->RecordChanges([](TChangeRecord &record) { record.Add(3, {QPoint(5, 2)}, TChangeRecord::TChange::Written); });
    window.tbLevels->SetPosition(2);
    Select(*window.CurLevel, QRect(2, 1, 1, 1));
    window.RepaintNow();
    // Cell (2, 1) of 32 pixels: its mark's corner pixel lies under the selection's outline, which stays
    // red; inside the outline the mark shows between the hatch lines.
    const QImage painted = fixture.Grab();
    QCOMPARE(painted.pixel(3 * 32 - 1, 32), qRgb(255, 0, 0));
    int markPixels = 0;
    for (int y = 33; y < 40; ++y)
        for (int x = 88; x < 95; ++x)
            markPixels += painted.pixel(x, y) == TImageLevel::StaleMarkColour;
    QVERIFY(markPixels > 0);
}

void TestWindowChanges::marksOfAnotherProcessShowAtTheNextTick()
{
    const TPyramidFixture image(ImageId, Levels);
    WriteBottomLevel(image);
    image.WriteSegment(2, 3, 3);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(2);
    window.RepaintNow();
    QVERIFY(MarkedCells(fixture.Grab(), window).empty());
    // Another editor of the image records a change; the window's timer finds the record rewritten.
    TTestEditor other;
    image.Open(other)->RecordChanges([](TChangeRecord &record) { record.Add(3, {QPoint(7, 7)}, TChangeRecord::TChange::Written); });
    QTRY_COMPARE_WITH_TIMEOUT(MarkedCells(fixture.Grab(), window), (std::set<std::pair<int, int>>{{3, 3}}), 2000);
    // The mark drawn into the cell's picture goes with the record's cell, though its file stays.
    image.Open(other)->RecordChanges([](TChangeRecord &record) { record.Clear(); });
    QTRY_VERIFY_WITH_TIMEOUT(MarkedCells(fixture.Grab(), window).empty(), 2000);
    const QImage painted = fixture.Grab();
    QVERIFY(Near(QColor(painted.pixel(4 * 32 - 3, 3 * 32 + 1)), QColor(painted.pixel(4 * 32 - 16, 3 * 32 + 16)), 8));
}

void TestWindowChanges::regenChangedRemovesTheMarks()
{
    const TPyramidFixture image(ImageId, Levels);
    WriteBottomLevel(image);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    QVERIFY(QDir().mkdir(fixture.WorkFile(QStringLiteral("ExportedRegions"))));
    fixture.Open(image.Folder);
    QCOMPARE(window.bbRegenerateChanged->toolTip(), QStringLiteral("Rebuild the levels above every changed segment"));

    // Edit of bottom cells (5, 2) and (6, 2) through a paint program that saves a yellow picture, the
    // Regen question answered No.
    QTemporaryDir paint;
    QImage edited(512, 256, QImage::Format_RGB32);
    edited.fill(Qt::yellow);
    const QString editedFile = paint.filePath(QStringLiteral("edited.png"));
    QVERIFY(edited.save(editedFile));
    qputenv("MORVELT_PAINT_PROGRAM", (QStringLiteral("cp ") + editedFile).toUtf8());
    window.tbLevels->SetPosition(3);
    Select(*window.CurLevel, QRect(5, 2, 2, 1));
    fixture.Dialogs.ConfirmAnswers.enqueue(false);
    window.btnEditSelectedSegments->click();
    qunsetenv("MORVELT_PAINT_PROGRAM");
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());

    window.tbLevels->SetPosition(2);
    window.RepaintNow();
    QCOMPARE(MarkedCells(fixture.Grab(), window), (std::set<std::pair<int, int>>{{2, 1}, {3, 1}}));
    window.tbLevels->SetPosition(1);
    window.RepaintNow();
    QCOMPARE(MarkedCells(fixture.Grab(), window), (std::set<std::pair<int, int>>{{1, 0}}));
    fixture.Dialogs.Shown.clear();

    window.bbRegenerateChanged->click();

    QVERIFY(fixture.Dialogs.Shown.isEmpty());
    QVERIFY(MarkedCells(fixture.Grab(), window).empty());
    window.tbLevels->SetPosition(2);
    window.RepaintNow();
    QVERIFY(MarkedCells(fixture.Grab(), window).empty());
    QVERIFY(window.Image->Changes().IsEmpty());
    // The edited picture reached the levels above.
    const QImage parent = ReadPicture(FileSystem::ExistingSpelling(image.SegmentPath(2, 3, 1)));
    QVERIFY(Near(QuarterColours(parent)[0], QColor(Qt::yellow), 8));
}

void TestWindowChanges::checkNamesTheWaitingSegments_data()
{
    QTest::addColumn<bool>("orphan");
    QTest::addColumn<QStringList>("changed"); // cells of level 3
    QTest::addColumn<QString>("shown");
    QTest::newRow("valid, none waiting") << false << QStringList() << "Check done. No Errors. Image is wellformed.";
    QTest::newRow("valid, one waiting")
        << false << QStringList{QStringLiteral("0,0")}
        << "Check done. No Errors. Image is wellformed.\n3 segments wait for Regen changed.";
    QTest::newRow("missing parent, waiting")
        << true << QStringList{QStringLiteral("0,0"), QStringLiteral("7,7")}
        << "check error: there is empty segment for the next level.\n5 segments wait for Regen changed.";
}

void TestWindowChanges::checkNamesTheWaitingSegments()
{
    QFETCH(bool, orphan);
    QFETCH(QStringList, changed);
    QFETCH(QString, shown);
    const TPyramidFixture image(ImageId, Levels);
    image.WriteSegment(0, 0, 0);
    if (orphan)
        image.WriteSegment(2, 3, 3);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.Image->RecordChanges([&](TChangeRecord &record) {
        for (const QString &cell : changed)
            record.Add(3, {QPoint(cell.section(QLatin1Char(','), 0, 0).toInt(), cell.section(QLatin1Char(','), 1, 1).toInt())},
                       TChangeRecord::TChange::Written);
    });
    fixture.Dialogs.Shown.clear();
    fixture.Dialogs.ConfirmAnswers.enqueue(true);
    window.bbCheckImageValidity->click();
    QCOMPARE(fixture.Dialogs.Shown.size(), 2);
    QCOMPARE(fixture.Dialogs.Shown[1].What, orphan ? TShown::Error : TShown::Notice);
    QCOMPARE(fixture.Dialogs.Shown[1].Text, shown);
}

QTEST_MAIN(TestWindowChanges)
#include "tst_window_changes.moc"
