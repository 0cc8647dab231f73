#include "pyramid/TileStore.h"

#include "platform/FileSystem.h"

#include <QDirIterator>

#include <algorithm>

namespace TileStore {

namespace {

// Regions with more cells than this are answered from one listing of the folder.
constexpr qint64 CellTestLimit = 4096;

// Plain decimal without leading zeros, as the store names cells.
bool ParseCellNumber(QStringView digits, int &value)
{
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0'))
        return false;
    qint64 v = 0;
    for (QChar c : digits) {
        if (!c.isDigit() || c.unicode() > 127)
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v > std::numeric_limits<int>::max())
        return false;
    value = int(v);
    return true;
}

} // namespace

QString LevelFolder(const QString &imageFolder, int levelId)
{
    return FileSystem::Join(imageFolder, QStringLiteral("L%1").arg(levelId));
}

QString SegmentFile(const QString &levelFolder, int x, int y)
{
    return FileSystem::Join(levelFolder, QStringLiteral("x%1y%2.jpg").arg(x).arg(y));
}

bool ParseSegmentFileName(const QString &name, int &x, int &y)
{
    if (!name.endsWith(QLatin1String(".jpg")) || name.size() < 8)
        return false;
    const QChar column = name[0];
    const QChar row = column == u'x' ? u'y' : u'Y';
    if (column != u'x' && column != u'X')
        return false;
    const QStringView body = QStringView(name).mid(1, name.size() - 5);
    const qsizetype split = body.indexOf(row);
    return split > 0 && ParseCellNumber(body.left(split), x) && ParseCellNumber(body.mid(split + 1), y);
}

void ForEachSegmentFile(const QString &levelFolder, const std::function<bool(int x, int y)> &visit)
{
    QDirIterator it(levelFolder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        int x, y;
        if (ParseSegmentFileName(it.fileName(), x, y) && !visit(x, y))
            return;
    }
}

bool AnySegmentFileIn(const QString &levelFolder, qint64 x1, qint64 x2, qint64 y1, qint64 y2)
{
    if (x2 < x1 || y2 < y1)
        return false;
    if ((x2 - x1 + 1) * (y2 - y1 + 1) <= CellTestLimit) {
        for (qint64 y = y1; y <= y2; ++y)
            for (qint64 x = x1; x <= x2; ++x)
                if (FileSystem::SegmentFileExists(SegmentFile(levelFolder, int(x), int(y))))
                    return true;
        return false;
    }
    bool found = false;
    ForEachSegmentFile(levelFolder, [&](int x, int y) {
        found = x >= x1 && x <= x2 && y >= y1 && y <= y2;
        return !found;
    });
    return found;
}

std::vector<QPoint> SegmentFilesIn(const QString &levelFolder, qint64 x1, qint64 x2, qint64 y1, qint64 y2)
{
    std::vector<QPoint> cells;
    if (x2 < x1 || y2 < y1)
        return cells;
    if ((x2 - x1 + 1) * (y2 - y1 + 1) <= CellTestLimit) {
        for (qint64 y = y1; y <= y2; ++y)
            for (qint64 x = x1; x <= x2; ++x)
                if (FileSystem::SegmentFileExists(SegmentFile(levelFolder, int(x), int(y))))
                    cells.emplace_back(int(x), int(y));
        return cells;
    }
    ForEachSegmentFile(levelFolder, [&](int x, int y) {
        if (x >= x1 && x <= x2 && y >= y1 && y <= y2)
            cells.emplace_back(x, y);
        return true;
    });
    // Both spellings of a cell name one file.
    const auto rowOrder = [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); };
    std::sort(cells.begin(), cells.end(), rowOrder);
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    return cells;
}

} // namespace TileStore
