#pragma once

#include "change/ImageChange.h"
#include "change/ImageHistory.h"

#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

class TSegmentImage;

// Runs an operation as the window and the command line run it: in a change of target (an image level,
// or an image) opened under name, which the operation is handed first, then target and args; the change
// ends before the operation's outcome is handed back.
template <typename TTarget, typename TOperation, typename... TArgs>
auto InChange(TTarget &target, const QString &name, TOperation &&operation, TArgs &&...args)
{
    TImageChange change(target, name);
    if constexpr (std::is_void_v<std::invoke_result_t<TOperation, TImageChange &, TTarget &, TArgs...>>) {
        std::invoke(operation, change, target, std::forward<TArgs>(args)...);
        change.End();
    } else {
        auto outcome = std::invoke(operation, change, target, std::forward<TArgs>(args)...);
        change.End();
        return outcome;
    }
}

// Undo and Redo as the window and the command line run them, each in a replay change of its own.
ImageHistory::TStep UndoLastStep(TSegmentImage &image);
ImageHistory::TStep RedoNextStep(TSegmentImage &image);
