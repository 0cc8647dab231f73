// The band-by-band JPEG writer: the same bytes as one encode of the whole raster, whatever the bands,
// and no file (and an older file untouched) until the picture is complete.

#include "JpegInspect.h"
#include "TestChecks.h"
#include "platform/FileSystem.h"
#include "platform/JpegBandWriter.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A picture with detail in every direction, so any misplaced row or column changes the encoding.
QImage Pattern(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 5) % 256, (x * y / 3) % 256));
    return picture;
}

// The last band is cut to the rows that remain: 517 rows in bands of 100 give five full bands and
// one of 17. Commit has to come last, once every row has been handed over.
void WriteInBands(const QString &path, const QImage &picture, int bandHeight)
{
    TJpegBandWriter writer(path, picture.width(), picture.height());
    for (int top = 0; top < picture.height(); top += bandHeight)
        writer.WriteBand(picture.copy(0, top, picture.width(), std::min(bandHeight, picture.height() - top)));
    writer.Commit();
}

} // namespace

class TestJpegBandWriter : public QObject {
    Q_OBJECT

private slots:
    void sameBytesAsOneEncode_data();
    void sameBytesAsOneEncode();
    void nothingWrittenUntilComplete();
    void aFailedWriteGivesTheSystemsReason();
    void refusals_data();
    void refusals();

private:
    // Shared by the tests of this class, so each uses file names of its own. The refusal rows
    // depend on that, because they check that no file exists under their name afterwards.
    QTemporaryDir Dir;
};

void TestJpegBandWriter::sameBytesAsOneEncode_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("bandHeight");
    QTest::newRow("segment rows") << QSize(512, 768) << 256;
    // Neither the band height nor the picture sides are multiples of 8. A band of 100 rows ends 4
    // rows into a block row, so the writer has to carry rows over into the next band.
    QTest::newRow("bands across block rows") << QSize(300, 517) << 100;
    QTest::newRow("single rows") << QSize(77, 41) << 1;
    QTest::newRow("one band") << QSize(256, 256) << 256;
}

void TestJpegBandWriter::sameBytesAsOneEncode()
{
    QFETCH(QSize, size);
    QFETCH(int, bandHeight);
    const QImage picture = Pattern(size.width(), size.height());
    const QString path = Dir.filePath(QStringLiteral("banded.jpg"));
    WriteInBands(path, picture, bandHeight);

    TJpegSegment whole;
    // This object never loaded a file, so Assign encodes it as baseline, the form the banded file
    // must match byte for byte.
    whole.Assign(picture);
    const QByteArray written = FileSystem::ReadWholeFile(path);
    QCOMPARE(written, whole.CompressedBytes());
    // Equal bytes would not show a setting that changed in both encoders at once, so the header is
    // checked against fixed expectations as well.
    const TJpegMarkers markers = InspectJpeg(written);
    QVERIFY(markers.Baseline);
    QCOMPARE(markers.Components, 3);
    QCOMPARE(QSize(markers.Width, markers.Height), size);
    QCOMPARE(markers.FirstQuantTable, StandardLuminanceTable(90));
}

void TestJpegBandWriter::nothingWrittenUntilComplete()
{
    // A folder of its own, because the test lists everything in it and files of the other tests
    // would spoil the comparison.
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.jpg"));
    FileSystem::WriteFileAtomically(path, "the earlier picture");
    {
        // The block destroys the writer before the folder is listed. Any working file must be gone
        // by then, and the listing includes hidden ones.
        TJpegBandWriter writer(path, 64, 64);
        writer.WriteBand(Pattern(64, 32));
        // Only 32 of the 64 rows have arrived, so Commit must throw and leave the earlier file in
        // place.
        QVERIFY_THROWS_EXCEPTION(TMorveltError, writer.Commit()); // half the rows
    }
    QCOMPARE(FileSystem::ReadWholeFile(path), QByteArray("the earlier picture"));
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left == QStringList{QStringLiteral("kept.jpg")}, qPrintable(left.join(u' ')));
}

void TestJpegBandWriter::aFailedWriteGivesTheSystemsReason()
{
    const QString path = Dir.filePath(QStringLiteral("limited.jpg"));
    // The encoded picture needs far more than 4096 bytes, so a write fails partway. The message
    // has to carry the system's reason along with the path in native form.
    const QString message = ErrorMessageUnderFileSizeLimit(4096, [&] { WriteInBands(path, Pattern(512, 512), 64); });
    QCOMPARE(message, QStringLiteral("could not write %1: File too large").arg(QDir::toNativeSeparators(path)));
    QVERIFY(!QFile::exists(path));
}

void TestJpegBandWriter::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("band");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing folder") << QStringLiteral("missing/picture.jpg") << QSize(16, 16) << QSize(16, 16)
                                    << QStringLiteral("could not write ");
    // 65501 is the first width past the limit of 65500, and the height is kept at 8 to hold the
    // raster small.
    QTest::newRow("wider than JPEG allows") << QStringLiteral("wide.jpg") << QSize(65501, 8) << QSize(65501, 8)
                                            << QStringLiteral("a JPEG picture is 1 to 65500 pixels a side, not 65501 x 8");
    QTest::newRow("band of another width") << QStringLiteral("narrow.jpg") << QSize(16, 16) << QSize(15, 16)
                                           << QStringLiteral("a band of 15 x 16 pixels does not fit the 16 x 16 picture at row 0");
    // The width fits here; 17 rows offered at row 0 exceed the 16 of the picture.
    QTest::newRow("more rows than the picture") << QStringLiteral("tall.jpg") << QSize(16, 16) << QSize(16, 17)
                                                << QStringLiteral("a band of 16 x 17 pixels does not fit");
}

void TestJpegBandWriter::refusals()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QSize, band);
    QFETCH(QString, message);
    const QString path = Dir.filePath(name);
    // The error may come from the constructor, WriteBand or Commit. The test accepts any of them
    // and compares only the start of the message, so the system's own text after it may vary.
    try {
        TJpegBandWriter writer(path, size.width(), size.height());
        writer.WriteBand(Pattern(band.width(), band.height()));
        writer.Commit();
        QFAIL("no error");
    } catch (const TMorveltError &error) {
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
    }
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestJpegBandWriter)
#include "tst_jpegbandwriter.moc"
