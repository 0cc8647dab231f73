#pragma once

#include "platform/MorveltError.h"
#include "view/PictureCache.h"

#include <QImage>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QThreadPool;

// One cell's picture to read from its file and decode, at a side length in device pixels. The file's
// name is made on the decoding thread: a frame asks for every cell it lacks, most of them asked before.
struct TDecodeRequest {
    TPictureCache::TKey Key;
    QString LevelFolder;
    int X = 0;
    int Y = 0;
    int Side = 0;
    qreal PixelRatio = 1;
    // Kept for the image's top levels rather than for the view's frame.
    bool Pinned = false;
    // The view's count of outdatings when it asked: a picture read before its cell was outdated again
    // is no newer than the one it replaces.
    quint64 Epoch = 0;
};

// A request's outcome: the picture (null when the cell has no file, and also when it failed).
struct TDecoded {
    TDecodeRequest Request;
    QImage Picture;
    std::optional<TMorveltError> Error;
};

// Reads a cell's file, decodes it at the DCT scale that still covers side pixels and scales the result
// to side × side. Safe on any thread; nothing but its result leaves it.
TDecoded DecodeCell(const TDecodeRequest &request);

// The view's decodes on a pool of one thread per core, apart from the pool the operations use. The
// frame's requests are taken nearest the view's centre first and replaced by the next frame's, so a
// cell that left the view before its decode started is never decoded; the top levels' requests wait
// behind them and are never dropped. Results are handed over when the GUI thread takes them.
class TDecodeQueue {
public:
    // resultsWaiting is called on a decoding thread when a result arrives while none was waiting.
    explicit TDecodeQueue(std::function<void()> resultsWaiting);
    // Drops what has not started and waits for the decodes under way.
    ~TDecodeQueue();
    TDecodeQueue(const TDecodeQueue &) = delete;
    TDecodeQueue &operator=(const TDecodeQueue &) = delete;

    // Replaces the frame's requests that have not started by these, taken in this order. A request for
    // a picture that is being decoded or waits to be taken is left out.
    void AskForFrame(std::vector<TDecodeRequest> requests);
    // Adds requests that stay until they are decoded.
    void AskPinned(std::vector<TDecodeRequest> requests);
    std::vector<TDecoded> TakeResults();
    // Waits until a result waits to be taken, or until nothing is asked or under way.
    void WaitForResult();
    // Nothing is asked, under way or waiting to be taken.
    bool Idle() const;
    // Decodes started so far.
    qint64 Started() const;

    static QThreadPool &Pool();

private:
    bool Known(const TDecodeRequest &request) const; // under Mutex
    void StartRunners();                             // under Mutex
    void Run();

    const std::function<void()> ResultsWaiting;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<TDecodeRequest> Frame;
    std::deque<TDecodeRequest> Pinned;
    std::vector<TDecodeRequest> Running;
    std::vector<TDecoded> Results;
    int Runners = 0;
    qint64 StartedCount = 0;
};
