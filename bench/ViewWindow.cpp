/*
 * Prepares an image of photograph segments, opens it in the real window and times the paints of
 * its paint area. The image has to exist before the window is opened on it, since the click on the
 * open button loads the folder that the dialogs hand out. Paint times come from an event filter
 * that carries out the paint itself.
 */
#include "ViewWindow.h"

#include "PhotographLevel.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

namespace {

// QWidget::event, for calling it from an event filter.
struct TOpenEvent : QWidget {
    using QWidget::event;
};

} // namespace

void TBenchDialogs::Error(QWidget *, const QString &text)
{
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
}

QString MakePhotographImage(int levels)
{
    const QString root = QDir::temp().filePath(QStringLiteral("morvelt-bench-view"));
    QDir().mkpath(root);
    // Process 123456 gets folder 7123456, so benches running side by side seldom share one.
    const QString folder = root + QStringLiteral("/%1").arg(7100000 + QCoreApplication::applicationPid() % 100000);
    QDir(folder).removeRecursively();
    const QString picture = root + QStringLiteral("/small.png");
    QImage(256, 256, QImage::Format_RGB32).save(picture);
    QProcess create;
    create.start(QStringLiteral(MORVELT_CLI), {QStringLiteral("create"), picture, folder, QStringLiteral("--levels"), QString::number(levels)});
    if (!create.waitForFinished(600000) || create.exitCode() != 0)
        throw std::runtime_error("morvelt-cli create failed: " + create.readAllStandardError().toStdString());
    TCatalogueEditor editor;
    const TSegmentImage image(editor, folder);
    for (const auto &level : image.Levels)
        WritePhotographLevel(level->Folder(), level->Division);
    return folder;
}

void OpenInWindow(TfmMorvelt &window, QSize view)
{
    window.show();
    // The difference is what surrounds the paint area: a 1000 × 800 window with a 900 × 700 area
    // needs 1380 × 820 for a view of 1280 × 720.
    window.resize(view + (window.size() - window.PaintBox->size()));
    QCoreApplication::processEvents();
    window.bbOpenImage->click();
}

void WaitUntilIdle(TfmMorvelt &window)
{
    // Handling events can ask for more decodes, so the view is asked again after each round.
    while (!window.View->Idle()) {
        window.View->WaitForDecodes();
        QCoreApplication::processEvents();
    }
}

TPaintWatch::TPaintWatch(TfmMorvelt &window) : QObject(&window)
{
    window.PaintBox->installEventFilter(this);
}

bool TPaintWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || Paused)
        return false;
    QElapsedTimer clock;
    clock.start();
    // The paint area's own handling, timed here instead of after this filter.
    (static_cast<QWidget *>(watched)->*(&TOpenEvent::event))(event);
    // The clock is read before Painted is called, so the callback's own time is not counted.
    if (Painted)
        Painted(double(clock.nsecsElapsed()) / 1e9);
    // The paint is done already; false would let the widget paint a second time.
    return true;
}

int RunWindowBenchmarks(int argc, char **argv)
{
    // Must be set before the QApplication is constructed, which picks the platform then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    EnterBenchWorkFolder();
    // Append creates a missing file and leaves the contents of an existing one alone.
    QFile(SettingsFileName).open(QIODevice::WriteOnly | QIODevice::Append);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
