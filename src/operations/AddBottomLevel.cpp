/*
 * Appends a level to an image, first as a catalogue row and then as a folder. The row must come
 * first because its id determines the folder's path, and the level joins image.Levels only when
 * both exist.
 */
#include "operations/AddBottomLevel.h"

#include "change/ImageChange.h"
#include "platform/MorveltError.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"
#include "pyramid/TileStore.h"

int AddBottomLevel(TImageChange &change, TSegmentImage &image)
{
    // Levels count from 0, so the present count is also the new level's number.
    const int n = image.LevelCount();
    if (n > MaxLevelNumber)
        throw TMorveltError(QStringLiteral("an image cannot have more than %1 levels").arg(MaxLevelNumber + 1));
    change.SetDescription(QStringLiteral("New level %1").arg(n));
    // Another editor may have added or removed a level since they were read; the lock keeps them now.
    image.RequireLevelsAsRead();
    change.EnterNewLevel(n);
    TCatalogueQuery query(image.Editor.Connection());
    const int id = InsertLevelRow(query, image.ImageId, n);

    try {
        change.CreateLevelFolder(n, id, TileStore::LevelFolder(image.Folder, id));
    } catch (const TMorveltError &) {
        // Without its folder the new row would name a level that does not exist, so it is deleted
        // before the error goes on.
        TCatalogueQuery rows(image.Editor.Connection());
        DeleteLevelRow(rows, id);
        throw;
    }
    image.Levels.push_back(std::make_unique<TImageLevel>(image, id, n));
    return n;
}
