#pragma once

#include "pyramid/CatalogueQuery.h"

#include <QString>

#include <vector>

class IImageEditor;

// A new segment image while it is built, so that its catalogue rows and its folder appear together or
// not at all. The rows of all levels are inserted in one transaction; the tile store is built in a
// hidden folder beside the final one, which Publish makes durable, renames to its final name and only
// then commits the rows. An image that is never published leaves nothing: the transaction rolls back
// (the server does that by itself when the process dies) and the build folder is removed. A build
// folder, or a final folder still marked as being built, that a killed run left behind is cleared by
// the next new image of that folder when the catalogue has no rows for its id.
class TNewImage {
public:
    // Fails with the folder name's conversion error, "image <id> already has levels in the catalogue",
    // "the folder <folder> is not empty", a folder's error or the catalogue's error.
    TNewImage(IImageEditor &editor, const QString &folder, int levels);
    ~TNewImage();
    TNewImage(const TNewImage &) = delete;
    TNewImage &operator=(const TNewImage &) = delete;

    int ImageId() const { return Id; }
    int LevelCount() const { return int(LevelIds.size()); }
    // The folder that holds level's segments while the image is built.
    QString LevelFolder(int level) const;

    // Makes the built image durable, puts it in place under its final name and commits its rows.
    void Publish();

private:
    void ClearLeftovers() const;
    // Rolls the rows back and removes the build folder.
    void Discard();

    const QString Folder;
    const QString BuildFolder;
    int Id = 0;
    TCatalogueQuery Rows;
    std::vector<int> LevelIds;
    bool FolderExisted = false;
    bool InTransaction = false;
    bool Published = false;
};
