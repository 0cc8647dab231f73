// The operator's comfort on the real window, offscreen: the status bar, the keyboard, Fit, the
// scrolling command panel, the progress and busy cursor of a long Empty, and the folder picker's path
// field and remembered folders.

#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/FolderPicker.h"
#include "operations/ParallelCells.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/NameValueFile.h"
#include "pyramid/SegmentImage.h"

#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QTreeView>

namespace {

constexpr int ImageId = 970301;

int FilesIn(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

// Writes the same segment bytes into every cell of the square region of side cells on level.
void FillLevel(const TPyramidFixture &image, int level, int side, const QByteArray &bytes)
{
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            QFile file(image.SegmentPath(level, x, y));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
}

// Opens image in the fixture's window and shows level with the selection cells.
void OpenAt(TWindowFixture &fixture, const TPyramidFixture &image, int level, QRect cells)
{
    fixture.Open(image.Folder);
    fixture.Window->tbLevels->SetPosition(level);
    Select(*fixture.Window->CurLevel, cells);
    fixture.Dialogs.Shown.clear();
}

QString Status(const TfmMorvelt &window)
{
    return QStringList{window.StatusLevel->text(), window.StatusZoom->text(), window.StatusCell->text(),
                       window.StatusSelection->text()}
        .join(QStringLiteral(" | "));
}

} // namespace

class TestWindowComfort : public QObject {
    Q_OBJECT

private slots:
    void statusBarFollowsTheView();
    void statusBarSaysWhatCommandsDid();
    void statusBarAfterCancelledDegen();
    void longEmptyShowsProgressAndBusyCursor();
    void allOrNothingProgressHasNoCancel();
    void destroyingQuestionsDefaultToNo();
    void hintsNameTheKeys();
    void keys_data();
    void keys();
    void fit_data();
    void fit();
    void commandPanelScrolls();
    void editSaysItWaits();
    void pickerTakesATypedPath();
    void exportAndImportRememberTheirFolders();
};

void TestWindowComfort::statusBarFollowsTheView()
{
    const TPyramidFixture image(ImageId, 3);
    TWindowFixture fixture(QSize(800, 600));
    TfmMorvelt &window = *fixture.Window;
    QCOMPARE(window.StatusLevel->text(), QStringLiteral("no image open"));
    fixture.Open(image.Folder);
    QCOMPARE(Status(window), QStringLiteral("Level 0 of 0–2, 1 × 1 segments | 64 px per segment, 25 % | Cell (?\?; ?\?) | no selection"));

    window.tbLevels->SetPosition(2);
    QCOMPARE(Status(window), QStringLiteral("Level 2 of 0–2, 4 × 4 segments | 16 px per segment, 6.25 % | Cell (?\?; ?\?) | no selection"));
    window.tbScale->SetPosition(32);
    QCOMPARE(window.StatusZoom->text(), QStringLiteral("32 px per segment, 12.5 %"));

    // The zoom kept the centre: the picture's point under (40, 20) is found from the offset.
    window.OffsetX = window.OffsetY = 0;
    Move(window, QPoint(40, 20));
    QCOMPARE(window.StatusCell->text(), QStringLiteral("Cell (1; 0)"));
    Press(window, Qt::LeftButton, QPoint(5, 5));
    Move(window, QPoint(100, 70), Qt::LeftButton);
    Release(window, Qt::LeftButton, QPoint(100, 70));
    QCOMPARE(window.StatusSelection->text(), QStringLiteral("4 × 3 segments, 1,024 × 768 px"));
    QCOMPARE(window.StatusCell->text(), QStringLiteral("Cell (3; 2)"));
    // The caption stays as it was.
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavelnor: %1, Level-2: %2, Position: (3; 2)").arg(ImageId).arg(image.LevelIds[2]));
}

void TestWindowComfort::statusBarSaysWhatCommandsDid()
{
    const TPyramidFixture image(ImageId, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.WriteSegment(2, x, y);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(2);
    window.bbSelectAll->click();

    window.bbRegenerateUpLevelsForSelectedSegments->click();
    // Four parents on level 1 and the one on level 0.
    QCOMPARE(FilesIn(image.LevelFolder(1)) + FilesIn(image.LevelFolder(0)), 5);
    QVERIFY2(window.StatusMessage->text().startsWith(QLatin1String("Regen: 5 segments written in ")) &&
                 window.StatusMessage->text().endsWith(QLatin1String(" s")),
             qPrintable(window.StatusMessage->text()));

    window.tbLevels->SetPosition(1);
    window.bbSelectAll->click();
    fixture.Dialogs.ConfirmAnswers.enqueue(true);
    window.bbEmptySelectedSegments->click();
    QCOMPARE(FilesIn(image.LevelFolder(1)) + FilesIn(image.LevelFolder(2)), 0);
    QCOMPARE(window.StatusMessage->text(), QStringLiteral("Empty: 20 segments deleted on levels 1–2"));
}

void TestWindowComfort::statusBarAfterCancelledDegen()
{
    // 32 × 32 photograph segments, each making four children, on one thread held until the dialog shows.
    const TPyramidFixture image(ImageId, 7);
    TJpegSegment tile;
    tile.Assign(PhotographTile(3));
    FillLevel(image, 5, 32, tile.CompressedBytes());
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(5);
    window.bbSelectAll->click();

    THeldOperationThread thread;
    TProgressWatcher watcher(true, [&] {
        thread.Release();
        WaitUntil([&] { return FilesIn(image.LevelFolder(6)) > 0; });
    });
    window.bbDegenerateSelectedSegmentsToDownLevel->click();

    QVERIFY(watcher.ShownAfterMs >= 500);
    const int written = FilesIn(image.LevelFolder(6));
    QVERIFY2(written > 0 && written < 4096, qPrintable(QString::number(written)));
    QCOMPARE(window.StatusMessage->text(),
             QStringLiteral("Degen stopped: %1 of 4,096 segments written").arg(QLocale(QLocale::English).toString(written)));
}

void TestWindowComfort::longEmptyShowsProgressAndBusyCursor()
{
    // 32 × 32 cells on level 5 and everything below them on levels 6 and 7: 21,504 files.
    const TPyramidFixture image(ImageId, 8);
    const QByteArray bytes = FlatJpeg(Qt::darkGreen);
    FillLevel(image, 5, 32, bytes);
    FillLevel(image, 6, 64, bytes);
    FillLevel(image, 7, 128, bytes);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(5);
    window.bbSelectAll->click();
    fixture.Dialogs.ConfirmAnswers.enqueue(true);

    THeldOperationThread thread;
    const auto filesLeft = [&] {
        return FilesIn(image.LevelFolder(5)) + FilesIn(image.LevelFolder(6)) + FilesIn(image.LevelFolder(7));
    };
    TProgressWatcher watcher(true, [&] {
        thread.Release();
        WaitUntil([&] { return filesLeft() < 21504; });
    });
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(window.PaintBox, &del);

    QVERIFY2(watcher.ShownAfterMs >= 500, qPrintable(QString::number(watcher.ShownAfterMs)));
    QVERIFY2(watcher.Label.startsWith(QLatin1String("Emptying the segments: ")), qPrintable(watcher.Label));
    QVERIFY(watcher.BusyCursor);
    QVERIFY(watcher.HasCancel);
    QVERIFY(!QApplication::overrideCursor());
    const int left = filesLeft();
    QVERIFY(left > 0);
    QCOMPARE(window.StatusMessage->text(), QStringLiteral("Empty stopped: %1 of 21,504 segments deleted")
                                               .arg(QLocale(QLocale::English).toString(21504 - left)));
}

void TestWindowComfort::destroyingQuestionsDefaultToNo()
{
    const TPyramidFixture image(ImageId, 3);
    image.WriteSegment(1, 0, 0);
    image.WriteSegment(2, 0, 0);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    OpenAt(fixture, image, 1, QRect(0, 0, 1, 1));

    // Every question is answered No: nothing is destroyed.
    window.bbEmptySelectedSegments->click();
    window.bbRemoveBottomLevel->click();
    window.bbAddNewLevel->click();
    fixture.Dialogs.MoveToAnswers.enqueue(std::pair{QStringLiteral("1"), QStringLiteral("1")});
    window.bbMoveSelectedRegion->click();
    QCOMPARE(fixture.Dialogs.Shown.size(), 6); // the five and the error of the refused move
    const QList<std::pair<QString, bool>> expected{
        {QStringLiteral("Do you really want to destroy the selected segments ?"), true},
        {QStringLiteral("Destroy the bottom level ?"), true},
        {QStringLiteral("Create a new bottom level ?"), false},
        {QStringLiteral("Move to"), false},
        {QStringLiteral("Move including a down level segments ?"), true},
    };
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(fixture.Dialogs.Shown[i].Text, expected[i].first);
        QCOMPARE(fixture.Dialogs.Shown[i].Destroying, expected[i].second);
    }
    QCOMPARE(fixture.Dialogs.Errors(), QStringList{QStringLiteral("source place has a down level segments.")});
    QCOMPARE(FilesIn(image.LevelFolder(1)) + FilesIn(image.LevelFolder(2)), 2);
}

void TestWindowComfort::allOrNothingProgressHasNoCancel()
{
    TWindowFixture fixture;
    QSemaphore held;
    TProgressWatcher watcher(false, [&] { held.release(); });
    {
        const std::unique_ptr<IOperationProgress> progress =
            fixture.Window->StartProgress(QStringLiteral("Moving the segments"), 10, TCancel::Never);
        progress->WaitFor(QtConcurrent::run([&] { held.tryAcquire(1, 60000); }));
    }
    QVERIFY(watcher.ShownAfterMs >= 500);
    QVERIFY(!watcher.HasCancel);
}

void TestWindowComfort::hintsNameTheKeys()
{
    TWindowFixture fixture;
    const TfmMorvelt &window = *fixture.Window;
    // The buttons' own hints, with their keys after them.
    QCOMPARE(window.bbOpenImage->toolTip(), QStringLiteral("Open a image (Ctrl+O)"));
    QCOMPARE(window.bbSelectAll->toolTip(), QStringLiteral("select all (Ctrl+A)"));
    QCOMPARE(window.bbClearAll->toolTip(), QStringLiteral("clear selection (Esc)"));
    QCOMPARE(window.bbEmptySelectedSegments->toolTip(), QStringLiteral("Empty selected segments (Del)"));
    QCOMPARE(window.bbSaveSelectedSegments->toolTip(), QStringLiteral("Save selected segments as single image (Ctrl+S)"));
    QCOMPARE(window.btnEditSelectedSegments->toolTip(), QStringLiteral("Edit selected segments (Ctrl+E)"));
    QCOMPARE(window.bbRegenerateUpLevelsForSelectedSegments->toolTip(),
             QStringLiteral("Regenerate up levels for the selected segments (Ctrl+R)"));
    QCOMPARE(window.bbFit->toolTip(), QStringLiteral("Fit the level into the view (Home)"));
    QCOMPARE(window.bbMoveSelectedRegion->toolTip(), QStringLiteral("move selected fragment"));
}

void TestWindowComfort::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");
    QTest::newRow("Ctrl+A selects all") << int(Qt::Key_A) << int(Qt::ControlModifier) << "4 × 4 segments, 1,024 × 1,024 px";
    QTest::newRow("Esc clears") << int(Qt::Key_Escape) << 0 << "no selection";
    QTest::newRow("Delete empties") << int(Qt::Key_Delete) << 0 << "files 12";
    QTest::newRow("Ctrl+R regenerates") << int(Qt::Key_R) << int(Qt::ControlModifier) << "parents 5";
    QTest::newRow("Ctrl+S saves") << int(Qt::Key_S) << int(Qt::ControlModifier) << "region picture";
    QTest::newRow("Ctrl+E edits") << int(Qt::Key_E) << int(Qt::ControlModifier) << "outcome Edit: the picture was not saved, no segment changed";
    QTest::newRow("Ctrl+O opens") << int(Qt::Key_O) << int(Qt::ControlModifier) << "picker Select image folder";
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << "level 1";
    QTest::newRow("Page Down on the bottom level") << int(Qt::Key_PageDown) << 0 << "level 2";
    QTest::newRow("+ zooms in") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << "zoom 19";
    QTest::newRow("- zooms out, not below the smallest zoom") << int(Qt::Key_Minus) << 0 << "zoom 16";
    QTest::newRow("Right pans") << int(Qt::Key_Right) << 0 << "offset 200 0";
    QTest::newRow("Down pans") << int(Qt::Key_Down) << 0 << "offset 0 150";
    QTest::newRow("Home fits") << int(Qt::Key_Home) << 0 << "zoom 150";
}

void TestWindowComfort::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    const TPyramidFixture image(ImageId, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.WriteSegment(2, x, y);
    TWindowFixture fixture(QSize(800, 600));
    TfmMorvelt &window = *fixture.Window;
    OpenAt(fixture, image, 2, QRect(1, 1, 2, 2));
    fixture.Dialogs.ConfirmAnswers.enqueue(true);
    QVERIFY(QDir().mkpath(fixture.WorkFile(QStringLiteral("ExportedRegions"))));

    // Edit's paint program exits at once without saving.
    qputenv("MORVELT_PAINT_PROGRAM", "true");
    const auto unset = qScopeGuard([] { qunsetenv("MORVELT_PAINT_PROGRAM"); });

    // The paint area has the keyboard after a click.
    Press(window, Qt::RightButton, QPoint(700, 500));
    Release(window, Qt::RightButton, QPoint(700, 500));
    QCOMPARE(window.focusWidget(), window.PaintBox);
    QTest::keyClick(window.PaintBox, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    window.RepaintNow();

    const QStringList words = effect.split(u' ');
    if (words[0] == QLatin1String("outcome"))
        QCOMPARE(window.StatusMessage->text(), effect.mid(8));
    else if (words[0] == QLatin1String("files"))
        QCOMPARE(FilesIn(image.LevelFolder(2)), words[1].toInt());
    else if (words[0] == QLatin1String("parents"))
        QCOMPARE(FilesIn(image.LevelFolder(1)) + FilesIn(image.LevelFolder(0)), words[1].toInt());
    else if (words[0] == QLatin1String("region"))
        QCOMPARE(FilesIn(fixture.WorkFile(QStringLiteral("ExportedRegions"))), 1);
    else if (words[0] == QLatin1String("picker"))
        QCOMPARE(fixture.Dialogs.Shown.value(0).Text, effect.mid(7));
    else if (words[0] == QLatin1String("level"))
        QCOMPARE(window.CurLevel->Level, words[1].toInt());
    else if (words[0] == QLatin1String("zoom"))
        QCOMPARE(window.tbScale->Position(), words[1].toInt());
    else if (words[0] == QLatin1String("offset"))
        QCOMPARE(QPointF(window.OffsetX, window.OffsetY), QPointF(words[1].toInt(), words[2].toInt()));
    else
        QCOMPARE(window.StatusSelection->text(), effect);
}

void TestWindowComfort::fit_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPointF>("offset");
    // 4 × 4 bottom cells of 150 px fill the height; the picture is centred across.
    QTest::newRow("small") << 3 << 150 << QPointF(-100, 0);
    // 2,048 bottom cells a side do not fit even at the smallest zoom: centred at it.
    QTest::newRow("deep") << 12 << 16 << QPointF((32768 - 800) / 2.0, (32768 - 600) / 2.0);
}

void TestWindowComfort::fit()
{
    QFETCH(int, levels);
    QFETCH(int, zoom);
    QFETCH(QPointF, offset);
    const TPyramidFixture image(ImageId, levels);
    TWindowFixture fixture(QSize(800, 600));
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(1);
    window.OffsetX = 1234;
    window.OffsetY = -77;

    window.bbFit->click();
    QCOMPARE(window.tbScale->Position(), zoom);
    QCOMPARE(QPointF(window.OffsetX, window.OffsetY), offset);

    // Switching levels keeps the picture point at the view's centre: the cell there is a child of the
    // one that was there.
    int column, row, childColumn, childRow;
    window.PointToCell(400, 300, column, row);
    QTest::keyClick(window.PaintBox, Qt::Key_PageDown);
    QCOMPARE(window.CurLevel->Level, 2);
    window.PointToCell(400, 300, childColumn, childRow);
    QCOMPARE(QPoint(childColumn / 2, childRow / 2), QPoint(column, row));
}

void TestWindowComfort::commandPanelScrolls()
{
    // Long status texts: a deep level with all of it selected.
    const TPyramidFixture image(ImageId, 12);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    window.tbLevels->SetPosition(11);
    window.bbSelectAll->click();
    // The restored width, and lower than the buttons need: the status bar's texts do not widen it.
    window.resize(696, 500);
    QTest::qWait(0);
    QCOMPARE(window.width(), 696);
    QVERIFY(window.minimumSizeHint().width() <= 696);
    QCOMPARE(window.CommandPanel->geometry().right(), window.centralWidget()->width() - 1);
    QScrollBar *bar = window.CommandPanel->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The panel keeps its width beside the scroll bar.
    QCOMPARE(window.Panel1->width(), 56);
    const QRect viewport = window.CommandPanel->viewport()->rect();
    const auto visible = [&](QPushButton *button) {
        return viewport.contains(QRect(button->mapTo(window.CommandPanel->viewport(), QPoint(0, 0)), button->size()));
    };
    QVERIFY(!visible(window.bbImportToSelectedRegion));
    bar->setValue(bar->maximum());
    QVERIFY(visible(window.bbImportToSelectedRegion));
    QVERIFY(!visible(window.bbOpenImage));
    // The menu bar takes its height above the panels.
    window.resize(window.width(), 800 + window.menuBar()->height());
    QTest::qWait(0);
    QCOMPARE(window.CommandPanel->verticalScrollBar()->maximum(), 0);
}

// Notes the status bar's outcome line at every paint of the paint area.
class TStatusAtPaint : public QObject {
public:
    explicit TStatusAtPaint(TfmMorvelt &window) : Window(window) { window.PaintBox->installEventFilter(this); }
    QStringList Seen;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !Seen.contains(Window.StatusMessage->text()))
            Seen.append(Window.StatusMessage->text());
        return false;
    }

private:
    TfmMorvelt &Window;
};

void TestWindowComfort::editSaysItWaits()
{
    const TPyramidFixture image(ImageId, 2);
    image.WriteSegment(1, 0, 0);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    QVERIFY(QDir().mkpath(fixture.WorkFile(QStringLiteral("ExportedRegions"))));
    OpenAt(fixture, image, 1, QRect(0, 0, 1, 1));
    // A paint program that takes a while and saves nothing; the window repaints while it waits.
    qputenv("MORVELT_PAINT_PROGRAM", "sh -c \"sleep 0.3\"");
    const auto unset = qScopeGuard([] { qunsetenv("MORVELT_PAINT_PROGRAM"); });
    TStatusAtPaint status(window);

    QTest::keyClick(window.PaintBox, Qt::Key_E, Qt::ControlModifier);

    QVERIFY2(status.Seen.contains(QStringLiteral("Waiting for the paint program (close it to go on)")), qPrintable(status.Seen.join(u'|')));
    QCOMPARE(window.StatusMessage->text(), QStringLiteral("Edit: the picture was not saved, no segment changed"));
}

void TestWindowComfort::pickerTakesATypedPath()
{
    QTemporaryDir root;
    const QString start = root.filePath(QStringLiteral("start"));
    const QString target = root.filePath(QStringLiteral("albatross/deep"));
    QVERIFY(QDir().mkpath(start) && QDir().mkpath(target));
    TFolderPicker picker(nullptr, QStringLiteral("Select image folder"), start);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));

    // The field shows the start folder, selected, and has the keyboard.
    QCOMPARE(picker.Path()->text(), QDir::toNativeSeparators(start));
    QCOMPARE(picker.Path()->selectedText(), picker.Path()->text());
    QCOMPARE(picker.focusWidget(), picker.Path());

    // Folder names complete as they are typed.
    QTest::keyClicks(picker.Path(), root.filePath(QStringLiteral("alb")));
    QCompleter *completer = picker.Path()->completer();
    // The completer reads the folder on a thread of its own, which a loaded machine runs late.
    QTRY_COMPARE_WITH_TIMEOUT(completer->currentCompletion(), root.filePath(QStringLiteral("albatross")), 60000);
    picker.Path()->selectAll();

    // Typing a path chooses it in the tree; Return picks it.
    QTest::keyClicks(picker.Path(), target);
    QCOMPARE(picker.SelectedFolder(), target);
    QCOMPARE(picker.Path()->text(), target);
    QTest::keyClick(picker.Path(), Qt::Key_Return);
    QCOMPARE(picker.result(), int(QDialog::Accepted));
    QCOMPARE(picker.SelectedFolder(), target);
}

void TestWindowComfort::exportAndImportRememberTheirFolders()
{
    const TPyramidFixture image(ImageId, 3);
    image.WriteSegment(2, 1, 1);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    OpenAt(fixture, image, 2, QRect(1, 1, 1, 1));
    QTemporaryDir exported, imported;
    const QString settings = fixture.WorkFile(QStringLiteral("Morvelt.ini"));

    fixture.Dialogs.FolderAnswers.enqueue(exported.path());
    window.bbExportSelectedSegments->click();
    QCOMPARE(window.StatusMessage->text(), QStringLiteral("Export: 1 segment written to %1").arg(QDir::toNativeSeparators(exported.path())));
    fixture.Dialogs.FolderAnswers.enqueue(imported.path());
    window.bbImportToSelectedRegion->click();
    QCOMPARE(TNameValueList::LoadFromFile(settings).Value(QStringLiteral("LastExportFolder")), exported.path());
    QCOMPARE(TNameValueList::LoadFromFile(settings).Value(QStringLiteral("LastImportFolder")), imported.path());

    // Opening again keeps them; the next Export and Import start there.
    fixture.Open(image.Folder);
    QCOMPARE(TNameValueList::LoadFromFile(settings).Value(QStringLiteral("StartImage")), image.Folder);
    fixture.Dialogs.Shown.clear();
    window.bbExportSelectedSegments->click();
    window.bbImportToSelectedRegion->click();
    QCOMPARE(fixture.Dialogs.Shown.value(0).Preselect, exported.path());
    QCOMPARE(fixture.Dialogs.Shown.value(1).Preselect, imported.path());
}

QTEST_MAIN(TestWindowComfort)
#include "tst_window_comfort.moc"
