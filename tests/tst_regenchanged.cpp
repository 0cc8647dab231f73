// Regen changed on real segment files and the test catalogue: after Move (away from and into cells
// without ancestors), Empty, a rewrite of segments and Degen, it writes or removes exactly the ancestors
// of the recorded cells, leaves no picture of a removed segment on any upper level, composes every
// parent with four children as a fresh Regen of them does, empties the record and passes Check; a
// seeded sequence of operations gives the upper levels a full Regen of the same bottom level gives.
// Regen of a selection takes what it rebuilt out of the record; a Cancel keeps what it did not reach.

#include "InChange.h"
#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "StoreSnapshot.h"
#include "TestCatalogue.h"
#include "WorkingFolder.h"
#include "WindowTestTools.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/EmptyRegion.h"
#include "operations/ExternalEdit.h"
#include "operations/MoveRegion.h"
#include "operations/RegenerateChanged.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/SegmentExchange.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "change/ImageUndo.h"
#include "pyramid/SegmentImage.h"
#include "view/ImageView.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

namespace {

constexpr int ImageId = 970171;
constexpr int CopyId = 970172;
constexpr int Levels = 4; // bottom level 3: 8 × 8
constexpr int Bottom = Levels - 1;
constexpr int Tolerance = 8;
const QColor White(255, 255, 255);

using TChange = TChangeRecord::TChange;

// The bottom level full of flat cells, the levels above made by Regen of all of it.
void MakeFullPyramid(TTestEditor &editor, const TPyramidFixture &fixture, QRect bottomCells)
{
    for (int y = bottomCells.top(); y <= bottomCells.bottom(); ++y)
        for (int x = bottomCells.left(); x <= bottomCells.right(); ++x)
            fixture.WriteSegment(Bottom, x, y);
    const auto image = fixture.Open(editor);
    Select(*image->Levels[Bottom], bottomCells);
    InChange(*image->Levels[Bottom], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[Bottom]->Selection());
}

// The record an operation's change leaves when the record was empty: the cells whose file is new or has
// new bytes as written, those whose file went as removed (level 0 is never recorded).
TChangeRecord RecordOfDifference(const TStore &before, const TStore &after)
{
    std::map<std::pair<int, TChange>, std::vector<QPoint>> cells;
    for (const auto &[cell, bytes] : after)
        if (!before.count(cell) || before.at(cell) != bytes)
            cells[{cell.Level, TChange::Written}].emplace_back(cell.X, cell.Y);
    for (const auto &[cell, bytes] : before)
        if (!after.count(cell))
            cells[{cell.Level, TChange::Removed}].emplace_back(cell.X, cell.Y);
    TChangeRecord record;
    for (const auto &[key, list] : cells)
        record.Add(key.first, list, key.second);
    return record;
}

// Runs an operation on a freshly opened image; its change hands the cells to the record.
void Run(TTestEditor &editor, const TPyramidFixture &fixture, const std::function<void(TSegmentImage &)> &operation)
{
    const auto image = fixture.Open(editor);
    operation(*image);
}

// The cells of an upper level that the view marks as stale: those with a pixel of the mark's colour
// when the level is painted whole at the smallest zoom.
std::set<TCell> MarkedCells(TSegmentImage &image, int level)
{
    TImageLevel &shown = *image.Levels[size_t(level)];
    const qint64 s = shown.CellSize();
    QImage view(int(s * shown.Division), int(s * shown.Division), QImage::Format_RGB32);
    {
        QPainter painter(&view);
        TImageView(image).DrawSettled(shown, painter, 0, 0, view.width(), view.height());
    }
    std::set<TCell> marked;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            if (view.pixel(x, y) == TImageLevel::StaleMarkColour)
                marked.insert({level, int(x / s), int(y / s)});
    return marked;
}

// The ancestors of the recorded cells, as Regen changed is to write or remove them.
std::set<TCell> AncestorsOfRecorded(const TChangeRecord &record)
{
    std::set<TCell> ancestors;
    for (int level = record.DeepestLevel(); level >= 1; --level)
        for (const auto &changed : record.CellsOf(level))
            for (int up = level - 1, d = 1; up >= 0; --up, ++d)
                ancestors.insert({up, changed.Cell.x() >> d, changed.Cell.y() >> d});
    return ancestors;
}

// The cells whose file differs between two stores (new, gone or other bytes).
std::set<TCell> Differences(const TStore &a, const TStore &b)
{
    std::set<TCell> cells;
    for (const auto &[cell, bytes] : a)
        if (!b.count(cell) || b.at(cell) != bytes)
            cells.insert(cell);
    for (const auto &[cell, bytes] : b)
        if (!a.count(cell))
            cells.insert(cell);
    return cells;
}

// What Regen makes of four children alone: the same bytes in a two-level image of its own.
QByteArray FreshComposition(TTestEditor &editor, const TStore &store, const TCell &parent)
{
    const TPyramidFixture scratch(CopyId, 2);
    for (int q = 0; q < 4; ++q) {
        const QPoint c(q % 2, q / 2);
        FileSystem::WriteFileAtomically(scratch.SegmentPath(1, c.x(), c.y()),
                                        store.at({parent.Level + 1, parent.X * 2 + c.x(), parent.Y * 2 + c.y()}));
    }
    const auto image = scratch.Open(editor);
    Select(*image->Levels[1], QRect(0, 0, 2, 2));
    InChange(*image->Levels[1], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[1]->Selection());
    return FileSystem::ReadWholeFile(FileSystem::ExistingSpelling(scratch.SegmentPath(0, 0, 0)));
}

// Every parent whose four children have files is what a fresh Regen of them makes.
bool ParentsComposeTheirChildren(TTestEditor &editor, const TStore &store)
{
    for (const auto &[cell, bytes] : store) {
        if (cell.Level == Bottom)
            continue;
        bool four = true;
        for (int q = 0; q < 4; ++q)
            four = four && store.count({cell.Level + 1, cell.X * 2 + q % 2, cell.Y * 2 + q / 2});
        if (four && FreshComposition(editor, store, cell) != bytes) {
            qWarning() << "parent" << cell.Level << cell.X << cell.Y << "differs from its children's composition";
            return false;
        }
    }
    return true;
}

// Where a removed bottom cell that is still empty lies, every upper level shows white.
bool RemovedCellsAreWhiteAbove(const TPyramidFixture &fixture, const TStore &store, const std::set<TCell> &removed)
{
    for (const TCell &gone : removed) {
        if (gone.Level != Bottom || store.count(gone))
            continue;
        for (int level = Bottom - 1; level >= 0; --level) {
            const int d = Bottom - level, side = 256 >> d;
            if (side < 16)
                break;
            const QString file = FileSystem::ExistingSpelling(fixture.SegmentPath(level, gone.X >> d, gone.Y >> d));
            if (file.isEmpty())
                continue; // removed with it
            const QImage picture = ReadPicture(file);
            const QRect area((gone.X % (1 << d)) * side + side / 4, (gone.Y % (1 << d)) * side + side / 4, side / 2, side / 2);
            if (!Near(MeanColour(picture, area), White, Tolerance)) {
                qWarning() << "level" << level << "still shows removed cell" << gone.X << gone.Y << MeanColour(picture, area);
                return false;
            }
        }
    }
    return true;
}

// Imports one flat segment into an empty cell of level.
void ImportOne(TImageLevel &level, QPoint cell, QColor colour)
{
    QTemporaryDir source;
    FileSystem::WriteFileAtomically(source.filePath(QStringLiteral("x0y0.jpg")), FlatJpeg(colour));
    Select(level, QRect(cell, cell));
    InChange(level, QStringLiteral("Import"), ImportSegments, level.Selection(), source.path());
}

} // namespace

class TestRegenChanged : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rebuildsExactlyTheAncestors_data();
    void rebuildsExactlyTheAncestors();
    void sameAsAFullRegenWhereTheSubtreeIsComplete();
    void regenOfASelectionTakesOutWhatItRebuilt();
    void cancelKeepsWhatWasNotReached();

private:
    std::unique_ptr<TTestEditor> Editor;
    std::optional<TWorkingFolder> Working;
};

void TestRegenChanged::initTestCase()
{
    Editor = std::make_unique<TTestEditor>();
    // Edit writes its picture into ExportedRegions/ of the working folder, the bounds come from its
    // Morvelt.ini.
    Working.emplace();
}

void TestRegenChanged::cleanupTestCase()
{
    Working.reset();
}

void TestRegenChanged::rebuildsExactlyTheAncestors_data()
{
    QTest::addColumn<QRect>("bottomCells"); // what the pyramid is made of
    QTest::addColumn<std::function<void(TSegmentImage &)>>("operation");
    const QRect full(0, 0, 8, 8), leftHalf(0, 0, 4, 8);
    // Undo puts back what an Empty removed; the other operations start from the pyramid as it is made.
    QTest::newRow("Empty") << full << std::function<void(TSegmentImage &)>([](TSegmentImage &image) {
        InChange(*image.Levels[Bottom], QStringLiteral("Empty"), EmptySegments, TCellRect{2, 2, 5, 4});
    });
    QTest::newRow("Move away") << full << std::function<void(TSegmentImage &)>([](TSegmentImage &image) {
        InChange(*image.Levels[Bottom], QStringLiteral("Empty"), EmptySegments, TCellRect{4, 5, 7, 7});
        InChange(*image.Levels[Bottom], QStringLiteral("Move"), MoveSegments, TCellRect{1, 1, 4, 3}, 3, 4, false);
    });
    QTest::newRow("Move into cells without ancestors") << leftHalf << std::function<void(TSegmentImage &)>([](TSegmentImage &image) {
        InChange(*image.Levels[Bottom], QStringLiteral("Move"), MoveSegments, TCellRect{0, 0, 3, 2}, 4, 5, false);
    });
    QTest::newRow("Edit answered No") << full << std::function<void(TSegmentImage &)>([](TSegmentImage &image) {
        QTemporaryDir paint;
        qputenv("MORVELT_PAINT_PROGRAM", SavingPaintProgram(paint).toUtf8());
        Select(*image.Levels[Bottom], QRect(3, 3, 2, 2));
        const bool saved = InChange(*image.Levels[Bottom], QStringLiteral("Edit"), EditRegion, image.Levels[Bottom]->Selection());
        qunsetenv("MORVELT_PAINT_PROGRAM");
        QVERIFY(saved);
    });
    QTest::newRow("Import") << leftHalf << std::function<void(TSegmentImage &)>([](TSegmentImage &image) {
        QTemporaryDir source;
        for (const QString &name : {QStringLiteral("x0y0.jpg"), QStringLiteral("x1y0.jpg"), QStringLiteral("x1y2.jpg")})
            FileSystem::WriteFileAtomically(source.filePath(name), FlatJpeg(QColor(30, 60, 90)));
        Select(*image.Levels[Bottom], QRect(5, 4, 1, 1));
        QCOMPARE(InChange(*image.Levels[Bottom], QStringLiteral("Import"), ImportSegments, image.Levels[Bottom]->Selection(), source.path()), 3);
    });
    QTest::newRow("Undo") << full << std::function<void(TSegmentImage &)>([](TSegmentImage &image) { UndoLastStep(image); });
    QTest::newRow("Degen") << leftHalf << std::function<void(TSegmentImage &)>([](TSegmentImage &image) {
        InChange(*image.Levels[Bottom], QStringLiteral("Empty"), EmptySegments, TCellRect{1, 1, 1, 1});
        Select(*image.Levels[Bottom - 1], QRect(0, 0, 2, 2));
        InChange(*image.Levels[Bottom - 1], QStringLiteral("Degen"), DegenerateToDownLevel, image.Levels[Bottom - 1]->Selection());
    });
}

void TestRegenChanged::rebuildsExactlyTheAncestors()
{
    QFETCH(QRect, bottomCells);
    QFETCH(std::function<void(TSegmentImage &)>, operation);
    const TPyramidFixture fixture(ImageId, Levels);
    MakeFullPyramid(*Editor, fixture, bottomCells);
    QVERIFY(fixture.Open(*Editor)->Changes().IsEmpty());
    if (QByteArray(QTest::currentDataTag()) == "Undo")
        Run(*Editor, fixture, [](TSegmentImage &image) { InChange(*image.Levels[Bottom], QStringLiteral("Empty"), EmptySegments, TCellRect{6, 0, 7, 1}); });
    // The cells Undo puts back are recorded again, as written.
    const TStore initial = ReadStore(fixture);
    Run(*Editor, fixture, operation);

    // The change recorded exactly what it did to the store, and the view marks exactly the ancestors.
    const auto image = fixture.Open(*Editor);
    QCOMPARE(image->Changes(), RecordOfDifference(initial, ReadStore(fixture)));
    const std::set<TCell> ancestors = AncestorsOfRecorded(image->Changes());
    QVERIFY(!ancestors.empty());
    std::set<TCell> marked;
    for (int level = 0; level < Bottom; ++level)
        marked.merge(MarkedCells(*image, level));
    QCOMPARE(marked, ancestors);
    const TStore before = ReadStore(fixture);
    const qint64 count = InChange(*image, QStringLiteral("Regen changed"), RegenerateChanged);
    const TStore after = ReadStore(fixture);

    // Exactly the ancestors were written or removed (a rebuilt parent may come out with its old bytes).
    const std::set<TCell> touched = Differences(before, after);
    QVERIFY(std::includes(ancestors.begin(), ancestors.end(), touched.begin(), touched.end()));
    QCOMPARE(count, qint64(ancestors.size()));
    QVERIFY(image->Changes().IsEmpty());
    QVERIFY(TChangeRecord::Load(fixture.Folder).IsEmpty());
    for (int level = 0; level < Bottom; ++level)
        QVERIFY(MarkedCells(*image, level).empty());
    TSegmentImage::TMissingParent missing;
    QVERIFY(image->CheckValidity(missing));
    QVERIFY(ParentsComposeTheirChildren(*Editor, after));
    QVERIFY(RemovedCellsAreWhiteAbove(fixture, after, Differences(initial, before)));
}

void TestRegenChanged::sameAsAFullRegenWhereTheSubtreeIsComplete()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const TPyramidFixture fixture(ImageId, Levels);
    MakeFullPyramid(*Editor, fixture, QRect(0, 0, 6, 8));
    for (int step = 0; step < 30; ++step) {
        const int kind = random.bounded(4);
        const int x = random.bounded(8), y = random.bounded(8), w = 1 + random.bounded(3), h = 1 + random.bounded(3);
        const int x2 = std::min(7, x + w - 1), y2 = std::min(7, y + h - 1);
        Run(*Editor, fixture, [&](TSegmentImage &image) {
            TImageLevel &bottom = *image.Levels[Bottom];
            switch (kind) {
            case 0:
                InChange(bottom, QStringLiteral("Empty"), EmptySegments, TCellRect{x, y, x2, y2});
                break;
            case 1: // a move wherever it is allowed
                try {
                    InChange(bottom, QStringLiteral("Move"), MoveSegments, TCellRect{x, y, x2, y2}, random.bounded(-3, 4), random.bounded(-3, 4), false);
                } catch (const TMorveltError &) {
                }
                break;
            case 2: // an Import of one segment wherever the cell is empty
                try {
                    ImportOne(bottom, QPoint(x, y), QColor::fromHsv(random.bounded(360), 200, 200));
                } catch (const TMorveltError &) {
                }
                break;
            default: {
                TImageLevel &above = *image.Levels[Bottom - 1];
                Select(above, QRect(QPoint(x / 2, y / 2), QPoint(x2 / 2, y2 / 2)));
                InChange(above, QStringLiteral("Degen"), DegenerateToDownLevel, above.Selection());
            }
            }
        });
    }
    InChange(*fixture.Open(*Editor), QStringLiteral("Regen changed"), RegenerateChanged);
    const TStore changed = ReadStore(fixture);

    // The same bottom level in an image of its own, its upper levels made by Regen of all of it.
    const TPyramidFixture copy(CopyId, Levels);
    for (const auto &[cell, bytes] : changed)
        if (cell.Level == Bottom)
            FileSystem::WriteFileAtomically(copy.SegmentPath(Bottom, cell.X, cell.Y), bytes);
    {
        const auto image = copy.Open(*Editor);
        Select(*image->Levels[Bottom], QRect(0, 0, 8, 8));
        InChange(*image->Levels[Bottom], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[Bottom]->Selection());
    }
    const TStore full = ReadStore(copy);
    int compared = 0;
    for (const auto &[cell, bytes] : full) {
        const int d = Bottom - cell.Level;
        bool complete = true;
        for (int y = cell.Y << d; y < (cell.Y + 1) << d; ++y)
            for (int x = cell.X << d; x < (cell.X + 1) << d; ++x)
                complete = complete && changed.count({Bottom, x, y});
        if (!complete || d == 0)
            continue;
        ++compared;
        QVERIFY2(changed.count(cell) && changed.at(cell) == bytes,
                 qPrintable(QStringLiteral("seed %1: level %2 cell (%3, %4)").arg(seed).arg(cell.Level).arg(cell.X).arg(cell.Y)));
    }
    qInfo("seed %u: %d parents with complete subtrees compared", seed, compared);
    TSegmentImage::TMissingParent missing;
    QVERIFY2(fixture.Open(*Editor)->CheckValidity(missing), qPrintable(QStringLiteral("seed %1").arg(seed)));
}

void TestRegenChanged::regenOfASelectionTakesOutWhatItRebuilt()
{
    const TPyramidFixture fixture(ImageId, Levels);
    MakeFullPyramid(*Editor, fixture, QRect(0, 0, 8, 8));
    Run(*Editor, fixture, [](TSegmentImage &image) {
        for (QPoint cell : {QPoint(1, 1), QPoint(6, 6), QPoint(3, 0)})
            InChange(*image.Levels[Bottom], QStringLiteral("Empty"), EmptySegments, TCellRect::Cell(cell.x(), cell.y()));
        ImportOne(*image.Levels[Bottom], QPoint(1, 1), Qt::blue);
        ImportOne(*image.Levels[Bottom], QPoint(6, 6), Qt::blue);
    });
    const auto image = fixture.Open(*Editor);
    // Regen of the left half: the written cell there leaves the record; the removed one stays (Regen
    // fills its quarter from the old picture), and so does the cell outside the selection.
    Select(*image->Levels[Bottom], QRect(0, 0, 4, 8));
    InChange(*image->Levels[Bottom], QStringLiteral("Regen"), RegenerateUpLevels, image->Levels[Bottom]->Selection());
    QCOMPARE(image->Changes().ChangeOf(Bottom, QPoint(1, 1)), std::nullopt);
    QCOMPARE(image->Changes().ChangeOf(Bottom, QPoint(3, 0)), std::optional(TChange::Removed));
    QCOMPARE(image->Changes().ChangeOf(Bottom, QPoint(6, 6)), std::optional(TChange::Written));
    QCOMPARE(image->Changes().Count(), 2);
    QCOMPARE(TChangeRecord::Load(fixture.Folder), image->Changes());
}

void TestRegenChanged::cancelKeepsWhatWasNotReached()
{
    const TPyramidFixture fixture(ImageId, Levels);
    MakeFullPyramid(*Editor, fixture, QRect(0, 0, 8, 8));
    Run(*Editor, fixture, [](TSegmentImage &image) { InChange(*image.Levels[Bottom], QStringLiteral("Empty"), EmptySegments, TCellRect{0, 0, 7, 0}); });
    const auto image = fixture.Open(*Editor);
    // The operator stops it after the first parents.
    class TStopAfter : public IOperationProgress {
    public:
        void Step() override { ++Done; }
        bool Cancelled() const override { return Done >= 2; }
        std::atomic<int> Done{0};
    };
    struct TStoppingEditor : TTestEditor {
        using TTestEditor::StartProgress;
        std::unique_ptr<IOperationProgress> StartProgress(const QString &, qint64, TCancel) override
        {
            return std::make_unique<TStopAfter>();
        }
    } editor;
    const auto stopped = fixture.Open(editor);
    InChange(*stopped, QStringLiteral("Regen changed"), RegenerateChanged);
    // What the stopped run did not reach waits: the record still names cells, marks stay above them.
    QVERIFY(!stopped->Changes().IsEmpty());
    QVERIFY(stopped->Changes().HasChangedDescendants(0, QPoint(0, 0)));
    // A second run finishes the work.
    InChange(*image, QStringLiteral("Regen changed"), RegenerateChanged);
    QVERIFY(image->Changes().IsEmpty());
    TSegmentImage::TMissingParent missing;
    QVERIFY(image->CheckValidity(missing));
    QVERIFY(ParentsComposeTheirChildren(*Editor, ReadStore(fixture)));
}

QTEST_MAIN(TestRegenChanged)
#include "tst_regenchanged.moc"
