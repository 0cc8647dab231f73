#pragma once

#include <QString>

// text without its control characters (Unicode's Cc: newline, tab, the C0 and C1 codes, DEL), so that
// a name taken from the environment or the system stays on one line wherever it is stored or shown.
QString WithoutControlCharacters(const QString &text);
