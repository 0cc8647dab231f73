// The menu bar of the real window (offscreen): every item does what its key or button does, names its
// key, and is greyed while it cannot act; Open Recent, the editor's folder argument and a folder dropped
// on the window open that image; the title names the image and level.

#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "TestCatalogue.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/MainWindow.h"
#include "platform/FileSystem.h"
#include "platform/NameValueFile.h"
#include "pyramid/ImageLevel.h"
#include "view/Overview.h"

#include <QAction>
#include <QDropEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace {

// Tests compare commands by their effects. TOpenImage puts a window and its image into a known
// state, and MenuItem finds an action by its path through the menu bar. The comparison test runs a
// command from the menu on one image and by key or button on a second image built alike, reduces
// each outcome to a TEffect and compares the two. The greying test collects the paths of the
// enabled items instead. Other tests drive a TWindowFixture directly or start the editor as a
// process of its own, and some read Morvelt.ini to see what was kept.
constexpr int FirstImageId = 962001;
constexpr int SecondImageId = 962002;
constexpr int Levels = 3;

// Takes its own copy because remove changes the string in place: "&File" comes back as "File".
QString WithoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// The item named "Menu/Item" (or "Menu/Submenu/Item"), its key after the tab left out.
QAction *MenuItem(TfmMorvelt &window, const QString &path)
{
    // Each name goes one menu deeper: "File/Open Recent" is looked up first in the bar and then in
    // the File menu.
    const QStringList names = path.split(QLatin1Char('/'));
    QList<QAction *> actions = window.menuBar()->actions();
    QAction *found = nullptr;
    for (const QString &name : names) {
        found = nullptr;
        // There is no break, so of two actions with the same text the last one is found.
        for (QAction *action : actions)
            if (WithoutMnemonic(action->text().section(QLatin1Char('\t'), 0, 0)) == name)
                found = action;
        if (!found)
            return nullptr;
        // No menu is popped up here, so aboutToShow is emitted by hand to let its handlers bring
        // the items up to date before they are read. This also happens for the last name of the
        // path, so a submenu that is returned has had its signal too.
        if (found->menu()) {
            emit found->menu()->aboutToShow();
            actions = found->menu()->actions();
        }
    }
    return found;
}

// Every item of every menu as "Menu/Item".
QStringList AllItems(TfmMorvelt &window)
{
    // Goes one menu deep: a submenu counts as a single item under its own name, and what it holds
    // is not listed.
    QStringList items;
    for (QAction *menu : window.menuBar()->actions()) {
        // The action's menu is used without a check, so each entry of the bar has to be a menu and
        // not a plain command.
        emit menu->menu()->aboutToShow();
        for (QAction *item : menu->menu()->actions())
            if (!item->isSeparator())
                items << WithoutMnemonic(menu->text()) + QLatin1Char('/') + WithoutMnemonic(item->text().section(QLatin1Char('\t'), 0, 0));
    }
    return items;
}

// The caption must match exactly, line breaks included, and the first match wins. The result is
// null if no button has it, so the caller checks before clicking.
QPushButton *Button(TfmMorvelt &window, const QString &caption)
{
    for (QPushButton *button : window.findChildren<QPushButton *>())
        if (button->text() == caption)
            return button;
    return nullptr;
}

// An image with segments on every level and a window showing level 1 of it zoomed in, cell (0, 0) selected;
// with steps, two Empty steps were made and the second undone, so there is a step to undo and one to redo.
struct TOpenImage {
    TOpenImage(int imageId, bool steps) : Image(imageId, Levels)
    {
        WriteBlock(Image, 0, 1, Levels);
        Window.Open(Image.Folder);
        if (steps) {
            // Of the three levels 0 to 2, the steps are made on the lowest, each on a cell of its
            // own.
            Window.Window->tbLevels->SetPosition(2);
            for (const QRect cells : {QRect(0, 0, 1, 1), QRect(1, 1, 1, 1)}) {
                Select(*Window.Window->CurLevel, cells);
                // The answer has to be waiting before the click, since the question is asked while
                // the click is being handled.
                Window.Dialogs.ConfirmAnswers.append(true);
                Window.Window->bbEmptySelectedSegments->click();
            }
            Window.Window->bbUndo->click();
        }
        // Level 1 of 0 to 2 has a neighbour on both sides, so Level Up and Level Down can both act
        // from here.
        Window.Window->tbLevels->SetPosition(1);
        // Zoomed in from the smallest zoom, so that the view zooms either way.
        Window.Window->tbScale->SetPosition(32);
        // Done after the change of level because the selection is kept in the level object. One
        // selected cell leaves Select All, Clear Selection and the Segments commands each
        // something to work on.
        Select(*Window.Window->CurLevel, QRect(0, 0, 1, 1));
        Window.Window->RepaintNow();
        // Drops the boxes shown during the preparation, so that TEffect::Boxes holds just those of
        // the command under test.
        Window.Dialogs.Shown.clear();
    }
    TfmMorvelt &operator*() { return *Window.Window; }

    // Declared before Window, so the image fixture is made first and is still there when the
    // window is destroyed.
    TPyramidFixture Image;
    TWindowFixture Window{QSize(400, 300)};
};

// What a command did to the window and the image, with the image's own names left out so that two
// images of the same make compare.
struct TEffect {
    // -1 when no level is open, as after Close.
    int Level;
    QRect Selection;
    int Scale;
    // Compared exactly, without a tolerance: both windows start alike and should go through the
    // same arithmetic.
    double OffsetX, OffsetY;
    bool Open;
    bool Overview;
    // One entry for each stored segment, its level, cell and a hash of its bytes, so a segment
    // added, removed or rewritten makes the lists differ.
    QStringList Files;
    QStringList Boxes;
    // A new field joins the comparison by itself, but it must also be filled in by EffectOn and
    // printed by Describe, or a difference in it will not show in the failure message.
    bool operator==(const TEffect &) const = default;
};

TEffect EffectOn(TOpenImage &open)
{
    TfmMorvelt &window = *open;
    // Close leaves neither a level nor an image, so the pointers are tested before use; the scale,
    // offsets and overview are read from the window itself.
    TEffect effect{window.CurLevel ? window.CurLevel->Level : -1,
                   window.CurLevel ? Selection(*window.CurLevel) : QRect(),
                   window.tbScale->Position(), window.OffsetX, window.OffsetY, window.Image != nullptr, !window.Overview->isHidden(), {}, {}};
    // Read from the stored image and not from the window, so the effect covers what was really
    // written. The hash keeps failure messages short.
    for (const auto &[cell, bytes] : ReadStore(open.Image))
        effect.Files << QStringLiteral("%1:%2,%3 %4").arg(cell.Level).arg(cell.X).arg(cell.Y).arg(qHash(bytes));
    // The folder is replaced before the number: if the path contains the image number, replacing
    // that first would change the path and the folder would no longer be found in the text.
    for (const TScriptedDialogs::TShown &box : open.Window.Dialogs.Shown)
        effect.Boxes << QStringLiteral("%1 %2").arg(int(box.What)).arg(QString(box.Text)
                                                                       .replace(open.Image.Folder, QStringLiteral("IMAGE"))
                                                                       .replace(QString::number(open.Image.ImageId), QStringLiteral("ID")));
    return effect;
}

QString Describe(const TEffect &effect)
{
    // The two joined texts go in with a single arg call, so a percent sign and digits inside the
    // file list cannot be mistaken for the place of the boxes.
    return QStringLiteral("level %1, selection %2,%3 %4x%5, scale %6, offset %7,%8, open %9, overview %10; files: %11; "
                                          "boxes: %12")
                               .arg(effect.Level)
                               .arg(effect.Selection.x())
                               .arg(effect.Selection.y())
                               .arg(effect.Selection.width())
                               .arg(effect.Selection.height())
                               .arg(effect.Scale)
                               .arg(effect.OffsetX)
                               .arg(effect.OffsetY)
                               .arg(effect.Open)
                               .arg(effect.Overview)
                               .arg(effect.Files.join(QLatin1Char(' ')), effect.Boxes.join(QStringLiteral(" | ")));
}

} // namespace

// Qt Test calls initTestCase first and then the tests in the order declared, taking the rows of a
// test from the slot of the same name ending in _data. Each test builds its own fixtures, so the
// tests can also be run singly.
class TestWindowMenus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void itemDoesWhatItsKeyOrButtonDoes_data();
    void itemDoesWhatItsKeyOrButtonDoes();
    void greyedWhileItCannotAct_data();
    void greyedWhileItCannotAct();
    void overviewItemIsCheckedWhileTheOverviewShows();
    void openRecentListsTheLastImagesNewestFirst();
    void droppedFolderOpens();
    void editorOpensItsFolderArgument();
    void titleNamesImageAndLevel();
    void aboutNamesTheVersion();
};

// Set before any window is made, for the whole process. The editor started by
// editorOpensItsFolderArgument gets it as well, because its environment is copied from this one.
void TestWindowMenus::initTestCase()
{
    // Edit's paint program cannot start: both ways of running Edit say so alike.
    qputenv("MORVELT_PAINT_PROGRAM", "morvelt-test-no-such-paint-program");
}

void TestWindowMenus::itemDoesWhatItsKeyOrButtonDoes_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QKeySequence>("key");
    // The panel's button that does the same, for the items without a key.
    QTest::addColumn<QString>("button");

    // A row with a key leaves the button empty and the other way round. The test picks its second
    // way of running the command by the empty button, and it checks the key column against the
    // item's text in both cases.
    QTest::newRow("Open") << "File/Open…" << QKeySequence(Qt::CTRL | Qt::Key_O) << "";
    QTest::newRow("Close") << "File/Close" << QKeySequence(Qt::CTRL | Qt::Key_W) << "";
    // Undo and Redo can act only because the test asks TOpenImage for steps: one is left to undo
    // and one to redo.
    QTest::newRow("Undo") << "Edit/Undo" << QKeySequence(Qt::CTRL | Qt::Key_Z) << "";
    QTest::newRow("Redo") << "Edit/Redo" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z) << "";
    QTest::newRow("Select All") << "Edit/Select All" << QKeySequence(Qt::CTRL | Qt::Key_A) << "";
    QTest::newRow("Clear Selection") << "Edit/Clear Selection" << QKeySequence(Qt::Key_Escape) << "";
    // An empty key also states that the item names none: its text then has nothing after a tab,
    // which equals the empty text of an empty QKeySequence.
    QTest::newRow("Select Below") << "Edit/Select Below" << QKeySequence() << "Down";
    QTest::newRow("New Level") << "Image/New Level" << QKeySequence() << "New";
    QTest::newRow("Delete Bottom Level") << "Image/Delete Bottom Level" << QKeySequence() << "Del";
    QTest::newRow("Check") << "Image/Check" << QKeySequence() << "Check";
    // The line break is part of the button's caption, which Button compares as a whole.
    QTest::newRow("Regen Changed") << "Image/Regen Changed" << QKeySequence() << "Regen\nchanged";
    QTest::newRow("Move") << "Segments/Move…" << QKeySequence() << "Move";
    QTest::newRow("Empty") << "Segments/Empty" << QKeySequence(Qt::Key_Delete) << "";
    QTest::newRow("Edit") << "Segments/Edit in Paint Program" << QKeySequence(Qt::CTRL | Qt::Key_E) << "";
    QTest::newRow("Regen") << "Segments/Regen" << QKeySequence(Qt::CTRL | Qt::Key_R) << "";
    QTest::newRow("Degen") << "Segments/Degen" << QKeySequence() << "Degen";
    QTest::newRow("Save") << "Segments/Save as Picture" << QKeySequence(Qt::CTRL | Qt::Key_S) << "";
    QTest::newRow("Export") << "Segments/Export…" << QKeySequence() << "Export";
    QTest::newRow("Import") << "Segments/Import…" << QKeySequence() << "Import";
    QTest::newRow("Fit") << "View/Fit" << QKeySequence(Qt::Key_Home) << "";
    QTest::newRow("Zoom In") << "View/Zoom In" << QKeySequence(Qt::Key_Plus) << "";
    QTest::newRow("Zoom Out") << "View/Zoom Out" << QKeySequence(Qt::Key_Minus) << "";
    QTest::newRow("Level Up") << "View/Level Up" << QKeySequence(Qt::Key_PageUp) << "";
    QTest::newRow("Level Down") << "View/Level Down" << QKeySequence(Qt::Key_PageDown) << "";
    QTest::newRow("Overview") << "View/Overview" << QKeySequence(Qt::CTRL | Qt::Key_M) << "";
    QTest::newRow("Keys") << "Help/Keys" << QKeySequence(Qt::Key_F1) << "";
}

void TestWindowMenus::itemDoesWhatItsKeyOrButtonDoes()
{
    QFETCH(QString, item);
    QFETCH(QKeySequence, key);
    QFETCH(QString, button);
    // Declared outside the blocks because these plain values are compared after both windows are
    // gone. One "before" serves for both runs, since the two images are prepared in the same way.
    TEffect byMenu{}, byKey{}, before{};
    {
        TOpenImage open(FirstImageId, true);
        before = EffectOn(open);
        QAction *action = MenuItem(*open, item);
        QVERIFY2(action, qPrintable(item));
        // Triggering a disabled action does nothing, so this tells a greyed item apart from a
        // command without effect.
        QVERIFY(action->isEnabled());
        // NativeText writes the key as the platform does, so the expected text is not fixed to one
        // system's key names.
        QCOMPARE(action->text().section(QLatin1Char('\t'), 1), key.toString(QKeySequence::NativeText));
        action->trigger();
        byMenu = EffectOn(open);
    }
    {
        // A fresh image is needed because the first run may have changed its own; EffectOn hides
        // the different folder and number.
        TOpenImage open(SecondImageId, true);
        if (button.isEmpty()) {
            // The key goes to the image view, where the user's keyboard focus would be, and has to
            // reach the command from there.
            QTest::keySequence((*open).PaintBox, key);
        } else {
            QVERIFY2(Button(*open, button), qPrintable(button));
            Button(*open, button)->click();
        }
        byKey = EffectOn(open);
    }
    // Without this check a command that does nothing either way would pass, as two unchanged
    // effects are equal. A box shown is already enough of a difference.
    QVERIFY2(!(byMenu == before), qPrintable(Describe(byMenu)));
    QVERIFY2(byMenu == byKey, qPrintable(QStringLiteral("menu: %1\nkey or button: %2").arg(Describe(byMenu), Describe(byKey))));
}

void TestWindowMenus::greyedWhileItCannotAct_data()
{
    QTest::addColumn<bool>("image");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<bool>("steps");
    QTest::addColumn<QStringList>("enabled");

    // The lists build on each other: these items are enabled in all rows, the next list adds what
    // needs an open image, and withSelection what needs selected cells as well.
    const QStringList always{"File/Open…", "File/Quit", "View/History", "Help/Keys", "Help/About"};
    const QStringList withImage = always + QStringList{"File/Open Recent", "File/Publish…", "File/Close", "Edit/Select All",
                                                       "Image/New Level", "Image/Delete Bottom Level", "Image/Check",
                                                       "Image/Verify…", "Image/Regen Changed", "View/Fit", "View/Zoom In",
                                                       "View/Zoom Out", "View/Overview"};
    const QStringList withSelection{"Edit/Clear Selection", "Segments/Move…", "Segments/Empty", "Segments/Edit in Paint Program",
                                    "Segments/Save as Picture", "Segments/Export…", "Segments/Import…"};
    // The image opened before stays among the recent ones.
    QTest::newRow("no image") << false << 0 << false << false << always + QStringList{"File/Open Recent"};
    // Level 0 has nothing above it, so only Level Down is added.
    QTest::newRow("top level, nothing selected") << true << 0 << false << false
                                                 << withImage + QStringList{"View/Level Down"};
    // Select Below and Degen are enabled here, where a level lies below, and are absent from the
    // bottom row; Regen is in both rows, as both have a level above.
    QTest::newRow("middle level, a selection") << true << 1 << true << false
                                               << withImage + withSelection +
                                                      QStringList{"View/Level Up", "View/Level Down", "Edit/Select Below",
                                                                  "Segments/Regen", "Segments/Degen"};
    // Level 2 is the last of three, so Level Down is greyed. Undo and Redo are both enabled
    // because one of the two prepared steps was undone.
    QTest::newRow("bottom level, a selection, steps") << true << 2 << true << true
                                                      << withImage + withSelection +
                                                             QStringList{"View/Level Up", "Segments/Regen", "Edit/Undo", "Edit/Redo"};
}

void TestWindowMenus::greyedWhileItCannotAct()
{
    QFETCH(bool, image);
    QFETCH(int, level);
    QFETCH(bool, selection);
    QFETCH(bool, steps);
    QFETCH(QStringList, enabled);
    TOpenImage open(FirstImageId, steps);
    // TOpenImage has opened an image in any case, so the row without one closes it again; that is
    // why Open Recent has something to offer there.
    if (!image)
        (*open).CloseImageClick();
    else {
        (*open).tbLevels->SetPosition(level);
        // A SelX1 of -1 means that nothing is selected. It is set directly, without going through
        // the command that clears the selection.
        if (!selection)
            (*open).CurLevel->SelX1 = -1;
        else
            Select(*(*open).CurLevel, QRect(0, 0, 1, 1));
    }
    QStringList actual;
    for (const QString &item : AllItems(*open))
        if (MenuItem(*open, item)->isEnabled())
            actual << item;
    // Sorted so that the order of the menus does not matter. The whole lists are compared, so an
    // item wrongly enabled fails just as one wrongly greyed does.
    actual.sort();
    enabled.sort();
    QCOMPARE(actual, enabled);
}

void TestWindowMenus::overviewItemIsCheckedWhileTheOverviewShows()
{
    TOpenImage open(FirstImageId, false);
    // The pointer is kept and triggered further down, so the action must outlive the updates that
    // the later MenuItem calls set off.
    QAction *item = MenuItem(*open, QStringLiteral("View/Overview"));
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked());
    // isHidden asks whether the overview itself was hidden, whatever the state of the window
    // around it.
    QVERIFY(!(*open).Overview->isHidden());
    // The key and the item toggle the one state; the item's mark follows either.
    QTest::keySequence((*open).PaintBox, QKeySequence(Qt::CTRL | Qt::Key_M));
    QVERIFY((*open).Overview->isHidden());
    // Looked up anew because MenuItem emits aboutToShow, which gives the window the chance to
    // update the mark.
    QVERIFY(!MenuItem(*open, QStringLiteral("View/Overview"))->isChecked());
    item->trigger();
    QVERIFY(!(*open).Overview->isHidden());
    QVERIFY(MenuItem(*open, QStringLiteral("View/Overview"))->isChecked());
    item->trigger();
    QVERIFY((*open).Overview->isHidden());
    QVERIFY(!MenuItem(*open, QStringLiteral("View/Overview"))->isChecked());
    // Kept for the next image opened.
    const TNameValueList settings = TNameValueList::LoadFromFile(open.Window.WorkFile(QStringLiteral("Morvelt.ini")));
    // The overview was turned off by the key, on by the item and off again, so the last state
    // stored is 0.
    QCOMPARE(settings.Value(QStringLiteral("ShowOverview")), QStringLiteral("0"));
}

void TestWindowMenus::openRecentListsTheLastImagesNewestFirst()
{
    TPyramidFixture first(FirstImageId, Levels);
    TPyramidFixture second(SecondImageId, Levels);
    WriteBlock(first, 0, 1, Levels);
    WriteBlock(second, 0, 1, Levels);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    QVERIFY(!MenuItem(window, QStringLiteral("File/Open Recent"))->isEnabled());
    fixture.Open(first.Folder);
    fixture.Open(second.Folder);
    // Opened again, the first image comes first and is listed once.
    fixture.Open(first.Folder);
    fixture.Open(second.Folder);
    // Fetched after the images were opened, so that aboutToShow comes before the entries are read.
    QMenu *recent = MenuItem(window, QStringLiteral("File/Open Recent"))->menu();
    QStringList listed;
    for (QAction *item : recent->actions())
        listed << item->text().section(QLatin1Char('\t'), 0, 0);
    // Four openings of two images give two entries, the last one opened in front.
    QCOMPARE(listed, QStringList({second.Folder, first.Folder}));
    QCOMPARE(recent->actions().front()->text().section(QLatin1Char('\t'), 1), QStringLiteral("Ctrl+Shift+O"));

    // Entry 1 is the first image; opening it moves it to the front, which is why the key further
    // down opens it again.
    recent->actions()[1]->trigger();
    QCOMPARE(window.Image->ImageId, FirstImageId);
    window.CloseImageClick();
    QVERIFY(!window.Image);
    QTest::keySequence(window.PaintBox, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    QVERIFY(window.Image);
    QCOMPARE(window.Image->ImageId, FirstImageId);
    // Ten are kept, and the settings file's other lines stay.
    const TNameValueList settings = TNameValueList::LoadFromFile(fixture.WorkFile(QStringLiteral("Morvelt.ini")));
    // The numbers start at 1 with the newest image, here the first one, opened last by the key.
    QCOMPARE(settings.Value(QStringLiteral("RecentImage1")), first.Folder);
    QCOMPARE(settings.Value(QStringLiteral("RecentImage2")), second.Folder);
    QCOMPARE(settings.Value(QStringLiteral("StartImage")), first.Folder);
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
}

void TestWindowMenus::droppedFolderOpens()
{
    TPyramidFixture image(FirstImageId, Levels);
    WriteBlock(image, 0, 1, Levels);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    const auto drop = [&](const QString &path) {
        // Both events only point to the data, so it has to live until the drop has been handled.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        // Sent even if the drag was refused, so the file's case exercises the drop handler as
        // well; the result tells only whether the drag was accepted.
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &dropped);
        return enter.isAccepted();
    };
    // A file is no image folder: the drag is refused and nothing opens.
    QVERIFY(!drop(image.SegmentPath(0, 0, 0)));
    QVERIFY(drop(image.Folder));
    // The image opens once the drop has returned.
    QVERIFY(QTest::qWaitFor([&] { return window.Image != nullptr || !fixture.Dialogs.Errors().isEmpty(); }, 60000));
    // The wait above also ends at an error box, so a failed opening is reported here with its
    // text, before window.Image is used.
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
    QCOMPARE(window.Image->Folder, image.Folder);
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
}

void TestWindowMenus::editorOpensItsFolderArgument()
{
    TPyramidFixture image(FirstImageId, Levels);
    WriteBlock(image, 0, 1, Levels);
    // The editor runs in this folder, so the parameters copied into it and the settings it writes
    // stay apart from those of this process.
    QTemporaryDir work;
    QVERIFY(QFile::copy(TestCatalogueParamsFile(), work.filePath(QStringLiteral("MySQLParams.cfg"))));
    QProcess editor;
    editor.setWorkingDirectory(work.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    editor.setProcessEnvironment(environment);
    editor.start(QStringLiteral(MORVELT_EDITOR), {image.Folder});
    QVERIFY(editor.waitForStarted());
    // Opening the image writes it into the settings file as the first recent image.
    const QString settings = work.filePath(QStringLiteral("Morvelt.ini"));
    WaitUntil([&] {
        return QFileInfo(settings).isFile() &&
               TNameValueList::LoadFromFile(settings).Value(QStringLiteral("RecentImage1")) == image.Folder;
    });
    // Noted before the kill and checked after it: a failing QVERIFY leaves the function at once
    // and would skip stopping the editor.
    const bool running = editor.state() == QProcess::Running;
    editor.kill();
    editor.waitForFinished();
    QVERIFY(running);
    // The result of the wait is not looked at, so this check decides, and it shows both folders if
    // they differ.
    QCOMPARE(TNameValueList::LoadFromFile(settings).Value(QStringLiteral("RecentImage1")), image.Folder);
}

void TestWindowMenus::titleNamesImageAndLevel()
{
    TOpenImage open(FirstImageId, false);
    QCOMPARE((*open).windowTitle(), QStringLiteral("Morvelt — image %1, level 1").arg(FirstImageId));
    QTest::keyClick((*open).PaintBox, Qt::Key_PageDown);
    QCOMPARE((*open).windowTitle(), QStringLiteral("Morvelt — image %1, level 2").arg(FirstImageId));
    // The pointer's caption takes the title while it moves; the next level change gives it back.
    Move(*open, QPoint(10, 10));
    QVERIFY((*open).windowTitle().startsWith(QStringLiteral("Tavelnor")));
    (*open).tbLevels->SetPosition(0);
    QCOMPARE((*open).windowTitle(), QStringLiteral("Morvelt — image %1, level 0").arg(FirstImageId));
    (*open).CloseImageClick();
    QCOMPARE((*open).windowTitle(), QStringLiteral("Morvelt"));
}

void TestWindowMenus::aboutNamesTheVersion()
{
    TWindowFixture fixture;
    MenuItem(*fixture.Window, QStringLiteral("Help/About"))->trigger();
    // Checked before front() is used, which needs a list that is not empty.
    QCOMPARE(fixture.Dialogs.Notices().size(), 1);
    // The line break belongs to the expected text, so a longer version does not pass: 1.1 would
    // not match a notice that says 1.10.
    QVERIFY2(fixture.Dialogs.Notices().front().startsWith(QStringLiteral("Morvelt " MORVELT_VERSION "\n")),
             qPrintable(fixture.Dialogs.Notices().front()));
}

QTEST_MAIN(TestWindowMenus)
#include "tst_window_menus.moc"
