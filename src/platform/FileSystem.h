#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>

#include <functional>
#include <vector>

// File-system services of the tile store. Segment files are matched without regard to case, as on
// the file systems the stores come from: x5y12.jpg and X5Y12.jpg name the same cell.
namespace FileSystem {

// What stands at a path: nothing, a file (also through a link, and a link that leads nowhere, which takes
// its name as a file does), or another entry (a folder and the like).
enum class TEntry { None, File, Other };
// Looks the path up. Only a missing entry counts as none: when the system cannot tell (no permission
// on the folder, a part of the path that is no folder, a loop of links) it fails with a message naming
// the folder and the system's reason, as a listing does.
TEntry EntryAt(const QString &path);

// The segment file path spelled with capital cell letters (…/X5Y12.jpg).
QString CapitalSpelling(const QString &segmentPath);
// The path of the cell's file, given under either spelling: the plain one (…/x5y12.jpg) when it is a
// file, else the capital one; empty when neither is. This is the store's one rule for a cell with both
// (TileStore::ListSegmentFilesIn keeps the same one): every reader reads the plain file and every writer
// replaces it, and the capital one stays as it is.
QString ExistingSpelling(const QString &segmentPath);
bool SegmentFileExists(const QString &segmentPath);
// The path of any entry (file, folder or other) that exists under a spelling of the cell's name: such
// an entry takes the cell's name, so the cell is occupied. Empty when there is none.
QString ExistingEntry(const QString &segmentPath);

// Replaces (or creates) path with bytes through a temporary file in the same folder and a rename,
// so no reader ever sees a half-written file. Fails with the file's error.
void WriteFileAtomically(const QString &path, const QByteArray &bytes);
// Writes all size bytes to the open file through its descriptor; 0, or the system's error number of
// the call that failed. QFileDevice reports a short write (full disk, file-size limit) without a reason.
int WriteAllBytes(QFileDevice &file, const char *data, qsizetype size);
// The same through a descriptor: writes again after a short write or an interrupted call.
int WriteAll(int fd, const char *data, qsizetype size);
QByteArray ReadWholeFile(const QString &path);
// Writes bytes straight into a new file that no reader sees yet (its folder is not in place): no
// temporary file and no flush; SyncFileSystemOf makes a whole batch of them durable at once.
void WriteUnpublishedFile(const QString &path, const QByteArray &bytes);
// Makes everything written to the file system that holds path durable (syncfs).
void SyncFileSystemOf(const QString &path);
// The same for every file system that holds one of paths, each synced once however many paths it holds.
void SyncFileSystemsOf(const std::vector<QString> &paths);

// What a listing visits: the files only, or every entry (folders and the like too), never "." and "..".
enum class TListing { Files, EveryEntry };
// Calls visit(name) for every file of folder (not its subfolders), or every entry, in no particular order,
// until it returns false. A folder that does not exist holds none; one that cannot be listed (no
// permission, not a folder) fails with a message naming it and the system's reason.
void ForEachFileIn(const QString &folder, const std::function<bool(const QString &name)> &visit,
                   TListing listing = TListing::Files);

// Creates the last path component only; false when it exists already or cannot be made.
bool CreateFolder(const QString &path);
// Removes an existing, empty folder; false otherwise.
bool RemoveEmptyFolder(const QString &path);

// Last write time of a file, in local time; invalid when the file does not exist.
QDateTime LastWriteTime(const QString &path);

// Joins a folder and a name with the separator of this platform's paths.
QString Join(const QString &folder, const QString &name);

} // namespace FileSystem
