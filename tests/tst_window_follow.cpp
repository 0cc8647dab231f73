// The real window (offscreen) following what other processes change while it shows an image: after a
// morvelt-cli step only that step's cells are read again, after a change no step tells of every visible
// cell, and in between every cell keeps its old picture (no cell is drawn undrawn, none as the loading
// placeholder); a change still under way is taken, its cells only, once it is done. And the overview:
// level 0's picture with the view's rectangle, a click that moves the view, hidden by its key and
// remembered so in Morvelt.ini.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/MainWindow.h"
#include "change/ImageChange.h"
#include "platform/FileSystem.h"
#include "platform/NameValueFile.h"
#include "view/Overview.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <cmath>

namespace {

constexpr int ImageId = 960451;
constexpr int Levels = 5;
constexpr int Bottom = Levels - 1; // 16 x 16 cells of 16 pixels at the smallest zoom
const QSize PaintArea(400, 300);
const QRgb Grey = qRgb(128, 128, 128);

bool Near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) <= 8 && std::abs(qGreen(actual) - expected.green()) <= 8 &&
           std::abs(qBlue(actual) - expected.blue()) <= 8;
}

// The paint area as this one frame draws it, without waiting for any decode, without the overview.
QImage FrameNow(TfmMorvelt &window)
{
    QImage frame(window.PaintBox->size(), QImage::Format_RGB32);
    window.PaintBox->render(&frame, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return frame;
}

// A point inside cell (x, y) of 16 pixels off the centre mark's lines.
QPoint InsideOf(int x, int y)
{
    return {16 * x + 4, 16 * y + 4};
}

// Every cell of every level with a segment file, in the fixture's colour of its level and cell.
struct TOpenImage {
    TOpenImage() : Image(ImageId, Levels)
    {
        for (int level = 0; level < Levels; ++level)
            for (int y = 0; y < (1 << level); ++y)
                for (int x = 0; x < (1 << level); ++x)
                    Image.WriteSegment(level, x, y);
        Window.Open(Image.Folder);
        Window.Window->tbLevels->SetPosition(Bottom);
        Window.Window->OffsetX = 0;
        Window.Window->OffsetY = 0;
        Window.Grab();
        // The top levels read too: from here on every decode counts.
        while (!Window.Window->View->Idle())
            Window.Window->View->WaitForDecodes();
    }
    TfmMorvelt &operator*() { return *Window.Window; }

    TPyramidFixture Image;
    TWindowFixture Window{PaintArea};
};

} // namespace

class TestWindowFollow : public QObject {
    Q_OBJECT

private slots:
    void othersChangeReadAgain_data();
    void othersChangeReadAgain();
    void othersChangeUnderWayTakenWhenDone();
    void overviewShowsAndMovesTheView();
    void overviewHiddenByItsKey();

private:
    TTestEditor Editor;
};

void TestWindowFollow::othersChangeReadAgain_data()
{
    QTest::addColumn<bool>("keepsSteps");
    QTest::addColumn<bool>("undoneAfter");
    QTest::addColumn<int>("decodes");
    const int visible = 16 * 16, topLevels = 1 + 4 + 16 + 64;
    QTest::newRow("a step of morvelt-cli: its 4 cells") << true << false << 4;
    QTest::newRow("that step undone by morvelt-cli: the 4 cells again") << true << true << 4;
    QTest::newRow("a change no step keeps: every cell") << false << false << visible + topLevels;
}

void TestWindowFollow::othersChangeReadAgain()
{
    QFETCH(bool, keepsSteps);
    QFETCH(bool, undoneAfter);
    QFETCH(int, decodes);
    TOpenImage open;
    TfmMorvelt &window = *open;
    const QRect emptied(2, 3, 2, 2);
    TCliWorkFolder cli;
    if (!keepsSteps)
        FileSystem::WriteFileAtomically(cli.Path() + QStringLiteral("/Morvelt.ini"), "HistorySteps=0\n");
    const auto run = [&](const QStringList &args) {
        const TCliRun done = RunCli(args, cli.Path());
        QVERIFY2(done.Status == 0, qPrintable(done.Err));
        window.MouseControlUpdaterTimer(); // the timer's tick
    };
    qint64 before = window.View->DecodesStarted();
    run({QStringLiteral("empty"), open.Image.Folder, QString::number(Bottom), QStringLiteral("2,3,3,4")});
    if (undoneAfter) {
        open.Window.Grab();
        before = window.View->DecodesStarted();
        run({QStringLiteral("undo"), open.Image.Folder});
    }

    // The first frame after the change: every cell as it was, the changed ones with their old pictures.
    const QImage meanwhile = FrameNow(window);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // After the Undo the emptied cells' old pictures are those of empty cells.
            const QColor colour = undoneAfter && emptied.contains(x, y) ? QColor(Grey) : TPyramidFixture::CellColour(Bottom, x, y);
            QVERIFY2(Near(meanwhile.pixel(InsideOf(x, y)), colour), qPrintable(QStringLiteral("cell (%1, %2)").arg(x).arg(y)));
        }

    const QImage settled = open.Window.Grab();
    // The top levels read again too, when every cell is.
    while (!window.View->Idle())
        window.View->WaitForDecodes();
    QCOMPARE(window.View->DecodesStarted() - before, qint64(decodes));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QPoint at = InsideOf(x, y);
            if (emptied.contains(x, y) && !undoneAfter)
                QCOMPARE(settled.pixel(at), Grey);
            else
                QVERIFY2(Near(settled.pixel(at), TPyramidFixture::CellColour(Bottom, x, y)),
                         qPrintable(QStringLiteral("cell (%1, %2)").arg(x).arg(y)));
        }
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

void TestWindowFollow::othersChangeUnderWayTakenWhenDone()
{
    TOpenImage open;
    TfmMorvelt &window = *open;
    // Another editor's change of 4 cells, its step open while the window's timer ticks.
    const std::unique_ptr<TSegmentImage> other = open.Image.Open(Editor);
    const TImageLevel &bottom = *other->Levels[Bottom];
    const QRect written(5, 6, 2, 2);
    const QColor white(255, 255, 255);
    const qint64 before = window.View->DecodesStarted();
    {
        TImageChange change(*other, QStringLiteral("Edit"));
        for (int y = written.top(); y <= written.bottom(); ++y)
            for (int x = written.left(); x <= written.right(); ++x)
                change.WriteSegment(bottom, x, y, FlatJpeg(white));
        window.MouseControlUpdaterTimer();
        window.MouseControlUpdaterTimer();
        // Nothing taken yet: no cell read again, every cell drawn from its picture as it was.
        QVERIFY(window.View->Idle());
        QCOMPARE(window.View->DecodesStarted(), before);
        const QImage meanwhile = FrameNow(window);
        QVERIFY(window.View->Settled());
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                QVERIFY2(Near(meanwhile.pixel(InsideOf(x, y)), TPyramidFixture::CellColour(Bottom, x, y)),
                         qPrintable(QStringLiteral("cell (%1, %2)").arg(x).arg(y)));
        change.End();
    }
    // Once done, the step's 4 cells and only those are read again.
    window.MouseControlUpdaterTimer();
    const QImage settled = open.Window.Grab();
    while (!window.View->Idle())
        window.View->WaitForDecodes();
    QCOMPARE(window.View->DecodesStarted() - before, qint64(written.width() * written.height()));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            QVERIFY2(Near(settled.pixel(InsideOf(x, y)), written.contains(x, y) ? white : TPyramidFixture::CellColour(Bottom, x, y)),
                     qPrintable(QStringLiteral("cell (%1, %2)").arg(x).arg(y)));
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

void TestWindowFollow::overviewShowsAndMovesTheView()
{
    TOpenImage open;
    TfmMorvelt &window = *open;
    QVERIFY(window.Overview->isVisible());
    // In the paint area's bottom-right corner.
    QCOMPARE(window.Overview->geometry().bottomRight() + QPoint(9, 9), QPoint(PaintArea.width(), PaintArea.height()));
    // Level 0's picture once it is read, and the view's rectangle on it: the view shows the top-left
    // 400 x 300 of the 256 x 256 picture, so its rectangle takes the whole overview.
    while (window.View->TopPicture().isNull())
        window.View->WaitForDecodes();
    QImage overview = window.Overview->grab().toImage();
    QVERIFY(Near(overview.pixel(100, 100), TPyramidFixture::CellColour(0, 0, 0)));

    // Zoomed in, a click at three quarters across and a quarter down centres the view there.
    window.tbScale->SetPosition(64); // cells of 64 pixels, the level 1024 pixels wide
    const double picture = double(window.CurLevel->CellSize()) * window.CurLevel->Division;
    QTest::mouseClick(window.Overview, Qt::LeftButton, {}, QPoint(1 + 150, 1 + 50));
    QCOMPARE(window.OffsetX, 0.75 * picture - PaintArea.width() / 2.0);
    QCOMPARE(window.OffsetY, 0.25 * picture - PaintArea.height() / 2.0);
    // The rectangle follows the view: its left edge half the view's width in the overview's pixels
    // left of the click.
    window.PaintSettled();
    overview = window.Overview->grab().toImage();
    const int left = int(std::floor(1 + 200 * (0.75 - PaintArea.width() / picture / 2)));
    QCOMPARE(overview.pixel(left, 50), qRgb(255, 0, 0));
    QVERIFY(overview.pixel(left - 3, 50) != qRgb(255, 0, 0));
    // A drag moves it on.
    QTest::mousePress(window.Overview, Qt::LeftButton, {}, QPoint(1 + 150, 1 + 50));
    QMouseEvent drag(QEvent::MouseMove, QPointF(1 + 100, 1 + 100), QPointF(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.Overview, &drag);
    QTest::mouseRelease(window.Overview, Qt::LeftButton, {}, QPoint(1 + 100, 1 + 100));
    QCOMPARE(window.OffsetX, 0.5 * picture - PaintArea.width() / 2.0);
    QCOMPARE(window.OffsetY, 0.5 * picture - PaintArea.height() / 2.0);
}

void TestWindowFollow::overviewHiddenByItsKey()
{
    TOpenImage open;
    TfmMorvelt &window = *open;
    QVERIFY(window.Overview->isVisible());
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    QVERIFY(!window.Overview->isVisible());
    QCOMPARE(TNameValueList::LoadFromFile(open.Window.WorkFile(QStringLiteral("Morvelt.ini"))).Value(ShowOverviewKey),
             QStringLiteral("0"));
    // Remembered: the image opened again shows none.
    open.Window.Open(open.Image.Folder);
    QVERIFY(!window.Overview->isVisible());
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    QVERIFY(window.Overview->isVisible());
}

QTEST_MAIN(TestWindowFollow)
#include "tst_window_follow.moc"
