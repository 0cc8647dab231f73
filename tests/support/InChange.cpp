/*
 * Undoes or redoes one step of an image inside a replay change, which is ended before the step is
 * returned. The two entry points differ only in the change's name and the step function passed.
 */
#include "InChange.h"

#include "change/ImageUndo.h"

namespace {

ImageHistory::TStep Replayed(TSegmentImage &image, const QString &name,
                             ImageHistory::TStep (*replay)(TImageChange &, TSegmentImage &))
{
    TImageChange change(image, name, TImageChange::TPurpose::Replay);
    const ImageHistory::TStep step = replay(change, image);
    change.End();
    return step;
}

} // namespace

ImageHistory::TStep UndoLastStep(TSegmentImage &image)
{
    return Replayed(image, QStringLiteral("Undo"), UndoStep);
}

ImageHistory::TStep RedoNextStep(TSegmentImage &image)
{
    return Replayed(image, QStringLiteral("Redo"), RedoStep);
}
