// The check of a publication's folder on any bytes of its mark, and of its page without a mark: it
// refuses with its message or reads a mark that names at least one tree, each once, of an image id
// above 0, and that it writes again as it read it.

#include "operations/PublicationMark.h"
#include "operations/PublishedFile.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Replaces the folder's one file with the bytes; aborts when the system refuses, which is no finding.
void WriteOnly(const QString &folder, const QString &name, const uint8_t *data, size_t size)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
}

void CheckMark(const TPublicationMark &mark)
{
    if (mark.Trees.empty())
        std::abort();
    for (auto tree = mark.Trees.begin(); tree != mark.Trees.end(); ++tree)
        if (tree->ImageId <= 0 || std::find(mark.Trees.begin(), tree, *tree) != tree)
            std::abort();
    int line = 0;
    const std::optional<TPublicationMark> again = ParsePublicationMark(PublicationMarkText(mark), line);
    if (!again || again->Trees != mark.Trees)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir temporary;
    const QString out = temporary.filePath(QStringLiteral("out"));
    for (const QString &name : {PublicationMarkName, QStringLiteral("index.html")}) {
        WriteOnly(out, name, data, size);
        try {
            const TEarlierPublication earlier = ExaminePublication(TPublishedFolder(out));
            if (earlier.Kind == TEarlierPublication::TKind::Marked)
                CheckMark(earlier.Mark);
            else if (earlier.Kind != TEarlierPublication::TKind::Unmarked || name != QLatin1String("index.html"))
                std::abort();
        } catch (const TMorveltError &) {
        }
    }
    return 0;
}
