// Opening an image other than through Open's picker: from the recent image folders, from the editor's
// argument, from a folder dropped on the window; and File's Close and Quit.

#include "app/MainWindow.h"
#include "app/RecentImages.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

// The one local folder a drag carries; empty when it carries anything else.
QString DraggedFolder(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile())
        return {};
    const QString path = data->urls().front().toLocalFile();
    return QFileInfo(path).isDir() ? path : QString();
}

} // namespace

void TfmMorvelt::OpenFirstRecentImage()
{
    const QStringList folders = RecentImageFolders();
    if (!folders.isEmpty())
        OpenImageFolder(folders.front());
}

void TfmMorvelt::CloseImageClick()
{
    EndGesture();
    CloseImage();
    FollowTheHistory(false);
    UpdateMenus();
}

void TfmMorvelt::Quit()
{
    close();
}

void TfmMorvelt::OpenAtStart(const QString &folder)
{
    // Once the message loop runs, so that a refusal's box opens over the window.
    QTimer::singleShot(0, this, [this, folder] { Guarded([this, folder] { OpenImageFolder(folder); }); });
}

void TfmMorvelt::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DraggedFolder(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TfmMorvelt::dropEvent(QDropEvent *event)
{
    const QString folder = DraggedFolder(event->mimeData());
    if (folder.isEmpty())
        return;
    event->acceptProposedAction();
    // The drop returns to the program the drag came from before the image opens.
    QTimer::singleShot(0, this, [this, folder] { Guarded([this, folder] { OpenImageFolder(folder); }); });
}
