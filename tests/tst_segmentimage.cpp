// Opening an image from the catalogue, adding and removing the bottom level, and the validity check,
// against the real test catalogue server and real level folders.

#include "InChange.h"
#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "operations/AddBottomLevel.h"
#include "operations/RemoveBottomLevel.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueLevels.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/ConnectionParams.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The image number that most tests hand to the fixture. The fixture's Open gives an image with
// this number, so the rows written through TestCatalogue and the image under test refer to the
// same image.
constexpr int ImageId = 920001;
// A number apart from ImageId (920100), used where a test asks for the next level id, so the
// question is not put under the image whose rows that test compares before and after.
constexpr int ProbeImageId = ImageId + 99;

// Turns a thrown TMorveltError into its message, so a test can compare success and failure in one
// QCOMPARE: an empty string means the action returned normally. Exceptions of other types are not
// caught here and end the test.
QString ErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const TMorveltError &error) {
        return error.message();
    }
    return {};
}

// One catalogue row to insert. The two divisions are given separately from the level so that a row
// can break the rule DivX = DivY = 2^Level.
struct TRowSpec {
    int Level, DivX, DivY;
};

} // namespace

// addColumn and QFETCH pass values by their Qt meta type, so the list type has to be declared as
// one. The macro specialises a Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<TRowSpec>)

class TestSegmentImage : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared. A slot whose name ends in _data is not a
    // test itself: it fills the table for the slot named before the suffix, which then runs once
    // per row.
    void opensLevelsInOrder();
    void refusesCatalogue_data();
    void refusesCatalogue();
    void folderNameIsTheImageId_data();
    void folderNameIsTheImageId();
    void statementOpensAClosedConnection();
    void statementReconnectsAfterTheSessionWasKilled();
    void unreachableServerGivesTheConnectionError();
    void heldTableLockEndsInAnError();
    void levelNumbering_data();
    void levelNumbering();
    void integerFieldsHoldIntegers_data();
    void integerFieldsHoldIntegers();
    void addBottomLevel();
    void addBottomLevelWithFolderInTheWay();
    void removeBottomLevel();
    void removeBottomLevelRefused_data();
    void removeBottomLevelRefused();
    void removeTheOnlyLevel();
    void levelsChangedByAnotherEditor_data();
    void levelsChangedByAnotherEditor();
    void checkValidity_data();
    void checkValidity();
    void checkNamesAnUnlistableLevelFolder();

private:
    // Shared by the tests of this class, so the state of its connection carries over from one to
    // the next. A test that would leave it unusable, such as one that changes the port, needs an
    // editor of its own.
    TTestEditor Editor;
};

void TestSegmentImage::opensLevelsInOrder()
{
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(Editor);
    QCOMPARE(image->ImageId, ImageId);
    QCOMPARE(image->BaseCellSize, 16);
    QCOMPARE(image->LevelCount(), 3);
    // The index in Levels is the level number, and the division doubles with each level: 1, 2, 4.
    // The ids must be those of the fixture's rows in the same order, since the level folders are
    // named by id.
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(image->Levels[k]->Level, k);
        QCOMPARE(image->Levels[k]->Id, fixture.LevelIds[k]);
        QCOMPARE(image->Levels[k]->Division, 1 << k);
    }
}

void TestSegmentImage::refusesCatalogue_data()
{
    // QCOMPARE checks the whole message, so each row states the exact text; an empty error means
    // the image must open.
    QTest::addColumn<QList<TRowSpec>>("rows");
    QTest::addColumn<QString>("error");
    QTest::newRow("no rows") << QList<TRowSpec>{} << "no levels found";
    QTest::newRow("square rows open") << QList<TRowSpec>{{0, 1, 1}, {1, 2, 2}} << "";
    QTest::newRow("DivX differs from DivY") << QList<TRowSpec>{{0, 1, 1}, {1, 2, 4}} << "unsupported image";
    // Level 1 needs division 2^1 = 2. DivX and DivY agree here, so the row fails only on the power
    // of two.
    QTest::newRow("DivX not 2^Level") << QList<TRowSpec>{{0, 1, 1}, {1, 3, 3}} << "unsupported image";
    // The message says which level is missing.
    const QString unsupported = QStringLiteral("unsupported image: image %1 has ").arg(ImageId);
    // Division 4 is right for level 2, so the missing number is the only fault in these rows.
    QTest::newRow("gap in level numbers") << QList<TRowSpec>{{0, 1, 1}, {2, 4, 4}} << unsupported + "levels 0, 2: level 1 is missing";
    QTest::newRow("gap above the bottom level")
        << QList<TRowSpec>{{0, 1, 1}, {1, 2, 2}, {2, 4, 4}, {4, 16, 16}} << unsupported + "levels 0, 1, 2, 4: level 3 is missing";
    QTest::newRow("no top level") << QList<TRowSpec>{{1, 2, 2}} << unsupported + "level 1: level 0 is missing";
    // Level numbers are judged before divisions: the message names the level, although division 1
    // could not be 2^Level for level -1 either.
    QTest::newRow("level below 0")
        << QList<TRowSpec>{{-1, 1, 1}, {0, 1, 1}} << unsupported + "levels -1, 0: level -1 is not a level from 0 to 30";
    // 1 << 30 = 1073741824 is the last power of two an int holds, so level 31 has no valid
    // division and the row carries 0. Level 1 is missing too, but the level out of range is the
    // fault reported.
    QTest::newRow("level beyond 30")
        << QList<TRowSpec>{{0, 1, 1}, {31, 0, 0}} << unsupported + "levels 0, 31: level 31 is not a level from 0 to 30";
}

void TestSegmentImage::refusesCatalogue()
{
    QFETCH(QList<TRowSpec>, rows);
    QFETCH(QString, error);
    // No levels from the fixture: the catalogue then holds just the rows of the table, and the "no
    // rows" case really has none.
    const TPyramidFixture fixture(ImageId, 0);
    for (const TRowSpec &row : rows)
        TestCatalogue::InsertLevel(ImageId, row.Level, row.DivX, row.DivY);
    // Declared outside the lambda so that it can be examined after ErrorOf returns. If Open
    // throws, the assignment never happens and the pointer stays null, which the last comparison
    // relies on.
    std::unique_ptr<TSegmentImage> image;
    QCOMPARE(ErrorOf([&] { image = fixture.Open(Editor); }), error);
    QCOMPARE(image != nullptr, error.isEmpty());
}

void TestSegmentImage::folderNameIsTheImageId_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    // Only the fixed part of the message; the test appends the folder's full path, which is not
    // known until the temporary directory exists.
    const QString must = QStringLiteral("the folder name must be the image number, such as 1001: ");
    QTest::newRow("the plain number") << "7" << "";
    // This name, like "+7", "0x7" and "7 " below, could be read as 7 by a lenient conversion.
    // Image 7 is in the catalogue during the test, so such a reading would open it instead of
    // giving the error.
    QTest::newRow("leading zeros") << "007" << must;
    QTest::newRow("zero") << "0" << must;
    QTest::newRow("negative") << "-7" << must;
    QTest::newRow("sign") << "+7" << must;
    QTest::newRow("hexadecimal") << "0x7" << must;
    // 4294967303 is 2^32 + 7: cut down to 32 bits it would become 7 and open the wrong image.
    QTest::newRow("beyond 32 bits") << "4294967303" << must;
    QTest::newRow("not a number") << "pictures" << must;
    QTest::newRow("trailing blank") << "7 " << must;
}

void TestSegmentImage::folderNameIsTheImageId()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    // A failed QCOMPARE leaves the function before the clean-up at its end, so rows of image 7 may
    // remain from an earlier run. They are removed first so that the count of one level below
    // holds.
    TestCatalogue::DeleteImage(7);
    TestCatalogue::InsertLevel(7, 0, 1, 1);
    QTemporaryDir dir;
    const QString folder = dir.filePath(name);
    QVERIFY(QDir().mkpath(folder));
    std::unique_ptr<TSegmentImage> image;
    QCOMPARE(ErrorOf([&] { image = std::make_unique<TSegmentImage>(Editor, folder); }), error.isEmpty() ? error : error + folder);
    if (error.isEmpty()) {
        QCOMPARE(image->ImageId, 7);
        QCOMPARE(image->LevelCount(), 1);
    }
    TestCatalogue::DeleteImage(7);
}

void TestSegmentImage::statementOpensAClosedConnection()
{
    const TPyramidFixture fixture(ImageId, 2);
    // QSqlDatabase objects are handles that share one connection, so closing this one closes the
    // editor's. Nothing here opens it again: that is left to the first statement Open runs.
    Editor.Connection().close();
    const auto image = fixture.Open(Editor);
    QCOMPARE(image->LevelCount(), 2);
    QVERIFY(Editor.Connection().isOpen());
}

void TestSegmentImage::statementReconnectsAfterTheSessionWasKilled()
{
    const TPyramidFixture fixture(ImageId, 2);
    // CONNECTION_ID() names the session that asks, so the question must go through the editor's
    // own connection; asked elsewhere, it would give the wrong session to kill.
    QSqlQuery own(Editor.Connection());
    QVERIFY(own.exec(QStringLiteral("SELECT CONNECTION_ID()")) && own.next());
    // The server ends the session, but the client is not told: isOpen() still answers true. The
    // loss shows only when the next statement fails, so this case differs from the closed
    // connection tested above.
    TestCatalogue::Exec(QStringLiteral("KILL CONNECTION %1").arg(own.value(0).toInt()));
    const auto image = fixture.Open(Editor);
    QCOMPARE(image->LevelCount(), 2);
}

void TestSegmentImage::unreachableServerGivesTheConnectionError()
{
    const TPyramidFixture fixture(ImageId, 1);
    // A separate editor, because the changed port stays with the connection and would make the
    // shared Editor unusable for the tests that follow.
    TTestEditor unreachable;
    QSqlDatabase connection = unreachable.Connection();
    // Connection settings take effect when a connection is opened, so it is closed before the port
    // changes; left open, it would go on reaching the real server.
    connection.close();
    connection.setPort(1);
    const QString error = ErrorOf([&] { fixture.Open(unreachable); });
    QVERIFY2(error.contains(QLatin1String("Can't connect")), qPrintable(error));
    // The failed attempt must not leave the connection marked as open.
    QVERIFY(!connection.isOpen());
}

void TestSegmentImage::heldTableLockEndsInAnError()
{
    // Another session holds the catalogue table: a statement waits for its answer only as long as the
    // connection allows (one second here), then fails with the connection layer's error.
    QSqlDatabase holder = NewCatalogueConnection(QStringLiteral("lock-holder"));
    ApplyConnectionParams(holder, TestCatalogueParamsFile());
    QVERIFY(holder.open());
    QSqlQuery lock(holder);
    // A WRITE lock keeps other sessions from reading the table too, so the plain SELECT below has
    // to wait.
    QVERIFY(lock.exec(QStringLiteral("LOCK TABLES DetailedPictures_Levels WRITE")));
    QString error;
    {
        // The inner block ends the life of this handle and of the query before removeDatabase is
        // called for the name; Qt requires that no handle or query still uses a connection being
        // removed.
        QSqlDatabase waiting = NewCatalogueConnection(QStringLiteral("lock-waiter"), 1);
        ApplyConnectionParams(waiting, TestCatalogueParamsFile());
        TCatalogueQuery query(waiting);
        error = ErrorOf([&] { query.Execute(QStringLiteral("SELECT COUNT(*) n FROM DetailedPictures_Levels")); });
    }
    // Released before the error text is checked, so that a failed check does not leave the
    // function with the table still locked.
    QVERIFY(lock.exec(QStringLiteral("UNLOCK TABLES")));
    QSqlDatabase::removeDatabase(QStringLiteral("lock-waiter"));
    // This is the MySQL client's wording when the read timeout runs out while it waits for an
    // answer.
    QVERIFY2(error.contains(QLatin1String("Lost connection")), qPrintable(error));
    // The program's own connections wait as long as the catalogue's answer time.
    QVERIFY(NewCatalogueConnection(QStringLiteral("lock-default")).connectOptions().contains(
        QStringLiteral("MYSQL_OPT_READ_TIMEOUT=%1;MYSQL_OPT_WRITE_TIMEOUT=%1").arg(CatalogueAnswerSeconds)));
    // The handle in the statement above was a temporary and is already gone, so the name can be
    // removed. That connection was never opened; only its options were looked at.
    QSqlDatabase::removeDatabase(QStringLiteral("lock-default"));
}

void TestSegmentImage::levelNumbering_data()
{
    QTest::addColumn<QList<int>>("levels"); // in the order level, id
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<int>{} << "" << "no levels";
    QTest::newRow("the top level alone") << QList<int>{0} << "" << "level 0";
    // A list that counts up from 0 without a fault is shortened to a range. A faulty one is
    // written out in full, so that the gap or the repeated level can be seen.
    QTest::newRow("0 to 5") << QList<int>{0, 1, 2, 3, 4, 5} << "" << "levels 0–5";
    QTest::newRow("gap") << QList<int>{0, 1, 2, 4} << "level 3 is missing" << "levels 0, 1, 2, 4";
    // Levels 1 and 3 are both missing, but only the first fault is named.
    QTest::newRow("two gaps") << QList<int>{0, 2, 4} << "level 1 is missing" << "levels 0, 2, 4";
    QTest::newRow("a level listed twice") << QList<int>{0, 1, 2, 2, 3} << "level 2 is listed twice" << "levels 0, 1, 2, 2, 3";
    QTest::newRow("the top level listed twice") << QList<int>{0, 0} << "level 0 is listed twice" << "levels 0, 0";
    // The lowest fault wins whatever its kind: the missing level 1 comes before the repeated level
    // 2.
    QTest::newRow("a gap before a level listed twice") << QList<int>{0, 2, 2} << "level 1 is missing" << "levels 0, 2, 2";
    QTest::newRow("no top level") << QList<int>{1, 2} << "level 0 is missing" << "levels 1, 2";
    QTest::newRow("the deepest level") << QList<int>{30} << "level 0 is missing" << "level 30";
}

// The catalogue's unique key keeps a level from being listed twice in the test catalogue; an older
// catalogue may have such rows, so the rule is checked on rows as the catalogue would give them.
void TestSegmentImage::levelNumbering()
{
    QFETCH(QList<int>, levels);
    QFETCH(QString, fault);
    QFETCH(QString, text);
    std::vector<TCatalogueLevel> rows;
    // Ids count up from 1 and the divisions fit each level, so the level numbers are the only
    // thing that can be at fault. The largest level in the table is 30, for which 1 << level still
    // fits an int.
    for (int level : levels)
        rows.push_back({int(rows.size()) + 1, level, 1 << level, 1 << level});
    QCOMPARE(LevelNumberingFault(rows), fault);
    QCOMPARE(LevelsText(rows), text);
}

void TestSegmentImage::integerFieldsHoldIntegers_data()
{
    // The expression goes into the SELECT as it stands, so quotes in it make an SQL text and bare
    // digits a number.
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("integer") << "42" << 42 << "";
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
    // applied only after the literal is read.
    QTest::newRow("smallest") << "-2147483648" << -2147483647 - 1 << "";
    QTest::newRow("largest") << "2147483647" << 2147483647 << "";
    QTest::newRow("integer text") << "'17'" << 17 << "";
    // NULL appears without quotes in the message, which sets it apart from an empty text, shown as
    // ''. Neither may pass for 0.
    QTest::newRow("NULL") << "NULL" << 0 << "Field 'DivX' holds no integer value: NULL";
    QTest::newRow("text") << "'abc'" << 0 << "Field 'DivX' holds no integer value: 'abc'";
    QTest::newRow("empty text") << "''" << 0 << "Field 'DivX' holds no integer value: ''";
    QTest::newRow("above the range") << "2147483648" << 0 << "Field 'DivX' holds no integer value: '2147483648'";
    QTest::newRow("below the range") << "-9999999999" << 0 << "Field 'DivX' holds no integer value: '-9999999999'";
    // A fraction is refused, not rounded or cut to 2.
    QTest::newRow("fraction") << "2.5" << 0 << "Field 'DivX' holds no integer value: '2.5'";
}

void TestSegmentImage::integerFieldsHoldIntegers()
{
    // The values come from the server through the driver, as a catalogue row's do.
    QFETCH(QString, expression);
    QFETCH(int, value);
    QFETCH(QString, error);
    TCatalogueQuery query(Editor.Connection());
    // The alias gives the column the name that IntField looks up and that the error messages
    // quote.
    query.Execute(QStringLiteral("SELECT %1 AS DivX").arg(expression));
    QVERIFY(query.Next());
    // Stays 0 when IntField throws, because the assignment is then never reached; that is why the
    // failing rows expect the value 0.
    int read = 0;
    QCOMPARE(ErrorOf([&] { read = query.IntField(QStringLiteral("DivX")); }), error);
    QCOMPARE(read, value);
}

void TestSegmentImage::addBottomLevel()
{
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(Editor);
    // InChange hands back what the operation returns, here the number of the new level: levels 0
    // to 2 exist, so it is 3.
    QCOMPARE(InChange(*image, QStringLiteral("New"), AddBottomLevel), 3);
    const QList<TLevelRow> rows = TestCatalogue::Levels(ImageId);
    QCOMPARE(rows.size(), 4);
    const TLevelRow added = rows.last();
    // The new row's id cannot be written down in advance, so the expected row borrows it and the
    // comparison covers the other fields; the id is checked on its own below. Division 8 is 2^3.
    QCOMPARE(added, (TLevelRow{added.Id, 3, 8, 8, 256, 256}));
    QVERIFY(added.Id > fixture.LevelIds.last());
    QCOMPARE(image->LevelCount(), 4);
    QCOMPARE(image->Levels[3]->Id, added.Id);
    QCOMPARE(image->Levels[3]->Division, 8);
    // The folder is named after the catalogue row's id, not after the level number.
    QVERIFY(QDir(fixture.Folder + QStringLiteral("/L%1").arg(added.Id)).exists());
}

void TestSegmentImage::addBottomLevelWithFolderInTheWay()
{
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(Editor);
    const QList<TLevelRow> before = TestCatalogue::Levels(ImageId);
    // Predicts the id the new row will get, so that its folder can be put in the way. No level row
    // may be added between this line and the command, or the new level would get another id and
    // another folder name.
    const int next = TestCatalogue::NextLevelId(ProbeImageId);
    QVERIFY(QDir().mkdir(fixture.Folder + QStringLiteral("/L%1").arg(next)));
    QCOMPARE(ErrorOf([&] { InChange(*image, QStringLiteral("New"), AddBottomLevel); }), QStringLiteral("could not create a folder for a new level"));
    // A failed addition must leave no trace: neither a row without a folder in the catalogue nor a
    // fourth level in the open image.
    QCOMPARE(TestCatalogue::Levels(ImageId), before);
    QCOMPARE(image->LevelCount(), 3);
}

void TestSegmentImage::removeBottomLevel()
{
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(Editor);
    InChange(*image, QStringLiteral("Del"), RemoveBottomLevel);
    QCOMPARE(image->LevelCount(), 2);
    QCOMPARE(TestCatalogue::Levels(ImageId).size(), 2);
    // Levels count from 0, so 2 is the bottom one of three. The folder must go together with the
    // row, and the level above must keep its own.
    QVERIFY(!QDir(fixture.LevelFolder(2)).exists());
    QVERIFY(QDir(fixture.LevelFolder(1)).exists());
}

void TestSegmentImage::removeBottomLevelRefused_data()
{
    QTest::addColumn<bool>("fileLeft");
    QTest::newRow("a file left in the folder") << true;
    // A missing folder is refused with the same message as a folder that still holds a file: it
    // does not count as an empty level.
    QTest::newRow("folder missing") << false;
}

void TestSegmentImage::removeBottomLevelRefused()
{
    QFETCH(bool, fileLeft);
    const TPyramidFixture fixture(ImageId, 3);
    if (fileLeft)
        fixture.WriteSegment(2, 3, 3);
    else
        QVERIFY(QDir().rmdir(fixture.LevelFolder(2)));
    const auto image = fixture.Open(Editor);
    const QList<TLevelRow> before = TestCatalogue::Levels(ImageId);
    QCOMPARE(ErrorOf([&] { InChange(*image, QStringLiteral("Del"), RemoveBottomLevel); }), QStringLiteral("level is not empty"));
    QCOMPARE(TestCatalogue::Levels(ImageId), before);
    QCOMPARE(image->LevelCount(), 3);
    // Covers both cases: the file that caused the refusal must survive it, and where the folder
    // was missing, none may have appeared.
    QCOMPARE(QFile::exists(fixture.SegmentPath(2, 3, 3)), fileLeft);
}

void TestSegmentImage::removeTheOnlyLevel()
{
    const TPyramidFixture fixture(ImageId, 1);
    const auto image = fixture.Open(Editor);
    InChange(*image, QStringLiteral("Del"), RemoveBottomLevel);
    QCOMPARE(image->LevelCount(), 0);
    QVERIFY(TestCatalogue::Levels(ImageId).isEmpty());
    // With no levels left, the command must do nothing. It runs outside ErrorOf, so an exception
    // would fail the test.
    InChange(*image, QStringLiteral("Del"), RemoveBottomLevel); // nothing left to remove
    TSegmentImage::TMissingParent missing;
    QVERIFY(image->CheckValidity(missing));
    // The same image object goes on after losing its last level: the next level is number 0 again,
    // with division 2^0 = 1.
    QCOMPARE(InChange(*image, QStringLiteral("New"), AddBottomLevel), 0); // and the image can grow again from the top
    QCOMPARE(TestCatalogue::Levels(ImageId).first().DivX, 1);
}

void TestSegmentImage::levelsChangedByAnotherEditor_data()
{
    QTest::addColumn<QStringList>("others"); // what another editor did after this one opened the image
    QTest::addColumn<QString>("command");    // what this one then does: "New" or "Del"
    QTest::addColumn<QString>("error");
    const QString changed = QStringLiteral("the levels of image %1 changed meanwhile: it has ").arg(ImageId);
    QTest::newRow("New after a New") << QStringList{"New"} << "New" << changed + "levels 0–3 now, not levels 0–2; nothing changed";
    QTest::newRow("Del after a New") << QStringList{"New"} << "Del" << changed + "levels 0–3 now, not levels 0–2; nothing changed";
    QTest::newRow("New after a Del") << QStringList{"Del"} << "New" << changed + "levels 0–1 now, not levels 0–2; nothing changed";
    QTest::newRow("Del after a Del") << QStringList{"Del"} << "Del" << changed + "levels 0–1 now, not levels 0–2; nothing changed";
    // The level numbers are 0–2 again, just as when the image was opened, but the bottom level is
    // a new row with another id. Comparing numbers alone would miss the change, so the ids have to
    // be compared as well.
    QTest::newRow("Del after a Del and a New")
        << QStringList{"Del", "New"} << "Del" << changed + "levels 0–2 now, under other catalogue rows; nothing changed";
}

// New and Del decide on the levels the image had when it was opened. Another editor may have changed
// them since: read again under the lock, the command is refused then, and the catalogue, the folders
// and the history stay as the other editor left them (no level missing, none listed twice).
void TestSegmentImage::levelsChangedByAnotherEditor()
{
    QFETCH(QStringList, others);
    QFETCH(QString, command);
    QFETCH(QString, error);
    // New or Del, in a change of that name.
    const auto run = [](TSegmentImage &on, const QString &name) {
        if (name == QLatin1String("New"))
            InChange(on, name, AddBottomLevel);
        else
            InChange(on, name, RemoveBottomLevel);
    };
    const TPyramidFixture fixture(ImageId, 3);
    const auto image = fixture.Open(Editor);
    {
        // The second editor has its own connection and is finished before the snapshots below are
        // taken, so they show the state it left behind.
        TTestEditor otherEditor;
        const auto other = fixture.Open(otherEditor);
        for (const QString &change : others)
            run(*other, change);
    }
    const QList<TLevelRow> before = TestCatalogue::Levels(ImageId);
    // QDir::Hidden is needed to include names that begin with a dot, such as the .morvelt folder.
    const QStringList entries = QDir(fixture.Folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Counts the folders in the history. A refused command must not add one, even though it was
    // started within a change.
    const int steps = QDir(fixture.Folder + QStringLiteral("/.morvelt/history")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();

    QCOMPARE(ErrorOf([&] { run(*image, command); }), error);
    QCOMPARE(TestCatalogue::Levels(ImageId), before);
    QCOMPARE(QDir(fixture.Folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), entries);
    QCOMPARE(QDir(fixture.Folder + QStringLiteral("/.morvelt/history")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), steps);
    // The refused command does not refresh the open image: it keeps its three levels, and opening
    // it again is what brings in the new ones.
    QCOMPARE(image->LevelCount(), 3);
    // Opened again, the image has the other editor's levels, and New and Del work on them.
    const auto reopened = fixture.Open(Editor);
    QCOMPARE(reopened->LevelCount(), before.size());
    // Levels count from 0, so the number of the new level equals the count before it: with levels
    // 0–3 there are four rows, and New returns 4.
    QCOMPARE(InChange(*reopened, QStringLiteral("New"), AddBottomLevel), int(before.size()));
    InChange(*reopened, QStringLiteral("Del"), RemoveBottomLevel);
    // Del takes away exactly the level New has just added, so the rows, ids included, are again
    // those of the snapshot.
    QCOMPARE(TestCatalogue::Levels(ImageId), before);
}

void TestSegmentImage::checkValidity_data()
{
    // The points are cells as (column, row). The parent of a cell is found one level up at half
    // its column and half its row, rounded down: (3, 3) on level 2 needs (1, 1) on level 1, which
    // needs (0, 0) on level 0.
    QTest::addColumn<bool>("top");
    QTest::addColumn<QList<QPoint>>("level1");
    QTest::addColumn<QList<QPoint>>("level2");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("parentLevel");
    QTest::addColumn<QPoint>("parent");
    QTest::newRow("complete") << true << QList<QPoint>{{0, 0}, {1, 1}} << QList<QPoint>{{0, 0}, {1, 1}, {3, 3}} << true << 0
                              << QPoint();
    // Both parents are missing: (0, 2) needs (0, 1) and (3, 0) needs (1, 0). The one in the upper
    // row is reported, although its column is larger.
    QTest::newRow("row before column") << true << QList<QPoint>{{0, 0}}
                                       << QList<QPoint>{{0, 2}, {3, 0}} << false << 1 << QPoint(1, 0);
    // (3, 1) needs (1, 0) and (0, 1) needs (0, 0), both missing in the same row, so the smaller
    // column is reported whatever the order of writing.
    QTest::newRow("column order within a row") << true << QList<QPoint>{{1, 1}}
                                               << QList<QPoint>{{3, 1}, {0, 1}} << false << 1 << QPoint(0, 0);
    // (0, 3) needs (0, 1), while level 1 holds only (1, 0): mixing up column and row would find a
    // parent here.
    QTest::newRow("parent on the middle level") << true << QList<QPoint>{{1, 0}} << QList<QPoint>{{0, 3}} << false
                                                << 1 << QPoint(0, 1);
    // Level 2 lacks a parent as well, (0, 0) on level 1, but the check works from the top down and
    // names the missing top cell.
    QTest::newRow("upper level reported first") << false << QList<QPoint>{{1, 1}} << QList<QPoint>{{0, 0}} << false
                                                << 0 << QPoint(0, 0);
    QTest::newRow("empty image is valid") << false << QList<QPoint>{} << QList<QPoint>{} << true << 0 << QPoint();
    // Three of the four cells on level 1 are there, and only the one that (3, 3) needs, (1, 1), is
    // absent.
    QTest::newRow("parent cell halved") << true << QList<QPoint>{{0, 0}, {1, 0}, {0, 1}}
                                        << QList<QPoint>{{3, 3}} << false << 1 << QPoint(1, 1);
}

void TestSegmentImage::checkValidity()
{
    QFETCH(bool, top);
    QFETCH(QList<QPoint>, level1);
    QFETCH(QList<QPoint>, level2);
    QFETCH(bool, valid);
    QFETCH(int, parentLevel);
    QFETCH(QPoint, parent);
    const TPyramidFixture fixture(ImageId, 3);
    if (top)
        fixture.WriteSegment(0, 0, 0);
    for (const QPoint &cell : level1)
        fixture.WriteSegment(1, cell.x(), cell.y(), /*capital=*/true);
    for (const QPoint &cell : level2)
        fixture.WriteSegment(2, cell.x(), cell.y());
    const auto image = fixture.Open(Editor);
    // -7 cannot be a level or a cell, so a value written by a check that succeeds would be
    // noticed.
    TSegmentImage::TMissingParent missing{-7, -7, -7};
    QCOMPARE(image->CheckValidity(missing), valid);
    if (valid) {
        QCOMPARE(missing.ParentLevel, -7); // out values untouched
    } else {
        QCOMPARE(missing.ParentLevel, parentLevel);
        QCOMPARE(QPoint(missing.X, missing.Y), parent);
    }
}

void TestSegmentImage::checkNamesAnUnlistableLevelFolder()
{
    // The middle level's folder is a file: nothing can be listed there, so the check cannot call the
    // image well formed (as it would if the folder were read as empty).
    const TPyramidFixture fixture(ImageId, 3);
    fixture.WriteSegment(0, 0, 0);
    const QString folder = fixture.LevelFolder(1);
    // The folder has to go first, as a file cannot be created under the name of an existing
    // folder. Opening the file for writing creates it.
    QVERIFY(QDir(folder).removeRecursively());
    QFile file(folder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Open is called outside ErrorOf: the image must open in spite of the file, and the fault
    // comes out only when CheckValidity lists the level.
    const auto image = fixture.Open(Editor);
    TSegmentImage::TMissingParent missing{};
    QCOMPARE(ErrorOf([&] { image->CheckValidity(missing); }),
             QStringLiteral("could not list the folder %1: Not a directory").arg(QDir::toNativeSeparators(folder)));
}

// Supplies a main() with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSegmentImage)
#include "tst_segmentimage.moc"
