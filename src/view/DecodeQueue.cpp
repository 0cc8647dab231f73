/*
 * Turns cell requests into pictures on pool threads and hands them back in batches. Asking fills
 * Frame or Pinned and starts runners; a runner moves each request it takes through Running to
 * Results, decodes with Mutex released, and leaves once both waiting lists are empty. Mutex guards
 * the lists and counters, and Changed wakes whoever waits for a result or for the runners to end.
 */
#include "view/DecodeQueue.h"

#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "pyramid/TileStore.h"

#include <QDir>
#include <QThreadPool>

#include <algorithm>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The niceness of the decoding threads (the GUI thread's is 0).
constexpr int DecoderNice = 10;

// Epoch is part of the match, so a cell outdated while its decode runs can be asked for again at
// once.
bool SameAsk(const TDecodeRequest &a, const TDecodeRequest &b)
{
    return a.Key == b.Key && a.Side == b.Side && a.Pinned == b.Pinned && a.Epoch == b.Epoch;
}

// Lowers the calling decoding thread's priority once, so that the GUI thread, which draws the frames,
// is not kept waiting for a core while every core decodes; the decodes still take every core left idle.
void YieldToTheGuiThread()
{
#ifdef __linux__
    // Linux keeps niceness per thread, so passing a thread id lowers this thread alone; the
    // thread_local initialiser runs once on each pool thread.
    thread_local const bool lowered = setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), DecoderNice) == 0;
    Q_UNUSED(lowered);
#endif
}

} // namespace

// A TMorveltError or bad_alloc becomes the result's Error, since a runner has no caller to catch
// it and would leave Run without counting itself out.
TDecoded DecodeCell(const TDecodeRequest &request)
{
    TDecoded decoded{request, {}, {}};
    const QString named = TileStore::SegmentFile(request.LevelFolder, request.X, request.Y);
    const auto outOfMemory = [&] {
        return TMorveltError(QStringLiteral("not enough memory to draw %1").arg(QDir::toNativeSeparators(named)));
    };
    try {
        const QString file = FileSystem::ExistingSpelling(named);
        // A missing file is an ordinary outcome: a null picture without Error, which tells an
        // empty cell from a failed one.
        if (file.isEmpty())
            return decoded;
        TJpegSegment segment;
        segment.LoadFromFile(file);
        const int side = request.Side;
        QImage picture = segment.DecodeToCover(side, side);
        if (picture.size() != QSize(side, side))
            picture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // QImage reports a failed allocation by a null image, not by an exception.
        if (picture.isNull())
            throw outOfMemory();
        picture.setDevicePixelRatio(request.PixelRatio);
        decoded.Picture = std::move(picture);
    } catch (const TMorveltError &error) {
        decoded.Error = error;
    } catch (const std::bad_alloc &) {
        decoded.Error = outOfMemory();
    }
    return decoded;
}

TDecodeQueue::TDecodeQueue(std::function<void()> resultsWaiting) : ResultsWaiting(std::move(resultsWaiting)) {}

TDecodeQueue::~TDecodeQueue()
{
    // With both lists emptied, each runner leaves after its present decode; the wait is needed
    // because runners use this object's members.
    std::unique_lock lock(Mutex);
    Frame.clear();
    Pinned.clear();
    Changed.wait(lock, [&] { return Runners == 0; });
}

QThreadPool &TDecodeQueue::Pool()
{
    static QThreadPool pool;
    return pool;
}

// Requests still waiting are not looked at: AskForFrame replaces Frame whole, and AskPinned
// searches Pinned itself.
bool TDecodeQueue::Known(const TDecodeRequest &request) const
{
    const auto same = [&](const TDecodeRequest &other) { return SameAsk(request, other); };
    return std::any_of(Running.begin(), Running.end(), same) ||
           std::any_of(Results.begin(), Results.end(), [&](const TDecoded &done) { return SameAsk(request, done.Request); });
}

void TDecodeQueue::AskForFrame(std::vector<TDecodeRequest> requests)
{
    const std::lock_guard lock(Mutex);
    Frame.clear();
    for (TDecodeRequest &request : requests)
        if (!Known(request))
            Frame.push_back(std::move(request));
    StartRunners();
}

void TDecodeQueue::AskPinned(std::vector<TDecodeRequest> requests)
{
    const std::lock_guard lock(Mutex);
    for (TDecodeRequest &request : requests)
        if (!Known(request) && std::none_of(Pinned.begin(), Pinned.end(), [&](const TDecodeRequest &other) { return SameAsk(request, other); }))
            Pinned.push_back(std::move(request));
    StartRunners();
}

void TDecodeQueue::StartRunners()
{
    // With 8 threads, 1 runner and 3 requests, 3 are wanted and two more start; a busy runner
    // counts because it takes another request after its own.
    const int wanted = std::min<int>(Pool().maxThreadCount(), int(Frame.size() + Pinned.size()));
    for (; Runners < wanted; ++Runners)
        Pool().start([this] { Run(); });
}

void TDecodeQueue::Run()
{
    YieldToTheGuiThread();
    std::unique_lock lock(Mutex);
    while (!Frame.empty() || !Pinned.empty()) {
        std::deque<TDecodeRequest> &from = Frame.empty() ? Pinned : Frame;
        TDecodeRequest request = std::move(from.front());
        from.pop_front();
        Running.push_back(request);
        ++StartedCount;
        lock.unlock();
        TDecoded decoded = DecodeCell(request);
        lock.lock();
        // Done under the same lock as the push to Results, so Known and Idle find the request in
        // one list or the other.
        Running.erase(std::find_if(Running.begin(), Running.end(), [&](const TDecodeRequest &other) { return SameAsk(request, other); }));
        Results.push_back(std::move(decoded));
        const bool first = Results.size() == 1;
        Changed.notify_all();
        // Called without Mutex, so the callback may use the queue; further results stay silent
        // until TakeResults empties the list.
        if (first) {
            lock.unlock();
            ResultsWaiting();
            lock.lock();
        }
    }
    // Still under the lock that saw both lists empty: a request added later no longer counts this
    // runner and can start another.
    --Runners;
    Changed.notify_all();
}

std::vector<TDecoded> TDecodeQueue::TakeResults()
{
    const std::lock_guard lock(Mutex);
    return std::exchange(Results, {});
}

void TDecodeQueue::WaitForResult()
{
    std::unique_lock lock(Mutex);
    // The second condition ends the wait when no result can come any more.
    Changed.wait(lock, [&] { return !Results.empty() || (Frame.empty() && Pinned.empty() && Running.empty()); });
}

bool TDecodeQueue::Idle() const
{
    const std::lock_guard lock(Mutex);
    return Frame.empty() && Pinned.empty() && Running.empty() && Results.empty();
}

qint64 TDecodeQueue::Started() const
{
    const std::lock_guard lock(Mutex);
    return StartedCount;
}
