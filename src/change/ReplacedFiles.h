#pragma once

#include <QString>

#include <vector>

// The files a change without history replaces, kept a moment in .morvelt/replaced of the image folder:
// a rename over a file whose last link it is frees the file's blocks inside the call, which on some file
// systems (ext4) costs more than the rename itself. With a second link kept here, the rename only drops
// a link, and the blocks are freed by removing these links on a thread of their own, while the change
// goes on. Nothing here is a segment; whatever a killed process left is removed by the next change.
namespace ReplacedFiles {

// Links the file at target into the image's folder of replaced files before it is replaced; answers the
// link's path, or empty when target has no file or the file system refuses the link (the rename then
// frees the blocks itself).
QString Keep(const QString &imageFolder, const QString &target);
// Removes the links kept.
void Free(const std::vector<QString> &kept);
// Removes every link a change left (a killed one, say). Only a holder of the image's lock may call it.
void FreeLeftovers(const QString &imageFolder);

} // namespace ReplacedFiles
