// The region commands Empty, Edit, Save, Export and Import on the current level's selection.

#include "app/CommandOutcome.h"
#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "change/ImageChange.h"
#include "operations/EmptyRegion.h"
#include "operations/ExternalEdit.h"
#include "operations/RegenerateUpLevels.h"
#include "operations/RegionImage.h"
#include "operations/SegmentExchange.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>

namespace {

// The folder picker of Export and Import: it starts at the folder last used for the command (kept under
// key in the settings file), or when the command was never used at the one kept under neverUsedKey,
// when that exists, else at ExportedSegments beside the program file when that exists (it is never
// created). The folder picked is remembered; nothing when the operator cancels. A settings file that
// cannot be read or written stops nothing: the window warns of it.
std::optional<QString> PickSegmentsFolder(TfmMorvelt &window, IDialogs &dialogs, const QString &prompt, const QString &key,
                                          const QString &neverUsedKey = {})
{
    QString last;
    try {
        if (QFileInfo(SettingsFileName).isFile()) {
            const TNameValueList settings = TNameValueList::LoadFromFile(SettingsFileName);
            last = settings.Value(key);
            if (last.isEmpty() && !neverUsedKey.isEmpty())
                last = settings.Value(neverUsedKey);
        }
    } catch (const TMorveltError &error) {
        window.Warn(QStringLiteral("could not read %1 from %2: %3").arg(key, SettingsFileName, error.message()));
    }
    const QString offered = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ExportedSegments"));
    const QString start = !last.isEmpty() && QDir(last).exists() ? last : QDir(offered).exists() ? offered : QString();
    const std::optional<QString> folder = dialogs.PickFolder(&window, prompt, start);
    if (!folder)
        return folder;
    try {
        WriteNameValueLine(SettingsFileName, key, *folder);
    } catch (const TMorveltError &error) {
        window.Warn(QStringLiteral("could not keep %1 in %2: %3").arg(key, SettingsFileName, error.message()));
    }
    return folder;
}

} // namespace

void TfmMorvelt::bbEmptySelectedSegmentsClick()
{
    if (!CurLevel || !Dialogs.ConfirmDestroy(this, QStringLiteral("Do you really want to destroy the selected segments ?")))
        return;
    const TBusyCursor busy;
    TImageChange change(*CurLevel, QStringLiteral("Empty"));
    const TEmptied emptied = EmptySegments(change, *CurLevel, CurLevel->Selection());
    change.End();
    RepaintNow();
    ShowOutcome(EmptiedOutcome(emptied));
}

void TfmMorvelt::btnEditSelectedSegmentsClick()
{
    // Without a selection there is nothing to edit: no picture, no paint program, no line.
    if (!CurLevel || CurLevel->Selection().IsEmpty())
        return;
    ShowOutcome(QStringLiteral("Waiting for the paint program (close it to go on)"), 0);
    // The waiting line goes when the command fails; otherwise the outcome takes its place.
    auto waited = qScopeGuard([this] { ShowOutcome(QString()); });
    bool edited = false;
    {
        const TBusyCursor busy;
        TImageChange change(*CurLevel, QStringLiteral("Edit"));
        edited = EditRegion(change, *CurLevel, CurLevel->Selection());
        change.End();
    }
    waited.dismiss();
    const TImageLevel &level = *CurLevel;
    const qint64 cells = (qint64(level.SelX2) - level.SelX1 + 1) * (qint64(level.SelY2) - level.SelY1 + 1);
    ShowOutcome(edited ? QStringLiteral("Edit: %1 replaced").arg(SegmentCount(cells))
                       : QStringLiteral("Edit: the picture was not saved, no segment changed"));
    if (edited) {
        RepaintNow();
        if (Dialogs.Confirm(this, QStringLiteral("Regenerate the up levels after edit ?"))) {
            const TBusyCursor busy;
            TImageChange change(*CurLevel, QStringLiteral("Regen"));
            RegenerateUpLevels(change, *CurLevel, CurLevel->Selection());
            change.End();
        }
    }
    RepaintNow();
}

void TfmMorvelt::bbSaveSelectedSegmentsClick()
{
    if (!CurLevel)
        return;
    {
        const TBusyCursor busy;
        TImageLevel &level = *CurLevel;
        // The work holds the level itself and does not read CurLevel. A failure is thrown from
        // this call, so neither the outcome line nor the notice follows.
        RunWithProgress(QStringLiteral("Saving the selected segments"), [&level] { SaveRegionImage(level, level.Selection()); });
    }
    // SelX1 is -1 when nothing is selected, and there is then no region to name a file after.
    if (CurLevel->SelX1 != -1)
        ShowOutcome(QStringLiteral("Save: %1").arg(
            QDir::toNativeSeparators(RegionImageFileName(*CurLevel, CurLevel->Selection()))));
    Dialogs.Notice(this, QStringLiteral("Segments image are saved."));
}

void TfmMorvelt::bbExportSelectedSegmentsClick()
{
    if (!CurLevel)
        return;
    const std::optional<QString> folder =
        PickSegmentsFolder(*this, Dialogs, QStringLiteral("Select a folder to export the segments"), LastExportFolderKey);
    if (!folder)
        return;
    int exported = 0;
    {
        const TBusyCursor busy;
        exported = ExportSegments(*CurLevel, CurLevel->Selection(), *folder);
    }
    ShowOutcome(QStringLiteral("Export: %1 written to %2").arg(SegmentCount(exported), QDir::toNativeSeparators(*folder)));
    Dialogs.Notice(this, QStringLiteral("Segments are exported."));
}

void TfmMorvelt::bbImportToSelectedRegionClick()
{
    if (!CurLevel)
        return;
    const std::optional<QString> folder =
        PickSegmentsFolder(*this, Dialogs, QStringLiteral("Select a folder to import a segments"), LastImportFolderKey,
                           LastExportFolderKey);
    if (!folder)
        return;
    int imported = 0;
    {
        const TBusyCursor busy;
        TImageChange change(*CurLevel, QStringLiteral("Import"));
        imported = ImportSegments(change, *CurLevel, CurLevel->Selection(), *folder);
        change.End();
    }
    RepaintNow();
    ShowOutcome(QStringLiteral("Import: %1 imported from %2").arg(SegmentCount(imported), QDir::toNativeSeparators(*folder)));
    Dialogs.Notice(this, QStringLiteral("Segments are imported."));
}
