#include "cli/CreateCommand.h"

#include "cli/Progress.h"
#include "platform/IntegerText.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageChange.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QImageReader>
#include <QMutex>
#include <QPoint>
#include <QtConcurrent>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int SegmentSize = 256;

[[noreturn]] void RefusePicture(const QString &path, const QString &reason)
{
    throw TMorveltError(QStringLiteral("could not read the picture %1: %2").arg(QDir::toNativeSeparators(path), reason));
}

// Qt's JPEG reader only warns about damaged picture data and fills what is missing with grey, so a JPEG
// picture first goes through the segment decoder, which refuses such damage. At 1/8 scale it still
// reads every code of the file, in a raster of 1/64 the size.
void RefuseDamagedJpeg(const QString &path)
{
    TJpegSegment jpeg;
    const QByteArray bytes = FileSystem::ReadWholeFile(path);
    try {
        jpeg.LoadFromBytes(bytes);
        jpeg.Decode(8);
    } catch (const TMorveltError &error) {
        RefusePicture(path, error.message());
    }
}

QImage ReadPicture(const QString &path)
{
    QImageReader::setAllocationLimit(0); // photographs of any size; memory is the operator's call
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (reader.format() == "jpeg")
        RefuseDamagedJpeg(path);
    QImage picture = reader.read();
    if (picture.isNull())
        RefusePicture(path, reader.errorString());
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The folder must be new or empty: a new image never mixes with files already there.
void PrepareFolder(const QString &folder, bool &created)
{
    const QDir dir(folder);
    created = !dir.exists();
    if (!created) {
        if (!dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            throw TMorveltError(QStringLiteral("the folder %1 is not empty").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (!QDir().mkpath(folder))
        throw TMorveltError(QStringLiteral("could not create the folder %1").arg(QDir::toNativeSeparators(folder)));
}

// One segment of a level picture: its 256 × 256 square, white where the picture does not reach.
QImage CutSegment(const QImage &levelPicture, int x, int y)
{
    QImage segment(SegmentSize, SegmentSize, QImage::Format_RGB32);
    segment.fill(Qt::white);
    const int left = x * SegmentSize;
    const int top = y * SegmentSize;
    const int width = std::min(SegmentSize, levelPicture.width() - left);
    const int height = std::min(SegmentSize, levelPicture.height() - top);
    for (int row = 0; row < height; ++row)
        std::memcpy(segment.scanLine(row), levelPicture.constScanLine(top + row) + left * 4, size_t(width) * 4);
    return segment;
}

// Writes every segment of one level that the picture covers.
void WriteLevel(const QImage &levelPicture, const TImageLevel &level, TProgress &progress)
{
    const int columns = (levelPicture.width() + SegmentSize - 1) / SegmentSize;
    const int rows = (levelPicture.height() + SegmentSize - 1) / SegmentSize;
    QList<QPoint> cells;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            cells.append(QPoint(x, y));
    QMutex failureLock;
    QString failure;
    QtConcurrent::blockingMap(cells, [&](const QPoint &cell) {
        try {
            TJpegSegment segment;
            segment.Assign(CutSegment(levelPicture, cell.x(), cell.y()));
            OpenChangeOf(level.Image).CreateSegment(level, cell.x(), cell.y(), segment.CompressedBytes());
            progress.Step();
        } catch (const TMorveltError &error) {
            const QMutexLocker lock(&failureLock);
            if (failure.isEmpty())
                failure = error.message();
        }
    });
    if (!failure.isEmpty())
        throw TMorveltError(failure);
}

// Removes what a failed run made: segment files, level rows and folders, and the image folder if new.
void RollBack(TSegmentImage &image, bool folderCreated)
{
    try {
        for (const auto &level : image.Levels) {
            QDir dir(level->Folder());
            for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
                int x, y;
                if (TileStore::ParseSegmentFileName(name, x, y))
                    OpenChangeOf(image).RemoveSegment(*level, x, y);
                else
                    dir.remove(name);
            }
        }
        while (!image.Levels.empty())
            image.RemoveBottomLevel();
        if (folderCreated)
            QDir().rmdir(image.Folder);
    } catch (const TMorveltError &) {
        // The original failure is the one to report; what stays behind is visible in the folder.
    }
}

} // namespace

int LevelsToCover(int side)
{
    int levels = 1;
    while ((qint64(SegmentSize) << (levels - 1)) < side)
        ++levels;
    return levels;
}

int CreateSegmentImage(IImageEditor &editor, const TCreateOptions &options)
{
    const QString folder = QDir::cleanPath(QDir(options.Folder).absolutePath());
    std::unique_ptr<TSegmentImage> image = TSegmentImage::WithoutLevels(editor, folder);
    // The lock of the new id comes first: a second create of the same image waits for nothing and
    // finds either the lock held or the image made.
    TImageChange change(*image, QStringLiteral("Create"), QStringLiteral("Create"), TImageChange::TJournal::None);
    if (image->HasCatalogueRows())
        throw TMorveltError(QStringLiteral("image %1 already has levels in the catalogue").arg(image->ImageId));

    const QImage picture = ReadPicture(options.Picture);
    const int longerSide = std::max(picture.width(), picture.height());
    const int levels = options.Levels > 0 ? options.Levels : LevelsToCover(longerSide);
    // The bottom level shows the picture pixel for pixel when it fits, else scaled down to fit.
    const double bottomSide = double(qint64(SegmentSize) << (levels - 1));
    const double bottomScale = std::min(1.0, bottomSide / longerSide);

    bool folderCreated = false;
    PrepareFolder(folder, folderCreated);
    try {
        for (int k = 0; k < levels; ++k)
            image->AddBottomLevel();
        for (int k = levels - 1; k >= 0; --k) {
            const double scale = std::ldexp(bottomScale, k - (levels - 1));
            const QSize size(std::max(1, int(std::lround(picture.width() * scale))),
                             std::max(1, int(std::lround(picture.height() * scale))));
            const QImage levelPicture =
                size == picture.size() ? picture : picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const qint64 segments = qint64((size.width() + SegmentSize - 1) / SegmentSize) *
                                    ((size.height() + SegmentSize - 1) / SegmentSize);
            TProgress progress(QStringLiteral("level %1").arg(k), segments);
            WriteLevel(levelPicture, *image->Levels[k], progress);
        }
    } catch (...) {
        RollBack(*image, folderCreated);
        throw;
    }
    change.End();
    return levels;
}

namespace {

TCreateOptions ParseCreate(QStringList args)
{
    TCreateOptions options;
    const qsizetype levelsAt = args.indexOf(QStringLiteral("--levels"));
    if (levelsAt >= 0) {
        if (levelsAt + 1 >= args.size())
            UsageError(QStringLiteral("--levels needs a number"));
        options.Levels = TextToInt(args[levelsAt + 1]);
        if (options.Levels < 1 || options.Levels > 31)
            UsageError(QStringLiteral("--levels must be between 1 and 31"));
        args.remove(levelsAt, 2);
    }
    if (args.size() != 2)
        UsageError(QStringLiteral("create needs PICTURE and FOLDER"));
    options.Picture = args[0];
    options.Folder = args[1];
    return options;
}

} // namespace

const TCliCommand CreateCliCommand{
    "create",
    "  morvelt-cli create PICTURE FOLDER [--levels N]\n"
    "      Makes a new segment image in FOLDER (new or empty; its last name is the image id) from\n"
    "      PICTURE, any picture Qt can read. N levels (1 to 31); by default the fewest whose bottom\n"
    "      level covers the picture pixel for pixel. A picture larger than the bottom level is scaled\n"
    "      down to fit it.\n",
    [](const QStringList &args) {
        const TCreateOptions options = ParseCreate(args);
        TCliEditor editor;
        const int levels = CreateSegmentImage(editor, options);
        std::printf("Created a segment image of %d levels in %s\n", levels, qPrintable(options.Folder));
        return 0;
    }};
