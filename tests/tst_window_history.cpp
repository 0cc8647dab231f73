// Undo and Redo in the real window (offscreen): the buttons and keys, the tooltips naming the step,
// the view drawn anew and the selection given back; and a change made by a morvelt-cli process while
// the window is open, shown at the next repaint.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "ScriptedDialogs.h"
#include "TestCatalogue.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/MainWindow.h"
#include "platform/FileSystem.h"
#include "pyramid/ImageLevel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int ImageId = 960401;
const QSize PaintArea(400, 300);

// A window showing level 1 of a three-level image whose cells of level 1 all have segments.
struct TOpenImage {
    TOpenImage() : Image(ImageId, 3)
    {
        Image.WriteSegment(0, 0, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                Image.WriteSegment(1, x, y);
        Image.WriteSegment(2, 1, 1);
        Window.Open(Image.Folder);
        Window.Window->tbLevels->SetPosition(1);
        Window.Window->RepaintNow();
        Window.Dialogs.Shown.clear();
    }
    TfmMorvelt &operator*() { return *Window.Window; }

    TPyramidFixture Image;
    TWindowFixture Window{PaintArea};
};

void EmptyCells(TOpenImage &open, QRect cells)
{
    Select(*(*open).CurLevel, cells);
    open.Window.Dialogs.ConfirmAnswers.append({true});
    (*open).bbEmptySelectedSegments->click();
}

// The view as drawn, with the pixels of stale marks taken from reference: Undo leaves its cells changed
// for the levels above, so they carry marks that the view before the step did not.
QImage WithoutMarks(QImage view, const QImage &reference)
{
    for (int y = 0; y < view.height() && y < reference.height(); ++y)
        for (int x = 0; x < view.width() && x < reference.width(); ++x)
            if (view.pixel(x, y) == TImageLevel::StaleMarkColour)
                view.setPixel(x, y, reference.pixel(x, y));
    return view;
}

} // namespace

class TestWindowHistory : public QObject {
    Q_OBJECT

private slots:
    void buttonsNameTheirStep();
    void undoDrawsTheCellsAgainWithTheSelection();
    void moveGivesBackTheSelectionBeforeAndAfterIt();
    void keys_data();
    void keys();
    void changeOfAnotherProgramShowsAtTheNextRepaint();
};

void TestWindowHistory::buttonsNameTheirStep()
{
    TOpenImage open;
    QVERIFY(!(*open).bbUndo->isEnabled());
    QVERIFY(!(*open).bbRedo->isEnabled());
    QCOMPARE((*open).bbUndo->toolTip(), QStringLiteral("Undo the last change of the image (Ctrl+Z)"));
    QCOMPARE((*open).bbRedo->toolTip(), QStringLiteral("Redo the change undone last (Ctrl+Shift+Z, Ctrl+Y)"));
    EmptyCells(open, QRect(0, 0, 2, 1));
    // The hints name the step and keep their keys; each replay says in the status bar what it did.
    QVERIFY((*open).bbUndo->isEnabled());
    QCOMPARE((*open).bbUndo->toolTip(), QStringLiteral("Undo: Empty 3 segments on level 1 (0,0)-(1,0) (Ctrl+Z)"));
    QVERIFY(!(*open).bbRedo->isEnabled());
    (*open).bbUndo->click();
    QCOMPARE((*open).StatusMessage->text(), QStringLiteral("Undone: Empty 3 segments on level 1 (0,0)-(1,0)"));
    QVERIFY(!(*open).bbUndo->isEnabled());
    QVERIFY((*open).bbRedo->isEnabled());
    QCOMPARE((*open).bbRedo->toolTip(), QStringLiteral("Redo: Empty 3 segments on level 1 (0,0)-(1,0) (Ctrl+Shift+Z, Ctrl+Y)"));
    (*open).bbRedo->click();
    QCOMPARE((*open).StatusMessage->text(), QStringLiteral("Redone: Empty 3 segments on level 1 (0,0)-(1,0)"));
    QCOMPARE((*open).bbUndo->toolTip(), QStringLiteral("Undo: Empty 3 segments on level 1 (0,0)-(1,0) (Ctrl+Z)"));
    QCOMPARE((*open).bbRedo->toolTip(), QStringLiteral("Redo the change undone last (Ctrl+Shift+Z, Ctrl+Y)"));
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

void TestWindowHistory::undoDrawsTheCellsAgainWithTheSelection()
{
    TOpenImage open;
    Select(*(*open).CurLevel, QRect(0, 0, 2, 2));
    const QImage before = open.Window.Grab();
    EmptyCells(open, QRect(0, 0, 2, 2));
    const QImage emptied = open.Window.Grab();
    QVERIFY(emptied != before);
    QVERIFY(!FileSystem::SegmentFileExists(open.Image.SegmentPath(2, 1, 1)));
    // The selection goes elsewhere before Undo gives back the one of the step.
    Select(*(*open).CurLevel, QRect(1, 1, 1, 1));

    (*open).bbUndo->click();

    QCOMPARE(Selection(*(*open).CurLevel), QRect(0, 0, 2, 2));
    QCOMPARE(WithoutMarks(open.Window.Grab(), before), before);
    QVERIFY(FileSystem::SegmentFileExists(open.Image.SegmentPath(2, 1, 1)));
    (*open).bbRedo->click();
    QCOMPARE(WithoutMarks(open.Window.Grab(), emptied), emptied);
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

// The step of a Move records the selection as the move left it, on the moved segments: Undo gives back
// the one before, Redo the moved one.
void TestWindowHistory::moveGivesBackTheSelectionBeforeAndAfterIt()
{
    TOpenImage open;
    (*open).tbLevels->SetPosition(2);
    Select(*(*open).CurLevel, QRect(1, 1, 1, 1));
    open.Window.Dialogs.MoveToAnswers.enqueue(std::pair{QStringLiteral("3"), QStringLiteral("2")});
    (*open).bbMoveSelectedRegion->click();
    QVERIFY(FileSystem::SegmentFileExists(open.Image.SegmentPath(2, 3, 2)));
    QCOMPARE(Selection(*(*open).CurLevel), QRect(3, 2, 1, 1));
    Select(*(*open).CurLevel, QRect(0, 0, 1, 1));

    (*open).bbUndo->click();
    QCOMPARE((*open).CurLevel->Level, 2);
    QCOMPARE(Selection(*(*open).CurLevel), QRect(1, 1, 1, 1));
    QVERIFY(FileSystem::SegmentFileExists(open.Image.SegmentPath(2, 1, 1)));
    Select(*(*open).CurLevel, QRect(0, 0, 1, 1));
    (*open).bbRedo->click();
    QCOMPARE(Selection(*(*open).CurLevel), QRect(3, 2, 1, 1));
    QVERIFY(FileSystem::SegmentFileExists(open.Image.SegmentPath(2, 3, 2)));
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

void TestWindowHistory::keys_data()
{
    QTest::addColumn<int>("redoModifiers");
    QTest::addColumn<int>("redoKey");
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::ControlModifier | Qt::ShiftModifier) << int(Qt::Key_Z);
    QTest::newRow("Ctrl+Y") << int(Qt::ControlModifier) << int(Qt::Key_Y);
}

void TestWindowHistory::keys()
{
    QFETCH(int, redoModifiers);
    QFETCH(int, redoKey);
    TOpenImage open;
    QApplication::setActiveWindow(&*open);
    QVERIFY(QTest::qWaitForWindowActive(&*open));
    EmptyCells(open, QRect(1, 0, 1, 1));
    const QString file = open.Image.SegmentPath(1, 1, 0);
    QVERIFY(!FileSystem::SegmentFileExists(file));
    QTest::keyClick(&*open, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(FileSystem::SegmentFileExists(file));
    QTest::keyClick(&*open, Qt::Key(redoKey), Qt::KeyboardModifiers(redoModifiers));
    QVERIFY(!FileSystem::SegmentFileExists(file));
    // With nothing to redo the key does nothing, and says nothing.
    QTest::keyClick(&*open, Qt::Key(redoKey), Qt::KeyboardModifiers(redoModifiers));
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

void TestWindowHistory::changeOfAnotherProgramShowsAtTheNextRepaint()
{
    TOpenImage open;
    // The selection the command-line step records, which Undo gives back.
    Select(*(*open).CurLevel, QRect(0, 0, 2, 2));
    const QImage before = open.Window.Grab();
    const TCliRun run = RunCli({QStringLiteral("empty"), open.Image.Folder, QStringLiteral("1"), QStringLiteral("0,0,1,1")},
                               open.Window.WorkFile(QString()));
    QCOMPARE(run.Status, 0);
    (*open).PaintBox->repaint();
    const QImage emptied = open.Window.Grab();
    QVERIFY(emptied != before);
    // The step of the other program is the window's to undo.
    QCOMPARE((*open).bbUndo->toolTip(), QStringLiteral("Undo: Empty 5 segments on level 1 (0,0)-(1,1) (Ctrl+Z)"));
    (*open).bbUndo->click();
    QCOMPARE(WithoutMarks(open.Window.Grab(), before), before);
    // And the window's Undo is the other program's to redo.
    QCOMPARE(RunCli({QStringLiteral("redo"), open.Image.Folder}, open.Window.WorkFile(QString())).Status, 0);
    (*open).MouseControlUpdaterTimer(); // the timer tick
    QCOMPARE(WithoutMarks(open.Window.Grab(), emptied), emptied);
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

QTEST_MAIN(TestWindowHistory)
#include "tst_window_history.moc"
