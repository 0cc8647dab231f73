// The Deep Zoom descriptor reader on any text: it fails with a message, or gives a tree of JPEG or PNG
// tiles of a positive size with an overlap below it, a picture of a positive size, and the deepest level
// at which that picture is whole (level d is the picture at 2^(d - D), level 0 one pixel).

#include "platform/MorveltError.h"
#include "pyramid/TileLayouts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <bit>
#include <cstdint>
#include <cstdlib>

using namespace TileLayouts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir temporary;
    static const QString descriptor = [] {
        QDir().mkpath(temporary.filePath(QStringLiteral("t_files")));
        return temporary.filePath(QStringLiteral("t.dzi"));
    }();
    QFile file(descriptor);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();
    for (const QString &given : {temporary.path(), descriptor}) {
        try {
            const TTileTree tree = ReadTileTree(given, std::nullopt);
            const QSize picture = tree.PictureSize;
            const QString suffix = tree.Suffix.toLower();
            if (tree.Layout != TLayout::Dzi || tree.TileSize <= 0 || tree.Overlap < 0 || tree.Overlap >= tree.TileSize ||
                picture.width() <= 0 || picture.height() <= 0 ||
                (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg") && suffix != QLatin1String("png")))
                std::abort();
            const qint64 side = std::max(picture.width(), picture.height());
            if ((qint64(1) << tree.DeepestLevel) < side || (tree.DeepestLevel > 0 && (qint64(1) << (tree.DeepestLevel - 1)) >= side))
                std::abort();
        } catch (const TMorveltError &) {
        }
    }
    return 0;
}
