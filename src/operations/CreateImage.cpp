#include "operations/CreateImage.h"

#include "operations/ParallelCells.h"
#include "operations/RasterHelpers.h"
#include "operations/PictureRows.h"
#include "platform/FileSystem.h"
#include "platform/JpegBandReader.h"
#include "platform/JpegSegment.h"
#include "platform/PngBandReader.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "change/ImageChange.h"
#include "pyramid/NewImage.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QImageReader>
#include <QtConcurrent>

#include <array>
#include <cmath>
#include <exception>
#include <cstring>

namespace {

constexpr int SegmentSize = 256;

[[noreturn]] void RefusePicture(const QString &path, const QString &reason)
{
    throw TMorveltError(QStringLiteral("could not read the picture %1: %2").arg(QDir::toNativeSeparators(path), reason));
}

// A picture decoded band by band by its format's own library.
template <typename TReader>
class TBandRows : public TPictureRows {
public:
    explicit TBandRows(const QString &path) : Path(path), Reader(path) {}
    const TReader &Codec() const { return Reader; }
    QSize Size() const override { return QSize(Reader.Width(), Reader.Height()); }
    void Read(QImage &band, int rows) override
    {
        try {
            Reader.ReadRows(band, rows);
        } catch (const TMorveltError &error) {
            RefusePicture(Path, error.message());
        }
    }

private:
    const QString Path;
    TReader Reader;
};

// A picture read whole by Qt's reader.
class TWholePictureRows : public TPictureRows {
public:
    explicit TWholePictureRows(QImage picture) : Picture(std::move(picture)) {}
    QSize Size() const override { return Picture.size(); }
    void Read(QImage &band, int rows) override
    {
        for (int row = 0; row < rows; ++row, ++Next)
            std::memcpy(band.scanLine(row), Picture.constScanLine(Next), size_t(Picture.width()) * 4);
    }

private:
    const QImage Picture;
    int Next = 0;
};

// Qt's JPEG reader only warns about damaged picture data and fills what is missing with grey, so a JPEG
// picture it reads first goes through the segment decoder, which refuses such damage. At 1/8 scale it
// still reads every code of the file, in a raster of 1/64 the size.
void RefuseDamagedJpeg(const QString &path)
{
    const QByteArray bytes = FileSystem::ReadWholeFile(path);
    try {
        DecodeJpegPicture(bytes, QString(), 8);
    } catch (const TMorveltError &error) {
        RefusePicture(path, error.message());
    }
}

// The picture's rows: a JPEG one band by band through libjpeg and a PNG one row by row through libpng,
// unless its rows must be turned (its orientation tag) or, for a PNG, it is interlaced; those and every
// other format whole through Qt's reader.
std::unique_ptr<TPictureRows> OpenPicture(const QString &path)
{
    QImageReader::setAllocationLimit(0); // photographs of any size; memory is the operator's call
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const bool jpeg = reader.format() == "jpeg";
    const bool png = reader.format() == "png";
    if ((jpeg || png) && reader.transformation() == QImageIOHandler::TransformationNone) {
        try {
            if (jpeg)
                return std::make_unique<TBandRows<TJpegBandReader>>(path);
            auto rows = std::make_unique<TBandRows<TPngBandReader>>(path);
            if (!rows->Codec().Interlaced())
                return rows;
        } catch (const TMorveltError &error) {
            RefusePicture(path, error.message());
        }
    }
    if (jpeg)
        RefuseDamagedJpeg(path);
    const QImage picture = reader.read();
    if (picture.isNull())
        RefusePicture(path, reader.errorString());
    return std::make_unique<TWholePictureRows>(picture.convertToFormat(QImage::Format_RGB32));
}

// Encodes raster as segment (x, y) of a level folder of the image being built.
void WriteNewSegment(const QString &levelFolder, int x, int y, const QImage &raster)
{
    TJpegSegment segment;
    segment.Assign(raster);
    FileSystem::WriteUnpublishedFile(TileStore::SegmentFile(levelFolder, x, y), segment.CompressedBytes());
}

// Paints white what lies right of column width and below row height of a segment: the padding of the
// level's picture, which the halving of the level below blurs half a pixel into.
void WhitenBeyond(QImage &segment, int width, int height)
{
    for (int row = 0; row < segment.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(segment.scanLine(row));
        const int from = row < height ? std::max(0, width) : 0;
        std::fill(line + std::min(from, segment.width()), line + segment.width(), qRgb(255, 255, 255));
    }
}

// One level of the image being built: its folder, the size of the picture on it and the cells that
// picture covers.
struct TLevelPlan {
    QString Folder;
    QSize Picture;
    int Columns = 0;
    int Rows = 0;
};

// Writes the levels row of segments by row, bottom level first. A row of a level is written on every
// core and each segment, halved, goes into its quarter of the row of parents above; a row of parents is
// written as soon as its two rows of children are in. So each level holds one row of segments at most.
class TPyramidBuilder {
public:
    TPyramidBuilder(std::vector<TLevelPlan> levels, IOperationProgress &progress)
        : Levels(std::move(levels)), Progress(progress)
    {
        for (size_t k = 0; k + 1 < Levels.size(); ++k)
            Parents.push_back(NewRaster(Levels[k].Columns * SegmentSize, SegmentSize));
    }

    // Writes row y of level k from its raster (the level's columns of segments side by side).
    void WriteRow(int k, int y, const QImage &row)
    {
        const TLevelPlan &plan = Levels[size_t(k)];
        constexpr int Half = SegmentSize / 2;
        std::vector<QImage> halves(k > 0 ? size_t(plan.Columns) : 0);
        const TParallelOutcome outcome = RunInParallel(Progress, plan.Columns, true, [&](qsizetype i) {
            const int x = int(i);
            QImage segment = row.copy(x * SegmentSize, 0, SegmentSize, SegmentSize);
            WhitenBeyond(segment, plan.Picture.width() - x * SegmentSize, plan.Picture.height() - y * SegmentSize);
            WriteNewSegment(plan.Folder, x, y, segment);
            if (k > 0) {
                halves[size_t(x)] = NewRaster(Half, Half);
                DrawScaled(halves[size_t(x)], segment, 0, 0, Half, Half, 0, 0, SegmentSize, SegmentSize);
            }
        });
        if (outcome.Cancelled)
            throw TMorveltError(QStringLiteral("the new image was stopped"));
        outcome.ThrowFailure();
        if (k == 0)
            return;
        QImage &parents = Parents[size_t(k - 1)];
        for (int x = 0; x < plan.Columns; ++x)
            DrawUnscaled(parents, halves[size_t(x)], x * Half, (y % 2) * Half);
        halves.clear();
        if (y % 2 == 1 || y == plan.Rows - 1) {
            if (y / 2 < Levels[size_t(k - 1)].Rows)
                WriteRow(k - 1, y / 2, parents);
            parents.fill(Qt::white);
        }
    }

private:
    const std::vector<TLevelPlan> Levels;
    IOperationProgress &Progress;
    // Per level above the bottom: the row of segments its children are being halved into.
    std::vector<QImage> Parents;
};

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
    // The lock of the new id comes first: a second create of the same image is refused at once, before
    // either looks at the folder.
    const std::unique_ptr<TSegmentImage> locked =
        TSegmentImage::WithoutLevels(editor, QDir::cleanPath(QDir(options.Folder).absolutePath()));
    TImageChange lock(*locked, QStringLiteral("Create"), TImageChange::TPurpose::MakeImage);
    std::unique_ptr<TPictureRows> picture = OpenPicture(options.Picture);
    const QSize pictureSize = picture->Size();
    const int longerSide = std::max(pictureSize.width(), pictureSize.height());
    const int levels = options.Levels > 0 ? options.Levels : LevelsToCover(longerSide);
    TNewImage image(editor, options.Folder, levels);

    // The bottom level shows the picture pixel for pixel when it fits, else scaled down to fit; level k
    // shows it at 2^(k - bottom) of the bottom's size.
    const double bottomSide = double(qint64(SegmentSize) << (levels - 1));
    const double bottomScale = std::min(1.0, bottomSide / longerSide);
    std::vector<TLevelPlan> plans;
    qint64 cells = 0;
    for (int k = 0; k < levels; ++k) {
        const double scale = std::ldexp(bottomScale, k - (levels - 1));
        const QSize size(std::max(1, int(std::lround(pictureSize.width() * scale))),
                         std::max(1, int(std::lround(pictureSize.height() * scale))));
        TLevelPlan plan{image.LevelFolder(k), size, (size.width() + SegmentSize - 1) / SegmentSize,
                        (size.height() + SegmentSize - 1) / SegmentSize};
        cells += qint64(plan.Columns) * plan.Rows;
        plans.push_back(std::move(plan));
    }
    const TLevelPlan bottom = plans.back();
    if (bottom.Picture != pictureSize)
        picture = std::make_unique<TScaledPictureRows>(std::move(picture), bottom.Picture);

    const std::unique_ptr<IOperationProgress> progress =
        editor.StartProgress(QStringLiteral("Creating the segment image"), cells);
    TPyramidBuilder builder(plans, *progress);
    // The picture's next band is read while the cells of the one before are written.
    std::array<QImage, 2> bands{NewRaster(bottom.Columns * SegmentSize, SegmentSize),
                                NewRaster(bottom.Columns * SegmentSize, SegmentSize)};
    std::exception_ptr readFailure;
    const auto readBand = [&](int y) {
        return QtConcurrent::run(&OperationThreads(), [&, y] {
            try {
                QImage &band = bands[size_t(y % 2)];
                band.fill(Qt::white);
                picture->Read(band, std::min(SegmentSize, bottom.Picture.height() - y * SegmentSize));
            } catch (...) {
                readFailure = std::current_exception();
            }
        });
    };
    QFuture<void> reading = readBand(0);
    try {
        for (int y = 0; y < bottom.Rows; ++y) {
            reading.waitForFinished();
            if (readFailure)
                std::rethrow_exception(readFailure);
            if (y + 1 < bottom.Rows)
                reading = readBand(y + 1);
            builder.WriteRow(levels - 1, y, bands[size_t(y % 2)]);
        }
    } catch (...) {
        // The read in flight works on this frame's band.
        reading.waitForFinished();
        throw;
    }
    image.Publish();
    lock.End();
    return levels;
}
