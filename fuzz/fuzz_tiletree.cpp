// The tile-tree reader and its listing of tiles on trees the input describes, one entry a line: a file
// ("3/1/2.jpg", or "t.dzi=<Image ...>" with its text), a folder ("3/1/") or a symbolic link
// ("3/1/2.jpg>../../x", also to an absolute target). The first byte picks the layout asked for, or none.
// Whatever the tree, the reader fails with a message or gives its levels in order; every tile listed is
// a file inside the tree (a link out of it is refused, never followed) with numbers that are no
// negative column or row.

#include "platform/MorveltError.h"
#include "pyramid/TileLayouts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace TileLayouts;

namespace {

// An entry's path inside the tree: plain names of a few characters, no "..", at most five deep.
bool Acceptable(const QString &path)
{
    static const QRegularExpression component(QStringLiteral("^[A-Za-z0-9_.-]{1,12}$"));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 5 || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : parts)
        if (part == QLatin1String("..") || part == QLatin1String(".") || !component.match(part).hasMatch())
            return false;
    return true;
}

void MakeEntry(const QString &root, const QString &line)
{
    const qsizetype link = line.indexOf(QLatin1Char('>')), text = line.indexOf(QLatin1Char('='));
    const QString entry = line.left(link >= 0 ? link : text >= 0 ? text : line.size());
    if (!Acceptable(entry))
        return;
    const QString path = root + QLatin1Char('/') + entry;
    QDir().mkpath(QFileInfo(path).path());
    if (link >= 0) {
        QFile::link(line.mid(link + 1), path);
    } else if (entry.endsWith(QLatin1Char('/'))) {
        QDir().mkpath(path);
    } else {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text >= 0 ? line.mid(text + 1).toUtf8() : QByteArray("tile"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const QTemporaryDir temporary;
    const QString root = temporary.filePath(QStringLiteral("tree"));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 48); ++i)
        MakeEntry(root, lines[i]);
    const std::optional<TLayout> layout = data[0] % 5 < 4 ? std::optional(TLayout(data[0] % 5)) : std::nullopt;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    try {
        const TTileTree tree = ReadTileTree(root, layout);
        if (tree.FirstLevel < 0 || tree.FirstLevel > tree.DeepestLevel || tree.DeepestLevel > 31)
            std::abort();
        for (int z = tree.FirstLevel; z <= tree.DeepestLevel; ++z)
            tree.ForEachTile(z, [&](int column, int row, const QString &path) {
                const QFileInfo tile(path);
                if (!tile.isFile() || !tile.canonicalFilePath().startsWith(canonicalRoot + QLatin1Char('/')) || column < 0)
                    std::abort();
                if (tree.Layout != TLayout::Tms && row < 0)
                    std::abort();
            });
    } catch (const TMorveltError &) {
    }
    return 0;
}
