#include "operations/VerifySegments.h"

#include "operations/ParallelCells.h"
#include "operations/RasterHelpers.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/OperationProgress.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

TVerifiedSegment *TVerifiedLevel::At(QPoint cell)
{
    const auto it = ByCell.find(CellKey(cell));
    return it == ByCell.end() ? nullptr : &Segments[it->second];
}

void TVerifiedLevel::IndexCells()
{
    ByCell.clear();
    for (std::size_t i = 0; i < Segments.size(); ++i)
        ByCell[CellKey(Segments[i].Cell)] = i;
}

namespace {

using TKind = TVerifyFinding::TKind;
constexpr int SegmentSize = 256;
constexpr int QuarterSize = SegmentSize / 2;

// The halved pictures of one level's segments that the level above compares with, by cell.
using THalves = std::unordered_map<qint64, QImage>;

// Sum of the squared colour differences between the quarter of parent at quadrant and half. Both are
// 32-bit RGB, whose fourth byte is 0xFF in each pixel: it adds nothing, so whole rows of bytes are summed.
double QuarterSquares(const QImage &parent, QPoint quadrant, const QImage &half)
{
    std::uint64_t squares = 0;
    for (int y = 0; y < QuarterSize; ++y) {
        const uchar *p = parent.constScanLine(quadrant.y() * QuarterSize + y) + 4 * quadrant.x() * QuarterSize;
        const uchar *q = half.constScanLine(y);
        std::uint32_t row = 0; // at most 4 * 128 * 255² per row
        for (int i = 0; i < 4 * QuarterSize; ++i) {
            const int d = int(p[i]) - int(q[i]);
            row += std::uint32_t(d * d);
        }
        squares += row;
    }
    return double(squares);
}

class TSegmentDecoder {
public:
    TSegmentDecoder(std::vector<TVerifiedLevel> &levels, IOperationProgress &progress, const TAddFinding &add)
        : Levels(levels), Progress(progress), Add(add)
    {
    }

    void DecodeEach()
    {
        std::vector<std::pair<int, TVerifiedSegment *>> all;
        for (TVerifiedLevel &level : Levels)
            for (TVerifiedSegment &segment : level.Segments)
                all.emplace_back(level.Level, &segment);
        RunInParallel(Progress, qsizetype(all.size()), false, [&](qsizetype i) {
            Picture(all[size_t(i)].first, *all[size_t(i)].second);
        }).ThrowFailure();
    }

    // Each segment is decoded once and halved for its parent's comparison right away. The levels from the
    // first one with enough segments to keep every core busy downwards are walked depth first from each
    // of its segments (and from each deeper segment without parent), so only a few halved pictures per
    // level are held at a time; the levels above it follow one by one, from the halves of the level below
    // (64 KB each, those of the first level held until the walks are done).
    TParentsCompared CompareWhileDecoding()
    {
        // About 32 walks per thread: the last ones to end leave the other threads idle for little.
        const std::size_t enough = 32 * std::size_t(std::max(1, OperationThreads().maxThreadCount()));
        std::size_t split = 0;
        while (split + 1 < Levels.size() && Levels[split].Segments.size() < enough)
            ++split;
        std::vector<std::pair<TVerifiedLevel *, TVerifiedSegment *>> roots;
        for (std::size_t i = split; i < Levels.size(); ++i)
            for (TVerifiedSegment &segment : Levels[i].Segments)
                if (i == split || !ParentOf(Levels[i], segment.Cell))
                    roots.emplace_back(&Levels[i], &segment);
        std::vector<QImage> rootHalves(roots.size());
        RunInParallel(Progress, qsizetype(roots.size()), false, [&](qsizetype i) {
            rootHalves[size_t(i)] = Visit(*roots[size_t(i)].first, *roots[size_t(i)].second);
        }).ThrowFailure();

        THalves below;
        for (std::size_t r = 0; r < roots.size() && roots[r].first == &Levels[split]; ++r)
            if (!rootHalves[r].isNull())
                below.emplace(TVerifiedLevel::CellKey(roots[r].second->Cell), std::move(rootHalves[r]));
        for (std::size_t i = split; i-- > 0;) {
            TVerifiedLevel &level = Levels[i];
            const bool childrenBelow = Levels[i + 1].Level == level.Level + 1;
            std::vector<QImage> halves(level.Segments.size());
            RunInParallel(Progress, qsizetype(level.Segments.size()), false, [&](qsizetype s) {
                TVerifiedSegment &segment = level.Segments[size_t(s)];
                std::array<const QImage *, 4> children{};
                for (size_t q = 0; q < ChildQuadrants.size() && childrenBelow; ++q) {
                    const auto child = below.find(TVerifiedLevel::CellKey(segment.Cell * 2 + ChildQuadrants[q]));
                    children[q] = child == below.end() ? nullptr : &child->second;
                }
                halves[size_t(s)] = DecodeAndCompare(level, segment, children);
            }).ThrowFailure();
            below.clear();
            for (std::size_t s = 0; s < halves.size(); ++s)
                if (!halves[s].isNull())
                    below.emplace(TVerifiedLevel::CellKey(level.Segments[s].Cell), std::move(halves[s]));
        }
        return {Compared.load(), Lowest};
    }

private:
    TVerifiedLevel *LevelNumbered(int level)
    {
        for (TVerifiedLevel &files : Levels)
            if (files.Level == level)
                return &files;
        return nullptr;
    }

    TVerifiedSegment *ParentOf(const TVerifiedLevel &level, QPoint cell)
    {
        TVerifiedLevel *above = LevelNumbered(level.Level - 1);
        return above ? above->At(QPoint(cell.x() / 2, cell.y() / 2)) : nullptr;
    }

    // The segment's picture, decoded in full, when it is one of 256 × 256; else null, and the finding
    // is added. One progress step.
    QImage Picture(int level, TVerifiedSegment &segment)
    {
        QImage picture;
        try {
            TJpegSegment jpeg;
            jpeg.LoadFromFile(segment.Path);
            picture = jpeg.Decode();
            if (picture.width() != SegmentSize || picture.height() != SegmentSize) {
                Add(TKind::WrongSize, level, segment.Cell, segment.Path,
                    QStringLiteral("picture of %1 x %2, not %3 x %3").arg(picture.width()).arg(picture.height()).arg(SegmentSize));
                picture = QImage();
            }
        } catch (const TMorveltError &error) {
            Add(TKind::Undecodable, level, segment.Cell, segment.Path, QStringLiteral("cannot be decoded: %1").arg(error.message()));
        }
        segment.Readable = !picture.isNull();
        Progress.Step();
        return picture;
    }

    // The segment's subtree, its children's first: the segment's halved picture when its parent needs it.
    QImage Visit(TVerifiedLevel &level, TVerifiedSegment &segment)
    {
        std::array<QImage, 4> halves;
        std::array<const QImage *, 4> children{};
        if (TVerifiedLevel *below = LevelNumbered(level.Level + 1))
            for (size_t q = 0; q < ChildQuadrants.size(); ++q)
                if (TVerifiedSegment *child = below->At(segment.Cell * 2 + ChildQuadrants[q])) {
                    halves[q] = Visit(*below, *child);
                    children[q] = &halves[q];
                }
        return DecodeAndCompare(level, segment, children);
    }

    // Decodes the segment and, when its four children's halves are there, compares it with them; its own
    // halved picture when its parent has a file (null otherwise, and when it is not readable).
    QImage DecodeAndCompare(const TVerifiedLevel &level, TVerifiedSegment &segment, const std::array<const QImage *, 4> &children)
    {
        const QImage picture = Picture(level.Level, segment);
        if (picture.isNull())
            return {};
        if (std::all_of(children.begin(), children.end(), [](const QImage *half) { return half && !half->isNull(); }))
            Compare(level.Level, segment, picture, children);
        if (!ParentOf(level, segment.Cell))
            return {};
        QImage half = NewRaster(QuarterSize, QuarterSize);
        DrawScaled(half, picture, 0, 0, QuarterSize, QuarterSize, 0, 0, SegmentSize, SegmentSize);
        return half;
    }

    void Compare(int level, const TVerifiedSegment &parent, const QImage &picture, const std::array<const QImage *, 4> &children)
    {
        double squares = 0;
        for (size_t q = 0; q < ChildQuadrants.size(); ++q)
            squares += QuarterSquares(picture, ChildQuadrants[q], *children[q]);
        const double psnr = squares == 0 ? std::numeric_limits<double>::infinity()
                                         : 10 * std::log10(255.0 * 255.0 * 3 * SegmentSize * SegmentSize / squares);
        ++Compared;
        {
            const std::lock_guard lock(LowestLock);
            Lowest = std::min(Lowest, psnr);
        }
        if (psnr < ParentPsnrThreshold)
            Add(TKind::UnlikeItsChildren, level, parent.Cell, parent.Path,
                QStringLiteral("differs from the composition of its children: PSNR %1 dB, below %2 dB")
                    .arg(psnr, 0, 'f', 1)
                    .arg(ParentPsnrThreshold, 0, 'f', 0));
    }

    std::vector<TVerifiedLevel> &Levels;
    IOperationProgress &Progress;
    const TAddFinding &Add;
    std::atomic<qint64> Compared = 0;
    std::mutex LowestLock;
    double Lowest = std::numeric_limits<double>::infinity();
};

} // namespace

TParentsCompared DecodeSegments(std::vector<TVerifiedLevel> &levels, bool parents, IOperationProgress &progress,
                                const TAddFinding &add)
{
    TSegmentDecoder decoder(levels, progress, add);
    if (!parents) {
        decoder.DecodeEach();
        return {};
    }
    return decoder.CompareWhileDecoding();
}
