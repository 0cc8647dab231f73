// The folder picker's places beside its tree, for the real window (offscreen): Home, the open image's
// folder and its parent, the folders of the last Export and Import and the recent images; a click on
// one chooses its folder. Import starts in the folder of the last Export until it has been used.

#include "PyramidFixture.h"
#include "WindowFixture.h"
#include "WindowTestTools.h"
#include "app/Dialogs.h"
#include "app/FolderPicker.h"
#include "app/MainWindow.h"
#include "app/PickerPlaces.h"
#include "platform/NameValueFile.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Checks which places are offered and what choosing one does. TTwoImages prepares two recent
// images and the folders remembered for Export and Import. Described and Listed turn the computed
// places and the entries of the list widget into lines of the same form, so either can be compared
// with the other or with an expected list. One test works the real modal picker from a timer; the
// last uses scripted dialogs and compares the folders in which they were asked to start.
constexpr int FirstImageId = 964001;
constexpr int SecondImageId = 964002;

QStringList Described(const QList<TPickerPlace> &places)
{
    QStringList lines;
    for (const TPickerPlace &place : places)
        lines << place.Name + QLatin1Char(' ') + place.Folder;
    return lines;
}

// The folder comes from the entry's UserRole data, as its text holds only the name. The lines must
// keep the form of Described, with which they are compared.
QStringList Listed(const QListWidget &list)
{
    QStringList lines;
    for (int row = 0; row < list.count(); ++row)
        lines << list.item(row)->text() + QLatin1Char(' ') + list.item(row)->data(Qt::UserRole).toString();
    return lines;
}

// Two images opened one after the other, the second still open; Export and Import used with the
// folders given (none: never used).
struct TTwoImages {
    explicit TTwoImages(const QString &exported, const QString &imported)
    {
        First.WriteSegment(0, 0, 0);
        Second.WriteSegment(0, 0, 0);
        Window.Open(First.Folder);
        // Opened last, so the second image is the open one and the newest of the recent ones.
        Window.Open(Second.Folder);
        // Written straight into the settings, without running Export or Import. An empty folder
        // writes no line, which is the state of a command never used.
        if (!exported.isEmpty())
            WriteNameValueLine(SettingsFileName, LastExportFolderKey, exported);
        if (!imported.isEmpty())
            WriteNameValueLine(SettingsFileName, LastImportFolderKey, imported);
    }
    TPyramidFixture First{FirstImageId, 2};
    TPyramidFixture Second{SecondImageId, 2};
    // Declared last, so the window is destroyed before the images it shows.
    TWindowFixture Window;
};

} // namespace

class TestWindowPlaces : public QObject {
    Q_OBJECT

private slots:
    void placesOfTheWindow_data();
    void placesOfTheWindow();
    void clickOnAPlaceChoosesItsFolder();
    void importStartsWhereExportWrote();
};

void TestWindowPlaces::placesOfTheWindow_data()
{
    QTest::addColumn<bool>("imageOpen");
    QTest::addColumn<bool>("exportUsed");
    QTest::addColumn<bool>("importFolderGone");
    QTest::newRow("image open, Export and Import used") << true << true << false;
    QTest::newRow("no image open") << false << true << false;
    QTest::newRow("Export never used, Import's folder gone") << true << false << true;
}

void TestWindowPlaces::placesOfTheWindow()
{
    QFETCH(bool, imageOpen);
    QFETCH(bool, exportUsed);
    QFETCH(bool, importFolderGone);
    QTemporaryDir exported, imported;
    // Nothing creates "gone" inside the temporary folder, so the settings then name a folder that
    // does not exist, and no place is expected for it.
    const QString importFolder = importFolderGone ? imported.filePath(QStringLiteral("gone")) : imported.path();
    TTwoImages images(exportUsed ? exported.path() : QString(), importFolder);
    TfmMorvelt &window = *images.Window.Window;
    if (!imageOpen)
        window.CloseImageClick();

    // Built in the order the places must have. With no image open but Export and Import used, that
    // is Home, Last export, Last import, 964002, 964001.
    QStringList expected{QStringLiteral("Home ") + QDir::homePath()};
    if (imageOpen) {
        expected << QStringLiteral("Open image ") + images.Second.Folder;
        expected << QStringLiteral("Images ") + QFileInfo(images.Second.Folder).path();
    }
    if (exportUsed)
        expected << QStringLiteral("Last export ") + exported.path();
    if (!importFolderGone)
        expected << QStringLiteral("Last import ") + imported.path();
    // The open image is listed once, as the open image.
    if (!imageOpen)
        expected << QStringLiteral("%1 %2").arg(SecondImageId).arg(images.Second.Folder);
    expected << QStringLiteral("%1 %2").arg(FirstImageId).arg(images.First.Folder);
    // window.Image is null once the image is closed, so an empty folder is passed instead.
    QCOMPARE(Described(PickerPlaces(imageOpen ? window.Image->Folder : QString())), expected);
}

void TestWindowPlaces::clickOnAPlaceChoosesItsFolder()
{
    QTemporaryDir exported;
    TTwoImages images(exported.path(), QString());
    TfmMorvelt &window = *images.Window.Window;
    QStringList listed;
    // Filled by the timer's function through references. PickFolder does not return before the
    // picker is closed, so that function runs inside the picker's own event loop, while these
    // variables still exist.
    QString chosen, typed;
    // The picker the window's dialogs show, once it is up.
    QTimer::singleShot(0, &window, [&] {
        auto *picker = qobject_cast<TFolderPicker *>(QApplication::activeModalWidget());
        QVERIFY(picker);
        QVERIFY(picker->Places()->isVisible());
        listed = Listed(*picker->Places());
        const QList<QListWidgetItem *> found = picker->Places()->findItems(QStringLiteral("Last export"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        QTest::mouseClick(picker->Places()->viewport(), Qt::LeftButton, {},
                          picker->Places()->visualItemRect(found.front()).center());
        // Read before Ok is pressed, while the picker is still open.
        chosen = picker->SelectedFolder();
        typed = picker->Path()->text();
        picker->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    TQtDialogs dialogs;
    // Starts in the first image's folder, so the export folder can only be the result of the
    // click.
    const std::optional<QString> picked = dialogs.PickFolder(&window, QStringLiteral("Select image folder"), images.First.Folder);
    QCOMPARE(listed, Described(PickerPlaces(images.Second.Folder)));
    QVERIFY(listed.contains(QStringLiteral("Open image ") + images.Second.Folder));
    QCOMPARE(chosen, exported.path());
    // The path field shows the platform's separators, while SelectedFolder gives the folder with
    // Qt's forward slashes.
    QCOMPARE(typed, QDir::toNativeSeparators(exported.path()));
    QCOMPARE(picked, std::optional<QString>(exported.path()));
}

void TestWindowPlaces::importStartsWhereExportWrote()
{
    TPyramidFixture image(FirstImageId, 2);
    image.WriteSegment(1, 0, 0);
    TWindowFixture fixture;
    TfmMorvelt &window = *fixture.Window;
    fixture.Open(image.Folder);
    // Level 1 is where the segment was written, so the selected cell has something to export.
    window.tbLevels->SetPosition(1);
    Select(*window.CurLevel, QRect(0, 0, 1, 1));
    QTemporaryDir exported, imported;
    fixture.Dialogs.Shown.clear();

    // Two answers are queued for four clicks; of the last two pickers only the starting folder
    // matters.
    fixture.Dialogs.FolderAnswers.enqueue(exported.path());
    window.bbExportSelectedSegments->click();
    // Never used: Import starts where Export wrote.
    fixture.Dialogs.FolderAnswers.enqueue(imported.path());
    window.bbImportToSelectedRegion->click();
    // Used once: Import starts where it read, Export where it wrote.
    window.bbImportToSelectedRegion->click();
    window.bbExportSelectedSegments->click();
    QStringList starts;
    for (const TScriptedDialogs::TShown &shown : fixture.Dialogs.Shown)
        if (shown.What == TScriptedDialogs::TShown::PickFolder)
            starts << shown.Preselect;
    // In the order of the clicks: Export first starts nowhere, Import in the export folder, then
    // each in its own last folder. The outer parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    QCOMPARE(starts, (QStringList{QString(), exported.path(), imported.path(), exported.path()}));
}

QTEST_MAIN(TestWindowPlaces)
#include "tst_window_places.moc"
