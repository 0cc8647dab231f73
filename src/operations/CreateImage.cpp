#include "operations/CreateImage.h"

#include "operations/ParallelCells.h"
#include "operations/PictureRows.h"
#include "operations/PyramidBuilder.h"
#include "platform/FileSystem.h"
#include "platform/JpegBandReader.h"
#include "platform/JpegSegment.h"
#include "platform/PngBandReader.h"
#include "platform/MorveltError.h"
#include "pyramid/ImageEditor.h"
#include "change/ImageChange.h"
#include "pyramid/NewImage.h"
#include "pyramid/SegmentImage.h"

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

    // The bottom level shows the picture pixel for pixel when it fits, else scaled down to fit.
    const double bottomSide = double(qint64(SegmentSize) << (levels - 1));
    const std::vector<TLevelPlan> plans =
        PlanLevels(image, pictureSize, std::min(1.0, bottomSide / longerSide));
    qint64 cells = 0;
    for (const TLevelPlan &plan : plans)
        cells += qint64(plan.Columns) * plan.Rows;
    const TLevelPlan bottom = plans.back();
    if (bottom.Picture != pictureSize)
        picture = std::make_unique<TScaledPictureRows>(std::move(picture), bottom.Picture);

    const std::unique_ptr<IOperationProgress> progress =
        editor.StartProgress(QStringLiteral("Creating the segment image"), cells);
    TPyramidBuilder builder(plans, *progress, options.Picture);
    const std::vector<bool> everyCell(size_t(bottom.Columns), true);
    // The picture's next band is read while the cells of the one before are written.
    std::array<QImage, 2> bands{builder.NewBottomRow(), builder.NewBottomRow()};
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
            builder.WriteRow(levels - 1, y, bands[size_t(y % 2)], everyCell);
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
