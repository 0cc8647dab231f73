/*
 * Reads an image's level rows and judges whether they number its levels from 0 without gap or
 * repeat. LevelNumberingFault relies on the sorted order that ReadCatalogueLevels asks the
 * database for, and both message functions build on its verdict, in which an empty string means no
 * fault.
 */
#include "pyramid/CatalogueLevels.h"

#include "pyramid/CatalogueQuery.h"

#include <QStringList>

std::vector<TCatalogueLevel> ReadCatalogueLevels(QSqlDatabase connection, int imageId)
{
    TCatalogueQuery query(connection);
    query.Execute(QStringLiteral("SELECT id, Level, DivX, DivY FROM DetailedPictures_Levels WHERE idDetailedPictureVisualization = %1 "
                                 "ORDER BY Level, id")
                      .arg(imageId));
    std::vector<TCatalogueLevel> rows;
    while (query.Next())
        rows.push_back({query.IntField(QStringLiteral("id")), query.IntField(QStringLiteral("Level")),
                        query.IntField(QStringLiteral("DivX")), query.IntField(QStringLiteral("DivY"))});
    return rows;
}

QString LevelNumberingFault(const std::vector<TCatalogueLevel> &rows)
{
    // With levels 0, 1, 2, 4, row 3 holds 4, so level 3 is missing. The repeat test comes before
    // the gap test: 0, 1, 1 would otherwise be reported as lacking level 2. An empty list has no
    // fault.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int level = rows[i].Level;
        if (level < 0 || level > MaxLevelNumber)
            return QStringLiteral("level %1 is not a level from 0 to %2").arg(level).arg(MaxLevelNumber);
        if (i > 0 && rows[i - 1].Level == level)
            return QStringLiteral("level %1 is listed twice").arg(level);
        // Sorted and each once so far: row i names level i unless levels i to level - 1 have no row.
        if (level != int(i))
            return QStringLiteral("level %1 is missing").arg(i);
    }
    return {};
}

QString UnsupportedImageMessage(int imageId, const std::vector<TCatalogueLevel> &rows)
{
    const QString fault = LevelNumberingFault(rows);
    return fault.isEmpty() ? QString() : QStringLiteral("unsupported image: image %1 has %2: %3").arg(imageId).arg(LevelsText(rows), fault);
}

QString LevelsText(const std::vector<TCatalogueLevel> &rows)
{
    if (rows.empty())
        return QStringLiteral("no levels");
    // A single row is named as it is, even when its number is not 0.
    if (rows.size() == 1)
        return QStringLiteral("level %1").arg(rows.front().Level);
    if (LevelNumberingFault(rows).isEmpty())
        return QStringLiteral("levels 0–%1").arg(rows.back().Level);
    QStringList numbers;
    for (const TCatalogueLevel &row : rows)
        numbers << QString::number(row.Level);
    return QStringLiteral("levels ") + numbers.join(QStringLiteral(", "));
}
