#include "operations/PublicationMark.h"

#include "operations/PublishPage.h"
#include "operations/PublishedFile.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QList>

#include <algorithm>

const QString PublicationMarkName = QStringLiteral(".morvelt-publication");

namespace {

const QByteArray Header = QByteArrayLiteral("morvelt-publication 1");
// A mark is a few lines; anything longer is no mark of ours.
constexpr qsizetype MarkLimit = 65536;
// As much of index.html as holds its generator line.
constexpr qsizetype PageHeadLimit = 4096;

// An image id as the mark writes it: a plain decimal from 1 to 2^31 - 1; 0 for anything else.
int ImageIdOf(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 10 || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const qint64 value = text.toLongLong();
    return value <= 0x7fffffff ? int(value) : 0;
}

} // namespace

QByteArray PublicationMarkText(const TPublicationMark &mark)
{
    QByteArray text = Header + '\n';
    for (const TPublishedTree &tree : mark.Trees)
        text += "tiles " + TileLayouts::NameOf(tree.Layout).toLatin1() + ' ' + QByteArray::number(tree.ImageId) + '\n';
    return text;
}

std::optional<TPublicationMark> ParsePublicationMark(const QByteArray &text, int &line)
{
    // Without its last line break, the last line is cut short.
    line = int(text.count('\n')) + 1;
    if (!text.endsWith('\n'))
        return std::nullopt;
    line = 1;
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    if (lines.front() != Header)
        return std::nullopt;
    TPublicationMark mark;
    for (line = 2; line <= lines.size(); ++line) {
        const QList<QByteArray> words = lines[line - 1].split(' ');
        if (words.size() != 3 || words[0] != "tiles")
            return std::nullopt;
        const std::optional<TileLayouts::TLayout> layout = TileLayouts::LayoutNamed(QString::fromLatin1(words[1]));
        const TPublishedTree tree{layout.value_or(TileLayouts::TLayout::Xyz), ImageIdOf(words[2])};
        // The name exactly as the mark writes it, and each tree once.
        if (!layout || TileLayouts::NameOf(*layout).toLatin1() != words[1] || tree.ImageId == 0 ||
            std::find(mark.Trees.begin(), mark.Trees.end(), tree) != mark.Trees.end())
            return std::nullopt;
        mark.Trees.push_back(tree);
    }
    if (mark.Trees.empty())
        return std::nullopt; // line 2, the tree that is missing
    return mark;
}

TEarlierPublication ExaminePublication(const TPublishedFolder &out)
{
    bool empty = true;
    out.ForEach(QString(), [&](const QString &name, TPublishedFolder::TKind) {
        empty = empty && PublishedTemporaryOf(name) == PublicationMarkName;
    });
    TEarlierPublication earlier;
    if (empty)
        return earlier;
    if (const std::optional<QByteArray> text = out.Read(PublicationMarkName, MarkLimit)) {
        int line = 0;
        const bool whole = text->size() < MarkLimit;
        const std::optional<TPublicationMark> mark = whole ? ParsePublicationMark(*text, line) : std::nullopt;
        // One that fills the limit is cut there, in its last line.
        if (!whole)
            line = int(text->count('\n')) + 1;
        if (!mark)
            throw TMorveltError(QStringLiteral("the publication mark %1 is damaged (line %2); publish writes nothing into "
                                               "that folder")
                                    .arg(QDir::toNativeSeparators(FileSystem::Join(out.Path, PublicationMarkName)))
                                    .arg(line));
        earlier.Kind = TEarlierPublication::TKind::Marked;
        earlier.Mark = *mark;
        return earlier;
    }
    const std::optional<QByteArray> page = out.Read(QStringLiteral("index.html"), PageHeadLimit);
    if (!page || !IsPublishedPage(*page))
        throw TMorveltError(QStringLiteral("the folder %1 is not empty and holds no earlier publication")
                                .arg(QDir::toNativeSeparators(out.Path)));
    earlier.Kind = TEarlierPublication::TKind::Unmarked;
    return earlier;
}
