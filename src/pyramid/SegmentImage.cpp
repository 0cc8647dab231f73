/*
 * Opens the segment image that a folder name stands for and keeps its state in step with the
 * catalogue and the image folder. Opening takes the id from the folder name, reads the history's
 * head, turns the catalogue rows into Levels and then loads the record of changed cells. A change
 * that ends updates the known serial, the grid objects and the record, and is passed to the
 * listeners. Other processes may rewrite the record's file, so the copy in memory is paired with a
 * file stamp, and an edit starts from a fresh read.
 */
#include "pyramid/SegmentImage.h"

#include "change/ChangeNotice.h"

#include "change/ImageHistory.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueLevels.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <unordered_set>

int ImageIdOfFolder(const QString &folder)
{
    // cleanPath drops a trailing slash, so "/img/1001/" still yields "1001"; without a slash
    // lastIndexOf gives -1 and the whole text is the name.
    const QString clean = QDir::cleanPath(folder);
    const QString name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    // Only the plain decimal: "012" would be a second folder of image 12.
    static const QRegularExpression plainDecimal(QStringLiteral("^[1-9][0-9]{0,9}$"));
    // Ten digits can exceed an int: 9999999999 matches the pattern, and only fits refuses it.
    bool fits = false;
    const int id = name.toInt(&fits);
    if (!plainDecimal.match(name).hasMatch() || !fits)
        throw TMorveltError(QStringLiteral("the folder name must be the image number, such as 1001: %1").arg(QDir::toNativeSeparators(folder)));
    return id;
}

TSegmentImage::TSegmentImage(IImageEditor &editor, const QString &folder, TNoLevels)
    : Editor(editor), Folder(folder), ImageId(ImageIdOfFolder(folder)),
      KnownHistorySerial(ImageHistory::ReadHead(folder).Serial)
{
}

// Once the delegated constructor has returned, the object counts as constructed, so a failure in
// LoadLevels or the record still runs the destructor.
TSegmentImage::TSegmentImage(IImageEditor &editor, const QString &folder)
    : TSegmentImage(editor, folder, TNoLevels{})
{
    LoadLevels();
    ReloadChangesIfRewritten();
}

bool TSegmentImage::ReloadChangesIfRewritten()
{
    // The stamp is taken before the record is read: if the file is rewritten in between, the older
    // stamp is kept, and the next call sees a difference and reads again.
    const auto stamp = TChangeRecord::FileStamp(Folder);
    if (stamp == ChangesStamp)
        return false;
    ChangedCells = TChangeRecord::Load(Folder);
    ChangesStamp = stamp;
    return true;
}

void TSegmentImage::ChangeEnded(const TChangeNotice &notice)
{
    // A serial of 0 leaves the known one as it is.
    if (notice.Serial != 0)
        KnownHistorySerial = notice.Serial;
    for (const auto *byLevel : {&notice.Cells.Written, &notice.Cells.Removed})
        for (const auto &[levelNumber, cells] : *byLevel) {
            // A notice may name a level that is not loaded: with 3 levels, number 3 has no entry
            // in Levels and no grid objects to drop.
            if (levelNumber >= LevelCount())
                continue;
            TImageLevel &level = *Levels[size_t(levelNumber)];
            if (notice.DropsGridObjects)
                for (QPoint cell : cells)
                    level.SetSegment(cell.x(), cell.y(), nullptr);
        }
    for (const auto &[id, listener] : ChangeListeners)
        listener(notice);
    if (!notice.RecordsCells || (notice.Cells.Written.empty() && notice.Cells.Removed.empty()))
        return;
    RecordChanges([&](TChangeRecord &record) {
        for (const auto &[level, cells] : notice.Cells.Written)
            record.Add(level, cells, TChangeRecord::TChange::Written);
        for (const auto &[level, cells] : notice.Cells.Removed)
            record.Add(level, cells, TChangeRecord::TChange::Removed);
    });
}

int TSegmentImage::AddChangeListener(std::function<void(const TChangeNotice &)> listener)
{
    // Ids only count up, so the id of a removed listener is not given out again. A listener must
    // not remove itself while it is being told, because ChangeEnded is then iterating over this
    // map.
    ChangeListeners.emplace(NextListenerId, std::move(listener));
    return NextListenerId++;
}

void TSegmentImage::RemoveChangeListener(int id)
{
    ChangeListeners.erase(id);
}

void TSegmentImage::RecordChanges(const std::function<void(TChangeRecord &)> &edit)
{
    // The edit starts from the file, not from ChangedCells, which may lack what another process
    // wrote. An edit that alters nothing leaves the file untouched, and if edit or Save throws,
    // the copy in memory and its stamp stay as they were.
    const TChangeRecord before = TChangeRecord::Load(Folder);
    TChangeRecord record = before;
    edit(record);
    if (record != before)
        record.Save(Folder);
    ChangedCells = std::move(record);
    ChangesStamp = TChangeRecord::FileStamp(Folder);
}

std::unique_ptr<TSegmentImage> TSegmentImage::WithoutLevels(IImageEditor &editor, const QString &folder)
{
    // make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<TSegmentImage>(new TSegmentImage(editor, folder, TNoLevels{}));
}

TSegmentImage::~TSegmentImage()
{
    ClearLevels();
}

bool TSegmentImage::HasCatalogueRows() const
{
    TCatalogueQuery query(Editor.Connection());
    query.Execute(QStringLiteral("SELECT COUNT(*) AS n FROM DetailedPictures_Levels WHERE idDetailedPictureVisualization = %1")
                      .arg(ImageId));
    return query.Next() && query.IntField(QStringLiteral("n")) > 0;
}

void TSegmentImage::LoadLevels()
{
    ClearLevels();
    try {
        const std::vector<TCatalogueLevel> rows = ReadCatalogueLevels(Editor.Connection(), ImageId);
        if (rows.empty())
            throw TMorveltError(QStringLiteral("no levels found"));
        if (const QString refusal = UnsupportedImageMessage(ImageId, rows); !refusal.isEmpty())
            throw TMorveltError(refusal);
        for (const TCatalogueLevel &row : rows) {
            // LevelCount() grows with each level added, so a row is checked against the index it
            // is about to get; this keeps list index and level number equal.
            if (!IsNextLevelRow(LevelCount(), row.Level, row.DivX, row.DivY))
                throw TMorveltError(QStringLiteral("unsupported image"));
            Levels.push_back(std::make_unique<TImageLevel>(*this, row.Id, row.Level));
        }
    } catch (...) {
        // A failure part of the way through leaves no levels rather than the first few.
        ClearLevels();
        throw;
    }
}

void TSegmentImage::RequireLevelsAsRead() const
{
    const std::vector<TCatalogueLevel> rows = ReadCatalogueLevels(Editor.Connection(), ImageId);
    std::vector<TCatalogueLevel> read;
    for (const auto &level : Levels)
        read.push_back({level->Id, level->Level, level->Division, level->Division});
    // Only id and level number decide; the divisions are filled in for LevelsText. When the same
    // levels lie under new ids both texts are equal, and the message says so instead of naming two
    // identical lists.
    const auto same = [](const TCatalogueLevel &a, const TCatalogueLevel &b) { return a.Id == b.Id && a.Level == b.Level; };
    if (std::equal(rows.begin(), rows.end(), read.begin(), read.end(), same))
        return;
    const QString now = LevelsText(rows), before = LevelsText(read);
    throw TMorveltError(QStringLiteral("the levels of image %1 changed meanwhile: it has %2 now, %3; nothing changed")
                            .arg(ImageId)
                            .arg(now, now == before ? QStringLiteral("under other catalogue rows") : QStringLiteral("not ") + before));
}

void TSegmentImage::ClearLevels()
{
    Levels.clear();
}

bool TSegmentImage::CheckValidity(TMissingParent &missing) const
{
    // Each level's folder is read once: the parents present form a set, and the first orphan in row,
    // column order is the smallest (row, column) among the children whose parent is absent.
    std::unordered_set<qint64> parents;
    for (int k = 1; k < LevelCount(); ++k) {
        const TImageLevel &parentLevel = *Levels[k - 1];
        const TImageLevel &level = *Levels[k];
        parents.clear();
        TileStore::ForEachSegmentFile(parentLevel.Folder(), [&](int x, int y) {
            // Division times row plus column is unique within the grid: with Division 4, cell x 2,
            // y 1 gives 6. It is computed in 64 bits because the product can outgrow an int on
            // deep levels.
            if (parentLevel.IsValidCell(x, y))
                parents.insert(qint64(y) * parentLevel.Division + x);
            return true;
        });
        std::pair<int, int> first{-1, -1}; // (row, column) of the first orphan
        TileStore::ForEachSegmentFile(level.Folder(), [&](int x, int y) {
            // Halving a child's column and row gives its parent: x 5, y 3 belongs to x 2, y 1.
            // Files outside the level's grid are ignored.
            if (!level.IsValidCell(x, y) || parents.count(qint64(y / 2) * parentLevel.Division + x / 2))
                return true;
            if (first.first < 0 || std::pair{y, x} < first)
                first = {y, x};
            return true;
        });
        if (first.first >= 0) {
            // first holds row before column, so the two swap here: {3, 5} becomes X 2, Y 1. Deeper
            // levels are not examined, and missing is written only in this case.
            missing = {parentLevel.Level, first.second / 2, first.first / 2};
            return false;
        }
    }
    return true;
}
