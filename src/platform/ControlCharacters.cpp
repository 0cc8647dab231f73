#include "platform/ControlCharacters.h"

QString WithoutControlCharacters(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    // Every Cc character lies in the basic plane: looking at single UTF-16 units is enough.
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control)
            kept.append(c);
    return kept;
}
