// The editor window and its message boxes: a box ends the pointer gesture before it opens, the
// auto-scroll timer rests while a box is up, errors met while a box is up wait for it and come one box
// per message, and a lost button release ends the gesture at the next pointer move; the real window,
// offscreen, with scripted dialogs, on the real test catalogue and real segment files.

#include "PyramidFixture.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/Dialogs.h"
#include "platform/FileSystem.h"
#include "pyramid/OperationProgress.h"
#include "pyramid/SegmentImage.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr int ImageId = 961101;
const QSize Area(800, 600);
using TShown = TScriptedDialogs::TShown;

// Files no decoder reads. The decoder's message names their first bytes, so the two give two messages.
const QByteArray NotJpeg("this is no JPEG file");
const QByteArray OtherNotJpeg("GIF89a, no JPEG either");

// The bottom level of five (16 x 16 cells of 16 pixels) open in the window at offset (-700, -250):
// the grid's top-left corner at (700, 250), columns 0 to 8 and every row in view. The auto-scroll timer
// only ticks when a test says so.
struct TOpenImage {
    TOpenImage() : Pyramid(ImageId, 5), Fixture(Area), Window(*Fixture.Window)
    {
        Window.MouseControlUpdater->stop();
        Fixture.Open(Pyramid.Folder);
        Window.OffsetX = -700;
        Window.OffsetY = -250;
        Window.tbLevels->SetPosition(4);
    }

    // A segment file of the bottom level that cannot be decoded.
    void Break(int x, int y, const QByteArray &bytes) const
    {
        FileSystem::WriteFileAtomically(Pyramid.SegmentPath(4, x, y), bytes);
    }
    TImageLevel &Level() { return *Window.CurLevel; }

    TPyramidFixture Pyramid;
    TWindowFixture Fixture;
    TfmMorvelt &Window;
};

// The message a paint shows for a segment file holding these bytes.
// The boxes' texts without the file they name ("could not decode <file>: <reason>"): the same broken
// bytes give the same reason in any cell.
QStringList Reasons(const QStringList &errors)
{
    QStringList reasons;
    for (const QString &error : errors)
        reasons.append(error.startsWith(QLatin1String("could not decode ")) ? error.section(QStringLiteral(": "), 1) : error);
    return reasons;
}

QString PaintError(const QByteArray &bytes)
{
    const TPyramidFixture probe(ImageId + 1, 1);
    FileSystem::WriteFileAtomically(probe.SegmentPath(0, 0, 0), bytes);
    TWindowFixture fixture(Area);
    fixture.Open(probe.Folder);
    fixture.Window->PaintSettled();
    QTest::qWait(0);
    const QStringList errors = Reasons(fixture.Dialogs.Errors());
    return errors.size() == 1 ? errors[0] : QStringLiteral("<%1 errors>").arg(errors.size());
}

enum class TGesture { Selecting, AutoScrolling, Panning, Dragging };
enum class TBox { Error, Question, FolderPicker };

// Starts a gesture the way the operator does; a drag, whose start belongs to the drag-move, is set up
// in the state its start leaves.
void Start(TOpenImage &open, TGesture gesture)
{
    TfmMorvelt &window = open.Window;
    switch (gesture) {
    case TGesture::Selecting:
        Press(window, Qt::LeftButton, QPoint(708, 260)); // cell (0, 0)
        Move(window, QPoint(740, 300), Qt::LeftButton);  // cell (2, 3)
        break;
    case TGesture::AutoScrolling:
        Press(window, Qt::LeftButton, QPoint(708, 260));
        Move(window, QPoint(790, 300), Qt::LeftButton); // in the right edge band
        break;
    case TGesture::Panning:
        Press(window, Qt::RightButton, QPoint(400, 300));
        Move(window, QPoint(410, 310), Qt::RightButton);
        break;
    case TGesture::Dragging:
        Select(open.Level(), QRect(QPoint(1, 1), QPoint(2, 2)));
        Press(window, Qt::LeftButton, QPoint(724, 276)); // inside the selection: the drag starts
        QVERIFY(window.Dragging);
        Move(window, QPoint(760, 300), Qt::LeftButton);
        break;
    }
}

bool GestureGoingOn(const TfmMorvelt &window)
{
    return window.Selecting || window.PanX != -1 || window.AutoScroll || window.Dragging ||
           window.LastMouseX != -1;
}

// Opens a box the way the window does: an unreadable cell comes into view, New asks its question
// (answered No), Open shows the folder picker (cancelled).
void OpenBox(TOpenImage &open, TBox box)
{
    switch (box) {
    case TBox::Error:
        open.Break(15, 15, NotJpeg);
        open.Window.OffsetX = -540; // columns 0 to 15 in view
        open.Window.PaintSettled();
        QTest::qWait(0);
        break;
    case TBox::Question:
        open.Window.bbAddNewLevel->click();
        break;
    case TBox::FolderPicker:
        open.Window.bbOpenImage->click();
        break;
    }
}

// What the pointer can still change: the selection and the view offset.
struct TPointerResult {
    QRect Selection;
    double OffsetX, OffsetY;
    bool operator==(const TPointerResult &) const = default;
};

TPointerResult ResultOf(TOpenImage &open)
{
    return {Selection(open.Level()), open.Window.OffsetX, open.Window.OffsetY};
}

// After a gesture ended: timer ticks and pointer moves without a button, also in the edge bands,
// change neither selection nor offset.
void VerifyPointerIsIdle(TOpenImage &open)
{
    TfmMorvelt &window = open.Window;
    const TPointerResult before = ResultOf(open);
    window.MouseControlUpdaterTimer();
    for (QPoint at : {QPoint(790, 300), QPoint(760, 590), QPoint(5, 5), QPoint(730, 280)}) {
        Move(window, at);
        window.MouseControlUpdaterTimer();
        QVERIFY(!window.Selecting && window.PanX == -1 && !window.AutoScroll && !window.Dragging);
    }
    QVERIFY(ResultOf(open) == before);
}

} // namespace

Q_DECLARE_METATYPE(TGesture)
Q_DECLARE_METATYPE(TBox)

class TestWindowBoxes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void boxEndsGesture_data();
    void boxEndsGesture();
    void autoScrollIntoUnreadableCell();
    void timerRestsWhileBoxIsUp();
    void errorsWhileBoxIsUpWaitForIt();
    void closingBoxRepaintsForNextCell();
    void errorsWaitForTheProgressDisplay();
    void lostReleaseEndsGesture_data();
    void lostReleaseEndsGesture();

private:
    QString NotJpegMessage, OtherNotJpegMessage;
};

void TestWindowBoxes::initTestCase()
{
    NotJpegMessage = PaintError(NotJpeg);
    OtherNotJpegMessage = PaintError(OtherNotJpeg);
    QVERIFY2(NotJpegMessage != OtherNotJpegMessage && !NotJpegMessage.startsWith(QLatin1Char('<')) &&
                 !OtherNotJpegMessage.startsWith(QLatin1Char('<')),
             qPrintable(NotJpegMessage + QLatin1String(" / ") + OtherNotJpegMessage));
}

void TestWindowBoxes::boxEndsGesture_data()
{
    QTest::addColumn<TGesture>("gesture");
    QTest::addColumn<TBox>("box");
    QTest::addColumn<bool>("releasedWhileUp"); // else the release never reaches the paint area
    QTest::newRow("selecting, error box") << TGesture::Selecting << TBox::Error << false;
    QTest::newRow("selecting, question, released while up") << TGesture::Selecting << TBox::Question << true;
    QTest::newRow("auto-scrolling, error box") << TGesture::AutoScrolling << TBox::Error << false;
    QTest::newRow("auto-scrolling, folder picker") << TGesture::AutoScrolling << TBox::FolderPicker << false;
    QTest::newRow("panning, error box, released while up") << TGesture::Panning << TBox::Error << true;
    QTest::newRow("panning, question") << TGesture::Panning << TBox::Question << false;
    QTest::newRow("dragging, error box") << TGesture::Dragging << TBox::Error << false;
    QTest::newRow("dragging, question, released while up") << TGesture::Dragging << TBox::Question << true;
    QTest::newRow("dragging, folder picker") << TGesture::Dragging << TBox::FolderPicker << false;
}

void TestWindowBoxes::boxEndsGesture()
{
    QFETCH(TGesture, gesture);
    QFETCH(TBox, box);
    QFETCH(bool, releasedWhileUp);
    TOpenImage open;
    TfmMorvelt &window = open.Window;
    Start(open, gesture);
    QVERIFY(GestureGoingOn(window));
    const QRect selection = Selection(open.Level());
    const QString folder = window.Image->Folder;

    // What was going on when the box opened.
    QList<bool> goingOnAtBox;
    open.Fixture.Dialogs.WhileShown = [&](const TShown &) {
        goingOnAtBox.append(GestureGoingOn(window));
        if (releasedWhileUp)
            Release(window, gesture == TGesture::Panning ? Qt::RightButton : Qt::LeftButton, QPoint(790, 300));
    };
    OpenBox(open, box);

    QCOMPARE(goingOnAtBox, QList<bool>{false});
    QCOMPARE(open.Fixture.Dialogs.Shown.size(), 2);
    QCOMPARE(open.Fixture.Dialogs.Shown[1].AlreadyUp, 0);
    QCOMPARE(Reasons(open.Fixture.Dialogs.Errors()),
             box == TBox::Error ? QStringList{NotJpegMessage} : QStringList());
    // Ended as a release ends it; a drag cancelled, nothing dropped.
    QVERIFY(!window.Selecting);
    QCOMPARE(window.PanX, -1);
    QVERIFY(!window.AutoScroll);
    QVERIFY(!window.Dragging);
    QCOMPARE(window.LastMouseX, -1);
    QCOMPARE(Selection(open.Level()), selection);
    QCOMPARE(window.Image->Folder, folder);
    VerifyPointerIsIdle(open);
}

void TestWindowBoxes::autoScrollIntoUnreadableCell()
{
    TOpenImage open;
    TfmMorvelt &window = open.Window;
    // Column 8 comes into view with the second tick (at offset -668 the area ends at picture x 131).
    open.Break(8, 3, NotJpeg);
    Press(window, Qt::LeftButton, QPoint(708, 260));
    Move(window, QPoint(790, 300), Qt::LeftButton);

    bool autoScrollAtBox = true;
    double offsetInBox = 0;
    open.Fixture.Dialogs.WhileShown = [&](const TShown &) {
        autoScrollAtBox = window.AutoScroll;
        // Ticks while the box is up move nothing.
        window.MouseControlUpdaterTimer();
        window.MouseControlUpdaterTimer();
        offsetInBox = window.OffsetX;
    };
    window.MouseControlUpdaterTimer();
    QCOMPARE(window.OffsetX, -684.0);
    window.MouseControlUpdaterTimer();
    QCOMPARE(window.OffsetX, -668.0);
    QVERIFY(open.Fixture.Dialogs.Shown.size() == 1); // the box opens once the tick is over
    QTest::qWait(0);

    QCOMPARE(Reasons(open.Fixture.Dialogs.Errors()), QStringList{NotJpegMessage});
    QVERIFY(!autoScrollAtBox);
    QCOMPARE(offsetInBox, -668.0);
    QCOMPARE(Selection(open.Level()), QRect(QPoint(0, 0), QPoint(7, 3)));
    // The release went to the box. Afterwards the pointer resting in the edge band scrolls nothing and
    // the selection no longer follows it.
    VerifyPointerIsIdle(open);
    QTest::qWait(0);
    QCOMPARE(Reasons(open.Fixture.Dialogs.Errors()), QStringList{NotJpegMessage});
}

void TestWindowBoxes::timerRestsWhileBoxIsUp()
{
    TOpenImage open;
    TfmMorvelt &window = open.Window;
    double offsetInBox = 0;
    open.Fixture.Dialogs.WhileShown = [&](const TShown &) {
        // Armed as if the pointer were selecting at the right edge.
        window.AutoScroll = true;
        window.LastMouseX = 790;
        window.LastMouseY = 300;
        window.MouseControlUpdaterTimer();
        offsetInBox = window.OffsetX;
    };
    window.bbAddNewLevel->click();
    QCOMPARE(offsetInBox, -700.0);
    // With the box closed the timer works again.
    window.MouseControlUpdaterTimer();
    QCOMPARE(window.OffsetX, -684.0);
}

void TestWindowBoxes::errorsWhileBoxIsUpWaitForIt()
{
    TOpenImage open;
    TfmMorvelt &window = open.Window;
    // Out of the painted columns until the box is up, then decoded while it is.
    open.Break(12, 1, NotJpeg);
    open.Break(13, 2, NotJpeg);
    open.Break(14, 3, OtherNotJpeg);
    TScriptedDialogs &dialogs = open.Fixture.Dialogs;
    QStringList errorsInBox;
    dialogs.WhileShown = [&](const TShown &shown) {
        if (shown.What != TShown::Confirm)
            return;
        window.OffsetX = -500; // columns 0 to 15
        window.PaintSettled();
        QTest::qWait(0); // the box's own event loop
        // A command failing while the box is up waits as well.
        QFile::remove(open.Fixture.WorkFile(QStringLiteral("Morvelt.ini")));
        window.bbOpenImage->click();
        QTest::qWait(0);
        errorsInBox = dialogs.Errors();
    };
    window.bbAddNewLevel->click();

    QCOMPARE(errorsInBox, QStringList());
    // Each message names its file, so the two cells of the same bytes are two errors.
    // The cells' errors in whichever order their decodes ended, then the command's.
    QStringList errors = Reasons(dialogs.Errors());
    QCOMPARE(errors.size(), 4);
    QStringList cells = errors.mid(0, 3);
    cells.sort();
    QStringList expected{NotJpegMessage, NotJpegMessage, OtherNotJpegMessage};
    expected.sort();
    QCOMPARE(cells, expected);
    QVERIFY2(errors[3].contains(QStringLiteral("Morvelt.ini")), qPrintable(errors[3]));
    for (const TShown &shown : dialogs.Shown)
        QCOMPARE(shown.AlreadyUp, 0);
    QTest::qWait(0);
    QCOMPARE(dialogs.Errors().size(), 4);
}

void TestWindowBoxes::closingBoxRepaintsForNextCell()
{
    TOpenImage open;
    TfmMorvelt &window = open.Window;
    open.Break(12, 1, NotJpeg);
    open.Break(13, 2, OtherNotJpeg);
    window.OffsetX = -500;
    // Both cells are decoded at once, each error shown when its decode ends, in whichever order they end.
    window.PaintSettled();
    QTest::qWait(0);
    QStringList errors = Reasons(open.Fixture.Dialogs.Errors());
    errors.sort();
    QStringList expected{NotJpegMessage, OtherNotJpegMessage};
    expected.sort();
    QCOMPARE(errors, expected);
    for (const TShown &shown : open.Fixture.Dialogs.Shown)
        QCOMPARE(shown.AlreadyUp, 0);
}

void TestWindowBoxes::errorsWaitForTheProgressDisplay()
{
    TOpenImage open;
    TfmMorvelt &window = open.Window;
    open.Break(12, 1, NotJpeg);
    // A paint while an operation shows its progress (modal, like a box) meets an unreadable cell.
    auto progress = window.StartProgress(QStringLiteral("Regenerating the up levels"), 1);
    window.OffsetX = -500; // columns 0 to 15
    window.RepaintNow();
    QTest::qWait(0);
    QCOMPARE(Reasons(open.Fixture.Dialogs.Errors()), QStringList());
    // Its box opens once the operation is over.
    progress.reset();
    QCOMPARE(Reasons(open.Fixture.Dialogs.Errors()), QStringList());
    QTest::qWait(0);
    QCOMPARE(Reasons(open.Fixture.Dialogs.Errors()), QStringList{NotJpegMessage});
}

void TestWindowBoxes::lostReleaseEndsGesture_data()
{
    QTest::addColumn<TGesture>("gesture");
    QTest::newRow("selecting") << TGesture::Selecting;
    QTest::newRow("auto-scrolling") << TGesture::AutoScrolling;
    QTest::newRow("panning") << TGesture::Panning;
    QTest::newRow("dragging") << TGesture::Dragging;
}

void TestWindowBoxes::lostReleaseEndsGesture()
{
    QFETCH(TGesture, gesture);
    TOpenImage open;
    TfmMorvelt &window = open.Window;
    Start(open, gesture);
    const TPointerResult before = ResultOf(open);

    // The release went to another window: the next move comes with no button held.
    Move(window, QPoint(780, 340));
    QVERIFY(ResultOf(open) == before);
    QVERIFY(!window.Selecting);
    QCOMPARE(window.PanX, -1);
    QVERIFY(!window.AutoScroll);
    QVERIFY(!window.Dragging);
    // The move itself is handled as an idle one: the caption follows the pointer.
    QCOMPARE(QPoint(window.LastMouseX, window.LastMouseY), QPoint(780, 340));
    int column, row;
    QVERIFY(window.PointToCell(780, 340, column, row));
    const QString place = QStringLiteral("Position: (%1; %2)").arg(column).arg(row);
    QVERIFY2(window.windowTitle().endsWith(place), qPrintable(window.windowTitle()));
    VerifyPointerIsIdle(open);
    QVERIFY(open.Fixture.Dialogs.Shown.size() == 1);
}

QTEST_MAIN(TestWindowBoxes)
#include "tst_window_boxes.moc"
