/*
 * Helpers to make test pictures, measure them and check what an operation did to an image folder.
 * Pictures are encoded and decoded by Qt, so the measurements do not rest on the segment code
 * being tested. The store check builds a fixture from the current row of test data, takes a
 * snapshot of its files, runs the operation and compares a second snapshot with the first.
 */
#include "SegmentPictures.h"

#include "PyramidFixture.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/SegmentImage.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <stdexcept>

QImage ReadPicture(const QString &path)
{
    QImage picture(path, "JPEG");
    return picture.isNull() ? picture : picture.convertToFormat(QImage::Format_RGB32);
}

// The area must not be empty and must lie inside the picture. Adding n / 2 rounds to the nearest
// value: a sum of 7 over 4 pixels gives (7 + 2) / 4 = 2.
QColor MeanColour(const QImage &picture, QRect area)
{
    qint64 r = 0, g = 0, b = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            r += qRed(pixel), g += qGreen(pixel), b += qBlue(pixel);
        }
    const qint64 n = qint64(area.width()) * area.height();
    return QColor(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
}

// Leaves out a margin of a quarter of each quarter's size on every side, where JPEG blurs
// neighbouring colours together. In a 256 pixel picture the top-right area starts at (128 + 32,
// 32) and is 64 by 64. The results run clockwise, in the order QuarteredJpeg takes its colours.
std::array<QColor, 4> QuarterColours(const QImage &picture)
{
    const int w = picture.width() / 2, h = picture.height() / 2;
    const int mx = w / 4, my = h / 4;
    const auto inner = [&](int qx, int qy) { return QRect(qx * w + mx, qy * h + my, w - 2 * mx, h - 2 * my); };
    return {MeanColour(picture, inner(0, 0)), MeanColour(picture, inner(1, 0)), MeanColour(picture, inner(1, 1)),
            MeanColour(picture, inner(0, 1))};
}

// Each channel must be within the tolerance by itself; the differences are not added up.
bool Near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QByteArray JpegOf(const QImage &picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG", quality))
        throw std::runtime_error("could not encode a test picture");
    return bytes;
}

QByteArray QuarteredJpeg(const std::array<QColor, 4> &quarters, int size)
{
    QImage picture(size, size, QImage::Format_RGB32);
    const int half = size / 2;
    // With an odd size the right and bottom quarters take the extra pixel: size 5 splits into 2
    // and 3.
    const QRect areas[4] = {{0, 0, half, half}, {half, 0, size - half, half}, {half, half, size - half, size - half},
                            {0, half, half, size - half}};
    for (int q = 0; q < 4; ++q)
        for (int y = areas[q].top(); y <= areas[q].bottom(); ++y)
            for (int x = areas[q].left(); x <= areas[q].right(); ++x)
                picture.setPixel(x, y, quarters[size_t(q)].rgb());
    return JpegOf(picture);
}

// The number must not be negative; large ones wrap round. With 10 columns and at least 22 tiles,
// number 3 gives tile 21, which is column 1 of row 2, at pixel (256, 512). Strips narrower than a
// tile at the right and bottom edges are not used.
QImage PhotographTile(int n)
{
    // Decoded once, on the first call, and shared by later ones.
    static const QImage photo = QImage(PhotographPath).convertToFormat(QImage::Format_RGB32);
    if (photo.isNull())
        throw std::runtime_error("the demo photograph is installed by scripts/setup");
    const int columns = photo.width() / 256, rows = photo.height() / 256;
    // Steps through the photograph so neighbouring numbers are not neighbouring tiles.
    const int tile = (n * 7) % (columns * rows);
    return photo.copy((tile % columns) * 256, (tile / columns) * 256, 256, 256);
}

// Walks the size of a, so b must be at least as large. If every channel is off by 5, the mean
// square is 25 and the result 10 * log10(65025 / 25), about 34.2 dB. Equal pictures give infinity
// instead of a division by zero.
double Psnr(const QImage &a, const QImage &b)
{
    double squares = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                squares += double(d) * d;
        }
    const double mse = squares / (3.0 * a.width() * a.height());
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

QMap<QString, QByteArray> FolderSnapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir root(folder);
    // Hidden files are included, so a stray dot file shows up as a difference. Folders themselves
    // are not listed, so an added empty one goes unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The image's history is no part of the store.
        if (root.relativeFilePath(path).startsWith(QLatin1String(".morvelt/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("could not read a test file");
        // Relative keys let snapshots of different folders be compared too.
        files.insert(root.relativeFilePath(path), file.readAll());
    }
    return files;
}

void WriteNumberedSegments(const TPyramidFixture &fixture, const QList<QPoint> &cells)
{
    // The point's x is the level and its y the cell number. A level has 2^level columns, so the
    // remainder is the column and the shift gives the row: (2, 6) is column 2, row 1 of level 2.
    for (QPoint cell : cells)
        fixture.WriteSegment(cell.x(), cell.y() % (1 << cell.x()), cell.y() >> cell.x());
}

// Names and types must match the QFETCH lines of CheckStoreUnchanged, which look the columns up by
// name.
void AddUnchangedStoreColumns()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QList<QPoint>>("files");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("selection");
}

void CheckStoreUnchanged(IImageEditor &editor, int imageId, const std::function<void(TImageLevel &)> &operation)
{
    QFETCH(int, levels);
    QFETCH(QList<QPoint>, files);
    QFETCH(int, level);
    QFETCH(QRect, selection);
    const TPyramidFixture fixture(imageId, levels);
    WriteNumberedSegments(fixture, files);
    // Taken before the image is opened, so a change made by opening it counts as well.
    const auto before = FolderSnapshot(fixture.Folder);
    // Declared after the fixture, so the image is destroyed before its rows and files are removed.
    const auto image = fixture.Open(editor);
    TImageLevel &selected = *image->Levels[size_t(level)];
    // QRect's right and bottom are the last cells inside it, so a width of 1 gives equal left and
    // right edges.
    selected.SetSelection({selection.left(), selection.top(), selection.right(), selection.bottom()});
    operation(selected);
    // A mismatch marks the test as failed but returns only from this function; the caller goes on.
    QCOMPARE(FolderSnapshot(fixture.Folder), before);
}

QString LoadError(const QString &path)
{
    // Catches only the program's own error type; any other exception reaches the test.
    try {
        TJpegSegment().LoadFromFile(path);
    } catch (const TMorveltError &error) {
        return error.message();
    }
    return {};
}

QString SavingPaintProgram(const QTemporaryDir &dir)
{
    const QString picture = dir.filePath(QStringLiteral("painted.jpg"));
    FileSystem::WriteFileAtomically(picture, FlatJpeg(QColor(10, 200, 90), 512));
    const QString script = dir.filePath(QStringLiteral("paint"));
    // The empty loop leaves the last argument in last, so options before the file name do not
    // matter. The quotes keep a picture path with spaces in one piece.
    FileSystem::WriteFileAtomically(script, ("#!/bin/sh\nfor last; do :; done\ncp '" + picture.toUtf8() + "' \"$last\"\n"));
    // Without the execute permission the script could not be started as a program.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}
