// The main window's shell: start-up connection, error boxes, opening and closing an image, the level slider.

#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "app/RecentImages.h"
#include "change/InterruptedChange.h"
#include "platform/MorveltError.h"
#include "platform/NameValueFile.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/ConnectionParams.h"

#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <utility>

namespace {

QString NextConnectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("editor-%1").arg(++count);
}

bool IsImageFolderName(const QString &folder)
{
    try {
        ImageIdOfFolder(folder);
        return true;
    } catch (const TMorveltError &) {
        return false;
    }
}

// An image folder is named by its image id and has catalogue rows; opening anything else says what one is.
QString NotAnImageFolder(const QString &message)
{
    return ErrorBoxText(message) +
           QStringLiteral(" This folder is no image folder. An image folder is named by its image number and made with morvelt-cli create.");
}

} // namespace

TfmMorvelt::TfmMorvelt(IDialogs &dialogs, QWidget *parent)
    : QMainWindow(parent), Dialogs(dialogs, *this, [this] { EndGesture(); }, [this] { BoxesClosed(); }), ConnectionName(NextConnectionName())
{
    NewCatalogueConnection(ConnectionName);
    BuildControls();
    BuildHistoryDock();
    BuildMenus();
    setAcceptDrops(true);
    FormCreate();
}

TfmMorvelt::~TfmMorvelt()
{
    MouseControlUpdater->stop();
    CloseImage();
    QSqlDatabase::database(ConnectionName, false).close();
    QSqlDatabase::removeDatabase(ConnectionName);
}

QSqlDatabase TfmMorvelt::Connection()
{
    return QSqlDatabase::database(ConnectionName, false);
}

void TfmMorvelt::RepaintNow()
{
    UpdateStatusBar();
    UpdateMenus();
    PaintBox->repaint();
}

void TfmMorvelt::RepaintWindowNow()
{
    // A repaint of the window leaves out the children that fill their own background (the panels),
    // so each area of the window is repainted on its own.
    PaintSettled();
    Panel1->repaint();
    Panel2->repaint();
}

std::optional<QString> TfmMorvelt::FailureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const TMorveltError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return std::nullopt;
}

void TfmMorvelt::Guarded(const std::function<void()> &handler)
{
    const std::optional<QString> failure = FailureOf(handler);
    if (!failure)
        return;
    // Boxes are never stacked: an error raised while one is up waits for it to close.
    if (Dialogs.BoxIsUp())
        ShowErrorLater(*failure);
    else
        Dialogs.Error(this, ErrorBoxText(*failure));
}

void TfmMorvelt::ShowErrorLater(const QString &message)
{
    if (!PendingErrors.contains(message))
        PendingErrors.append(message);
    QTimer::singleShot(0, this, [this] { ShowPendingErrors(); });
}

void TfmMorvelt::ShowPendingErrors()
{
    // Each box's closing repaints, which may add errors; this loop shows them too, one after another.
    if (ShowingPendingErrors)
        return;
    ShowingPendingErrors = true;
    const auto done = qScopeGuard([this] { ShowingPendingErrors = false; });
    while (!PendingErrors.isEmpty() && !Dialogs.BoxIsUp())
        Dialogs.Error(this, ErrorBoxText(PendingErrors.takeFirst()));
}

void TfmMorvelt::BoxesClosed()
{
    ShowPendingErrors();
}

void TfmMorvelt::FormCreate()
{
    const std::optional<QString> failure = FailureOf([this] {
        QSqlDatabase connection = Connection();
        connection.close();
        ApplyConnectionParams(connection, ConnectionParamsFileName);
        OpenCatalogueConnection(connection);
    });
    // The window is not shown yet: the box waits for the message loop, so it opens over the window.
    if (failure)
        ShowErrorLater(*failure);
}

void TfmMorvelt::bbOpenImageClick()
{
    OpenImage();
}

void TfmMorvelt::OpenImage()
{
    const TNameValueList settings = TNameValueList::LoadFromFile(SettingsFileName);
    const QString startImage = settings.Value(StartImageKey);
    const std::optional<QString> folder = Dialogs.PickFolder(this, QStringLiteral("Select image folder"), startImage);
    if (folder)
        OpenImageFolder(*folder);
}

void TfmMorvelt::OpenImageFolder(const QString &folder)
{
    CloseImage();
    tbLevels->SetPosition(0);
    tbScale->SetPosition(0);
    try {
        Image = std::make_unique<TSegmentImage>(*this, folder);
    } catch (const TMorveltError &error) {
        if (!IsImageFolderName(folder) || error.message() == QLatin1String("no levels found"))
            throw TMorveltError(NotAnImageFolder(error.message()));
        throw;
    }
    ShownHistorySerial = -1;
    StartView();

    tbLevels->SetMaximum(Image->LevelCount() - 1);
    CurLevel = Image->Levels.front().get();
    OffsetX = 0;
    OffsetY = 0;
    LastMouseX = -1;
    PanX = -1;
    Selecting = false;
    CancelDrag();
    AutoScroll = false;

    // The other lines (the folders last used by Export and Import, the history bounds) stay.
    WriteNameValueLine(SettingsFileName, StartImageKey, folder);
    RememberRecentImage(folder);
    TitledLevel = QPoint(-1, -1);
    RepaintNow();
    ShowOutcome(QStringLiteral("Open: image %1, %2 levels").arg(Image->ImageId).arg(Image->LevelCount()));
    const QString interrupted = InterruptedChangeNotice(*Image);
    if (!interrupted.isEmpty())
        Dialogs.Notice(this, interrupted);
}

void TfmMorvelt::CloseImage()
{
    if (!Image)
        return;
    CurLevel = nullptr;
    Follower.reset();
    View.reset();
    Image.reset();
    UpdateOverview();
    tbLevels->SetPosition(0);
    tbScale->SetPosition(0);
    RepaintNow();
}

void TfmMorvelt::tbLevelsChange()
{
    if (!Image)
        return;
    for (const auto &level : Image->Levels)
        if (level->Level == tbLevels->Position()) {
            CurLevel = level.get();
            CancelDrag();
            RepaintNow();
        }
}

void TfmMorvelt::CancelDrag()
{
    Dragging = false;
}

void TfmMorvelt::EndGesture()
{
    if (!CurLevel)
        return;
    EndPointerModes();
    if (Dragging) {
        CancelDrag();
        RepaintNow();
    }
}
