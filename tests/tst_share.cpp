// The tile store on a network share: a real SSH server and sshfs (FUSE) mounts of one export, each with
// its own caches, as two workstations have (scripts/netshare). The writes that must not replace race
// across mounts; a command through one mount right after another's plans from what the other did;
// nothing is decided from a file's count of links. Needs root and FUSE; skips saying so without them.

#include "CliRun.h"
#include "StoreState.h"
#include "TestCatalogue.h"
#include "change/ImageChange.h"
#include "change/ChangeFiles.h"
#include "platform/FileSystem.h"
#include "platform/MorveltError.h"
#include "platform/NetworkShare.h"
#include "pyramid/ImageLevel.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <latch>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int FirstImageId = 980801;
constexpr int Rounds = 40;

// One share started with netshare: its export folder and its mounts, stopped when it goes.
class TShare {
public:
    // Serves folder/export (or exportFolder, bound there) and mounts it count times with the sshfs
    // options given.
    TShare(const QString &folder, const QString &exportFolder, int count, const QString &options)
        : Folder(folder)
    {
        QDir().mkpath(Folder);
        if (!exportFolder.isEmpty()) {
            Bound = FileSystem::Join(Folder, QStringLiteral("export"));
            QDir().mkpath(Bound);
            if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), exportFolder, Bound}) != 0) {
                Error = QStringLiteral("could not bind %1 to %2").arg(exportFolder, Bound);
                Bound.clear();
                return;
            }
        }
        QStringList args{QStringLiteral("start"), Folder};
        for (int i = 1; i <= count; ++i)
            args.append(FileSystem::Join(Folder, QStringLiteral("m%1").arg(i)));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NETSHARE_OPTS"), options);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(MORVELT_NETSHARE), args);
        process.waitForFinished(300000);
        Error = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
                    ? QString()
                    : QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    }
    ~TShare()
    {
        QProcess::execute(QStringLiteral(MORVELT_NETSHARE), {QStringLiteral("stop"), Folder});
        if (!Bound.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {Bound});
    }

    QString Mount(int i) const { return FileSystem::Join(Folder, QStringLiteral("m%1").arg(i)); }
    QString Export() const { return QFileInfo(FileSystem::Join(Folder, QStringLiteral("export"))).canonicalFilePath(); }

    QString Folder;
    QString Error;

private:
    QString Bound; // an export that is another share's, bound here
};

// The file's bytes; its error, for the failure message, when it cannot be read.
QByteArray Read(const QString &path)
{
    try {
        return FileSystem::ReadWholeFile(path);
    } catch (const TMorveltError &error) {
        return error.message().toUtf8();
    }
}

QString Why(const TCliRun &run)
{
    return QStringLiteral("status %1: %2%3").arg(run.Status).arg(run.Out, run.Err.section(QLatin1Char('\n'), 1));
}

} // namespace

class TestShare : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void sameCellThroughTwoMounts_data();
    void sameCellThroughTwoMounts();
    void linkCountNeverDecides_data();
    void linkCountNeverDecides();
    void plansFromTheOtherMountsChange_data();
    void plansFromTheOtherMountsChange();
    void cachingIsWarnedOf();
    void staleLookIsRefused_data();
    void staleLookIsRefused();

private:
    QString Mount(const QString &share, int i) const;
    // The image made afresh through mount 1 of the share with links, and its catalogue rows.
    void CreateImage();

    QTemporaryDir Root{QDir::tempPath() + QStringLiteral("/tst_share-XXXXXX")};
    std::unique_ptr<TShare> Linked, Unlinked;
    std::unique_ptr<TCliWorkFolder> Work;
    QString Picture;
    QString Cells;
    int CaseCount = 0;
    int ImageId = 0;
};

void TestShare::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("tst_share mounts a network share with FUSE and needs root; not run");
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        QSKIP("tst_share needs FUSE, and /dev/fuse is missing here; not run");
    QVERIFY(Root.isValid());
    // What can fail on its own comes before the mounts, which a failure here would leave behind.
    Work = std::make_unique<TCliWorkFolder>();
    Linked = std::make_unique<TShare>(Root.filePath(QStringLiteral("linked")), QString(), 2, QString());
    if (!Linked->Error.isEmpty())
        QSKIP(qPrintable(QStringLiteral("tst_share could not start its network share: ") + Linked->Error));
    // The same export again, through mounts whose link() is refused, as some SMB servers do.
    Unlinked = std::make_unique<TShare>(Root.filePath(QStringLiteral("unlinked")), Linked->Export(), 2,
                                        QStringLiteral("disable_hardlink"));
    QVERIFY2(Unlinked->Error.isEmpty(), qPrintable(Unlinked->Error));
    // 1024 × 512 pixels: level 2 is a grid of 4 × 4 cells whose top two rows are filled.
    QImage picture(1024, 512, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 1024, 512);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(picture.rect(), gradient);
    painter.end();
    Picture = Work->FilePath(QStringLiteral("picture.png"));
    QVERIFY(picture.save(Picture));
}

void TestShare::cleanupTestCase()
{
    Unlinked.reset();
    Linked.reset();
}

void TestShare::init()
{
    // A folder and an image of its own for each case: the mounts still list the names of the cases
    // before.
    Cells = QStringLiteral("cells%1").arg(++CaseCount);
    ImageId = FirstImageId + CaseCount;
    QVERIFY(QDir().mkpath(FileSystem::Join(Linked->Export(), Cells)));
}

void TestShare::cleanup()
{
    TestCatalogue::DeleteImage(ImageId);
    QDir(FileSystem::Join(Linked->Export(), QString::number(ImageId))).removeRecursively();
}

QString TestShare::Mount(const QString &share, int i) const
{
    return (share == QLatin1String("linked") ? Linked : Unlinked)->Mount(i);
}

void TestShare::CreateImage()
{
    const TCliRun run = Work->Run({QStringLiteral("create"), Picture,
                                   FileSystem::Join(Linked->Mount(1), QString::number(ImageId)), QStringLiteral("--levels"),
                                   QStringLiteral("3")});
    QVERIFY2(run.Status == 0, qPrintable(Why(run)));
}

void TestShare::sameCellThroughTwoMounts_data()
{
    QTest::addColumn<QString>("share");
    QTest::newRow("link() works") << QStringLiteral("linked");
    QTest::newRow("link() refused") << QStringLiteral("unlinked");
}

// Two writers on two mounts put a file in place under one name that must be free, at the same instant,
// round after round: exactly one wins and its bytes are there whole; the other is refused and still
// has its bytes in its temporary file.
void TestShare::sameCellThroughTwoMounts()
{
    QFETCH(QString, share);
    const QString cells = FileSystem::Join(Linked->Export(), Cells);
    for (int round = 0; round < Rounds; ++round) {
        const QString name = QStringLiteral("x%1y0.jpg").arg(round);
        std::array<QString, 2> temporaries;
        std::array<QByteArray, 2> bytes;
        std::array<int, 2> results{};
        for (int writer = 0; writer < 2; ++writer) {
            const QString folder = FileSystem::Join(Mount(share, writer + 1), Cells);
            temporaries[size_t(writer)] = FileSystem::Join(folder, name + QStringLiteral(".w%1.tmp").arg(writer));
            bytes[size_t(writer)] = QByteArray(1000 + writer * 500 + round, char('a' + writer));
            QVERIFY_THROWS_NO_EXCEPTION(ChangeFiles::WriteTemporary(temporaries[size_t(writer)], name, bytes[size_t(writer)], true));
        }
        std::latch start(2);
        std::array<std::jthread, 2> writers;
        for (int writer = 0; writer < 2; ++writer)
            writers[size_t(writer)] = std::jthread([&, writer] {
                const QString target = FileSystem::Join(FileSystem::Join(Mount(share, writer + 1), Cells), name);
                start.arrive_and_wait();
                results[size_t(writer)] = ChangeFiles::RenameWithoutReplacing(temporaries[size_t(writer)], target);
            });
        for (std::jthread &writer : writers)
            writer.join();
        const QString where = QStringLiteral("round %1: results %2 and %3").arg(round).arg(results[0]).arg(results[1]);
        QVERIFY2((results[0] == 0) != (results[1] == 0), qPrintable(where));
        const int winner = results[0] == 0 ? 0 : 1, loser = 1 - winner;
        QVERIFY2(results[size_t(loser)] == EEXIST, qPrintable(where));
        // Read through the export itself, past every client's cache.
        QCOMPARE(Read(FileSystem::Join(cells, name)), bytes[size_t(winner)]);
        QCOMPARE(Read(FileSystem::Join(cells, ChangeFiles::FileNameOf(temporaries[size_t(loser)]))), bytes[size_t(loser)]);
        QVERIFY2(!QFileInfo::exists(FileSystem::Join(cells, ChangeFiles::FileNameOf(temporaries[size_t(winner)]))), qPrintable(where));
    }
}

void TestShare::linkCountNeverDecides_data()
{
    QTest::addColumn<QString>("share");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("result");
    QTest::newRow("free name") << QStringLiteral("linked") << QString() << 0;
    QTest::newRow("free name, link() refused") << QStringLiteral("unlinked") << QString() << 0;
    QTest::newRow("another file of the same size") << QStringLiteral("linked") << QStringLiteral("same size") << EEXIST;
    QTest::newRow("another file, link() refused") << QStringLiteral("unlinked") << QStringLiteral("same size") << EEXIST;
}

// Where the share reports one link for a file that has two names, a placed file counts as placed by
// link()'s result, and a file of the same size under the name is no second link of the temporary one.
void TestShare::linkCountNeverDecides()
{
    QFETCH(QString, share);
    QFETCH(QString, before);
    QFETCH(int, result);
    const QString folder = FileSystem::Join(Mount(share, 1), Cells);
    const QString temporary = FileSystem::Join(folder, QStringLiteral("x0y0.jpg.t.tmp"));
    const QString target = FileSystem::Join(folder, QStringLiteral("x0y0.jpg"));
    const QByteArray bytes(3000, 'n'), other(3000, 'o');
    QVERIFY_THROWS_NO_EXCEPTION(ChangeFiles::WriteTemporary(temporary, target, bytes, true));
    if (!before.isEmpty())
        QVERIFY_THROWS_NO_EXCEPTION(FileSystem::WriteFileAtomically(target, other));
    QCOMPARE(ChangeFiles::RenameWithoutReplacing(temporary, target), result);
    const QString exported = FileSystem::Join(FileSystem::Join(Linked->Export(), Cells), QStringLiteral("x0y0.jpg"));
    QCOMPARE(Read(exported), result == 0 ? bytes : other);
    QCOMPARE(QFileInfo::exists(exported + QStringLiteral(".t.tmp")), result != 0);
}

void TestShare::plansFromTheOtherMountsChange_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("givesBack");
    QTest::newRow("empty, then undo") << QStringList{QStringLiteral("empty"), QStringLiteral("2"), QStringLiteral("0,0,1,1")}
                                      << QStringList{QStringLiteral("undo")} << true;
    QTest::newRow("move, then undo") << QStringList{QStringLiteral("move"), QStringLiteral("2"), QStringLiteral("0,0,1,1"),
                                                    QStringLiteral("1,2")}
                                     << QStringList{QStringLiteral("undo")} << true;
    QTest::newRow("empty, then regen changed") << QStringList{QStringLiteral("empty"), QStringLiteral("2"), QStringLiteral("2,0,3,1")}
                                       << QStringList{QStringLiteral("regen"), QStringLiteral("changed")}
                                       << false;
}

// Mount 2 has listed the image and read its history (its caches hold them) when a command through mount
// 1 changes it; the next command through mount 2 plans from that change: an Undo takes it back, file for
// file, and a Regen rebuilds from the segments that are left.
void TestShare::plansFromTheOtherMountsChange()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, givesBack);
    CreateImage();
    const QString one = FileSystem::Join(Linked->Mount(1), QString::number(ImageId));
    const QString two = FileSystem::Join(Linked->Mount(2), QString::number(ImageId));
    const QString exported = FileSystem::Join(Linked->Export(), QString::number(ImageId));
    for (const QString &command : {QStringLiteral("check"), QStringLiteral("history")}) {
        const TCliRun warm = Work->Run({command, two});
        QVERIFY2(warm.Status == 0, qPrintable(Why(warm)));
    }
    const QMap<QString, QString> start = StoreState(exported, ImageId);
    first.insert(1, one);
    const TCliRun changed = Work->Run(first);
    QVERIFY2(changed.Status == 0, qPrintable(Why(changed)));
    QVERIFY(StoreState(exported, ImageId) != start);
    second.insert(1, two);
    const TCliRun next = Work->Run(second);
    QVERIFY2(next.Status == 0, qPrintable(Why(next)));
    if (givesBack) {
        QCOMPARE(StoreState(exported, ImageId), start);
        return;
    }
    // Every segment whole and every parent made from its children, seen through the export itself.
    const TCliRun verified = Work->Run({QStringLiteral("verify"), exported});
    QVERIFY2(verified.Status == 0, qPrintable(Why(verified)));
}

// The first change of an image on a share whose client caches says which options make it safe.
void TestShare::cachingIsWarnedOf()
{
    const NetworkShare::TMount mount = NetworkShare::MountOf(Linked->Mount(1));
    QCOMPARE(mount.Kind, NetworkShare::TKind::Fuse);
    QCOMPARE(mount.Type, QStringLiteral("fuse.sshfs"));
    QVERIFY(NetworkShare::CachingWarning(mount).contains(QStringLiteral("cache=no (or dir_cache=no)")));
    const NetworkShare::TMount unlinked = NetworkShare::MountOf(Unlinked->Mount(1));
    QVERIFY2(unlinked.Options.contains(QStringLiteral("disable_hardlink")), qPrintable(unlinked.Options.join(u',')));
    QCOMPARE(NetworkShare::MountOf(Work->Path()).Kind, NetworkShare::TKind::Local);
    CreateImage();
    const TCliRun run = Work->Run({QStringLiteral("empty"), FileSystem::Join(Linked->Mount(1), QString::number(ImageId)),
                                   QStringLiteral("2"), QStringLiteral("0,0,0,0")});
    QVERIFY2(run.Status == 0, qPrintable(Why(run)));
    QVERIFY2(run.Err.contains(QStringLiteral("is a network share (fuse.sshfs)")), qPrintable(Why(run)));
}

void TestShare::staleLookIsRefused_data()
{
    QTest::addColumn<bool>("removes");
    QTest::newRow("a replacing write") << false;
    QTest::newRow("a removal") << true;
}

// Mount 2 still tells of a segment another machine removed: a change that would replace or remove it
// stops before it writes anything, naming the file.
void TestShare::staleLookIsRefused()
{
    QFETCH(bool, removes);
    CreateImage();
    const QString exported = FileSystem::Join(Linked->Export(), QString::number(ImageId));
    TTestEditor editor;
    TSegmentImage image(editor, FileSystem::Join(Linked->Mount(2), QString::number(ImageId)));
    TImageLevel &level = *image.Levels[2];
    const QString cell = level.SegmentFileName(1, 1);
    QVERIFY(QFileInfo::exists(cell));
    const QString gone = FileSystem::Join(exported, QDir(image.Folder).relativeFilePath(cell));
    QVERIFY(QFile::remove(gone));
    if (removes && !QFileInfo::exists(cell))
        QSKIP("mount 2 saw the removal already; its cache did not keep the file this case needs");
    const QMap<QString, QString> before = StoreState(exported, ImageId);
    QString message;
    try {
        TImageChange change(level, QStringLiteral("Test"));
        if (removes)
            change.RemoveSegment(level, 1, 1);
        else
            change.WriteListedSegment(level, 1, 1, cell, QByteArray(100, 'w'));
    } catch (const TMorveltError &error) {
        message = error.message();
    }
    QCOMPARE(message, QStringLiteral("the store changed under this command: %1 is gone; was the share's cache stale? see the "
                                     "README")
                          .arg(cell));
    QCOMPARE(StoreState(exported, ImageId), before);
}

QTEST_MAIN(TestShare)
#include "tst_share.moc"
