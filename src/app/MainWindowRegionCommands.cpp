// The region commands Empty, Edit, Save, Export and Import on the current level's selection.

#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "operations/EmptyRegion.h"
#include "operations/ExternalEdit.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/RegionImage.h"
#include "operations/SegmentExchange.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// The folder picker of Export and Import, offering ExportedSegments beside the program file when it
// exists (it is never created); nothing when the operator cancels.
std::optional<QString> PickSegmentsFolder(IDialogs &dialogs, QWidget *owner, const QString &prompt)
{
    const QString offered = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ExportedSegments"));
    return dialogs.PickFolder(owner, prompt, QDir(offered).exists() ? offered : QString());
}

} // namespace

void TfmMorvelt::bbEmptySelectedSegmentsClick()
{
    if (!CurLevel || !Dialogs.Confirm(this, QStringLiteral("Do you really want to destroy the selected segments ?")))
        return;
    EmptySelection(*CurLevel);
    RepaintNow();
}

void TfmMorvelt::btnEditSelectedSegmentsClick()
{
    if (!CurLevel)
        return;
    if (EditSelection(*CurLevel)) {
        RepaintNow();
        if (Dialogs.Confirm(this, QStringLiteral("Regenerate the up levels after edit ?")))
            RegenerateUpLevels(*CurLevel);
    }
    RepaintNow();
}

void TfmMorvelt::bbSaveSelectedSegmentsClick()
{
    if (!CurLevel)
        return;
    SaveSelectionImage(*CurLevel);
    Dialogs.Notice(this, QStringLiteral("Segments image are saved."));
}

void TfmMorvelt::bbExportSelectedSegmentsClick()
{
    if (!CurLevel)
        return;
    const std::optional<QString> folder = PickSegmentsFolder(Dialogs, this, QStringLiteral("Select a folder to export the segments"));
    if (!folder)
        return;
    ExportSelection(*CurLevel, *folder);
    Dialogs.Notice(this, QStringLiteral("Segments are exported."));
}

void TfmMorvelt::bbImportToSelectedRegionClick()
{
    if (!CurLevel)
        return;
    const std::optional<QString> folder = PickSegmentsFolder(Dialogs, this, QStringLiteral("Select a folder to import a segments"));
    if (!folder)
        return;
    ImportToSelection(*CurLevel, *folder);
    RepaintNow();
    Dialogs.Notice(this, QStringLiteral("Segments are imported."));
}
