// The level commands: New (add a bottom level), Del (remove it) and Check (the validity check).

#include "app/CommandOutcome.h"
#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "change/ImageChange.h"
#include "operations/AddBottomLevel.h"
#include "operations/RemoveBottomLevel.h"
#include "platform/MorveltError.h"

void TfmMorvelt::bbAddNewLevelClick()
{
    if (!Image || !Dialogs.Confirm(this, QStringLiteral("Create a new bottom level ?")))
        return;
    const int n = [this] {
        const TBusyCursor busy;
        TImageChange change(*Image, QStringLiteral("New"));
        const int added = AddBottomLevel(change, *Image);
        change.End();
        return added;
    }();
    ShowOutcome(QStringLiteral("New: level %1 added").arg(n));
    tbLevels->SetMaximum(n);
    tbLevels->SetPosition(tbLevels->maximum());
    // An image whose only level had been removed gets its new top level without a slider change.
    if (!CurLevel)
        tbLevelsChange();
    RepaintNow();
}

void TfmMorvelt::bbRemoveBottomLevelClick()
{
    if (!Image || Image->Levels.empty() || !Dialogs.ConfirmDestroy(this, QStringLiteral("Destroy the bottom level ?")))
        return;
    const bool removingCurrent = CurLevel == Image->Levels.back().get();
    const int removed = Image->LevelCount() - 1;
    {
        const TBusyCursor busy;
        TImageChange change(*Image, QStringLiteral("Del"));
        RemoveBottomLevel(change, *Image);
        change.End();
    }
    ShowOutcome(QStringLiteral("Del: level %1 removed").arg(removed));
    if (removingCurrent) {
        // Nothing may use the removed level; the slider change below makes the new bottom level current.
        // When the only level went there is none, and the window shows no level.
        CurLevel = nullptr;
        CancelDrag();
        Selecting = false;
        AutoScroll = false;
    }
    tbLevels->SetMaximum(tbLevels->maximum() - 1);
    RepaintNow();
}

void TfmMorvelt::bbCheckImageValidityClick()
{
    if (!Image || !Dialogs.Confirm(this, QStringLiteral("Perform a validity check ?")))
        return;
    TSegmentImage::TMissingParent missing;
    Image->ReloadChangesIfRewritten();
    // The segments that wait for Regen changed, on a line of their own after the check's message; each
    // line ends with its own full stop.
    const QString waiting = Image->Changes().WaitingLine();
    const auto withWaiting = [&](const QString &message) {
        return waiting.isEmpty() ? message : ErrorBoxText(message) + u'\n' + ErrorBoxText(waiting);
    };
    bool valid = false;
    {
        const TBusyCursor busy;
        RunWithProgress(QStringLiteral("Checking the image"), [&] { valid = Image->CheckValidity(missing); });
    }
    if (valid) {
        ShowOutcome(QStringLiteral("Check: no errors"));
        Dialogs.Notice(this, withWaiting(QStringLiteral("Check done. No Errors. Image is wellformed.")));
        return;
    }
    tbLevels->SetPosition(missing.ParentLevel);
    CurLevel->SelX1 = CurLevel->SelX2 = missing.X;
    CurLevel->SelY1 = CurLevel->SelY2 = missing.Y;
    OffsetX = double(CurLevel->CellSize()) * missing.X;
    OffsetY = double(CurLevel->CellSize()) * missing.Y;
    RepaintNow();
    ShowOutcome(QStringLiteral("Check: level %1, segment (%2; %3) has children but no file")
                    .arg(missing.ParentLevel).arg(missing.X).arg(missing.Y));
    throw TMorveltError(withWaiting(QStringLiteral("check error: there is empty segment for the next level")));
}
