#include "pyramid/SegmentImage.h"

#include "platform/FileSystem.h"
#include "platform/IntegerText.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QThreadPool>

#include <algorithm>
#include <unordered_set>

namespace {

constexpr int SegmentSize = 256;

QString DeleteLevelRowStatement(int id)
{
    return QStringLiteral("DELETE FROM DetailedPictures_Levels WHERE id = %1").arg(id);
}

} // namespace

int ImageIdOfFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    return TextToInt(clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1));
}

TSegmentImage::TSegmentImage(IImageEditor &editor, const QString &folder, TNoLevels)
    : Editor(editor), Folder(folder), ImageId(ImageIdOfFolder(folder))
{
}

TSegmentImage::TSegmentImage(IImageEditor &editor, const QString &folder)
    : TSegmentImage(editor, folder, TNoLevels{})
{
    LoadLevels();
    ReloadChangesIfRewritten();
}

bool TSegmentImage::ReloadChangesIfRewritten()
{
    const auto stamp = TChangedCells::FileStamp(Folder);
    if (stamp == ChangesStamp)
        return false;
    ChangedCells = TChangedCells::Load(Folder);
    ChangesStamp = stamp;
    return true;
}

void TSegmentImage::RecordChanges(const std::function<void(TChangedCells &)> &edit)
{
    const TChangedCells before = TChangedCells::Load(Folder);
    TChangedCells record = before;
    edit(record);
    if (record != before)
        record.Save(Folder);
    ChangedCells = std::move(record);
    ChangesStamp = TChangedCells::FileStamp(Folder);
}

std::unique_ptr<TSegmentImage> TSegmentImage::WithoutLevels(IImageEditor &editor, const QString &folder)
{
    return std::unique_ptr<TSegmentImage>(new TSegmentImage(editor, folder, TNoLevels{}));
}

TSegmentImage::~TSegmentImage()
{
    ClearLevels();
}

QThreadPool &TSegmentImage::PictureDecoders()
{
    static QThreadPool pool;
    return pool;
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
        TCatalogueQuery query(Editor.Connection());
        query.Execute(QStringLiteral("SELECT * FROM DetailedPictures_Levels WHERE idDetailedPictureVisualization = %1 ORDER BY Level")
                          .arg(ImageId));
        while (query.Next()) {
            const int id = query.IntField(QStringLiteral("id"));
            const int level = query.IntField(QStringLiteral("Level"));
            const int divX = query.IntField(QStringLiteral("DivX"));
            const int divY = query.IntField(QStringLiteral("DivY"));
            if (!IsNextLevelRow(LevelCount(), level, divX, divY))
                throw TMorveltError(QStringLiteral("unsupported image"));
            Levels.push_back(std::make_unique<TImageLevel>(*this, id, level));
        }
        if (Levels.empty())
            throw TMorveltError(QStringLiteral("no levels found"));
    } catch (...) {
        ClearLevels();
        throw;
    }
}

void TSegmentImage::ClearLevels()
{
    Levels.clear();
}

int TSegmentImage::AddBottomLevel()
{
    const int n = LevelCount();
    if (n > MaxLevelNumber)
        throw TMorveltError(QStringLiteral("an image cannot have more than %1 levels").arg(MaxLevelNumber + 1));
    TCatalogueQuery query(Editor.Connection());
    query.Execute(QStringLiteral("INSERT INTO DetailedPictures_Levels (idDetailedPictureVisualization,Level,DivX,DivY,SegmentWidth,SegmentHeight,id) VALUES(%1,%2,%3,%4,%5,%6,0)")
                      .arg(ImageId)
                      .arg(n)
                      .arg(1 << n)
                      .arg(1 << n)
                      .arg(QString::number(double(SegmentSize), 'g'))
                      .arg(QString::number(double(SegmentSize), 'g')));
    query.Execute(QStringLiteral("SELECT LAST_INSERT_ID() maxID"));
    if (!query.Next())
        throw TMorveltError(QStringLiteral("no id returned for the new level"));
    const int id = query.IntField(QStringLiteral("maxID"));

    if (!FileSystem::CreateFolder(TileStore::LevelFolder(Folder, id))) {
        TCatalogueQuery(Editor.Connection()).Execute(DeleteLevelRowStatement(id));
        throw TMorveltError(QStringLiteral("could not create a folder for a new level"));
    }
    Levels.push_back(std::make_unique<TImageLevel>(*this, id, n));
    return n;
}

void TSegmentImage::RemoveBottomLevel()
{
    if (Levels.empty())
        return;
    const TImageLevel &bottom = *Levels.back();
    if (!FileSystem::RemoveEmptyFolder(bottom.Folder()))
        throw TMorveltError(QStringLiteral("level is not empty"));
    TCatalogueQuery(Editor.Connection()).Execute(DeleteLevelRowStatement(bottom.Id));
    Levels.pop_back();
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
            if (parentLevel.IsValidCell(x, y))
                parents.insert(qint64(y) * parentLevel.Division + x);
            return true;
        });
        std::pair<int, int> first{-1, -1}; // (row, column) of the first orphan
        TileStore::ForEachSegmentFile(level.Folder(), [&](int x, int y) {
            if (!level.IsValidCell(x, y) || parents.count(qint64(y / 2) * parentLevel.Division + x / 2))
                return true;
            if (first.first < 0 || std::pair{y, x} < first)
                first = {y, x};
            return true;
        });
        if (first.first >= 0) {
            missing = {parentLevel.Level, first.second / 2, first.first / 2};
            return false;
        }
    }
    return true;
}
