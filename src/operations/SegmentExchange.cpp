#include "operations/SegmentExchange.h"

#include "operations/ParallelCells.h"
#include "platform/FileSystem.h"
#include "platform/IntegerText.h"
#include "platform/MorveltError.h"
#include "change/ImageChange.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <map>

QString ExchangeFileName(int x, int y)
{
    return QStringLiteral("x%1y%2.jpg").arg(x).arg(y);
}

namespace {

// The capital spelling of the tile store, X<col>Y<row>.jpg with decimal numbers.
bool IsCapitalSegmentName(const QString &name)
{
    int x, y;
    return name.startsWith(u'X') && TileStore::ParseSegmentFileName(name, x, y);
}

} // namespace

void ParseImportFileName(const QString &name, int &column, int &row)
{
    const qsizetype y = name.indexOf(IsCapitalSegmentName(name) ? u'Y' : u'y', 1);
    if (y < 0) {
        // No row text: the column text runs to the end of the name, the row text is empty.
        column = TextToInt(name.mid(1));
        row = TextToInt(QString());
        return;
    }
    const qsizetype dot = name.indexOf(u'.', y + 1);
    column = TextToInt(name.mid(1, y - 1));
    row = TextToInt(name.mid(y + 1, dot < 0 ? -1 : dot - y - 1));
}

TImportSet ScanImportFolder(const QString &folder)
{
    // A folder that is not there is a mistake, not an empty set of files.
    if (!QFileInfo(folder).isDir())
        throw TMorveltError(QStringLiteral("no folder %1 to import from").arg(QDir::toNativeSeparators(folder)));
    // Cells in row order, each with one name: the plain lower-case one, else the first in name order.
    std::map<QPoint, QString, decltype(&InRowOrder)> names(InRowOrder);
    QDirIterator it(folder, {QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        QPoint cell;
        ParseImportFileName(name, cell.rx(), cell.ry());
        const auto [place, added] = names.try_emplace(cell, name);
        const QString plain = ExchangeFileName(cell.x(), cell.y());
        if (!added && place->second != plain && (name == plain || name < place->second))
            place->second = name;
    }
    TImportSet set;
    for (const auto &[cell, name] : names) {
        if (set.Files.empty()) {
            set.MinX = set.MaxX = cell.x();
            set.MinY = set.MaxY = cell.y();
        }
        set.MinX = std::min(set.MinX, cell.x());
        set.MaxX = std::max(set.MaxX, cell.x());
        set.MinY = std::min(set.MinY, cell.y());
        set.MaxY = std::max(set.MaxY, cell.y());
        set.Files.push_back({cell, name});
    }
    return set;
}

int ImportSegments(TImageChange &change, TImageLevel &level, const TCellRect &region, const QString &folder)
{
    if (region.IsEmpty())
        return 0;
    change.SetDescription(QStringLiteral("Import at (%1,%2) on level %3").arg(region.X1).arg(region.Y1).arg(level.Level));
    const TImportSet set = ScanImportFolder(folder);
    if (!set.Found())
        return 0;
    // The block of the files' cells, its smallest column and row at the region's top-left cell.
    const TCellRect target{region.X1, region.Y1, region.X1 + (qint64(set.MaxX) - set.MinX),
                           region.Y1 + (qint64(set.MaxY) - set.MinY)};
    if (target.ClippedTo(level.Division) != target)
        throw TMorveltError(QStringLiteral("target place is small to import segments"));
    if (TileStore::AnyCellWithEntryIn(level.Folder(), target, TileStore::TEntries::AnyNamedLikeASegment))
        throw TMorveltError(QStringLiteral("target place has a non-empty segments"));

    // Which cells to fill is decided here, from the grid; the files are read and written off the calling
    // thread, in row order, and the written cells' slots are dropped afterwards (a later use reads the
    // file). Every file is read and decoded whole before the first one is written, with the damage rule of the view: a file that would not show
    // fails the import, naming it, and nothing is imported. After that the operator may stop between
    // cells; the ones imported by then stay.
    struct TImportCell {
        QPoint Cell;
        const TImportFile *File;
        bool Written = false;
    };
    std::vector<TImportCell> cells;
    for (const TImportFile &file : set.Files) {
        const int x = int(target.X1 + (file.Cell.x() - set.MinX)), y = int(target.Y1 + (file.Cell.y() - set.MinY));
        if (level.LoadSegment(x, y).IsEmpty())
            cells.push_back({QPoint(x, y), &file});
    }
    const std::unique_ptr<IOperationProgress> progress =
        level.Image.Editor.StartProgress(QStringLiteral("Importing the segments"), qint64(set.Files.size() + cells.size()));
    change.BeginBatch();
    const TParallelOutcome outcome = RunInParallel(*progress, 1, false, [&](qsizetype) {
        for (const TImportFile &file : set.Files) {
            if (progress->Cancelled())
                return;
            TJpegSegment segment;
            segment.LoadFromFile(FileSystem::Join(folder, file.Name));
            segment.Decode();
            progress->Step();
        }
        for (TImportCell &cell : cells) {
            if (progress->Cancelled())
                return;
            TJpegSegment segment;
            segment.LoadFromFile(FileSystem::Join(folder, cell.File->Name));
            change.CreateSegment(level, cell.Cell.x(), cell.Cell.y(), segment.CompressedBytes());
            cell.Written = true;
            progress->Step();
        }
    });
    change.CommitBatch();
    int imported = 0;
    for (TImportCell &cell : cells)
        if (cell.Written) {
            level.SetSegment(cell.Cell.x(), cell.Cell.y(), nullptr);
            ++imported;
        }
    change.SetDescription(QStringLiteral("Import %1 segments at (%2,%3) on level %4").arg(imported).arg(target.X1).arg(target.Y1).arg(level.Level));
    outcome.ThrowFailure();
    return imported;
}
