// The editor's entry: the application, its main window, the message loop; an image folder given as the
// argument opens once the window shows.

#include "app/Dialogs.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // The title the error boxes carry; the window caption is the window's own, without a suffix.
    QApplication::setApplicationName(ApplicationTitle);
    QCommandLineParser arguments;
    arguments.setApplicationDescription(QStringLiteral("Morvelt, the editor of segment images"));
    arguments.addHelpOption();
    arguments.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("the image folder to open"), QStringLiteral("[FOLDER]"));
    arguments.process(app);
    if (arguments.positionalArguments().size() > 1)
        arguments.showHelp(2);
    TQtDialogs dialogs;
    TfmMorvelt window(dialogs);
    window.ShowAtStart();
    if (!arguments.positionalArguments().isEmpty())
        window.OpenAtStart(arguments.positionalArguments().front());
    return app.exec();
}
