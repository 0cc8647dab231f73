#pragma once

#include <QByteArray>
#include <QString>

// The file operations a change is made of: temporary files written whole, put in place with or without
// replacing, and the errors they report.
namespace ChangeFiles {

QString SystemError(int error);
QByteArray Native(const QString &path);
QString FileNameOf(const QString &path);
// "could not write <path>: <reason>".
[[noreturn]] void FailWrite(const QString &path, int error);
// "could not write <target>: the cell has a segment file already".
[[noreturn]] void RefuseExisting(const QString &target);
// "the store changed under this command: <path> <what>; …": what the command planned from is not what
// the store holds (a network client's stale cache), found before anything was written.
[[noreturn]] void RefuseStale(const QString &path, const QString &what);

// Writes bytes to a new file, made durable at once when sync is set (else the batch's sync does it)
// before it is linked or renamed anywhere; a failure names the file they are for.
void WriteTemporary(const QString &path, const QString &target, const QByteArray &bytes, bool sync);
// Renames from to to unless to exists, in one step of the file system: renameat2 where the file system
// has it, else a link (which fails when to exists) and the removal of from; where links are refused too,
// an empty file made only if to is free, then replaced by from. Whatever a call reports, to counts as
// from's when it leads to from's file (same inode and size, never judged by the count of links).
// Returns errno, 0 on success.
int RenameWithoutReplacing(const QString &from, const QString &to);
// Puts the durable temporary file in place as target: replacing it, or, when mustBeNew, refused when an
// entry of that name appeared meanwhile. The temporary file goes on failure.
void PlaceFile(const QString &temporary, const QString &target, bool mustBeNew);

// Whether from and to are names of one file (two links of it), without following symbolic links.
bool SameFile(const QString &from, const QString &to);

enum class TEntryKind { None, File, Other };
// What is at path, without following a symbolic link.
TEntryKind EntryKind(const QString &path);

} // namespace ChangeFiles
