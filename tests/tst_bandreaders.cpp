// The band readers of pictures: every kind of JPEG and PNG reads, band by band, to the pixels Qt's
// reader gives for the whole picture turned to 32-bit RGB, and damage fails with the codec's reason.

#include "PictureFiles.h"
#include "TestChecks.h"
#include "platform/FileSystem.h"
#include "platform/JpegBandReader.h"
#include "platform/JpegBandWriter.h"
#include "platform/PngBandReader.h"

#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// Lets a layout travel as a test data column, which Qt stores in a QVariant. It has to stand at
// global scope, ahead of the addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(TPngLayout)

namespace {

// The odd size exercises the edges: 97 pixels fill no whole number of 8-pixel JPEG blocks, and at
// 1 bit they take 12 bytes and one bit more. The 61 rows make eight bands of 7 and a last one of
// 5.
const QSize PictureSize(97, 61);
constexpr int BandRows = 7; // bands that end inside JPEG block rows and PNG filter runs

// Sample bytes for a row: any value, or (sparse) only 0x00, 0x80 and 0xff, so a transparent colour
// of 0x80 (or of 2 in 2-bit grey) shows up often.
TRowFiller RandomSamples(size_t bytes, bool sparse)
{
    return [bytes, sparse](int y, unsigned char *samples) {
        // Seeded by the row alone, so a row gets the same bytes on each call. pngGivesQtsPixels
        // relies on this when it writes the same samples to two files.
        QRandomGenerator random(quint32(y + 1));
        for (size_t i = 0; i < bytes; ++i)
            samples[i] = sparse ? std::array<unsigned char, 3>{0x00, 0x80, 0xff}[random.bounded(3)] : uchar(random.bounded(256));
    };
}

// The picture read by reader band by band, each band wider than the picture.
template <typename TReader>
QImage ReadInBands(const QString &path)
{
    TReader reader(path);
    QImage picture(reader.Width(), reader.Height(), QImage::Format_RGB32);
    // The three spare columns check that a reader goes by the picture's width and not by the
    // band's.
    QImage band(reader.Width() + 3, BandRows, QImage::Format_RGB32);
    for (int top = 0; top < picture.height(); top += BandRows) {
        band.fill(Qt::black);
        // The last band may be shorter: after 56 of 61 rows, 5 are left.
        const int rows = std::min(BandRows, picture.height() - top);
        reader.ReadRows(band, rows);
        // The rows are copied one at a time because band and picture differ in bytes per line; an
        // RGB32 pixel takes 4 bytes.
        for (int row = 0; row < rows; ++row)
            std::memcpy(picture.scanLine(top + row), band.constScanLine(row), size_t(picture.width()) * 4);
    }
    return picture;
}

// Empty when the pictures are equal, else where they first differ.
QString FirstDifference(const QImage &actual, const QImage &expected)
{
    // Comparing sizes first keeps the pixel reads below inside both pictures. It also catches a
    // file Qt could not read, which arrives as a null picture of size 0 x 0.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("pixel (%1; %2) is %3, expected %4")
                    .arg(x).arg(y).arg(QColor(actual.pixel(x, y)).name(), QColor(expected.pixel(x, y)).name());
    return {};
}

QImage QtsPixels(const QString &path)
{
    // The conversion to RGB32 drops alpha and keeps the colour, without blending it with a
    // background.
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QVector<png_color> RandomPalette(int entries)
{
    // The fixed seed gives the same colours on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    QVector<png_color> palette;
    for (int i = 0; i < entries; ++i)
        palette.append(png_color{uchar(random.bounded(256)), uchar(random.bounded(256)), uchar(random.bounded(256))});
    return palette;
}

} // namespace

// Each test writes a picture of pseudo-random samples into Dir, reads it back through ReadInBands
// and checks the outcome: equal pixels for the two formats, or the codec's message after damage.
// The _data slots supply the rows, and Qt Test pairs them with the tests by name.
class TestBandReaders : public QObject {
    Q_OBJECT

private slots:
    void jpegGivesQtsPixels_data();
    void jpegGivesQtsPixels();
    void pngGivesQtsPixels_data();
    void pngGivesQtsPixels();
    void damageFailsTheRead_data();
    void damageFailsTheRead();

private:
    QString FilePath(const QString &name) const { return Dir.filePath(name); }

    // All rows share this folder, so their file names must differ; it is deleted with the test
    // object.
    QTemporaryDir Dir;
};

void TestBandReaders::jpegGivesQtsPixels_data()
{
    QTest::addColumn<QString>("inks");
    QTest::newRow("YCbCr") << QStringLiteral("YCbCr");
    QTest::newRow("CMYK") << QStringLiteral("CMYK");
    QTest::newRow("YCCK") << QStringLiteral("YCCK");
}

void TestBandReaders::jpegGivesQtsPixels()
{
    QFETCH(QString, inks);
    const QString path = FilePath(inks + QStringLiteral(".jpg"));
    if (inks == QLatin1String("YCbCr")) {
        QImage picture(PictureSize, QImage::Format_RGB32);
        // Fills whole scan lines, 97 * 4 = 388 bytes, which includes the byte of each pixel that
        // RGB32 does not use.
        const TRowFiller fill = RandomSamples(size_t(picture.bytesPerLine()), false);
        for (int y = 0; y < picture.height(); ++y)
            fill(y, picture.scanLine(y));
        TJpegBandWriter writer(path, picture.width(), picture.height());
        writer.WriteBand(picture);
        writer.Commit();
    } else {
        // Four bytes for each pixel, one per ink.
        WriteCmykJpeg(path, PictureSize, inks == QLatin1String("YCCK"), RandomSamples(size_t(PictureSize.width()) * 4, false));
    }
    // JPEG does not keep the samples exactly, so the expected pixels come from Qt decoding the
    // same file and not from what was written. The two decodings must agree to the bit.
    const QString difference = FirstDifference(ReadInBands<TJpegBandReader>(path), QtsPixels(path));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestBandReaders::pngGivesQtsPixels_data()
{
    QTest::addColumn<TPngLayout>("layout");
    const auto layout = [](int colourType, int bitDepth) {
        TPngLayout png;
        png.ColourType = colourType;
        png.BitDepth = bitDepth;
        return png;
    };
    for (int depth : {1, 2, 4, 8, 16})
        QTest::addRow("grey %d bits", depth) << layout(PNG_COLOR_TYPE_GRAY, depth);
    for (int depth : {8, 16}) {
        QTest::addRow("grey and alpha %d bits", depth) << layout(PNG_COLOR_TYPE_GRAY_ALPHA, depth);
        QTest::addRow("RGB %d bits", depth) << layout(PNG_COLOR_TYPE_RGB, depth);
        QTest::addRow("RGBA %d bits", depth) << layout(PNG_COLOR_TYPE_RGB_ALPHA, depth);
    }
    for (int depth : {1, 2, 4, 8}) {
        TPngLayout png = layout(PNG_COLOR_TYPE_PALETTE, depth);
        // A palette as large as the depth allows, 4 entries at 2 bits, gives every index the
        // random samples can produce a colour.
        png.Palette = RandomPalette(1 << depth);
        QTest::addRow("palette %d bits", depth) << png;
    }
    TPngLayout alphaPalette = layout(PNG_COLOR_TYPE_PALETTE, 8);
    alphaPalette.Palette = RandomPalette(256);
    // Only entries 0 to 199 get an alpha, from fully transparent upwards; PNG takes the remaining
    // 56 as opaque. The reader must show the stored colour in both cases.
    for (int i = 0; i < 200; ++i)
        alphaPalette.PaletteAlpha.append(png_byte(i));
    QTest::newRow("palette with alpha") << alphaPalette;
    TPngLayout gamma = layout(PNG_COLOR_TYPE_RGB, 8);
    gamma.Gamma = 1 / 2.2;
    QTest::newRow("RGB with a gamma") << gamma;
    // A transparent colour is dropped as alpha is: the stored colours show. (Qt's reader shows it black in
    // a grey picture of up to 8 bits and garbles a 16-bit RGB picture that has one.)
    for (int colourType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB})
        for (int depth : {2, 8, 16}) {
            // PNG allows RGB at 8 and 16 bits only.
            if (colourType == PNG_COLOR_TYPE_RGB && depth == 2)
                continue;
            TPngLayout png = layout(colourType, depth);
            png.TransparentColour = true;
            // The value must fit the depth and turn up in the sparse samples. A byte 0x80 holds
            // the 2-bit samples 2, 0, 0, 0, and two such bytes in a row make the 16-bit sample
            // 0x8080.
            png.TransparentValue = depth == 2 ? 2 : depth == 8 ? 0x80 : 0x8080;
            QTest::addRow("%s %d bits with a transparent colour", colourType == PNG_COLOR_TYPE_GRAY ? "grey" : "RGB", depth)
                << png;
        }
}

void TestBandReaders::pngGivesQtsPixels()
{
    QFETCH(TPngLayout, layout);
    // The row's tag becomes the file name, so tags have to be unique and usable as names.
    const QString path = FilePath(QStringLiteral("%1.png").arg(QTest::currentDataTag()));
    // Sparse samples are used just for the layouts with a transparent colour, which random 16-bit
    // values would hardly ever hit.
    const TRowFiller fill = RandomSamples(layout.RowBytes(PictureSize.width()), layout.TransparentColour);
    WritePng(path, PictureSize, layout, fill);
    // The second file holds the same samples without the transparent colour, and Qt's reading of
    // it is what the band reader must give for the first. For the other layouts both files are
    // written alike.
    TPngLayout opaque = layout;
    opaque.TransparentColour = false;
    const QString opaquePath = FilePath(QStringLiteral("opaque %1.png").arg(QTest::currentDataTag()));
    WritePng(opaquePath, PictureSize, opaque, fill);
    const QString difference = FirstDifference(ReadInBands<TPngBandReader>(path), QtsPixels(opaquePath));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestBandReaders::damageFailsTheRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("damage");
    // The message is compared in full, so these texts must match the codec's wording exactly.
    QTest::addColumn<QString>("message");
    QTest::newRow("PNG cut short") << QStringLiteral("cut.png") << QStringLiteral("cut") << QStringLiteral("Premature end of PNG file");
    QTest::newRow("PNG with a changed byte of picture data")
        << QStringLiteral("changed.png") << QStringLiteral("changed") << QStringLiteral("IDAT: CRC error");
    QTest::newRow("CMYK JPEG cut short") << QStringLiteral("cut.jpg") << QStringLiteral("cut")
                                         << QStringLiteral("Premature end of JPEG file");
}

void TestBandReaders::damageFailsTheRead()
{
    QFETCH(QString, name);
    QFETCH(QString, damage);
    QFETCH(QString, message);
    const QString path = FilePath(name);
    const bool png = name.endsWith(QLatin1String(".png"));
    if (png)
        WritePng(path, PictureSize, TPngLayout{}, RandomSamples(size_t(PictureSize.width()) * 3, false));
    else
        WriteCmykJpeg(path, PictureSize, false, RandomSamples(size_t(PictureSize.width()) * 4, false));
    QByteArray bytes = FileSystem::ReadWholeFile(path);
    // Cutting drops the second half of the file. The other damage flips four bits of the middle
    // byte, so its value is sure to change. Random samples hardly compress, so the middle of the
    // file lies within the picture data.
    if (damage == QLatin1String("cut"))
        bytes.truncate(bytes.size() / 2);
    else
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    FileSystem::WriteFileAtomically(path, bytes);
    // The picture read is thrown away, as only the error counts. A read that goes through gives an
    // empty text and so fails the comparison.
    const QString error = ErrorMessageOf([&] { png ? ReadInBands<TPngBandReader>(path) : ReadInBands<TJpegBandReader>(path); });
    QCOMPARE(error, message);
}

// The tests need no window system: QImage works with the plain core application this macro sets
// up.
QTEST_GUILESS_MAIN(TestBandReaders)
#include "tst_bandreaders.moc"
