// Another process changes cells the real window shows (offscreen, full HD, its own paint handler,
// decoding pool and history timer, the event loop running as in an operator's window): on a 16384 ×
// 16384 image of 7 levels shown at level 5, 128 pixels a cell, morvelt-cli regen of 16 × 16 segments of
// the bottom level rebuilds 8 × 8 visible cells (and their ancestors), then morvelt-cli undo puts them
// back, and so on. For each change it reports:
// - the time from the process's exit to the first frame that draws every visible cell from its new
//   picture (the window's history timer's tick and the decodes included), and the process's own time;
// - the frames from the process's start until then in which a visible cell was drawn as the loading
//   placeholder, and the GUI thread's time per frame meanwhile;
// - the decodes the window started for the change.
//
// Run in a folder with MySQLParams.cfg, on two cores and on all:
// taskset -c 0,1 build/bench/bench_view_follow; build/bench/bench_view_follow

#include "PhotographLevel.h"
#include "Repeated.h"
#include "ViewWindow.h"
#include "app/MainWindow.h"
#include "change/ImageHistory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int Levels = 7;
constexpr int Shown = 5;
constexpr int BaseCellSize = 64; // level 5's cells 128 pixels a side
const QSize View(1920, 1080);
// The changed cells of the shown level, and the region of the level below that Regen rebuilds them from.
const QRect Changed(4, 0, 8, 8);
const QString Region = QStringLiteral("8,0,23,15");
constexpr int Changes = 10;
// A change the window never shows ends the benchmark.
constexpr int GiveUpMs = 60000;

// Runs morvelt-cli with args while the window's event loop runs, until the window has drawn every
// visible cell from its new picture; adds the times to the samples.
struct TChangeTimes {
    TSamples ShownAfterExit, Cli, Frames, Decodes;
    int PlaceholderFrames = 0;
};

void ChangeAndWait(TfmMorvelt &window, const QStringList &args, TChangeTimes &times)
{
    const qint64 expected = window.Image->KnownHistorySerial + 2; // the step's start and end
    const qint64 decodesBefore = window.View->DecodesStarted();
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 exitedNs = -1, shownNs = -1;
    const auto shown = [&] {
        if (window.Image->KnownHistorySerial < expected || !window.View->Settled())
            return false;
        for (int y = Changed.top(); y <= Changed.bottom(); ++y)
            for (int x = Changed.left(); x <= Changed.right(); ++x)
                if (!window.View->HasDecodedPicture(Shown, x, y))
                    return false;
        return true;
    };
    TPaintWatch watch(window);
    watch.Painted = [&](double seconds) {
        times.Frames.Add(seconds);
        times.PlaceholderFrames += window.View->PlaceholderCells() > 0;
        if (shownNs < 0 && shown()) {
            shownNs = clock.nsecsElapsed();
            if (exitedNs >= 0)
                loop.quit();
        }
    };
    QProcess cli;
    QObject::connect(&cli, &QProcess::finished, &loop, [&] {
        exitedNs = clock.nsecsElapsed();
        if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
            std::fprintf(stderr, "morvelt-cli %s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                         cli.readAllStandardError().constData());
            std::exit(1);
        }
        if (shownNs >= 0)
            loop.quit();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] {
        std::fprintf(stderr, "the window did not show the change of morvelt-cli %s within %d ms\n",
                     qPrintable(args.join(QLatin1Char(' '))), GiveUpMs);
        std::exit(1);
    });
    giveUp.start(GiveUpMs);
    clock.start();
    cli.start(QStringLiteral(MORVELT_CLI), args);
    loop.exec();
    watch.Painted = nullptr;
    if (ImageHistory::ReadHead(window.Image->Folder).Serial != expected) {
        std::fprintf(stderr, "morvelt-cli %s moved the history's serial on by other than one step\n",
                     qPrintable(args.join(QLatin1Char(' '))));
        std::exit(1);
    }
    // The top levels' pictures too.
    WaitUntilIdle(window);
    times.ShownAfterExit.Add(double(shownNs - exitedNs) / 1e9);
    times.Cli.Add(double(exitedNs) / 1e9);
    times.Decodes.Add(double(window.View->DecodesStarted() - decodesBefore));
}

void BM_OthersChangeVisibleCells(benchmark::State &state)
{
    TBenchDialogs dialogs;
    dialogs.Folder = MakePhotographImage(Levels);
    TChangeTimes times;
    for (auto _ : state) {
        TfmMorvelt window(dialogs);
        OpenInWindow(window, View);
        window.tbLevels->SetPosition(Shown);
        window.tbScale->SetPosition(BaseCellSize);
        window.OffsetX = 0;
        window.OffsetY = 0;
        window.PaintSettled();
        WaitUntilIdle(window);
        for (int change = 0; change < Changes; ++change)
            ChangeAndWait(window,
                          change % 2 == 0 ? QStringList{QStringLiteral("regen"), dialogs.Folder, QString::number(Shown + 1), Region}
                                          : QStringList{QStringLiteral("undo"), dialogs.Folder},
                          times);
        window.CloseImage();
    }
    state.counters["changes"] = double(times.Cli.Count());
    state.counters["shown_after_exit_ms"] = times.ShownAfterExit.Median() * 1e3;
    state.counters["shown_after_exit_max_ms"] = times.ShownAfterExit.Max() * 1e3;
    state.counters["cli_ms"] = times.Cli.Median() * 1e3;
    state.counters["placeholder_frames"] = times.PlaceholderFrames;
    state.counters["frames"] = double(times.Frames.Count());
    state.counters["frame_p99_ms"] = times.Frames.Percentile(0.99) * 1e3;
    state.counters["frame_max_ms"] = times.Frames.Max() * 1e3;
    state.counters["decodes"] = times.Decodes.Median();
    state.counters["decodes_max"] = times.Decodes.Max();
}
BENCHMARK(BM_OthersChangeVisibleCells)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return RunWindowBenchmarks(argc, argv);
}
