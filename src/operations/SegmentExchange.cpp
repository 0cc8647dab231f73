#include "operations/SegmentExchange.h"

#include "platform/FileSystem.h"
#include "platform/IntegerText.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageChange.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace {

QString ExchangeFileName(int x, int y)
{
    return QStringLiteral("x%1y%2.jpg").arg(x).arg(y);
}

// The capital spelling of the tile store, X<col>Y<row>.jpg with decimal numbers.
bool IsCapitalSegmentName(const QString &name)
{
    int x, y;
    return name.startsWith(u'X') && TileStore::ParseSegmentFileName(name, x, y);
}

} // namespace

int ExportSelection(TImageLevel &level, const QString &folder)
{
    if (level.SelX1 == -1)
        return 0;
    int exported = 0;
    for (const QPoint cell : TileStore::SegmentFilesIn(level.Folder(), level.SelX1, level.SelX2, level.SelY1, level.SelY2)) {
        const TJpegSegment &segment = level.LoadSegment(cell.x(), cell.y());
        if (segment.IsEmpty())
            continue;
        segment.SaveToFile(FileSystem::Join(folder, ExchangeFileName(cell.x(), cell.y())));
        ++exported;
    }
    return exported;
}

void ParseSegmentFileName(const QString &name, int &column, int &row)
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
    // Cells in row order, each with one name: the plain lower-case one, else the first in name order.
    const auto rowsThenColumns = [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); };
    std::map<QPoint, QString, decltype(rowsThenColumns)> names(rowsThenColumns);
    QDirIterator it(folder, {QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        QPoint cell;
        ParseSegmentFileName(name, cell.rx(), cell.ry());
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

int ImportToSelection(TImageLevel &level, const QString &folder)
{
    if (level.SelX1 == -1)
        return 0;
    TImageChange change(level, QStringLiteral("Import"),
                        QStringLiteral("Import at (%1,%2) on level %3").arg(level.SelX1).arg(level.SelY1).arg(level.Level));
    const TImportSet set = ScanImportFolder(folder);
    if (!set.Found())
        return 0;
    const qint64 tx1 = level.SelX1, ty1 = level.SelY1;
    const qint64 tx2 = tx1 + (qint64(set.MaxX) - set.MinX), ty2 = ty1 + (qint64(set.MaxY) - set.MinY);
    if (tx2 >= level.Division || ty2 >= level.Division)
        throw TMorveltError(QStringLiteral("target place is small to import segments"));
    if (level.HasSegmentFiles(int(tx1), int(tx2), int(ty1), int(ty2)))
        throw TMorveltError(QStringLiteral("target place has a non-empty segments"));

    int imported = 0;
    for (const TImportFile &file : set.Files) {
        const int x = int(tx1 + (file.Cell.x() - set.MinX)), y = int(ty1 + (file.Cell.y() - set.MinY));
        if (!level.LoadSegment(x, y).IsEmpty())
            continue;
        auto segment = std::make_unique<TJpegSegment>();
        segment->LoadFromFile(FileSystem::Join(folder, file.Name));
        change.CreateSegment(level, x, y, segment->CompressedBytes());
        level.SetSegment(x, y, std::move(segment));
        ++imported;
    }
    change.SetDescription(QStringLiteral("Import %1 segments at (%2,%3) on level %4").arg(imported).arg(tx1).arg(ty1).arg(level.Level));
    return imported;
}
