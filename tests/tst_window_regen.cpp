// The editor window's Regen and Degen on the real window, offscreen, with a real tile store and the
// test catalogue: what they write, which of them repaints, and the progress dialog's Cancel.

#include "PyramidFixture.h"
#include "SegmentPictures.h"
#include "TestChecks.h"
#include "TestCatalogue.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "operations/ParallelCells.h"
#include "pyramid/SegmentImage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace {

constexpr int ImageId = 970201;

int FilesIn(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::Files).size());
}

} // namespace

class TestWindowRegen : public QObject {
    Q_OBJECT

private slots:
    void withoutImage();
    void regenRepaintsAndDegenDoesNot();
    void cancelKeepsTheWrittenPart();
};

void TestWindowRegen::withoutImage()
{
    TWindowFixture fixture;
    fixture.Window->bbRegenerateUpLevelsForSelectedSegments->click();
    fixture.Window->bbDegenerateSelectedSegmentsToDownLevel->click();
    QVERIFY(fixture.Dialogs.Shown.isEmpty());
}

void TestWindowRegen::regenRepaintsAndDegenDoesNot()
{
    const TPyramidFixture image(ImageId, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            image.WriteSegment(2, x, y);
    image.WriteSegment(1, 1, 1);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    fixture.Dialogs.Shown.clear();
    TPaintCounter counter(window.PaintBox);

    window.tbLevels->SetPosition(2);
    Select(*window.CurLevel, QRect(0, 0, 2, 2));
    int paints = counter.Paints;
    TProgressWatcher regenWatcher(false);
    window.bbRegenerateUpLevelsForSelectedSegments->click();
    QVERIFY(counter.Paints > paints);
    QCOMPARE(regenWatcher.ShownAfterMs, -1); // a short run shows no progress
    const QString parent = image.SegmentPath(1, 0, 0, true);
    QVERIFY(Near(QuarterColours(ReadPicture(parent))[2], TPyramidFixture::CellColour(2, 1, 1), 6));
    QString fault = WrittenCellFault(*window.Image->Levels[1], 0, 0, parent);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    window.tbLevels->SetPosition(1);
    Select(*window.CurLevel, QRect(1, 1, 1, 1));
    // The level's pictures are at hand before: none of their repaints falls into the Degen.
    window.PaintSettled();
    paints = counter.Paints;
    window.bbDegenerateSelectedSegmentsToDownLevel->click();
    QCOMPARE(counter.Paints, paints);
    QCOMPARE(FilesIn(image.LevelFolder(2)), 8);
    fault = WrittenCellFault(*window.Image->Levels[2], 3, 3, image.SegmentPath(2, 3, 3));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(fixture.Dialogs.Shown.isEmpty()); // no question, no notice, no error
}

void TestWindowRegen::cancelKeepsTheWrittenPart()
{
    // A level of 64 × 64 photograph segments, rebuilt on one thread.
    const TPyramidFixture image(ImageId, 7);
    QList<QByteArray> tiles;
    for (int n = 0; n < 16; ++n) {
        TJpegSegment tile;
        tile.Assign(PhotographTile(n));
        tiles.append(tile.CompressedBytes());
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            QFile file(image.SegmentPath(6, x, y));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(tiles[(x * 5 + y * 3) % 16]);
        }
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    fixture.Dialogs.Shown.clear();
    window.tbLevels->SetPosition(6);
    Select(*window.CurLevel, QRect(0, 0, 64, 64));

    // The one operation thread is held by a task that waits until the dialog shows: no cell is done
    // before, however fast the machine. Then Cancel comes once the first parent is written, long before
    // the 1024 of the step are.
    THeldOperationThread thread;
    TProgressWatcher watcher(true, [&] {
        thread.Release();
        WaitUntil([&] { return FilesIn(image.LevelFolder(5)) > 0; });
    });
    window.bbRegenerateUpLevelsForSelectedSegments->click();

    QVERIFY2(watcher.ShownAfterMs >= 500, qPrintable(QString::number(watcher.ShownAfterMs)));
    QCOMPARE(watcher.Title, QStringLiteral("Image editor"));
    QVERIFY2(watcher.Label.startsWith(QLatin1String("Regenerating the up levels: ")), qPrintable(watcher.Label));
    // Stopped within the first step, which keeps what it wrote; no error is shown.
    QVERIFY(fixture.Dialogs.Shown.isEmpty());
    const int written = FilesIn(image.LevelFolder(5));
    QVERIFY2(written > 0 && written < 1024, qPrintable(QString::number(written)));
    QCOMPARE(FilesIn(image.LevelFolder(4)), 0);
    // The written cells' slots hold no bytes.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            QVERIFY(!window.Image->Levels[5]->Segment(x, y));
    QCOMPARE(QDir(image.LevelFolder(5)).entryList(QDir::Files | QDir::Hidden).size(), written);
}

QTEST_MAIN(TestWindowRegen)
#include "tst_window_regen.moc"
