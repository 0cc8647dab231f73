// The menu bar: every command of the panel and the keys under the names people look for, each item
// naming its key and greyed while it cannot act; Help with the keys and the version; the window's title.

#include "app/HistoryPanel.h"
#include "app/MainWindow.h"
#include "app/RecentImages.h"
#include "pyramid/ImageLevel.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Builds the menu bar from one table that pairs each item's text with the member function it runs,
// a test of whether it can act and, for an on/off item, a test of whether it is on. BuildMenus
// turns the table into Qt actions and keeps each with its tests in MenuActions; UpdateMenus reruns
// those tests whenever a menu is about to show. ShowKeys reads the same table, so the key help
// follows the menus. BuildMenus has to come before FillRecentMenu, which fills the submenu made
// there.
struct TMenuItem {
    const char *Text;
    void (TfmMorvelt::*Run)();
    bool (TfmMorvelt::*CanAct)() const;
    // For an item that is on or off: whether it is on.
    bool (TfmMorvelt::*IsOn)() const = nullptr;
};

struct TMenu {
    const char *Title;
    std::vector<TMenuItem> Items;
};

// Open Recent follows Open…; the History panel's item follows View's own.
const std::vector<TMenu> &Menus()
{
    using W = TfmMorvelt;
    // Built once, on the first call. BuildMenus finds two places by handler, not by text: without
    // the Open item RecentMenu is never made, and unless Fit stays first in its menu the History
    // item is left out.
    static const std::vector<TMenu> menus{
        {"&File",
         {{"&Open…", &W::bbOpenImageClick, &W::Always},
          {"&Publish…", &W::PublishClick, &W::HasImage},
          {"&Close", &W::CloseImageClick, &W::HasImage},
          {"&Quit", &W::Quit, &W::Always}}},
        {"&Edit",
         {{"&Undo", &W::bbUndoClick, &W::CanUndo},
          {"&Redo", &W::bbRedoClick, &W::CanRedo},
          {"Select &All", &W::bbSelectAllClick, &W::HasImage},
          {"&Clear Selection", &W::bbClearAllClick, &W::HasSelection},
          {"Select &Below", &W::bbSelectDownLevelRegionClick, &W::HasSelectionAboveBottom}}},
        {"&Image",
         {{"&New Level", &W::bbAddNewLevelClick, &W::HasImage},
          {"&Delete Bottom Level", &W::bbRemoveBottomLevelClick, &W::HasImage},
          {"&Check", &W::bbCheckImageValidityClick, &W::HasImage},
          {"&Verify…", &W::VerifyClick, &W::HasImage},
          {"Regen &Changed", &W::bbRegenerateChangedClick, &W::HasImage}}},
        {"&Segments",
         {{"&Move…", &W::bbMoveSelectedRegionClick, &W::HasSelection},
          {"&Empty", &W::bbEmptySelectedSegmentsClick, &W::HasSelection},
          {"Edit in &Paint Program", &W::btnEditSelectedSegmentsClick, &W::HasSelection},
          {"&Regen", &W::bbRegenerateUpLevelsForSelectedSegmentsClick, &W::HasSelectionBelowTop},
          {"&Degen", &W::bbDegenerateSelectedSegmentsToDownLevelClick, &W::HasSelectionAboveBottom},
          {"&Save as Picture", &W::bbSaveSelectedSegmentsClick, &W::HasSelection},
          {"E&xport…", &W::bbExportSelectedSegmentsClick, &W::HasSelection},
          {"&Import…", &W::bbImportToSelectedRegionClick, &W::HasSelection}}},
        {"&View",
         {{"&Fit", &W::bbFitClick, &W::HasImage},
          {"Zoom &In", &W::ZoomIn, &W::CanZoomIn},
          {"Zoom &Out", &W::ZoomOut, &W::CanZoomOut},
          {"Level &Up", &W::PreviousLevel, &W::HasLevelAbove},
          {"Level &Down", &W::NextLevel, &W::HasLevelBelow},
          {"O&verview", &W::ToggleOverview, &W::HasImage, &W::OverviewShown}}},
        {"&Help", {{"&Keys", &W::ShowKeys, &W::Always}, {"&About", &W::ShowAbout, &W::Always}}},
    };
    return menus;
}

} // namespace

// HistoryDock, bbUndo and bbRedo must exist by now: the closing UpdateMenus asks both buttons for
// their state even with no image open. A second call would add the whole set of menus again.
void TfmMorvelt::BuildMenus()
{
    for (const TMenu &menu : Menus()) {
        QMenu *shown = menuBar()->addMenu(QString::fromUtf8(menu.Title));
        connect(shown, &QMenu::aboutToShow, this, [this] {
            UpdateMenus();
            FillRecentMenu();
        });
        for (const TMenuItem &item : menu.Items) {
            // The key table runs the keys; the item only names its key, after the tab.
            const QString key = KeyOf(item.Run);
            // Qt shows what follows a tab in the menu's shortcut column without registering a
            // shortcut, so the key is not bound twice.
            QAction *action = shown->addAction(QString::fromUtf8(item.Text) + (key.isEmpty() ? QString() : QLatin1Char('\t') + key));
            // An action that is not checkable ignores setChecked, so this comes before the first
            // UpdateMenus.
            action->setCheckable(item.IsOn != nullptr);
            connect(action, &QAction::triggered, this, [this, run = item.Run] { Guarded([this, run] { (this->*run)(); }); });
            MenuActions.push_back({action, item.CanAct, item.IsOn});
            if (item.Run == &TfmMorvelt::bbOpenImageClick) {
                RecentMenu = shown->addMenu(QStringLiteral("Open &Recent"));
            }
        }
        if (menu.Items.front().Run == &TfmMorvelt::bbFitClick) {
            shown->addSeparator();
            // The dock's own action follows the panel's visibility by itself, which is why it is
            // not put in MenuActions.
            QAction *history = HistoryDock->toggleViewAction();
            history->setText(QStringLiteral("&History"));
            shown->addAction(history);
        }
    }
    UpdateMenus();
    FillRecentMenu();
}

void TfmMorvelt::FillRecentMenu()
{
    // Clearing also deletes the actions the menu owns, and their connections with them, so
    // refilling at each opening piles nothing up.
    RecentMenu->clear();
    const QStringList folders = RecentImageFolders();
    RecentMenu->setEnabled(!folders.isEmpty());
    for (int i = 0; i < folders.size(); ++i) {
        const QString key = i == 0 ? QLatin1Char('\t') + KeyOf(&TfmMorvelt::OpenFirstRecentImage) : QString();
        QAction *action = RecentMenu->addAction(QDir::toNativeSeparators(folders[i]) + key);
        // The folder is captured by value because the list is gone by the time the item is chosen.
        connect(action, &QAction::triggered, this, [this, folder = folders[i]] { Guarded([this, folder] { OpenImageFolder(folder); }); });
    }
}

void TfmMorvelt::UpdateMenus()
{
    for (const TMenuAction &item : MenuActions) {
        item.Action->setEnabled((this->*item.CanAct)());
        if (item.IsOn)
            item.Action->setChecked((this->*item.IsOn)());
    }
    // The pointer's caption takes the title while the pointer moves; it comes back on Open and on a
    // change of level.
    const QPoint shown = Image && CurLevel ? QPoint(Image->ImageId, CurLevel->Level) : QPoint(-1, -1);
    // The title is rewritten only when the image or level differs from the one last titled, or
    // when it is still the bare application title. Opening a menu therefore leaves the pointer's
    // caption alone. Image 7 at level 2 gives (7, 2); no image gives (-1, -1) and the short title.
    if (shown != TitledLevel || windowTitle() == ApplicationTitle) {
        TitledLevel = shown;
        setWindowTitle(shown.x() >= 0 ? QStringLiteral("Morvelt — image %1, level %2").arg(shown.x()).arg(shown.y())
                                      : QStringLiteral("Morvelt"));
    }
}

bool TfmMorvelt::Always() const
{
    return true;
}

bool TfmMorvelt::HasImage() const
{
    return CurLevel != nullptr;
}

// SelX1 at -1 is the mark of an empty selection; the other corners are not looked at.
bool TfmMorvelt::HasSelection() const
{
    return CurLevel && CurLevel->SelX1 != -1;
}

// Levels count from 0 at the top, so with three levels this holds on 0 and 1 and fails on 2.
// HasSelection goes first because it rules out a null CurLevel before the level is read.
bool TfmMorvelt::HasSelectionAboveBottom() const
{
    return HasSelection() && CurLevel->Level < Image->LevelCount() - 1;
}

bool TfmMorvelt::HasSelectionBelowTop() const
{
    return HasSelection() && CurLevel->Level > 0;
}

bool TfmMorvelt::HasLevelAbove() const
{
    return CurLevel && CurLevel->Level > 0;
}

bool TfmMorvelt::HasLevelBelow() const
{
    return CurLevel && CurLevel->Level < Image->LevelCount() - 1;
}

bool TfmMorvelt::CanZoomIn() const
{
    return CurLevel && tbScale->Position() < tbScale->maximum();
}

bool TfmMorvelt::CanZoomOut() const
{
    return CurLevel && tbScale->Position() > tbScale->minimum();
}

// Independent of whether an image is open: the item can be greyed and still carry its tick.
bool TfmMorvelt::OverviewShown() const
{
    return OverviewWanted;
}

// Takes the state of the Undo button, so the menu item and the button agree as long as the button
// is kept current.
bool TfmMorvelt::CanUndo() const
{
    return bbUndo->isEnabled();
}

bool TfmMorvelt::CanRedo() const
{
    return bbRedo->isEnabled();
}

void TfmMorvelt::ShowKeys()
{
    QStringList lines;
    for (const TMenu &menu : Menus())
        for (const TMenuItem &item : menu.Items) {
            const QString key = KeyOf(item.Run);
            // Items without a key are left out. The mnemonic mark is stripped, so "Select &All" is
            // listed as "Select All".
            if (!key.isEmpty())
                lines << QStringLiteral("%1\t%2").arg(key, QString::fromUtf8(item.Text).remove(QLatin1Char('&')));
        }
    // These keys have no item in the table, so a change to them has to be repeated here by hand.
    lines << QStringLiteral("%1\tOpen the first recent image").arg(KeyOf(&TfmMorvelt::OpenFirstRecentImage))
          << QStringLiteral("Page Up, Page Down\tThe level above, below") << QStringLiteral("Arrow keys\tPan by a quarter of the view")
          << QStringLiteral("Home twice\tFit the whole grid");
    Dialogs.Notice(this, lines.join(QLatin1Char('\n')));
}

void TfmMorvelt::ShowAbout()
{
    Dialogs.Notice(this, QStringLiteral("Morvelt %1\nAn editor for segment images: tiled JPEG image pyramids with their level "
                                        "catalogue in a MySQL-compatible database.")
                             .arg(QStringLiteral(MORVELT_VERSION)));
}
