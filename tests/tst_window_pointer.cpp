// The editor window's pointer handling: pointer-to-cell mapping, panning, the rubber-band selection
// with its edge auto-scroll, the status caption, and the All, Clear and Down commands; the real window,
// offscreen, on the real test catalogue.

#include "PyramidFixture.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "pyramid/SegmentImage.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Sends presses, moves and releases to the window and reads its fields afterwards: the offset, the
// pan and last pointer positions, the selecting, dragging and auto-scroll flags, and each level's
// selection bounds. A press chooses the mode, moves act according to it, and a release returns the
// window to idle. Timer ticks are made by calling the handler directly, so scrolling happens at
// known points. The value -1 in PanX, LastMouseX or SelX1 stands for none, while the matching Y
// and far-corner fields keep stale values, so they mean nothing on their own.
constexpr int ImageId = 950101;
// The bottom grid of a four-level image is 128 pixels a side, so most of this area is outside the
// grid. The auto-scroll rows also count on these exact edges.
const QSize Area(800, 600);
// The caption's position while the pointer is outside the grid.
const QString OutsideGrid = QStringLiteral("(\?\?; \?\?)");

// An image of levels levels open in the window, showing level at offset. Base cell size 16: the bottom
// level of four has 8 x 8 cells of 16 pixels. The auto-scroll timer only ticks when a test says so.
struct TOpenImage {
    // Window refers into Fixture, which must therefore be declared first. The offset is set last,
    // after opening and the level change, so that neither can replace it. No segment files are
    // written; pointer handling is tested on an empty image.
    TOpenImage(int levels, int level, QPointF offset) : Pyramid(ImageId, levels), Fixture(Area), Window(*Fixture.Window)
    {
        Window.MouseControlUpdater->stop();
        Fixture.Open(Pyramid.Folder);
        Window.tbLevels->SetPosition(level);
        Window.OffsetX = offset.x();
        Window.OffsetY = offset.y();
    }

    // Reaches a level whether or not it is the one shown, for tests that check that other levels
    // keep their selection.
    TImageLevel &Level(int level) { return *Window.Image->Levels[level]; }

    TPyramidFixture Pyramid;
    TWindowFixture Fixture;
    TfmMorvelt &Window;
};

// Builds the whole expected title. arg() fills the lowest-numbered marker left, so the order of
// the calls has to follow the numbers.
QString Caption(const TOpenImage &open, int level, const QString &place)
{
    return QStringLiteral("Tavelnor: %1, Level-%2: %3, Position: %4")
        .arg(ImageId)
        .arg(level)
        .arg(open.Pyramid.LevelIds[level])
        .arg(place);
}

} // namespace

// Qt Test calls a slot once per row of its _data partner, or once if it has none. Each run opens a
// new window, so state left by one cannot reach the next.
class TestWindowPointer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pointToCell_data();
    void pointToCell();
    void ignoredLeftPress_data();
    void ignoredLeftPress();
    void otherButtonStartsPanning_data();
    void otherButtonStartsPanning();
    void panningMovesByPointerDelta_data();
    void panningMovesByPointerDelta();

    void clickSelectsOneCell();
    void movingExtendsSelection();
    void movingBeforeAnchorRemovesSelection_data();
    void movingBeforeAnchorRemovesSelection();
    void pressInsideSelectionStartsDrag();
    void panDuringSelection();

    void autoScrollTick_data();
    void autoScrollTick();
    void autoScrollStopsPastGridEnd();
    void autoScrollNotArmed_data();
    void autoScrollNotArmed();

    void captionInIdleMode_data();
    void captionInIdleMode();
    void captionKeptWhileSelectingOutside();
    void captionAfterPanUsesNewOffset();

    void selectAll_data();
    void selectAll();
    void clearKeepsOtherBounds();
    void downSelectsRegionBelow();
    void downDoesNothing_data();
    void downDoesNothing();
    void withoutImageNothingHappens();
};

// Qt Test runs this before the other slots and skips them if it fails. Their pixel positions hold
// only if the paint box really gets the requested size.
void TestWindowPointer::initTestCase()
{
    const TWindowFixture fixture(Area);
    QCOMPARE(fixture.Window->PaintBox->size(), Area);
}

// The expected cell is pointer plus offset, divided by the cell size and cut toward zero, and it
// is valid from 0 to 7 on both axes. In the fractional row 1 + 14.9 = 15.9 is still column 0; with
// the offset rounded to 15 it would be column 1.
void TestWindowPointer::pointToCell_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<bool>("valid");
    // The bottom level of four: 8 x 8 cells of 16 pixels.
    QTest::newRow("inside") << QPoint(40, 56) << QPointF(0, 0) << QPoint(2, 3) << true;
    // Pixel 127 / 16 = 7.9 is cell 7; the next two rows go one pixel further, to 128 / 16 = 8, on
    // one axis at a time.
    QTest::newRow("last cell") << QPoint(127, 127) << QPointF(0, 0) << QPoint(7, 7) << true;
    QTest::newRow("one past the last column") << QPoint(128, 10) << QPointF(0, 0) << QPoint(8, 0) << false;
    QTest::newRow("one past the last row") << QPoint(10, 128) << QPointF(0, 0) << QPoint(0, 8) << false;
    // Truncation toward zero: less than one cell before the grid still maps to column or row 0.
    QTest::newRow("0.97 cell left of the grid") << QPoint(0, 10) << QPointF(-15.5, 0) << QPoint(0, 0) << true;
    // 5 - 6 = -1 pixel, cut toward zero, is column 0, so this point is valid although it lies
    // before the grid. Rounding down would give -1.
    QTest::newRow("one pixel left of the grid") << QPoint(5, 10) << QPointF(-6, 0) << QPoint(0, 0) << true;
    // 4 - 20 = -16 pixels is a full cell, the first distance that gives column -1 and is refused.
    QTest::newRow("exactly one cell left") << QPoint(4, 10) << QPointF(-20, 0) << QPoint(-1, 0) << false;
    QTest::newRow("less than a cell above") << QPoint(10, 0) << QPointF(0, -10) << QPoint(0, 0) << true;
    QTest::newRow("exactly one cell above") << QPoint(10, 0) << QPointF(0, -16) << QPoint(0, -1) << false;
    // -39 / 16 = -2.4 becomes -2 and -100 / 16 = -6.25 becomes -6: the cell is worked out even
    // where it is not valid.
    QTest::newRow("far left and above") << QPoint(1, 0) << QPointF(-40, -100) << QPoint(-2, -6) << false;
    // The unrounded offset counts, not the one painted.
    QTest::newRow("fractional offset") << QPoint(1, 0) << QPointF(14.9, 31.9) << QPoint(0, 1) << true;
    // 112.5 / 16 = 7.03 is column 7 and (7 + 9) / 16 is exactly row 1.
    QTest::newRow("offset and pointer") << QPoint(100, 7) << QPointF(12.5, 9) << QPoint(7, 1) << true;
}

void TestWindowPointer::pointToCell()
{
    QFETCH(QPoint, at);
    QFETCH(QPointF, offset);
    QFETCH(QPoint, cell);
    QFETCH(bool, valid);
    TOpenImage open(4, 3, offset);
    // Neither value is a cell of any row, so the check below shows that both outputs are written
    // even when the function returns false.
    int column = 99, row = 99;
    QCOMPARE(open.Window.PointToCell(at.x(), at.y(), column, row), valid);
    QCOMPARE(QPoint(column, row), cell);

    // A left press starts a selection exactly where the point maps into the grid.
    Press(open.Window, Qt::LeftButton, at);
    QCOMPARE(open.Window.Selecting, valid);
    // Where the press is refused the level must still have no selection, which SelX1 = -1 says.
    QCOMPARE(open.Level(3).SelX1, valid ? cell.x() : -1);
    if (valid)
        QCOMPARE(Selection(open.Level(3)), QRect(cell, cell));
    Release(open.Window, Qt::LeftButton, at);
}

// The first row is refused because of its level: the point is inside the single 128-pixel cell of
// level 0. The other rows are refused for lying outside the grid.
void TestWindowPointer::ignoredLeftPress_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("top level, inside the grid") << 0 << QPointF(0, 0) << QPoint(40, 40);
    QTest::newRow("right of the grid") << 3 << QPointF(0, 0) << QPoint(300, 40);
    QTest::newRow("below the grid") << 3 << QPointF(0, 0) << QPoint(40, 300);
    // 84 - 100 = -16 is one whole cell before the grid. One pixel further right would be cut to
    // column 0 and start a selection.
    QTest::newRow("one cell left of the grid") << 3 << QPointF(-100, 0) << QPoint(84, 40);
    QTest::newRow("above the grid") << 3 << QPointF(0, -100) << QPoint(40, 50);
}

void TestWindowPointer::ignoredLeftPress()
{
    QFETCH(int, level);
    QFETCH(QPointF, offset);
    QFETCH(QPoint, at);
    TOpenImage open(4, level, offset);
    TfmMorvelt &window = open.Window;
    // Recognisable values that a handled press would overwrite. Finding them unchanged shows that
    // the press was dropped before it touched the pointer state or the auto-scroll flag.
    window.LastMouseX = 5;
    window.LastMouseY = 7;
    window.AutoScroll = true;
    Press(window, Qt::LeftButton, at);
    QCOMPARE(window.LastMouseX, 5);
    QCOMPARE(window.LastMouseY, 7);
    QCOMPARE(window.AutoScroll, true);
    // Still idle: a refused left press does not fall through to panning.
    QCOMPARE(window.PanX, -1);
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.CurLevel->SelX1, -1);
    Release(window, Qt::LeftButton, at);
}

// Panning needs neither a cell under the pointer nor a level below the top, in contrast to a
// selection.
void TestWindowPointer::otherButtonStartsPanning_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("level");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("right, outside the grid") << Qt::RightButton << 3 << QPoint(500, 400);
    QTest::newRow("right, inside on the top level") << Qt::RightButton << 0 << QPoint(20, 30);
    QTest::newRow("middle, inside the grid") << Qt::MiddleButton << 3 << QPoint(20, 30);
}

void TestWindowPointer::otherButtonStartsPanning()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, level);
    QFETCH(QPoint, at);
    TOpenImage open(4, level, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    // Set so that the press can be seen to switch it off; a scroll tick must not act during a pan.
    window.AutoScroll = true;
    Press(window, button, at);
    // PanX other than -1 is what marks a pan as running, and the pair is the point the next move
    // is measured from.
    QCOMPARE(QPoint(window.PanX, window.PanY), at);
    QCOMPARE(QPoint(window.LastMouseX, window.LastMouseY), at);
    QCOMPARE(window.AutoScroll, false);
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.CurLevel->SelX1, -1);
    Release(window, button, at);
}

void TestWindowPointer::panningMovesByPointerDelta_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

// The view follows the pointer, so the offset changes by the opposite of the pointer's movement.
// The values are exact in binary, which keeps rounding out of the comparison.
void TestWindowPointer::panningMovesByPointerDelta()
{
    QFETCH(Qt::MouseButton, button);
    TOpenImage open(4, 3, QPointF(0.25, -3));
    TfmMorvelt &window = open.Window;
    Press(window, button, QPoint(100, 100));
    Move(window, QPoint(130, 90), button);
    // 30 pixels right give 0.25 - 30 = -29.75, and 10 pixels up give -3 + 10 = 7.
    QCOMPARE(window.OffsetX, -29.75);
    QCOMPARE(window.OffsetY, 7.0);
    // The reference moves along with the pointer. The second move is therefore 10 pixels back, not
    // 20 from the press: -29.75 + 10 = -19.75.
    QCOMPARE(QPoint(window.PanX, window.PanY), QPoint(130, 90));
    Move(window, QPoint(120, 95), button);
    QCOMPARE(window.OffsetX, -19.75);
    QCOMPARE(window.OffsetY, 2.0);
    QCOMPARE(window.AutoScroll, false);

    // The release ends panning; the last vertical positions stay.
    Release(window, button, QPoint(120, 95));
    // The X field alone is reset, so code that asks whether a pan is running has to look at PanX.
    QCOMPARE(window.PanX, -1);
    QCOMPARE(window.PanY, 95);
    QCOMPARE(window.LastMouseX, -1);
    QCOMPARE(window.LastMouseY, 95);
    // A move without a button after the release must not be taken as a jump from the last pan
    // point.
    Move(window, QPoint(0, 0));
    QCOMPARE(window.OffsetX, -19.75);
    QCOMPARE(window.OffsetY, 2.0);
}

void TestWindowPointer::clickSelectsOneCell()
{
    TOpenImage open(4, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    TImageLevel &level = open.Level(3);
    level.SelX2 = 6; // an earlier far corner does not survive the press
    level.SelY2 = 7;
    // 40 / 16 = 2.5 and 56 / 16 = 3.5, so the anchor is cell (2, 3). Both corners are set to it at
    // once.
    Press(window, Qt::LeftButton, QPoint(40, 56));
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(2, 3)));
    QCOMPARE(window.Selecting, true);
    QCOMPARE(QPoint(window.LastMouseX, window.LastMouseY), QPoint(40, 56));
    // The press alone does not arm auto-scroll; the first move inside the grid does.
    QCOMPARE(window.AutoScroll, false);
    Release(window, Qt::LeftButton, QPoint(40, 56));
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(2, 3)));
    QCOMPARE(window.Selecting, false);
    // As with panning, the release resets X and keeps Y.
    QCOMPARE(window.LastMouseX, -1);
    QCOMPARE(window.LastMouseY, 56);
}

void TestWindowPointer::movingExtendsSelection()
{
    TOpenImage open(4, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    TImageLevel &level = open.Level(3);
    Press(window, Qt::LeftButton, QPoint(40, 56));
    // 72 / 16 = 4.5 and 88 / 16 = 5.5 make (4, 5) the far corner.
    Move(window, QPoint(72, 88), Qt::LeftButton);
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(4, 5)));
    // Armed by a move inside the grid, here far from any edge. The nearness to an edge is for the
    // timer tick to judge.
    QCOMPARE(window.AutoScroll, true);
    QCOMPARE(QPoint(window.LastMouseX, window.LastMouseY), QPoint(72, 88));
    // Back onto the anchor's own column keeps the selection.
    Move(window, QPoint(33, 90), Qt::LeftButton);
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(2, 5)));
    QCOMPARE(window.Selecting, true);
    // Outside the grid the far corner stays and auto-scroll is off until the pointer is back.
    Move(window, QPoint(300, 90), Qt::LeftButton);
    // Pixel 300 would be column 18. The far corner is neither moved there nor clamped to the last
    // column.
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(2, 5)));
    QCOMPARE(window.AutoScroll, false);
    QCOMPARE(QPoint(window.LastMouseX, window.LastMouseY), QPoint(300, 90));
    Move(window, QPoint(100, 100), Qt::LeftButton);
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(6, 6)));
    QCOMPARE(window.AutoScroll, true);

    Release(window, Qt::LeftButton, QPoint(100, 100));
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.AutoScroll, false);
    QCOMPARE(window.LastMouseX, -1);
    // Cell (7, 7) is inside the grid, but without a running selection the bounds stay.
    Move(window, QPoint(120, 120));
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(6, 6)));
}

// Cells (1, 5), (4, 2) and (0, 0) against the anchor (2, 3): being before it on one axis is
// enough.
void TestWindowPointer::movingBeforeAnchorRemovesSelection_data()
{
    QTest::addColumn<QPoint>("before");
    QTest::newRow("left of the anchor") << QPoint(20, 88);
    QTest::newRow("above the anchor") << QPoint(72, 40);
    QTest::newRow("left of and above it") << QPoint(5, 5);
}

// The first move makes a selection of several cells, so the test shows a full selection being
// dropped and not just a single cell.
void TestWindowPointer::movingBeforeAnchorRemovesSelection()
{
    QFETCH(QPoint, before);
    TOpenImage open(4, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    TImageLevel &level = open.Level(3);
    Press(window, Qt::LeftButton, QPoint(40, 56)); // anchor (2, 3)
    Move(window, QPoint(72, 88), Qt::LeftButton);
    Move(window, before, Qt::LeftButton);
    QCOMPARE(level.SelX1, -1);
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.AutoScroll, false);
    // Moving back does not bring it back.
    Move(window, QPoint(72, 88), Qt::LeftButton);
    // Dropping it also ended the selecting mode, so the later move has no anchor to extend from; a
    // new press is needed.
    QCOMPARE(level.SelX1, -1);
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.AutoScroll, false);
    Release(window, Qt::LeftButton, QPoint(72, 88));
}

void TestWindowPointer::pressInsideSelectionStartsDrag()
{
    TOpenImage open(4, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    TImageLevel &level = open.Level(3);
    // Set directly on the level, so that the press below is the first mouse event the window gets.
    Select(level, QRect(QPoint(2, 2), QPoint(4, 4)));
    // Cell (3, 3) lies within (2, 2) to (4, 4). A press there keeps the bounds, where one outside
    // would start a new selection.
    Press(window, Qt::LeftButton, QPoint(56, 56));
    QCOMPARE(Selection(level), QRect(QPoint(2, 2), QPoint(4, 4)));
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.Dragging, true);
    QCOMPARE(QPoint(window.LastMouseX, window.LastMouseY), QPoint(56, 56));
    Move(window, QPoint(100, 100), Qt::LeftButton);
    QCOMPARE(Selection(level), QRect(QPoint(2, 2), QPoint(4, 4)));
    // The target is the cell under the pointer, 100 / 16 = 6.25, and not the shifted corner of the
    // selection.
    QCOMPARE(QPoint(window.DragX, window.DragY), QPoint(6, 6));
    // The drop asks; the scripted answer is No, so nothing moves.
    Release(window, Qt::LeftButton, QPoint(100, 100));
    QCOMPARE(window.Dragging, false);
    QCOMPARE(Selection(level), QRect(QPoint(2, 2), QPoint(4, 4)));
}

void TestWindowPointer::panDuringSelection()
{
    TOpenImage open(4, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    TImageLevel &level = open.Level(3);
    Press(window, Qt::LeftButton, QPoint(40, 56));
    Move(window, QPoint(72, 88), Qt::LeftButton);
    // A second button goes down while the left one is held, so both modes are on at once.
    Press(window, Qt::RightButton, QPoint(100, 100));
    // The move is 10 right and 4 up from the pan's press. Panning takes it, which is why the
    // selection does not grow.
    Move(window, QPoint(110, 96), Qt::LeftButton | Qt::RightButton);
    QCOMPARE(window.OffsetX, -10.0);
    QCOMPARE(window.OffsetY, 4.0);
    // The far corner no longer follows the pointer, which is over cell (6, 6) now.
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(4, 5)));
    QCOMPARE(window.Selecting, true);

    // One release ends both.
    Release(window, Qt::RightButton, QPoint(110, 96));
    // The right button was released, yet the selection ends too, although the left button is still
    // down. The next move with it held must therefore change nothing.
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.PanX, -1);
    Move(window, QPoint(120, 120), Qt::LeftButton);
    QCOMPARE(window.OffsetX, -10.0);
    QCOMPARE(Selection(level), QRect(QPoint(2, 3), QPoint(4, 5)));
    Release(window, Qt::LeftButton, QPoint(120, 120));
}

// Each tick near an edge scrolls by one cell, 16 pixels, and maps the resting pointer again. In
// the first row the pointer is at (790 - 700) / 16 = column 5 before the tick and (790 - 684) / 16
// = column 6 after it.
void TestWindowPointer::autoScrollTick_data()
{
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPointF>("scrolled");
    QTest::addColumn<QRect>("selection"); // after the tick; SelX1 = -1 when removed
    // The bottom level of four, 8 x 8 cells of 16 pixels, in an 800 x 600 paint area.
    QTest::newRow("right edge") << QPointF(-700, -250) << QPoint(700, 260) << QPoint(790, 300)
                                << QPointF(-684, -250) << QRect(QPoint(0, 0), QPoint(6, 3));
    // The row goes from (590 - 500) / 16 = 5 to 106 / 16 = 6. The column is (300 - 250) / 16 = 3
    // and stays, as 300 is not near a side edge.
    QTest::newRow("bottom edge") << QPointF(-250, -500) << QPoint(250, 500) << QPoint(300, 590)
                                 << QPointF(-250, -484) << QRect(QPoint(0, 0), QPoint(3, 6));
    QTest::newRow("bottom-right corner: diagonal") << QPointF(-700, -500) << QPoint(700, 500) << QPoint(790, 590)
                                                   << QPointF(-684, -484) << QRect(QPoint(0, 0), QPoint(6, 6));
    // The anchor is column 42 / 16 = 2 and the pointer starts at 50 / 16 = 3. At offset 24 it is
    // over 34 / 16 = 2, so the selection shrinks to the anchor's column.
    QTest::newRow("left edge: the far corner follows back") << QPointF(40, -250) << QPoint(2, 260) << QPoint(10, 300)
                                                            << QPointF(24, -250) << QRect(QPoint(2, 0), QPoint(2, 3));
    // Both axes shrink from 3 to 2, the anchor itself, which still counts as a selection. In the
    // row after it the anchor is 52 / 16 = 3 and the pointer falls to 38 / 16 = 2, before it.
    QTest::newRow("top-left corner: diagonal") << QPointF(40, 40) << QPoint(2, 2) << QPoint(10, 10)
                                               << QPointF(24, 24) << QRect(QPoint(2, 2), QPoint(2, 2));
    // Scrolled back past the anchor: the selection goes; the second check still runs.
    QTest::newRow("top-left corner: past the anchor") << QPointF(40, 40) << QPoint(12, 12) << QPoint(14, 14)
                                                      << QPointF(24, 24) << QRect(QPoint(-1, 3), QPoint(3, 3));
}

// The press sets the anchor and the move arms auto-scroll; without that move a tick would not
// scroll.
void TestWindowPointer::autoScrollTick()
{
    QFETCH(QPointF, offset);
    QFETCH(QPoint, press);
    QFETCH(QPoint, pointer);
    QFETCH(QPointF, scrolled);
    QFETCH(QRect, selection);
    TOpenImage open(4, 3, offset);
    TfmMorvelt &window = open.Window;
    Press(window, Qt::LeftButton, press);
    Move(window, pointer, Qt::LeftButton);
    QVERIFY(window.AutoScroll);

    window.MouseControlUpdaterTimer();
    QCOMPARE(window.OffsetX, scrolled.x());
    QCOMPARE(window.OffsetY, scrolled.y());
    // The bounds are compared as stored. For the removed selection that is a left of -1 with the
    // other three still at 3.
    QCOMPARE(Selection(open.Level(3)), selection);
    QCOMPARE(window.Selecting, selection.left() != -1);
    QCOMPARE(window.AutoScroll, selection.left() != -1);
    // The tick works from this stored position and leaves it alone, so a resting pointer keeps
    // scrolling from the same point.
    QCOMPARE(QPoint(window.LastMouseX, window.LastMouseY), pointer);
    Release(window, Qt::LeftButton, pointer);
}

// The pointer rests while the grid moves under it, so each tick brings it a column further until
// it is past the last one.
void TestWindowPointer::autoScrollStopsPastGridEnd()
{
    TOpenImage open(4, 3, QPointF(-700, -250));
    TfmMorvelt &window = open.Window;
    TImageLevel &level = open.Level(3);
    Press(window, Qt::LeftButton, QPoint(700, 260));
    Move(window, QPoint(790, 300), Qt::LeftButton); // column 5
    struct TStep {
        double OffsetX;
        int SelX2;
        bool AutoScroll;
    };
    // Two more columns, then the pointer maps past the last one: scrolling stops there.
    const TStep steps[] = {{-684, 6, true}, {-668, 7, true}, {-652, 7, false}, {-652, 7, false}};
    // At offset -668 the pointer is over 122 / 16 = column 7. The third tick still scrolls to
    // -652, where 138 / 16 = 8 is outside: the far corner stays at 7 and auto-scroll goes off, so
    // the fourth tick changes nothing.
    for (const TStep &step : steps) {
        window.MouseControlUpdaterTimer();
        QCOMPARE(window.OffsetX, step.OffsetX);
        QCOMPARE(window.OffsetY, -250.0);
        QCOMPARE(level.SelX2, step.SelX2);
        QCOMPARE(window.AutoScroll, step.AutoScroll);
    }
    QCOMPARE(Selection(level), QRect(QPoint(0, 0), QPoint(7, 3)));
    Release(window, Qt::LeftButton, QPoint(790, 300));
}

// Each row puts the pointer where an armed tick would scroll to the right.
void TestWindowPointer::autoScrollNotArmed_data()
{
    QTest::addColumn<Qt::MouseButton>("button"); // NoButton: the pointer is only moved there
    QTest::addColumn<bool>("released");
    QTest::newRow("idle pointer at the edge") << Qt::NoButton << false;
    QTest::newRow("panning at the edge") << Qt::RightButton << false;
    QTest::newRow("selecting, released at the edge") << Qt::LeftButton << true;
}

void TestWindowPointer::autoScrollNotArmed()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, released);
    TOpenImage open(4, 3, QPointF(-700, -250));
    TfmMorvelt &window = open.Window;
    if (button != Qt::NoButton)
        Press(window, button, QPoint(700, 260));
    Move(window, QPoint(790, 300), button);
    if (released) {
        Release(window, button, QPoint(790, 300));
        // The release set this to -1. Putting it back makes the pointer look near the edge again,
        // so the auto-scroll flag is what has to hold the tick off.
        window.LastMouseX = 790; // as if the pointer still rested there
    }
    QVERIFY(!window.AutoScroll);
    // Read after the move, since the panning row has already shifted the view by then: -700 - 90 =
    // -790.
    const double offsetX = window.OffsetX;
    const double offsetY = window.OffsetY;
    const QRect selection = Selection(open.Level(3));

    window.MouseControlUpdaterTimer();
    QCOMPARE(window.OffsetX, offsetX);
    QCOMPARE(window.OffsetY, offsetY);
    QCOMPARE(Selection(open.Level(3)), selection);
    // The panning row still holds its button and the selecting row has released it above.
    if (button != Qt::NoButton && !released)
        Release(window, button, QPoint(790, 300));
}

// The caption uses the same mapping as a press, including the cut toward zero before the grid, but
// it also works on the top level.
void TestWindowPointer::captionInIdleMode_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("place");
    QTest::newRow("inside") << 3 << QPointF(0, 0) << QPoint(40, 56) << QStringLiteral("(2; 3)");
    // Level 0 is one cell, 128 pixels wide in this image, so (100, 100) is inside it.
    QTest::newRow("top level") << 0 << QPointF(0, 0) << QPoint(100, 100) << QStringLiteral("(0; 0)");
    QTest::newRow("less than a cell left of the grid") << 3 << QPointF(-20, 0) << QPoint(5, 40)
                                                       << QStringLiteral("(0; 2)");
    // 15.9 / 16 is column 0 and 111.5 / 16 = 6.97 is row 6; an offset rounded to 16 would give
    // column 1.
    QTest::newRow("fractional offset") << 3 << QPointF(15.9, 100.5) << QPoint(0, 11) << QStringLiteral("(0; 6)");
    QTest::newRow("right of the grid") << 3 << QPointF(0, 0) << QPoint(200, 40) << OutsideGrid;
    QTest::newRow("above the grid") << 3 << QPointF(0, -100) << QPoint(40, 50) << OutsideGrid;
    // -200 pixels is more than one 128-pixel cell to the left. Within the first 128 the column
    // would still be 0.
    QTest::newRow("left of the top level") << 0 << QPointF(-300, 0) << QPoint(100, 100) << OutsideGrid;
}

void TestWindowPointer::captionInIdleMode()
{
    QFETCH(int, level);
    QFETCH(QPointF, offset);
    QFETCH(QPoint, at);
    QFETCH(QString, place);
    TOpenImage open(4, level, offset);
    // No button is passed, which makes this a move of an idle pointer.
    Move(open.Window, at);
    QCOMPARE(open.Window.windowTitle(), Caption(open, level, place));
    // Idle moves record the pointer too, even outside the grid.
    QCOMPARE(QPoint(open.Window.LastMouseX, open.Window.LastMouseY), at);
}

// While a selection runs, the caption names its last cell inside the grid instead of reporting the
// outside.
void TestWindowPointer::captionKeptWhileSelectingOutside()
{
    TOpenImage open(4, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    Press(window, Qt::LeftButton, QPoint(40, 56));
    Move(window, QPoint(72, 88), Qt::LeftButton);
    QCOMPARE(window.windowTitle(), Caption(open, 3, QStringLiteral("(4; 5)")));
    Move(window, QPoint(300, 88), Qt::LeftButton);
    QCOMPARE(window.windowTitle(), Caption(open, 3, QStringLiteral("(4; 5)")));
    Release(window, Qt::LeftButton, QPoint(300, 88));
    // The same point as before, now without a running selection: the mode made the difference, not
    // the position.
    Move(window, QPoint(300, 88));
    QCOMPARE(window.windowTitle(), Caption(open, 3, OutsideGrid));
}

void TestWindowPointer::captionAfterPanUsesNewOffset()
{
    TOpenImage open(4, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    Press(window, Qt::RightButton, QPoint(40, 56));
    // 20 pixels right make the offset -20, and (60 - 20) / 16 = 2.5 is still column 2. The old
    // offset would put 60 / 16 = column 3 into the caption.
    Move(window, QPoint(60, 56), Qt::RightButton);
    // The picture moved with the pointer: still over cell (2, 3).
    QCOMPARE(window.windowTitle(), Caption(open, 3, QStringLiteral("(2; 3)")));
    Release(window, Qt::RightButton, QPoint(60, 56));
}

void TestWindowPointer::selectAll_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("top level") << 0;
    QTest::newRow("level 2") << 2;
    QTest::newRow("bottom level") << 3;
}

// A selection on a level that is not shown is put in place first, to prove that the command leaves
// it alone.
void TestWindowPointer::selectAll()
{
    QFETCH(int, level);
    TOpenImage open(4, level, QPointF(0, 0));
    // The other level must differ from the one shown. For the present rows this is 1; the 2 is for
    // a row that shows level 1.
    const int other = level == 1 ? 2 : 1;
    Select(open.Level(other), QRect(QPoint(1, 0), QPoint(1, 1)));
    open.Window.bbSelectAll->click();
    // Level n has 2 to the power n cells a side: the last index is 0 on the top level and 7 on
    // level 3.
    const int last = (1 << level) - 1;
    QCOMPARE(Selection(open.Level(level)), QRect(QPoint(0, 0), QPoint(last, last)));
    QCOMPARE(Selection(open.Level(other)), QRect(QPoint(1, 0), QPoint(1, 1)));
    QCOMPARE(open.Window.CurLevel, &open.Level(level));
}

// Clearing sets SelX1 to -1 and touches nothing else, on the level shown alone. The other bounds
// still look plausible afterwards, so SelX1 must be tested before they are used.
void TestWindowPointer::clearKeepsOtherBounds()
{
    TOpenImage open(4, 3, QPointF(0, 0));
    Select(open.Level(3), QRect(QPoint(1, 2), QPoint(3, 4)));
    Select(open.Level(2), QRect(QPoint(0, 1), QPoint(2, 3)));
    open.Window.bbClearAll->click();
    QCOMPARE(Selection(open.Level(3)), QRect(QPoint(-1, 2), QPoint(3, 4)));
    QCOMPARE(Selection(open.Level(2)), QRect(QPoint(0, 1), QPoint(2, 3)));
}

// A cell covers two by two cells one level down, so columns 2 to 4 become 2 * 2 = 4 to 2 * 4 + 1 =
// 9, and row 3 becomes 6 to 7.
void TestWindowPointer::downSelectsRegionBelow()
{
    TOpenImage open(5, 3, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    Select(open.Level(3), QRect(QPoint(2, 3), QPoint(4, 3)));
    // An earlier selection below, which the command has to replace and not extend.
    Select(open.Level(4), QRect(QPoint(0, 0), QPoint(1, 1)));
    window.bbSelectDownLevelRegion->click();
    QCOMPARE(Selection(open.Level(4)), QRect(QPoint(4, 6), QPoint(9, 7)));
    QCOMPARE(window.CurLevel, &open.Level(4));
    // The level slider has to follow the change of level, or it would disagree with what is shown.
    QCOMPARE(window.tbLevels->Position(), 4);
    QCOMPARE(Selection(open.Level(3)), QRect(QPoint(2, 3), QPoint(4, 3)));
    QVERIFY(open.Fixture.Dialogs.Errors().isEmpty());
}

// The first row has a selection but no level below, as five levels end at 4. The second has a
// level below but nothing selected.
void TestWindowPointer::downDoesNothing_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("selX1");
    QTest::newRow("bottom level") << 4 << 2;
    QTest::newRow("no selection") << 3 << -1;
}

void TestWindowPointer::downDoesNothing()
{
    QFETCH(int, level);
    QFETCH(int, selX1);
    TOpenImage open(5, level, QPointF(0, 0));
    TfmMorvelt &window = open.Window;
    // The row's left bound is used on both levels, so with -1 neither has a selection. The
    // leftover bounds must not be taken for one.
    Select(open.Level(3), QRect(QPoint(selX1, 3), QPoint(4, 3)));
    Select(open.Level(4), QRect(QPoint(selX1, 1), QPoint(5, 6)));
    const QRect above = Selection(open.Level(3));
    const QRect below = Selection(open.Level(4));
    window.bbSelectDownLevelRegion->click();
    // Besides the selections, the level shown and the slider must be unmoved.
    QCOMPARE(window.CurLevel, &open.Level(level));
    QCOMPARE(window.tbLevels->Position(), level);
    QCOMPARE(Selection(open.Level(3)), above);
    QCOMPARE(Selection(open.Level(4)), below);
    QVERIFY(open.Fixture.Dialogs.Errors().isEmpty());
}

// The fixture never opens an image, so the buttons, both kinds of press and the tick run with no
// level to work on.
void TestWindowPointer::withoutImageNothingHappens()
{
    TWindowFixture fixture(Area);
    TfmMorvelt &window = *fixture.Window;
    window.MouseControlUpdater->stop();
    const QString caption = window.windowTitle();
    for (QPushButton *button : {window.bbSelectAll, window.bbClearAll, window.bbSelectDownLevelRegion})
        button->click();
    Press(window, Qt::LeftButton, QPoint(10, 10));
    Move(window, QPoint(20, 20), Qt::LeftButton);
    Release(window, Qt::LeftButton, QPoint(20, 20));
    Press(window, Qt::RightButton, QPoint(10, 10));
    Move(window, QPoint(20, 20), Qt::RightButton);
    // Forced on so that the tick cannot stop at this flag and has to cope with the absent image.
    window.AutoScroll = true;
    window.MouseControlUpdaterTimer();
    Release(window, Qt::RightButton, QPoint(20, 20));
    QCOMPARE(window.OffsetX, 0.0);
    QCOMPARE(window.OffsetY, 0.0);
    // Still the starting 0 and not the -1 a release normally leaves: without an image the handlers
    // return before they touch the pointer state.
    QCOMPARE(window.LastMouseX, 0);
    QCOMPARE(window.PanX, 0);
    QCOMPARE(window.Selecting, false);
    QCOMPARE(window.windowTitle(), caption);
    QVERIFY(fixture.Dialogs.Errors().isEmpty());
}

// QTEST_MAIN creates the QApplication that must exist before the fixtures build their widgets.
QTEST_MAIN(TestWindowPointer)
#include "tst_window_pointer.moc"
