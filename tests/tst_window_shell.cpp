// The editor window's shell: start-up with the connection parameter file, the error box text, the Open
// command with its settings file, and the level slider; the real window, offscreen, on the real test
// catalogue and real segment files.

#include "PyramidFixture.h"
#include "TestCatalogue.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/Dialogs.h"
#include "platform/FileSystem.h"
#include "pyramid/SegmentImage.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace {

// Most tests follow one path: TPyramidFixture makes image folders, TWindowFixture puts up the
// window, the test drives its sliders or the Open command, and then compares the window's fields,
// the recorded dialogs and the settings file. Image fixtures are declared before the window
// fixture, so they are destroyed after it and the folders outlive the window that shows them.
// ViewOf and DisturbView work as a pair: the one records the view, the other moves it off its
// start values, so that a reset and an untouched view can be told apart. The start-up tests
// instead fill placeholders in a parameter text with the real catalogue's values and check what
// reached the connection.
constexpr int SixLevelImage = 940001;
constexpr int ThreeLevelImage = 940002;
constexpr int ImageWithoutRows = 940098;
const QSize PaintArea(400, 700);

// The test catalogue's own connection values, read straight from its parameter file.
QHash<QString, QString> TestParams()
{
    // A key that occurs twice keeps its last value, as insert replaces the earlier one.
    QHash<QString, QString> values;
    const QString text = QString::fromUtf8(FileSystem::ReadWholeFile(TestCatalogueParamsFile()));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Only the first = splits the line, so a value may itself contain one. "Port=3306\r" gives
        // equals = 4, key "Port" and value "3306"; trimmed() takes off the carriage return left by
        // splitting at \n.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without = (-1) and lines that start with it (0), which would have an empty
        // key.
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).trimmed());
    }
    return values;
}

// Fills in <HostName>, <Port>, <Database>, <User_Name> and <Password> with the test catalogue's values.
QString WithTestParams(QString text)
{
    const QHash<QString, QString> values = TestParams();
    // The hash gives its keys in no fixed order, so this relies on no value containing another
    // key's placeholder. Names in angle brackets that are not keys of the parameter file stay as
    // they are.
    for (auto it = values.begin(); it != values.end(); ++it)
        text.replace(QLatin1Char('<') + it.key() + QLatin1Char('>'), it.value());
    return text;
}

// The text the connection layer itself gives for a failed connect with these parameters.
QString ConnectionLayerError(const QSqlDatabase &like)
{
    // Opens a second connection with the same five values and returns its error. The result is
    // empty if that connect succeeds, and startUp would then expect a lone full stop and fail.
    QString text;
    {
        // The connection has a name of its own because addDatabase replaces an existing connection
        // of the same name. The inner block destroys probe before removeDatabase runs, since Qt
        // warns about a connection that is removed while a handle to it still exists.
        QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("probe"));
        probe.setHostName(like.hostName());
        probe.setPort(like.port());
        probe.setDatabaseName(like.databaseName());
        probe.setUserName(like.userName());
        probe.setPassword(like.password());
        if (!probe.open())
            text = probe.lastError().text();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return text;
}

// Returns a marker text when the file cannot be opened, so that a missing file does not compare
// equal to an empty one.
QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The image, view, selection and pointer modes, which a cancelled Open must keep.
struct TViewState {
    // Image and level are compared by address. That is enough after a cancelled Open, which must
    // create no new image; after a successful one an address proves nothing.
    TSegmentImage *Image;
    TImageLevel *CurLevel;
    double OffsetX, OffsetY;
    int LevelPosition, LevelMaximum, ScalePosition, BaseCellSize;
    QRect Selection;
    int LastMouseX, PanX;
    bool Selecting, AutoScroll, Dragging;
    bool operator==(const TViewState &) const = default;
};

// Also works with no image open: the cell size is then 0 and the selection an empty rectangle. The
// pointers are only borrowed and must not be followed once the window has closed the image.
TViewState ViewOf(const TfmMorvelt &window)
{
    const TImageLevel *level = window.CurLevel;
    // The values must stand in the order of TViewState's members. Several neighbours have the same
    // type, so a swap would compile and only mislabel the state.
    return {window.Image.get(),
            window.CurLevel,
            window.OffsetX,
            window.OffsetY,
            window.tbLevels->Position(),
            window.tbLevels->maximum(),
            window.tbScale->Position(),
            window.Image ? window.Image->BaseCellSize : 0,
            level ? Selection(*level) : QRect(),
            window.LastMouseX,
            window.PanX,
            window.Selecting,
            window.AutoScroll,
            window.Dragging};
}

// Moves the view of an open image away from what an Open sets: a lower level, zoom, offset, selection
// and pointer modes.
void DisturbView(TfmMorvelt &window, int level)
{
    // The order matters. The level comes first because the selection goes to whatever CurLevel is
    // by then, and because a level change ends a drag. The scale comes before the offsets because
    // zooming recomputes them about the centre. The pointer modes are set last so that nothing
    // here clears them. An image with this level must be open, as CurLevel is dereferenced.
    window.tbLevels->SetPosition(level);
    window.tbScale->SetPosition(40);
    window.OffsetX = 123.5;
    window.OffsetY = -17;
    // Both corners are included: columns 1 to 2 and rows 0 to 1, four cells.
    Select(*window.CurLevel, QRect(QPoint(1, 0), QPoint(2, 1)));
    window.LastMouseX = 55;
    window.PanX = 60;
    window.Selecting = true;
    window.AutoScroll = true;
    window.Dragging = true;
}

// The arguments are level, column and row. Levels 0, 1 and 2 each get at least one segment, so a
// grabbed picture shows more than an empty grid on any of them. The image needs at least three
// levels.
void WriteSegments(const TPyramidFixture &image)
{
    image.WriteSegment(0, 0, 0);
    image.WriteSegment(1, 1, 0);
    image.WriteSegment(2, 2, 1);
    image.WriteSegment(2, 3, 3);
}

} // namespace

// QTest runs the private slots as tests and takes the rows of a test from the slot with the same
// name plus _data, so both must be renamed together.
class TestWindowShell : public QObject {
    Q_OBJECT

private slots:
    void startUp_data();
    void startUp();
    void startsMaximizedRestoringCentred();
    void errorBoxText_data();
    void errorBoxText();
    void openSetsUpTheView();
    void openWithoutSettingsFile();
    void cancelledOpenChangesNothing();
    void failedOpenLeavesNoImage_data();
    void failedOpenLeavesNoImage();
    void unwritableSettingsKeepTheImage();
    void levelSliderPositionWithoutLevel();
    void levelChangeKeepsViewAndSelections();
};

void TestWindowShell::startUp_data()
{
    // The last four columns are what the connection must hold afterwards. Where the port cannot be
    // read, the host is already set while database and user are still empty and the port is 3306,
    // which pins the order in which the values are copied.
    QTest::addColumn<bool>("paramsFile");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("error"); // "<file>": names the file; "<connection>": the connection layer's
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // 0: the test catalogue's
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");

    const QString host = QStringLiteral("HostName=<HostName>\r\n");
    const QString port = QStringLiteral("Port=<Port>\r\n");
    const QString rest = QStringLiteral("Database=<Database>\r\nUser_Name=<User_Name>\r\nPassword=<Password>\r\n");
    // The quotes hold the port text as it was found. It is empty both without a Port line and with
    // "Port = ...", so a blank before the = keeps the line from counting as Port.
    const QString notAnInteger = QStringLiteral("'' is not a valid integer value.");

    QTest::newRow("test catalogue") << true << host + port + rest << "" << true << "<HostName>" << 0
                                    << "<Database>" << "<User_Name>";
    QTest::newRow("no parameter file") << false << "" << "<file>" << false << "" << 3306 << "" << "";
    QTest::newRow("no Port line") << true << host + rest << notAnInteger << false << "<HostName>" << 3306 << "" << "";
    QTest::newRow("spaces around = of Port") << true << host + QStringLiteral("Port = <Port>\r\n") + rest
                                             << notAnInteger << false << "<HostName>" << 3306 << "" << "";
    // The blank after the number is kept and makes the port invalid, unlike in TestParams, which
    // trims. The expected message is filled in here because startUp replaces placeholders in the
    // other columns but not in error.
    QTest::newRow("blank after the port number")
        << true << host + QStringLiteral("Port=<Port> \r\n") + rest
        << WithTestParams(QStringLiteral("'<Port> ' is not a valid integer value.")) << false << "<HostName>" << 3306
        << "" << "";
    // Names under .invalid never resolve, so the connect can only succeed if the later line wins.
    QTest::newRow("second HostName counts")
        << true << QStringLiteral("HostName=no-such-host.invalid\r\n") + host + port + rest << "" << true
        << "<HostName>" << 0 << "<Database>" << "<User_Name>";
    // All values are valid and reach the connection before the connect fails, so database and user
    // are expected although connected is false. The row needs a host on which nothing listens on
    // port 1.
    QTest::newRow("server not reachable") << true << host + QStringLiteral("Port=1\r\n") + rest << "<connection>"
                                          << false << "<HostName>" << 1 << "<Database>" << "<User_Name>";
    QTest::newRow("login refused")
        << true << host + port + QStringLiteral("Database=<Database>\r\nUser_Name=<User_Name>\r\nPassword=wrong\r\n")
        << "<connection>" << false << "<HostName>" << 0 << "<Database>" << "<User_Name>";
}

void TestWindowShell::startUp()
{
    QFETCH(bool, paramsFile);
    QFETCH(QString, params);
    QFETCH(QString, error);
    QFETCH(bool, connected);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, user);

    // The fixture is given the address of this text, so it is a local declared ahead of the
    // fixture and outlives it. With paramsFile false the text is empty and the flag alone marks
    // the case without a file.
    const QByteArray text = WithTestParams(params).toUtf8();
    TWindowFixture fixture(PaintArea, &text, paramsFile);
    // A QSqlDatabase is a handle to the shared connection, so it shows the window's own state.
    // Declared after the fixture, it is released before the window goes.
    const QSqlDatabase connection = fixture.Window->Connection();

    // The two markers are resolved only now because the full path depends on the current directory
    // and the connect error on the server. The full stop added to the connect error is the one the
    // error box appends.
    if (error == QLatin1String("<file>"))
        error = QStringLiteral("Cannot open file \"%1\". No such file.")
                    .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("MySQLParams.cfg"))));
    else if (error == QLatin1String("<connection>"))
        error = ConnectionLayerError(connection) + QLatin1Char('.');
    // The whole list is compared, so a second box fails the test just as a missing one does.
    QCOMPARE(fixture.Dialogs.Errors(), error.isEmpty() ? QStringList() : QStringList{error});
    // A start-up error waits for the window, so its box opens over it rather than on an empty screen.
    for (const TScriptedDialogs::TShown &shown : fixture.Dialogs.Shown)
        QVERIFY(shown.OwnerShown);

    // The window is up either way, with the values copied before a failure kept in the connection.
    QVERIFY(fixture.Window->isVisible());
    QVERIFY(!fixture.Window->Image);
    QCOMPARE(connection.isOpen(), connected);
    QCOMPARE(connection.hostName(), WithTestParams(host));
    QCOMPARE(connection.port(), port ? port : WithTestParams(QStringLiteral("<Port>")).toInt());
    QCOMPARE(connection.databaseName(), WithTestParams(database));
    QCOMPARE(connection.userName(), WithTestParams(user));
}

void TestWindowShell::startsMaximizedRestoringCentred()
{
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    // The fixture has already shown the window, so it is hidden first to let ShowAtStart do the
    // showing.
    window.hide();
    window.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->availableGeometry();
    // (The offscreen platform's maximizing is no window manager's: its maximized geometry shows nothing.)
    QVERIFY(window.isMaximized());

    // Restored: 696 x 737, centred on the screen, its top-left corner kept on a smaller screen.
    const QRect restored = window.normalGeometry();
    QCOMPARE(restored.size(), QSize(696, 737));
    // Centring may be off by one through rounding. On a screen 1080 high, (1080 - 737) / 2 is
    // 171.5: a top of 171 puts the centre at 539, the screen's own, and a top of 172 puts it at
    // 540. On a screen lower than 737 the centre cannot match, so the top edge must then meet the
    // screen's.
    QVERIFY2(std::abs(restored.center().x() - screen.center().x()) <= 1 &&
                 (std::abs(restored.center().y() - screen.center().y()) <= 1 || restored.top() == screen.top()),
             qPrintable(QStringLiteral("restored at (%1, %2) on a screen of %3 x %4")
                            .arg(restored.left()).arg(restored.top()).arg(screen.width()).arg(screen.height())));
    QVERIFY(restored.left() >= screen.left() && restored.top() >= screen.top());
    window.showNormal();
    // The window may take its restored geometry only after further events, so the comparison is
    // retried.
    QTRY_COMPARE(window.geometry(), restored);
}

void TestWindowShell::errorBoxText_data()
{
    // The rows set the rule for the closing full stop: it is added after a letter, digit, slash or
    // colon, and any other ending shown here stays as it is.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ends with a letter") << "no levels found" << "no levels found.";
    QTest::newRow("ends with a digit") << "level 3" << "level 3.";
    QTest::newRow("ends with a slash") << "could not write a/" << "could not write a/.";
    QTest::newRow("ends with a colon") << "reason:" << "reason:.";
    QTest::newRow("ends with a letter beyond ASCII") << QStringLiteral("caf\u00e9") << QStringLiteral("caf\u00e9.");
    QTest::newRow("ends with a full stop") << "Check done. No Errors. Image is wellformed."
                                           << "Check done. No Errors. Image is wellformed.";
    // An empty message stays empty and does not turn into a lone full stop.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("ends with a space") << "trailing " << "trailing ";
    QTest::newRow("ends with a comma") << "a, b," << "a, b,";
    QTest::newRow("ends with an exclamation mark") << "stop!" << "stop!";
    QTest::newRow("ends with a closing parenthesis") << "failed (111)" << "failed (111)";
    QTest::newRow("ends with a hyphen") << "half-" << "half-";
}

void TestWindowShell::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void TestWindowShell::openSetsUpTheView()
{
    const TPyramidFixture six(SixLevelImage, 6);
    const TPyramidFixture three(ThreeLevelImage, 3);
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    const QString settings = fixture.WorkFile(QStringLiteral("Morvelt.ini"));

    fixture.Open(six.Folder);
    QCOMPARE(fixture.Dialogs.Shown.size(), 1);
    QCOMPARE(fixture.Dialogs.Shown[0].What, TScriptedDialogs::TShown::PickFolder);
    QCOMPARE(fixture.Dialogs.Shown[0].Text, QStringLiteral("Select image folder"));
    // Nothing is preselected, as no image has been opened yet in this window.
    QCOMPARE(fixture.Dialogs.Shown[0].Preselect, QString());
    // Slider positions count from 0, so six levels give a maximum of 5.
    QCOMPARE(window.tbLevels->maximum(), 5);

    // A second Open replaces the image and resets every part of the view; the settings file names the
    // new folder and keeps its other lines (the history bounds live there).
    DisturbView(window, 4);
    // StartImage stands between two other lines to show that its value is replaced in place. There
    // is no RecentImage1 line yet, so the Open has to append one at the end.
    FileSystem::WriteFileAtomically(settings, "Other=1\r\nStartImage=" + six.Folder.toUtf8() + "\r\nMore=2\r\n");
    fixture.Open(three.Folder);

    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
    QCOMPARE(fixture.Dialogs.Shown.size(), 2);
    // The folder preselected in the picker is the one that StartImage named before this Open.
    QCOMPARE(fixture.Dialogs.Shown[1].Preselect, six.Folder);
    // A new image object may take the old one's address, so the image is told apart by its contents.
    QCOMPARE(window.Image->LevelCount(), 3);
    QCOMPARE(window.Image->Folder, three.Folder);
    QCOMPARE(window.Image->ImageId, ThreeLevelImage);
    QCOMPARE(window.tbLevels->maximum(), 2);
    QCOMPARE(window.tbLevels->Position(), 0);
    QCOMPARE(window.CurLevel, window.Image->Levels[0].get());
    QCOMPARE(window.OffsetX, 0.0);
    QCOMPARE(window.OffsetY, 0.0);
    QCOMPARE(window.Image->BaseCellSize, 16);
    QCOMPARE(window.tbScale->Position(), 16);
    // -1 means that no pointer position is held.
    QCOMPARE(window.LastMouseX, -1);
    QCOMPARE(window.PanX, -1);
    QVERIFY(!window.Selecting);
    QVERIFY(!window.AutoScroll);
    QVERIFY(!window.Dragging);
    QCOMPARE(FileBytes(settings), "Other=1\r\nStartImage=" + three.Folder.toUtf8() + "\r\nMore=2\r\nRecentImage1=" +
                                      three.Folder.toUtf8() + "\r\n");
}

void TestWindowShell::openWithoutSettingsFile()
{
    const TPyramidFixture six(SixLevelImage, 6);
    const TPyramidFixture three(ThreeLevelImage, 3);
    TWindowFixture fixture(PaintArea);
    fixture.Open(six.Folder);
    const QString settings = fixture.WorkFile(QStringLiteral("Morvelt.ini"));
    QVERIFY(QFile::remove(settings));
    // The first Open has already recorded its picker, so only what comes after this count belongs
    // to the second Open.
    const qsizetype shownBefore = fixture.Dialogs.Shown.size();

    fixture.Open(three.Folder);

    // The command ends before the picker: the open image stays and no settings file appears.
    QCOMPARE(fixture.Dialogs.Shown.size(), shownBefore + 1);
    QCOMPARE(fixture.Dialogs.Shown.last().What, TScriptedDialogs::TShown::Error);
    const QString error = fixture.Dialogs.Shown.last().Text;
    // Only the quoted full path and the closing full stop are checked; the rest of the wording is
    // left open.
    QVERIFY2(error.contains(QLatin1Char('"') + QDir::toNativeSeparators(QDir::current().absoluteFilePath(
                                                  QStringLiteral("Morvelt.ini"))) + QLatin1Char('"')),
             qPrintable(error));
    QVERIFY(error.endsWith(QLatin1Char('.')));
    QCOMPARE(fixture.Window->Image->Folder, six.Folder);
    QVERIFY(!QFile::exists(settings));
}

void TestWindowShell::cancelledOpenChangesNothing()
{
    const TPyramidFixture three(ThreeLevelImage, 3);
    WriteSegments(three);
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(three.Folder);
    DisturbView(window, 2);
    const TViewState view = ViewOf(window);
    const QImage picture = fixture.Grab();
    const QString settings = fixture.WorkFile(QStringLiteral("Morvelt.ini"));
    const QByteArray settingsBytes = FileBytes(settings);

    // The button is clicked without a folder being supplied, so the scripted picker ends as
    // cancelled.
    window.bbOpenImage->click();

    QCOMPARE(fixture.Dialogs.Shown.size(), 2);
    QCOMPARE(fixture.Dialogs.Shown[1].What, TScriptedDialogs::TShown::PickFolder);
    QCOMPARE(fixture.Dialogs.Shown[1].Text, QStringLiteral("Select image folder"));
    QCOMPARE(fixture.Dialogs.Shown[1].Preselect, three.Folder);
    // The picker took the pointer, so the pointer modes ended as a release ends them, the drag
    // cancelled; image, view and selection stay.
    TViewState ended = view;
    // Only these five fields may differ from the state before the click. Comparing the whole
    // struct also catches a change in any of the others.
    ended.LastMouseX = -1;
    ended.PanX = -1;
    ended.Selecting = ended.AutoScroll = ended.Dragging = false;
    QVERIFY(ViewOf(window) == ended);
    QCOMPARE(fixture.Grab(), picture);
    QCOMPARE(FileBytes(settings), settingsBytes);
}

void TestWindowShell::failedOpenLeavesNoImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    // The opening's own error first, then what an image folder is.
    const QString hint = QStringLiteral(" This folder is no image folder. An image folder is named by its image number and made with morvelt-cli create.");
    // <folder> stays a placeholder here because the temporary folder is made only when the test
    // runs.
    QTest::newRow("folder name not a number") << "pictures" << QStringLiteral("the folder name must be the image number, such as 1001: <folder>.") + hint;
    QTest::newRow("no catalogue rows") << QString::number(ImageWithoutRows) << QStringLiteral("no levels found.") + hint;
}

void TestWindowShell::failedOpenLeavesNoImage()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    // Removes rows that may be left in the catalogue, as the second case needs an image number
    // without any.
    TestCatalogue::DeleteImage(ImageWithoutRows);
    const TPyramidFixture six(SixLevelImage, 6);
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(six.Folder);
    DisturbView(window, 4);
    const QString settings = fixture.WorkFile(QStringLiteral("Morvelt.ini"));
    const QByteArray settingsBytes = FileBytes(settings);
    QTemporaryDir other;
    const QString folder = other.filePath(name);
    QVERIFY(QDir().mkpath(folder));

    fixture.Open(folder);

    // The old image was closed before the new folder was read; the level slider keeps its maximum.
    QCOMPARE(fixture.Dialogs.Errors(), QStringList{QString(error).replace(QStringLiteral("<folder>"), QDir::toNativeSeparators(folder))});
    QVERIFY(!window.Image);
    QVERIFY(!window.CurLevel);
    QCOMPARE(window.tbLevels->Position(), 0);
    // 5 comes from the six-level image that was open before. The slider can therefore offer
    // positions for which there is no level, the situation that levelSliderPositionWithoutLevel
    // covers.
    QCOMPARE(window.tbLevels->maximum(), 5);
    QCOMPARE(window.tbScale->Position(), 16);
    // The settings file still names the old folder although that image is closed: a failed Open
    // must not write it.
    QCOMPARE(FileBytes(settings), settingsBytes);
}

void TestWindowShell::unwritableSettingsKeepTheImage()
{
    const TPyramidFixture six(SixLevelImage, 6);
    const TPyramidFixture three(ThreeLevelImage, 3);
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(six.Folder);
    // Read as a file when the command starts, a folder by the time it is to be rewritten; as that holds
    // for every user, root included, no permission is involved.
    const QString settings = fixture.WorkFile(QStringLiteral("Morvelt.ini"));
    // The hook runs while the picker is up, between the reading of the settings and their
    // rewriting. The path is captured by copy, so the hook does not depend on the local variable.
    fixture.Dialogs.WhilePicking = [settings] {
        QFile::remove(settings);
        QDir().mkdir(settings);
    };

    fixture.Open(three.Folder);

    // Checks first that the swap took place; otherwise the Open would simply have succeeded and
    // the checks below would prove nothing.
    QVERIFY(QFileInfo(settings).isDir());
    const QStringList errors = fixture.Dialogs.Errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QStringLiteral("Morvelt.ini")) && errors[0].endsWith(QLatin1Char('.')),
             qPrintable(errors[0]));
    // The failure comes after the new image is open, so it costs only the settings entry and the
    // image stays usable.
    QVERIFY(window.Image);
    QCOMPARE(window.Image->Folder, three.Folder);
    QCOMPARE(window.CurLevel, window.Image->Levels[0].get());
    QCOMPARE(window.tbLevels->maximum(), 2);
}

void TestWindowShell::levelSliderPositionWithoutLevel()
{
    const TPyramidFixture three(ThreeLevelImage, 3);
    WriteSegments(three);
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(three.Folder);
    window.tbLevels->SetPosition(1);
    window.OffsetX = -40;
    window.OffsetY = -20;
    // Set after the move to level 1, because a real level change ends the drag. That it survives
    // the move to position 5 shows that no level change took place.
    window.Dragging = true;
    const QImage picture = fixture.Grab();
    TImageLevel *const shown = window.CurLevel;

    // The image has levels 0 to 2. The maximum is raised first so that position 5 lies within the
    // slider's range.
    window.tbLevels->SetMaximum(6);
    window.tbLevels->SetPosition(5);

    QCOMPARE(window.tbLevels->Position(), 5);
    QCOMPARE(window.CurLevel, shown);
    QVERIFY(window.Dragging);
    QCOMPARE(fixture.Grab(), picture);
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
}

void TestWindowShell::levelChangeKeepsViewAndSelections()
{
    const TPyramidFixture three(ThreeLevelImage, 3);
    WriteSegments(three);
    TWindowFixture fixture(PaintArea);
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(three.Folder);
    // These references point into the open image and hold only as long as no other Open or
    // CloseImage replaces it.
    TImageLevel &level1 = *window.Image->Levels[1];
    TImageLevel &level2 = *window.Image->Levels[2];
    Select(level1, QRect(QPoint(0, 1), QPoint(1, 1)));
    Select(level2, QRect(QPoint(1, 2), QPoint(3, 3)));
    window.OffsetX = 100.5;
    window.OffsetY = 50;

    // The image opens on level 0, so every step is a real change, and the last one returns to the
    // start. Dragging is set anew each time because the step before has cleared it.
    for (int position : {1, 2, 0}) {
        window.Dragging = true;
        window.tbLevels->SetPosition(position);
        QCOMPARE(window.CurLevel, window.Image->Levels[position].get());
        QVERIFY(!window.Dragging);
        // The offset needs no conversion between levels, since each level is shown at the same
        // overall size. 100.5 would also reveal rounding to whole pixels.
        QCOMPARE(window.OffsetX, 100.5);
        QCOMPARE(window.OffsetY, 50.0);
    }
    // Level 0 was never selected in, so its -1 shows that no selection was carried over from
    // another level.
    QCOMPARE(window.Image->Levels[0]->SelX1, -1);
    QCOMPARE(Selection(level1), QRect(QPoint(0, 1), QPoint(1, 1)));
    QCOMPARE(Selection(level2), QRect(QPoint(1, 2), QPoint(3, 3)));
    QCOMPARE(fixture.Dialogs.Errors(), QStringList());
}

QTEST_MAIN(TestWindowShell)
#include "tst_window_shell.moc"
