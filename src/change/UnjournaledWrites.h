#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The level folders in which a change without history (an image being made, or HistorySteps=0) writes
// temporary files, in .morvelt/unjournaled-writes of the image folder. Such a change has no step whose
// entries name its files, so a kill would leave them for nobody to find; the next change of the image
// finds them through this record. A folder is noted before the first temporary file in it is made.
namespace UnjournaledWrites {

// Adds levelFolder (a folder of the image) to the record.
void Note(const QString &imageFolder, const QString &levelFolder);
// Removes the record once every temporary file of the change is in place or gone.
void Forget(const QString &imageFolder);
// Removes the temporary files a killed change without history left in the folders of the record, then
// the record. Only a holder of the image's lock may call it: no other change writes meanwhile.
void RemoveLeftovers(const QString &imageFolder);
// The folders the bytes of a record name, relative to the image folder, each once: level folders
// (L<id>) only, since no change writes anywhere else; a line that names none is passed over.
std::vector<QString> FoldersOf(const QByteArray &record);

} // namespace UnjournaledWrites
