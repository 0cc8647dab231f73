// Undo and Redo in the window, and following the changes other editors make to the open image.

#include "app/HistoryPanel.h"
#include "app/MainWindow.h"
#include "change/ImageChange.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"
#include "change/ImageUndo.h"

#include <QDockWidget>
#include <QPushButton>

namespace {

// The hints while there is no step to name; the keys of the window's key table follow every hint.
const QString UndoHint = QStringLiteral("Undo the last change of the image");
const QString RedoHint = QStringLiteral("Redo the change undone last");

} // namespace

void TfmMorvelt::AddHistoryControls()
{
    bbUndo = AddButton(QStringLiteral("Undo"), UndoHint, 7, 721, 25, &TfmMorvelt::bbUndoClick);
    bbRedo = AddButton(QStringLiteral("Redo"), RedoHint, 7, 753, 25, &TfmMorvelt::bbRedoClick);
    bbUndo->setEnabled(false);
    bbRedo->setEnabled(false);
}

void TfmMorvelt::BuildHistoryDock()
{
    HistoryPanel = new THistoryPanel(this);
    HistoryDock = new QDockWidget(QStringLiteral("History"), this);
    HistoryDock->setObjectName(QStringLiteral("History"));
    HistoryDock->setWidget(HistoryPanel);
    addDockWidget(Qt::LeftDockWidgetArea, HistoryDock);
    HistoryDock->hide();
    connect(HistoryPanel, &THistoryPanel::StepChosen, this, [this](int step) { Guarded([this, step] { ReplayUpTo(step); }); });
}

void TfmMorvelt::UpdateHistoryButtons()
{
    const std::optional<ImageHistory::TStep> undo = Image ? StepToUndo(Image->Folder) : std::nullopt;
    const std::optional<ImageHistory::TStep> redo = Image ? StepToRedo(Image->Folder) : std::nullopt;
    bbUndo->setEnabled(undo.has_value());
    bbUndo->setToolTip(WithKeys(undo ? QStringLiteral("Undo: ") + undo->Description : UndoHint, bbUndo));
    bbRedo->setEnabled(redo.has_value());
    bbRedo->setToolTip(WithKeys(redo ? QStringLiteral("Redo: ") + redo->Description : RedoHint, bbRedo));
    HistoryPanel->ShowHistoryOf(Image ? Image->Folder : QString());
    UpdateMenus();
}

void TfmMorvelt::bbUndoClick()
{
    ReplayStep(true);
}

void TfmMorvelt::bbRedoClick()
{
    ReplayStep(false);
}

void TfmMorvelt::ReplayStep(bool undo)
{
    FollowTheHistory(false);
    if (!Image || !(undo ? bbUndo : bbRedo)->isEnabled())
        return;
    EndGesture();
    const int shown = CurLevel ? CurLevel->Level : 0;
    // Undo and Redo may take levels away or bring them back: nothing may use the old ones meanwhile.
    CurLevel = nullptr;
    const ImageHistory::TStep step = [&] {
        try {
            TImageChange change(*Image, undo ? QStringLiteral("Undo") : QStringLiteral("Redo"), TImageChange::TPurpose::Replay);
            const ImageHistory::TStep replayed = undo ? UndoStep(change, *Image) : RedoStep(change, *Image);
            change.End();
            return replayed;
        } catch (...) {
            ShowReplayedStep(-1, shown);
            throw;
        }
    }();
    // After Undo the selection before the step, after Redo the one after it.
    ShowReplayedStep(undo ? step.Before.Level : step.After.Level, shown);
    ShowOutcome((undo ? QStringLiteral("Undone: ") : QStringLiteral("Redone: ")) + step.Description);
}

void TfmMorvelt::ReplayUpTo(int step)
{
    // One change per step, in order: each is undone or redone as the button does it.
    while (Image) {
        const int applied = ImageHistory::ReadHead(Image->Folder).Applied;
        if (applied == step)
            return;
        ReplayStep(step < applied);
        // Nothing left to undo or redo on the way (another editor changed the history meanwhile).
        if (!Image || ImageHistory::ReadHead(Image->Folder).Applied == applied)
            return;
    }
}

void TfmMorvelt::ShowReplayedStep(int stepLevel, int shownBefore)
{
    CurLevel = nullptr;
    ShownHistorySerial = -1;
    const int count = Image->LevelCount();
    if (count > 0) {
        const int shown = stepLevel >= 0 && stepLevel < count ? stepLevel : std::min(shownBefore, count - 1);
        tbLevels->SetMaximum(count - 1);
        tbLevels->SetPosition(shown);
        CurLevel = Image->Levels[size_t(shown)].get();
    }
    RepaintNow();
    UpdateHistoryButtons();
}

void TfmMorvelt::FollowTheHistory(bool reloadLevels)
{
    if (!Image) {
        if (ShownHistorySerial != -1 || bbUndo->isEnabled() || bbRedo->isEnabled()) {
            ShownHistorySerial = -1;
            UpdateHistoryButtons();
        }
        return;
    }
    // Our own change is under way: it keeps the view in step itself.
    if (Image->OpenChange)
        return;
    const std::optional<QString> failure = FailureOf([&] {
        const ImageHistory::THead head = ImageHistory::ReadHead(Image->Folder);
        if (head.Serial != Image->KnownHistorySerial) {
            // New, Del and their Undo change the levels themselves: that is taken between paints.
            TCatalogueQuery query(Connection());
            query.Execute(QStringLiteral("SELECT COUNT(*) AS n FROM DetailedPictures_Levels WHERE idDetailedPictureVisualization = %1")
                              .arg(Image->ImageId));
            const bool levelsChanged = query.Next() && query.IntField(QStringLiteral("n")) != Image->LevelCount();
            if (levelsChanged && !reloadLevels)
                return;
            // Another process's change under way is taken once it is done: until then the view keeps
            // its pictures, and a later look tells the change's cells.
            const THistoryFollower::TLook look = Follower->Look(head);
            if (look.UnderWay)
                return;
            Image->KnownHistorySerial = head.Serial;
            FollowedSerial = head.Serial;
            TakeOthersChanges(look.Cells);
            if (levelsChanged) {
                const int shown = CurLevel ? CurLevel->Level : 0;
                CurLevel = nullptr;
                Image->LoadLevels();
                ShowReplayedStep(-1, shown);
            }
            ShownHistorySerial = -1;
            PaintBox->update();
        } else if (head.Serial != FollowedSerial) {
            // This window's own change: the view took its cells from the change's notice.
            Follower->Resync();
            FollowedSerial = head.Serial;
        }
        if (head.Serial != ShownHistorySerial) {
            ShownHistorySerial = head.Serial;
            UpdateHistoryButtons();
        }
    });
    if (failure)
        ShowErrorLater(*failure);
}

void TfmMorvelt::TakeOthersChanges(const std::optional<THistoryFollower::TCellsByLevel> &cells)
{
    // The grid's objects of changed cells go; the view draws their old pictures until the new are read.
    if (!cells) {
        for (const auto &level : Image->Levels)
            level->DropSegments(level->Grid());
        View->OutdateAll();
        return;
    }
    for (const auto &[levelNumber, points] : *cells) {
        if (levelNumber >= Image->LevelCount())
            continue;
        TImageLevel &level = *Image->Levels[size_t(levelNumber)];
        for (QPoint cell : points)
            if (level.IsValidCell(cell.x(), cell.y()))
                level.SetSegment(cell.x(), cell.y(), nullptr);
    }
    View->Outdate(*cells);
}
