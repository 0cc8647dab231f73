/*
 * Builds a small segment image for a test: catalogue rows, a temporary folder with one subfolder
 * per level, and flat JPEG segments on request. The constructor inserts the rows first, because
 * the folders are named after the ids the catalogue returns. The destructor deletes the rows, and
 * the temporary folder takes the files with it.
 */
#include "PyramidFixture.h"

#include "TestCatalogue.h"
#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <stdexcept>

QByteArray FlatJpeg(QColor colour, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 95))
        throw std::runtime_error("could not encode a test segment");
    return bytes;
}

TPyramidFixture::TPyramidFixture(int imageId, int levels) : ImageId(imageId)
{
    if (!Temp.isValid())
        throw std::runtime_error("no temporary folder");
    Folder = Temp.filePath(QString::number(imageId));
    QDir().mkpath(Folder);
    // Clears rows that an earlier run with this id may have left behind.
    TestCatalogue::DeleteImage(imageId);
    for (int level = 0; level < levels; ++level) {
        // Level 0 is 1 by 1, level 1 is 2 by 2, level 2 is 4 by 4. The id is appended before
        // LevelFolder looks it up by level.
        LevelIds.append(TestCatalogue::InsertLevel(imageId, level, 1 << level, 1 << level));
        QDir().mkpath(LevelFolder(level));
    }
}

TPyramidFixture::~TPyramidFixture()
{
    // An exception leaving a destructor would end the test program.
    try {
        TestCatalogue::DeleteImage(ImageId);
    } catch (const std::exception &) {
        // The rows are removed again before the next use of this id.
    }
}

QString TPyramidFixture::LevelFolder(int level) const
{
    return Folder + QStringLiteral("/L%1").arg(LevelIds.at(level));
}

QString TPyramidFixture::SegmentPath(int level, int x, int y, bool capital) const
{
    return LevelFolder(level) + (capital ? QStringLiteral("/X%1Y%2.jpg") : QStringLiteral("/x%1y%2.jpg")).arg(x).arg(y);
}

void TPyramidFixture::WriteSegment(int level, int x, int y, bool capital, QColor colour) const
{
    // The default QColor is invalid, which selects the cell's own colour.
    FileSystem::WriteFileAtomically(SegmentPath(level, x, y, capital),
                                    FlatJpeg(colour.isValid() ? colour : CellColour(level, x, y)));
}

std::unique_ptr<TSegmentImage> TPyramidFixture::Open(IImageEditor &editor) const
{
    return std::make_unique<TSegmentImage>(editor, Folder);
}

// Red repeats every four levels, green every 200 columns and blue every 200 rows. Level 5, x 3, y
// 4 gives red 40 + 50 = 90, green 30 + 111 = 141 and blue 30 + 212 % 200 = 42.
QColor TPyramidFixture::CellColour(int level, int x, int y)
{
    // In 64 bits: cells of deep levels have indices near 2^30.
    return QColor(40 + 50 * (level % 4), 30 + int((37 * qint64(x)) % 200), 30 + int((53 * qint64(y)) % 200));
}
