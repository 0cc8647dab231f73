/*
 * Compares an image's catalogue rows with its level folders and the files in them with each
 * level's grid, and gathers the differences in one sorted report. TVerifier works in phases that
 * share Levels and Report: the rows decide which levels are examined, listing a level collects its
 * segments, these are decoded, and then missing parents and the change record are looked at. Most
 * problems become findings, so one of them does not end the run. With the Clean option the image's
 * lock is held throughout, and temporary files of killed writes are removed as they are listed.
 */
#include "operations/VerifyImage.h"

#include "operations/VerifySegments.h"
#include "platform/FileSystem.h"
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
#include <map>
#include <mutex>
#include <set>

namespace {

using TKind = TVerifyFinding::TKind;
// The cell of a finding about a whole level or the image; a default QPoint would name cell (0; 0).
constexpr QPoint NoCell(-1, -1);

using TRow = TVerifyRow;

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
    // A null lock is what later tells ListLevel to report temporary files without removing them.
    if (!options.Clean)
        return nullptr;
    const QString since = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return std::make_unique<TImageLock>(editor.Connection().connectionName(), ImageIdOfFolder(folder),
                                        QStringLiteral("%1, verify --clean since %2").arg(UserAtHost(), since));
}

// Serves a single run: Levels and Report start empty, and Run moves the report out at its end. The
// lock is borrowed, so the caller has to keep it until Run returns.
class TVerifier {
public:
    // lock: the image's lock, held to remove temporary files; null while only looking.
    TVerifier(IImageEditor &editor, const QString &folder, const TVerifyOptions &options, TImageLock *lock)
        : Editor(editor), Folder(folder), Options(options), Lock(lock)
    {
    }

    TVerifyReport Run(const std::vector<TRow> &rows)
    {
        // The order matters: CheckCatalogue fills Levels, ListLevel fills the segments of each and
        // the total that the progress is started with, and both decoding and FindOrphans work from
        // those lists.
        CheckCatalogue(rows);
        for (TVerifiedLevel &level : Levels)
            ListLevel(level);
        const std::unique_ptr<IOperationProgress> progress =
            Editor.StartProgress(QStringLiteral("Verifying the segments"), Report.Segments);
        const TParentsCompared compared =
            DecodeSegments(Levels, Options.Parents, *progress, [this](TKind kind, int level, QPoint cell, const QString &file, const QString &what) {
                Add(kind, level, cell, file, what);
            });
        Report.ParentsCompared = compared.Count;
        Report.LowestPsnr = compared.LowestPsnr;
        FindOrphans();
        ReadPendingWork();
        Report.Levels = int(Levels.size());
        // Sorts by level, then row, then column. Findings about the image carry level -1 and come
        // first, and those about a whole level carry cell (-1; -1) and precede its cells. Being
        // stable, the sort keeps findings of one cell in the order they were added.
        std::stable_sort(Report.Findings.begin(), Report.Findings.end(), [](const TVerifyFinding &a, const TVerifyFinding &b) {
            return std::tuple(a.Level, a.Cell.y(), a.Cell.x()) < std::tuple(b.Level, b.Cell.y(), b.Cell.x());
        });
        return std::move(Report);
    }

private:
    void Add(TKind kind, int level, QPoint cell, const QString &file, const QString &what)
    {
        // Add is also the callback of DecodeSegments, so the list is guarded against findings that
        // arrive at the same time.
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
                // At most nine digits are accepted, so the number always fits in an int.
                static const QRegularExpression levelName(QStringLiteral("^L(\\d{1,9})$"));
                const QRegularExpressionMatch match = levelName.match(name);
                const QString path = FileSystem::Join(Folder, name);
                if (match.hasMatch() && QFileInfo(path).isDir())
                    folders[match.captured(1).toInt()] = path;
                return true;
            },
            FileSystem::TListing::EveryEntry);
        std::map<int, int> rowIds;
        // Holds the id of every row, also of those refused below, so a folder is reported here
        // only when no row at all has its id.
        for (const TRow &row : rows)
            rowIds[row.Id] = row.Level;
        for (const auto &[id, path] : folders)
            if (!rowIds.count(id))
                Add(TKind::FolderWithoutRow, -1, NoCell, path, QStringLiteral("level folder without a catalogue row"));
        FindMissingLevels(rows);
        // The refusal is recorded as a finding and the examination goes on.
        if (const QString refusal = UnsupportedImageMessage(ImageIdOfFolder(Folder), rows); !refusal.isEmpty())
            Add(TKind::UnsupportedImage, -1, NoCell, {}, refusal);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const TRow &row = rows[i];
            const QString path = TileStore::LevelFolder(Folder, row.Id);
            // The range of the level is tested first, because the shift is undefined for a
            // negative or too large count. A row of level 3 has to have 8 cells a side.
            if (row.Level < 0 || row.Level > MaxLevelNumber || row.DivX != (1 << row.Level) || row.DivY != row.DivX) {
                Add(TKind::UnsupportedRow, row.Level, NoCell, {},
                    QStringLiteral("catalogue row %1 has %2 x %3 cells, not 2^%4 a side").arg(row.Id).arg(row.DivX).arg(row.DivY).arg(row.Level));
                continue;
            }
            // Only the row just before is compared, so the rows have to come ordered by level. The
            // later row of a pair is left out of Levels.
            if (i > 0 && rows[i - 1].Level == row.Level) {
                Add(TKind::TwoRowsForALevel, row.Level, NoCell, {},
                    QStringLiteral("catalogue rows %1 and %2 both describe level %3").arg(rows[i - 1].Id).arg(row.Id).arg(row.Level));
                continue;
            }
            if (!folders.count(row.Id)) {
                Add(TKind::RowWithoutFolder, row.Level, NoCell, path, QStringLiteral("catalogue row %1 has no level folder").arg(row.Id));
                continue;
            }
            // Only rows that passed the tests above get here, so the later phases skip the others.
            // The two empty members are left for the listing to fill.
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
        // The empty set is ruled out before its last element is read. With rows for levels 0, 1
        // and 3, level 2 is reported.
        for (int level = 0; !listed.empty() && level < *listed.rbegin(); ++level)
            if (!listed.count(level))
                Add(TKind::MissingLevel, level, NoCell, {}, QStringLiteral("no catalogue row describes the level"));
    }

    void ListLevel(TVerifiedLevel &level)
    {
        // The cells a side: level 3 has 8, so columns and rows run from 0 to 7.
        const qint64 division = qint64(1) << level.Level;
        // The path first met for each cell, by which a second file of the same cell is recognised.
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
                // Tested before the general case below, which would otherwise take these names as
                // well. The entry must be a file, so a folder with such a name is not removed.
                if (!segmentName && files.count(name) && IsTemporaryOfAChange(name)) {
                    bool removed = false;
                    if (Lock) {
                        // The lock is confirmed again before each single removal, since a long
                        // listing may lie between it and the moment the lock was taken.
                        Lock->Confirm();
                        // Stays false when the file could not be removed, and the finding then
                        // does not claim it was.
                        removed = QFile::remove(path);
                    }
                    Add(TKind::KilledWrite, level.Level, NoCell, path,
                        removed ? QStringLiteral("temporary file of a killed write, removed")
                                : QStringLiteral("temporary file of a killed write"));
                } else if (!segmentName || !files.count(name)) {
                    // A folder named like a segment ends here too: its name parses, but it is not
                    // among the files.
                    Add(TKind::NotASegment, level.Level, NoCell, path, QStringLiteral("not a segment file"));
                } else if (x >= division || y >= division) {
                    // On level 3 a file for column 8 is already outside. It is reported but not
                    // added to the segments, so it is not decoded.
                    Add(TKind::OutsideTheGrid, level.Level, QPoint(x, y), path,
                        QStringLiteral("segment outside the level's %1 x %1 cells").arg(division));
                } else if (const auto other = seen.find(TVerifiedLevel::CellKey(QPoint(x, y))); other != seen.end()) {
                    // Happens when x3y4.jpg and X3Y4.jpg lie side by side. The one listed first
                    // stands for the cell; the other is only reported.
                    Add(TKind::BothSpellings, level.Level, QPoint(x, y), path,
                        QStringLiteral("the cell has a second file, %1").arg(QFileInfo(other->second).fileName()));
                } else {
                    seen[TVerifiedLevel::CellKey(QPoint(x, y))] = path;
                    level.Segments.push_back({QPoint(x, y), path, false});
                }
                return true;
            },
            FileSystem::TListing::EveryEntry);
        // The directory listing promises no order, so the segments are put in row order before the
        // cells are indexed.
        std::sort(level.Segments.begin(), level.Segments.end(),
                  [](const TVerifiedSegment &a, const TVerifiedSegment &b) { return InRowOrder(a.Cell, b.Cell); });
        level.IndexCells();
        Report.Segments += qint64(level.Segments.size());
    }

    // Null when the level is not in Levels, either because it has no row or because its row was
    // refused.
    const TVerifiedLevel *LevelNumbered(int level) const
    {
        for (const TVerifiedLevel &files : Levels)
            if (files.Level == level)
                return &files;
        return nullptr;
    }

    // A cell's parent has half its column and row, rounded down: (5; 3) on level 4 belongs to (2;
    // 1) on level 3. Only the presence of the parent's file counts here, not whether it decodes.
    void FindOrphans()
    {
        for (const TVerifiedLevel &level : Levels) {
            // Level 0 is the top of the pyramid and has no parents.
            if (level.Level == 0)
                continue;
            const TVerifiedLevel *parents = LevelNumbered(level.Level - 1);
            for (const TVerifiedSegment &segment : level.Segments) {
                const QPoint parent(segment.Cell.x() / 2, segment.Cell.y() / 2);
                // When the level above was not examined, every segment of this level is reported.
                if (!parents || !parents->ByCell.count(TVerifiedLevel::CellKey(parent)))
                    Add(TKind::WithoutParent, level.Level, segment.Cell, segment.Path,
                        QStringLiteral("its parent (%1; %2) on level %3 has no file").arg(parent.x()).arg(parent.y()).arg(level.Level - 1));
            }
        }
    }

    // Pending work is no damage: it is counted as Check counts it. A record that cannot be read is.
    void ReadPendingWork()
    {
        // A record that fails to load becomes a finding, so what was found before it still reaches
        // the caller.
        try {
            const TChangeRecord record = TChangeRecord::Load(Folder);
            Report.Waiting = record.WaitingLine();
        } catch (const TMorveltError &error) {
            Add(TKind::DamagedRecord, -1, NoCell, TChangeRecord::FileOf(Folder), error.message());
        }
    }

    IImageEditor &Editor;
    const QString Folder;
    const TVerifyOptions Options;
    TImageLock *const Lock;
    std::vector<TVerifiedLevel> Levels;
    TVerifyReport Report;
    // Guards Report.Findings only; the other members of Report are set by Run and the methods it
    // calls directly.
    std::mutex FindingsLock;
};

} // namespace

// Names a kind in the plural, fit for a heading or a count of its findings.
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
    case TKind::UnsupportedImage:
        return QStringLiteral("images the other commands refuse");
    case TKind::UnsupportedRow:
        return QStringLiteral("unsupported catalogue rows");
    case TKind::WithoutParent:
        return QStringLiteral("segments without parent");
    case TKind::UnlikeItsChildren:
        return QStringLiteral("parents unlike their children");
    case TKind::DamagedRecord:
        return QStringLiteral("damaged records of changed cells");
    }
    // Reached only by a value that none of the cases names.
    return {};
}

TVerifyReport VerifyImage(IImageEditor &editor, const QString &folder, const TVerifyOptions &options)
{
    const int imageId = ImageIdOfFolder(folder);
    if (!QFileInfo(folder).isDir())
        throw TMorveltError(QStringLiteral("no image folder %1").arg(QDir::toNativeSeparators(folder)));
    // Taken before the catalogue is read, so when cleaning, the rows and the folders are both
    // looked at under the lock. It is released when the function returns, after Run is done.
    const std::unique_ptr<TImageLock> lock = LockForCleaning(editor, folder, options);
    const std::vector<TRow> rows = ReadCatalogueLevels(editor.Connection(), imageId);
    // An image without rows is an error here, not a finding.
    if (rows.empty())
        throw TMorveltError(QStringLiteral("no levels found"));
    return TVerifier(editor, folder, options, lock.get()).Run(rows);
}

// Takes the rows from the caller instead of the catalogue; they have to be ordered by level, as
// CheckCatalogue compares neighbours. With no rows at all, each level folder is reported as having
// none.
TVerifyReport VerifyImageAgainst(IImageEditor &editor, const QString &folder, const std::vector<TVerifyRow> &rows,
                                 const TVerifyOptions &options)
{
    const std::unique_ptr<TImageLock> lock = LockForCleaning(editor, folder, options);
    return TVerifier(editor, folder, options, lock.get()).Run(rows);
}
