/*
 * Publishes an image's segment files as a folder of tiles with a page to view them. A plan made
 * from the level folders pairs each segment file with its tile path; the copies run in parallel
 * and the calling thread does the rest. The plan's Targets ties the steps together: the clean-up
 * deletes tiles that are not in it, so it has to be complete before RemoveStaleTiles runs. An
 * error in a copy passes on before anything is removed or the page is written.
 */
#include "operations/PublishImage.h"

#include "operations/ParallelCells.h"
#include "operations/PublishPage.h"
#include "operations/PublishedFile.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <set>

using TileLayouts::TLayout;

namespace {

// Deep Zoom level of our level 0: its levels 0 to 7 (1 to 128 pixels) lie above it.
constexpr int DziLevelOfLevel0 = 8;

struct TTileCopy {
    QString Source;
    QString Target;
};

struct TPlan {
    // Where the level folders of the layout go: OUT, or OUT/NAME_files for Deep Zoom.
    QString LevelsRoot;
    // Added to a level's own number to get its folder number: level 2 goes to folder 10 in Deep
    // Zoom and to folder 2 in the other layouts.
    int FirstLevelNumber = 0;
    std::vector<TTileCopy> Copies;
    // The bounding rectangle of the cells that have a file, one entry per level in level order.
    std::vector<std::optional<QRect>> Extents;
    // Every tile path the publication holds; the others of the layout's levels go.
    QSet<QString> Targets;
};

// The descriptor and the tile folder share this name, because Deep Zoom viewers look for
// NAME_files beside NAME.dzi.
QString DziName(const TSegmentImage &image)
{
    return QString::number(image.ImageId);
}

// One copy per segment file, from the level folders' listings; the first spelling found of a cell wins.
TPlan PlanCopies(const TSegmentImage &image, const TPublishOptions &options)
{
    TPlan plan;
    const bool dzi = options.Layout == TLayout::Dzi;
    plan.LevelsRoot = dzi ? FileSystem::Join(options.Out, DziName(image) + QStringLiteral("_files")) : options.Out;
    plan.FirstLevelNumber = dzi ? DziLevelOfLevel0 : 0;
    for (const auto &level : image.Levels) {
        const QString folder = level->Folder();
        std::optional<QRect> extent;
        FileSystem::ForEachFileIn(folder, [&](const QString &name) {
            int x, y;
            if (!TileStore::ParseSegmentFileName(name, x, y) || !level->IsValidCell(x, y))
                return true;
            const QString target = FileSystem::Join(
                plan.LevelsRoot,
                TileLayouts::TilePath(options.Layout, level->Level + plan.FirstLevelNumber, x, y, QStringLiteral("jpg")));
            // Two spellings of one cell lead to the same target. Keeping both would let two
            // workers write the same tile at once.
            if (plan.Targets.contains(target))
                return true;
            plan.Targets.insert(target);
            plan.Copies.push_back({FileSystem::Join(folder, name), target});
            // Cells (2, 3) and (5, 4) give a rectangle at (2, 3) that is 4 wide and 2 high,
            // whether or not the cells between have files.
            extent = extent ? extent->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
            return true;
        });
        // A level without segments adds an empty entry, which keeps the index equal to the level's
        // position.
        plan.Extents.push_back(extent);
    }
    return plan;
}

void MakeTargetFolders(const std::vector<TTileCopy> &copies)
{
    // The set reduces the many tiles of a folder to one entry, so each folder is made once, on the
    // calling thread, before the parallel copies need it.
    std::set<QString> folders;
    for (const TTileCopy &copy : copies)
        folders.insert(QFileInfo(copy.Target).path());
    for (const QString &folder : folders)
        PublishedFile::MakeFolder(folder);
}

// Deep Zoom's levels 0 to 7: level 0 of the image scaled down to 1, 2, ... 128 pixels a side.
void WriteDziSmallLevels(const TSegmentImage &image, TPlan &plan, TPublishOutcome &outcome)
{
    const QString top = FileSystem::ExistingSpelling(image.Levels.front()->SegmentFileName(0, 0));
    // Without a segment at the top there is nothing to scale. The small levels then stay out of
    // Targets, and those of an earlier publication are removed as stale.
    if (top.isEmpty())
        return;
    TJpegSegment level0;
    level0.LoadFromFile(top);
    const QImage picture = level0.Decode();
    for (int d = 0; d < DziLevelOfLevel0; ++d) {
        const QString target = FileSystem::Join(plan.LevelsRoot, TileLayouts::TilePath(TLayout::Dzi, d, 0, 0, QStringLiteral("jpg")));
        PublishedFile::MakeFolder(QFileInfo(target).path());
        TJpegSegment scaled;
        // Each size is scaled from the full decoded picture and not from the level before, so
        // losses do not add up; d = 3 gives 8 by 8 pixels.
        scaled.Assign(picture.scaled(1 << d, 1 << d, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        ++(PublishedFile::Write(target, scaled.CompressedBytes()) ? outcome.Written : outcome.Unchanged);
        // The clean-up also visits folders 0 to 7 and would delete this tile again if it were not
        // listed here.
        plan.Targets.insert(target);
    }
}

// What tells other tools the layout: the Deep Zoom descriptor of the whole square, vips's blank tile of
// the Google layout, the TMS tile map resource of gdal2tiles.
void WriteLayoutMarks(const TSegmentImage &image, const TPublishOptions &options)
{
    // The side of the whole square at the deepest level: 3 levels give 256 shifted by 2, or 1024
    // pixels. The shift is done in 64 bits so that many levels do not overflow an int.
    const qint64 side = qint64(256) << (image.LevelCount() - 1);
    switch (options.Layout) {
    case TLayout::Dzi:
        // The results of these writes are dropped, so the marks count neither as written nor as
        // unchanged.
        PublishedFile::Write(FileSystem::Join(options.Out, DziName(image) + QStringLiteral(".dzi")),
                             TileLayouts::DziDescriptor(side, side, 256, 0, QStringLiteral("jpg")));
        break;
    case TLayout::Google: {
        QImage blank(256, 256, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        blank.save(&png, "PNG");
        PublishedFile::Write(FileSystem::Join(options.Out, QStringLiteral("blank.png")), png.data());
        break;
    }
    case TLayout::Tms: {
        QString sets;
        // The units per pixel halve with each level: 1, 0.5, 0.25 and so on.
        for (int z = 0; z < image.LevelCount(); ++z)
            sets += QStringLiteral("    <TileSet href=\"%1\" units-per-pixel=\"%2\" order=\"%1\"/>\n").arg(z).arg(std::ldexp(1.0, -z));
        const QString resource = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                "<TileMap version=\"1.0.0\" tilemapservice=\"http://tms.osgeo.org/1.0.0\">\n"
                                                "  <Title>Image %1</Title>\n"
                                                "  <SRS></SRS>\n"
                                                "  <BoundingBox minx=\"0\" miny=\"-1\" maxx=\"1\" maxy=\"0\"/>\n"
                                                "  <Origin x=\"0\" y=\"-1\"/>\n"
                                                "  <TileFormat width=\"256\" height=\"256\" mime-type=\"image/jpeg\" extension=\"jpg\"/>\n"
                                                "  <TileSets profile=\"raster\">\n%2  </TileSets>\n"
                                                "</TileMap>\n")
                                     .arg(image.ImageId)
                                     .arg(sets);
        PublishedFile::Write(FileSystem::Join(options.Out, QStringLiteral("tilemapresource.xml")), resource.toUtf8());
        break;
    }
    case TLayout::Xyz:
        break;
    }
}

// Removes the tiles of the layout's levels under the levels' root that the publication no longer holds
// (their segment went, or an earlier publication had more levels), and folders left empty by that.
qint64 RemoveStaleTiles(const TPlan &plan, TLayout layout)
{
    TileLayouts::TTileTree tree;
    tree.Layout = layout;
    tree.LevelsRoot = plan.LevelsRoot;
    tree.Suffix = QStringLiteral("jpg");
    qint64 removed = 0;
    // Sorted and without duplicates: a parent path sorts before the paths inside it, which the
    // reverse walk below relies on.
    std::set<QString> emptied;
    FileSystem::ForEachFileIn(
        plan.LevelsRoot,
        [&](const QString &name) {
            bool number = false;
            const int z = name.toInt(&number);
            // Only names in plain decimal form count as level folders; 07 parses as 7 but is left
            // alone, as is other content of the folder.
            if (!number || z < 0 || z > 40 || name != QString::number(z))
                return true;
            tree.ForEachTile(z, [&](int, int, const QString &path) {
                // Paths are compared as text, so the tile tree must spell a tile just as TilePath
                // does, or a current tile would be deleted. A file that cannot be removed stays
                // and is not counted.
                if (plan.Targets.contains(path) || !QFile::remove(path))
                    return;
                ++removed;
                emptied.insert(QFileInfo(path).path());
            });
            return true;
        },
        FileSystem::TListing::EveryEntry);
    // Deepest folders first, so a row folder goes before its level folder.
    for (auto folder = emptied.rbegin(); folder != emptied.rend(); ++folder) {
        // rmdir removes empty folders only, so a folder that still holds a tile stays.
        QDir().rmdir(*folder);
        // Deep Zoom tiles lie directly in their level folder, whose parent is the levels' root. In
        // the other layouts the parent is the level folder, which goes once its last subfolder has
        // gone.
        if (layout != TLayout::Dzi)
            QDir().rmdir(QFileInfo(*folder).path());
    }
    return removed;
}

} // namespace

TPublishOutcome PublishImage(TSegmentImage &image, const TPublishOptions &publish)
{
    TPublishOptions options = publish;
    options.Out = QDir::cleanPath(QDir(publish.Out).absolutePath());
    // Tiles of an earlier publication are replaced and removed; files of anything else are never touched.
    const QDir out(options.Out);
    // Hidden and system entries count as content too, so a folder that only looks empty is
    // refused. The check comes before the first write, so a refused folder is left as it was.
    if (out.exists() && !out.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) &&
        !HoldsPublication(options.Out))
        throw TMorveltError(QStringLiteral("the folder %1 is not empty and holds no earlier publication")
                                .arg(QDir::toNativeSeparators(options.Out)));
    TPlan plan = PlanCopies(image, options);
    PublishedFile::MakeFolder(options.Out);
    MakeTargetFolders(plan.Copies);

    TPublishOutcome outcome;
    // Atomic because the workers increment it together; the outcome itself is touched by the
    // calling thread alone.
    std::atomic<qint64> written{0};
    {
        const std::unique_ptr<IOperationProgress> progress =
            image.Editor.StartProgress(QStringLiteral("Publishing"), qint64(plan.Copies.size()));
        const TParallelOutcome copied = RunInParallel(*progress, qsizetype(plan.Copies.size()), true, [&](qsizetype i) {
            const TTileCopy &copy = plan.Copies[size_t(i)];
            if (PublishedFile::Place(copy.Source, copy.Target, options.Link))
                ++written;
        });
        // Thrown before the clean-up, so after a failed copy the tiles of an earlier publication
        // that are now stale still exist.
        copied.ThrowFailure();
    }
    outcome.Written = written;
    outcome.Unchanged = qint64(plan.Copies.size()) - written;
    if (options.Layout == TLayout::Dzi)
        WriteDziSmallLevels(image, plan, outcome);
    outcome.Removed = RemoveStaleTiles(plan, options.Layout);
    WriteLayoutMarks(image, options);

    TPublishedPage page;
    page.ImageId = image.ImageId;
    page.Layout = options.Layout;
    // Relative to the page, unlike the plan's root, so the folder can be moved or served from any
    // address.
    page.LevelsRoot = options.Layout == TLayout::Dzi ? DziName(image) + QStringLiteral("_files/") : QString();
    page.FirstLevelNumber = plan.FirstLevelNumber;
    page.Extents = plan.Extents;
    WritePublishedPage(options.Out, page);
    return outcome;
}
