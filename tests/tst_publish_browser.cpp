// The published page in a real browser: headless Chromium opens index.html through a local HTTP server,
// and its screenshots show the segments where they belong, at the first view and at the deepest zoom,
// in every layout, of a full image and of a sparse one; the page logs nothing and asks for nothing the
// folder does not hold.

#include "CliRun.h"
#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "TestCatalogue.h"
#include "TestChecks.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int ImageId = 1019101;
constexpr int SparseId = 1019102;
constexpr int Tolerance = 10;
const QSize Window(1024, 768);
// The page's background, where a cell has no tile.
const QColor Background(0xdd, 0xdd, 0xdd);
// The sparse image's cells; its deepest level reaches all four corners, so it fits the window as the
// full one does.
const char SparseCells[] = "0:0,0 1:0,0 1:1,1 2:0,0 2:1,1 2:2,1 2:3,3";

// python3's static web server on a free port of 127.0.0.1, serving one folder; stopped when it goes.
// Its log lists every request with the status it answered.
class TWebServer {
public:
    explicit TWebServer(const QString &folder)
    {
        Server.setProcessChannelMode(QProcess::MergedChannels);
        Server.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                 QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                 QStringLiteral("--directory"), folder});
        const QRegularExpression serving(QStringLiteral("port (\\d+)"));
        while (Port == 0 && Server.waitForReadyRead(10000)) {
            Log += QString::fromUtf8(Server.readAll());
            const QRegularExpressionMatch match = serving.match(Log);
            if (match.hasMatch())
                Port = match.captured(1).toInt();
        }
    }
    ~TWebServer()
    {
        Server.terminate();
        Server.waitForFinished(5000);
    }
    int Port = 0;
    QString Requests()
    {
        Server.waitForReadyRead(200);
        Log += QString::fromUtf8(Server.readAll());
        return Log;
    }

private:
    QProcess Server;
    QString Log;
};

struct TBrowserRun {
    QImage Screenshot;
    // The lines of the page's console, and what went wrong with the browser itself.
    QStringList Console;
    QString Failure;
};

// One page load in a fresh profile, with time for every tile to arrive before the screenshot.
TBrowserRun Screenshot(const QString &url, const QString &shot)
{
    QTemporaryDir profile;
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                     QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                     QStringLiteral("--user-data-dir=") + profile.path(),
                     QStringLiteral("--window-size=%1,%2").arg(Window.width()).arg(Window.height()),
                     QStringLiteral("--virtual-time-budget=10000"), QStringLiteral("--enable-logging=stderr"),
                     QStringLiteral("--v=0"), QStringLiteral("--screenshot=") + shot, url};
    if (::geteuid() == 0)
        args.prepend(QStringLiteral("--no-sandbox"));
    QProcess chromium;
    chromium.start(QStringLiteral("chromium"), args);
    TBrowserRun run;
    if (!chromium.waitForFinished(120000)) {
        run.Failure = QStringLiteral("chromium did not finish: ") + chromium.errorString();
        chromium.kill();
        chromium.waitForFinished();
        return run;
    }
    const QString err = QString::fromLocal8Bit(chromium.readAllStandardError());
    for (const QString &line : err.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String(":CONSOLE")))
            run.Console.append(line);
    run.Screenshot = QImage(shot);
    if (run.Screenshot.isNull())
        run.Failure = QStringLiteral("no screenshot; chromium said: ") + err;
    return run;
}

} // namespace

class TestPublishBrowser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageShowsTheSegments_data();
    void pageShowsTheSegments();

private:
    QTemporaryDir Work;
    std::unique_ptr<TPyramidFixture> Pyramid;
    std::unique_ptr<TPyramidFixture> Sparse;
};

void TestPublishBrowser::initTestCase()
{
    QVERIFY(QFile::copy(TestCatalogueParamsFile(), Work.filePath(QStringLiteral("MySQLParams.cfg"))));
    // Three full levels of flat cells, each of a colour that tells its level and cell.
    Pyramid = std::make_unique<TPyramidFixture>(ImageId, 3);
    for (int level = 0; level < 3; ++level)
        for (int y = 0; y < (1 << level); ++y)
            for (int x = 0; x < (1 << level); ++x)
                Pyramid->WriteSegment(level, x, y);
    Sparse = std::make_unique<TPyramidFixture>(SparseId, 3);
    WriteCells(*Sparse, CellList(QString::fromLatin1(SparseCells)));
}

void TestPublishBrowser::cleanupTestCase()
{
    Pyramid.reset();
    Sparse.reset();
}

void TestPublishBrowser::pageShowsTheSegments_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("sparse");
    for (const bool sparse : {false, true})
        for (const char *layout : {"xyz", "tms", "google", "dzi"})
            QTest::addRow("%s%s", layout, sparse ? ", sparse" : "") << QString::fromLatin1(layout) << sparse;
}

void TestPublishBrowser::pageShowsTheSegments()
{
    QFETCH(QString, layout);
    QFETCH(bool, sparse);
    const QString name = layout + (sparse ? QStringLiteral("-sparse") : QString());
    const QString out = Work.filePath(QStringLiteral("published-") + name);
    const TPyramidFixture &image = sparse ? *Sparse : *Pyramid;
    const QList<TCell> sparseCells = CellList(QString::fromLatin1(SparseCells));
    // What a cell shows: its own colour, or the background where the image has no segment.
    const auto shown = [&](int level, int x, int y) {
        return !sparse || sparseCells.contains(TCell{level, x, y}) ? TPyramidFixture::CellColour(level, x, y) : Background;
    };
    const TCliRun publish = RunCli({QStringLiteral("publish"), image.Folder, out, QStringLiteral("--layout"), layout}, Work.path());
    QVERIFY2(publish.Status == 0, qPrintable(publish.Err));
    TWebServer server(out);
    QVERIFY2(server.Port > 0, qPrintable(server.Requests()));
    const QString page = QStringLiteral("http://127.0.0.1:%1/index.html").arg(server.Port);
    // The screenshots stay beside the test for a person to look at.
    const QString shots = QDir::current().filePath(QStringLiteral("publish-") + name);

    // First view: the whole 1024-pixel square fitted into the 768-pixel window, so level 1 at its own
    // size, centred: its cells 256 pixels wide from (256, 128).
    const TBrowserRun first = Screenshot(page, shots + QStringLiteral("-first.png"));
    QVERIFY2(first.Failure.isEmpty(), qPrintable(first.Failure));
    QCOMPARE(first.Screenshot.size(), Window);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const QRgb pixel = first.Screenshot.pixel(256 + 256 * x + 128, 128 + 256 * y + 128);
            QVERIFY2(NearColour(pixel, shown(1, x, y), Tolerance),
                     qPrintable(QStringLiteral("level 1 cell %1,%2 shows %3").arg(x).arg(y).arg(QColor(pixel).name())));
        }

    // Deepest zoom, centred on level 2's cell (2, 1): it fills the window's middle, its neighbours beside it.
    const TBrowserRun deepest = Screenshot(page + QStringLiteral("#2/640/384"), shots + QStringLiteral("-deepest.png"));
    QVERIFY2(deepest.Failure.isEmpty(), qPrintable(deepest.Failure));
    for (const QPoint cell : {QPoint(2, 1), QPoint(1, 1), QPoint(3, 1), QPoint(2, 0), QPoint(2, 2)}) {
        const QPoint at = QPoint(512, 384) + (cell - QPoint(2, 1)) * 256;
        const QRgb pixel = deepest.Screenshot.pixel(at);
        QVERIFY2(NearColour(pixel, shown(2, cell.x(), cell.y()), Tolerance),
                 qPrintable(QStringLiteral("level 2 cell %1,%2 shows %3").arg(cell.x()).arg(cell.y()).arg(QColor(pixel).name())));
    }

    QCOMPARE(first.Console + deepest.Console, QStringList());
    // Every request was answered from the folder.
    const QString requests = server.Requests();
    QVERIFY2(requests.contains(QLatin1String("GET /leaflet/leaflet.js HTTP/1.1\" 200")), qPrintable(requests));
    const QRegularExpression failed(QStringLiteral("\"GET [^\"]*\" [45]\\d\\d"));
    QVERIFY2(!failed.match(requests).hasMatch(), qPrintable(requests));
}

QTEST_GUILESS_MAIN(TestPublishBrowser)
#include "tst_publish_browser.moc"
