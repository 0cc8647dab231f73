/*
 * Takes the last level off an image in three places, in this order: its folder, its catalogue row,
 * and its entry in memory.
 */
#include "operations/RemoveBottomLevel.h"

#include "change/ImageChange.h"
#include "pyramid/CatalogueQuery.h"
#include "pyramid/ImageEditor.h"
#include "pyramid/SegmentImage.h"

void RemoveBottomLevel(TImageChange &change, TSegmentImage &image)
{
    if (image.Levels.empty())
        return;
    // Refers to what the last entry holds, so that entry goes only after its last use.
    const TImageLevel &bottom = *image.Levels.back();
    change.SetDescription(QStringLiteral("Del level %1").arg(bottom.Level));
    image.RequireLevelsAsRead();
    change.RemoveLevelFolder(bottom.Level, bottom.Id, bottom.Folder());
    TCatalogueQuery query(image.Editor.Connection());
    DeleteLevelRow(query, bottom.Id);
    image.Levels.pop_back();
}
