#include "operations/VerifyImage.h"

#include "operations/ParallelCells.h"
#include "operations/ParentComposition.h"
#include "operations/RasterHelpers.h"
#include "platform/FileSystem.h"
#include "platform/JpegSegment.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"
#include "change/ChangeRecord.h"
#include "pyramid/ImageEditor.h"
#include "change/ImageHistory.h"
#include "change/ImageLock.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace {

using TKind = TVerifyFinding::TKind;
constexpr int SegmentSize = 256;
// The cell of a finding about a whole level or the image; a default QPoint would name cell (0; 0).
constexpr QPoint NoCell(-1, -1);

using TRow = TVerifyRow;

// One segment file of a level: its cell, its path, and what decoding found.
struct TSegmentFile {
    QPoint Cell;
    QString Path;
    bool Readable = false;
};

struct TLevelFiles {
    int Level;
    int Id;
    QString Folder;
    std::vector<TSegmentFile> Segments; // in row order
    std::unordered_map<qint64, std::size_t> ByCell;
};

qint64 CellKey(QPoint cell)
{
    return (qint64(cell.y()) << 32) | quint32(cell.x());
}

// Whether name is a temporary file a change writes in a level folder: the segment's name followed by
// the suffix of its step and entry ("x3y4.jpg.morvelt-12-5.tmp"), or the one file Undo and Redo put
// back through. Only such a file can be left by a killed change; any other name may be someone's file.
bool IsTemporaryOfAChange(const QString &name)
{
    return ImageHistory::IsTemporaryName(name) || name == QLatin1String(".morvelt-replay.tmp");
}

// The image's lock for removing temporary files: none while only looking.
std::unique_ptr<TImageLock> LockForCleaning(IImageEditor &editor, const QString &folder, const TVerifyOptions &options)
{
    if (!options.Clean)
        return nullptr;
    const QString since = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return std::make_unique<TImageLock>(editor.Connection().connectionName(), ImageIdOfFolder(folder),
                                        QStringLiteral("%1, verify --clean since %2").arg(UserAtHost(), since));
}

// Peak signal-to-noise ratio of b against a, same size, over the colour channels, in dB.
double Psnr(const QImage &a, const QImage &b)
{
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(p[x]) - qRed(q[x]), dg = qGreen(p[x]) - qGreen(q[x]), db = qBlue(p[x]) - qBlue(q[x]);
            squares += dr * dr + dg * dg + db * db;
        }
    }
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * 3 * a.width() * a.height() / squares);
}

class TVerifier {
public:
    // lock: the image's lock, held to remove temporary files; null while only looking.
    TVerifier(IImageEditor &editor, const QString &folder, const TVerifyOptions &options, TImageLock *lock)
        : Editor(editor), Folder(folder), Options(options), Lock(lock)
    {
    }

    TVerifyReport Run(const std::vector<TRow> &rows)
    {
        CheckCatalogue(rows);
        for (TLevelFiles &level : Levels)
            ListLevel(level);
        DecodeSegments();
        FindOrphans();
        if (Options.Parents)
            CompareParents();
        FindWaitingCells();
        Report.Levels = int(Levels.size());
        std::stable_sort(Report.Findings.begin(), Report.Findings.end(), [](const TVerifyFinding &a, const TVerifyFinding &b) {
            return std::tuple(a.Level, a.Cell.y(), a.Cell.x()) < std::tuple(b.Level, b.Cell.y(), b.Cell.x());
        });
        return std::move(Report);
    }

private:
    void Add(TKind kind, int level, QPoint cell, const QString &file, const QString &what)
    {
        const std::lock_guard lock(FindingsLock);
        Report.Findings.push_back({kind, level, cell, file.isEmpty() ? QString() : QDir::toNativeSeparators(file), what});
    }

    // The rows against the L<id> folders; the first row of each level number names its level.
    void CheckCatalogue(const std::vector<TRow> &rows)
    {
        std::map<int, QString> folders; // id -> folder
        FileSystem::ForEachFileIn(
            Folder,
            [&](const QString &name) {
                static const QRegularExpression levelName(QStringLiteral("^L(\\d{1,9})$"));
                const QRegularExpressionMatch match = levelName.match(name);
                const QString path = FileSystem::Join(Folder, name);
                if (match.hasMatch() && QFileInfo(path).isDir())
                    folders[match.captured(1).toInt()] = path;
                return true;
            },
            FileSystem::TListing::EveryEntry);
        std::map<int, int> rowIds;
        for (const TRow &row : rows)
            rowIds[row.Id] = row.Level;
        for (const auto &[id, path] : folders)
            if (!rowIds.count(id))
                Add(TKind::FolderWithoutRow, -1, NoCell, path, QStringLiteral("level folder without a catalogue row"));
        FindMissingLevels(rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TRow &row = rows[i];
            const QString path = TileStore::LevelFolder(Folder, row.Id);
            if (row.Level < 0 || row.Level > MaxLevelNumber || row.DivX != (1 << row.Level) || row.DivY != row.DivX) {
                Add(TKind::UnsupportedRow, row.Level, NoCell, {},
                    QStringLiteral("catalogue row %1 has %2 x %3 cells, not 2^%4 a side").arg(row.Id).arg(row.DivX).arg(row.DivY).arg(row.Level));
                continue;
            }
            if (i > 0 && rows[i - 1].Level == row.Level) {
                Add(TKind::TwoRowsForALevel, row.Level, NoCell, {},
                    QStringLiteral("catalogue rows %1 and %2 both describe level %3").arg(rows[i - 1].Id).arg(row.Id).arg(row.Level));
                continue;
            }
            if (!folders.count(row.Id)) {
                Add(TKind::RowWithoutFolder, row.Level, NoCell, path, QStringLiteral("catalogue row %1 has no level folder").arg(row.Id));
                continue;
            }
            Levels.push_back({row.Level, row.Id, path, {}, {}});
        }
    }

    // Every level above the deepest row that has no row: the levels below it cannot be opened.
    void FindMissingLevels(const std::vector<TRow> &rows)
    {
        std::set<int> listed;
        for (const TRow &row : rows)
            if (row.Level >= 0 && row.Level <= MaxLevelNumber)
                listed.insert(row.Level);
        for (int level = 0; !listed.empty() && level < *listed.rbegin(); ++level)
            if (!listed.count(level))
                Add(TKind::MissingLevel, level, NoCell, {}, QStringLiteral("no catalogue row describes the level"));
    }

    void ListLevel(TLevelFiles &level)
    {
        const qint64 division = qint64(1) << level.Level;
        std::map<qint64, QString> seen;
        // The folder's files first, then every entry: what is no file is no segment either.
        std::set<QString> files;
        FileSystem::ForEachFileIn(level.Folder, [&](const QString &name) {
            files.insert(name);
            return true;
        });
        FileSystem::ForEachFileIn(
            level.Folder,
            [&](const QString &name) {
                const QString path = FileSystem::Join(level.Folder, name);
                int x, y;
                const bool segmentName = TileStore::ParseSegmentFileName(name, x, y);
                if (!segmentName && files.count(name) && IsTemporaryOfAChange(name)) {
                    bool removed = false;
                    if (Lock) {
                        Lock->Confirm();
                        removed = QFile::remove(path);
                    }
                    Add(TKind::KilledWrite, level.Level, NoCell, path,
                        removed ? QStringLiteral("temporary file of a killed write, removed")
                                : QStringLiteral("temporary file of a killed write"));
                } else if (!segmentName || !files.count(name)) {
                    Add(TKind::NotASegment, level.Level, NoCell, path, QStringLiteral("not a segment file"));
                } else if (x >= division || y >= division) {
                    Add(TKind::OutsideTheGrid, level.Level, QPoint(x, y), path,
                        QStringLiteral("segment outside the level's %1 x %1 cells").arg(division));
                } else if (const auto other = seen.find(CellKey(QPoint(x, y))); other != seen.end()) {
                    Add(TKind::BothSpellings, level.Level, QPoint(x, y), path,
                        QStringLiteral("the cell has a second file, %1").arg(QFileInfo(other->second).fileName()));
                } else {
                    seen[CellKey(QPoint(x, y))] = path;
                    level.Segments.push_back({QPoint(x, y), path, false});
                }
                return true;
            },
            FileSystem::TListing::EveryEntry);
        std::sort(level.Segments.begin(), level.Segments.end(),
                  [](const TSegmentFile &a, const TSegmentFile &b) { return InRowOrder(a.Cell, b.Cell); });
        for (std::size_t i = 0; i < level.Segments.size(); ++i)
            level.ByCell[CellKey(level.Segments[i].Cell)] = i;
        Report.Segments += qint64(level.Segments.size());
    }

    void DecodeSegments()
    {
        std::vector<TSegmentFile *> all;
        std::vector<int> levelOf;
        for (TLevelFiles &level : Levels)
            for (TSegmentFile &segment : level.Segments) {
                all.push_back(&segment);
                levelOf.push_back(level.Level);
            }
        const std::unique_ptr<IOperationProgress> progress =
            Editor.StartProgress(QStringLiteral("Verifying the segments"), qint64(all.size()));
        RunInParallel(*progress, qsizetype(all.size()), true, [&](qsizetype i) {
            TSegmentFile &segment = *all[size_t(i)];
            try {
                TJpegSegment jpeg;
                jpeg.LoadFromFile(segment.Path);
                const QImage picture = jpeg.Decode();
                if (picture.width() != SegmentSize || picture.height() != SegmentSize) {
                    Add(TKind::WrongSize, levelOf[size_t(i)], segment.Cell, segment.Path,
                        QStringLiteral("picture of %1 x %2, not %3 x %3").arg(picture.width()).arg(picture.height()).arg(SegmentSize));
                    return;
                }
                segment.Readable = true;
            } catch (const TMorveltError &error) {
                Add(TKind::Undecodable, levelOf[size_t(i)], segment.Cell, segment.Path,
                    QStringLiteral("cannot be decoded: %1").arg(error.message()));
            }
        }).ThrowFailure();
    }

    const TLevelFiles *LevelNumbered(int level) const
    {
        for (const TLevelFiles &files : Levels)
            if (files.Level == level)
                return &files;
        return nullptr;
    }

    void FindOrphans()
    {
        for (const TLevelFiles &level : Levels) {
            if (level.Level == 0)
                continue;
            const TLevelFiles *parents = LevelNumbered(level.Level - 1);
            for (const TSegmentFile &segment : level.Segments) {
                const QPoint parent(segment.Cell.x() / 2, segment.Cell.y() / 2);
                if (!parents || !parents->ByCell.count(CellKey(parent)))
                    Add(TKind::WithoutParent, level.Level, segment.Cell, segment.Path,
                        QStringLiteral("its parent (%1; %2) on level %3 has no file").arg(parent.x()).arg(parent.y()).arg(level.Level - 1));
            }
        }
    }

    // Every parent whose four children and itself decoded as segments, composed again and compared.
    void CompareParents()
    {
        struct TParent {
            const TLevelFiles *Level;
            const TSegmentFile *Parent;
            std::array<const TSegmentFile *, 4> Children;
        };
        std::vector<TParent> parents;
        for (const TLevelFiles &level : Levels) {
            const TLevelFiles *below = LevelNumbered(level.Level + 1);
            if (!below)
                continue;
            for (const TSegmentFile &segment : level.Segments) {
                TParent parent{&level, &segment, {}};
                bool complete = segment.Readable;
                for (size_t q = 0; q < ChildQuadrants.size() && complete; ++q) {
                    const auto child = below->ByCell.find(CellKey(segment.Cell * 2 + ChildQuadrants[q]));
                    complete = child != below->ByCell.end() && below->Segments[child->second].Readable;
                    if (complete)
                        parent.Children[q] = &below->Segments[child->second];
                }
                if (complete)
                    parents.push_back(parent);
            }
        }
        const std::unique_ptr<IOperationProgress> progress =
            Editor.StartProgress(QStringLiteral("Composing the parents"), qint64(parents.size()));
        std::mutex lowestLock;
        double lowest = std::numeric_limits<double>::infinity();
        RunInParallel(*progress, qsizetype(parents.size()), true, [&](qsizetype i) {
            const TParent &parent = parents[size_t(i)];
            QImage composed = NewRaster(SegmentSize, SegmentSize);
            DrawHalvedQuarters(composed, [&](size_t q) { return LoadJpegAsBitmap(parent.Children[q]->Path); });
            const double psnr = Psnr(LoadJpegAsBitmap(parent.Parent->Path), composed);
            {
                const std::lock_guard lock(lowestLock);
                lowest = std::min(lowest, psnr);
            }
            if (psnr < ParentPsnrThreshold)
                Add(TKind::UnlikeItsChildren, parent.Level->Level, parent.Parent->Cell, parent.Parent->Path,
                    QStringLiteral("differs from the composition of its children: PSNR %1 dB, below %2 dB")
                        .arg(psnr, 0, 'f', 1)
                        .arg(ParentPsnrThreshold, 0, 'f', 0));
        }).ThrowFailure();
        Report.ParentsCompared = qint64(parents.size());
        Report.LowestPsnr = lowest;
    }

    void FindWaitingCells()
    {
        try {
            const TChangeRecord record = TChangeRecord::Load(Folder);
            for (int level = 1; level <= record.DeepestLevel(); ++level)
                for (const TChangeRecord::TCell &cell : record.CellsOf(level))
                    Add(TKind::WaitingForRegenChanged, level, cell.Cell, {},
                        cell.Change == TChangeRecord::TChange::Removed ? QStringLiteral("removed; its ancestors wait for Regen changed")
                                                                       : QStringLiteral("written; its ancestors wait for Regen changed"));
        } catch (const TMorveltError &error) {
            Add(TKind::DamagedRecord, -1, NoCell, TChangeRecord::FileOf(Folder), error.message());
        }
    }

    IImageEditor &Editor;
    const QString Folder;
    const TVerifyOptions Options;
    TImageLock *const Lock;
    std::vector<TLevelFiles> Levels;
    TVerifyReport Report;
    std::mutex FindingsLock;
};

} // namespace

QString KindName(TVerifyFinding::TKind kind)
{
    switch (kind) {
    case TKind::Undecodable:
        return QStringLiteral("segments that cannot be decoded");
    case TKind::WrongSize:
        return QStringLiteral("pictures not 256 x 256");
    case TKind::NotASegment:
        return QStringLiteral("entries that are no segment");
    case TKind::BothSpellings:
        return QStringLiteral("cells with two files");
    case TKind::KilledWrite:
        return QStringLiteral("temporary files of killed writes");
    case TKind::OutsideTheGrid:
        return QStringLiteral("segments outside the grid");
    case TKind::RowWithoutFolder:
        return QStringLiteral("catalogue rows without folder");
    case TKind::FolderWithoutRow:
        return QStringLiteral("level folders without row");
    case TKind::TwoRowsForALevel:
        return QStringLiteral("levels with two rows");
    case TKind::MissingLevel:
        return QStringLiteral("missing levels");
    case TKind::UnsupportedRow:
        return QStringLiteral("unsupported catalogue rows");
    case TKind::WithoutParent:
        return QStringLiteral("segments without parent");
    case TKind::UnlikeItsChildren:
        return QStringLiteral("parents unlike their children");
    case TKind::WaitingForRegenChanged:
        return QStringLiteral("cells waiting for Regen changed");
    case TKind::DamagedRecord:
        return QStringLiteral("damaged records of changed cells");
    }
    return {};
}

TVerifyReport VerifyImage(IImageEditor &editor, const QString &folder, const TVerifyOptions &options)
{
    const int imageId = ImageIdOfFolder(folder);
    if (!QFileInfo(folder).isDir())
        throw TMorveltError(QStringLiteral("no image folder %1").arg(QDir::toNativeSeparators(folder)));
    const std::unique_ptr<TImageLock> lock = LockForCleaning(editor, folder, options);
    const std::vector<TRow> rows = ReadCatalogueLevels(editor.Connection(), imageId);
    if (rows.empty())
        throw TMorveltError(QStringLiteral("no levels found"));
    return TVerifier(editor, folder, options, lock.get()).Run(rows);
}

TVerifyReport VerifyImageAgainst(IImageEditor &editor, const QString &folder, const std::vector<TVerifyRow> &rows,
                                 const TVerifyOptions &options)
{
    const std::unique_ptr<TImageLock> lock = LockForCleaning(editor, folder, options);
    return TVerifier(editor, folder, options, lock.get()).Run(rows);
}
