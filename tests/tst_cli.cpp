// morvelt-cli create and check on a real photograph, a real tile store and the test catalogue.

#include "JpegInspect.h"
#include "CliRun.h"
#include "PictureFiles.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"
#include "platform/JpegBandWriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

constexpr int ImageId = 930001;
const QString Photograph = QStringLiteral(MORVELT_TEST_PHOTOGRAPH);

// The JPEG with its Exif blocks replaced by one that only says the picture is to be turned a quarter
// (orientation 6): such a picture is read whole, by Qt's reader, which turns it.
QByteArray TurnedJpeg(const QByteArray &jpeg)
{
    static const char exif[] = "\xff\xe1\x00\x22" "Exif\0\0" "MM\0\x2a\0\0\0\x08" "\0\x01"
                               "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0" "\0\0\0\0";
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff && uchar(jpeg[at + 1]) == 0xe1)
        at += 2 + uchar(jpeg[at + 2]) * 256 + uchar(jpeg[at + 3]);
    return jpeg.left(2) + QByteArray(exif, sizeof exif - 1) + jpeg.mid(at);
}

// The gradient picture of the memory test at (x, y): red across, green down.
QRgb Gradient(double x, double y, QSize size)
{
    return qRgb(int(std::lround(x * 255 / (size.width() - 1))), int(std::lround(y * 255 / (size.height() - 1))), 96);
}

// A kind of picture file create reads, and how the gradient is stored in it: as colour or, in a grey
// or palette PNG, as the grey of its red.
struct TPictureKind {
    enum { YCbCrJpeg, CmykJpeg, YcckJpeg, Png } Format = YCbCrJpeg;
    TPngLayout Layout;
};

TPictureKind PngKind(int colourType, int bitDepth, bool interlaced = false)
{
    TPictureKind kind{TPictureKind::Png, {}};
    kind.Layout.ColourType = colourType;
    kind.Layout.BitDepth = bitDepth;
    kind.Layout.Interlaced = interlaced;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i < 256; ++i)
            kind.Layout.Palette.append(png_color{png_byte(i), png_byte(i), png_byte(i)});
    return kind;
}

// Whether a PNG stores the gradient as colour samples (not grey, not palette indexes).
bool StoresColour(const TPngLayout &layout)
{
    return layout.ColourType == PNG_COLOR_TYPE_RGB || layout.ColourType == PNG_COLOR_TYPE_RGB_ALPHA;
}

bool ShowsGrey(const TPictureKind &kind)
{
    return kind.Format == TPictureKind::Png && !StoresColour(kind.Layout);
}

// Puts the gradient's row y into a PNG row: grey (or a palette index) from red, 16-bit samples with
// the same value in both bytes, alpha varying across (to be dropped).
void FillPngRow(const TPngLayout &layout, int y, QSize size, unsigned char *samples)
{
    const bool wide = layout.BitDepth == 16;
    for (int x = 0; x < size.width(); ++x) {
        const QRgb colour = Gradient(x, y, size);
        std::vector<int> values{qRed(colour)};
        if (StoresColour(layout))
            values = {qRed(colour), qGreen(colour), qBlue(colour)};
        if (layout.ColourType & PNG_COLOR_MASK_ALPHA)
            values.push_back((x * 7) % 256);
        for (int value : values) {
            *samples++ = uchar(value);
            if (wide)
                *samples++ = uchar(value);
        }
    }
}

void WriteGradientPicture(const QString &path, QSize size, const TPictureKind &kind)
{
    if (kind.Format == TPictureKind::Png) {
        WritePng(path, size, kind.Layout, [&](int y, unsigned char *samples) { FillPngRow(kind.Layout, y, size, samples); });
        return;
    }
    if (kind.Format != TPictureKind::YCbCrJpeg) {
        // The inks that Qt's arithmetic (each ink times the inverted black) shows as the gradient.
        WriteCmykJpeg(path, size, kind.Format == TPictureKind::YcckJpeg, [&](int y, unsigned char *samples) {
            for (int x = 0; x < size.width(); ++x, samples += 4) {
                const QRgb colour = Gradient(x, y, size);
                samples[0] = uchar(qRed(colour));
                samples[1] = uchar(qGreen(colour));
                samples[2] = uchar(qBlue(colour));
                samples[3] = 255;
            }
        });
        return;
    }
    TJpegBandWriter writer(path, size.width(), size.height());
    QImage band(size.width(), 256, QImage::Format_RGB32);
    for (int top = 0; top < size.height(); top += band.height()) {
        const int rows = std::min(band.height(), size.height() - top);
        for (int row = 0; row < rows; ++row) {
            auto *line = reinterpret_cast<QRgb *>(band.scanLine(row));
            for (int x = 0; x < size.width(); ++x)
                line[x] = Gradient(x, top + row, size);
        }
        writer.WriteBand(rows == band.height() ? band : band.copy(0, 0, size.width(), rows));
    }
    writer.Commit();
}

} // namespace

Q_DECLARE_METATYPE(TPictureKind)

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void createsAWellFormedPyramidFromAPhotograph();
    void checkNamesTheMissingParent();
    void refusals_data();
    void refusals();
    void helpAndUsage_data();
    void helpAndUsage();
    void missingParameterFileIsNamed();
    void outOfMemoryIsAMessage();
    void createsAPictureLargerThanItsMemory_data();
    void createsAPictureLargerThanItsMemory();
    void scalesAPictureLargerThanTheBottomLevel();
    void interruptedCreateLeavesItsIdFree();

private:
    TCliRun Cli(const QStringList &args, const QString &workingDir = {},
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) const;
    QString ImageFolder() const { return Work.FilePath(QString::number(ImageId)); }

    TCliWorkFolder Work;
};

TCliRun TestCli::Cli(const QStringList &args, const QString &workingDir, const QProcessEnvironment &environment) const
{
    return RunCli(args, workingDir.isEmpty() ? Work.Path() : workingDir, environment);
}

void TestCli::initTestCase()
{
    QVERIFY2(QFile::exists(Photograph), "the demo photograph is installed by scripts/setup");
    TestCatalogue::DeleteImage(ImageId);
    const QByteArray photograph = FileSystem::ReadWholeFile(Photograph);
    FileSystem::WriteFileAtomically(Work.FilePath(QStringLiteral("cut.jpg")), photograph.left(photograph.size() / 2));
    FileSystem::WriteFileAtomically(Work.FilePath(QStringLiteral("marker.jpg")),
                                    QByteArray(photograph).insert(photograph.size() / 3, "\xff\xd9"));
    const QString png = Work.FilePath(QStringLiteral("cut.png"));
    WriteGradientPicture(png, QSize(300, 200), PngKind(PNG_COLOR_TYPE_RGB, 8));
    QVERIFY(QFile::resize(png, QFileInfo(png).size() / 2));
}

void TestCli::cleanupTestCase()
{
    TestCatalogue::DeleteImage(ImageId);
}

void TestCli::createsAWellFormedPyramidFromAPhotograph()
{
    const QImage photo(Photograph);
    QCOMPARE(photo.size(), QSize(6028, 3391));

    const TCliRun create = Cli({QStringLiteral("create"), Photograph, ImageFolder()});
    QVERIFY2(create.Status == 0, qPrintable(create.Err));

    // Six levels: 256 · 2^5 = 8192 is the first bottom side that covers 6028 pixels.
    const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
    QCOMPARE(rows.size(), 6);
    for (int k = 0; k < 6; ++k) {
        QCOMPARE(rows[k], (TLevelRow{rows[k].Id, k, 1 << k, 1 << k, 256, 256}));
        if (k > 0)
            QVERIFY(rows[k].Id > rows[k - 1].Id);
    }

    // Every level holds exactly the segments the picture covers: at level k the picture is
    // 6028 · 2^(k-5) by 3391 · 2^(k-5) pixels at the top-left of the square.
    const QList<int> quality90 = StandardLuminanceTable(90);
    for (int k = 0; k < 6; ++k) {
        const QDir level(ImageFolder() + QStringLiteral("/L%1").arg(rows[k].Id));
        QVERIFY(level.exists());
        const double scale = std::ldexp(1.0, k - 5);
        const int columns = int(std::ceil(std::lround(6028 * scale) / 256.0));
        const int lines = int(std::ceil(std::lround(3391 * scale) / 256.0));
        QStringList expected;
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < columns; ++x)
                expected.append(QStringLiteral("x%1y%2.jpg").arg(x).arg(y));
        QStringList actual = level.entryList(QDir::Files | QDir::Hidden);
        expected.sort();
        actual.sort();
        QCOMPARE(actual, expected);
        for (const QString &name : {expected.first(), expected.last()}) {
            const TJpegMarkers markers = InspectJpeg(FileSystem::ReadWholeFile(level.filePath(name)));
            QVERIFY(markers.Baseline);
            QCOMPARE(markers.Components, 3);
            QCOMPARE(QSize(markers.Width, markers.Height), QSize(256, 256));
            QCOMPARE(markers.FirstQuantTable, quality90);
        }
    }

    // The bottom-right segment of the bottom level is covered 140 × 63 pixels; the rest is white,
    // and the covered part shows the photograph.
    const QImage corner(ImageFolder() + QStringLiteral("/L%1/x23y13.jpg").arg(rows[5].Id));
    QCOMPARE(corner.size(), QSize(256, 256));
    QVERIFY(qGray(corner.pixel(200, 200)) > 245);
    QVERIFY(qGray(corner.pixel(139, 30)) < 245 || qGray(corner.pixel(60, 30)) < 245);
    // The bottom level is the photograph pixel for pixel.
    const QImage first(ImageFolder() + QStringLiteral("/L%1/x3y2.jpg").arg(rows[5].Id));
    const QColor original = photo.pixelColor(3 * 256 + 100, 2 * 256 + 100);
    const QColor stored = first.pixelColor(100, 100);
    QVERIFY2(std::abs(original.red() - stored.red()) < 40 && std::abs(original.green() - stored.green()) < 40,
             qPrintable(QStringLiteral("%1 vs %2").arg(original.name(), stored.name())));

    const TCliRun check = Cli({QStringLiteral("check"), ImageFolder()});
    QCOMPARE(check.Status, 0);
    QCOMPARE(check.Out.trimmed(), QStringLiteral("Check done. No Errors. Image is wellformed."));
}

void TestCli::checkNamesTheMissingParent()
{
    const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
    QVERIFY2(rows.size() == 6, "needs the image of createsAWellFormedPyramidFromAPhotograph");
    const QString parent = ImageFolder() + QStringLiteral("/L%1/x2y1.jpg").arg(rows[3].Id);
    const QByteArray kept = FileSystem::ReadWholeFile(parent);
    QVERIFY(QFile::remove(parent));
    const TCliRun check = Cli({QStringLiteral("check"), ImageFolder()});
    FileSystem::WriteFileAtomically(parent, kept);
    QCOMPARE(check.Status, 1);
    QVERIFY2(check.Out.contains(QLatin1String("check error: there is empty segment for the next level")), qPrintable(check.Out));
    QVERIFY2(check.Out.contains(QLatin1String("level 3, cell (2; 1)")), qPrintable(check.Out));
}

void TestCli::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("image id with catalogue rows")
        << QStringList{QStringLiteral("create"), Photograph, QStringLiteral("elsewhere/%1").arg(ImageId)}
        << QStringLiteral("image %1 already has levels in the catalogue").arg(ImageId);
    QTest::newRow("folder name not a number")
        << QStringList{QStringLiteral("create"), Photograph, QStringLiteral("pictures")}
        << QStringLiteral("the folder name must be the image number, such as 1001: %1").arg(Work.FilePath(QStringLiteral("pictures")));
    QTest::newRow("picture unreadable") << QStringList{QStringLiteral("create"), QStringLiteral("MySQLParams.cfg"),
                                                       QStringLiteral("930002")}
                                        << QStringLiteral("could not read the picture");
    // Qt's reader alone would only warn and fill the missing part of the picture with grey.
    QTest::newRow("photograph cut in half")
        << QStringList{QStringLiteral("create"), QStringLiteral("cut.jpg"), QStringLiteral("930002")}
        << QStringLiteral("could not read the picture cut.jpg: Premature end of JPEG file");
    QTest::newRow("photograph with a marker inside its picture data")
        << QStringList{QStringLiteral("create"), QStringLiteral("marker.jpg"), QStringLiteral("930002")}
        << QStringLiteral("could not read the picture marker.jpg: Corrupt JPEG data: premature end of data segment");
    QTest::newRow("PNG cut in half")
        << QStringList{QStringLiteral("create"), QStringLiteral("cut.png"), QStringLiteral("930002")}
        << QStringLiteral("could not read the picture cut.png: Premature end of PNG file");
    QTest::newRow("check of an image without rows")
        << QStringList{QStringLiteral("check"), QStringLiteral("930003")} << QStringLiteral("no levels found");
}

void TestCli::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const TCliRun run = Cli(args);
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains(error), qPrintable(run.Err));
    QVERIFY(!QDir(Work.FilePath(QStringLiteral("930002"))).exists());
    QVERIFY(TestCatalogue::Levels(930002).isEmpty());
}

void TestCli::helpAndUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << "morvelt-cli create PICTURE FOLDER";
    QTest::newRow("no command") << QStringList{} << 2 << "no command given";
    QTest::newRow("unknown command") << QStringList{QStringLiteral("rebuild")} << 2 << "unknown command 'rebuild'";
    QTest::newRow("levels out of range")
        << QStringList{QStringLiteral("create"), Photograph, QStringLiteral("5"), QStringLiteral("--levels"), QStringLiteral("0")}
        << 2 << "--levels must be a whole number from 1 to 31, not '0'";
    QTest::newRow("create without folder") << QStringList{QStringLiteral("create"), Photograph} << 2
                                           << "create needs PICTURE and FOLDER";
}

void TestCli::helpAndUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, text);
    const TCliRun run = Cli(args);
    QCOMPARE(run.Status, status);
    QVERIFY2((run.Out + run.Err).contains(text), qPrintable(run.Out + run.Err));
}

void TestCli::missingParameterFileIsNamed()
{
    QTemporaryDir elsewhere;
    const TCliRun run = Cli({QStringLiteral("check"), QStringLiteral("77")}, elsewhere.path());
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains(QLatin1String("MySQLParams.cfg")), qPrintable(run.Err));
}

void TestCli::outOfMemoryIsAMessage()
{
    // A picture file of 8 TiB (sparse: it takes no disk space) that starts as a JPEG: holding it is more
    // memory than there is, and the allocation's exception must end as a message, not an abort.
    // Its orientation tag sends it through Qt's reader, which takes pictures whole.
    QFile huge(Work.FilePath(QStringLiteral("huge.jpg")));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    huge.write(TurnedJpeg(FileSystem::ReadWholeFile(Photograph).left(4096)));
    QVERIFY(huge.resize(qint64(8) << 40));
    huge.close();
    // Under AddressSanitizer a failing allocation returns nothing, as without it, instead of ending the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":allocator_may_return_null=1"));
    const TCliRun run = Cli({QStringLiteral("create"), huge.fileName(), QStringLiteral("930002")}, {}, environment);
    huge.remove();
    QCOMPARE(run.Status, 2);
    // The message is the last line (AddressSanitizer warns about the allocation before it).
    QCOMPARE(run.Err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last(), QStringLiteral("morvelt-cli: out of memory"));
    QVERIFY(!QDir(Work.FilePath(QStringLiteral("930002"))).exists());
    QVERIFY(TestCatalogue::Levels(930002).isEmpty());
}

void TestCli::createsAPictureLargerThanItsMemory_data()
{
    QTest::addColumn<TPictureKind>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("addressSpace"); // 0: no limit
    // 12000 × 10000 pixels are 480 MB as a raster; the tool may use 420 MB of address space.
    const QSize large(12000, 10000);
    const qint64 limit = qint64(420) << 20;
    QTest::newRow("large JPEG") << TPictureKind{} << large << limit;
    QTest::newRow("large CMYK JPEG") << TPictureKind{TPictureKind::CmykJpeg, {}} << large << limit;
    QTest::newRow("large PNG") << PngKind(PNG_COLOR_TYPE_RGB, 8) << large << limit;
    // Small pictures of the other kinds show the gradient as well; an interlaced PNG is read whole by Qt's reader.
    const QSize small(300, 200);
    QTest::newRow("YCCK JPEG") << TPictureKind{TPictureKind::YcckJpeg, {}} << small << qint64(0);
    QTest::newRow("grey PNG") << PngKind(PNG_COLOR_TYPE_GRAY, 8) << small << qint64(0);
    QTest::newRow("16-bit grey and alpha PNG") << PngKind(PNG_COLOR_TYPE_GRAY_ALPHA, 16) << small << qint64(0);
    QTest::newRow("16-bit RGB PNG") << PngKind(PNG_COLOR_TYPE_RGB, 16) << small << qint64(0);
    QTest::newRow("RGBA PNG") << PngKind(PNG_COLOR_TYPE_RGB_ALPHA, 8) << small << qint64(0);
    QTest::newRow("palette PNG") << PngKind(PNG_COLOR_TYPE_PALETTE, 8) << small << qint64(0);
    QTest::newRow("interlaced PNG") << PngKind(PNG_COLOR_TYPE_RGB_ALPHA, 8, true) << small << qint64(0);
}

void TestCli::createsAPictureLargerThanItsMemory()
{
    QFETCH(TPictureKind, kind);
    QFETCH(QSize, size);
    QFETCH(qint64, addressSpace);
#if defined(__SANITIZE_ADDRESS__)
    if (addressSpace > 0)
        QSKIP("AddressSanitizer reserves more address space than the limit leaves");
#endif
    const QString picture = Work.FilePath(kind.Format == TPictureKind::Png ? QStringLiteral("gradient.png") : QStringLiteral("gradient.jpg"));
    WriteGradientPicture(picture, size, kind);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2")); // arenas reserve 64 MB each
    const QString folder = Work.FilePath(QStringLiteral("930005"));
    const QStringList args{QStringLiteral("create"), picture, folder};
    const TCliRun create = addressSpace > 0 ? RunCliWithin(addressSpace, args, Work.Path(), environment) : Cli(args);
    QFile::remove(picture);
    QVERIFY2(create.Status == 0, qPrintable(create.Err));

    // Each level shows the gradient at its scale: a pixel of level k stands for the 2^(bottom-k) pixels
    // square of the picture around its centre; beyond the picture, white.
    const QList<TLevelRow> rows = TestCatalogue::Levels(930005);
    const int bottom = int(rows.size()) - 1;
    QCOMPARE(bottom, int(std::ceil(std::log2(std::max(size.width(), size.height()) / 256.0))));
    const auto expectPixel = [&](int k, int x, int y, QRgb expected) {
        const QImage segment(folder + QStringLiteral("/L%1/x%2y%3.jpg").arg(rows[k].Id).arg(x / 256).arg(y / 256));
        const QRgb stored = segment.pixel(x % 256, y % 256);
        const bool near = std::abs(qRed(stored) - qRed(expected)) <= 4 && std::abs(qGreen(stored) - qGreen(expected)) <= 4 &&
                          std::abs(qBlue(stored) - qBlue(expected)) <= 4;
        QVERIFY2(near, qPrintable(QStringLiteral("level %1 pixel (%2; %3): %4, expected %5")
                                      .arg(k).arg(x).arg(y).arg(QColor(stored).name(), QColor(expected).name())));
    };
    for (int k : {bottom, bottom / 2, 0}) {
        const int scale = 1 << (bottom - k);
        for (const QPointF at : {QPointF(0.435, 0.266), QPointF(0.917, 0.95)}) {
            const QPoint pixel(int(at.x() * size.width()) / scale, int(at.y() * size.height()) / scale);
            const QRgb colour = Gradient((pixel.x() + 0.5) * scale - 0.5, (pixel.y() + 0.5) * scale - 0.5, size);
            expectPixel(k, pixel.x(), pixel.y(), ShowsGrey(kind) ? qRgb(qRed(colour), qRed(colour), qRed(colour)) : colour);
        }
        expectPixel(k, size.width() / scale + 10, size.height() / 2 / scale, qRgb(255, 255, 255));
    }
    TestCatalogue::DeleteImage(930005);
    QDir(folder).removeRecursively();
}

void TestCli::scalesAPictureLargerThanTheBottomLevel()
{
    // Two levels: the photograph is scaled down to 512 × 288 and shows as Qt's smooth scaling shows it
    // (the top row of segments is compared).
    const QString folder = Work.FilePath(QStringLiteral("930006"));
    const TCliRun create = Cli({QStringLiteral("create"), Photograph, folder, QStringLiteral("--levels"), QStringLiteral("2")});
    QVERIFY2(create.Status == 0, qPrintable(create.Err));
    const QList<TLevelRow> rows = TestCatalogue::Levels(930006);
    QCOMPARE(rows.size(), 2);
    const QImage expected = QImage(Photograph).scaled(512, 288, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 difference = 0;
    for (int x = 0; x < 2; ++x) {
        const QImage segment(folder + QStringLiteral("/L%1/x%2y0.jpg").arg(rows[1].Id).arg(x));
        for (int row = 0; row < 256; ++row)
            for (int column = 0; column < 256; ++column) {
                const QRgb a = segment.pixel(column, row);
                const QRgb b = expected.pixel(256 * x + column, row);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
    }
    const double meanDifference = double(difference) / (2 * 256 * 256 * 3);
    QVERIFY2(meanDifference < 3, qPrintable(QString::number(meanDifference)));
    QCOMPARE(QDir(folder + QStringLiteral("/L%1").arg(rows[1].Id)).entryList(QDir::Files).size(), 4);
    TestCatalogue::DeleteImage(930006);
    QDir(folder).removeRecursively();
}

void TestCli::interruptedCreateLeavesItsIdFree()
{
    // Killed at any instant, create leaves the whole image with its rows or neither rows nor anything
    // that blocks its id: the next create of the id succeeds and leaves nothing of the killed one.
    constexpr int Id = 930004;
    const QString folder = Work.FilePath(QString::number(Id));
    const QString buildFolder = Work.FilePath(QStringLiteral(".%1.building").arg(Id));
    const auto createAgain = [&] {
        const TCliRun again = Cli({QStringLiteral("create"), Photograph, folder});
        QVERIFY2(again.Status == 0, qPrintable(again.Err));
        QCOMPARE(TestCatalogue::Levels(Id).size(), 6);
        QVERIFY(!QFileInfo::exists(buildFolder));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 6);
        TestCatalogue::DeleteImage(Id);
        QVERIFY(QDir(folder).removeRecursively());
    };
    for (int delay : {0, 20, 40, 80, 120, 160, 200, 250, 300, 400}) {
        QProcess process;
        process.setWorkingDirectory(Work.Path());
        process.start(CliProgram(), {QStringLiteral("create"), Photograph, folder});
        QVERIFY(process.waitForStarted());
        QThread::msleep(delay);
        process.kill();
        process.waitForFinished();
        if (!TestCatalogue::Levels(Id).isEmpty()) {
            // It ended before the kill: the image is whole.
            const TCliRun check = Cli({QStringLiteral("check"), folder});
            QCOMPARE(check.Status, 0);
            TestCatalogue::DeleteImage(Id);
            QVERIFY(QDir(folder).removeRecursively());
        }
        createAgain();
    }

    // What a kill between putting the folder in place and committing its rows leaves: the final folder,
    // still marked as being built, without rows.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/L1")));
    FileSystem::WriteFileAtomically(folder + QStringLiteral("/.morvelt-building"), {});
    FileSystem::WriteFileAtomically(folder + QStringLiteral("/L1/x0y0.jpg"), FileSystem::ReadWholeFile(Photograph));
    createAgain();
    // A folder with files that is not marked stays refused.
    QVERIFY(QDir().mkpath(folder));
    FileSystem::WriteFileAtomically(folder + QStringLiteral("/notes.txt"), "kept");
    const TCliRun refused = Cli({QStringLiteral("create"), Photograph, folder});
    QCOMPARE(refused.Status, 2);
    QVERIFY2(refused.Err.contains(QLatin1String("is not empty")), qPrintable(refused.Err));
    QVERIFY(QFile::exists(folder + QStringLiteral("/notes.txt")));
    QVERIFY(QDir(folder).removeRecursively());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
