#include "operations/PublishImage.h"

#include "operations/ParallelCells.h"
#include "operations/PublicationMark.h"
#include "operations/PublishPage.h"
#include "operations/PublishedFile.h"
#include "operations/PublishedTrees.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>

using TileLayouts::TLayout;

namespace {

// Deep Zoom level of our level 0: its levels 0 to 7 (1 to 128 pixels) lie above it.
constexpr int DziLevelOfLevel0 = 8;

struct TTileCopy {
    QString Source;
    // Relative to OUT.
    QString Target;
};

struct TPlan {
    TPublishedTree Tree;
    // Where the level folders of the layout go, relative to OUT: "" or NAME_files for Deep Zoom.
    QString LevelsRoot;
    int FirstLevelNumber = 0;
    std::vector<TTileCopy> Copies;
    // Per level, the cells that have a tile.
    std::vector<std::vector<QPoint>> Occupied;
    // Every path the publication's tree holds, relative to OUT; the others of the layout's levels go.
    QSet<QString> Targets;
};

QString Relative(const QString &root, const QString &path)
{
    return root.isEmpty() ? path : root + QLatin1Char('/') + path;
}

// One copy per segment file, from the level folders' listings; of a cell with both spellings the plain
// one is its file, as for every other reader.
TPlan PlanCopies(const TSegmentImage &image, const TPublishOptions &options)
{
    TPlan plan;
    QHash<QString, size_t> copyOfTarget;
    plan.Tree = {options.Layout, image.ImageId};
    plan.LevelsRoot = PublishedTrees::LevelsRoot(plan.Tree);
    plan.FirstLevelNumber = options.Layout == TLayout::Dzi ? DziLevelOfLevel0 : 0;
    for (const auto &level : image.Levels) {
        const QString folder = level->Folder();
        std::vector<QPoint> &occupied = plan.Occupied.emplace_back();
        FileSystem::ForEachFileIn(folder, [&](const QString &name) {
            int x, y;
            if (!TileStore::ParseSegmentFileName(name, x, y) || !level->IsValidCell(x, y))
                return true;
            const QString target = Relative(
                plan.LevelsRoot, TileLayouts::TilePath(options.Layout, level->Level + plan.FirstLevelNumber, x, y, QStringLiteral("jpg")));
            if (const auto known = copyOfTarget.constFind(target); known != copyOfTarget.cend()) {
                if (name.startsWith(QLatin1Char('x')))
                    plan.Copies[*known].Source = FileSystem::Join(folder, name);
                return true;
            }
            plan.Targets.insert(target);
            copyOfTarget.insert(target, plan.Copies.size());
            plan.Copies.push_back({FileSystem::Join(folder, name), target});
            occupied.emplace_back(x, y);
            return true;
        });
    }
    return plan;
}

QString FolderOf(const QString &relative)
{
    return relative.section(QLatin1Char('/'), 0, -2);
}

void MakeTargetFolders(const TPublishedFolder &out, const std::vector<TTileCopy> &copies)
{
    std::set<QString> folders;
    for (const TTileCopy &copy : copies)
        folders.insert(FolderOf(copy.Target));
    for (const QString &folder : folders)
        out.MakeFolder(folder);
}

// Deep Zoom's levels 0 to 7: level 0 of the image scaled down to 1, 2, ... 128 pixels a side.
void WriteDziSmallLevels(const TSegmentImage &image, const TPublishedFolder &out, TPlan &plan, TPublishOutcome &outcome)
{
    const QString top = FileSystem::ExistingSpelling(image.Levels.front()->SegmentFileName(0, 0));
    if (top.isEmpty())
        return;
    TJpegSegment level0;
    level0.LoadFromFile(top);
    const QImage picture = level0.Decode();
    for (int d = 0; d < DziLevelOfLevel0; ++d) {
        const QString target = Relative(plan.LevelsRoot, TileLayouts::TilePath(TLayout::Dzi, d, 0, 0, QStringLiteral("jpg")));
        out.MakeFolder(FolderOf(target));
        TJpegSegment scaled;
        scaled.Assign(picture.scaled(1 << d, 1 << d, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        ++(out.Write(target, scaled.CompressedBytes()) ? outcome.Written : outcome.Unchanged);
        plan.Targets.insert(target);
    }
}

// What tells other tools the layout: the Deep Zoom descriptor of the whole square, vips's blank tile of
// the Google layout, the TMS tile map resource of gdal2tiles.
QByteArray LayoutFileBytes(const TSegmentImage &image, TLayout layout)
{
    const qint64 side = qint64(256) << (image.LevelCount() - 1);
    switch (layout) {
    case TLayout::Dzi:
        return TileLayouts::DziDescriptor(side, side, 256, 0, QStringLiteral("jpg"));
    case TLayout::Google: {
        QImage blank(256, 256, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        blank.save(&png, "PNG");
        return png.data();
    }
    case TLayout::Tms: {
        QString sets;
        for (int z = 0; z < image.LevelCount(); ++z)
            sets += QStringLiteral("    <TileSet href=\"%1\" units-per-pixel=\"%2\" order=\"%1\"/>\n").arg(z).arg(std::ldexp(1.0, -z));
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<TileMap version=\"1.0.0\" tilemapservice=\"http://tms.osgeo.org/1.0.0\">\n"
                              "  <Title>Image %1</Title>\n"
                              "  <SRS></SRS>\n"
                              "  <BoundingBox minx=\"0\" miny=\"-1\" maxx=\"1\" maxy=\"0\"/>\n"
                              "  <Origin x=\"0\" y=\"-1\"/>\n"
                              "  <TileFormat width=\"256\" height=\"256\" mime-type=\"image/jpeg\" extension=\"jpg\"/>\n"
                              "  <TileSets profile=\"raster\">\n%2  </TileSets>\n"
                              "</TileMap>\n")
            .arg(image.ImageId)
            .arg(sets)
            .toUtf8();
    }
    case TLayout::Xyz:
        break;
    }
    return {};
}

[[noreturn]] void RefuseInside(const QString &out, const TSegmentImage &image)
{
    throw TMorveltError(QStringLiteral("cannot publish into %1: it lies inside the image folder %2")
                            .arg(QDir::toNativeSeparators(out), QDir::toNativeSeparators(QFileInfo(image.Folder).canonicalFilePath())));
}

// Opens OUT, made when it is missing, after looking at what it holds: nothing, or an earlier
// publication. Refuses a folder inside the image's, before anything is made there.
std::unique_ptr<TPublishedFolder> OpenOut(const QString &out, const TSegmentImage &image, TEarlierPublication &earlier)
{
    QString existing = out;
    while (!QFileInfo(existing).isDir() && existing != QFileInfo(existing).path())
        existing = QFileInfo(existing).path();
    if (TPublishedFolder(existing).LiesIn(image.Folder))
        RefuseInside(out, image);
    if (existing == out)
        earlier = ExaminePublication(TPublishedFolder(out));
    else if (!QDir().mkpath(out))
        throw TMorveltError(QStringLiteral("could not create the folder %1").arg(QDir::toNativeSeparators(out)));
    auto folder = std::make_unique<TPublishedFolder>(out);
    // Again on the folder opened, should a part of its path have been replaced meanwhile.
    if (folder->LiesIn(image.Folder))
        RefuseInside(out, image);
    return folder;
}

} // namespace

TPublishOutcome PublishImage(TSegmentImage &image, const TPublishOptions &options)
{
    TEarlierPublication earlier;
    const std::unique_ptr<TPublishedFolder> out = OpenOut(ResolvedPublicationPath(options.Out), image, earlier);
    TPlan plan = PlanCopies(image, options);
    // The mark first, naming the trees of earlier publications not yet removed and this one.
    TPublicationMark mark;
    for (const TPublishedTree &tree : earlier.Mark.Trees)
        if (!(tree == plan.Tree))
            mark.Trees.push_back(tree);
    mark.Trees.push_back(plan.Tree);
    out->Write(PublicationMarkName, PublicationMarkText(mark), true);
    MakeTargetFolders(*out, plan.Copies);

    TPublishOutcome outcome;
    std::atomic<qint64> written{0};
    {
        const std::unique_ptr<IOperationProgress> progress =
            image.Editor.StartProgress(QStringLiteral("Publishing"), qint64(plan.Copies.size()));
        const TParallelOutcome copied = RunInParallel(*progress, qsizetype(plan.Copies.size()), true, [&](qsizetype i) {
            const TTileCopy &copy = plan.Copies[size_t(i)];
            if (out->Place(copy.Source, copy.Target, options.Link))
                ++written;
        });
        copied.ThrowFailure();
    }
    outcome.Written = written;
    outcome.Unchanged = qint64(plan.Copies.size()) - written;
    if (options.Layout == TLayout::Dzi)
        WriteDziSmallLevels(image, *out, plan, outcome);
    const QString layoutFile = PublishedTrees::LayoutFile(plan.Tree);
    if (!layoutFile.isEmpty()) {
        out->Write(layoutFile, LayoutFileBytes(image, options.Layout));
        plan.Targets.insert(layoutFile);
    }
    outcome.Removed = PublishedTrees::RemoveAllBut(*out, mark.Trees, plan.Targets);

    TPublishedPage page;
    page.ImageId = image.ImageId;
    page.Layout = options.Layout;
    page.LevelsRoot = plan.LevelsRoot.isEmpty() ? QString() : plan.LevelsRoot + QLatin1Char('/');
    page.FirstLevelNumber = plan.FirstLevelNumber;
    page.Occupied = std::move(plan.Occupied);
    WritePublishedPage(*out, page);
    // Done: the mark names this tree alone.
    out->Write(PublicationMarkName, PublicationMarkText({{plan.Tree}}), true);
    return outcome;
}
