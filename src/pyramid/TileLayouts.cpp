/*
 * Recognises a folder of map or Deep Zoom tiles, describes it as a TTileTree and converts between
 * tile positions and file names. ReadTileTree settles the layout, then either ReadDzi takes size
 * and format from the descriptor, or ReadZTree derives levels and suffix from the numbered folders
 * and their files. ForEachTile later walks one level of that tree and reports column and row
 * counted the same way for every layout, undoing what TilePath does. Symbolic links met while
 * walking down the level folders are followed only if they stay inside the tree.
 */
#include "pyramid/TileLayouts.h"

#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <bit>

namespace TileLayouts {

namespace {

// A name's position is the numeric value of its TLayout, because LayoutNamed and NameOf cast
// between the two. A further layout needs its name at the matching position and a higher bound in
// LayoutNamed.
const char *const LayoutNames[] = {"xyz", "tms", "google", "dzi"};

// A plain decimal number below 2^31 (no sign, no spaces); -1 for anything else.
int DecimalOf(QStringView text)
{
    // Ten digits are enough for 2147483647, and the limit keeps the sum far from overflowing 64
    // bits. The last line then refuses ten-digit numbers that are too large, such as 2147483648.
    if (text.isEmpty() || text.size() > 10)
        return -1;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 0x7fffffff ? int(value) : -1;
}

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Being noreturn, it lets callers go on after the call as if their check had held, for instance
// ReadDzi with a descriptor that is not empty.
[[noreturn]] void NoTree(const QString &folder, const QString &reason)
{
    throw TMorveltError(QStringLiteral("no tile tree in %1: %2").arg(Native(folder), reason));
}

// The numbered subfolders of folder.
QList<int> NumberedFolders(const QString &folder)
{
    QList<int> numbers;
    FileSystem::ForEachFileIn(
        folder,
        [&](const QString &name) {
            const int number = DecimalOf(name);
            // isDir follows links, so a link to a folder is listed too; callers pass it through
            // WithinTree before reading in it.
            if (number >= 0 && QFileInfo(FileSystem::Join(folder, name)).isDir())
                numbers.append(number);
            return true;
        },
        FileSystem::TListing::EveryEntry);
    // Sorted as numbers, so 10 comes after 9; ReadZTree takes the first and last as the range of
    // levels.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The path itself, or where it leads when it is a symbolic link; fails naming it, before anything reads
// through it, when it leads out of the tree whose canonical folder is root (or nowhere).
QString WithinTree(const QString &path, const QString &root, const QString &what)
{
    // Only the last component of path is tested for being a link. Callers therefore go down one
    // folder at a time and join the next name to the path returned here, so that earlier links are
    // already resolved.
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    // The canonical path is empty when the target does not exist. The slash after root matters:
    // without it a root of /data/tree would also accept /data/tree2/5.jpg.
    if (target.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
        throw TMorveltError(QStringLiteral("the %1 %2 is a symbolic link that leads out of the tile tree %3")
                                .arg(what, Native(path), Native(root)));
    return target;
}

const QStringList TileSuffixes{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")};

// The suffix of the first tile file found under a level folder of a z/a/b tree whose canonical folder
// is root.
QString SuffixOfZTree(const QString &levelFolder, const QString &root)
{
    const QString folder = QStringLiteral("folder");
    const QString level = WithinTree(levelFolder, root, folder);
    QString suffix;
    for (int a : NumberedFolders(level)) {
        FileSystem::ForEachFileIn(WithinTree(FileSystem::Join(level, QString::number(a)), root, folder), [&](const QString &name) {
            const QString ext = QFileInfo(name).suffix().toLower();
            // The comparison ignores case, but the suffix is kept as the file spells it: 12.JPG
            // gives "JPG", since ForEachTile and TileFile use the exact spelling. A name such as
            // 12.5.jpg does not count, as its base "12.5" is no plain decimal.
            if (TileSuffixes.contains(ext) && DecimalOf(QFileInfo(name).completeBaseName()) >= 0)
                suffix = QFileInfo(name).suffix();
            return suffix.isEmpty();
        });
        if (!suffix.isEmpty())
            break;
    }
    return suffix;
}

// The descriptor NAME.dzi of folder (or folder itself when it is one); empty when there is none.
QString FindDescriptor(const QString &folder)
{
    // A path to a file is taken as the descriptor whatever its name; ReadDzi decides by its
    // content whether it is one.
    if (QFileInfo(folder).isFile())
        return folder;
    QStringList found;
    FileSystem::ForEachFileIn(folder, [&](const QString &name) {
        if (name.endsWith(QLatin1String(".dzi"), Qt::CaseInsensitive))
            found.append(name);
        return true;
    });
    if (found.size() > 1)
        NoTree(folder, QStringLiteral("it holds several .dzi descriptors"));
    return found.isEmpty() ? QString() : FileSystem::Join(folder, found.first());
}

TTileTree ReadDzi(const QString &folder, const QString &descriptor)
{
    if (descriptor.isEmpty())
        NoTree(folder, QStringLiteral("it holds no .dzi descriptor"));
    TTileTree tree;
    tree.Layout = TLayout::Dzi;
    const QFileInfo info(descriptor);
    // Only the last suffix is cut off: scan.v2.dzi has its tiles in scan.v2_files beside it.
    tree.LevelsRoot = FileSystem::Join(info.absolutePath(), info.completeBaseName() + QStringLiteral("_files"));
    QXmlStreamReader xml(FileSystem::ReadWholeFile(descriptor));
    int width = 0, height = 0;
    // readNextStartElement goes into the current element, so Image is left unskipped to reach the
    // Size inside it, while other elements are skipped whole. A missing attribute reads as empty
    // text, which DecimalOf turns into -1, and the check after the loop refuses it.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Image")) {
            const QXmlStreamAttributes a = xml.attributes();
            tree.Suffix = a.value(QLatin1String("Format")).toString();
            tree.TileSize = DecimalOf(a.value(QLatin1String("TileSize")));
            tree.Overlap = DecimalOf(a.value(QLatin1String("Overlap")));
            continue; // into its children
        }
        if (xml.name() == QLatin1String("Size")) {
            width = DecimalOf(xml.attributes().value(QLatin1String("Width")));
            height = DecimalOf(xml.attributes().value(QLatin1String("Height")));
        }
        xml.skipCurrentElement();
    }
    if (xml.hasError() || width <= 0 || height <= 0 || tree.TileSize <= 0 || tree.Overlap < 0 ||
        !TileSuffixes.contains(tree.Suffix.toLower()))
        throw TMorveltError(QStringLiteral("the descriptor %1 is not a Deep Zoom descriptor of JPEG or PNG tiles")
                                .arg(Native(descriptor)));
    if (tree.Overlap >= tree.TileSize)
        throw TMorveltError(QStringLiteral("the descriptor %1 gives an overlap of %2 pixels, not less than its tile size of %3")
                                .arg(Native(descriptor))
                                .arg(tree.Overlap)
                                .arg(tree.TileSize));
    if (!QFileInfo(tree.LevelsRoot).isDir())
        NoTree(folder, QStringLiteral("the tiles folder %1 is missing").arg(Native(tree.LevelsRoot)));
    tree.PictureSize = QSize(width, height);
    // Level d is the picture at 2^(d - D): level 0 is 1 × 1 pixel, level D the picture itself.
    tree.DeepestLevel = std::bit_width(unsigned(std::max(width, height) - 1));
    return tree;
}

TTileTree ReadZTree(const QString &folder, TLayout layout)
{
    TTileTree tree;
    tree.Layout = layout;
    tree.LevelsRoot = folder;
    const QList<int> levels = NumberedFolders(folder);
    if (levels.isEmpty())
        NoTree(folder, QStringLiteral("it has no numbered level folders"));
    // Folders 3, 4 and 7 give levels 3 to 7; the numbers between are not examined here.
    tree.FirstLevel = levels.first();
    tree.DeepestLevel = levels.last();
    // Up to level 30 the highest column or row, 2^30 - 1, fits an int, as does the flipped row of
    // the Tms layout.
    if (tree.DeepestLevel > 30)
        NoTree(folder, QStringLiteral("its level %1 is deeper than a segment image can be").arg(tree.DeepestLevel));
    // The deepest level decides the suffix for the whole tree; ForEachTile passes over files that
    // end otherwise.
    tree.Suffix = SuffixOfZTree(FileSystem::Join(folder, QString::number(tree.DeepestLevel)), QFileInfo(folder).canonicalFilePath());
    if (tree.Suffix.isEmpty())
        NoTree(folder, QStringLiteral("its level %1 holds no JPEG or PNG tiles").arg(tree.DeepestLevel));
    return tree;
}

} // namespace

std::optional<TLayout> LayoutNamed(const QString &name)
{
    // The match is exact, so "XYZ" names no layout.
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(LayoutNames[i]))
            return TLayout(i);
    return std::nullopt;
}

QString NameOf(TLayout layout)
{
    return QLatin1String(LayoutNames[int(layout)]);
}

QString TilePath(TLayout layout, int z, int column, int row, const QString &suffix)
{
    const QString file = QLatin1Char('.') + suffix;
    // Tile column 2, row 1 of level 3 as a jpg is 3/2/1.jpg in Xyz, 3/2/6.jpg in Tms, 3/1/2.jpg in
    // Google and 3/2_1.jpg in Dzi. Tms counts rows from the other end, so row 1 of 8 becomes 8 - 1
    // - 1 = 6; the shift is done in 64 bits.
    switch (layout) {
    case TLayout::Xyz:
        return QStringLiteral("%1/%2/%3").arg(z).arg(column).arg(row) + file;
    case TLayout::Tms:
        return QStringLiteral("%1/%2/%3").arg(z).arg(column).arg((qint64(1) << z) - 1 - row) + file;
    case TLayout::Google:
        return QStringLiteral("%1/%2/%3").arg(z).arg(row).arg(column) + file;
    case TLayout::Dzi:
        return QStringLiteral("%1/%2_%3").arg(z).arg(column).arg(row) + file;
    }
    return {};
}

QString TTileTree::TileFile(int z, int column, int row) const
{
    return FileSystem::Join(LevelsRoot, TilePath(Layout, z, column, row, Suffix));
}

void TTileTree::ForEachTile(int z, const std::function<void(int, int, const QString &)> &visit) const
{
    // The root is made canonical once, because WithinTree compares it with canonical link targets.
    const QString root = QFileInfo(LevelsRoot).canonicalFilePath();
    const QString tile = QStringLiteral("tile"), folder = QStringLiteral("folder");
    const QString levelFolder = WithinTree(FileSystem::Join(LevelsRoot, QString::number(z)), root, folder);
    const QString ending = QLatin1Char('.') + Suffix;
    // The number before the suffix of a tile file name; -1 for other names.
    const auto numberOf = [&](QStringView name) {
        // The suffix must match in case too. For ".jpg" alone nothing is left before the ending,
        // and DecimalOf answers -1.
        return name.endsWith(ending) ? DecimalOf(name.chopped(ending.size())) : -1;
    };
    if (Layout == TLayout::Dzi) {
        FileSystem::ForEachFileIn(levelFolder, [&](const QString &name) {
            const qsizetype bar = name.indexOf(u'_');
            // A bar at position 0 or none at all means no column. "3_5.jpg" gives column 3, row 5,
            // while "3_5_1.jpg" fails because "5_1" is not a number.
            const int column = bar > 0 ? DecimalOf(QStringView(name).left(bar)) : -1;
            const int row = bar > 0 ? numberOf(QStringView(name).mid(bar + 1)) : -1;
            if (column >= 0 && row >= 0)
                visit(column, row, WithinTree(FileSystem::Join(levelFolder, name), root, tile));
            return true;
        });
        return;
    }
    for (int a : NumberedFolders(levelFolder)) {
        const QString outer = WithinTree(FileSystem::Join(levelFolder, QString::number(a)), root, folder);
        FileSystem::ForEachFileIn(outer, [&](const QString &name) {
            const int b = numberOf(name);
            if (b < 0)
                return true;
            // Links are checked only after the name has proved to be a tile's, so an unrelated
            // link in the folder does not stop the walk.
            const QString path = WithinTree(FileSystem::Join(outer, name), root, tile);
            // The outer folder a is the row in Google and the column otherwise. The Tms flip is
            // its own inverse: on level 3, file 6 is row 8 - 1 - 6 = 1 again.
            if (Layout == TLayout::Google)
                visit(b, a, path);
            else if (Layout == TLayout::Tms)
                visit(a, int((qint64(1) << z) - 1 - b), path);
            else
                visit(a, b, path);
            return true;
        });
    }
}

TTileTree ReadTileTree(const QString &folder, std::optional<TLayout> layout)
{
    if (!QFileInfo(folder).exists())
        throw TMorveltError(QStringLiteral("the tile folder %1 does not exist").arg(Native(folder)));
    // With another layout asked for, descriptors are not even searched, so a folder holding
    // several of them can still be read as that layout.
    const QString descriptor = layout && *layout != TLayout::Dzi ? QString() : FindDescriptor(folder);
    if (layout == TLayout::Dzi || (!layout && !descriptor.isEmpty()))
        return ReadDzi(folder, descriptor);
    if (!layout) {
        // Without a descriptor a marker file decides, and blank.png wins when both markers are
        // present. Xyz is the fallback, so layout holds a value when it is dereferenced below.
        if (QFileInfo::exists(FileSystem::Join(folder, QStringLiteral("blank.png"))))
            layout = TLayout::Google;
        else if (QFileInfo::exists(FileSystem::Join(folder, QStringLiteral("tilemapresource.xml"))))
            layout = TLayout::Tms;
        else
            layout = TLayout::Xyz;
    }
    return ReadZTree(folder, *layout);
}

// Each arg call fills the lowest placeholder left, so the calls must keep the order %1 to %5. The
// format goes in without XML escaping and has to be a plain suffix such as jpg. ReadDzi accepts
// the result only with sides from 1 to 2147483647 and an overlap smaller than the tile size.
QByteArray DziDescriptor(qint64 width, qint64 height, int tileSize, int overlap, const QString &format)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"%1\" Overlap=\"%2\" "
                          "TileSize=\"%3\">\n"
                          "  <Size Width=\"%4\" Height=\"%5\"/>\n"
                          "</Image>\n")
        .arg(format)
        .arg(overlap)
        .arg(tileSize)
        .arg(width)
        .arg(height)
        .toUtf8();
}

} // namespace TileLayouts
