// The editor's entry: the application, its main window, the message loop.

#include "app/Dialogs.h"
#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // The title the error boxes carry; the window caption is the window's own, without a suffix.
    QApplication::setApplicationName(ApplicationTitle);
    TQtDialogs dialogs;
    TfmMorvelt window(dialogs);
    window.ShowAtStart();
    return app.exec();
}
