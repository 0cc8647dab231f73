#pragma once

#include "pyramid/CellRect.h"
#include "view/DecodeQueue.h"
#include "view/PictureCache.h"

#include <QObject>
#include <QRect>

#include <map>
#include <set>
#include <utility>
#include <vector>

class QPainter;
class TImageLevel;
class TSegmentImage;
struct TChangeNotice;

// What the view draws of an image: the cell pictures it keeps, the decodes it asks for and the stand-ins
// it draws meanwhile. A frame never waits for a decode: a visible cell without its own picture is drawn
// from the best picture at hand (its picture at another size or from before its cell changed, its nearest
// ancestor, its children), else as the loading placeholder; the decodes it needs run on every core,
// nearest the frame's centre first, and each finished picture asks for a repaint of its cell only.
// The top levels (0 to PinnedLevels - 1) stay decoded while the image is open, so an ancestor is always
// at hand once they are read. The view learns of changes from the changes' notices and from Outdate;
// a changed cell's old picture is drawn until its new one is decoded.
class TImageView : public QObject {
    Q_OBJECT

public:
    explicit TImageView(TSegmentImage &image);
    ~TImageView() override;

    TSegmentImage &Image;
    // The pictures of every level drawn at their cells' sizes, within the cache's byte limit.
    TPictureCache Pictures;

    static constexpr int PinnedLevels = 4;
    // The loading placeholder's colours: a dotted blue-grey, unlike an empty cell's plain grey.
    static constexpr QRgb PlaceholderColour = 0xFF5A6478;
    static constexpr QRgb PlaceholderDotColour = 0xFF8C96AA;

    // Draws the cells of level visible in a width × height area whose top-left corner shows point
    // (offX, offY) of the level's on-screen picture, then the selection; asks for the decodes the frame
    // lacks; only the cells that meet the surface's clip are drawn. A picture is made once at the cell's
    // size in the surface's device pixels (at most LargestSide) and drawn unscaled from then on. A cell
    // with changed descendants carries the stale mark, over its picture and under the selection.
    void Draw(TImageLevel &level, QPainter &surface, qint64 offX, qint64 offY, int width, int height);
    // Draws until every visible cell is drawn from its own picture, waiting for the decodes: for a
    // caller without an event loop. Decode errors are raised, the first one after the drawing.
    void DrawSettled(TImageLevel &level, QPainter &surface, qint64 offX, qint64 offY, int width, int height);
    // The last frame drew every visible cell from its own picture.
    bool Settled() const { return Missing == 0; }
    // The cells of the last frame that were drawn without their own picture, nearest its centre first.
    const std::vector<QPoint> &LastFrameWanted() const { return Wanted; }
    // Cells the last frame drew as the loading placeholder.
    int PlaceholderCells() const { return Placeholders; }
    // Waits until a decode the view asked for ends (or none is under way) and takes its picture in.
    void WaitForDecodes();
    // Takes in the pictures decoded since last asked; true when there were any.
    bool TakeInDecoded();
    // Nothing is asked, under way or waiting to be taken in.
    bool Idle() const { return Queue.Idle(); }
    // Decodes started since the view was made.
    qint64 DecodesStarted() const { return Queue.Started(); }

    // The cell's picture as Draw draws it, made for a cell of cellSize view pixels at the device pixel
    // ratio the view was last drawn with, read at once when it is not at hand; null when the cell shows
    // empty. Valid until the next picture is made. A cell that cannot be read raises its error once.
    const QImage *PictureForCell(TImageLevel &level, int x, int y, qint64 cellSize);
    // Level 0's picture as the top levels keep it; null until it is read, and for an empty level 0.
    QImage TopPicture() const;
    // Pictures of a level in the cache (cells without files not counted).
    std::size_t DecodedPictureCount(int level) const;
    bool HasDecodedPicture(int level, int x, int y) const;

    // The cells of these levels changed: their pictures are read again, the old ones drawn meanwhile.
    void Outdate(const std::map<int, std::vector<QPoint>> &cellsByLevel);
    // Every cell may have changed.
    void OutdateAll();

signals:
    // Decoded pictures arrived for cells of the last frame inside area (view pixels).
    void PicturesArrived(const QRect &area);
    // A cell could not be read or decoded; it is drawn empty until it changes.
    void DecodeFailed(const QString &message);

private:
    struct TFrame {
        int Level = -1;
        qint64 OffX = 0;
        qint64 OffY = 0;
        qint64 CellSize = 1;
        QRect Area;
    };
    static std::pair<int, qint64> CellId(const TPictureCache::TKey &key) { return {key.Level, key.Slot}; }
    TPictureCache::TKey KeyOf(int level, qint64 x, qint64 y) const;
    TDecodeRequest Request(int level, const QString &levelFolder, qint64 x, qint64 y, int side, bool pinned) const;
    // Asks for the top levels' pictures that are not at hand; drops those of levels that went.
    void KeepTopLevels();
    void ChangeEnded(const TChangeNotice &notice);
    void OutdateCell(const TPictureCache::TKey &key);
    // Takes in the decoded pictures, collecting the errors; the area of the last frame they cover.
    QRect TakeIn(std::vector<TMorveltError> &errors);
    void TakeInArrived();
    // Draws a stand-in for the cell at (left, top) of size s; false when only the placeholder was at hand.
    bool DrawStandIn(QPainter &surface, const QRect &area, const TImageLevel &level, qint64 x, qint64 y, qint64 left,
                     qint64 top, qint64 s);
    const TPictureCache::TEntry *AtHand(const TPictureCache::TKey &key) const;

    TDecodeQueue Queue;
    // The top levels' pictures, at a side of PinnedSide(level); outside the byte limit (a few MB).
    TPictureCache TopLevels;
    std::vector<int> TopLevelIds;
    // Cells whose file failed to load or decode; drawn empty until they change.
    std::set<std::pair<int, qint64>> Undrawable;
    quint64 Epoch = 0;
    // The epoch at which a cell, or every cell, was last outdated, while decodes asked before may still arrive.
    std::map<std::pair<int, qint64>, quint64> OutdatedAt;
    quint64 AllOutdatedAt = 0;
    TFrame LastFrame;
    std::vector<QPoint> Wanted;
    int Missing = 0;
    int Placeholders = 0;
    int ListenerId = -1;
};
