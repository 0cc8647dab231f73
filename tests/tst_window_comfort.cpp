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

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QTreeView>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The image id that the fixtures below are built with; statusBarFollowsTheView expects to read it
// back in the window's caption.
constexpr int ImageId = 970301;

// Counts the plain files directly in folder, not its subfolders or hidden files. A folder that
// does not exist counts as 0, so a test can add up levels whether or not their folders have been
// made; a 0 does not tell the two cases apart.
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
            // QVERIFY leaves only this helper. After a failed open the test is marked as failed,
            // but its caller goes on with a partly filled level.
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
}

// Opens image in the fixture's window and shows level with the selection cells.
void OpenAt(TWindowFixture &fixture, const TPyramidFixture &image, int level, QRect cells)
{
    fixture.Open(image.Folder);
    fixture.Window->tbLevels->SetPosition(level);
    // CurLevel is read after the slider has moved, so the cells are selected on level and not on
    // the one that was shown before.
    Select(*fixture.Window->CurLevel, cells);
    // Drops whatever was shown while opening, so a test can index Shown from its own first dialog.
    fixture.Dialogs.Shown.clear();
}

// Joins the four fields that describe the view, so one comparison covers them together.
// StatusMessage is left out: it tells the outcome of commands and is compared on its own.
QString Status(const TfmMorvelt &window)
{
    return QStringList{window.StatusLevel->text(), window.StatusZoom->text(), window.StatusCell->text(),
                       window.StatusSelection->text()}
        .join(QStringLiteral(" | "));
}

// Does action to the picker's path field and waits until the completer's model has read folder: names
// complete from what that model has read, and it reads on a thread of its own, which a loaded machine
// runs late.
void AndWaitUntilRead(TFolderPicker &picker, const QString &folder, const std::function<void()> &action)
{
    // A completer working from another kind of model would give null here and fail the next check,
    // instead of leaving the loop below waiting for a signal that cannot come.
    auto *folders = qobject_cast<QFileSystemModel *>(picker.Path()->completer()->model());
    QVERIFY(folders);
    // The spy has to exist before action runs, or a folder read during action would be missed.
    QSignalSpy loaded(folders, &QFileSystemModel::directoryLoaded);
    action();
    // directoryLoaded carries the path that was read. Folders higher up the path may be reported
    // too, so only an exact match counts; folder must therefore be spelled as the model spells it,
    // without a separator at the end.
    const auto read = [&] {
        return std::any_of(loaded.begin(), loaded.end(), [&](const QList<QVariant> &signal) { return signal.at(0).toString() == folder; });
    };
    // What has arrived is looked at before waiting, because wait() returns only on a further
    // signal and would time out if folder had been read already. Each signal for another folder
    // starts a new wait of up to 60 seconds.
    while (!read())
        QVERIFY2(loaded.wait(60000), qPrintable(QStringLiteral("%1 was not read").arg(folder)));
}

// Types folder and a separator into the picker's path field, then name once the completer's model has
// read folder.
void TypeInReadFolder(TFolderPicker &picker, const QString &folder, const QString &name)
{
    // The separator ends the folder's part of the path, which makes the model read that folder;
    // the name follows only then, so it completes from entries that are known. The field's text
    // must be selected on entry, as both callers see to, so that the first key replaces it instead
    // of adding to it.
    AndWaitUntilRead(picker, folder, [&] { QTest::keyClicks(picker.Path(), folder + QLatin1Char('/')); });
    QTest::keyClicks(picker.Path(), name);
}

// A file or folder that cannot be replaced, nor its entries changed, for the life of the object:
// immutable where the user may set that (root, whom permissions do not stop), else a folder is made
// read-only. Made tells whether it took.
struct TUnchangeable {
    // For a user other than root a plain file leaves Made false, since only a folder is handled
    // there. Mode 0555 stops entries from being created, renamed or removed in the folder, but not
    // writing into a file that is already in it.
    explicit TUnchangeable(const QString &path) : Path(QFile::encodeName(path))
    {
        if (::geteuid() == 0)
            Made = SetImmutable(true);
        else
            Made = QFileInfo(path).isDir() && ::chmod(Path.constData(), 0555) == 0;
    }
    // Has to run before anything deletes Path, because an immutable file or folder cannot be
    // removed even by root. A test gets that order by declaring this object after the fixture that
    // owns the folder.
    ~TUnchangeable()
    {
        // Nothing was changed, so there is nothing to undo, and the flags or mode that Path had
        // are left alone.
        if (!Made)
            return;
        if (::geteuid() == 0)
            SetImmutable(false);
        else
            ::chmod(Path.constData(), 0755);
    }
    // Sets or clears the immutable flag through the file's descriptor and returns whether it took.
    // A read-only descriptor is enough, also for a folder.
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        // The flags are read first and only FS_IMMUTABLE_FL is changed, so the others stay as they
        // were. The chain stops at its first failure: the file does not open, the file system has
        // no such flags, or the user may not set them.
        const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL)) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    // Kept as encoded bytes because open() and chmod() take a C string, and kept at all because
    // the destructor needs the same path again.
    const QByteArray Path;
    // Tells the destructor whether there is something to undo and the test whether it can go on.
    // It stays false when the change was refused.
    bool Made = false;
};

} // namespace

// Qt Test runs these private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the table of rows for the slot of the same name. Each test builds its own
// fixture, so no window or pyramid is carried over to the next.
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
    void statusMessageHasTheRoomFirst();
    void slidersMoveWithTheArrows_data();
    void slidersMoveWithTheArrows();
    void editSaysItWaits();
    void pickerTakesATypedPath();
    void pickerCompletesAPastedPath();
    void pickerCompletesFromItsList_data();
    void pickerCompletesFromItsList();
    void exportAndImportRememberTheirFolders();
    void exportAndImportRunWhenTheirFolderCannotBeKept_data();
    void exportAndImportRunWhenTheirFolderCannotBeKept();
};

// The scale slider holds the pixels of a bottom-level cell, while the status bar gives those of a
// cell on the level shown. With three levels and the slider at 16, a segment on level 0 is 16 × 4
// = 64 px, 25 % of its 256, and one on level 2 is 16 px, 6.25 %.
void TestWindowComfort::statusBarFollowsTheView()
{
    const TPyramidFixture image(ImageId, 3);
    TWindowFixture fixture(QSize(800, 600));
    TfmMorvelt &window = *fixture.Window;
    QCOMPARE(window.StatusLevel->text(), QStringLiteral("no image open"));
    fixture.Open(image.Folder);
    // The backslash between the question marks keeps the pair and the bracket after it from being
    // read as a trigraph.
    QCOMPARE(Status(window), QStringLiteral("Level 0 of 0–2, 1 × 1 segments | 64 px per segment, 25 % | Cell (?\?; ?\?) | no selection"));

    window.tbLevels->SetPosition(2);
    QCOMPARE(Status(window), QStringLiteral("Level 2 of 0–2, 4 × 4 segments | 16 px per segment, 6.25 % | Cell (?\?; ?\?) | no selection"));
    window.tbScale->SetPosition(32);
    QCOMPARE(window.StatusZoom->text(), QStringLiteral("32 px per segment, 12.5 %"));

    // The zoom kept the centre: the picture's point under (40, 20) is found from the offset.
    window.OffsetX = window.OffsetY = 0;
    // With cells of 32 px and no offset, the point (40, 20) is in column 40 / 32 = 1 and row 20 /
    // 32 = 0.
    Move(window, QPoint(40, 20));
    QCOMPARE(window.StatusCell->text(), QStringLiteral("Cell (1; 0)"));
    Press(window, Qt::LeftButton, QPoint(5, 5));
    // The drag starts in cell (0; 0) and ends at 100 / 32 = 3 and 70 / 32 = 2. Both end cells
    // belong to the selection, which makes it 4 × 3 segments, or 1,024 × 768 px at 256 px each.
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
    // Answers the question Empty asks before it deletes. Without a queued answer the dialogs say
    // No, as destroyingQuestionsDefaultToNo relies on, and nothing would be deleted.
    fixture.Dialogs.ConfirmAnswers.enqueue(true);
    window.bbEmptySelectedSegments->click();
    // Empty takes the selected cells and what lies below them: 2 × 2 on level 1 and 4 × 4 on level
    // 2, which are the 20 segments in the message. Level 0 lies above the selection and is not
    // counted.
    QCOMPARE(FilesIn(image.LevelFolder(1)) + FilesIn(image.LevelFolder(2)), 0);
    QCOMPARE(window.StatusMessage->text(), QStringLiteral("Empty: 20 segments deleted on levels 1–2"));
}

// Stops a Degen part way and checks that the outcome line agrees with the files on disk. The 32 ×
// 32 segments of level 5 give 1,024 × 4 = 4,096 children on level 6.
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

    // The thread has to be held before the click, or a quick machine could finish segments, or the
    // whole command, before the dialog appears.
    THeldOperationThread thread;
    // The callback runs once the dialog is up. It lets the work start and waits for the first
    // written file, so the stop that follows finds the command neither untouched nor finished.
    TProgressWatcher watcher(true, [&] {
        thread.Release();
        WaitUntil([&] { return FilesIn(image.LevelFolder(6)) > 0; });
    });
    // The click returns only when the command has ended, so the watcher's callback runs inside
    // this call.
    window.bbDegenerateSelectedSegmentsToDownLevel->click();

    QVERIFY(watcher.ShownAfterMs >= 500);
    // The dialog counts what the status line counts: the children to make.
    QCOMPARE(watcher.Label, QStringLiteral("Degenerating to the down level: 0 of 4096 segments"));
    // The children made before the stop stay on disk, so counting them gives the number the
    // outcome line has to name.
    const int written = FilesIn(image.LevelFolder(6));
    QVERIFY2(written > 0 && written < 4096, qPrintable(QString::number(written)));
    QCOMPARE(window.StatusMessage->text(),
             QStringLiteral("Degen stopped: %1 of 4,096 segments written").arg(QLocale(QLocale::English).toString(written)));
}

// The total is 32² + 64² + 128² = 1,024 + 4,096 + 16,384 = 21,504. That many files keep Empty busy
// long enough to be stopped half way.
void TestWindowComfort::longEmptyShowsProgressAndBusyCursor()
{
    // 32 × 32 cells on level 5 and everything below them on levels 6 and 7: 21,504 files.
    const TPyramidFixture image(ImageId, 8);
    // One small picture is compressed once and written to each cell: only the number of files
    // matters here, not what they show.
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
        // Waits until at least one file is gone, so that the stop comes after some deletions and
        // the outcome has a count to report.
        WaitUntil([&] { return filesLeft() < 21504; });
    });
    // The key goes straight to the paint area, which does not need the focus for this. sendEvent
    // returns when the handling is over, so the checks below see the finished command.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(window.PaintBox, &del);

    QVERIFY2(watcher.ShownAfterMs >= 500, qPrintable(QString::number(watcher.ShownAfterMs)));
    QVERIFY2(watcher.Label.startsWith(QLatin1String("Emptying the segments: ")), qPrintable(watcher.Label));
    QVERIFY(watcher.BusyCursor);
    QVERIFY(watcher.HasCancel);
    // The busy cursor must be taken back when the command is stopped too, or the application would
    // keep it from then on.
    QVERIFY(!QApplication::overrideCursor());
    // The expected count comes from the files that remain, so a message counting more or fewer
    // deletions than took place fails. More than zero left proves that the stop came before the
    // end.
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
    // Only the target of the move is answered. The selected cell has a segment below it, so a
    // question about the down levels follows; it is answered No, and the move is refused with the
    // error checked below.
    fixture.Dialogs.MoveToAnswers.enqueue(std::pair{QStringLiteral("1"), QStringLiteral("1")});
    window.bbMoveSelectedRegion->click();
    QCOMPARE(fixture.Dialogs.Shown.size(), 6); // the five and the error of the refused move
    // The flag beside each text says whether the question is marked as destroying. Making a new
    // level and asking for a target are not; the three that can delete or overwrite segments are.
    const QList<std::pair<QString, bool>> expected{
        {QStringLiteral("Do you really want to destroy the selected segments ?"), true},
        {QStringLiteral("Destroy the bottom level ?"), true},
        {QStringLiteral("Create a new bottom level ?"), false},
        {QStringLiteral("Move to"), false},
        {QStringLiteral("Move including a down level segments ?"), true},
    };
    // Goes through the five questions only. The sixth entry in Shown is the error, which is
    // compared through Errors().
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
    // The work below waits on this semaphore and the watcher releases it once the dialog is seen,
    // so the dialog gets its chance to appear however fast the machine is.
    TProgressWatcher watcher(false, [&] { held.release(); });
    {
        // The inner block ends the progress, and with it its dialog, before the watcher's findings
        // are checked.
        const std::unique_ptr<IOperationProgress> progress =
            fixture.Window->StartProgress(QStringLiteral("Moving the segments"), 10, TCancel::Never);
        // The wait for the semaphore is limited to 60 seconds, so the test still ends if the
        // dialog does not appear.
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
    // A command without a key keeps its plain hint, with no brackets after it.
    QCOMPARE(window.bbMoveSelectedRegion->toolTip(), QStringLiteral("move selected fragment"));
}

// The first word of effect tells keys() what to look at and the rest is the expected value, as in
// "files 12". An effect with no such word is compared with the selection field. A new kind of
// effect needs a branch of its own there, or it ends in that last comparison.
void TestWindowComfort::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");
    QTest::newRow("Ctrl+A selects all") << int(Qt::Key_A) << int(Qt::ControlModifier) << "4 × 4 segments, 1,024 × 1,024 px";
    QTest::newRow("Esc clears") << int(Qt::Key_Escape) << 0 << "no selection";
    // 16 segments less the 2 × 2 selected ones leave 12.
    QTest::newRow("Delete empties") << int(Qt::Key_Delete) << 0 << "files 12";
    // The selected cells 1 to 2 halve to parents 0 to 1 both ways, so the four parents on level 1
    // are made, and the one on level 0.
    QTest::newRow("Ctrl+R regenerates") << int(Qt::Key_R) << int(Qt::ControlModifier) << "parents 5";
    QTest::newRow("Ctrl+S saves") << int(Qt::Key_S) << int(Qt::ControlModifier) << "region picture";
    QTest::newRow("Ctrl+E edits") << int(Qt::Key_E) << int(Qt::ControlModifier) << "outcome Edit: the picture was not saved, no segment changed";
    QTest::newRow("Ctrl+O opens") << int(Qt::Key_O) << int(Qt::ControlModifier) << "picker Select image folder";
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << "level 1";
    QTest::newRow("Page Down on the bottom level") << int(Qt::Key_PageDown) << 0 << "level 2";
    QTest::newRow("+ zooms in") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << "zoom 19";
    QTest::newRow("- zooms out, not below the smallest zoom") << int(Qt::Key_Minus) << 0 << "zoom 16";
    // One press moves the view by a quarter of its size: 800 / 4 = 200 across, and 600 / 4 = 150
    // down in the next row.
    QTest::newRow("Right pans") << int(Qt::Key_Right) << 0 << "offset 200 0";
    QTest::newRow("Down pans") << int(Qt::Key_Down) << 0 << "offset 0 150";
    // The four bottom cells share the view's height: 600 / 4 = 150 px each.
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
    // For the row that presses Delete, whose question would otherwise be answered No.
    fixture.Dialogs.ConfirmAnswers.enqueue(true);
    // Ctrl+S writes its picture into this folder, and the "region" check counts the files in it.
    QVERIFY(QDir().mkpath(fixture.WorkFile(QStringLiteral("ExportedRegions"))));

    // Edit's paint program exits at once without saving.
    qputenv("MORVELT_PAINT_PROGRAM", "true");
    // Unsets the variable on every way out, also when a failed check returns early, so the next
    // row or test does not inherit this paint program.
    const auto unset = qScopeGuard([] { qunsetenv("MORVELT_PAINT_PROGRAM"); });

    // The paint area has the keyboard after a click.
    Press(window, Qt::RightButton, QPoint(700, 500));
    Release(window, Qt::RightButton, QPoint(700, 500));
    QCOMPARE(window.focusWidget(), window.PaintBox);
    QTest::keyClick(window.PaintBox, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    window.RepaintNow();

    // The branches cut the leading word off by its length: mid(8) drops "outcome " and mid(7)
    // drops "picker ". Shown.value(0) gives an empty entry when no dialog was shown, so that case
    // fails the comparison instead of reading past the end.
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

// The offset is the view's top left corner within the picture, so a negative one leaves a margin.
// In the first row 4 × 150 = 600 px fill the height, and (600 − 800) / 2 = −100 leaves 100 px on
// either side. In the second, twelve levels give 2¹¹ = 2,048 bottom cells, 32,768 px at 16 px
// each.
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
    // Offsets far from the fitted ones, so the check passes only if Fit works both of them out
    // anew.
    window.OffsetX = 1234;
    window.OffsetY = -77;

    window.bbFit->click();
    QCOMPARE(window.tbScale->Position(), zoom);
    QCOMPARE(QPointF(window.OffsetX, window.OffsetY), offset);

    // Switching levels keeps the picture point at the view's centre: the cell there is a child of the
    // one that was there.
    int column, row, childColumn, childRow;
    // In the small row a cell on level 1 is 300 px wide, and the centre lies at 400 − 100 = 300
    // across and 300 down, which is cell (1, 1). On level 2 the cells are 150 px and the same
    // point is in cell (2, 2), whose halves give (1, 1) again.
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
    // Lets the event loop handle the layout that resize() has asked for; without it the sizes read
    // below could be the old ones.
    QTest::qWait(0);
    QCOMPARE(window.width(), 696);
    QVERIFY(window.minimumSizeHint().width() <= 696);
    // QRect::right() is the last column inside the rectangle, hence the 1 taken from the width:
    // the panel ends exactly at the window's right edge.
    QCOMPARE(window.CommandPanel->geometry().right(), window.centralWidget()->width() - 1);
    QScrollBar *bar = window.CommandPanel->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The panel keeps its width beside the scroll bar.
    QCOMPARE(window.Panel1->width(), 56);
    const QRect viewport = window.CommandPanel->viewport()->rect();
    // Tells whether the whole button lies in the part of the panel on show; one cut at the edge
    // does not count. The rectangle was taken at the present size, so this holds only until the
    // next resize.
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

void TestWindowComfort::statusMessageHasTheRoomFirst()
{
    const TPyramidFixture image(ImageId, 5);
    // Of the 256 selected cells only this one has a file, which is enough for Export to report an
    // outcome.
    image.WriteSegment(4, 0, 0);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    OpenAt(fixture, image, 4, QRect(0, 0, 16, 16));
    window.RepaintNow();
    QTemporaryDir exported;
    fixture.Dialogs.FolderAnswers.enqueue(exported.path());
    window.bbExportSelectedSegments->click();
    QCOMPARE(window.StatusSelection->text(), QStringLiteral("16 × 16 segments, 4,096 × 4,096 px"));
    const QList<QLabel *> fields{window.StatusMessage, window.StatusLevel, window.StatusZoom, window.StatusCell,
                                 window.StatusSelection};
    // A label's size hint is the room its full text needs, so a narrower label has its text cut.
    const auto shownWhole = [](const QLabel *field) { return field->width() >= field->sizeHint().width(); };

    // A narrow window: the outcome is shown whole, the fields after it are cut, the window keeps its width.
    window.resize(790, window.height());
    // Handles only the pending layout requests, so the fields have their new widths before they
    // are measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(window.width(), 790);
    QVERIFY2(shownWhole(window.StatusMessage),
             qPrintable(QStringLiteral("%1 of %2 px").arg(window.StatusMessage->width()).arg(window.StatusMessage->sizeHint().width())));
    QVERIFY(!shownWhole(window.StatusSelection));
    for (const QLabel *field : fields)
        QVERIFY(field->geometry().right() < window.StatusBar->width());

    // A wide one: every field is whole again.
    window.resize(1600, window.height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (const QLabel *field : fields)
        QVERIFY2(shownWhole(field), qPrintable(field->text()));
}

void TestWindowComfort::slidersMoveWithTheArrows_data()
{
    QTest::addColumn<QString>("slider");
    QTest::addColumn<int>("key");
    QTest::newRow("Levels, Down") << "Levels" << int(Qt::Key_Down);
    QTest::newRow("Levels, Up") << "Levels" << int(Qt::Key_Up);
    QTest::newRow("Scale, Down") << "Scale" << int(Qt::Key_Down);
    QTest::newRow("Scale, Up") << "Scale" << int(Qt::Key_Up);
}

void TestWindowComfort::slidersMoveWithTheArrows()
{
    QFETCH(QString, slider);
    QFETCH(int, key);
    const TPyramidFixture image(ImageId, 3);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    OpenAt(fixture, image, 1, QRect(0, 0, 1, 1));
    // Clear of the smallest zoom, 16, so that the handle can move either way.
    window.tbScale->SetPosition(64);
    TSlider *moved = slider == QLatin1String("Levels") ? window.tbLevels : window.tbScale;
    moved->setFocus();
    const int before = moved->Position();
    // The value at each end of the vertical slider as it is drawn.
    const int top = moved->invertedAppearance() ? moved->minimum() : moved->maximum();
    // A vertical slider has its maximum at the top unless its appearance is inverted, so the test
    // asks the slider instead of assuming which end is which.
    const int bottom = moved->invertedAppearance() ? moved->maximum() : moved->minimum();
    // At an end, one of the arrows could not move the handle and the test would prove nothing.
    QVERIFY(before != top && before != bottom);

    QTest::keyClick(moved, Qt::Key(key));

    // The handle moves the way the arrow points.
    const int towards = key == Qt::Key_Down ? bottom : top;
    // The product is positive only if the value moved towards that end. From 1 with 2 at the
    // bottom, Down to 2 gives 1 × 1 = 1; no move gives 0 and a move to 0 gives −1, and both fail.
    QVERIFY2((moved->Position() - before) * (towards - before) > 0,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(moved->Position())));
}

// Notes the status bar's outcome line at every paint of the paint area.
class TStatusAtPaint : public QObject {
public:
    // Watches the paint area through an event filter, so the window needs no hook for the test. It
    // keeps a reference to the window and has to be destroyed before it; declaring it after the
    // fixture does that.
    explicit TStatusAtPaint(TfmMorvelt &window) : Window(window) { window.PaintBox->installEventFilter(this); }
    // The different texts in the order they were first seen, each one once however often the area
    // is painted.
    QStringList Seen;

protected:
    // Runs before the paint area handles the event. Returning false passes the event on, so the
    // area is still painted.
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
    // The waiting text is replaced by the outcome before the key press below returns, so it can
    // only be caught while the command is running.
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
    // Keys and focus are checked next, which needs a window that is really on show.
    QVERIFY(QTest::qWaitForWindowExposed(&picker));

    // The field shows the start folder, selected, and has the keyboard.
    QCOMPARE(picker.Path()->text(), QDir::toNativeSeparators(start));
    QCOMPARE(picker.Path()->selectedText(), picker.Path()->text());
    QCOMPARE(picker.focusWidget(), picker.Path());

    // Folder names complete as they are typed.
    TypeInReadFolder(picker, root.path(), QStringLiteral("alb"));
    QCOMPARE(picker.Path()->completer()->currentCompletion(), root.filePath(QStringLiteral("albatross")));
    // Selects the half-typed name so that the whole path typed next takes its place.
    picker.Path()->selectAll();

    // Typing a path chooses it in the tree; Return picks it.
    QTest::keyClicks(picker.Path(), target);
    QCOMPARE(picker.SelectedFolder(), target);
    QCOMPARE(picker.Path()->text(), target);
    QTest::keyClick(picker.Path(), Qt::Key_Return);
    QCOMPARE(picker.result(), int(QDialog::Accepted));
    QCOMPARE(picker.SelectedFolder(), target);
}

void TestWindowComfort::pickerCompletesAPastedPath()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("albatross"))));
    TFolderPicker picker(nullptr, QStringLiteral("Select image folder"), root.path());
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // The whole path at once, before the completer's model has read any folder along it.
    QGuiApplication::clipboard()->setText(root.filePath(QStringLiteral("alb")));
    // The paste is the action waited on: it is what makes the model read the folder. No key
    // follows it, so the completion checked below has to come from that reading alone.
    AndWaitUntilRead(picker, root.path(), [&] { QTest::keyClick(picker.Path(), Qt::Key_V, Qt::ControlModifier); });
    QCOMPARE(picker.Path()->text(), root.filePath(QStringLiteral("alb")));
    QCOMPARE(picker.Path()->completer()->currentCompletion(), root.filePath(QStringLiteral("albatross")));
}

// With "alb" the choice only completes the name and the dialog stays open; with the whole name
// there is nothing left to complete, and the first Return already accepts the folder.
void TestWindowComfort::pickerCompletesFromItsList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("picked"); // by the choice itself
    QTest::newRow("Return, nothing highlighted") << "alb" << "Return" << false;
    QTest::newRow("Down, Return") << "alb" << "Down" << false;
    QTest::newRow("click") << "alb" << "click" << false;
    QTest::newRow("Return on a whole name") << "albatross" << "Return" << true;
}

void TestWindowComfort::pickerCompletesFromItsList()
{
    QFETCH(QString, typed);
    QFETCH(QString, choice);
    QFETCH(bool, picked);
    QTemporaryDir root;
    const QString completed = root.filePath(QStringLiteral("albatross"));
    QVERIFY(QDir().mkpath(completed + QStringLiteral("/deep")));
    TFolderPicker picker(nullptr, QStringLiteral("Select image folder"), root.path());
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    picker.Path()->selectAll();
    TypeInReadFolder(picker, root.path(), typed);
    // The completer's list is a window of its own, so the keys and the click below are sent to it
    // and not to the path field.
    QAbstractItemView *list = picker.Path()->completer()->popup();
    QVERIFY(list->isVisible());

    if (choice == QLatin1String("click")) {
        const QModelIndex first = list->model()->index(0, 0);
        // visualRect() is in the coordinates of the list's viewport, so the click has to go to the
        // viewport and not to the list around it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    } else {
        if (choice == QLatin1String("Down"))
            QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
    }

    // The name is completed and chosen in the tree; a name not yet whole waits for the next Return.
    QVERIFY(!list->isVisible());
    QCOMPARE(picker.Path()->text(), QDir::toNativeSeparators(completed));
    QCOMPARE(picker.SelectedFolder(), completed);
    // A dialog's result is 0 until it is closed, so 0 shows that the choice completed the name
    // without picking the folder.
    QCOMPARE(picker.result(), picked ? int(QDialog::Accepted) : 0);
    if (!picked)
        QTest::keyClick(picker.Path(), Qt::Key_Return);
    QCOMPARE(picker.result(), int(QDialog::Accepted));
    QCOMPARE(picker.SelectedFolder(), completed);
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
    // This folder is empty, so there is nothing to import, yet it has to be remembered all the
    // same.
    fixture.Dialogs.FolderAnswers.enqueue(imported.path());
    window.bbImportToSelectedRegion->click();
    QCOMPARE(TNameValueList::LoadFromFile(settings).Value(QStringLiteral("LastExportFolder")), exported.path());
    QCOMPARE(TNameValueList::LoadFromFile(settings).Value(QStringLiteral("LastImportFolder")), imported.path());

    // Opening again keeps them; the next Export and Import start there.
    fixture.Open(image.Folder);
    QCOMPARE(TNameValueList::LoadFromFile(settings).Value(QStringLiteral("StartImage")), image.Folder);
    fixture.Dialogs.Shown.clear();
    // No folder is queued for these two commands: only the folder each picker starts from matters,
    // and Shown holds them in the order of the clicks.
    window.bbExportSelectedSegments->click();
    window.bbImportToSelectedRegion->click();
    QCOMPARE(fixture.Dialogs.Shown.value(0).Preselect, exported.path());
    QCOMPARE(fixture.Dialogs.Shown.value(1).Preselect, imported.path());
}

// The first row shuts the settings file itself, the second the folder it lies in. For a user other
// than root the first is skipped, since TUnchangeable then handles only folders.
void TestWindowComfort::exportAndImportRunWhenTheirFolderCannotBeKept_data()
{
    QTest::addColumn<QString>("unchangeable");
    QTest::newRow("Morvelt.ini") << "Morvelt.ini";
    QTest::newRow("the working folder") << "";
}

void TestWindowComfort::exportAndImportRunWhenTheirFolderCannotBeKept()
{
    QFETCH(QString, unchangeable);
    const TPyramidFixture image(ImageId, 3);
    image.WriteSegment(2, 1, 1);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    OpenAt(fixture, image, 2, QRect(1, 1, 1, 1));
    QTemporaryDir exported;
    const QString settings = fixture.WorkFile(QStringLiteral("Morvelt.ini"));
    // Read after the image was opened, because opening writes to the settings; from here on the
    // file must not change by a byte.
    const QByteArray settingsBefore = FileSystem::ReadWholeFile(settings);
    // Comes after the window is open and its settings are written, and is undone first at the end
    // of the test, before the fixture goes.
    const TUnchangeable unchanged(fixture.WorkFile(unchangeable));
    if (!unchanged.Made)
        QSKIP("this file system, or this user, cannot make it unchangeable");

    // Each command runs; the folder that could not be kept is a warning beside its outcome.
    fixture.Dialogs.FolderAnswers.enqueue(exported.path());
    window.bbExportSelectedSegments->click();
    QCOMPARE(FilesIn(exported.path()), 1);
    const QString exportLine = window.StatusMessage->text();
    // Only the start of the line is compared, since the reason after the last colon depends on why
    // the write failed.
    QVERIFY2(exportLine.startsWith(QStringLiteral("Export: 1 segment written to %1 · warning: could not keep LastExportFolder in "
                                                  "Morvelt.ini: ")
                                       .arg(QDir::toNativeSeparators(exported.path()))),
             qPrintable(exportLine));
    // A cell that has no file yet, so the one found there afterwards must come from the import.
    // The segment was exported from (1, 1) and lands in the region that is now selected.
    Select(*window.CurLevel, QRect(2, 2, 1, 1));
    fixture.Dialogs.FolderAnswers.enqueue(exported.path());
    window.bbImportToSelectedRegion->click();
    QVERIFY(FileSystem::SegmentFileExists(image.SegmentPath(2, 2, 2)));
    const QString importLine = window.StatusMessage->text();
    QVERIFY2(importLine.startsWith(QStringLiteral("Import: 1 segment imported from %1 · warning: could not keep LastImportFolder in "
                                                  "Morvelt.ini: ")
                                       .arg(QDir::toNativeSeparators(exported.path()))),
             qPrintable(importLine));
    // The failure to keep a folder must not open an error dialog: the commands succeeded and still
    // give their usual notices.
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
    QCOMPARE(fixture.Dialogs.Notices(), (QStringList{QStringLiteral("Segments are exported."), QStringLiteral("Segments are imported.")}));
    QCOMPARE(FileSystem::ReadWholeFile(settings), settingsBefore);
}

// Makes a main() that creates the application and runs the slots of the class. The .moc file is
// included after it because a class with Q_OBJECT declared in a .cpp needs its generated code in
// the same translation unit.
QTEST_MAIN(TestWindowComfort)
#include "tst_window_comfort.moc"
