#include "operations/PublishedTrees.h"

#include "operations/PublishedFile.h"

#include <limits>
#include <set>

using TileLayouts::TLayout;
using TKind = TPublishedFolder::TKind;

namespace PublishedTrees {

namespace {

// Level numbers a tree may have (Deep Zoom's 8 levels above our 31 included).
constexpr int DeepestLevelNumber = 40;

// The number that name spells as a publish writes it (no sign, no leading zero); -1 for other names.
int PlainNumber(QStringView name)
{
    bool ok = false;
    const int number = name.toInt(&ok);
    return ok && number >= 0 && name == QString::number(number) ? number : -1;
}

bool IsTileName(const QString &name, TLayout layout)
{
    if (!name.endsWith(QLatin1String(".jpg")))
        return false;
    const QStringView stem = QStringView(name).chopped(4);
    if (layout != TLayout::Dzi)
        return PlainNumber(stem) >= 0;
    const qsizetype bar = stem.indexOf(u'_');
    return bar > 0 && PlainNumber(stem.left(bar)) >= 0 && PlainNumber(stem.mid(bar + 1)) >= 0;
}

QString Under(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// Clears the tiles and temporary files of one folder of tiles; true when it removed anything.
bool ClearTileFolder(const TPublishedFolder &out, const QString &folder, TLayout layout, const QSet<QString> &keep,
                     qint64 &removed)
{
    bool cleared = false;
    out.ForEach(folder, [&](const QString &name, TKind kind) {
        if (kind != TKind::File && kind != TKind::Link)
            return;
        const QString path = Under(folder, name);
        if (IsTileName(name, layout) && !keep.contains(path)) {
            const bool gone = out.Remove(path);
            removed += gone;
            cleared = cleared || gone;
        } else if (IsTileName(PublishedTemporaryOf(name), layout)) {
            cleared = out.Remove(path) || cleared;
        }
    });
    return cleared;
}

// The subfolders of folder named by a number up to most, never through a link.
std::vector<QString> NumberedFolders(const TPublishedFolder &out, const QString &folder, int most)
{
    std::vector<QString> folders;
    out.ForEach(folder, [&](const QString &name, TKind kind) {
        const int number = PlainNumber(name);
        if (kind == TKind::Folder && number >= 0 && number <= most)
            folders.push_back(Under(folder, name));
    });
    return folders;
}

qint64 ClearTree(const TPublishedFolder &out, const QString &root, TLayout layout, const QSet<QString> &keep)
{
    qint64 removed = 0;
    for (const QString &level : NumberedFolders(out, root, DeepestLevelNumber)) {
        bool cleared = false;
        if (layout == TLayout::Dzi) {
            cleared = ClearTileFolder(out, level, layout, keep, removed);
        } else {
            for (const QString &outer : NumberedFolders(out, level, std::numeric_limits<int>::max()))
                if (ClearTileFolder(out, outer, layout, keep, removed)) {
                    out.RemoveFolderIfEmpty(outer);
                    cleared = true;
                }
        }
        if (cleared)
            out.RemoveFolderIfEmpty(level);
    }
    if (!root.isEmpty())
        out.RemoveFolderIfEmpty(root);
    return removed;
}

// Removes the temporary files in folder whose file is one of names, or with no names any.
void RemoveTemporaries(const TPublishedFolder &out, const QString &folder, const QSet<QString> &names)
{
    out.ForEach(folder, [&](const QString &name, TKind kind) {
        const QString of = PublishedTemporaryOf(name);
        if (kind == TKind::File && !of.isEmpty() && (names.isEmpty() || names.contains(of)))
            out.Remove(Under(folder, name));
    });
}

} // namespace

QString LevelsRoot(const TPublishedTree &tree)
{
    return tree.Layout == TLayout::Dzi ? QString::number(tree.ImageId) + QStringLiteral("_files") : QString();
}

QString LayoutFile(const TPublishedTree &tree)
{
    switch (tree.Layout) {
    case TLayout::Dzi:
        return QString::number(tree.ImageId) + QStringLiteral(".dzi");
    case TLayout::Google:
        return QStringLiteral("blank.png");
    case TLayout::Tms:
        return QStringLiteral("tilemapresource.xml");
    case TLayout::Xyz:
        break;
    }
    return {};
}

qint64 RemoveAllBut(const TPublishedFolder &out, const std::vector<TPublishedTree> &trees, const QSet<QString> &keep)
{
    // XYZ, TMS and Google trees share OUT's level folders, which are cleared once.
    std::set<std::pair<QString, bool>> roots;
    QSet<QString> besideThePage{QStringLiteral("index.html"), PublicationMarkName};
    qint64 removed = 0;
    for (const TPublishedTree &tree : trees) {
        const QString layoutFile = LayoutFile(tree);
        if (!layoutFile.isEmpty()) {
            besideThePage.insert(layoutFile);
            if (!keep.contains(layoutFile))
                out.Remove(layoutFile);
        }
        const bool dzi = tree.Layout == TLayout::Dzi;
        if (roots.insert({LevelsRoot(tree), dzi}).second)
            removed += ClearTree(out, LevelsRoot(tree), tree.Layout, keep);
    }
    RemoveTemporaries(out, QString(), besideThePage);
    RemoveTemporaries(out, QStringLiteral("leaflet"), {});
    RemoveTemporaries(out, QStringLiteral("leaflet/images"), {});
    return removed;
}

} // namespace PublishedTrees
