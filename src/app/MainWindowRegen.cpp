// The commands that rebuild levels from each other, Regen, Regen changed and Degen, and the progress dialog of long
// operations.

#include "app/MainWindow.h"
#include "app/ProgressDialog.h"
#include "operations/DegenerateToDownLevel.h"
#include "operations/RegenerateChanged.h"
#include "operations/RegenerateUpLevels.h"

std::unique_ptr<IOperationProgress> TfmMorvelt::StartProgress(const QString &label, qint64 total)
{
    return Dialogs.AsBox(std::make_unique<TProgressDialog>(this, label, total));
}

void TfmMorvelt::bbRegenerateUpLevelsForSelectedSegmentsClick()
{
    if (!CurLevel)
        return;
    RegenerateUpLevels(*CurLevel);
    RepaintNow();
}

void TfmMorvelt::bbRegenerateChangedClick()
{
    if (!Image)
        return;
    RegenerateChanged(*Image);
    RepaintNow();
}

void TfmMorvelt::ChangedCellsTimer()
{
    if (Image && !Dialogs.BoxIsUp() && Image->ReloadChangesIfRewritten())
        RepaintNow();
}

void TfmMorvelt::bbDegenerateSelectedSegmentsToDownLevelClick()
{
    if (!CurLevel)
        return;
    DegenerateToDownLevel(*CurLevel);
}
