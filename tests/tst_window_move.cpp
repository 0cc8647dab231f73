// Moving the selection in the editor window: the drag picture over the view, the drop with its
// questions, and the Move command with scripted Move-to answers; the real window, offscreen, on real
// segment files and the test catalogue.

#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "pyramid/SegmentImage.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

// Drives the window with synthetic mouse events and button clicks, answers its dialogs from queues
// filled beforehand, and checks what was painted, asked and stored. The rows of the data functions
// give the files, the selection and the expected outcome; TOpenImage turns them into an open
// window and keeps a snapshot of the store. After a drop or a Move command the store is read again
// and compared with that snapshot moved by the expected shift. Answers must be queued before the
// action, because the dialogs come up while the release or the click is still being handled.
constexpr int ImageId = 980101;
// Levels 0 to 4: at base cell size 16 the bottom level is 16 x 16 cells of 16 pixels.
constexpr int Levels = 5;
// At 16-pixel cells the bottom grid is 256 pixels wide and fits in here; the auto-scroll test
// needs a wider grid and zooms to 32.
const QSize Area(400, 400);
// Both questions are compared as whole strings, so the blank before the question mark counts too.
const QString MoveQuestion = QStringLiteral("Do you want to move the selected segments ?");
const QString DownQuestion = QStringLiteral("Move including a down level segments ?");
constexpr int JpegTolerance = 8;

// Compares channel by channel with the bound included and alpha ignored: against 128, a value of
// 120 passes and 119 fails. Outlines, grey cells and untouched view pixels are compared exactly
// instead.
bool Near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) <= JpegTolerance &&
           std::abs(qGreen(actual) - expected.green()) <= JpegTolerance &&
           std::abs(qBlue(actual) - expected.blue()) <= JpegTolerance;
}

// Counts the paint area's paint events.
// The image with files written, open in the window showing level shown with the selection given; the
// auto-scroll timer only ticks when a test says so.
struct TOpenImage {
    // Window is bound to the object Fixture holds, so Fixture has to be declared, and thus built,
    // before it. A missing selection leaves the level as opening it left it.
    TOpenImage(const QString &files, int shown, std::optional<QRect> selection)
        : Pyramid(ImageId, Levels), Fixture(Area), Window(*Fixture.Window)
    {
        WriteCells(Pyramid, CellList(files));
        // The snapshot is taken before the window opens the folder, so a change made by merely
        // opening or showing the image would be noticed as well.
        Before = ReadStore(Pyramid);
        // Stopped before the image opens, so no tick can scroll the view between two steps of a
        // test.
        Window.MouseControlUpdater->stop();
        Fixture.Open(Pyramid.Folder);
        Window.tbLevels->SetPosition(shown);
        // The level has to be shown first, because the selection goes to whatever CurLevel points
        // at.
        if (selection)
            Select(*Window.CurLevel, *selection);
        Window.RepaintNow();
        Fixture.Dialogs.Shown.clear();
    }

    // Picks the confirmations out of what was shown, in the order they came. Errors and the
    // Move-to dialog are left out; the tests check those separately.
    QStringList Questions() const
    {
        QStringList questions;
        for (const TScriptedDialogs::TShown &shown : Fixture.Dialogs.Shown)
            if (shown.What == TScriptedDialogs::TShown::Confirm)
                questions.append(shown.Text);
        return questions;
    }

    // The answers are queued in the order of the questions. A row may queue more than it expects
    // to be used; a question too many then shows in Questions().
    void Answer(const QList<bool> &answers)
    {
        for (bool yes : answers)
            Fixture.Dialogs.ConfirmAnswers.enqueue(yes);
    }

    // The centre of a cell of the current level on the paint area.
    QPoint CentreOf(QPoint cell) const
    {
        // At 16-pixel cells and offset 0, cell (1, 1) gives the point (24, 24). The result may lie
        // outside the paint area when the view is scrolled.
        const int s = Window.CurLevel->CellSize();
        return QPoint(int(cell.x() * s - Window.OffsetX + s / 2), int(cell.y() * s - Window.OffsetY + s / 2));
    }

    void PressAt(QPoint cell) { QTest::mousePress(Window.PaintBox, Qt::LeftButton, Qt::NoModifier, CentreOf(cell)); }
    void MoveTo(QPoint cell)
    {
        const QPoint at = CentreOf(cell);
        // The event is built by hand to say that the left button is held while no button changes,
        // which is what a move during a drag looks like. sendEvent returns after the handler has
        // run, so the drag state can be checked at once.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(Window.PaintBox->mapToGlobal(at)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Window.PaintBox, &move);
    }
    void ReleaseAt(QPoint cell) { QTest::mouseRelease(Window.PaintBox, Qt::LeftButton, Qt::NoModifier, CentreOf(cell)); }

    // Members are destroyed in reverse order: the window fixture goes before the image whose
    // folder it has open.
    TPyramidFixture Pyramid;
    TWindowFixture Fixture;
    TfmMorvelt &Window;
    // The store as written by the constructor. Expected results are derived from it, and a refused
    // or unfinished move must leave the files equal to it.
    TStore Before;
};

// Entries read level:column,row. The first four fill BottomSelection; 4:9,9 lies outside it and
// must stay where it is in every move.
const QString BottomBlock = QStringLiteral("4:1,1 4:2,1 4:1,2 4:2,2 4:9,9");
// QRect takes a corner and a size here, so this covers columns 1 to 2 and rows 1 to 2.
const QRect BottomSelection(1, 1, 2, 2);

} // namespace

// Qt Test runs a slot once for each row its _data partner adds. The slots share no window: each
// run opens its own, so their order does not matter.
class TestWindowMove : public QObject {
    Q_OBJECT

private slots:
    void dragPicture_data();
    void dragPicture();
    void dragPictureFollowsAutoScroll();
    void dragOfAllOnAHugeLevelTouchesOnlyVisibleCells();
    void drop_data();
    void drop();
    void moveCommand_data();
    void moveCommand();
};

// The press at from has to hit the selection, or no drag starts. What counts for the picture is to
// minus from: in the second row (5, 2) to (2, 5) is a shift of (-3, 3), which puts the corner (4,
// 1) at (1, 4).
void TestWindowMove::dragPicture_data()
{
    QTest::addColumn<int>("baseCellSize");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");

    QTest::newRow("bottom level, two cells right")
        << 16 << QPointF(0, 0) << 4 << BottomBlock << BottomSelection << QPoint(1, 1) << QPoint(3, 1);
    // Three of the four selected cells have files; (4, 2) has none and is the one expected to be
    // grey.
    QTest::newRow("an empty cell shows grey, down and left")
        << 16 << QPointF(-20, -10) << 4 << QStringLiteral("4:4,1 4:5,1 4:5,2") << QRect(4, 1, 2, 2) << QPoint(5, 2)
        << QPoint(2, 5);
    // The shift is (2, 1), so the left edge is 16 * 3 + 2.5 = 50.5 and the top edge 16 * 2 - 3.5 =
    // 28.5. Ties to even give 50 and 28, where rounding halves up would give 51 and 29.
    QTest::newRow("offset ties round to even") << 16 << QPointF(-2.5, 3.5) << 4 << BottomBlock << BottomSelection
                                               << QPoint(2, 2) << QPoint(4, 3);
    // Here the ties go opposite ways: 17 * 4 + 0.5 = 68.5 becomes 68, and 17 * 2 - 0.5 = 33.5
    // becomes 34. Neither plain truncation nor rounding up gets both right.
    QTest::newRow("an odd cell size with a tie") << 17 << QPointF(-0.5, 0.5) << 4 << BottomBlock << BottomSelection
                                                 << QPoint(1, 1) << QPoint(4, 2);
    // Two levels above the bottom a cell is 64 pixels wide. The picture starts at 64 * 0 - 100 =
    // -100 and is 128 wide, so its columns up to pixel 27 show.
    QTest::newRow("partly off the paint area, larger cells")
        << 16 << QPointF(100, 0) << 2 << QStringLiteral("2:1,0 2:2,0 2:1,1") << QRect(1, 0, 2, 2) << QPoint(2, 0)
        << QPoint(1, 0);
}

// During the drag the picture of the selection lies over the view at the shifted cells: grey, each
// segment's picture stretched to its cell, a red outline; the rest of the view as it was.
void TestWindowMove::dragPicture()
{
    QFETCH(int, baseCellSize);
    QFETCH(QPointF, offset);
    QFETCH(int, level);
    QFETCH(QString, files);
    QFETCH(QRect, selection);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);

    TOpenImage open(files, level, selection);
    TfmMorvelt &window = open.Window;
    window.tbScale->SetPosition(baseCellSize);
    // Set after the zoom, so that the offsets being painted are those of the row whatever the zoom
    // does to them.
    window.OffsetX = offset.x();
    window.OffsetY = offset.y();
    // The reference for the pixels outside the drag picture; it has to be grabbed before the
    // press.
    const QImage view = open.Fixture.Grab();

    open.PressAt(from);
    QVERIFY(window.Dragging);
    open.MoveTo(to);
    QCOMPARE(QPoint(window.DragX, window.DragY), to);
    const QImage dragged = open.Fixture.Grab();

    const qint64 s = window.CurLevel->CellSize();
    const QPoint shift = to - from;
    // nearbyint rounds ties to even in the default rounding mode. The offset is subtracted before
    // rounding, and the size is a whole number of cells, so the edges cannot drift apart by a
    // pixel.
    const QRect picture(int(std::nearbyint(double(s * (selection.left() + shift.x())) - offset.x())),
                        int(std::nearbyint(double(s * (selection.top() + shift.y())) - offset.y())),
                        int(s * selection.width()), int(s * selection.height()));
    const QImage mark = BackgroundWithCentreMark(Area);
    const QRgb markColour = qRgb(255, 0, 0);
    int cellPixels = 0;
    for (int y = 0; y < Area.height(); ++y)
        for (int x = 0; x < Area.width(); ++x) {
            const QRgb pixel = dragged.pixel(x, y);
            // Tested before the other cases because the centre mark is expected on top of the drag
            // picture. Inside the picture its red pixels would otherwise fail the colour check of
            // their cell.
            const bool marked = mark.pixel(x, y) == markColour;
            const QString where = QStringLiteral("(%1, %2)").arg(x).arg(y);
            if (marked) {
                QVERIFY2(pixel == markColour, qPrintable(where));
            } else if (!picture.contains(x, y)) {
                QVERIFY2(pixel == view.pixel(x, y), qPrintable(where));
            } else if (x == picture.left() || x == picture.right() || y == picture.top() || y == picture.bottom()) {
                // QRect::right() and bottom() are the last pixels inside, so the outline is one
                // pixel wide and lies within the picture, over the edge cells.
                QVERIFY2(pixel == qRgb(255, 0, 0), qPrintable(where));
            } else {
                // Maps the pixel back to the cell being dragged, not the one under it. With the
                // picture at 48 and 16-pixel cells, x = 70 gives (70 - 48) / 16 = 1, the second
                // selected column.
                const QPoint cell(selection.left() + int((x - picture.left()) / s),
                                  selection.top() + int((y - picture.top()) / s));
                const bool hasFile = open.Before.count({level, cell.x(), cell.y()});
                QVERIFY2(hasFile ? Near(pixel, TPyramidFixture::CellColour(level, cell.x(), cell.y()))
                                 : pixel == qRgb(128, 128, 128),
                         qPrintable(where));
                ++cellPixels;
            }
        }
    // Without this a picture lying wholly off the paint area would pass, as no cell pixel would
    // have been compared.
    QVERIFY(cellPixels > 0);
    // Nothing moved yet.
    QVERIFY(ReadStore(open.Pyramid) == open.Before);
    QCOMPARE(Selection(*window.CurLevel), selection);
    QCOMPARE(open.Fixture.Dialogs.Errors(), QStringList());
}

// Held near the right edge during a drag, the view scrolls a cell per tick, the drag target follows,
// and the picture is drawn at the new target.
void TestWindowMove::dragPictureFollowsAutoScroll()
{
    // The press on cell (1, 1) fixes the drag start, so a target column of 12 means a shift of 11.
    TOpenImage open(BottomBlock, 4, BottomSelection);
    TfmMorvelt &window = open.Window;
    // Cells of 32 pixels: the grid is 512 pixels wide, wider than the paint area.
    window.tbScale->SetPosition(32);
    window.OffsetX = 0;
    window.OffsetY = 0;
    open.PressAt(QPoint(1, 1));
    // Pixel 392 lies in column 392 / 32 = 12. The centre of that cell would be pixel 400, already
    // outside the area, so MoveTo cannot be used here.
    const QPoint nearEdge(Area.width() - 8, 48);
    QMouseEvent move(QEvent::MouseMove, QPointF(nearEdge), QPointF(window.PaintBox->mapToGlobal(nearEdge)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.PaintBox, &move);
    QCOMPARE(QPoint(window.DragX, window.DragY), QPoint(12, 1));
    QVERIFY(window.AutoScroll);

    // The stopped timer is replaced by a direct call, which makes exactly one tick. The unmoved
    // pointer is then over (392 + 32) / 32 = column 13.
    window.MouseControlUpdaterTimer();
    QCOMPARE(window.OffsetX, 32.0);
    QCOMPARE(QPoint(window.DragX, window.DragY), QPoint(13, 1));
    const QImage dragged = open.Fixture.Grab();
    // The picture's left edge: cell 1 + 12 at 32 pixels, less the offset.
    QCOMPARE(dragged.pixel(32 * 13 - 32, 40), qRgb(255, 0, 0));
    // Eight pixels inside the outline, so the segment's own picture is compared and not the red
    // edge.
    QVERIFY(Near(dragged.pixel(32 * 13 - 32 + 8, 40), TPyramidFixture::CellColour(4, 1, 1)));
    QVERIFY(window.Dragging);
}

// "All" on a level of 4096 x 4096 cells at the largest zoom: the dragged picture would be a million
// pixels a side; drawn for the paint area, it reads and decodes only the cells that show.
void TestWindowMove::dragOfAllOnAHugeLevelTouchesOnlyVisibleCells()
{
    // With 13 levels, the last one, level 12, has 2 to the power 12 = 4096 cells a side.
    const TPyramidFixture pyramid(ImageId + 1, 13);
    // Nine files around the cells that will show; the rest of the huge level is empty.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            pyramid.WriteSegment(12, 100 + x, 200 + y);
    TWindowFixture fixture(Area);
    TfmMorvelt &window = *fixture.Window;
    window.MouseControlUpdater->stop();
    fixture.Open(pyramid.Folder);
    window.tbLevels->SetPosition(12);
    window.tbScale->SetPosition(256);
    TImageLevel &level = *window.CurLevel;
    QCOMPARE(level.CellSize(), 256);
    // Puts the corner of cell (100, 200) at the corner of the paint area.
    window.OffsetX = 256.0 * 100;
    window.OffsetY = 256.0 * 200;
    window.bbSelectAll->click();
    // The baseline is taken before the drag, so the difference at the end is what the press, the
    // move and the grab added.
    const std::size_t objectsOfTheView = level.SegmentObjectCount();

    // Press in cell (100, 200), drag one cell right and one down.
    QTest::mousePress(window.PaintBox, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QVERIFY(window.Dragging);
    // One cell is 256 pixels here, so this is the same spot one cell further on both axes.
    const QPoint to(10 + 256, 10 + 256);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(window.PaintBox->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.PaintBox, &move);
    QCOMPARE(QPoint(window.DragX, window.DragY), QPoint(101, 201));
    const QImage dragged = fixture.Grab();

    // Cell (100, 200) now shows at the second cell of the view: the picture's cell (99, 199) is empty
    // there and (100, 200) lies one cell further.
    QCOMPARE(dragged.pixel(128, 128), qRgb(128, 128, 128));
    QVERIFY(Near(dragged.pixel(256 + 128, 256 + 128), TPyramidFixture::CellColour(12, 100, 200)));
    // A 400-pixel view of 256-pixel cells shows at most 3 x 3 cells: the drag picture touches no more.
    QVERIFY2(level.SegmentObjectCount() - objectsOfTheView <= 9,
             qPrintable(QStringLiteral("%1 then %2").arg(objectsOfTheView).arg(level.SegmentObjectCount())));
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
}

// The moved column decides whether to minus from is applied to the expected files and selection;
// withDown says whether the levels below go along.
void TestWindowMove::drop_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<bool>("withDown");
    QTest::addColumn<QString>("error");

    const QStringList first{MoveQuestion};
    const QStringList both{MoveQuestion, DownQuestion};
    // The second Yes is there to be left over: on the bottom level nothing can lie below, so
    // asking about it would be an error.
    QTest::newRow("bottom level, Yes: moved, no second question")
        << BottomBlock << 4 << BottomSelection << QPoint(1, 1) << QPoint(3, 1) << QList<bool>{true, true} << first
        << true << false << QString();
    QTest::newRow("bottom level, No: nothing moves")
        << BottomBlock << 4 << BottomSelection << QPoint(2, 2) << QPoint(4, 4) << QList<bool>{false} << first << false
        << false << QString();
    QTest::newRow("dropped on the start cell: nothing asked")
        << BottomBlock << 4 << BottomSelection << QPoint(1, 1) << QPoint(1, 1) << QList<bool>{true} << QStringList()
        << false << false << QString();
    // Cell (1, 1) of level 3 covers (2, 2) to (3, 3) on level 4. The shift (1, -1) doubles to (2,
    // -2) there, so 4:2,2 goes to 4:4,0, while 4:0,0 lies under another cell and stays.
    QTest::newRow("segments below, Yes and Yes: moved with them")
        << QStringLiteral("3:1,1 4:2,2 4:3,3 4:0,0") << 3 << QRect(1, 1, 1, 1) << QPoint(1, 1) << QPoint(2, 0)
        << QList<bool>{true, true} << both << true << true << QString();
    // No to the second question does not move the upper segment alone: the move is refused with an
    // error.
    QTest::newRow("segments below, Yes and No: they hold the move")
        << QStringLiteral("3:1,1 4:2,2 4:3,3") << 3 << QRect(1, 1, 1, 1) << QPoint(1, 1) << QPoint(2, 0)
        << QList<bool>{true, false} << both << false << false
        << QStringLiteral("source place has a down level segments.");
    // The two selected cells cover columns 2 to 5 and rows 2 to 3 of level 4. The file 4:0,0 is
    // outside that, so a lower level with files elsewhere does not bring the second question.
    QTest::newRow("nothing below: one question")
        << QStringLiteral("3:1,1 3:2,1 4:0,0") << 3 << QRect(1, 1, 2, 1) << QPoint(2, 1) << QPoint(2, 3)
        << QList<bool>{true, true} << first << true << false << QString();
    // The target is checked after the question: Yes is given first and the refusal follows.
    QTest::newRow("onto a segment: refused, nothing moved")
        << QStringLiteral("4:1,1 4:3,1") << 4 << QRect(1, 1, 1, 1) << QPoint(1, 1) << QPoint(3, 1)
        << QList<bool>{true} << first << false << false << QStringLiteral("target place has a non-empty segments.");
}

// Press inside the selection, move, release: the questions, the files, the selection; the drag ends and
// the view is painted again after every drop.
void TestWindowMove::drop()
{
    QFETCH(QString, files);
    QFETCH(int, level);
    QFETCH(QRect, selection);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, moved);
    QFETCH(bool, withDown);
    QFETCH(QString, error);

    TOpenImage open(files, level, selection);
    TfmMorvelt &window = open.Window;
    open.Answer(answers);
    open.PressAt(from);
    open.MoveTo(to);
    // Created after the move, so that paints caused by the drag itself are not counted for the
    // drop.
    const TPaintCounter counter(window.PaintBox);
    open.ReleaseAt(to);

    QCOMPARE(open.Questions(), questions);
    QCOMPARE(open.Fixture.Dialogs.Errors(), error.isEmpty() ? QStringList() : QStringList{error});
    // A refused or declined drop becomes a shift of zero, which makes the expected store the
    // snapshot and leaves the expected selection in place.
    const QPoint shift = moved ? to - from : QPoint(0, 0);
    const TStore expected = Moved(open.Before, level, selection, shift, withDown, Levels);
    // The descriptions are compared first to give a failure something to print; the next check
    // compares the stores themselves.
    QCOMPARE(Describe(ReadStore(open.Pyramid), open.Before), Describe(expected, open.Before));
    QVERIFY(ReadStore(open.Pyramid) == expected);
    QCOMPARE(Selection(*window.CurLevel), selection.translated(shift));
    QVERIFY(!window.Dragging);
    QVERIFY(counter.Paints > 0);
    // The view shows the files where they are now.
    const QImage shown = open.Fixture.Grab();
    // Selected cells are skipped, and so are other levels. After the first row this leaves 4:9,9
    // alone.
    for (const auto &[cell, bytes] : expected)
        if (cell.Level == level && !window.CurLevel->InSelection(cell.X, cell.Y)) {
            // A segment keeps the colour of the cell it was written for. Its bytes are looked up
            // in the snapshot to find that cell, which for a segment that stayed is its own.
            const TCell origin = [&] {
                for (const auto &[was, original] : open.Before)
                    if (original == bytes)
                        return was;
                return cell;
            }();
            QVERIFY(Near(shown.pixel(open.CentreOf(QPoint(cell.X, cell.Y))),
                         TPyramidFixture::CellColour(origin.Level, origin.X, origin.Y)));
        }
}

// The typed numbers name the new cell of the selection's top-left corner, so the expected shift is
// that cell minus the corner. Unlike a drop, the command does not ask the first question.
void TestWindowMove::moveCommand_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<int>("level");
    QTest::addColumn<std::optional<QRect>>("selection");
    QTest::addColumn<QStringList>("typed"); // X and Y, or nothing for closing the dialog
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<bool>("withDown");
    QTest::addColumn<QString>("error");

    const std::optional<QRect> block = BottomSelection;
    const auto typed = [](const char *x, const char *y) { return QStringList{QLatin1String(x), QLatin1String(y)}; };
    QTest::newRow("closed") << BottomBlock << 4 << block << QStringList() << QList<bool>() << QStringList() << QPoint()
                            << false << QString();
    QTest::newRow("both boxes empty") << BottomBlock << 4 << block << typed("", "") << QList<bool>() << QStringList()
                                      << QPoint() << false << QStringLiteral("'' is not a valid integer value.");
    // A leading blank is accepted and $ marks a hexadecimal number: $C is 12, and 12 - 1 gives the
    // shift of 11 on both axes. The next row shows that a trailing blank is refused.
    QTest::newRow("a blank and 12, and $C") << BottomBlock << 4 << block << typed(" 12", "$C") << QList<bool>()
                                            << QStringList() << QPoint(11, 11) << false << QString();
    QTest::newRow("12 and a blank") << BottomBlock << 4 << block << typed("12 ", "1") << QList<bool>() << QStringList()
                                    << QPoint() << false << QStringLiteral("'12 ' is not a valid integer value.");
    QTest::newRow("a bad Y") << BottomBlock << 4 << block << typed("3", "y") << QList<bool>() << QStringList()
                             << QPoint() << false << QStringLiteral("'y' is not a valid integer value.");
    // The corner cell 15 exists, but a selection two cells wide would reach column 16 of a grid
    // that ends at 15.
    QTest::newRow("past the right edge") << BottomBlock << 4 << block << typed("15", "0") << QList<bool>()
                                         << QStringList() << QPoint() << false
                                         << QStringLiteral("target place is out of bound.");
    // The distance from column 1 is -2147483649, which does not fit in 32 bits. The row holds the
    // bounds check to its answer even there.
    QTest::newRow("the smallest integer") << BottomBlock << 4 << block << typed("-2147483648", "0") << QList<bool>()
                                          << QStringList() << QPoint() << false
                                          << QStringLiteral("target place is out of bound.");
    QTest::newRow("its own corner: nothing moves") << BottomBlock << 4 << block << typed("1", "$1") << QList<bool>{true}
                                                   << QStringList() << QPoint() << false << QString();
    // From (1, 1) to (5, 6) the shift is (4, 5), and (8, 10) for the files one level down.
    QTest::newRow("segments below: only the second question")
        << QStringLiteral("3:1,1 4:2,2 4:3,3") << 3 << std::optional<QRect>(QRect(1, 1, 1, 1)) << typed("5", "6")
        << QList<bool>{true} << QStringList{DownQuestion} << QPoint(4, 5) << true << QString();
    QTest::newRow("no selection: nothing moves, nothing asked")
        << QStringLiteral("3:1,1 4:2,2") << 3 << std::optional<QRect>() << typed("5", "6") << QList<bool>{true}
        << QStringList() << QPoint() << false << QString();
}

void TestWindowMove::moveCommand()
{
    QFETCH(QString, files);
    QFETCH(int, level);
    QFETCH(std::optional<QRect>, selection);
    QFETCH(QStringList, typed);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, questions);
    QFETCH(QPoint, shift);
    QFETCH(bool, withDown);
    QFETCH(QString, error);

    TOpenImage open(files, level, selection);
    TfmMorvelt &window = open.Window;
    open.Answer(answers);
    // Rows without typed text queue no answer, which stands for closing the dialog.
    if (!typed.isEmpty())
        open.Fixture.Dialogs.MoveToAnswers.enqueue(std::pair{typed[0], typed[1]});
    const TPaintCounter counter(window.PaintBox);
    window.bbMoveSelectedRegion->click();

    // The constructor cleared the list, so the first entry belongs to this command: the dialog has
    // to come before any question or error.
    QCOMPARE(open.Fixture.Dialogs.Shown.first().What, TScriptedDialogs::TShown::MoveTo);
    QCOMPARE(open.Questions(), questions);
    QCOMPARE(open.Fixture.Dialogs.Errors(), error.isEmpty() ? QStringList() : QStringList{error});
    // Without a selection the region is empty and the row's shift is zero, so the store is
    // expected unchanged.
    const QRect region = selection.value_or(QRect());
    const TStore expected = Moved(open.Before, level, region, shift, withDown, Levels);
    QCOMPARE(Describe(ReadStore(open.Pyramid), open.Before), Describe(expected, open.Before));
    QVERIFY(ReadStore(open.Pyramid) == expected);
    if (selection)
        QCOMPARE(Selection(*window.CurLevel), selection->translated(shift));
    else
        QCOMPARE(window.CurLevel->SelX1, -1);
    // A command that got its cell paints the view; a closed or unreadable dialog ends the command there.
    // (The dialog, like every box, ends any drag before it opens.)
    const bool gotCell = !typed.isEmpty() && !error.contains(QLatin1String("not a valid integer"));
    QVERIFY(!window.Dragging);
    // The out of bound rows count as having got their cell: they paint in spite of the error, as
    // does the row without a selection.
    QCOMPARE(counter.Paints > 0, gotCell);
}

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included below;
// otherwise the meta-object would be missing at link time.
QTEST_MAIN(TestWindowMove)
#include "tst_window_move.moc"
