// The editor window's region commands Empty, Save, Edit, Export and Import: their questions, notices
// and errors, what they write, and when they repaint; the real window, offscreen, on the real test
// catalogue and real segment files, with stand-in paint programs for Edit.

#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestCatalogue.h"
#include "TestChecks.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Clicks the window's own buttons and then judges each command by three traces: the log of
// scripted dialogs, the files on disk and the number of paints. A test opens an image through a
// helper that writes the segments, opens the window, sets level and selection and clears the
// dialog log, so what is logged afterwards comes from the command. Answers for questions and
// folder pickers are put in before the click, because the command runs to its end inside it. The
// Edit tests also name a program in an environment variable, which has to stay set until the click
// returns. Slots ending in _data supply the rows for the test of the same name.
constexpr int ImageId = 960101;
constexpr int SaveImageId = 77; // the image of the region picture name Region_77_4_3_5_4_5.jpg
const QSize PaintArea(400, 300);

using TShown = TScriptedDialogs::TShown;

// Keeps the order in which the dialogs appeared, so one comparison checks the sequence as well as
// that nothing else was shown. The texts are checked separately.
QList<TShown::Kind> KindsShown(const TScriptedDialogs &dialogs)
{
    QList<TShown::Kind> kinds;
    for (const TShown &shown : dialogs.Shown)
        kinds.append(shown.What);
    return kinds;
}

// Hidden files are listed too, so a temporary file left behind makes a comparison fail. Folders
// are left out, and a folder that does not exist gives the same empty list as an empty one; a test
// that cares about the difference has to ask for the folder itself.
QStringList Files(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Expected lists must be written in this order: x0y1.jpg comes before x1y0.jpg.
    names.sort();
    return names;
}

// Written in braces as level, column, row: {2, 3, 1} is column 3, row 1 of level 2.
struct TCell {
    int Level, X, Y;
};

// A window with the image open (its segments written before, so the view's first look finds them),
// showing level shown with selection (none when cells is null), with the dialog log cleared, and
// ExportedRegions in the working folder when asked for; the window's pending events are handled.
struct TOpenImage {
    // levels is a count while shown is an index from 0, so with 3 levels the bottom one is shown
    // as 2.
    TOpenImage(int imageId, int levels, int shown, QRect cells, std::initializer_list<TCell> segments,
               bool exportedRegions = true)
        : Image(imageId, levels)
    {
        for (const TCell &cell : segments)
            Image.WriteSegment(cell.Level, cell.X, cell.Y);
        Window.Open(Image.Folder);
        Window.Window->tbLevels->SetPosition(shown);
        // A default QRect() is null and stands for no selection, which the level expresses by -1
        // in SelX1. A one-cell rectangle such as QRect(1, 1, 1, 1) is not null.
        if (cells.isNull())
            Window.Window->CurLevel->SelX1 = -1;
        else
            Select(*Window.Window->CurLevel, cells);
        // Tests that pass false leave the folder out on purpose, to make writing the region
        // picture fail.
        if (exportedRegions)
            QDir().mkdir(Window.WorkFile(QStringLiteral("ExportedRegions")));
        // Cleared only after opening and selecting, so that dialogs from these steps do not count
        // as the command's.
        Window.Dialogs.Shown.clear();
        // Long commands let the window system's events through while they work: the exposes that the
        // repaints above leave pending are handled here, so a test counts only the command's repaints.
        QTest::qWait(20);
    }
    TfmMorvelt &operator*() { return *Window.Window; }
    TScriptedDialogs &Dialogs() { return Window.Dialogs; }
    // Only names the folder; it may not exist when the test was opened without it.
    QString RegionsFolder() const { return Window.WorkFile(QStringLiteral("ExportedRegions")); }

    // Declared before the window, so the image folder is made first and, as members are destroyed
    // in reverse, goes only after the window is gone.
    TPyramidFixture Image;
    TWindowFixture Window{PaintArea};
};

// MORVELT_PAINT_PROGRAM for the life of the object.
struct TPaintProgram {
    // Create it before the click that starts Edit and keep it in scope until the click returns.
    // The destructor removes the variable, so a later test does not inherit this command.
    explicit TPaintProgram(const QString &command) { qputenv("MORVELT_PAINT_PROGRAM", command.toUtf8()); }
    ~TPaintProgram() { qunsetenv("MORVELT_PAINT_PROGRAM"); }
};

// A stand-in paint program: a shell script that gets the picture's file name as its last argument.
QString StandInScript(const QTemporaryDir &dir, const QString &name, const QString &body)
{
    const QString path = dir.filePath(name);
    FileSystem::WriteFileAtomically(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
    // The file is started directly through its #! line, which needs the execute bit; the shell
    // then opens it, which needs the read bit. The folder it lies in must outlive the command.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The picture of segment file path, decoded.
QImage SegmentPicture(const QString &path)
{
    // One fixed format keeps the pixel checks independent of how the file was stored. A file that
    // is missing or cannot be decoded gives a null image, which a check of the 256 × 256 size
    // catches.
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Qt Test runs the private slots as tests, in the order of their declaration. A slot with the
// suffix _data is not a test of its own: it is called ahead of its partner, which then runs once
// per row.
class TestWindowRegionCommands : public QObject {
    Q_OBJECT

private slots:
    void commandsWithoutImage();
    void empty_data();
    void empty();
    void emptyThatFails();
    void viewShowsEachChangeAtOnce();
    void save_data();
    void save();
    void exportAndImport();
    void exportAndImportOfferExportedSegments();
    void importThatFails();
    void editReplacesTheRegion_data();
    void editReplacesTheRegion();
    void editWithoutSaving_data();
    void editWithoutSaving();
    void editWithAProgramThatCannotStart();
    void editSavedAtOnce();
    void editStartsTheConfiguredCommand();
    void editFailures_data();
    void editFailures();
    void editRepaintsWhileWaiting();
    void editWithoutASelection();
};

// Builds the window alone, since the usual helper would open an image. Yes answers are queued so
// that a command that did ask would be let through rather than stopped at its question; the empty
// log shows that none asks.
void TestWindowRegionCommands::commandsWithoutImage()
{
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    fixture.Dialogs.ConfirmAnswers.append({true, true});
    fixture.Dialogs.Shown.clear();
    for (QPushButton *button : {window.bbEmptySelectedSegments, window.btnEditSelectedSegments, window.bbSaveSelectedSegments,
                                window.bbExportSelectedSegments, window.bbImportToSelectedRegion})
        button->click();
    QCOMPARE(KindsShown(fixture.Dialogs), QList<TShown::Kind>());
}

// The last three columns are what must remain on each level and how many paints the command may
// cause. A cell covers two by two cells on the next level, so (1, 1) on level 1 stands over (2, 2)
// to (3, 3) on level 2. Emptying it takes x2y2.jpg and x3y3.jpg as well, while x0y0.jpg lies under
// (0, 0) and stays.
void TestWindowRegionCommands::empty_data()
{
    QTest::addColumn<QRect>("cells");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("level1Left");
    QTest::addColumn<QStringList>("level2Left");
    QTest::addColumn<int>("paints");
    const QStringList all1{"x0y0.jpg", "x0y1.jpg", "x1y0.jpg", "x1y1.jpg"};
    const QStringList all2{"x0y0.jpg", "x2y2.jpg", "x3y3.jpg"};
    QTest::newRow("Yes") << QRect(1, 1, 1, 1) << true << QStringList{"x0y0.jpg", "x0y1.jpg", "x1y0.jpg"}
                         << QStringList{"x0y0.jpg"} << 1;
    QTest::newRow("No") << QRect(1, 1, 1, 1) << false << all1 << all2 << 0;
    // With nothing selected the question still comes and Yes still repaints once, but no file
    // goes.
    QTest::newRow("Yes without a selection") << QRect() << true << all1 << all2 << 1;
}

// Level 1 is complete and level 2 has files both under and beside the chosen cell, so deleting too
// much shows up as clearly as deleting too little.
void TestWindowRegionCommands::empty()
{
    QFETCH(QRect, cells);
    QFETCH(bool, yes);
    QFETCH(QStringList, level1Left);
    QFETCH(QStringList, level2Left);
    QFETCH(int, paints);
    TOpenImage open(ImageId, 3, 1, cells, {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {2, 0, 0}, {2, 2, 2}, {2, 3, 3}});
    open.Dialogs().ConfirmAnswers.append({yes});
    TPaintCounter counter((*open).PaintBox);

    (*open).bbEmptySelectedSegments->click();

    QCOMPARE(open.Dialogs().Shown.size(), 1);
    QCOMPARE(open.Dialogs().Shown[0].What, TShown::Confirm);
    QCOMPARE(open.Dialogs().Shown[0].Text, QStringLiteral("Do you really want to destroy the selected segments ?"));
    QCOMPARE(Files(open.Image.LevelFolder(1)), level1Left);
    QCOMPARE(Files(open.Image.LevelFolder(2)), level2Left);
    // Counted exactly: one repaint for a Yes, none for a No.
    QCOMPARE(counter.Paints, paints);
    QCOMPARE(Selection(*(*open).CurLevel), cells.isNull() ? Selection(*(*open).CurLevel) : cells);
}

// What the view paints at a cell after Empty, Undo and Redo from the window: the cell's new state at
// once, not a picture kept from before the change.
void TestWindowRegionCommands::viewShowsEachChangeAtOnce()
{
    // The cell to be emptied and its right neighbour both have a picture, so the test can tell a
    // change of one cell from a view that has gone blank or stale as a whole.
    TOpenImage open(ImageId, 3, 2, QRect(1, 1, 1, 1), {{2, 0, 0}, {2, 1, 1}, {2, 2, 1}});
    TfmMorvelt &window = *open;
    // Repaints, then reads the pixel at the middle of cell (x, y). The middle is computed in level
    // pixels and moved by the scroll offset into the paint area: with cells of 256, column 1 has
    // its middle at 256 + 128 = 384, less OffsetX. The cell must be in view, or the pixel lies
    // outside the grabbed picture.
    const auto colourAt = [&](int x, int y) {
        window.RepaintNow();
        const qint64 s = window.CurLevel->CellSize();
        return QColor(open.Window.Grab().pixel(int(x * s + s / 2 - qint64(window.OffsetX)), int(y * s + s / 2 - qint64(window.OffsetY))));
    };
    const QColor cell = TPyramidFixture::CellColour(2, 1, 1), neighbour = TPyramidFixture::CellColour(2, 2, 1);
    // Establishes that the cell is painted before the change; without it, the later check that its
    // colour is gone would prove nothing.
    QVERIFY(Near(colourAt(1, 1), cell, 8));

    open.Dialogs().ConfirmAnswers.append({true});
    window.bbEmptySelectedSegments->click();
    QVERIFY(!FileSystem::SegmentFileExists(open.Image.SegmentPath(2, 1, 1)));
    // The tolerance is much wider here than for a match (40 against 8), so a slightly altered old
    // picture does not pass for an emptied cell.
    QVERIFY(!Near(colourAt(1, 1), cell, 40));
    QVERIFY(Near(colourAt(2, 1), neighbour, 8));
    window.bbUndo->click();
    QVERIFY(Near(colourAt(1, 1), cell, 8));
    window.bbRedo->click();
    QVERIFY(!Near(colourAt(1, 1), cell, 40));
    QVERIFY(Near(colourAt(2, 1), neighbour, 8));
    // The single dialog is the question of Empty; Undo and Redo work without asking.
    QCOMPARE(open.Dialogs().Shown.size(), 1);
}

// Two cells are selected, and the second cannot be deleted. The first one's file is gone
// afterwards all the same: an error does not bring back what was already deleted, and it causes no
// repaint.
void TestWindowRegionCommands::emptyThatFails()
{
    TOpenImage open(ImageId, 2, 1, QRect(0, 0, 2, 1), {{1, 0, 0}});
    const QString blocked = open.Image.SegmentPath(1, 1, 0);
    // A folder with something in it sits where the segment file would be, and deleting that path
    // as a file fails. Being a folder, it does not appear in the file list checked below.
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
    open.Dialogs().ConfirmAnswers.append({true});
    TPaintCounter counter((*open).PaintBox);

    (*open).bbEmptySelectedSegments->click();

    QCOMPARE(open.Dialogs().Errors(), QStringList{QStringLiteral("could not delete segment - %1.").arg(QDir::toNativeSeparators(blocked))});
    QCOMPARE(Files(open.Image.LevelFolder(1)), QStringList());
    QCOMPARE(counter.Paints, 0);
}

// The two corner points are inclusive, so (3, 5) to (4, 5) is two cells side by side. The
// picture's name is built from image, level, first cell and last cell: 77, 4, 3 5, 4 5.
void TestWindowRegionCommands::save_data()
{
    QTest::addColumn<QRect>("cells");
    QTest::addColumn<bool>("exportedRegions");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("error");
    QTest::newRow("selection") << QRect(QPoint(3, 5), QPoint(4, 5)) << true << QStringList{"Region_77_4_3_5_4_5.jpg"} << QString();
    // No picture is written, yet the usual notice is expected, because the error column is empty.
    QTest::newRow("no selection") << QRect() << true << QStringList() << QString();
    // Only the start of the message is given; what follows the colon is left open, so the test
    // compares the beginning and not the whole text.
    QTest::newRow("ExportedRegions missing") << QRect(QPoint(3, 5), QPoint(4, 5)) << false << QStringList()
                                             << QStringLiteral("could not write ExportedRegions/Region_77_4_3_5_4_5.jpg: ");
}

void TestWindowRegionCommands::save()
{
    QFETCH(QRect, cells);
    QFETCH(bool, exportedRegions);
    QFETCH(QStringList, files);
    QFETCH(QString, error);
    TOpenImage open(SaveImageId, 5, 4, cells, {{4, 4, 5}}, exportedRegions);
    TPaintCounter counter((*open).PaintBox);

    (*open).bbSaveSelectedSegments->click();

    QCOMPARE(counter.Paints, 0);
    QCOMPARE(Files(open.RegionsFolder()), files);
    // Save must not create the folder by itself: if it was missing before, it is missing
    // afterwards.
    QVERIFY(QDir(open.RegionsFolder()).exists() == exportedRegions);
    if (error.isEmpty()) {
        QCOMPARE(KindsShown(open.Dialogs()), QList<TShown::Kind>{TShown::Notice});
        QCOMPARE(open.Dialogs().Notices(), QStringList{QStringLiteral("Segments image are saved.")});
    } else {
        QCOMPARE(KindsShown(open.Dialogs()), QList<TShown::Kind>{TShown::Error});
        QVERIFY2(open.Dialogs().Errors().first().startsWith(error), qPrintable(open.Dialogs().Errors().first()));
    }
    if (!files.isEmpty()) {
        const QImage picture(open.RegionsFolder() + QStringLiteral("/") + files.first());
        // Two cells of 256 pixels make 512 × 256. Cell (3, 5) has no file, so x = 100 in the left
        // half is white; cell (4, 5) begins at x = 256, so x = 400 falls into its picture.
        QCOMPARE(picture.size(), QSize(512, 256));
        QVERIFY(NearColour(picture.pixel(100, 100), Qt::white));
        QVERIFY(NearColour(picture.pixel(400, 100), TPyramidFixture::CellColour(4, 4, 5)));
    }
}

// Runs through a cancelled picker, an export, an import of the same files elsewhere and an import
// from an empty folder. The steps build on each other: the import needs the files that the export
// has just written.
void TestWindowRegionCommands::exportAndImport()
{
    // Four cells are selected but (5, 3) has no file, so three files are exported and no blank one
    // is made up for the gap.
    TOpenImage open(ImageId, 4, 3, QRect(QPoint(4, 2), QPoint(5, 3)), {{3, 4, 2}, {3, 5, 2}, {3, 4, 3}});
    QTemporaryDir exported;
    TfmMorvelt &window = *open;
    TPaintCounter counter(window.PaintBox);

    // Cancel: nothing else happens.
    window.bbExportSelectedSegments->click();
    // No folder answer is queued yet, which the scripted picker treats as Cancel.
    window.bbImportToSelectedRegion->click();
    QCOMPARE(KindsShown(open.Dialogs()), (QList<TShown::Kind>{TShown::PickFolder, TShown::PickFolder}));
    QCOMPARE(open.Dialogs().Shown[0].Text, QStringLiteral("Select a folder to export the segments"));
    QCOMPARE(open.Dialogs().Shown[1].Text, QStringLiteral("Select a folder to import a segments"));
    QCOMPARE(counter.Paints, 0);

    open.Dialogs().Shown.clear();
    open.Dialogs().FolderAnswers.enqueue(exported.path());
    window.bbExportSelectedSegments->click();
    QCOMPARE(KindsShown(open.Dialogs()), (QList<TShown::Kind>{TShown::PickFolder, TShown::Notice}));
    QCOMPARE(open.Dialogs().Notices(), QStringList{QStringLiteral("Segments are exported.")});
    QCOMPARE(Files(exported.path()), (QStringList{"x4y2.jpg", "x4y3.jpg", "x5y2.jpg"}));
    QCOMPARE(counter.Paints, 0);

    // Import into the top-left corner; the selection stays as it is.
    Select(*window.CurLevel, QRect(0, 0, 1, 1));
    open.Dialogs().Shown.clear();
    open.Dialogs().FolderAnswers.enqueue(exported.path());
    window.bbImportToSelectedRegion->click();
    QCOMPARE(KindsShown(open.Dialogs()), (QList<TShown::Kind>{TShown::PickFolder, TShown::Notice}));
    QCOMPARE(open.Dialogs().Notices(), QStringList{QStringLiteral("Segments are imported.")});
    // The exported block is moved so that its top-left cell lands on the selected one: x4y2
    // becomes x0y0, x4y3 becomes x0y1 and x5y2 becomes x1y0. The selection gives only the corner,
    // not a limit, since three cells are filled from a selection of one. The source segments stay.
    QCOMPARE(Files(open.Image.LevelFolder(3)),
             (QStringList{"x0y0.jpg", "x0y1.jpg", "x1y0.jpg", "x4y2.jpg", "x4y3.jpg", "x5y2.jpg"}));
    // Import changes what the view shows and repaints once; the export before it did not repaint
    // at all.
    QCOMPARE(counter.Paints, 1);
    QCOMPARE(Selection(*window.CurLevel), QRect(0, 0, 1, 1));

    // A folder without .jpg files imports nothing and still says so.
    QTemporaryDir nothing;
    open.Dialogs().Shown.clear();
    open.Dialogs().FolderAnswers.enqueue(nothing.path());
    window.bbImportToSelectedRegion->click();
    QCOMPARE(open.Dialogs().Notices(), QStringList{QStringLiteral("Segments are imported.")});
}

// The pickers start at a folder beside the program, but only if it exists. No folder answer is
// queued, so the four clicks end at the picker and the log holds just what each one was offered.
void TestWindowRegionCommands::exportAndImportOfferExportedSegments()
{
    TOpenImage open(ImageId, 2, 1, QRect(0, 0, 1, 1), {});
    const QString offered = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ExportedSegments"));
    // A folder left from an earlier run would make the first two pickers offer it.
    QDir(offered).removeRecursively();

    (*open).bbExportSelectedSegments->click();
    (*open).bbImportToSelectedRegion->click();
    QVERIFY(!QDir(offered).exists()); // never created
    QVERIFY(QDir().mkdir(offered));
    (*open).bbExportSelectedSegments->click();
    (*open).bbImportToSelectedRegion->click();
    // Removed before the comparisons, because a failed QCOMPARE leaves the function at once and
    // would leave the folder behind.
    QDir(offered).removeRecursively();

    QCOMPARE(open.Dialogs().Shown.size(), 4);
    QCOMPARE(open.Dialogs().Shown[0].Preselect, QString());
    QCOMPARE(open.Dialogs().Shown[1].Preselect, QString());
    QCOMPARE(open.Dialogs().Shown[2].Preselect, offered);
    QCOMPARE(open.Dialogs().Shown[3].Preselect, offered);
}

// Level 1 is two cells wide. Placed at the selected cell (1, 0), x0y0 still fits, but x1y0 would
// go to (2, 0), outside the level, so the import ends with an error and without a repaint.
void TestWindowRegionCommands::importThatFails()
{
    TOpenImage open(ImageId, 2, 1, QRect(1, 0, 1, 1), {{1, 0, 0}});
    QTemporaryDir exported;
    FileSystem::WriteFileAtomically(exported.filePath(QStringLiteral("x0y0.jpg")), FlatJpeg(Qt::green));
    FileSystem::WriteFileAtomically(exported.filePath(QStringLiteral("x1y0.jpg")), FlatJpeg(Qt::green));
    open.Dialogs().FolderAnswers.enqueue(exported.path());
    TPaintCounter counter((*open).PaintBox);

    (*open).bbImportToSelectedRegion->click();

    QCOMPARE(KindsShown(open.Dialogs()), (QList<TShown::Kind>{TShown::PickFolder, TShown::Error}));
    QCOMPARE(open.Dialogs().Errors(), QStringList{QStringLiteral("target place is small to import segments.")});
    QCOMPARE(counter.Paints, 0);
}

// ---- Edit

void TestWindowRegionCommands::editReplacesTheRegion_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    // Colours of the saved picture at the centres of the four cells, and white where it does not reach.
    QTest::addColumn<QList<QColor>>("centres");
    QTest::addColumn<bool>("regenerate");
    // The region is 512 × 512 and the cell middles lie at 128 and 384. A picture of 300 × 200
    // reaches only the first of them; the other three cells must come out white.
    QTest::newRow("smaller, saved as PNG under the same name, no regeneration")
        << QSize(300, 200) << QByteArray("PNG") << QList<QColor>{Qt::green, Qt::white, Qt::white, Qt::white} << false;
    // All four middles lie inside 700 × 600. The left 256 columns are blue and the rest yellow,
    // which gives blue, yellow in each row of cells; what extends beyond 512 pixels must not
    // create further segments.
    QTest::newRow("larger JPEG, regenerated")
        << QSize(700, 600) << QByteArray("JPEG") << QList<QColor>{Qt::blue, Qt::yellow, Qt::blue, Qt::yellow} << true;
}

void TestWindowRegionCommands::editReplacesTheRegion()
{
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);
    QFETCH(QList<QColor>, centres);
    QFETCH(bool, regenerate);
    // The bottom level of three: no segments below; (2, 1) and (1, 2) have no file before the edit.
    TOpenImage open(ImageId, 3, 2, QRect(1, 1, 2, 2), {{2, 1, 1}, {2, 2, 2}, {1, 1, 1}});
    // Kept byte for byte, so that after a No the parent can be shown to be untouched and not
    // merely similar.
    const QByteArray upperLevel = FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 1, 1));
    QTemporaryDir dir;
    QImage edited(size, QImage::Format_RGB32);
    edited.fill(format == "PNG" ? Qt::green : Qt::yellow);
    if (format == "JPEG")
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < 256; ++x)
                edited.setPixel(x, y, qRgb(0, 0, 255));
    // The name has no extension, so the format has to be passed to save(). The copy then lands
    // under the region's .jpg name, which means that the PNG row works only if the content and not
    // the name decides how it is read.
    const QString editedFile = dir.filePath(QStringLiteral("edited"));
    QVERIFY(edited.save(editedFile, format.constData(), 95));
    // The picture's name is added as the last argument, so what runs is cp with the prepared file
    // as source and the region picture as target.
    const TPaintProgram program(QStringLiteral("cp ") + editedFile);
    open.Dialogs().ConfirmAnswers.append({regenerate});
    TPaintCounter counter((*open).PaintBox);

    (*open).btnEditSelectedSegments->click();

    QCOMPARE(KindsShown(open.Dialogs()), QList<TShown::Kind>{TShown::Confirm});
    QCOMPARE(open.Dialogs().Shown[0].Text, QStringLiteral("Regenerate the up levels after edit ?"));
    QCOMPARE(Files(open.RegionsFolder()), QStringList()); // the picture is deleted
    QCOMPARE(Files(open.Image.LevelFolder(2)), (QStringList{"x1y1.jpg", "x1y2.jpg", "x2y1.jpg", "x2y2.jpg"}));
    // Same order as the colours in the centres column: left to right, then down.
    const QList<QPoint> cells{{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
        const QImage segment = SegmentPicture(open.Image.SegmentPath(2, cells[i].x(), cells[i].y()));
        QCOMPARE(segment.size(), QSize(256, 256));
        QVERIFY2(NearColour(segment.pixel(128, 128), centres[i]), qPrintable(QStringLiteral("cell %1").arg(i)));
    }
    if (format == "PNG") { // the picture ends 44 pixels into the second column and 200 pixels down
        const QImage second = SegmentPicture(open.Image.SegmentPath(2, 2, 1));
        // The probes keep a few pixels away from the edge of the picture, as JPEG blurs a hard
        // change of colour.
        QVERIFY(NearColour(second.pixel(40, 100), Qt::green));
        QVERIFY(NearColour(second.pixel(48, 100), Qt::white));
        QVERIFY(NearColour(SegmentPicture(open.Image.SegmentPath(2, 1, 1)).pixel(100, 204), Qt::white));
    }
    // A lower bound only: Edit also repaints while it waits for the program, and how often depends
    // on how long that takes.
    QVERIFY(counter.Paints >= 2);
    // The cut cells' slots hold no bytes; drawn, they show their new files.
    const QString fault = WrittenCellFault(*(*open).CurLevel, 2, 1, open.Image.SegmentPath(2, 2, 1));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Yes rebuilds the levels above from the new segments: parent (1, 1) has child (2, 2) as its
    // top-left quarter and keeps its old picture where it has no child; level 0 is made. No leaves
    // them as they were.
    if (regenerate) {
        const QImage parent = SegmentPicture(open.Image.SegmentPath(1, 1, 1));
        // Pixel (64, 64) is the middle of the parent's top-left quarter, filled by child (2, 2);
        // (192, 192) is the middle of the bottom-right one, whose child (3, 3) has no file.
        QVERIFY(NearColour(parent.pixel(64, 64), Qt::yellow));
        QVERIFY(NearColour(parent.pixel(192, 192), TPyramidFixture::CellColour(1, 1, 1)));
        QVERIFY(FileSystem::SegmentFileExists(open.Image.SegmentPath(0, 0, 0)));
    } else {
        QCOMPARE(FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 1, 1)), upperLevel);
        QCOMPARE(Files(open.Image.LevelFolder(0)), QStringList());
    }
}

void TestWindowRegionCommands::editWithoutSaving_data()
{
    QTest::addColumn<QString>("command");
    // The command true ends at once with success and ignores its argument, so the picture stays
    // exactly as Edit wrote it.
    QTest::newRow("closed without saving") << QStringLiteral("true");
}

// Unlike the other failures tested here, this one leaves the region picture in its folder, so that
// the work can go on by hand.
void TestWindowRegionCommands::editWithAProgramThatCannotStart()
{
    TOpenImage open(ImageId, 2, 1, QRect(0, 0, 2, 1), {{1, 0, 0}});
    const QByteArray before = FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0));
    const TPaintProgram program(QStringLiteral("/nonexistent/paint-program"));

    (*open).btnEditSelectedSegments->click();

    // The error says what to do; the picture stays for the operator, and no segment changed.
    QCOMPARE(open.Dialogs().Errors(),
             QStringList{QStringLiteral("could not start the paint program \"/nonexistent/paint-program\": install it or set "
                                        "MORVELT_PAINT_PROGRAM.")});
    // Image, level 1, then first cell 0 0 and last cell 1 0.
    QCOMPARE(Files(open.RegionsFolder()), QStringList{QStringLiteral("Region_%1_1_0_0_1_0.jpg").arg(ImageId)});
    QCOMPARE(Files(open.Image.LevelFolder(1)), QStringList{QStringLiteral("x0y0.jpg")});
    QCOMPARE(FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0)), before);
    QCOMPARE((*open).StatusMessage->text(), QString());
}

// An unchanged picture counts as no edit: no question, no segment rewritten, and the region
// picture removed.
void TestWindowRegionCommands::editWithoutSaving()
{
    QFETCH(QString, command);
    TOpenImage open(ImageId, 2, 1, QRect(0, 0, 2, 1), {{1, 0, 0}});
    const QByteArray before = FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0));
    // An earlier Save of the same selection is overwritten and then deleted.
    (*open).bbSaveSelectedSegments->click();
    QCOMPARE(Files(open.RegionsFolder()).size(), 1);
    open.Dialogs().Shown.clear();
    const TPaintProgram program(command);
    // A Yes is ready, so a question asked by mistake would lead on to a regeneration; the empty
    // log shows that it is never asked.
    open.Dialogs().ConfirmAnswers.append({true});
    TPaintCounter counter((*open).PaintBox);

    (*open).btnEditSelectedSegments->click();

    QCOMPARE(KindsShown(open.Dialogs()), QList<TShown::Kind>());
    QCOMPARE(Files(open.RegionsFolder()), QStringList());
    QCOMPARE(Files(open.Image.LevelFolder(1)), QStringList{QStringLiteral("x0y0.jpg")});
    QCOMPARE(FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0)), before);
    // Edit repaints here although no segment changed.
    QVERIFY(counter.Paints >= 1);
}

// Edit must compare the picture's content to notice this change; a comparison of size or time
// would take it for unsaved. The question about the up levels is the sign that it was noticed.
void TestWindowRegionCommands::editSavedAtOnce()
{
    // The stand-in changes one byte of the picture in place (the first luminance quantisation value)
    // and sets the last-write time back to what it was: same size, same time, other content.
    TOpenImage open(ImageId, 2, 1, QRect(0, 0, 1, 1), {{1, 0, 0}});
    const QByteArray before = FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0));
    QTemporaryDir dir;
    // The times are parked on a side file and copied back after dd has overwritten one byte;
    // conv=notrunc keeps dd from cutting the file off there. Offset 25 follows from the JFIF
    // layout: 2 bytes start marker, 18 bytes APP0 segment, then marker, length and table number of
    // the quantisation table in bytes 20 to 24. The side file is removed, as the folder must end
    // up empty.
    const QString script = StandInScript(dir, QStringLiteral("paint"), QStringLiteral(
        "touch -r \"$1\" \"$1.time\"\n"
        "printf '\\001' | dd of=\"$1\" bs=1 seek=25 conv=notrunc 2>/dev/null\n"
        "touch -r \"$1.time\" \"$1\"\n"
        "rm \"$1.time\""));
    const TPaintProgram program(script);
    open.Dialogs().ConfirmAnswers.append({false});

    (*open).btnEditSelectedSegments->click();

    QCOMPARE(KindsShown(open.Dialogs()), QList<TShown::Kind>{TShown::Confirm});
    QVERIFY(FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0)) != before);
    QCOMPARE(Files(open.RegionsFolder()), QStringList());
}

void TestWindowRegionCommands::editStartsTheConfiguredCommand()
{
    // The words of MORVELT_PAINT_PROGRAM, then the picture's relative name, found in the working folder.
    TOpenImage open(ImageId, 3, 2, QRect(1, 2, 1, 1), {});
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("arguments"));
    // Each argument is logged in brackets on its own line, which shows where the command was
    // split. The picture is the second argument here, and its relative name is found only if the
    // program was started in the working folder.
    const QString script = StandInScript(dir, QStringLiteral("paint"), QStringLiteral(
        "for a in \"$@\"; do echo \"[$a]\"; done > %1\n"
        "test -f \"$2\" && echo found >> %1").arg(log));
    // The quotes must keep the three spaces inside one argument instead of splitting it into
    // words.
    const TPaintProgram program(QStringLiteral("%1 \"an argument with spaces\"").arg(script));

    (*open).btnEditSelectedSegments->click();

    QFile arguments(log);
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(arguments.readAll()),
             QStringLiteral("[an argument with spaces]\n[ExportedRegions/Region_%1_2_1_2_1_2.jpg]\nfound\n").arg(ImageId));
}

// The started column says whether the failure comes before or after the program is launched. Where
// it is false the command is empty, as the program must not run at all.
void TestWindowRegionCommands::editFailures_data()
{
    QTest::addColumn<bool>("segmentBelow");
    QTest::addColumn<bool>("exportedRegions");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("error");
    QTest::newRow("segments below") << true << true << QString() << false
                                    << QStringLiteral("can not edit: a down level segment(s) are exist.");
    QTest::newRow("ExportedRegions missing") << false << false << QString() << false
                                             << QStringLiteral("could not write ExportedRegions/Region_%1_1_0_0_0_0.jpg: ").arg(ImageId);
    QTest::newRow("picture gone when the program ends") << false << true << QStringLiteral("rm -f \"$1\"") << true
                                                        << QStringLiteral("the edited picture ExportedRegions/Region_%1_1_0_0_0_0.jpg is gone.").arg(ImageId);
}

// Common to the rows: a single error and no question, the selected segment unchanged byte for
// byte, and no region picture left over.
void TestWindowRegionCommands::editFailures()
{
    QFETCH(bool, segmentBelow);
    QFETCH(bool, exportedRegions);
    QFETCH(QString, command);
    QFETCH(bool, started);
    QFETCH(QString, error);
    TOpenImage open(ImageId, 3, 1, QRect(0, 0, 1, 1), {{1, 0, 0}}, exportedRegions);
    // Cell (1, 1) of level 2 lies under the selected cell (0, 0). It is written after the image
    // was opened, so Edit has to find it all the same.
    if (segmentBelow)
        open.Image.WriteSegment(2, 1, 1);
    const QByteArray before = FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0));
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    // The marker is touched before the row's own command runs, so it records the start whatever
    // that command does to the picture.
    const TPaintProgram program(StandInScript(dir, QStringLiteral("paint"), QStringLiteral("touch %1\n").arg(marker) + command));
    TPaintCounter counter((*open).PaintBox);

    (*open).btnEditSelectedSegments->click();

    QCOMPARE(KindsShown(open.Dialogs()), QList<TShown::Kind>{TShown::Error});
    QVERIFY2(open.Dialogs().Errors().first().startsWith(error), qPrintable(open.Dialogs().Errors().first()));
    QCOMPARE(QFile::exists(marker), started);
    QCOMPARE(Files(open.RegionsFolder()), QStringList());
    QCOMPARE(FileSystem::ReadWholeFile(open.Image.SegmentPath(1, 0, 0)), before);
    // Once the program has started, the waiting itself repaints, so zero paints can be demanded
    // only of the rows that fail earlier.
    if (!started)
        QCOMPARE(counter.Paints, 0);
}

void TestWindowRegionCommands::editRepaintsWhileWaiting()
{
    TOpenImage open(ImageId, 2, 1, QRect(0, 0, 1, 1), {});
    QTemporaryDir dir;
    // At waits of up to 100 ms, 0.6 seconds give about six repaints; asking for four and three
    // leaves room for a slow machine.
    const TPaintProgram program(StandInScript(dir, QStringLiteral("paint"), QStringLiteral("sleep 0.6")));
    TPaintCounter counter((*open).PaintBox);
    // Counts the paints of a button outside the paint area, to show that the rest of the window is
    // kept fresh as well.
    TPaintCounter buttons((*open).bbOpenImage);
    (*open).btnEditSelectedSegments->click();
    // A repaint after each wait of at most 100 ms, and the command's own at the end (a busy machine
    // may stretch a wait). The whole window repaints, not only the paint area.
    QVERIFY2(counter.Paints >= 4, qPrintable(QString::number(counter.Paints)));
    QVERIFY2(buttons.Paints >= 3, qPrintable(QString::number(buttons.Paints)));
}

void TestWindowRegionCommands::editWithoutASelection()
{
    // The segment exists, so the missing selection is the only reason for Edit to do nothing.
    TOpenImage open(ImageId, 2, 1, QRect(), {{1, 0, 0}});
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    // The marker file would betray a program that was started even if it left no other trace.
    const TPaintProgram program(StandInScript(dir, QStringLiteral("paint"), QStringLiteral("touch %1").arg(marker)));
    TPaintCounter counter((*open).PaintBox);
    const QString status = (*open).StatusMessage->text();

    (*open).btnEditSelectedSegments->click();

    // Nothing at all: no picture, no paint program, no line, no question, no repaint.
    QCOMPARE(KindsShown(open.Dialogs()), QList<TShown::Kind>());
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(Files(open.RegionsFolder()), QStringList());
    QCOMPARE((*open).StatusMessage->text(), status);
    QCOMPARE(counter.Paints, 0);
}

// Supplies main(), which creates the application object and runs the slots. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestWindowRegionCommands)
#include "tst_window_regioncommands.moc"
