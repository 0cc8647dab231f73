/*
 * Turns the words of a command line into an opened image, a level, a selected region or a cell.
 * TOpenedLevel reads the level number, opens the image through OpenImage, looks the level up and,
 * when given a region, hands it to SelectRegion. Text that cannot be used ends in UsageError,
 * which throws TUsageError; a folder that is not there throws TMorveltError instead, since the
 * command itself was well formed.
 */
#include "cli/CommandLine.h"

#include "platform/IntegerText.h"
#include "platform/MorveltError.h"
#include "change/ImageChange.h"
#include "change/InterruptedChange.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// The integers of a comma-separated list; a usage mistake when the count or a number is wrong.
QList<int> ParseIntegers(const QString &text, qsizetype count, const QString &what)
{
    // Empty parts are kept, so "1,,2" counts as three parts and an empty text as one.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        UsageError(QStringLiteral("%1 must be %2 integers separated by commas, not '%3'").arg(what).arg(count).arg(text));
    QList<int> values;
    for (const QString &part : parts) {
        // The number's own error is thrown again as a usage mistake, with the argument's name in
        // front.
        try {
            values.append(TextToInt(part));
        } catch (const TMorveltError &error) {
            UsageError(QStringLiteral("%1: %2").arg(what, error.message()));
        }
    }
    return values;
}

void RequireImageFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        throw TMorveltError(QStringLiteral("no image folder %1").arg(QDir::toNativeSeparators(folder)));
}

} // namespace

TOpenedLevel::TOpenedLevel(const QString &folder, const QString &levelText)
{
    // The number is read before the image is opened, so a mistyped LEVEL is reported without
    // touching the folder.
    int level = 0;
    try {
        level = TextToInt(levelText);
    } catch (const TMorveltError &error) {
        UsageError(QStringLiteral("LEVEL: %1").arg(error.message()));
    }
    Image = OpenImage(Editor, folder);
    if (level < 0 || level >= Image->LevelCount())
        UsageError(QStringLiteral("the image has no level %1 (it has levels 0 to %2)").arg(level).arg(Image->LevelCount() - 1));
    // Image keeps ownership; this pointer is good only as long as Image lives.
    Level = Image->Levels[size_t(level)].get();
}

TOpenedLevel::TOpenedLevel(const QString &folder, const QString &levelText, const QString &regionText)
    : TOpenedLevel(folder, levelText)
{
    SelectRegion(*Level, regionText);
}

void SelectRegion(TImageLevel &level, const QString &regionText)
{
    if (regionText == QLatin1String("all")) {
        level.SetSelection(level.Grid());
        return;
    }
    const QList<int> v = ParseIntegers(regionText, 4, QStringLiteral("REGION"));
    const int x1 = v[0], y1 = v[1], x2 = v[2], y2 = v[3];
    // With the corners in order, checking that both lie in the grid is enough to cover every cell
    // between them.
    if (x1 > x2 || y1 > y2)
        UsageError(QStringLiteral("REGION %1 has its first corner after its second").arg(regionText));
    if (!level.IsValidCell(x1, y1) || !level.IsValidCell(x2, y2))
        UsageError(QStringLiteral("REGION %1 is outside level %2 (cells 0 to %3 each way)")
                       .arg(regionText).arg(level.Level).arg(level.Division - 1));
    level.SetSelection({x1, y1, x2, y2});
}

QPoint ParseCell(const QString &text, const QString &what)
{
    const QList<int> v = ParseIntegers(text, 2, what);
    return QPoint(v[0], v[1]);
}

void UsageError(const QString &message)
{
    throw TUsageError(message);
}

void ReportInterruptedChange(TSegmentImage &image)
{
    const QString notice = InterruptedChangeNotice(image);
    if (!notice.isEmpty())
        std::fprintf(stderr, "morvelt-cli: %s\n", qPrintable(notice));
}

std::unique_ptr<TSegmentImage> OpenImage(TCliEditor &editor, const QString &folder)
{
    RequireImageFolder(folder);
    auto image = std::make_unique<TSegmentImage>(editor, folder);
    ReportInterruptedChange(*image);
    return image;
}

std::unique_ptr<TSegmentImage> OpenImageAllowingNoLevels(TCliEditor &editor, const QString &folder)
{
    RequireImageFolder(folder);
    // Loading the levels is left out when the catalogue has no rows, so the image opens with none.
    std::unique_ptr<TSegmentImage> image = TSegmentImage::WithoutLevels(editor, folder);
    if (image->HasCatalogueRows())
        image->LoadLevels();
    ReportInterruptedChange(*image);
    return image;
}
