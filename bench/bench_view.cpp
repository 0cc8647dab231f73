// A scripted operator session on the real window (offscreen, with its own paint handler and decoding
// pool): a 16384 × 16384 image of 7 levels, every segment a piece of a real photograph, shown in a full-HD
// paint area with an empty picture cache. Once levels 0-3 are decoded (they stay so while the image is
// open), the session makes up to 20 wheel notches in and as many out at three places (fewer where the
// zoom's bounds stop them), then 20 pans of half a view,
// one input every 40 ms with the event loop running in between, as an operator's window does; after each
// gesture the event loop runs until the picture settled (the window repaints as pictures arrive). It reports:
// - the GUI thread's time per frame (every paint; an input's frame counts its handling with its paint):
//   median, 99th percentile and the longest;
// - the frames in which a visible cell (every cell has a file here) was drawn as the loading placeholder;
// - after each gesture, the time from its last input to the settled picture, against the all-core decode
//   floor of the cells that frame lacked (the same cells read and decoded with plain libjpeg calls at the
//   same DCT scale, on as many threads as the view's pool);
// - the picture cache's bytes against its limit.
//
// Run in a folder with MySQLParams.cfg (the window opens the image through the catalogue), on two cores
// and on all: taskset -c 0,1 build/bench/bench_view; build/bench/bench_view

#include "PhotographLevel.h"
#include "Repeated.h"
#include "ViewWindow.h"
#include "app/MainWindow.h"
#include "platform/JpegSegment.h"
#include "pyramid/TileStore.h"
#include "view/DecodeQueue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Levels = 7; // the bottom level 64 × 64 segments: 16384 pixels a side
const QSize View(1920, 1080);
constexpr int InputPauseMs = 40;

struct TFrames {
    TSamples Times;
    int Placeholders = 0;
};

int DctDenominator(qint64 cellSize)
{
    for (int denominator : {8, 4, 2})
        if (256 / denominator >= cellSize)
            return denominator;
    return 1;
}

void BM_OperatorSession(benchmark::State &state)
{
    const QString folder = MakePhotographImage(Levels);
    TBenchDialogs dialogs;
    dialogs.Folder = folder;
    TSamples settle, floor;
    TFrames frames;
    qint64 mostBytes = 0, limit = 0;
    for (auto _ : state) {
        TfmMorvelt window(dialogs);
        OpenInWindow(window, View);
        window.tbLevels->SetPosition(Levels - 1);
        window.tbScale->SetPosition(32);
        WaitUntilIdle(window);
        window.View->Pictures.OutdateAll(); // nothing of the bottom level at hand
        // Every paint counts; an input's paint counts with its handling. While the session waits for the
        // picture to settle, the event loop runs until a paint drew every visible cell from its own picture.
        QEventLoop waiting;
        bool settling = false;
        TPaintWatch watch(window);
        watch.Painted = [&](double seconds) {
            frames.Times.Add(seconds);
            frames.Placeholders += window.View->PlaceholderCells() > 0;
            if (settling && window.View->Settled())
                waiting.quit();
        };
        // An input and its frame; then the pause before the next one, unless it is a gesture's last.
        const auto input = [&](const std::function<void()> &send, bool last) {
            QElapsedTimer clock;
            clock.start();
            watch.Paused = true;
            send();
            watch.Paused = false;
            frames.Times.Add(double(clock.nsecsElapsed()) / 1e9);
            frames.Placeholders += window.View->PlaceholderCells() > 0;
            mostBytes = std::max(mostBytes, window.View->Pictures.Bytes());
            if (last)
                return;
            // The window idles between inputs, as an operator's does.
            QTimer::singleShot(InputPauseMs, &waiting, &QEventLoop::quit);
            waiting.exec();
        };
        const auto settled = [&] {
            // The cells the last input's frame lacked, and the time from that frame until none is lacking.
            const std::vector<QPoint> lacking = window.View->LastFrameWanted();
            const qint64 s = window.CurLevel->CellSize();
            const QString levelFolder = window.CurLevel->Folder();
            QElapsedTimer clock;
            clock.start();
            if (!window.View->Settled()) {
                settling = true;
                waiting.exec();
                settling = false;
            }
            settle.Add(double(clock.nsecsElapsed()) / 1e9);
            QElapsedTimer decode;
            decode.start();
            QThreadPool pool;
            pool.setMaxThreadCount(TDecodeQueue::Pool().maxThreadCount());
            QtConcurrent::blockingMap(&pool, lacking, [&](const QPoint cell) {
                ReadAndDecodeFloor(TileStore::SegmentFile(levelFolder, cell.x(), cell.y()), DctDenominator(s));
            });
            floor.Add(double(decode.nsecsElapsed()) / 1e9);
        };
        const QPointF places[] = {{480, 270}, {1440, 540}, {960, 810}};
        for (const QPointF at : places) {
            for (const int direction : {1, -1}) {
                for (int notch = 0; notch < 20; ++notch) {
                    // A gesture ends with the last notch that still changes the zoom (the slider's
                    // bounds stop it), so that its settling is measured where there is work left.
                    const int from = window.tbScale->Position();
                    const int to = std::clamp(int(std::lround(from * std::exp2(direction / 4.0))),
                                              window.tbScale->minimum(), window.tbScale->maximum());
                    const bool last = notch == 19 || to == (direction > 0 ? window.tbScale->maximum() : window.tbScale->minimum());
                    input([&] {
                        QWheelEvent wheel(at, window.PaintBox->mapToGlobal(at), QPoint(), QPoint(0, 120 * direction),
                                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                        QApplication::sendEvent(window.PaintBox, &wheel);
                    }, last);
                    if (last)
                        break;
                }
                settled();
            }
        }
        for (int pan = 0; pan < 20; ++pan)
            input([&] { window.PanBy(pan % 10 < 5 ? 0.5 : -0.5, pan < 10 ? 0.5 : -0.5); }, pan == 19);
        settled();
        limit = window.View->Pictures.ByteLimit();
        watch.Paused = true;
        window.CloseImage();
    }
    state.counters["frames"] = double(frames.Times.Count());
    state.counters["frame_p50_ms"] = frames.Times.Percentile(0.5) * 1e3;
    state.counters["frame_p99_ms"] = frames.Times.Percentile(0.99) * 1e3;
    state.counters["frame_max_ms"] = frames.Times.Max() * 1e3;
    state.counters["placeholder_frames"] = frames.Placeholders;
    state.counters["settle_over_floor"] = settle.Median() / floor.Median();
    // Over all gestures: steadier than the medians of a few short settlings.
    state.counters["settle_sum_over_floor_sum"] = settle.Sum() / floor.Sum();
    state.counters["settle_ms"] = settle.Median() * 1e3;
    state.counters["floor_ms"] = floor.Median() * 1e3;
    state.counters["most_MB"] = double(mostBytes) / (1 << 20);
    state.counters["limit_MB"] = double(limit) / (1 << 20);
    state.counters["threads"] = TDecodeQueue::Pool().maxThreadCount();
}
BENCHMARK(BM_OperatorSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return RunWindowBenchmarks(argc, argv);
}
