// The editor window's level commands New, Del and Check: their questions, what they do to the catalogue,
// the level folders, the level slider and the view; the real window, offscreen, on the real test
// catalogue and real segment files.

#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each test builds its own pyramid under this catalogue id and compares the rows found under it as
// a whole list, so rows written under the same id by anything else would break the comparisons.
constexpr int ImageId = 940101;
// Used only to ask for the next level id, apart from the image whose rows are compared.
constexpr int ProbeImageId = 940199;
const QSize PaintArea(400, 700);

using TShown = TScriptedDialogs::TShown;

// The answers to the next questions, in order.
void Answer(TScriptedDialogs &dialogs, std::initializer_list<bool> answers)
{
    // Answers left over from an earlier call are dropped, so the first question after this call
    // gets the first answer given here.
    dialogs.ConfirmAnswers.clear();
    for (bool yes : answers)
        dialogs.ConfirmAnswers.enqueue(yes);
}

// Reduces the log to its kinds in the order shown, so that one comparison checks how many dialogs
// appeared, which kinds and in what order; an unexpected extra one fails it.
QList<TShown::Kind> KindsShown(const TScriptedDialogs &dialogs)
{
    QList<TShown::Kind> kinds;
    for (const TShown &shown : dialogs.Shown)
        kinds.append(shown.What);
    return kinds;
}

// Position and maximum are compared as a pair. With levels present the tests expect the maximum to
// be the level count less one; an image without levels gives 0 and 0, the same as an image with
// one level, so CurLevel has to tell those two apart.
struct TSliders {
    int Position, Maximum;
    bool operator==(const TSliders &) const = default;
};

TSliders LevelSlider(const TfmMorvelt &window)
{
    return {window.tbLevels->Position(), window.tbLevels->maximum()};
}

// A window with the image open, showing level shown, with the question log cleared.
struct TOpenImage {
    // The order matters: the slider can choose a level only once the image is open, and the log is
    // cleared last so that the tests index questions from Shown[0].
    TOpenImage(int levels, int shown) : Image(ImageId, levels)
    {
        Window.Open(Image.Folder);
        Window.Window->tbLevels->SetPosition(shown);
        Window.Dialogs.Shown.clear();
    }
    TfmMorvelt &operator*() { return *Window.Window; }

    // Declared before Window, so the rows and folders exist before the window opens them, and the
    // window is destroyed first, while its image is still there.
    TPyramidFixture Image;
    TWindowFixture Window{PaintArea};
};

} // namespace

// Qt Test runs each private slot, once per row where a slot with the same name plus _data supplies
// rows. Apart from commandsWithoutImage, the tests build a TOpenImage, queue answers, click a
// button and then compare the dialogs with the slider and CurLevel. For New and Del they also
// compare the catalogue rows and the level count in memory, so a command that updates one of these
// but not the others fails.
class TestWindowCommands : public QObject {
    Q_OBJECT

private slots:
    void commandsWithoutImage_data();
    void commandsWithoutImage();
    void newLevel_data();
    void newLevel();
    void newLevelWithFolderInTheWay();
    void removeBottomLevel_data();
    void removeBottomLevel();
    void removeLevelThatIsNotEmpty();
    void removeTheOnlyLevel();
    void checkOfValidImage_data();
    void checkOfValidImage();
    void checkFindsMissingParent_data();
    void checkFindsMissingParent();
};

void TestWindowCommands::commandsWithoutImage_data()
{
    // The column name and type must match the QFETCH in the test, which looks the value up by name
    // at run time.
    QTest::addColumn<bool>("afterFailedOpen");
    QTest::newRow("never opened") << false;
    QTest::newRow("after a failed open") << true;
}

void TestWindowCommands::commandsWithoutImage()
{
    QFETCH(bool, afterFailedOpen);
    const TPyramidFixture image(ImageId, 2);
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    QTemporaryDir other;
    if (afterFailedOpen) {
        fixture.Open(image.Folder);
        // The folder does not exist inside the new temporary directory, so this open fails. A
        // valid image was open just before, which makes the check below prove that the failure
        // also lets go of the old image.
        fixture.Open(other.filePath(QStringLiteral("pictures")));
        QVERIFY(!window.Image);
    }
    fixture.Dialogs.Shown.clear();
    // With Yes queued for three questions, a command that wrongly asks would also go ahead, and
    // the catalogue and folder checks could then show the damage.
    Answer(fixture.Dialogs, {true, true, true});
    const int maximum = window.tbLevels->maximum();

    window.bbAddNewLevel->click();
    window.bbRemoveBottomLevel->click();
    window.bbCheckImageValidity->click();
    // Moving the slider must not make a level current when there is no image to take it from.
    window.tbLevels->SetPosition(1);

    QCOMPARE(KindsShown(fixture.Dialogs), QList<TShown::Kind>());
    QVERIFY(!window.CurLevel);
    QCOMPARE(window.tbLevels->maximum(), maximum);
    QCOMPARE(TestCatalogue::Levels(ImageId).size(), 2);
    QVERIFY(QDir(image.LevelFolder(1)).exists());
}

void TestWindowCommands::newLevel_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("shown");
    QTest::newRow("No") << false << 1;
    QTest::newRow("Yes while the top level is shown") << true << 0;
    QTest::newRow("Yes while the bottom level is shown") << true << 2;
}

void TestWindowCommands::newLevel()
{
    QFETCH(bool, yes);
    QFETCH(int, shown);
    TOpenImage open(3, shown);
    TfmMorvelt &window = *open;
    // Two different values, neither of them zero, so a reset or a swap of the offsets would show
    // up below.
    window.OffsetX = 64;
    window.OffsetY = -32;
    const QList<TLevelRow> rowsBefore = TestCatalogue::Levels(ImageId);
    TImageLevel *const current = window.CurLevel;
    Answer(open.Window.Dialogs, {yes});

    window.bbAddNewLevel->click();

    QCOMPARE(open.Window.Dialogs.Shown.size(), 1);
    QCOMPARE(open.Window.Dialogs.Shown[0].What, TShown::Confirm);
    QCOMPARE(open.Window.Dialogs.Shown[0].Text, QStringLiteral("Create a new bottom level ?"));
    const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
    if (!yes) {
        QCOMPARE(rows, rowsBefore);
        QCOMPARE(window.Image->LevelCount(), 3);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(LevelSlider(window), (TSliders{shown, 2}));
        QCOMPARE(window.CurLevel, current);
        return;
    }
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.mid(0, 3), rowsBefore);
    // The id is taken from the row itself because the catalogue chooses it; the folder name and
    // the level in memory are then checked against it. The grid doubles with each level, so level
    // 3 has 1 << 3 = 8 columns and rows.
    QCOMPARE(rows[3], (TLevelRow{rows[3].Id, 3, 8, 8, 256, 256}));
    QVERIFY(QDir(open.Image.Folder + QStringLiteral("/L%1").arg(rows[3].Id)).exists());
    QCOMPARE(window.Image->LevelCount(), 4);
    QCOMPARE(window.Image->Levels[3]->Id, rows[3].Id);
    // The new bottom level becomes current whichever level was shown before, while the offsets
    // below stay as they were.
    QCOMPARE(LevelSlider(window), (TSliders{3, 3}));
    QCOMPARE(window.CurLevel, window.Image->Levels[3].get());
    QCOMPARE(window.OffsetX, 64.0);
    QCOMPARE(window.OffsetY, -32.0);
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

void TestWindowCommands::newLevelWithFolderInTheWay()
{
    TOpenImage open(3, 1);
    TfmMorvelt &window = *open;
    // Folders for the next few ids, so that rows other suites add meanwhile cannot move the new id past them.
    const int next = TestCatalogue::NextLevelId(ProbeImageId);
    // mkdir returns false for a folder that already exists, so this also proves that the 16 names
    // were free until now. New then meets a folder with the name it needs and has to fail.
    for (int id = next; id < next + 16; ++id)
        QVERIFY(QDir().mkdir(open.Image.Folder + QStringLiteral("/L%1").arg(id)));
    const QList<TLevelRow> rowsBefore = TestCatalogue::Levels(ImageId);
    TImageLevel *const current = window.CurLevel;
    Answer(open.Window.Dialogs, {true});

    window.bbAddNewLevel->click();

    QCOMPARE(open.Window.Dialogs.Errors(), QStringList{QStringLiteral("could not create a folder for a new level.")});
    // The failed command must leave no row behind for a level that has no folder.
    QCOMPARE(TestCatalogue::Levels(ImageId), rowsBefore);
    QCOMPARE(window.Image->LevelCount(), 3);
    QCOMPARE(LevelSlider(window), (TSliders{1, 2}));
    QCOMPARE(window.CurLevel, current);
}

void TestWindowCommands::removeBottomLevel_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("current"); // level current afterwards, and the slider's position
    QTest::newRow("No") << false << 2 << 2;
    // Removing level 2 lowers the slider's maximum from 2 to 1, so a window showing level 2 moves
    // to 1. In the next two rows the shown level still exists and stays current.
    QTest::newRow("Yes while the bottom level is shown") << true << 2 << 1;
    QTest::newRow("Yes while the level above it is shown") << true << 1 << 1;
    QTest::newRow("Yes while the top level is shown") << true << 0 << 0;
}

void TestWindowCommands::removeBottomLevel()
{
    QFETCH(bool, yes);
    QFETCH(int, shown);
    QFETCH(int, current);
    TOpenImage open(3, shown);
    TfmMorvelt &window = *open;
    const QList<TLevelRow> rowsBefore = TestCatalogue::Levels(ImageId);
    Answer(open.Window.Dialogs, {yes});

    window.bbRemoveBottomLevel->click();

    QCOMPARE(open.Window.Dialogs.Shown.size(), 1);
    QCOMPARE(open.Window.Dialogs.Shown[0].What, TShown::Confirm);
    QCOMPARE(open.Window.Dialogs.Shown[0].Text, QStringLiteral("Destroy the bottom level ?"));
    const int levels = yes ? 2 : 3;
    // On Yes this is the first two old rows, on No all three, so the surviving rows must also be
    // unchanged.
    QCOMPARE(TestCatalogue::Levels(ImageId), rowsBefore.mid(0, levels));
    QCOMPARE(window.Image->LevelCount(), levels);
    QCOMPARE(QDir(open.Image.LevelFolder(2)).exists(), !yes);
    QCOMPARE(LevelSlider(window), (TSliders{current, levels - 1}));
    // The pointer is read from the image after the command, since one kept from before could
    // belong to the destroyed level.
    QCOMPARE(window.CurLevel, window.Image->Levels[current].get());
    QCOMPARE(open.Window.Dialogs.Errors(), QStringList());
}

void TestWindowCommands::removeLevelThatIsNotEmpty()
{
    TOpenImage open(3, 2);
    TfmMorvelt &window = *open;
    // Column 3, row 1 lies inside the 4 by 4 grid of level 2. The file is written after the window
    // opened the image, so Del has to notice a file that was not there at opening.
    open.Image.WriteSegment(2, 3, 1);
    const QList<TLevelRow> rowsBefore = TestCatalogue::Levels(ImageId);
    Answer(open.Window.Dialogs, {true});

    window.bbRemoveBottomLevel->click();

    QCOMPARE(open.Window.Dialogs.Errors(), QStringList{QStringLiteral("level is not empty.")});
    QCOMPARE(TestCatalogue::Levels(ImageId), rowsBefore);
    QVERIFY(QFile::exists(open.Image.SegmentPath(2, 3, 1)));
    QCOMPARE(window.Image->LevelCount(), 3);
    QCOMPARE(LevelSlider(window), (TSliders{2, 2}));
    QCOMPARE(window.CurLevel, window.Image->Levels[2].get());
}

void TestWindowCommands::removeTheOnlyLevel()
{
    TOpenImage open(1, 0);
    TfmMorvelt &window = *open;
    TScriptedDialogs &dialogs = open.Window.Dialogs;
    Answer(dialogs, {true});

    window.bbRemoveBottomLevel->click();

    QCOMPARE(KindsShown(dialogs), QList<TShown::Kind>{TShown::Confirm});
    QCOMPARE(window.Image->LevelCount(), 0);
    QCOMPARE(TestCatalogue::Levels(ImageId), QList<TLevelRow>());
    QVERIFY(!QDir(open.Image.LevelFolder(0)).exists());
    QVERIFY(!window.CurLevel);
    QCOMPARE(LevelSlider(window), (TSliders{0, 0}));
    QCOMPARE(open.Window.Grab(), BackgroundWithCentreMark(window.PaintBox->size()));

    // With no level left Del asks nothing; the view's controls and the pointer touch no level.
    Answer(dialogs, {true});
    // The Yes queued above must remain unused here; New takes it further down.
    window.bbRemoveBottomLevel->click();
    window.bbSelectAll->click();
    window.bbClearAll->click();
    window.bbSelectDownLevelRegion->click();
    window.tbScale->SetPosition(32);
    QTest::mousePress(window.PaintBox, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(window.PaintBox, QPoint(30, 30));
    QTest::mouseRelease(window.PaintBox, Qt::LeftButton, {}, QPoint(30, 30));
    // Called directly, so the pointer update runs without a current level and the test need not
    // wait for a timer.
    window.MouseControlUpdaterTimer();
    // The log was not cleared, so the single Confirm is still the one from the first Del.
    QCOMPARE(KindsShown(dialogs), QList<TShown::Kind>{TShown::Confirm});
    QCOMPARE(window.Image->LevelCount(), 0);
    QCOMPARE(open.Window.Grab(), BackgroundWithCentreMark(window.PaintBox->size()));

    // New on the empty image makes its new level 0 current: one grey cell at the top-left.
    window.bbAddNewLevel->click();
    QCOMPARE(KindsShown(dialogs), (QList<TShown::Kind>{TShown::Confirm, TShown::Confirm}));
    QCOMPARE(dialogs.Shown[1].Text, QStringLiteral("Create a new bottom level ?"));
    const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0], (TLevelRow{rows[0].Id, 0, 1, 1, 256, 256}));
    QCOMPARE(window.Image->LevelCount(), 1);
    QCOMPARE(window.CurLevel, window.Image->Levels[0].get());
    QCOMPARE(LevelSlider(window), (TSliders{0, 0}));
    // With zero offsets cell (0, 0) starts at the corner of the paint area, and the pixel half a
    // cell in lies away from the cell's edges. The offsets are set directly, so a repaint is asked
    // for before grabbing.
    window.OffsetX = window.OffsetY = 0;
    window.RepaintNow();
    const int s = window.CurLevel->CellSize();
    QCOMPARE(open.Window.Grab().pixelColor(s / 2, s / 2), QColor(128, 128, 128));
    QCOMPARE(dialogs.Errors(), QStringList());
}

void TestWindowCommands::checkOfValidImage_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void TestWindowCommands::checkOfValidImage()
{
    QFETCH(bool, yes);
    TOpenImage open(3, 2);
    TfmMorvelt &window = *open;
    open.Image.WriteSegment(0, 0, 0);
    // Halving column and row gives the parent: (3, 1) on level 2 has (1, 0) on level 1, which has
    // (0, 0) on level 0. The chain is complete, so the check finds nothing.
    open.Image.WriteSegment(1, 1, 0);
    open.Image.WriteSegment(2, 3, 1);
    window.OffsetX = 10;
    window.OffsetY = 20;
    TScriptedDialogs &dialogs = open.Window.Dialogs;
    Answer(dialogs, {yes});

    window.bbCheckImageValidity->click();

    QCOMPARE(dialogs.Shown[0].What, TShown::Confirm);
    QCOMPARE(dialogs.Shown[0].Text, QStringLiteral("Perform a validity check ?"));
    if (yes) {
        // A plain notice, not an error, shown as it is.
        QCOMPARE(KindsShown(dialogs), (QList<TShown::Kind>{TShown::Confirm, TShown::Notice}));
        QCOMPARE(dialogs.Shown[1].Text, QStringLiteral("Check done. No Errors. Image is wellformed."));
    } else {
        QCOMPARE(KindsShown(dialogs), QList<TShown::Kind>{TShown::Confirm});
    }
    QCOMPARE(LevelSlider(window), (TSliders{2, 2}));
    QCOMPARE(window.CurLevel, window.Image->Levels[2].get());
    // -1 means no selection: a check without findings must not select a cell or move the view.
    QCOMPARE(window.CurLevel->SelX1, -1);
    QCOMPARE(window.OffsetX, 10.0);
    QCOMPARE(window.OffsetY, 20.0);
}

void TestWindowCommands::checkFindsMissingParent_data()
{
    QTest::addColumn<int>("shown");
    // The rows start above the parent level, on it and below it; the check must end on level 2
    // from each.
    QTest::newRow("from the top level") << 0;
    QTest::newRow("from the parent level") << 2;
    QTest::newRow("from the bottom level") << 3;
}

void TestWindowCommands::checkFindsMissingParent()
{
    QFETCH(int, shown);
    TOpenImage open(4, shown);
    TfmMorvelt &window = *open;
    // Cell (5, 3) of level 3 has a file, its parent (2, 1) of level 2 has none; every other file has its parent.
    open.Image.WriteSegment(0, 0, 0);
    open.Image.WriteSegment(1, 0, 0);
    open.Image.WriteSegment(2, 0, 0);
    open.Image.WriteSegment(3, 0, 1);
    open.Image.WriteSegment(3, 5, 3);
    window.tbScale->SetPosition(24);
    TImageLevel &bottom = *window.Image->Levels[3];
    // QRect built from two points includes both corners, so this selects columns and rows 1 to 2.
    // It must survive the check, which selects on the parent level instead.
    Select(bottom, QRect(QPoint(1, 1), QPoint(2, 2)));
    TScriptedDialogs &dialogs = open.Window.Dialogs;
    Answer(dialogs, {true});

    window.bbCheckImageValidity->click();

    QCOMPARE(KindsShown(dialogs), (QList<TShown::Kind>{TShown::Confirm, TShown::Error}));
    QCOMPARE(dialogs.Shown[0].Text, QStringLiteral("Perform a validity check ?"));
    QCOMPARE(dialogs.Shown[1].Text, QStringLiteral("check error: there is empty segment for the next level."));
    TImageLevel &parent = *window.Image->Levels[2];
    QCOMPARE(LevelSlider(window), (TSliders{2, 3}));
    QCOMPARE(window.CurLevel, &parent);
    QCOMPARE(Selection(parent), QRect(QPoint(2, 1), QPoint(2, 1)));
    // At scale 24 a bottom cell is 24 pixels wide and a cell one level up is 48. Cell (2, 1)
    // therefore starts at 2 * 48 = 96 and 1 * 48 = 48, and these offsets bring it to the top-left
    // corner of the view.
    QCOMPARE(parent.CellSize(), 48);
    QCOMPARE(window.OffsetX, 96.0);
    QCOMPARE(window.OffsetY, 48.0);
    QCOMPARE(Selection(bottom), QRect(QPoint(1, 1), QPoint(2, 2)));
}

// Supplies main, which creates the application object before the tests build their windows. The
// moc file is included below because a Q_OBJECT class defined in a .cpp file needs its generated
// code in the same translation unit.
QTEST_MAIN(TestWindowCommands)
#include "tst_window_commands.moc"
