// The order of the file system calls of real morvelt-cli commands, as the call log preloaded into them
// records it: the journal is durable before the store changes. Every change of a level folder (a rename
// into or out of it, a link into it, an unlink in it) comes after a sync that made the step's manifest
// durable after its last write before that change, and a file put in place by a rename or a link was
// made durable after its last write.

#include "CliRun.h"
#include "FrozenFile.h"
#include "PyramidFixture.h"
#include "StoreSnapshot.h"
#include "StoreState.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr int ImageId = 980601;
constexpr int Levels = 6;
constexpr int Top = 3;

// Levels 3 to 5 filled under the top-left 4 × 4 cells of level 3: 336 segments.
void WriteBlock(const TPyramidFixture &pyramid)
{
    ::WriteBlock(pyramid, Top, 4, Levels);
}

// One line of the call log.
struct TCall {
    int Line = 0;
    QString Name;
    QString Path;
    QString Second;
    long Result = 0;
};

QList<TCall> ReadCallLog(const QString &path)
{
    QList<TCall> calls;
    const QList<QByteArray> lines = FileSystem::ReadWholeFile(path).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList fields = QString::fromUtf8(lines[i]).split(u'\t');
        if (fields.size() == 4)
            calls.append({int(i + 1), fields[0], fields[1], fields[2], fields[3].toLong()});
    }
    return calls;
}

// What the order of one run's calls showed: the first fault (empty for none), how many changes of level
// folders, writes of a manifest and syncs of a whole file system it saw.
struct TOrder {
    QString Fault;
    int StoreChanges = 0;
    int ManifestWrites = 0;
    int FileSystemSyncs = 0;
};

TOrder CheckOrder(const QList<TCall> &calls, const QSet<QString> &levelFolders)
{
    static const QRegularExpression manifest(QStringLiteral("/\\.morvelt/history/\\d{8}/manifest$"));
    const auto inLevel = [&levelFolders](const QString &path) {
        return levelFolders.contains(path.left(path.lastIndexOf(u'/')));
    };
    const auto text = [](const TCall &call) {
        return QStringLiteral("line %1: %2 %3 %4").arg(call.Line).arg(call.Name, call.Path, call.Second).trimmed();
    };
    TOrder order;
    // The files written since they were last made durable, with the line of their last write; the
    // manifests among them.
    QHash<QString, int> unsynced, unsyncedManifests;
    for (const TCall &call : calls) {
        if (call.Name == QLatin1String("write")) {
            unsynced[call.Path] = call.Line;
            if (manifest.match(call.Path).hasMatch()) {
                unsyncedManifests[call.Path] = call.Line;
                ++order.ManifestWrites;
            }
        } else if ((call.Name == QLatin1String("fsync") || call.Name == QLatin1String("fdatasync")) && call.Result == 0) {
            unsynced.remove(call.Path);
            unsyncedManifests.remove(call.Path);
        } else if (call.Name == QLatin1String("syncfs") && call.Result == 0) {
            ++order.FileSystemSyncs;
            // The test's folders are all on one file system.
            unsynced.clear();
            unsyncedManifests.clear();
        }
        const bool renames = call.Name.startsWith(QLatin1String("rename"));
        const bool links = call.Name.startsWith(QLatin1String("link"));
        const bool changesStore = ((renames || links) && inLevel(call.Second)) || (renames && inLevel(call.Path)) ||
                                  (call.Name.startsWith(QLatin1String("unlink")) && inLevel(call.Path));
        if (!changesStore)
            continue;
        ++order.StoreChanges;
        if (!unsyncedManifests.isEmpty() && order.Fault.isEmpty())
            order.Fault = QStringLiteral("%1 comes after the write of %2 on line %3, with no sync of it between")
                              .arg(text(call), unsyncedManifests.begin().key())
                              .arg(unsyncedManifests.begin().value());
        if ((renames || links) && unsynced.contains(call.Path) && order.Fault.isEmpty())
            order.Fault = QStringLiteral("%1 puts a file in place that was written on line %2 and not made durable")
                              .arg(text(call))
                              .arg(unsynced.value(call.Path));
    }
    return order;
}

} // namespace

class TestDurableOrder : public QObject {
    Q_OBJECT

private slots:
    void storeChangesFollowTheirDurableJournal_data();
    void storeChangesFollowTheirDurableJournal();

private:
    TCliWorkFolder Work;
    // A file a row's preparation froze, thawed before its pyramid goes.
    std::unique_ptr<TFrozenFile> Frozen;
};

using TPrepare = std::function<void(const TPyramidFixture &, TCliWorkFolder &)>;
Q_DECLARE_METATYPE(TPrepare)

void TestDurableOrder::storeChangesFollowTheirDurableJournal_data()
{
    QTest::addColumn<QStringList>("args"); // FOLDER and DIR stand for the image folder and the import's
    QTest::addColumn<TPrepare>("prepare"); // what is done to the image first, without the call log
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("journaled");   // whether the command writes a step of its own
    QTest::addColumn<int>("batches");      // one sync of the file system each, however many levels
    const TPrepare nothing = [](const TPyramidFixture &, TCliWorkFolder &) {};
    const auto running = [](QStringList args) {
        return TPrepare([args](const TPyramidFixture &pyramid, TCliWorkFolder &work) {
            QStringList filled = args;
            const TCliRun run = work.Run(filled.replaceInStrings(QStringLiteral("FOLDER"), pyramid.Folder));
            QVERIFY2(run.Status == 0, qPrintable(run.Err));
        });
    };
    QTest::newRow("empty") << QStringList{QStringLiteral("empty"), QStringLiteral("FOLDER"), QStringLiteral("3"), QStringLiteral("all")}
                           << nothing << 0 << true << 1;
    // A move renames its files within their level folders after one sync of its manifest: no file is
    // written, so no file system is synced.
    QTest::newRow("move --with-down") << QStringList{QStringLiteral("move"), QStringLiteral("FOLDER"), QStringLiteral("3"),
                                                     QStringLiteral("0,0,3,3"), QStringLiteral("2,1"), QStringLiteral("--with-down")}
                                      << nothing << 0 << true << 0;
    // A source file of level 5 that cannot be renamed (it is immutable) stops the renames there: the
    // move renames back every file it moved, on every level.
    QTest::newRow("move put back after a failure")
        << QStringList{QStringLiteral("move"), QStringLiteral("FOLDER"), QStringLiteral("3"), QStringLiteral("0,0,3,3"),
                       QStringLiteral("2,1"), QStringLiteral("--with-down")}
        << TPrepare([this](const TPyramidFixture &pyramid, TCliWorkFolder &) {
               Frozen = std::make_unique<TFrozenFile>(pyramid.SegmentPath(5, 12, 6));
           })
        << 2 << true << 0;
    QTest::newRow("regen") << QStringList{QStringLiteral("regen"), QStringLiteral("FOLDER"), QStringLiteral("5"), QStringLiteral("all")}
                           << nothing << 0 << true << 5;
    QTest::newRow("regen changed")
        << QStringList{QStringLiteral("regen"), QStringLiteral("FOLDER"), QStringLiteral("changed")}
        << running({QStringLiteral("empty"), QStringLiteral("FOLDER"), QStringLiteral("5"), QStringLiteral("0,0,3,3")}) << 0 << true << 5;
    QTest::newRow("import") << QStringList{QStringLiteral("import"), QStringLiteral("FOLDER"), QStringLiteral("5"),
                                           QStringLiteral("16,16"), QStringLiteral("DIR")}
                            << nothing << 0 << true << 1;
    QTest::newRow("undo") << QStringList{QStringLiteral("undo"), QStringLiteral("FOLDER")}
                          << running({QStringLiteral("move"), QStringLiteral("FOLDER"), QStringLiteral("3"), QStringLiteral("0,0,3,3"),
                                      QStringLiteral("2,1"), QStringLiteral("--with-down")})
                          << 0 << false << 0;
}

void TestDurableOrder::storeChangesFollowTheirDurableJournal()
{
    QFETCH(QStringList, args);
    QFETCH(TPrepare, prepare);
    QFETCH(int, status);
    QFETCH(bool, journaled);
    QFETCH(int, batches);
    const TPyramidFixture pyramid(ImageId, Levels);
    WriteBlock(pyramid);
    QTemporaryDir exchange;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            FileSystem::WriteFileAtomically(exchange.filePath(QStringLiteral("x%1y%2.jpg").arg(x).arg(y)),
                                            FlatJpeg(TPyramidFixture::CellColour(5, x, y)));
    const auto thaw = qScopeGuard([this] { Frozen.reset(); });
    prepare(pyramid, Work);
    if (QTest::currentTestFailed())
        return;
    if (Frozen && !Frozen->IsFrozen())
        QSKIP("the file system or the user cannot make a file immutable here");
    const auto before = StoreState(pyramid.Folder, ImageId);

    const QString log = Work.FilePath(QStringLiteral("calls.log"));
    QFile::remove(log);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MORVELT_CALL_LOG_PRELOAD));
    environment.insert(QStringLiteral("MORVELT_CALL_LOG"), log);
    args.replaceInStrings(QStringLiteral("FOLDER"), pyramid.Folder).replaceInStrings(QStringLiteral("DIR"), exchange.path());
    const TCliRun run = Work.Run(args, environment);
    QVERIFY2(run.Status == status, qPrintable(run.Err));
    // A failed move puts back what it did.
    if (status != 0)
        QCOMPARE(StoreState(pyramid.Folder, ImageId), before);

    QSet<QString> levelFolders;
    for (int k = 0; k < Levels; ++k)
        levelFolders.insert(QFileInfo(pyramid.LevelFolder(k)).canonicalFilePath());
    const TOrder order = CheckOrder(ReadCallLog(log), levelFolders);
    qInfo("%d changes of level folders, %d writes of a manifest, %d syncs of the file system", order.StoreChanges,
          order.ManifestWrites, order.FileSystemSyncs);
    QVERIFY2(order.Fault.isEmpty(), qPrintable(order.Fault));
    // The log saw the command change the store, and write its step.
    QVERIFY(order.StoreChanges > 0);
    QCOMPARE(order.ManifestWrites > 0, journaled);
    QCOMPARE(order.FileSystemSyncs, batches);
    QFile::remove(log);
}

QTEST_MAIN(TestDurableOrder)
#include "tst_durable_order.moc"
