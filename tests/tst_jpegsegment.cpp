// The JPEG segment object: header reads, scaled decoding, re-encoding and unchanged write-back, on
// real JPEG files written here with libjpeg.

#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace {

// Settings for EncodeFixture. The defaults give a baseline file of quality 90 without comment or
// restart markers, so a test sets only what it is about.
struct TFixtureOptions {
    bool Progressive = false;
    int Quality = 90;
    bool AdobeMarker = true; // for CMYK only
    QByteArray Comment;
    int RestartInterval = 0; // MCUs between restart markers; 0 writes none
};

// Writes tightly packed samples as a JPEG with libjpeg itself: Qt's writer makes neither progressive
// nor CMYK files. Fixture data is always valid, so libjpeg's default error handling (print the
// message and exit) is enough here.
QByteArray EncodeFixture(int width, int height, J_COLOR_SPACE space, const QByteArray &samples,
                         const TFixtureOptions &options = {})
{
    const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    // Rows follow each other without padding. The row pointer computed below relies on that, as
    // does the end of the last row.
    Q_ASSERT(samples.size() == qsizetype(width) * height * components);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler must be in place before jpeg_create_compress, which already reports
    // problems through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *output = nullptr;
    unsigned long size = 0;
    // Starting from a null pointer and size 0, libjpeg allocates the buffer itself and enlarges it
    // as needed. Both variables hold their final values only after jpeg_finish_compress, and the
    // caller has to free the buffer.
    jpeg_mem_dest(&info, &output, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    // Needs the input colour space set above and resets the other parameters, so quality, Adobe
    // marker, progression and restart interval have to follow it.
    jpeg_set_defaults(&info);
    // TRUE limits the table entries to 255, as baseline files require.
    jpeg_set_quality(&info, options.Quality, TRUE);
    // The defaults switch this marker on for CMYK; a plain CMYK fixture has to switch it off
    // again.
    info.write_Adobe_marker = space == JCS_CMYK && options.AdobeMarker;
    if (options.Progressive)
        jpeg_simple_progression(&info);
    info.restart_interval = unsigned(options.RestartInterval);
    jpeg_start_compress(&info, TRUE);
    // Extra markers can be written only between jpeg_start_compress and the first scanline.
    if (!options.Comment.isEmpty())
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET *>(options.Comment.constData()),
                          unsigned(options.Comment.size()));
    // jpeg_write_scanlines advances next_scanline, which ends the loop. All rows must be written
    // before jpeg_finish_compress, which treats missing ones as an error.
    while (info.next_scanline < info.image_height) {
        auto row = reinterpret_cast<JSAMPROW>(const_cast<char *>(samples.constData()))
                   + qsizetype(info.next_scanline) * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied before the buffer is freed. jpeg_destroy_compress does not release a
    // buffer made by jpeg_mem_dest.
    const QByteArray bytes(reinterpret_cast<const char *>(output), qsizetype(size));
    std::free(output);
    return bytes;
}

QByteArray FlatSamples(int width, int height, const QByteArray &pixel)
{
    // The pixel must hold one byte for each component of the colour space it will be encoded in: 1
    // for grey, 3 for RGB, 4 for CMYK.
    return pixel.repeated(qsizetype(width) * height);
}

// Takes sample values from 0 to 255. Appending them one by one keeps zero samples, which would end
// a plain string literal.
QByteArray Pixel(std::initializer_list<int> samples)
{
    QByteArray pixel;
    for (int sample : samples)
        pixel.append(char(sample));
    return pixel;
}

QByteArray FlatRgbJpeg(QColor colour, int width = 256, int height = 256, const TFixtureOptions &options = {})
{
    return EncodeFixture(width, height, JCS_RGB,
                         FlatSamples(width, height, Pixel({colour.red(), colour.green(), colour.blue()})), options);
}

// A bool as second argument picks this overload as the exact match. The other one would take it as
// a width of 0 or 1.
QByteArray FlatRgbJpeg(QColor colour, bool progressive)
{
    TFixtureOptions options;
    options.Progressive = progressive;
    return FlatRgbJpeg(colour, 256, 256, options);
}

// A left-to-right grey ramp: the sample of column x is x.
QByteArray GreyRampJpeg()
{
    QByteArray samples;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            samples.append(char(x));
    return EncodeFixture(256, 256, JCS_GRAYSCALE, samples);
}

// Colour noise from a fixed linear congruential sequence: a picture whose scan is long and dense, as a
// photograph's is, so damage at any point of it lands in real Huffman codes.
QByteArray NoiseJpeg(const TFixtureOptions &options = {})
{
    QByteArray samples(256 * 256 * 3, Qt::Uninitialized);
    // The fixed seed makes the same picture on every run, which keeps the damaged positions and
    // the expected messages stable.
    quint32 state = 12345;
    for (char &sample : samples) {
        // Unsigned arithmetic wraps at 32 bits by design. The sample is taken from the top byte,
        // because the low bits of such a sequence repeat after short periods.
        state = state * 1103515245u + 12345u;
        sample = char(state >> 24);
    }
    return EncodeFixture(256, 256, JCS_RGB, samples, options);
}

// The marker segments of a JPEG stream up to and including the start of scan.
struct TMarkerSegment {
    // The second byte of the marker, without the leading 0xff.
    int Marker;
    // The content after the two length bytes.
    QByteArray Payload;
};

QList<TMarkerSegment> HeaderSegments(const QByteArray &bytes)
{
    QList<TMarkerSegment> segments;
    qsizetype at = 2; // after the start-of-image marker
    // Four bytes are needed for marker and length, so a stream cut short ends the walk, as does
    // anything that does not start with 0xff.
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xff) {
        const int marker = uchar(bytes[at + 1]);
        // The length is big-endian and counts its own two bytes. A segment with one 8-bit
        // quantisation table has 0x00 0x43, which is 67: 65 bytes of payload, and the next marker
        // 69 bytes further on.
        const int length = uchar(bytes[at + 2]) << 8 | uchar(bytes[at + 3]);
        segments.append({marker, bytes.mid(at + 4, length - 2)});
        // Picture data follows the start of scan without any length field, so the walk cannot go
        // on past it.
        if (marker == 0xda)
            break;
        at += 2 + length;
    }
    return segments;
}

// The start-of-frame segment: 0xc0 baseline, 0xc2 progressive, and so on.
TMarkerSegment FrameSegment(const QByteArray &bytes)
{
    for (const TMarkerSegment &segment : HeaderSegments(bytes)) {
        // 0xc4, 0xc8 and 0xcc fall inside the range but are no frames: Huffman tables, a reserved
        // code and arithmetic coding conditions.
        if (segment.Marker >= 0xc0 && segment.Marker <= 0xcf && segment.Marker != 0xc4 && segment.Marker != 0xc8
            && segment.Marker != 0xcc)
            return segment;
    }
    // A stream without a frame yields marker 0 and an empty payload, which no expected frame
    // marker equals.
    return {};
}

// The header bytes up to and including the start-of-scan segment.
QByteArray HeaderPart(const QByteArray &bytes)
{
    // Needs a stream that contains a start-of-scan marker. For three components its length field
    // is 12, so the header ends 14 bytes after the marker begins.
    const qsizetype sos = bytes.indexOf("\xff\xda");
    const int length = uchar(bytes[sos + 2]) << 8 | uchar(bytes[sos + 3]);
    return bytes.left(sos + 2 + length);
}

// Quantisation tables by table number, in the stream's zigzag order; precision is the largest
// precision field seen (0 = 8-bit entries).
QMap<int, QList<int>> QuantisationTables(const QByteArray &bytes, int &precision)
{
    QMap<int, QList<int>> tables;
    precision = 0;
    for (const TMarkerSegment &segment : HeaderSegments(bytes)) {
        if (segment.Marker != 0xdb)
            continue;
        // One segment may hold several tables back to back, so the payload is walked table by
        // table: 65 bytes each with 8-bit entries, 129 with 16-bit ones.
        for (qsizetype at = 0; at < segment.Payload.size();) {
            // The first byte of a table has the precision in its upper four bits and the table
            // number in its lower four.
            const int tablePrecision = uchar(segment.Payload[at]) >> 4;
            const int id = uchar(segment.Payload[at]) & 15;
            const int entrySize = tablePrecision == 0 ? 1 : 2;
            precision = std::max(precision, tablePrecision);
            // Entries are appended, so a number defined twice gives a list of 128 entries and
            // fails a comparison with a table of 64.
            QList<int> &table = tables[id];
            for (int i = 0; i < 64; ++i) {
                const qsizetype entry = at + 1 + i * entrySize;
                table.append(entrySize == 1 ? uchar(segment.Payload[entry])
                                            : uchar(segment.Payload[entry]) << 8 | uchar(segment.Payload[entry + 1]));
            }
            at += 1 + 64 * entrySize;
        }
    }
    return tables;
}

// Natural (row-major) index of each zigzag position of an 8 x 8 block.
QList<int> ZigzagOrder()
{
    QList<int> order;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        for (int i = 0; i <= diagonal; ++i) {
            // Even diagonals run upwards and odd ones downwards. Diagonal 0 gives index 0,
            // diagonal 1 gives 1 and 8, diagonal 2 gives 16, 9 and 2.
            const int row = diagonal % 2 == 0 ? diagonal - i : i;
            const int column = diagonal - row;
            // From diagonal 8 on, part of each diagonal lies outside the 8 x 8 block and is
            // skipped, which leaves exactly 64 positions.
            if (row < 8 && column < 8)
                order.append(row * 8 + column);
        }
    }
    return order;
}

// The example tables of the JPEG standard that libjpeg scales by quality, in natural order.
const int LuminanceTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const int ChrominanceTable[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// A table scaled for quality 90 (scale factor 20 %) and limited to baseline's 1..255, in zigzag order.
QList<int> Quality90(const int (&table)[64])
{
    QList<int> scaled;
    // Adding 50 before dividing by 100 rounds to nearest: 16 becomes 370 / 100 = 3, and 99 becomes
    // 2030 / 100 = 20.
    for (int natural : ZigzagOrder())
        scaled.append(std::clamp((table[natural] * 20 + 50) / 100, 1, 255));
    return scaled;
}

// Compares the three colour channels one by one and ignores alpha, which VerifyFlat checks for
// itself.
bool Near(QRgb pixel, QColor expected, int tolerance)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance && std::abs(qGreen(pixel) - expected.green()) <= tolerance
           && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// Every pixel opaque and within tolerance of colour; the first failing pixel is reported.
void VerifyFlat(const QImage &image, QColor colour, int tolerance)
{
    // An image without pixels passes, so callers that care must check the size themselves. QFAIL
    // by default leaves only this helper: the failure is recorded, but the calling test runs on.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) != 255 || !Near(pixel, colour, tolerance))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(QColor::fromRgba(pixel).name(QColor::HexArgb), colour.name())));
        }
    }
}

// An empty result means that no TMorveltError was thrown, so a test can compare success and
// failure in the same way. Exceptions of other types pass through.
QString MessageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const TMorveltError &error) {
        return error.message();
    }
    return {};
}

} // namespace

// Most tests follow one path: build JPEG bytes in memory, write them with WriteFile, load them
// into a TJpegSegment, then compare what Decode, CompressedBytes or SaveToFile gives back. Loading
// reads just the header, so damage further on shows up only in Decode. A failed call must leave
// the object's earlier picture in place.
class TestJpegSegment : public QObject {
    Q_OBJECT

private slots:
    void init();
    void unchangedBytesWrittenBack();
    void assignKeepsTheLoadedProgression_data();
    void assignKeepsTheLoadedProgression();
    void assignEncodesQuality90BaselineTables_data();
    void assignEncodesQuality90BaselineTables();
    void largeRasterRoundTrips();
    void nullRasterLeavesObjectUnchanged();
    void unreadableHeaderLeavesObjectUnchanged_data();
    void unreadableHeaderLeavesObjectUnchanged();
    void unreadableFileRaisesFileError();
    void decodesAtScale_data();
    void decodesAtScale();
    void greyscaleDecodesToEqualChannels();
    void damagedPictureData_data();
    void damagedPictureData();
    void concurrentDecodesAgree();
    void scaleDenominatorFor_data();
    void scaleDenominatorFor();
    void segmentSizeLimit_data();
    void segmentSizeLimit();
    void decodeErrorsNameTheFile();
    void emptyObjectHoldsNothing();

private:
    QString WriteFile(const QString &name, const QByteArray &bytes) const;
    QByteArray ReadFile(const QString &name) const;
    std::unique_ptr<QTemporaryDir> Dir;
};

void TestJpegSegment::init()
{
    // Qt Test calls init before each test and each data row. Replacing the pointer deletes the
    // previous folder with its files, so fixed names such as good.jpg never meet leftovers.
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
}

QString TestJpegSegment::WriteFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = Dir->filePath(name);
    QFile file(path);
    // A fixture that cannot be written would make every later result meaningless, so the program
    // stops here instead of failing one check. The file is closed on return, before the caller
    // uses the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

QByteArray TestJpegSegment::ReadFile(const QString &name) const
{
    return FileSystem::ReadWholeFile(Dir->filePath(name));
}

void TestJpegSegment::unchangedBytesWrittenBack()
{
    // Quality 60 and a comment: any re-encoding would show in the bytes.
    TFixtureOptions options;
    options.Quality = 60;
    options.Comment = "kept as is";
    const QByteArray original = FlatRgbJpeg(QColor(30, 140, 200), 256, 256, options);
    TJpegSegment segment;
    segment.LoadFromFile(WriteFile(QStringLiteral("x0y0.jpg"), original));
    // A decode in between must not disturb the stored bytes that SaveToFile writes.
    segment.Decode(2);
    segment.SaveToFile(Dir->filePath(QStringLiteral("copy.jpg")));
    QCOMPARE(ReadFile(QStringLiteral("copy.jpg")), original);
    QCOMPARE(segment.CompressedBytes(), original);
}

void TestJpegSegment::assignKeepsTheLoadedProgression_data()
{
    // The progressions of the files loaded one after another into the same object; the last one
    // decides what Assign writes.
    QTest::addColumn<QList<bool>>("loadedProgressive");
    QTest::addColumn<bool>("writesProgressive");
    QTest::newRow("never loaded") << QList<bool>{} << false;
    QTest::newRow("baseline") << QList<bool>{false} << false;
    QTest::newRow("progressive") << QList<bool>{true} << true;
    QTest::newRow("progressive, then baseline") << QList<bool>{true, false} << false;
    QTest::newRow("baseline, then progressive") << QList<bool>{false, true} << true;
}

void TestJpegSegment::assignKeepsTheLoadedProgression()
{
    QFETCH(QList<bool>, loadedProgressive);
    QFETCH(bool, writesProgressive);
    TJpegSegment segment;
    for (bool progressive : loadedProgressive) {
        // Each pass overwrites the same file, so the object must hold what it needs from one load
        // and not depend on the file later.
        segment.LoadFromFile(WriteFile(QStringLiteral("source.jpg"),
                                       FlatRgbJpeg(Qt::darkGreen, progressive)));
        QCOMPARE(segment.Progressive(), progressive);
    }
    // The memory of the loaded file's progression survives later rasters.
    for (QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
        // The second raster replaces bytes that came from the first Assign, no longer from a file,
        // and must still be written with the loaded progression.
        QImage raster(256, 256, QImage::Format_RGB32);
        raster.fill(colour);
        segment.Assign(raster);
        QCOMPARE(segment.Progressive(), writesProgressive);
        segment.SaveToFile(Dir->filePath(QStringLiteral("written.jpg")));
        const QByteArray written = ReadFile(QStringLiteral("written.jpg"));
        QCOMPARE(written, segment.CompressedBytes());
        // Checked in the bytes as well, because Progressive() alone would not show what the
        // encoder really wrote.
        QCOMPARE(FrameSegment(written).Marker, writesProgressive ? 0xc2 : 0xc0);
        // A flat picture keeps its colour at any scale, so the 1/8 decode of 32 x 32 pixels is
        // enough. The tolerance of 4 allows for lossy coding.
        VerifyFlat(segment.Decode(8), colour, 4);
    }
}

void TestJpegSegment::assignEncodesQuality90BaselineTables_data()
{
    QTest::addColumn<QImage>("raster");
    QTest::addColumn<QColor>("colour");
    const QColor colour(200, 120, 40);
    QImage rgb(100, 60, QImage::Format_RGB32);
    rgb.fill(colour);
    QTest::newRow("32-bit raster") << rgb << colour;
    QTest::newRow("24-bit raster") << rgb.convertToFormat(QImage::Format_RGB888) << colour;
    QImage grey(100, 60, QImage::Format_Grayscale8);
    grey.fill(QColor(90, 90, 90));
    // A grey raster is still encoded with three components, as the shared check on Components()
    // demands.
    QTest::newRow("greyscale raster") << grey << QColor(90, 90, 90);
}

void TestJpegSegment::assignEncodesQuality90BaselineTables()
{
    QFETCH(QImage, raster);
    QFETCH(QColor, colour);
    TJpegSegment segment;
    // Loading a baseline file first settles the progression. Its size of 256 x 256 also differs
    // from the raster's 100 x 60, so dimensions left over from the load would be noticed.
    segment.LoadFromFile(WriteFile(QStringLiteral("source.jpg"), FlatRgbJpeg(Qt::white)));
    segment.Assign(raster);
    QCOMPARE(segment.Width(), 100);
    QCOMPARE(segment.Height(), 60);
    QCOMPARE(segment.Components(), 3);

    const QByteArray bytes = segment.CompressedBytes();
    const TMarkerSegment frame = FrameSegment(bytes);
    QCOMPARE(frame.Marker, 0xc0);
    // The frame payload starts with the precision, then two bytes each for height and width, which
    // puts the component count at index 5.
    QCOMPARE(int(uchar(frame.Payload[0])), 8); // sample precision
    QCOMPARE(int(uchar(frame.Payload[5])), 3); // components
    int precision = -1;
    const QMap<int, QList<int>> tables = QuantisationTables(bytes, precision);
    QCOMPARE(precision, 0);
    // A literal value from the stream, 16 scaled to 3, so that a mistake in Quality90 could not
    // hide a wrong table.
    QCOMPARE(tables.value(0).value(0), 3);
    QCOMPARE(tables.value(0), Quality90(LuminanceTable));
    QCOMPARE(tables.value(1), Quality90(ChrominanceTable));
    VerifyFlat(segment.Decode(), colour, 4);
}

void TestJpegSegment::largeRasterRoundTrips()
{
    // Busy stripes on a large raster: hundreds of kilobytes of output.
    QImage raster(1024, 768, QImage::Format_RGB32);
    for (int y = 0; y < raster.height(); ++y) {
        for (int x = 0; x < raster.width(); ++x) {
            // Swings between 27 and 227, which keeps the samples away from 0 and 255, where
            // clipping would add errors of its own.
            const auto wave = [](double phase) { return int(127.5 + 100 * std::sin(phase)); };
            raster.setPixel(x, y, qRgb(wave(x / 5.0), wave(y / 7.0), wave((x + y) / 11.0)));
        }
    }
    TJpegSegment segment;
    segment.Assign(raster);
    // The end marker shows that the output was written to its end, however often the buffer had to
    // grow.
    QVERIFY(segment.CompressedBytes().endsWith("\xff\xd9"));
    const QImage decoded = segment.Decode();
    QCOMPARE(decoded.size(), raster.size());
    int worst = 0;
    for (int y = 0; y < raster.height(); ++y) {
        for (int x = 0; x < raster.width(); ++x) {
            const QRgb a = raster.pixel(x, y), b = decoded.pixel(x, y);
            // Keeps the largest difference of any channel of any pixel, so a single misplaced
            // block is enough to exceed the limit.
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    }
    QVERIFY2(worst <= 24, qPrintable(QString::number(worst)));
}

void TestJpegSegment::nullRasterLeavesObjectUnchanged()
{
    const QByteArray original = FlatRgbJpeg(Qt::darkRed);
    TJpegSegment segment;
    segment.LoadFromBytes(original);
    // The text is libjpeg's own for a picture without pixels. The failed Assign must leave both
    // the bytes and the width as they were.
    QCOMPARE(MessageOf([&] { segment.Assign(QImage()); }), QStringLiteral("Empty JPEG image (DNL not supported)"));
    QCOMPARE(segment.CompressedBytes(), original);
    QCOMPARE(segment.Width(), 256);
}

void TestJpegSegment::unreadableHeaderLeavesObjectUnchanged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // The two numbers are the codes of the first letters, T and h.
    QTest::newRow("text file") << QByteArray("This is not a picture.\n")
                               << QStringLiteral("Not a JPEG file: starts with 0x54 0x68");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("Empty input file");
    const QByteArray header = HeaderPart(FlatRgbJpeg(Qt::gray));
    // The start marker and the JFIF segment take 20 bytes and the first quantisation table 69, so
    // byte 100 lies in the second table, before any frame.
    QTest::newRow("header cut in the tables") << header.left(100)
                                              << QStringLiteral("JPEG datastream contains no image");
    // Here the frame has been read, so the picture size is known, but the stream ends where the
    // scan should begin.
    QTest::newRow("header without a scan") << header.left(header.indexOf("\xff\xda"))
                                           << QStringLiteral("Invalid JPEG file structure: missing SOS marker");
}

void TestJpegSegment::unreadableHeaderLeavesObjectUnchanged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    TFixtureOptions progressive;
    progressive.Progressive = true;
    // Progressive and 128 x 64: values that differ from an empty object and from the other
    // fixtures, so a partial reset by the failed load would show.
    const QByteArray original = FlatRgbJpeg(Qt::magenta, 128, 64, progressive);
    TJpegSegment segment;
    segment.LoadFromFile(WriteFile(QStringLiteral("good.jpg"), original));
    const QString bad = WriteFile(QStringLiteral("bad.jpg"), bytes);
    // LoadFromFile puts the path in front of the decoder's message, while LoadFromBytes has no
    // name to give and passes the message on alone.
    QCOMPARE(MessageOf([&] { segment.LoadFromFile(bad); }), QStringLiteral("could not decode %1: %2").arg(bad, message));
    QCOMPARE(MessageOf([&] { segment.LoadFromBytes(bytes); }), message);

    QCOMPARE(segment.CompressedBytes(), original);
    QCOMPARE(segment.Width(), 128);
    QCOMPARE(segment.Height(), 64);
    QCOMPARE(segment.Components(), 3);
    QVERIFY(segment.Progressive());
    VerifyFlat(segment.Decode(), Qt::magenta, 4);
    // The progression of the good file is still what a new raster gets.
    segment.Assign(QImage(16, 16, QImage::Format_RGB32));
    // Assign is the only way to see the remembered progression at work, so the frame marker of the
    // new bytes is read.
    QCOMPARE(FrameSegment(segment.CompressedBytes()).Marker, 0xc2);
}

void TestJpegSegment::unreadableFileRaisesFileError()
{
    const QByteArray original = FlatRgbJpeg(Qt::cyan);
    TJpegSegment segment;
    segment.LoadFromFile(WriteFile(QStringLiteral("good.jpg"), original));
    const QString missing = Dir->filePath(QStringLiteral("missing.jpg"));
    const QString message = MessageOf([&] { segment.LoadFromFile(missing); });
    // Only the file name is required in the message; the wording of the system's reason is left
    // open.
    QVERIFY2(message.contains(QStringLiteral("missing.jpg")), qPrintable(message));
    QCOMPARE(segment.CompressedBytes(), original);
    QCOMPARE(segment.Width(), 256);
}

void TestJpegSegment::decodesAtScale_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("components");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("colour");
    const QColor red(230, 20, 20), green(20, 200, 60), blue(30, 40, 220), orange(200, 120, 40);
    QTest::newRow("full size") << FlatRgbJpeg(red) << 3 << false << 1 << QSize(256, 256) << red;
    QTest::newRow("1/2") << FlatRgbJpeg(green) << 3 << false << 2 << QSize(128, 128) << green;
    QTest::newRow("1/4") << FlatRgbJpeg(blue) << 3 << false << 4 << QSize(64, 64) << blue;
    QTest::newRow("1/8") << FlatRgbJpeg(orange) << 3 << false << 8 << QSize(32, 32) << orange;
    // Scaled sides round up: 250 / 8 = 31.25 becomes 32, and 130 / 8 = 16.25 becomes 17.
    QTest::newRow("odd size rounds up") << FlatRgbJpeg(orange, 250, 130) << 3 << false << 8 << QSize(32, 17) << orange;
    QTest::newRow("progressive 1/1") << FlatRgbJpeg(blue, true) << 3 << true << 1
                                     << QSize(256, 256) << blue;
    QTest::newRow("progressive 1/4") << FlatRgbJpeg(green, true) << 3 << true << 4
                                     << QSize(64, 64) << green;
    QTest::newRow("greyscale 1/2") << EncodeFixture(256, 256, JCS_GRAYSCALE, FlatSamples(256, 256, Pixel({77})))
                                   << 1 << false << 2 << QSize(128, 128) << QColor(77, 77, 77);
    // Adobe files store inverted inks: (200, 100, 50) of light, 128 left by the black ink.
    QTest::newRow("Adobe CMYK") << EncodeFixture(256, 256, JCS_CMYK, FlatSamples(256, 256, Pixel({200, 100, 50, 128})))
                                << 4 << false << 1 << QSize(256, 256) << QColor(100, 50, 25);
    // Without the Adobe marker the samples are amounts of ink, so light is 255 minus the sample:
    // 55, 155, 205 and 127 give 200, 100, 50 and 128. Multiplying by the black share, 200 * 128 /
    // 255, gives about 100, and the others 50 and 25, the same colour as the Adobe row.
    TFixtureOptions plain;
    plain.AdobeMarker = false;
    QTest::newRow("plain CMYK") << EncodeFixture(256, 256, JCS_CMYK, FlatSamples(256, 256, Pixel({55, 155, 205, 127})),
                                                 plain)
                                << 4 << false << 4 << QSize(64, 64) << QColor(100, 50, 25);
}

void TestJpegSegment::decodesAtScale()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, components);
    QFETCH(bool, progressive);
    QFETCH(int, denominator);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    TJpegSegment segment;
    segment.LoadFromFile(WriteFile(QStringLiteral("x1y1.jpg"), bytes));
    QCOMPARE(segment.Components(), components);
    QCOMPARE(segment.Progressive(), progressive);
    const QImage image = segment.Decode(denominator);
    // The format is the same for grey, RGB and CMYK sources, so callers need not look at
    // Components() before using the image.
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.size(), size);
    VerifyFlat(image, colour, 4);
}

void TestJpegSegment::greyscaleDecodesToEqualChannels()
{
    TJpegSegment segment;
    segment.LoadFromFile(WriteFile(QStringLiteral("grey.jpg"), GreyRampJpeg()));
    QCOMPARE(segment.Components(), 1);
    const QImage image = segment.Decode();
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(256, 256));
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The three channels must agree exactly, since they come from one sample; only the
            // distance from the ramp value x may be up to 4.
            if (qAlpha(pixel) != 255 || qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)
                || std::abs(qRed(pixel) - x) > 4)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3")
                                     .arg(x)
                                     .arg(y)
                                     .arg(QColor::fromRgba(pixel).name(QColor::HexArgb))));
        }
    }
}

void TestJpegSegment::damagedPictureData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // empty when the picture is whole
    QTest::addColumn<QByteArray>("whole"); // the undamaged file the picture must then equal
    const QByteArray baseline = NoiseJpeg();
    const QByteArray header = HeaderPart(baseline);
    // The 2 bytes taken off are the end marker, so positions computed from scan always lie within
    // the coded data.
    const qsizetype scan = baseline.size() - 2 - header.size(); // the entropy-coded data before the end marker
    // Holds no 0xff byte, so the decoder cannot mistake any part of it for a marker.
    const QByteArray garbage(300, '\x55');
    const QString endOfFile = QStringLiteral("Premature end of JPEG file");
    // Damage that leaves pixels undecoded or wrong.
    QTest::newRow("cut just after the scan header") << header << endOfFile << QByteArray();
    QTest::newRow("cut at a tenth of the scan") << baseline.left(header.size() + scan / 10) << endOfFile << QByteArray();
    QTest::newRow("cut in half") << baseline.left(baseline.size() / 2) << endOfFile << QByteArray();
    QTest::newRow("cut before the end marker") << baseline.left(baseline.size() - 2) << endOfFile << QByteArray();
    TFixtureOptions progressive;
    progressive.Progressive = true;
    const QByteArray progressiveNoise = NoiseJpeg(progressive);
    QTest::newRow("progressive, cut in half") << progressiveNoise.left(progressiveNoise.size() / 2) << endOfFile
                                              << QByteArray();
    // Four stuffed 0xff bytes: 32 one-bits in a row, a code no Huffman table has. (JPEG has no checksum:
    // most flips elsewhere decode to wrong pixels unnoticed, or leave bytes over before the end marker.)
    QTest::newRow("bytes flipped in the scan")
        << QByteArray(baseline).replace(header.size() + scan - 200, 8, QByteArray("\xff\x00\xff\x00\xff\x00\xff\x00", 8))
        << QStringLiteral("Corrupt JPEG data: bad Huffman code") << QByteArray();
    // The marker cuts the scan at its middle; the rest of the data is still there but no longer
    // belongs to the picture.
    QTest::newRow("end marker inside the scan")
        << QByteArray(baseline).insert(header.size() + scan / 2, QByteArray("\xff\xd9", 2))
        << QStringLiteral("Corrupt JPEG data: premature end of data segment") << QByteArray();
    TFixtureOptions restarts;
    restarts.RestartInterval = 16;
    const QByteArray withRestarts = NoiseJpeg(restarts);
    // The search starts behind the header. Within coded data a 0xff byte is followed by a stuffed
    // zero, so 0xff 0xd0 can only be the first restart marker.
    const qsizetype firstRestart = withRestarts.indexOf(QByteArray("\xff\xd0", 2), HeaderPart(withRestarts).size());
    // Only the second byte of the marker is replaced, turning restart 0 into restart 5 without
    // moving any data.
    QTest::newRow("wrong restart marker")
        << QByteArray(withRestarts).replace(firstRestart + 1, 1, "\xd5")
        << QStringLiteral("Corrupt JPEG data: found marker 0xd5 instead of RST0") << QByteArray();
    QTest::newRow("garbage without markers") << header + garbage << endOfFile << QByteArray();
    // The start marker of the second file ends the data of the first one early; its yellow pixels
    // must not end up in the picture.
    QTest::newRow("another file inside the picture data")
        << header + garbage + FlatRgbJpeg(Qt::yellow) << QStringLiteral("Corrupt JPEG data: premature end of data segment")
        << QByteArray();
    QTest::newRow("stray marker in the picture data")
        << header + garbage + "\xff\x4d" + garbage << QStringLiteral("Corrupt JPEG data: premature end of data segment")
        << QByteArray();
    // Bytes the decoder skips between two markers: every pixel is still decoded.
    QTest::newRow("bytes before the end marker")
        << baseline.left(baseline.size() - 2) + "\x12\x34\x56" + baseline.right(2) << QString() << baseline;
}

void TestJpegSegment::damagedPictureData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(QByteArray, whole);
    TJpegSegment segment;
    const QString path = WriteFile(QStringLiteral("damaged.jpg"), bytes);
    // This must succeed even for the damaged files, because their headers are intact.
    segment.LoadFromFile(path);
    QCOMPARE(segment.Width(), 256);
    TJpegSegment undamaged;
    if (!whole.isEmpty())
        undamaged.LoadFromBytes(whole);
    // The message names the file the bytes came from.
    const QString named = message.isEmpty() ? QString() : QStringLiteral("could not decode %1: %2").arg(path, message);
    // Each scale is tried, since a smaller one must not get away with skipping the damaged part.
    for (int denominator : {1, 2, 4, 8}) {
        // Stays null when Decode throws, because the assignment in the lambda never happens. The
        // last check relies on that to show that no partial picture gets out.
        QImage picture;
        QCOMPARE(MessageOf([&] { picture = segment.Decode(denominator); }), named);
        if (message.isEmpty())
            QVERIFY(picture == undamaged.Decode(denominator));
        else
            QVERIFY(picture.isNull());
    }
}

void TestJpegSegment::concurrentDecodesAgree()
{
    TJpegSegment loaded;
    loaded.LoadFromFile(WriteFile(QStringLiteral("ramp.jpg"), GreyRampJpeg()));
    // The threads see the object through a const reference, so they can call only const methods on
    // it.
    const TJpegSegment &segment = loaded;
    const QList<int> denominators{1, 2, 4, 8};
    QList<QImage> expected;
    // Decoded one after another first, as the reference for the parallel results.
    for (int denominator : denominators)
        expected.append(segment.Decode(denominator));
    QList<int> work;
    // 50 rounds of four scales give 200 decodes of one shared object, with different scales
    // running side by side.
    for (int round = 0; round < 50; ++round)
        work.append(denominators);
    const QList<QImage> decoded =
        QtConcurrent::blockingMapped(work, [&segment](int denominator) { return segment.Decode(denominator); });
    // blockingMapped returns results in the order of its input, so entry i belongs to scale i % 4.
    for (qsizetype i = 0; i < work.size(); ++i)
        QVERIFY(decoded[i] == expected[i % denominators.size()]);
}

void TestJpegSegment::scaleDenominatorFor_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("cellSize");
    QTest::addColumn<int>("denominator");
    // The largest reduction that still covers the cell wins. At 256 pixels, 1/8 gives 32, enough
    // for a cell of 32; a cell of 33 needs 1/4, which gives 64.
    for (auto [cell, denominator] : {std::pair{16, 8}, {32, 8}, {33, 4}, {64, 4}, {65, 2}, {128, 2}, {129, 1}, {256, 1}})
        QTest::addRow("256 wide, cell %d", cell) << 256 << cell << denominator;
    // Scaled widths round up: 250 / 8 covers 32 pixels.
    for (auto [cell, denominator] : {std::pair{32, 8}, {33, 4}, {63, 4}, {64, 2}, {125, 2}, {126, 1}})
        QTest::addRow("250 wide, cell %d", cell) << 250 << cell << denominator;
}

void TestJpegSegment::scaleDenominatorFor()
{
    QFETCH(int, width);
    QFETCH(int, cellSize);
    QFETCH(int, denominator);
    TJpegSegment segment;
    segment.LoadFromBytes(FlatRgbJpeg(Qt::black, width, width));
    QCOMPARE(segment.ScaleDenominatorFor(cellSize, cellSize), denominator);
    // The decoded picture may be larger than the cell but never smaller, so it is only ever scaled
    // down for display.
    QVERIFY(segment.Decode(denominator).width() >= cellSize);
    // Adding the denominator less 1 rounds up in integer division: (250 + 7) / 8 = 32.
    QCOMPARE(segment.DecodeToCover(cellSize, cellSize).width(), (width + denominator - 1) / denominator);
    // The other side counts as well: a picture 8 rows high is decoded whole to cover 8 rows.
    TJpegSegment flat;
    flat.LoadFromBytes(FlatRgbJpeg(Qt::black, width, 8));
    // Half of 8 rows would be 4, too few, so the height forces full size whatever the width
    // allows.
    QCOMPARE(flat.ScaleDenominatorFor(cellSize, 8), 1);
}

void TestJpegSegment::segmentSizeLimit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("refused");
    // 4096 is still accepted. The other side stays at 16 in all rows, so the limit must apply to
    // each side and not to the pixel count.
    QTest::newRow("4096 a side") << QSize(4096, 16) << false;
    QTest::newRow("4097 wide") << QSize(4097, 16) << true;
    QTest::newRow("4097 high") << QSize(16, 4097) << true;
}

void TestJpegSegment::segmentSizeLimit()
{
    // Refused from the header, before any decoding, at every scale; the same bytes as a picture that is
    // no segment decode.
    QFETCH(QSize, size);
    QFETCH(bool, refused);
    const QByteArray bytes = FlatRgbJpeg(Qt::black, size.width(), size.height());
    const QString path = WriteFile(QStringLiteral("x15y0.jpg"), bytes);
    TJpegSegment segment;
    // Loading an oversized file succeeds and reports its width; only Decode refuses it.
    segment.LoadFromFile(path);
    QCOMPARE(segment.Width(), size.width());
    const QString message = refused ? QStringLiteral("segment %1 is %2 × %3 pixels").arg(path).arg(size.width()).arg(size.height())
                                    : QString();
    for (int denominator : {1, 8})
        QCOMPARE(MessageOf([&] { segment.Decode(denominator); }), message);
    // DecodeJpegPicture takes the same bytes without the segment limit: 4097 pixels at 1/8 give
    // (4097 + 7) / 8 = 513.
    QCOMPARE(DecodeJpegPicture(bytes, path, 8).size(), QSize((size.width() + 7) / 8, (size.height() + 7) / 8));
}

void TestJpegSegment::decodeErrorsNameTheFile()
{
    const QByteArray text("this is no picture");
    const QString path = WriteFile(QStringLiteral("x5y2.jpg"), text);
    TJpegSegment segment;
    const QString fromFile = MessageOf([&] { segment.LoadFromFile(path); });
    const QString fromMemory = MessageOf([&] { segment.LoadFromBytes(text); });
    QVERIFY2(fromMemory.startsWith(QStringLiteral("Not a JPEG file")), qPrintable(fromMemory));
    QCOMPARE(fromFile, QStringLiteral("could not decode %1: %2").arg(path, fromMemory));
    // Given a path, the free function words its error just as LoadFromFile does, although it gets
    // the bytes from memory.
    QCOMPARE(MessageOf([&] { DecodeJpegPicture(text, path); }), fromFile);
}

void TestJpegSegment::emptyObjectHoldsNothing()
{
    const TJpegSegment segment;
    QVERIFY(segment.IsEmpty());
    QCOMPARE(segment.Width(), 0);
    QCOMPARE(segment.Height(), 0);
    // Without a picture there is nothing to reduce, so the answer is 1, full size, and not an
    // error.
    QCOMPARE(segment.ScaleDenominatorFor(16, 16), 1);
    const QString path = Dir->filePath(QStringLiteral("x0y0.jpg"));
    // Only the presence of a message is checked, not its text. The failed save must not leave an
    // empty file behind either.
    QVERIFY(!MessageOf([&] { segment.SaveToFile(path); }).isEmpty());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!MessageOf([&] { segment.Decode(); }).isEmpty());
}

QTEST_MAIN(TestJpegSegment)
#include "tst_jpegsegment.moc"
