// Segment file spellings, atomic writes, folders and segment file names of a level folder.

#include "TestChecks.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Checks the file functions on real files in a temporary folder, from finding a segment file under
// either spelling to the errors for a folder that cannot be listed. Qt Test calls init before each
// test function and each data row, so every run starts with an empty folder of its own. The tests
// fill it through Touch or the functions under test and then compare names, contents and error
// messages. Since both spellings of a name must be able to differ, the listings assume a file
// system that tells upper from lower case.
class TestFileSystem : public QObject {
    Q_OBJECT

private slots:
    void init();
    void spellingFound_data();
    void spellingFound();
    void writeReplacesTheExistingSpelling();
    void atomicWriteLeavesNoTemporary();
    void atomicWriteFailsWithMessage();
    void atomicWriteNamesTheSystemsReason();
    void foldersCreateAndRemoveOnlyEmpty();
    void parseSegmentFileName_data();
    void parseSegmentFileName();
    void anySegmentFileInLargeAndSmallRegions_data();
    void anySegmentFileInLargeAndSmallRegions();
    void unlistableLevelFolder_data();
    void unlistableLevelFolder();

private:
    void Touch(const QString &name);
    // Held by pointer so that init can replace it; destroying the old object removes its folder
    // and the files in it.
    std::unique_ptr<QTemporaryDir> Dir;
};

void TestFileSystem::init()
{
    Dir = std::make_unique<QTemporaryDir>();
}

// Writes the file's own name as its content. A failed QVERIFY in here returns from Touch only: the
// test is marked as failed, but the caller goes on. The file is flushed and closed when the QFile
// goes out of scope.
void TestFileSystem::Touch(const QString &name)
{
    QFile file(Dir->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(name.toUtf8());
}

void TestFileSystem::spellingFound_data()
{
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<QString>("asked");
    QTest::newRow("lower asked, capital on disk") << "X3Y4.jpg" << "x3y4.jpg";
    QTest::newRow("capital asked, lower on disk") << "x3y4.jpg" << "X3Y4.jpg";
    QTest::newRow("same spelling") << "x10y2.jpg" << "x10y2.jpg";
}

void TestFileSystem::spellingFound()
{
    QFETCH(QString, onDisk);
    QFETCH(QString, asked);
    Touch(onDisk);
    // The answer is the full path with the name as it is on disk, whichever spelling was asked
    // for.
    QCOMPARE(FileSystem::ExistingSpelling(Dir->filePath(asked)), Dir->filePath(onDisk));
    QVERIFY(FileSystem::SegmentFileExists(Dir->filePath(asked)));
    QVERIFY(!FileSystem::SegmentFileExists(Dir->filePath(QStringLiteral("x4y3.jpg"))));
}

void TestFileSystem::writeReplacesTheExistingSpelling()
{
    Touch(QStringLiteral("X1Y2.jpg"));
    // The spelling is looked up first and the write then goes to that path; writing straight to
    // x1y2.jpg would leave two files for one cell.
    const QString target = FileSystem::ExistingSpelling(Dir->filePath(QStringLiteral("x1y2.jpg")));
    QCOMPARE(target, Dir->filePath(QStringLiteral("X1Y2.jpg")));
    FileSystem::WriteFileAtomically(target, "new");
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("X1Y2.jpg")});
    QCOMPARE(FileSystem::ReadWholeFile(target), QByteArray("new"));
    // No file of this name exists here, so the capital spelling is formed from the path alone; the
    // extension stays in lower case.
    QCOMPARE(FileSystem::CapitalSpelling(Dir->filePath(QStringLiteral("x12y5.jpg"))),
             Dir->filePath(QStringLiteral("X12Y5.jpg")));
}

void TestFileSystem::atomicWriteLeavesNoTemporary()
{
    const QString path = Dir->filePath(QStringLiteral("x0y0.jpg"));
    FileSystem::WriteFileAtomically(path, "first");
    FileSystem::WriteFileAtomically(path, "second");
    QCOMPARE(FileSystem::ReadWholeFile(path), QByteArray("second"));
    // Hidden files are listed too, so a leftover temporary whose name starts with a dot would also
    // be seen.
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("x0y0.jpg")});
}

void TestFileSystem::atomicWriteFailsWithMessage()
{
    // The parent folder is missing: the write must throw and not create it, and the read must
    // throw and not return empty content.
    const QString path = Dir->filePath(QStringLiteral("no-such-folder/x0y0.jpg"));
    QVERIFY_THROWS_EXCEPTION(TMorveltError, FileSystem::WriteFileAtomically(path, "x"));
    QVERIFY_THROWS_EXCEPTION(TMorveltError, FileSystem::ReadWholeFile(path));
}

void TestFileSystem::atomicWriteNamesTheSystemsReason()
{
    // A file-size limit makes the system refuse the write as a full disk would, with a reason of its own.
    const QString path = Dir->filePath(QStringLiteral("x0y0.jpg"));
    // Written before the limit applies, so there is an old version that the refused write could
    // damage.
    FileSystem::WriteFileAtomically(path, "kept");
    // 100000 bytes are well over the limit of 4096, so the write cannot complete.
    const QString message = ErrorMessageUnderFileSizeLimit(4096, [&] { FileSystem::WriteFileAtomically(path, QByteArray(100000, 'x')); });
    QCOMPARE(message, QStringLiteral("could not write %1: File too large").arg(QDir::toNativeSeparators(path)));
    // The old content survives because the new bytes do not replace the file until they are
    // completely written; the listing below shows that the partial copy is gone too.
    QCOMPARE(FileSystem::ReadWholeFile(path), QByteArray("kept"));
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("x0y0.jpg")});
}

void TestFileSystem::foldersCreateAndRemoveOnlyEmpty()
{
    const QString folder = Dir->filePath(QStringLiteral("L5"));
    QVERIFY(FileSystem::CreateFolder(folder));
    QVERIFY(!FileSystem::CreateFolder(folder));                                  // exists already
    // The parents a and a/b do not exist. The result is false here just as for an existing folder,
    // so a caller cannot tell the two cases apart by it.
    QVERIFY(!FileSystem::CreateFolder(Dir->filePath(QStringLiteral("a/b/L6")))); // only the last component
    Touch(QStringLiteral("L5/x0y0.jpg"));
    QVERIFY(!FileSystem::RemoveEmptyFolder(folder));
    // The same folder that was refused a moment ago can be removed once its only file is gone.
    QFile::remove(Dir->filePath(QStringLiteral("L5/x0y0.jpg")));
    QVERIFY(FileSystem::RemoveEmptyFolder(folder));
    QVERIFY(!FileSystem::RemoveEmptyFolder(folder)); // missing
}

void TestFileSystem::parseSegmentFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("lower") << "x5y12.jpg" << true << 5 << 12;
    QTest::newRow("capital") << "X5Y12.jpg" << true << 5 << 12;
    QTest::newRow("zero") << "x0y0.jpg" << true << 0 << 0;
    // Accepted, it would give cell (5, 1) a second file name beside x5y1.jpg. In the invalid rows
    // the two zeros only fill the columns and are not compared.
    QTest::newRow("leading zero is another file") << "x05y1.jpg" << false << 0 << 0;
    QTest::newRow("other extension") << "x1y1.png" << false << 0 << 0;
    QTest::newRow("no row") << "x1.jpg" << false << 0 << 0;
    // Such a name must not count as a segment, or an unfinished write would show up as a picture.
    QTest::newRow("temporary of an atomic write") << "x1y1.jpg.Ab12Cd" << false << 0 << 0;
    QTest::newRow("negative") << "x-1y1.jpg" << false << 0 << 0;
}

void TestFileSystem::parseSegmentFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(int, x);
    QFETCH(int, y);
    // No valid row expects -1, so a parser that returned true without setting both values would be
    // caught.
    int column = -1, row = -1;
    QCOMPARE(TileStore::ParseSegmentFileName(name, column, row), valid);
    if (valid) {
        QCOMPARE(column, x);
        QCOMPARE(row, y);
    }
}

void TestFileSystem::anySegmentFileInLargeAndSmallRegions_data()
{
    // The columns run x1, x2, y1, y2, while the region is built as x1, y1, x2, y2. The values
    // carry LL because a row's types must match the qint64 columns exactly.
    QTest::addColumn<qint64>("x1");
    QTest::addColumn<qint64>("x2");
    QTest::addColumn<qint64>("y1");
    QTest::addColumn<qint64>("y2");
    QTest::addColumn<bool>("found");
    // The folder holds x300y700.jpg and X2Y3.jpg only.
    QTest::newRow("small region hits capital file") << 2LL << 2LL << 3LL << 3LL << true;
    // Columns 0 to 1 stop just short of X2Y3.jpg. Both ends of a range are included, as the row
    // above shows with a region of a single cell.
    QTest::newRow("small region misses") << 0LL << 1LL << 0LL << 3LL << false;
    // 1000 columns by 500 rows make 500000 cells, of which only x300y700.jpg has a file; X2Y3.jpg
    // lies above row 500.
    QTest::newRow("large region hits") << 0LL << 999LL << 500LL << 999LL << true;
    QTest::newRow("large region misses by one column") << 301LL << 9999LL << 0LL << 9999LL << false;
    QTest::newRow("large region misses by one row") << 0LL << 9999LL << 701LL << 9999LL << false;
    // The first column, 5, is past the last, 4, so the region has no cells and the answer is false
    // without an error.
    QTest::newRow("empty range") << 5LL << 4LL << 0LL << 9LL << false;
}

void TestFileSystem::anySegmentFileInLargeAndSmallRegions()
{
    QFETCH(qint64, x1);
    QFETCH(qint64, x2);
    QFETCH(qint64, y1);
    QFETCH(qint64, y2);
    QFETCH(bool, found);
    Touch(QStringLiteral("x300y700.jpg"));
    Touch(QStringLiteral("X2Y3.jpg"));
    Touch(QStringLiteral("x5y5.png"));
    QCOMPARE(TileStore::AnySegmentFileIn(Dir->path(), {x1, y1, x2, y2}), found);
}

void TestFileSystem::unlistableLevelFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: listed, without files
    // A missing folder is not an error: it counts as a level without files, so no message is
    // expected.
    QTest::newRow("missing") << "missing" << QString();
    QTest::newRow("a file in its place") << "file" << "Not a directory";
    QTest::newRow("a link to itself") << "loop" << "Too many levels of symbolic links";
    QTest::newRow("no permission") << "locked" << "Permission denied";
}

void TestFileSystem::unlistableLevelFolder()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString folder = Dir->filePath(QStringLiteral("L7"));
    if (kind == QLatin1String("file")) {
        Touch(QStringLiteral("L7"));
    } else if (kind == QLatin1String("loop")) {
        // The link points to its own path, so the system gives up following it.
        QVERIFY(QFile::link(folder, folder));
    } else if (kind == QLatin1String("locked")) {
        // Root reads folders whatever their permissions, so the expected error would not come.
        if (geteuid() == 0)
            QSKIP("permissions do not stop root");
        QVERIFY(QDir().mkdir(folder));
        Touch(QStringLiteral("L7/x0y0.jpg"));
        // Write permission alone allows neither listing the folder, which needs read, nor looking
        // up a name in it, which needs execute. The file has to be put in before this.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner));
    }
    int visited = 0;
    // A listing, a small region's cell-by-cell tests, and a single cell's lookups all tell the same.
    const QStringList messages{
        ErrorMessageOf([&] { TileStore::ForEachSegmentFile(folder, [&](int, int) { return ++visited, true; }); }),
        ErrorMessageOf([&] { TileStore::AnySegmentFileIn(folder, {0, 0, 1, 1}); }),
        ErrorMessageOf([&] { TileStore::SegmentFilesIn(folder, {0, 0, 3, 3}); }),
        ErrorMessageOf([&] { FileSystem::ExistingEntry(TileStore::SegmentFile(folder, 0, 0)); }),
    };
    // Restored before any comparison, since a failed QCOMPARE leaves the test at once and the
    // temporary folder could then not be cleared.
    if (kind == QLatin1String("locked"))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString expected = reason.isEmpty() ? QString() : QStringLiteral("could not list the folder %1: %2").arg(folder, reason);
    for (const QString &message : messages)
        QCOMPARE(message, expected);
    // The callback must not have run, not even for the locked folder, which does hold x0y0.jpg.
    QCOMPARE(visited, 0);
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
