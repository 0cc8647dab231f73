// morvelt-cli create and check on a real photograph, a real tile store and the test catalogue.

#include "JpegInspect.h"
#include "CliRun.h"
#include "TestCatalogue.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int ImageId = 930001;
const QString Photograph = QStringLiteral(MORVELT_TEST_PHOTOGRAPH);

} // namespace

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
        << QStringLiteral("'pictures' is not a valid integer value");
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
        << 2 << "--levels must be between 1 and 31";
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
    QFile huge(Work.FilePath(QStringLiteral("huge.jpg")));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    huge.write(FileSystem::ReadWholeFile(Photograph).left(4096));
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

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
