#pragma once

#include <QByteArray>
#include <QString>

// Files of a publication: each replaced whole (temporary file or link beside it, then a rename), and
// only when it differs from what is there, so publishing again into the same folder is cheap. A
// publication can be made again from its image, so its files are not flushed to the disk one by one.
namespace PublishedFile {

// Makes target a copy of source (with the source's modification time), or with link a hard link to it.
// Leaves target alone when it is that link already, or (for a copy) when it has the source's size and
// time, or holds the same bytes. True when target was written.
bool Place(const QString &source, const QString &target, bool link);

// Writes bytes to target unless it holds them already; true when it was written.
bool Write(const QString &target, const QByteArray &bytes);

// Creates the folder and its missing parents; fails naming it.
void MakeFolder(const QString &folder);

} // namespace PublishedFile
